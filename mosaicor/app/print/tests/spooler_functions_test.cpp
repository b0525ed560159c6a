// test-labels: printing
// The system functions over the machine's spooler and registry: the status word of a job
// and of its printer, the job's status text, a job that has left the spooler against one
// that cannot be read, deleting a job, the queue window's command line and the product's
// registry strings at their size limit.
#include <gtest/gtest.h>

#include "support/print_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "mosaicor/app/print/system_functions.h"
#include "platform/machine.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace {

const char k_queue[] = "Status Queue";

class spooler_functions_test : public printtest::print_test {
 protected:
  void SetUp() override {
    print_test::SetUp();
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer(std::string("name=") + k_queue + "\ndriver=Orvantis\n", &error), 0) << error;
  }
  static void queue_state(DWORD printer_status, DWORD attributes, const std::vector<DWORD> &jobs) {
    ASSERT_TRUE(printtest::set_queue(k_queue, printer_status, attributes, jobs));
  }
};

using printtest::k_queued;

// What the monitor sees of a job and of its printer, case by case.
TEST_F(spooler_functions_test, the_status_word_tells_the_job_and_its_printer) {
  struct row {
    const char *what;
    DWORD printer_status, attributes;
    std::vector<DWORD> jobs;
    int job;
    int job_word, printer_word;
    const char *text;
  };
  const row rows[] = {
      {"a job the spooler no longer knows", 0, k_queued, {JOB_STATUS_PRINTING}, 7, 0x100000, 0, ""},
      {"the third job waits behind two", 0, k_queued, {JOB_STATUS_PRINTING, 0, JOB_STATUS_SPOOLING}, 3, 0x80003, 0,
       "SPOOLING"},
      {"a printer set to work offline", 0, k_queued | PRINTER_ATTRIBUTE_WORK_OFFLINE, {0}, 1, 0x20, 0x20, ""},
      // the manual feed and the printer's own printing are told of the printer only
      {"a printing job on a printer waiting for manual feed", PRINTER_STATUS_MANUAL_FEED | PRINTER_STATUS_PRINTING,
       k_queued, {JOB_STATUS_PRINTING}, 1, 0x10, 0x410, "Printing"},
      {"paper out with a job in error", PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR, k_queued,
       {JOB_STATUS_ERROR | JOB_STATUS_PAPEROUT}, 1, 0x42, 0x42, "ERROR - PAPEROUT"},
      {"a spooling job being printed", 0, k_queued, {JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING}, 1, 0x10, 0,
       "SPOOLING - Printing"},
      {"low toner and an open cover", PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_DOOR_OPEN, k_queued, {0}, 1, 0,
       0x6000, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    queue_state(r.printer_status, r.attributes, r.jobs);
    char text[256];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(get_spooler_job_status(k_queue, r.job, text, sizeof text), r.job_word);
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(get_spooler_printer_status(k_queue, r.job, text, sizeof text), r.printer_word);
  }
}

// The status text stays within its buffer: words that no longer fit are left out whole.
TEST_F(spooler_functions_test, the_status_text_keeps_to_its_buffer) {
  queue_state(0, k_queued, {JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_PRINTED});
  char text[16];
  memset(text, 'x', sizeof text);
  get_spooler_job_status(k_queue, 1, text, 12);
  EXPECT_STREQ(text, "SPOOLING");
  EXPECT_EQ(text[12], 'x');
  get_spooler_job_status(k_queue, 1, text, 1);
  EXPECT_STREQ(text, "");
}

// A job is only gone when the spooler says it does not know it: a printer that cannot be
// opened or a spooler state that cannot be read tells nothing (-1).
TEST_F(spooler_functions_test, a_job_that_cannot_be_read_is_not_reported_gone) {
  queue_state(0, k_queued, {JOB_STATUS_PRINTING});
  char text[64];
  EXPECT_EQ(get_spooler_job_status("No Such Queue", 1, text, sizeof text), -1);
  EXPECT_EQ(get_spooler_printer_status("No Such Queue", 1, text, sizeof text), -1);
  EXPECT_EQ(get_spooler_job_status(nullptr, 1, text, sizeof text), -1);
  // the state damaged after the printer was opened: the job is not read
  const std::string state = platform::root_path("spool") + "/spooler.state";
  ASSERT_TRUE(std::filesystem::exists(state));
  orvtest::write_file(state, "\x01\x02 not a spooler state");
  EXPECT_EQ(get_spooler_job_status(k_queue, 1, text, sizeof text), -1);
}

// A waiting job leaves the queue; one on its way to the port is marked and leaves when the
// port lets go of it.
TEST_F(spooler_functions_test, deleting_a_job_takes_it_from_the_queue) {
  queue_state(0, k_queued, {JOB_STATUS_PRINTING, 0});
  EXPECT_NE(delete_spooler_job(k_queue, 2), 0);
  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0].id, 1u);
  char text[64];
  EXPECT_EQ(get_spooler_job_status(k_queue, 2, text, sizeof text), 0x100000);
  EXPECT_NE(delete_spooler_job(k_queue, 1), 0);
  EXPECT_EQ(get_spooler_job_status(k_queue, 1, text, sizeof text), 0x14);
  EXPECT_STREQ(text, "DELETING - Printing");
  EXPECT_EQ(delete_spooler_job(k_queue, 2), 0);
  EXPECT_EQ(delete_spooler_job("No Such Queue", 1), -1);
}

// The queue window gets the printer's name as one argument, however long and however spelt.
TEST_F(spooler_functions_test, the_queue_window_gets_the_whole_printer_name) {
  char system[OS_PATH_SIZE];
  win_get_system_directory(system);
  std::filesystem::create_directories(system);
  std::filesystem::copy_file(PRINTUI_EXE, std::string(system) + "/rundll32");
  std::string name = "Photo \"Queue\" & /y ";
  while (name.size() < 300) name += "long name; ";
  EXPECT_EQ(open_spooler_window(name.c_str()), 0);
  const std::string log = root + "/printui/commands.log";
  ASSERT_TRUE(printtest::wait_for([&] { return std::filesystem::exists(log) && !orvtest::read_file(log).empty(); }, 20000));
  std::vector<std::string> args;
  std::stringstream line(orvtest::read_file(log));
  for (std::string f; std::getline(line, f, '\t');) args.push_back(platform::percent_unescape(f));
  ASSERT_FALSE(args.empty());
  if (!args.back().empty() && args.back().back() == '\n') args.back().pop_back();
  EXPECT_EQ(args, (std::vector<std::string>{"printui.dll,PrintUIEntry", "/n", name, "/o"}));
}

// A string value is read when it and its terminator take fewer than the buffer's 128
// characters; a longer one, another type or a missing value leaves the buffer empty.
TEST_F(spooler_functions_test, registry_strings_are_read_up_to_their_limit) {
  const std::string fits(126, 'a'), too_long(127, 'b');
  struct row {
    const char *name;
    const std::string *value;
    int rc;
  };
  const row rows[] = {{"Fits", &fits, 0}, {"TooLong", &too_long, 1}, {"Missing", nullptr, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.value) {
      orvtest::set_product_value(r.name, *r.value);
      orvtest::set_user_product_value(r.name, *r.value);
    }
    const std::wstring name = platform::utf8_to_wide(r.name);
    for (int user = 0; user < 2; ++user) {
      WCHAR buffer[REGISTRY_STRING_SIZE + 8];
      std::fill(std::begin(buffer), std::end(buffer), L'x');
      int rc = user ? read_user_registry_string(name.c_str(), buffer) : read_machine_registry_string(name.c_str(), buffer);
      EXPECT_EQ(rc, r.rc) << "user " << user;
      EXPECT_EQ(std::wstring(buffer), r.rc == 0 ? platform::utf8_to_wide(*r.value) : std::wstring()) << "user " << user;
      EXPECT_EQ(buffer[REGISTRY_STRING_SIZE], L'x') << "user " << user;
    }
  }
  // a number is not a string
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Kalmoor\\Orvantis", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD number = 1;
  RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof number);
  RegCloseKey(key);
  WCHAR buffer[REGISTRY_STRING_SIZE];
  EXPECT_EQ(read_user_registry_string(L"Number", buffer), 1);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace

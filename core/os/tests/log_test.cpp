// test-labels: os log
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::delete_product_value;
using orvtest::read_file;
using orvtest::write_file;

namespace {

// Makes log entries through g_os and compares the log file byte for byte. printlogfile ends its
// line, errormessage and fatal put a marker line in front, and printlog and printlog_text add text
// without a line end, so that one line can be built from several calls. The tests also cover the
// output switches, the length limit, the trimming of an old log, the choice of folder and two
// processes writing at once. The last test calls the formatter orv_format directly.
class log_entries : public orvtest::machine_test {};

TEST_F(log_entries, formats_byte_for_byte) {
  g_os->errormessage("inifile::open: wrong crc %d", 7);
  g_os->printlogfile("plain %02d|%x|%c", 5, 255, 'A');
  g_os->printlog("argument %d: '", 2);
  // The text is not taken as a format, so its percent sign comes through as it is.
  g_os->printlog_text("100% sure");
  g_os->printlogfile("'");
  g_os->fatal("boom %d", -1);
  EXPECT_EQ(log_text(),
            "ERROR:\r\ninifile::open: wrong crc 7\r\n"
            "plain 05|ff|A\r\n"
            "argument 2: '100% sure'\r\n"
            "FATAL ERROR:\r\nboom -1\r\n");
}

TEST_F(log_entries, switches) {
  g_os->set_error_output(0);
  g_os->errormessage("hidden");
  g_os->fatal("hidden too");
  g_os->set_log_output(0);
  g_os->printlogfile("hidden");
  g_os->printlog("hidden");
  g_os->printlog_text("hidden");
  g_os->set_fatal_output(0);
  write_logfile("written whatever the switches say\r\n");
  // The leading "FATAL " comes from the fatal call above, made with the error output off but the
  // other two switches untouched: its prefix was written, while the marker, message and line end
  // were held back.
  EXPECT_EQ(log_text(), "FATAL written whatever the switches say\r\n");
}

TEST_F(log_entries, long_messages_are_cut_and_still_ended) {
  std::string msg(4000, 'm');
  g_os->printlogfile(msg.c_str());
  g_os->errormessage(msg.c_str());
  g_os->printlog(msg.c_str());
  // An entry is limited to 3071 bytes, marker and line end included: 3069 + 2, then 8 + 3061 + 2,
  // then 3071 with nothing added. The message is shortened, so the CRLF survives.
  std::string expect = std::string(3069, 'm') + "\r\n" + "ERROR:\r\n" + std::string(3061, 'm') + "\r\n" +
                       std::string(3071, 'm');
  EXPECT_EQ(log_text(), expect);
}

TEST_F(log_entries, trim_at_opening_keeps_whole_entries_of_the_last_0x20000_bytes) {
  const size_t keep = 0x20000;
  const std::string line = std::string(98, 'x') + "\r\n";
  const std::string entry = "ERROR:\r\nbroken entry\r\n";
  // n bytes of whole lines, the first one shorter
  auto exactly = [&](size_t n) {
    // n % 100 has to be at least 2, or the unsigned count wraps around. For 131072 the first line
    // is 70 letters and CRLF, followed by 1310 lines of 100 bytes.
    std::string s = std::string(n % line.size() - 2, 'y') + "\r\n";
    for (size_t i = 0; i < n / line.size(); ++i) s += line;
    return s;
  };
  std::string exact = exactly(keep);
  // One byte over the limit without a line end, so no whole line is left to keep.
  std::string fragment = std::string(keep + 1, 'a');
  std::string cut_in_line = "first" + line + exactly(keep - 5);  // the cut falls inside the first line
  // The last 0x20000 bytes start right behind a CRLF, so their first line is whole and must not be
  // dropped.
  std::string on_boundary = line + exactly(keep);
  // the cut falls right behind the marker of an error entry, or inside it
  std::string behind_marker = line + entry + exactly(keep - 14);
  // The cut leaves 21 of the 22 bytes of entry, from "RROR:" on. Dropping that line alone would
  // leave "broken entry" without its marker, so the message goes too.
  std::string inside_marker = line + "FATAL " + entry + exactly(keep - 21);
  struct {
    const char *what;
    std::string old;
    std::string tail;
  } cases[] = {
      {"at the limit", exact, exact},
      {"one line too long", fragment, ""},
      {"cut inside a line", cut_in_line, exactly(keep - 5)},
      {"cut on a line start", on_boundary, exactly(keep)},
      {"cut behind ERROR:", behind_marker, exactly(keep - 14)},
      {"cut inside FATAL ERROR:", inside_marker, exactly(keep - 21)},
  };
  for (auto &c : cases) {
    // The reset makes the next print open the log anew, which is when it is trimmed. The old
    // content therefore has to be written between the two.
    os_reset_log_writer();
    write_file(log_path(), c.old);
    g_os->printlogfile("new");
    std::string now = log_text();
    // The 5 bytes are "new" and its CRLF; the trimming takes place before the entry is added.
    EXPECT_LE(now.size(), keep + 5) << c.what;
    EXPECT_EQ(now, c.tail + "new\r\n") << c.what;
  }
}

TEST_F(log_entries, missing_log_dir_writes_into_the_system_directory) {
  delete_product_value("LogDir");
  // The core starts again with the value gone, and the entry lands in the system directory below
  // the fixture's root.
  restart_core();
  g_os->printlogfile("where am I");
  EXPECT_EQ(read_file(root + "/Windows/System32/test.log"), "where am I\r\n");
}

TEST_F(log_entries, two_processes_lose_and_tear_no_entry) {
  constexpr int kLines = 300;
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    if (kids[w] == 0) {
      for (int i = 0; i < kLines; ++i) g_os->printlogfile("writer %d line %04d ..................................", w, i);
      // _exit ends the child without running the rest of the test program or its exit handlers,
      // which belong to the parent.
      _exit(0);
    }
  }
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  std::string text = log_text();
  int count[2] = {0, 0};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    int w, i;
    ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line;
    // The one-digit writer and the four-digit number give the lines equal length, so a torn or
    // merged line shows in its size.
    ASSERT_EQ(line.size(), 53u) << line;
    count[w]++;
    pos = end + 2;
  }
  // The exit states of the children are not looked at; a child that died early shows up here as
  // missing lines.
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
}

// The argument is an int in each table row, whatever the format asks for. A string conversion then
// prints nothing, %n stores nothing, and an unknown conversion is copied as it stands. %lu shows
// -1 as a 32-bit number, and %c takes the low byte, so 0x141 gives 'A'.
TEST(log_format, conversions_are_safe_for_any_argument) {
  struct {
    const char *format;
    int value;
    const char *expect;
  } cases[] = {
      {"%d", -5, "-5"},           {"%ld", -5, "-5"},         {"%lu", -1, "4294967295"},
      {"%x", -1, "ffffffff"},     {"%08X", 0xbeef, "0000BEEF"}, {"%5d|", 42, "   42|"},
      {"%-4d|", 7, "7   |"},      {"100%%", 0, "100%"},      {"%s", 12, ""},
      {"%hs%ws", 3, ""},          {"%n", 0, ""},             {"%", 0, "%"},
      {"%q", 1, "%q"},            {"%c", 0x141, "A"},
  };
  for (auto &c : cases) {
    char out[64];
    orv_format(out, sizeof out, c.format, c.value);
    EXPECT_STREQ(out, c.expect) << c.format;
  }
  char out[64];
  orv_format(out, sizeof out, "%s=%ws %d", "name", L"w\u00e9", 3);
  // The wide text arrives as UTF-8, with U+00E9 as the two bytes C3 A9.
  EXPECT_STREQ(out, "name=w\xc3\xa9 3");
  orv_format(out, 6, "%s", "truncated");
  // The size counts the terminator, so 6 leaves room for five characters.
  EXPECT_STREQ(out, "trunc");
  orv_format(out, sizeof out, "%d %d %d");  // nothing passed: zeros, never stack garbage
  EXPECT_STREQ(out, "0 0 0");
}

}  // namespace

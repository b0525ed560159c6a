// test-labels: jobpipe
// Without a watcher the language monitor renders the job inside the spooler: the
// renderer gets the job on its standard input and its output goes to the port.
// GCC 12 warns falsely inside std::regex's automaton (its std::function members)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "watcher/tests/jobpipe_fixture.h"

#include <poll.h>

#include "tools/testsupport/other_account.h"

using namespace orvtest;

namespace {

class fallback : public jobpipe {
 protected:
  void SetUp() override {
    jobpipe::SetUp();
    put_ppd(k_ppd);
    put_ghostscript_ini();
    // records its arguments, reports a page and prints its input framed
    put_program("OrvantisMosaicor",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > record/fallback.args\n"
                "echo 'INFO: Orvantis: page 2' >&2\n"
                "printf 'DATA['; cat; printf ']'\n");
    add_queue("Office", "KALMFILE");
    ASSERT_EQ(service.start(), 0);
  }
};

TEST_F(fallback, without_a_watcher_the_job_renders_in_the_spooler_and_reaches_the_port) {
  // the setup line arrives in the third buffer: the first three reach the renderer
  // through the chunk file, the rest on its input
  std::string job = "%!PS-Adobe-3.0\n%%Creator: t\n%%EndSet" "up\n" + postscript_job(1u << 20).substr(15);
  DWORD id = print_pieces("Office", job, 20, "Q\"%\\");
  run_queue();
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_Q-%-_0.prn"), "DATA[" + job + "]");
  auto args = lines_of(read_file(record("fallback.args")));
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[0], "--nogui");
  EXPECT_EQ(args[1], "--ppdfile=" + root + "/Windows/System32/spool/drivers/x64/3/Orvantis00010012.ppd");
  ASSERT_EQ(args[2].rfind("--psfile=", 0), 0u);
  // the chunk file: a private file of the spooler's account (here the test's, whose process runs
  // the queue) under a name nobody can guess
  EXPECT_TRUE(std::regex_match(args[2], std::regex("--psfile=" + own_temp() + "/orvantis[0-9]+_[0-9a-z]{12}\\.part")))
      << args[2];
  EXPECT_FALSE(std::filesystem::exists(args[2].substr(9)));
  EXPECT_EQ(args[3], "--jobname=Q___");
  EXPECT_EQ(args[4], "--printer=Office");
  EXPECT_EQ(args[5], "--queue=0012");
  ASSERT_EQ(args[7].rfind("--logfile=", 0), 0u);
  EXPECT_EQ(args[8], "--stdin");
  EXPECT_EQ(args[9], "--stdout");
  EXPECT_TRUE(job_status(id) & JOB_STATUS_PRINTED);
  EXPECT_NE(langwatch_log().find("stderr: 23 INFO: Orvantis: page 2"), std::string::npos);
}

TEST_F(fallback, a_missing_ghostscript_ini_stops_the_fallback) {
  std::filesystem::remove(install_dir() + "/ghostscript.ini");
  DWORD id = print("Office", "%!PS\n%%EndSetup\nshowpage\n", "g");
  run_queue();
  EXPECT_FALSE(std::filesystem::exists(record("fallback.args")));
  EXPECT_TRUE(job_status(id) & JOB_STATUS_DELETING);
  EXPECT_NE(langwatch_log().find("filter->start_job failed - aborting!"), std::string::npos) << langwatch_log();
}

TEST_F(fallback, deleting_a_job_mid_render_stops_the_renderer_and_leaves_no_file) {
  // a renderer that takes no input: the spooler's writes fill its pipe and block
  put_program("OrvantisMosaicor",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > record/fallback.args\nexec sleep 300\n");
  std::string job = "%!PS\n%%EndSetup\n" + std::string(16u << 20, 'x');
  DWORD id = 0;
  std::thread writer([&] { id = print_pieces("Office", job, 65536, "big"); });
  writer.join();
  service.dispatch();
  ASSERT_TRUE(wait_for(record("fallback.args")));
  usleep(300000);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(L"Office"), &h, nullptr));
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);
  ASSERT_TRUE(service.wait_idle(60000));
  service.retire();
  EXPECT_EQ(job_status(id), 0xFFFFFFFFu);
  auto args = lines_of(read_file(record("fallback.args")));
  ASSERT_GE(args.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(args[2].substr(9)));
  std::string log = langwatch_log();
  EXPECT_NE(log.find("filter_class::abort_job(): terminating proc1"), std::string::npos);
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_big_0.prn"), "");
}

TEST_F(fallback, raw_data_for_a_redirect_printer_go_through_qvjob) {
  set_product_value("RedirectPrinter", "Studio \"x\"", "Printers\\12");
  put_program("qvjob", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > record/qvjob.args\ncat > record/qvjob.in\n");
  print("Office", "\x1b@raw bytes", "r%1");
  run_queue();
  EXPECT_EQ(read_file(record("qvjob.in")), "\x1b@raw bytes");
  auto args = lines_of(read_file(record("qvjob.args")));
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "--rawcopy");
  EXPECT_EQ(args[1].rfind("-l", 0), 0u);
  EXPECT_EQ(args[2], "--title=r_1");
  EXPECT_EQ(args[3], "-wStudio \"x\"");
  EXPECT_EQ(args[4], "-");
  EXPECT_EQ(args[5], "-");
}

}  // namespace

namespace {

// A pipe of the job owner's name served by another real account must not get the job:
// the job takes the fallback and the impostor receives no byte. The impostor is a program
// of its own (this process has the spooler's threads, whose locks a bare fork could keep
// held in the child).
TEST_F(fallback, a_job_pipe_served_by_another_account_is_refused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
  share_pipe_folder(root);
  const std::string name = "\\\\.\\pipe\\kalmoor_orvantis\\user\\" + platform::account();
  const char *bin = getenv("ORV_BINARY_ROOT");
  std::string said;
  int rest = -1;
  pid_t impostor = start_as_uid(65534, {std::string(bin ? bin : ".") + "/tools/proctool/orv-proctool", "serve", name,
                                        "duplex", "accept", "get"},
                                &said, "serving\n", &rest);
  ASSERT_GT(impostor, 0);
  ASSERT_EQ(said, "serving\n");
  print("Office", "%!PS\n%%EndSetup\nshowpage\n", "secret");
  run_queue();
  // the filter closed its end unread: the impostor's read fails and it ends
  for (char buffer[256];;) {
    struct pollfd p = {rest, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(rest, buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(rest);
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  EXPECT_EQ(said.rfind("serving\nget failed ", 0), 0u) << said;
  EXPECT_NE(langwatch_log().find("filter::open_pipe: pipe served by account 'nobody'"), std::string::npos)
      << langwatch_log();
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_secret_0.prn"), "DATA[%!PS\n%%EndSetup\nshowpage\n]");
}

}  // namespace

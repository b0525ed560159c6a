// test-labels: utilitydialog threads
// The utility-command dialog against a utility that writes its progress into the pipe from
// the utility thread, as the chart printer does: the lines as they arrive in pieces, the
// result, a cancel before and while the utility writes, the window's close, clients that
// are not the utility, a pipe that cannot be made, and a utility that goes on after the
// cancel (its objects are freed right after the run).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/os/core.h"
#include "mosaicor/dialogs/utility_command.h"
#include "platform/machine.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/other_account.h"
#include "tools/testsupport/qt_application.h"
#include "tools/testsupport/qt_tsan_suppressions.h"

namespace {

std::string tool() { return std::string(getenv("ORV_BINARY_ROOT")) + "/tools/proctool/orv-proctool"; }

// A utility run that writes the given pieces into the progress pipe, each read by the
// dialog before the next goes (the flush waits for it), then closes the pipe.
class scripted_utility : public control {
 public:
  std::vector<std::string> pieces;
  // runs before the pipe is opened
  std::function<void(const char *pipe)> before;
  // after the pieces: a line every few milliseconds until a write fails
  bool keep_writing = false;
  // after the pipe: the run goes on this long, using its arguments
  int linger_ms = 0;
  int return_value = 0;
  bool open_pipe = true;
  std::atomic<bool> opened{false}, ended{false};
  std::atomic<int> written{0};

  int printer_control(int, control_request *request) override {
    if (before) before(request->progress_pipe);
    HANDLE h = open_pipe ? CreateFileA(request->progress_pipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                         : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) {
      opened = true;
      for (const std::string &p : pieces) {
        DWORD done = 0;
        if (!WriteFile(h, p.data(), static_cast<DWORD>(p.size()), &done, nullptr)) break;
        FlushFileBuffers(h);
        ++written;
      }
      for (int i = 0; keep_writing && i < 20000; ++i) {
        DWORD done = 0;
        if (!WriteFile(h, "CREATING 10%\n", 13, &done, nullptr)) break;
        ++written;
        Sleep(2);
      }
      CloseHandle(h);
    }
    for (int waited = 0; waited < linger_ms; waited += 10) {
      Sleep(10);
      request->words[5] = waited;  // the caller's record is still in use
    }
    ended = true;
    return return_value;
  }
};

class utility_command : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::qt_application();
    machine_test::SetUp();
    strcpy(args.progress_pipe, "nul");
  }
  // the dialog's labels after the run
  QString text(const char *name) { return dialog->findChild<QLabel *>(name)->text(); }
  int bar() { return dialog->findChild<QProgressBar *>("progressBar")->value(); }
  // runs the command; `each` is called on the GUI thread every 5 ms while it runs
  int run(scripted_utility &u, int *result, std::function<void()> each = nullptr) {
    dialog = std::make_unique<myIOCommand>();
    dialog->poll_interval = 20;
    QTimer watch;
    if (each) {
      QObject::connect(&watch, &QTimer::timeout, each);
      watch.start(5);
    }
    return dialog->run_command(&u, "Creating Test Page", 0, &args, result);
  }
  QPushButton *cancel_button() { return dialog->findChild<QPushButton *>("but_cancel"); }
  std::unique_ptr<myIOCommand> dialog;
  control_request args{};
};

struct chunking {
  const char *name;
  std::vector<std::string> pieces;
  int return_value;
  std::string status;
  int bar;
  const char *counter;
  int result;
};

TEST_F(utility_command, lines_are_read_however_the_writes_cut_them) {
  const std::string filler(287, 'x');
  const std::string huge(5000, 'y');
  const chunking cases[] = {
      {"three lines in one read", {"PRINTING 10%\nCREATING 20%\nSENDING 30%\n"}, 0, "SENDING", 30, "30%", 0},
      {"a split line", {"CREAT", "ING 50%\n"}, 0, "CREATING", 50, "50%", 0},
      {"a line ended by a NUL", {std::string("FIRST 5%\n\0SECOND 7%\n", 20)}, 0, "SECOND", 7, "7%", 0},
      {"a 300-byte line and the result after it", {"CREATING 60% " + filler + "\nRESULT 5\n"}, 0, "CREATING", 60, "60%", 5},
      {"a result", {"RESULT 5\n"}, 0, "unknown", 0, "0%", 5},
      {"RESULT alone is a word", {"RESULT\n"}, 0, "RESULT", 0, "0%", 0},
      {"a word and no number", {"Printing page 3\n"}, 0, "Printing", 0, "0%", 0},
      {"an empty line", {"\n", "\r\n"}, 0, "unknown", 0, "0%", 0},
      {"a last line without its line end", {"CREATING 40%\nRESULT 3"}, 0, "CREATING", 40, "40%", 3},
      {"a line too long for the buffer", {"LONG" + huge + " 90\nRESULT 4\n"}, 0, "LONG" + std::string(123, 'y'), 0, "0%", 4},
      {"format characters are text", {"STATUS%s%n%x 20%\n"}, 0, "STATUS%s%n%x", 20, "20%", 0},
      {"a failure without a result line", {"CREATING 100%\n"}, -5, "CREATING", 100, "100%", -5},
  };
  for (const chunking &c : cases) {
    SCOPED_TRACE(c.name);
    scripted_utility u;
    u.pieces = c.pieces;
    u.return_value = c.return_value;
    int result = 99;
    EXPECT_EQ(run(u, &result), 0);
    EXPECT_TRUE(u.ended);
    EXPECT_EQ(u.written, static_cast<int>(c.pieces.size()));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text("label_progress_status"), QString::fromStdString(c.status));
    EXPECT_EQ(bar(), c.bar);
    EXPECT_EQ(text("label_progress_counter"), c.counter);
    EXPECT_EQ(text("label_progress_title"), "Creating Test Page");
    EXPECT_EQ(std::string(args.progress_pipe).rfind("\\\\.\\pipe\\ovpipe" + std::to_string(getpid()) + "_", 0), 0u);
  }
  // every line went to the log as it came
  const std::string log = log_text();
  for (const char *line : {"PRINTING 10%\r\nCREATING 20%\r\nSENDING 30%\r\n", "CREATING 50%\r\n", "STATUS%s%n%x 20%\r\n",
                           "CREATING 40%\r\nRESULT 3\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find("a progress line longer than 4095 bytes was cut"), std::string::npos);
}

TEST_F(utility_command, a_cancel_before_the_utility_opens_the_pipe_waits_for_its_end) {
  scripted_utility u;
  std::atomic<bool> cancelled{false};
  // the utility starts its page only after the cancel has closed the pipe
  u.before = [&](const char *pipe) {
    while (!cancelled) Sleep(5);
    while (WaitNamedPipeA(pipe, 0)) Sleep(5);
  };
  u.pieces = {"RESULT 0\n"};
  u.linger_ms = 100;
  int result = 0;
  const int ret = run(u, &result, [&] {
    if (!cancelled && dialog->isVisible()) {
      cancel_button()->click();
      cancelled = true;
    }
  });
  EXPECT_EQ(ret, -101);
  EXPECT_EQ(result, -101);
  EXPECT_FALSE(u.opened);
  EXPECT_TRUE(u.ended);  // the dialog waited for the utility
  EXPECT_EQ(text("label_progress_status"), "cancelling...");
}

TEST_F(utility_command, a_cancel_or_closing_the_window_stops_a_running_utility) {
  const struct {
    const char *how;
    std::function<void(myIOCommand *)> stop;
  } ways[] = {
      {"Cancel", [](myIOCommand *d) { d->findChild<QPushButton *>("but_cancel")->click(); }},
      {"Escape", [](myIOCommand *d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"the close button", [](myIOCommand *d) { d->close(); }},
  };
  for (const auto &way : ways) {
    SCOPED_TRACE(way.how);
    scripted_utility u;
    u.keep_writing = true;
    bool stopped = false;
    int result = 0;
    const int ret = run(u, &result, [&] {
      if (!stopped && dialog->isVisible() && text("label_progress_status") == "CREATING") {
        way.stop(dialog.get());
        stopped = true;
      }
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(ret, -101);
    EXPECT_EQ(result, -101);
    EXPECT_TRUE(u.ended);
    EXPECT_LT(u.written, 20000);  // its write failed once the pipe was closed
    EXPECT_EQ(text("label_progress_status"), "cancelling...");
  }
}

TEST_F(utility_command, a_utility_that_goes_on_after_the_cancel_keeps_its_objects) {
  // the objects are freed as soon as the run returns: under AddressSanitizer a use after
  // that would be reported
  auto u = std::make_unique<scripted_utility>();
  auto request = std::make_unique<control_request>();
  u->pieces = {"CREATING 1%\n"};
  u->linger_ms = 1300;  // longer than 51 ticks
  bool cancelled = false;
  auto d = std::make_unique<myIOCommand>();
  d->poll_interval = 20;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!cancelled && d->isVisible() && d->findChild<QLabel *>("label_progress_status")->text() == "CREATING") {
      d->findChild<QPushButton *>("but_cancel")->click();
      cancelled = true;
    }
  });
  watch.start(5);
  int result = 0;
  EXPECT_EQ(d->run_command(u.get(), "Creating Test Page", 0, request.get(), &result), -101);
  EXPECT_TRUE(u->ended);
  EXPECT_EQ(result, -101);
  d.reset();
  u.reset();
  request.reset();
  EXPECT_NE(log_text().find("myIOCommand: the utility has not ended 51 ticks after the cancel; waiting for it"), std::string::npos);
}

TEST_F(utility_command, only_the_utility_of_this_process_is_heard) {
  // another account cannot reach the pipe, another process of this account is refused: the
  // result is the utility's own
  orvtest::share_pipe_folder(root);
  int other_account = -1, same_account = -1;
  scripted_utility u;
  u.before = [&](const char *pipe) {
    const std::string name = pipe;
    if (getuid() == 0) {
      std::string said;
      const pid_t other = orvtest::start_as_uid(65534, {tool(), "connect", name, "w", "put", "RESULT 0\n"}, &said, "\n");
      int status = 0;
      if (other > 0 && waitpid(other, &status, 0) == other && WIFEXITED(status)) other_account = WEXITSTATUS(status);
    }
    // a process of this account writes first; the dialog refuses it before it reads
    std::string line = "\"" + tool() + "\" connect " + name + " w put \"RESULT 0\n\" sleep 300";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      WaitForSingleObject(pi.hProcess, 10000);
      DWORD code = 1;
      GetExitCodeProcess(pi.hProcess, &code);
      same_account = static_cast<int>(code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  };
  u.pieces = {"RESULT 7\n"};
  int result = 0;
  EXPECT_EQ(run(u, &result), 0);
  EXPECT_TRUE(u.opened);
  EXPECT_EQ(result, 7);
  // it connected, and was refused before or after it wrote (its write failed: 6)
  EXPECT_TRUE(same_account == 0 || same_account == 6) << same_account;
  EXPECT_NE(log_text().find("connect_utility_pipe: a client of another process refused"), std::string::npos);
  if (getuid() == 0) {
    EXPECT_EQ(other_account, 2);  // could not connect at all
  }
}

TEST_F(utility_command, a_pipe_taken_by_another_account_gets_no_line) {
  // the pipe of a cancelled run is gone when its utility opens it: another account that
  // made a pipe of that name meanwhile gets nothing from the utility's writer
  if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
  orvtest::share_pipe_folder(root);
  std::atomic<bool> cancelled{false};
  std::string said;
  bool writer_refused = false;
  pid_t squatter = -1;
  scripted_utility u;
  u.before = [&](const char *name) {
    while (!cancelled) Sleep(5);
    while (WaitNamedPipeA(name, 0)) Sleep(5);
    squatter = orvtest::start_as_uid(65534, {tool(), "serve", name, "sleep", "30000"}, &said, "serving");
    if (said != "serving\n") return;
    // the chart printer's own open
    FILE *f = g_os->open_pipe_stream(name, "a");
    writer_refused = f == nullptr;
    if (f) fclose(f);
  };
  int result = 0;
  EXPECT_EQ(run(u, &result,
                [&] {
                  if (!cancelled && dialog->isVisible()) {
                    cancel_button()->click();
                    cancelled = true;
                  }
                }),
            -101);
  if (squatter > 0) {
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
  }
  ASSERT_EQ(said, "serving\n");
  EXPECT_TRUE(writer_refused);
  EXPECT_NE(log_text().find("pipe of another account refused"), std::string::npos);
}

TEST_F(utility_command, without_its_pipe_the_utility_does_not_run) {
  // this account's pipe folder is a link: no pipe can be made
  std::filesystem::create_directories(root + "/pipes");
  std::filesystem::create_directories(root + "/elsewhere");
  std::filesystem::create_directory_symlink(root + "/elsewhere", root + "/pipes/" + platform::account());
  scripted_utility u;
  int result = 0;
  EXPECT_EQ(run(u, &result), -1);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(u.ended);
  EXPECT_STREQ(args.progress_pipe, "nul");
  EXPECT_NE(log_text().find("create_utility_pipe: CreateNamedPipe failed"), std::string::npos);
}

TEST_F(utility_command, a_utility_that_reports_nothing_ends_the_dialog_with_its_end) {
  // the maintenance commands never open the pipe
  scripted_utility u;
  u.open_pipe = false;
  u.linger_ms = 100;
  int result = 1;
  EXPECT_EQ(run(u, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(u.ended);
  EXPECT_EQ(text("label_progress_status"), "unknown");
}

}  // namespace

// test-labels: process
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/os/core.h"
#include "core/os/os_process.h"
#include "core/os/process_class.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks child processes started through process_class and g_os, and the events, critical sections
// and named pipes that threads and processes share. Children are mostly a helper program found
// below ORV_BINARY_ROOT, or below the current directory if that is unset, whose arguments are
// small commands such as text, sleep and exit. A piped case starts the child, reads until -1 marks
// the end, and then closes the handles; execute_utf8 does the whole round in one call.
std::string tool() {
  const char *b = getenv("ORV_BINARY_ROOT");
  return std::string(b ? b : ".") + "/tools/proctool/orv-proctool";
}

// True for files and directories alike; a failure of stat for whatever reason counts as absent.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class process : public orvtest::machine_test {};

TEST_F(process, execute_drains_both_pipes_and_returns_the_exit_code) {
  // 100 KiB to standard error first: a runner that read standard output alone would
  // wait for ever on a child blocked on its full error pipe.
  std::vector<char> out(200000), err(200000);
  process_class p;
  int rc = p.execute_utf8((tool() + " err 102400 out 102400 exit 3").c_str(), out.data(), static_cast<int>(out.size()),
                          err.data(), static_cast<int>(err.size()));
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(strlen(out.data()), 102400u);
  EXPECT_EQ(strlen(err.data()), 102400u);
  EXPECT_NE(log_text().find("process_class::execute_utf8:\n" + tool() + " err 102400"), std::string::npos);
}

TEST_F(process, execute_cuts_output_to_the_buffer) {
  // One byte of the buffer goes to the terminator: size 4096 keeps 4095 characters, size 1 keeps
  // none, and 5001 is the smallest size that holds all 5000.
  struct {
    int size;
    size_t expect;
  } cases[] = {{4096, 4095}, {1, 0}, {5001, 5000}, {6000, 5000}};
  for (const auto &c : cases) {
    // The X fill would let strlen run on if the terminator were not written.
    std::vector<char> out(static_cast<size_t>(c.size), 'X');
    char err[16];
    process_class p;
    // Cut output is not an error: the child's exit code 0 still comes back.
    EXPECT_EQ(p.execute_utf8((tool() + " out 5000").c_str(), out.data(), c.size, err, sizeof err), 0);
    EXPECT_EQ(strlen(out.data()), c.expect) << c.size;
    EXPECT_EQ(err[0], 0);
  }
}

TEST_F(process, missing_program_fails_with_the_windows_error) {
  process_class p;
  EXPECT_EQ(p.create_pipe("no-such-program-here --x", nullptr, nullptr, nullptr), 1);
  p.close_handles();
  // 2 is the Windows code ERROR_FILE_NOT_FOUND.
  EXPECT_NE(log_text().find("CreateProcess failed (2)\n"), std::string::npos);
  char out[8], err[8];
  process_class q;
  EXPECT_EQ(q.execute_utf8("no-such-program-here", out, sizeof out, err, sizeof err), 1);
}

TEST_F(process, an_argument_vector_reaches_the_program_as_it_stands) {
  // This file would appear if a shell got to run one of the touch commands hidden in the
  // arguments.
  std::string marker = root + "/made";
  const std::vector<std::string> given = {"plain", "two words", "say \"hi\"", "back\\slash\\", "\\\"", "",
                                          "$(touch " + marker + ")", "; touch " + marker, "a|b&c>d", "%TEMP%"};
  std::vector<std::string> argv = {tool(), "args"};
  argv.insert(argv.end(), given.begin(), given.end());
  process_class p;
  ASSERT_EQ(p.create_pipe_args(argv, nullptr, nullptr), 0);
  p.close_stdin();
  std::string got, want;
  char buf[256];
  int n;
  while ((n = p.read_stdout(buf, sizeof buf, 1)) > 0) got.append(buf, static_cast<size_t>(n));
  p.close_handles();
  // The helper prints each argument in brackets on a line of its own, so even the empty one is
  // visible, as "[]".
  for (const std::string &a : given) want += "[" + a + "]\n";
  EXPECT_EQ(got, want);
  EXPECT_FALSE(exists(marker));
  process_class q;
  EXPECT_EQ(q.create_pipe_args({}, nullptr, nullptr), 1);
  // A quote is passed on inside an argument but refused in the program name.
  EXPECT_EQ(q.create_pipe_args({"pro\"gram"}, nullptr, nullptr), 1);
}

TEST_F(process, two_command_chain_passes_output_on) {
  process_class p;
  ASSERT_EQ(p.create_pipe((tool() + " text \"hello world\"").c_str(), (tool() + " upper").c_str(), nullptr, nullptr), 0);
  p.close_stdin();
  std::string got;
  char buf[256];
  int n;
  while ((n = p.read_stdout(buf, sizeof buf, 1)) > 0) got.append(buf, static_cast<size_t>(n));
  // The loop also stops at 0, so this makes sure it was the end of the output that stopped it.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(got, "HELLO WORLD\n");
  p.close_handles();
}

TEST_F(process, non_blocking_read_sees_silence_then_data_then_the_end) {
  process_class p;
  ASSERT_EQ(p.create_pipe((tool() + " sleep 300 text late").c_str(), nullptr, nullptr, nullptr), 0);
  char buf[64];
  // The child sleeps for 300 ms first, so an open but silent pipe gives 0, distinct from the -1 at
  // the end.
  EXPECT_EQ(p.read_stdout(buf, sizeof buf, 0), 0);
  std::string got;
  int n = 0;
  // 1000 rounds of 10 ms limit the wait to about ten seconds, so a stuck child fails the case
  // instead of hanging it.
  for (int i = 0; i < 1000; ++i) {
    n = p.read_stdout(buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n < 0) break;
    Sleep(10);
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(got, "late\n");
  EXPECT_EQ(p.read_stderr(buf, sizeof buf, 0), -1);
  p.close_handles();
}

TEST_F(process, input_and_output_files_and_working_directory) {
  std::string in = root + "/in.txt", out = root + "/out.txt";
  orvtest::write_file(in, "from a file\n");
  process_class p;
  // The path has to be set before the start, because it becomes the child's working directory,
  // which "pwd" prints after the echoed input.
  p.set_path(root.c_str());
  ASSERT_EQ(p.create_pipe((tool() + " echo pwd").c_str(), nullptr, in.c_str(), out.c_str()), 0);
  char buf[64];
  EXPECT_EQ(p.read_stdout(buf, sizeof buf, 1), -1);  // standard output went to the file
  // Closing the handles closes the job, which ends a child still running.
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, p.first_process_id());
  EXPECT_EQ(WaitForSingleObject(child, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(child);
  p.close_handles();
  EXPECT_EQ(orvtest::read_file(out), "from a file\n" + root + "\n");

  // An output file that is there already is not overwritten: the start fails.
  process_class q;
  EXPECT_EQ(q.create_pipe((tool() + " text x").c_str(), nullptr, nullptr, out.c_str()), 1);
  q.close_handles();
  EXPECT_EQ(orvtest::read_file(out), "from a file\n" + root + "\n");
  // 80 is the Windows code ERROR_FILE_EXISTS.
  EXPECT_NE(log_text().find("Could not create output file GLE=80\n"), std::string::npos);
}

TEST_F(process, kill_all_from_another_process_ends_the_piped_children) {
  process_class p;
  ASSERT_EQ(p.create_pipe((tool() + " sleep 30000").c_str(), nullptr, nullptr, nullptr), 0);
  // A separate handle lets the case watch the child independently of the ones p holds.
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, p.first_process_id());
  ASSERT_NE(child, nullptr);
  // The timeout proves that the child is running; otherwise its end further down would say nothing
  // about killall.
  EXPECT_EQ(WaitForSingleObject(child, 50), static_cast<DWORD>(WAIT_TIMEOUT));

  std::string line = tool() + " killall";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA takes a writable command line, hence line.data() and not c_str().
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  // Left alone, the child would sleep for 30 seconds, so a prompt end here is the work of killall.
  EXPECT_EQ(WaitForSingleObject(child, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  char buf[16];
  EXPECT_EQ(p.read_stdout(buf, sizeof buf, 1), -1);
  CloseHandle(child);
  p.close_handles();
}

TEST_F(process, detached_commands_run_without_a_command_processor) {
  std::string a = root + "/a.txt", b = root + "/b.txt";
  std::string cmd = tool() + " touch " + a + " & touch " + b;
  EXPECT_EQ(g_os->execute_cmd_background(cmd.c_str()), 0);
  // The call returns without waiting for the command, so the file is polled for, up to five
  // seconds.
  for (int i = 0; i < 500 && !exists(a); ++i) Sleep(10);
  // Gives the second file time to appear, in case the "&" was acted on after all; without the
  // pause its absence would prove little.
  Sleep(200);
  EXPECT_TRUE(exists(a));
  EXPECT_FALSE(exists(b));  // "&" reached the program as an argument
  EXPECT_NE(log_text().find("process_class::execute_background: path set to\n" + install_dir()), std::string::npos);
}

TEST_F(process, events_and_waits) {
  void *event = g_os->create_event();
  ASSERT_NE(event, nullptr);
  // wait_object returns 0 for a timeout and 1 for a signal, the reverse of what
  // WaitForSingleObject's WAIT_OBJECT_0, which is 0, might suggest.
  EXPECT_EQ(g_os->wait_object(event, 30), 0);
  std::thread setter([&] {
    Sleep(50);
    g_os->set_event(event);
  });
  EXPECT_EQ(g_os->wait_object(event, 0), 1);  // 0: no limit
  // The thread has to be finished before the event is closed, since it still uses the handle.
  setter.join();
  EXPECT_EQ(g_os->wait_object(event, 20), 0);  // auto-reset: the wait took the signal
  g_os->close_handle(event);
  // 258 is WAIT_TIMEOUT; the log carries the raw Windows result, not the 0 or 1 that wait_object
  // returns.
  EXPECT_NE(log_text().find("WaitForSingleObject timeout=30 result=258 getlasterror="), std::string::npos);
  EXPECT_NE(log_text().find("WaitForSingleObject timeout=0 result=0 getlasterror="), std::string::npos);

  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE handles[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), manual};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(manual);
  // The result carries the index of the signalled handle, and manual is at index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 1000), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // stays set
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(handles[0]);
  CloseHandle(manual);
}

TEST_F(process, critical_sections_are_recursive_and_exclusive) {
  void *cs = g_os->new_critical_section();
  ASSERT_NE(cs, nullptr);
  g_os->enter_critical_section(cs);
  g_os->enter_critical_section(cs);
  auto *section = static_cast<CRITICAL_SECTION *>(cs);
  EXPECT_EQ(section->RecursionCount, 2);
  EXPECT_EQ(section->SpinCount, 1024u);
  bool other_got_it = true;
  // The attempt has to come from another thread, because the owner would simply enter again.
  // TryEnterCriticalSection does not block, so the join cannot hang.
  std::thread t([&] { other_got_it = TryEnterCriticalSection(section); });
  t.join();
  EXPECT_FALSE(other_got_it);
  // One leave is needed for each enter; after the first, the section is still held.
  g_os->leave_critical_section(cs);
  g_os->leave_critical_section(cs);
  std::thread u([&] {
    other_got_it = TryEnterCriticalSection(section);
    if (other_got_it) LeaveCriticalSection(section);
  });
  u.join();
  EXPECT_TRUE(other_got_it);
  g_os->delete_critical_section(cs);
}

TEST_F(process, own_pipes_count_from_zero_and_serve_a_client_of_the_account) {
  // The counter outlives a single pipe, so it is reset to make the names below end in _0 and _1.
  os_reset_pipe_counter();
  os_pipe *first = g_os->open_pipe('r', 7);
  os_pipe *second = g_os->open_pipe('x', 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  char name[260];
  snprintf(name, sizeof name, "\\\\.\\pipe\\orvantis%d_0.tmp", static_cast<int>(GetCurrentProcessId()));
  EXPECT_STREQ(first->name, name);
  snprintf(name, sizeof name, "\\\\.\\pipe\\orvantis%d_1.tmp", static_cast<int>(GetCurrentProcessId()));
  EXPECT_STREQ(second->name, name);
  EXPECT_EQ(first->flag, 7);
  // Without a client the result is an error, not a timeout.
  EXPECT_EQ(g_os->wait_pipe(first, 0), RES_PIPE_ERROR);  // no client yet

  // The final sleep keeps the client connected after it has written, so that the pipe can be seen
  // open but empty.
  std::string line = tool() + " connect " + first->name + " w put hello sleep 200";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(g_os->connect_pipe(first), 0);
  EXPECT_EQ(g_os->wait_pipe(first, 5000), 0);
  char buf[16] = {};
  EXPECT_EQ(g_os->read_pipe(first, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  // Here 0 means do not wait at all, while for wait_object it means no limit.
  EXPECT_EQ(g_os->wait_pipe(first, 0), RES_TIMEOUT);
  // The client has to be gone before the next read, which then reports the closed end as -1.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(g_os->read_pipe(first, buf, sizeof buf), -1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  g_os->close_pipe(first);

  // A client of another account is turned away.
  line = tool() + " as someone-else connect " + second->name + " put hi";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The refusal comes from connect_pipe itself, before any data is read.
  EXPECT_EQ(g_os->connect_pipe(second), RES_NO_FILE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  g_os->close_pipe(second);
  EXPECT_NE(log_text().find("ERROR:\r\nos_class::connect_pipe: client of another account refused"), std::string::npos)
      << log_text();
}

}  // namespace

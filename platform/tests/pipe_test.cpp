// test-labels: pipe process
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Exercises named and anonymous pipes, command lines, processes and jobs, with this process on one
// side and the orv-proctool program as the child on the other. The tool is looked up under
// ORV_BINARY_ROOT, or the current folder when that is unset. A child is started with a line of
// words telling it what to do; output() then drains its standard output, and finish() waits for it
// and closes the handles. That order matters, because output() reads from a handle that finish()
// closes. Pipe servers are created before their client starts, so the name exists when the child
// connects.
std::string tool() {
  const char *b = getenv("ORV_BINARY_ROOT");
  return std::string(b ? b : ".") + "/tools/proctool/orv-proctool";
}

// Byte i of a message of n bytes, for finding lost or shifted data. The sizes used are multiples
// of 256, so n adds nothing there: byte 37 is 259 & 0xff = 3.
unsigned char pattern(size_t i, size_t n) { return static_cast<unsigned char>((i * 7 + n) & 0xff); }

// A child whose standard output comes back through an anonymous pipe.
struct child {
  // Both handles are owned here and there is no destructor: finish() is what releases them after a
  // successful start.
  HANDLE process = nullptr, out = nullptr;
  bool start(const std::string &args) {
    // TRUE makes both pipe ends inheritable; the read end is taken back out below, so the child
    // inherits only the end it writes.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE w;
    if (!CreatePipe(&out, &w, &sa, 0)) return false;
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    // CreateProcess takes a writable command line, hence a local string and data() rather than a
    // constant.
    std::string line = tool() + " " + args;
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copy of the write end has to go: while it is open, the loop in output() would
    // never see the end of the pipe.
    CloseHandle(w);
    if (!ok) return false;
    process = pi.hProcess;
    CloseHandle(pi.hThread);
    return true;
  }
  // Reads until ReadFile fails, which happens once the last write end is closed, so this normally
  // blocks until the child exits.
  std::string output() {
    std::string s;
    char buf[512];
    DWORD n;
    while (ReadFile(out, buf, sizeof buf, &n, nullptr)) s.append(buf, n);
    return s;
  }
  DWORD finish() {
    // 999 is returned when the child has not ended within 20 seconds. The handles are closed
    // either way, but the child is not terminated.
    DWORD code = 999;
    if (WaitForSingleObject(process, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    CloseHandle(out);
    return code;
  }
};

class pipe : public orvtest::machine_test {};

TEST_F(pipe, byte_mode_both_ways_with_another_process) {
  const char *name = "\\\\.\\pipe\\orvtest\\bytes";
  HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  child c;
  ASSERT_TRUE(c.start(std::string("connect ") + name + " put abc get"));
  // The child may connect before this call. ConnectNamedPipe then returns FALSE with
  // ERROR_PIPE_CONNECTED, which is as good as success.
  BOOL connected = ConnectNamedPipe(server, nullptr);
  EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  ULONG client_pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(server, &client_pid));
  EXPECT_EQ(client_pid, GetProcessId(c.process));
  char buf[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(server, buf, 3, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  ASSERT_TRUE(WriteFile(server, "xyz", 3, &n, nullptr));
  // Waits until the client has read everything written.
  EXPECT_TRUE(FlushFileBuffers(server));
  // The output ends only when the child closes its side, so by the reads below the client is gone
  // and ERROR_BROKEN_PIPE is certain rather than a matter of timing.
  EXPECT_EQ(c.output(), "got xyz\n");
  EXPECT_EQ(c.finish(), 0u);
  // the client has gone
  EXPECT_FALSE(ReadFile(server, buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &n, nullptr));
  EXPECT_TRUE(DisconnectNamedPipe(server));
  CloseHandle(server);
}

TEST_F(pipe, message_mode_keeps_large_messages_whole) {
  const char *name = "\\\\.\\pipe\\orvtest\\messages";
  HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 65536,
                                   65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  child c;
  // The child sends three messages and then receives one; the loop and the write below must keep
  // to the same order and sizes.
  ASSERT_TRUE(c.start(std::string("connect ") + name + " msgmode send 524288 send 0 send 4194304 recv 4194304"));
  BOOL connected = ConnectNamedPipe(server, nullptr);
  EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  for (size_t size : {size_t(524288), size_t(0), size_t(4194304)}) {
    std::vector<unsigned char> got;
    std::vector<unsigned char> piece(100000);  // not a divisor of either size
    int more = 0;
    // Gathers one message. A read that fails with ERROR_MORE_DATA has still delivered n bytes, so
    // they are appended before the result is looked at; the successful read brings the last piece.
    for (;;) {
      DWORD n = 0;
      BOOL ok = ReadFile(server, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr);
      got.insert(got.end(), piece.begin(), piece.begin() + n);
      if (ok) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
      ++more;
    }
    ASSERT_EQ(got.size(), size);
    // Reads rounded up, less the final successful one: 524288 bytes take 6 reads, so 5 report
    // more; 4194304 take 42, so 41. The empty message succeeds on its first read with 0 bytes,
    // hence nothing is subtracted.
    EXPECT_EQ(more, static_cast<int>((size + piece.size() - 1) / piece.size()) - (size ? 1 : 0));
    bool same = true;
    for (size_t k = 0; k < size && same; ++k) same = got[k] == pattern(k, size);
    EXPECT_TRUE(same) << size;
  }
  std::vector<unsigned char> big(4194304);
  for (size_t k = 0; k < big.size(); ++k) big[k] = pattern(k, big.size());
  DWORD n = 0;
  // One write makes one message, however large. The 64 in the child's answer fits reads of 65536
  // bytes.
  ASSERT_TRUE(WriteFile(server, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
  EXPECT_EQ(c.output(), "ok 4194304 64\n");  // 63 pieces with ERROR_MORE_DATA, then the last
  EXPECT_EQ(c.finish(), 0u);
  CloseHandle(server);
}

TEST_F(pipe, instance_limits_busy_clients_and_wait_time_outs) {
  const char *name = "\\\\.\\pipe\\orvtest\\limit";
  // With no such pipe the wait fails at once as not found, unlike the time-out further down, where
  // the pipe exists but is taken.
  EXPECT_FALSE(WaitNamedPipeA(name, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The limit of one instance is used up, hence busy. The next attempt allows two but claims to be
  // the first instance, which is denied while the server exists.
  EXPECT_EQ(CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_EQ(CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_MESSAGE, 2, 0, 0, 0,
                             nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // The one instance is free: a client connects before the server waits.
  EXPECT_TRUE(WaitNamedPipeA(name, 1000));
  // The different spelling shows that pipe names are matched without regard to case.
  HANDLE first = CreateFileA("\\\\.\\PIPE\\OrvTest\\Limit", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  // A client handle opens in byte read mode even on a message pipe, so message mode is set
  // explicitly.
  DWORD mode = PIPE_READMODE_MESSAGE;
  EXPECT_TRUE(SetNamedPipeHandleState(first, &mode, nullptr, nullptr));

  // The single instance now has its client: a second open is refused at once, while WaitNamedPipeA
  // has to use up its full 100 ms before giving up.
  EXPECT_EQ(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(WaitNamedPipeA(name, 100));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_GE(GetTickCount64() - start, 100u);

  // the peek of an empty message pipe, then of a waiting message
  DWORD total = 9, left = 9;
  EXPECT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, &left));
  EXPECT_EQ(total, 0u);
  DWORD n;
  ASSERT_TRUE(WriteFile(first, "0123456789", 10, &n, nullptr));
  // Allows the message some time to arrive, about a second in 5 ms steps.
  for (int i = 0; i < 200 && total == 0; ++i) {
    PeekNamedPipe(server, nullptr, 0, nullptr, &total, &left);
    if (!total) Sleep(5);
  }
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(left, 10u);
  char small[4];
  // Four of the ten bytes fit, so the read reports that the message has more.
  EXPECT_FALSE(ReadFile(server, small, sizeof small, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // Closing the client alone does not end the server's side; after the disconnect the instance can
  // be waited for again. Once the server handle is closed too, the name is gone.
  CloseHandle(first);
  EXPECT_TRUE(DisconnectNamedPipe(server));
  EXPECT_TRUE(WaitNamedPipeA(name, 1000));
  CloseHandle(server);
  EXPECT_FALSE(WaitNamedPipeA(name, 10));
}

TEST_F(pipe, the_server_learns_the_client_account) {
  const char *name = "\\\\.\\pipe\\orvtest\\accounts";
  HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  child c;
  ASSERT_TRUE(c.start(std::string("as visitor connect ") + name + " w put hi"));
  BOOL connected = ConnectNamedPipe(server, nullptr);
  EXPECT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  std::string peer;
  EXPECT_TRUE(platform::pipe_peer_account(server, &peer));
  EXPECT_EQ(peer, "visitor");
  // Until RevertToSelf this thread acts as the client, so GetUserNameA gives the client's account.
  ASSERT_TRUE(ImpersonateNamedPipeClient(server));
  char user[64];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  EXPECT_STREQ(user, "visitor");
  RevertToSelf();
  // GetUserNameA replaced size with the length of the first name, so the capacity is restored
  // before the next call.
  size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  EXPECT_STRNE(user, "visitor");
  // an inbound pipe is not written by its server, nor read by its client
  DWORD n;
  EXPECT_FALSE(WriteFile(server, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(c.finish(), 0u);
  CloseHandle(server);
}

TEST_F(pipe, windows_argument_rules) {
  // Backslashes are special only before a quote: three and a quote give one backslash and a
  // literal quote, two and a quote give one backslash and end the quoting. A doubled quote inside
  // quotes gives one. Shell characters such as & and | are plain text.
  struct {
    const char *line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"two words\" c", {"C:\\Program Files\\x.exe", "two words", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p a\\b\\c", {"p", "a\\b\\c"}},
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"p \"\" x", {"p", "", "x"}},
      {"  p\t  x  ", {"p", "x"}},
      {"p a&b|c;d", {"p", "a&b|c;d"}},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::split_command_line(c.line), c.args) << c.line;
  // The joined text is not compared; only the round trip has to hold, for empty, spaced, quoted
  // and backslash-ended arguments.
  std::vector<std::string> args = {"/opt/my tool", "", "a b", "q\"x", "back\\", "tail\\\\\"", "plain"};
  EXPECT_EQ(platform::split_command_line(platform::join_command_line(args)), args);

  child c;
  // The same rules through a real process start; the brackets make the empty argument visible.
  ASSERT_TRUE(c.start("args \"two words\" a\\\"b \"\""));
  EXPECT_EQ(c.output(), "[two words]\n[a\"b]\n[]\n");
  EXPECT_EQ(c.finish(), 0u);
}

TEST_F(pipe, processes_exit_codes_termination_and_jobs) {
  child c;
  // The sleep is far longer than the test, so the child ends only by being terminated.
  ASSERT_TRUE(c.start("sleep 30000"));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(c.process, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(TerminateProcess(c.process, 42));
  EXPECT_EQ(c.finish(), 42u);

  // The last handle of a kill-on-close job ends its processes.
  HANDLE job = CreateJobObjectW(nullptr, L"Local\\orvtest-job");
  ASSERT_NE(job, nullptr);
  // Creating a job whose name is in use also returns a handle, with ERROR_ALREADY_EXISTS, so a
  // zero error shows that this one is new.
  EXPECT_EQ(GetLastError(), 0u);
  // A second handle to the same job, found despite the different case. It keeps the job alive when
  // the first is closed.
  HANDLE again = OpenJobObjectW(JOB_OBJECT_ALL_ACCESS, FALSE, L"local\\ORVTEST-JOB");
  ASSERT_NE(again, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  child d;
  ASSERT_TRUE(d.start("sleep 30000"));
  ASSERT_TRUE(AssignProcessToJobObject(job, d.process));
  CloseHandle(job);
  EXPECT_EQ(WaitForSingleObject(d.process, 200), static_cast<DWORD>(WAIT_TIMEOUT));  // one handle is left
  CloseHandle(again);
  EXPECT_EQ(WaitForSingleObject(d.process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  d.finish();
  // The name disappears with the job's last handle.
  EXPECT_EQ(OpenJobObjectW(JOB_OBJECT_ALL_ACCESS, FALSE, L"Local\\orvtest-job"), nullptr);

  // A working folder per child; a missing one fails the start.
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string line = tool() + " exit 0";
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "/no/such/folder", &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  // The snapshot lists this process under its program name.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W e = {};
  // Process32FirstW fails unless the size is set beforehand.
  e.dwSize = sizeof e;
  bool found = false;
  // Looks for the entry with this process id and compares its name exactly, so renaming the test
  // program means changing the string here.
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ProcessID == GetCurrentProcessId()) found = std::wstring(e.szExeFile) == L"platform_tests_pipe_test";
  EXPECT_TRUE(found);
  CloseHandle(snap);
}

}  // namespace

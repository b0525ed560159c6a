// Runs its arguments as a list of actions, for the process and pipe tests:
//   out N | err N      write N pattern bytes to standard output / error
//   text T             write T and a line end to standard output
//   echo | upper       copy standard input to standard output (upper-cased)
//   pwd | args         print the working folder / each later argument on a line
//   sleep MS | exit N | touch PATH
//   killall            end the piped children of every program of the account
//   as ACCOUNT         run as that logical account
//   connect NAME [r|w|rw]   open a named pipe (waiting while its instances are busy)
//   serve NAME [duplex]  create an inbound named pipe (or a duplex one of messages) and
//                      say "serving" (or why not)
//   accept             wait for a client of the pipe served
//   msgmode            switch the pipe to message reads
//   send N             write one message of N pattern bytes
//   recv N             read one message in pieces of 64 KiB and check it
//   put T | get        write T / read once, printing what came
//   startdoc Q [/FILE] open a raw job on the queue (into FILE) and print "job ID" or
//                      "startdoc failed E"; enddoc ends it, abort aborts it
//   setjob Q ID        delete the job, printing "setjob E" (0: done)
//   request N F...     send the N fields to the spooler's request channel as they stand,
//                      printing "request E"
//   ink NAME           make the ink statistics file NAME (that is not there yet) through
//                      the spooler, a one-line file, printing "ink E"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/os/core.h"
#include "core/os/process_class.h"
#include "platform/spool_internal.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/win32.h"

static unsigned char pattern(size_t i, size_t n) { return static_cast<unsigned char>((i * 7 + n) & 0xff); }

static void write_pattern(FILE *f, size_t n) {
  std::vector<unsigned char> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = pattern(i, n) % 26 + 'a';
  fwrite(data.data(), 1, n, f);
  fflush(f);
}

int main(int argc, char **argv) {
  HANDLE pipe = INVALID_HANDLE_VALUE, printer = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "out") {
      write_pattern(stdout, strtoul(next(), nullptr, 10));
    } else if (a == "err") {
      write_pattern(stderr, strtoul(next(), nullptr, 10));
    } else if (a == "text") {
      printf("%s\n", next());
      fflush(stdout);
    } else if (a == "echo" || a == "upper") {
      int c;
      while ((c = getchar()) != EOF) putchar(a == "upper" && c >= 'a' && c <= 'z' ? c - 32 : c);
      fflush(stdout);
    } else if (a == "pwd") {
      char buf[4096];
      printf("%s\n", getcwd(buf, sizeof buf) ? buf : "?");
      fflush(stdout);
    } else if (a == "args") {
      for (++i; i < argc; ++i) printf("[%s]\n", argv[i]);
      fflush(stdout);
    } else if (a == "touch") {
      FILE *f = fopen(next(), "w");
      if (f) fclose(f);
    } else if (a == "sleep") {
      usleep(static_cast<useconds_t>(strtoul(next(), nullptr, 10) * 1000));
    } else if (a == "exit") {
      return atoi(next());
    } else if (a == "killall") {
      if (core_startup("proctool.log") != 0) return 90;
      process_class p;
      p.kill_all();
      core_shutdown(nullptr);
    } else if (a == "as") {
      setenv("PLATFORM_ACCOUNT", next(), 1);
    } else if (a == "connect") {
      std::string name = next();
      std::string mode = i + 1 < argc && (strcmp(argv[i + 1], "r") == 0 || strcmp(argv[i + 1], "w") == 0 ||
                                          strcmp(argv[i + 1], "rw") == 0)
                             ? next()
                             : "rw";
      DWORD access = (mode.find('r') != std::string::npos ? GENERIC_READ : 0) |
                     (mode.find('w') != std::string::npos ? GENERIC_WRITE : 0);
      for (int tries = 0; tries < 500; ++tries) {
        pipe = CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        DWORD e = GetLastError();
        if (e == ERROR_PIPE_BUSY) WaitNamedPipeA(name.c_str(), 100);
        else if (e == ERROR_FILE_NOT_FOUND) usleep(10000);
        else break;
      }
      if (pipe == INVALID_HANDLE_VALUE) {
        printf("connect failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
      }
    } else if (a == "serve") {
      const char *name = next();
      bool duplex = false;
      if (i + 1 < argc && strcmp(argv[i + 1], "duplex") == 0) duplex = true, ++i;
      pipe = duplex ? CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                                       0x10000, 0x10000, 0, nullptr)
                    : CreateNamedPipeA(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE)
        printf("serve failed %lu\n", static_cast<unsigned long>(GetLastError()));
      else
        printf("serving\n");
      fflush(stdout);
    } else if (a == "accept") {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 8;
    } else if (a == "msgmode") {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return 3;
    } else if (a == "send") {
      size_t n = strtoul(next(), nullptr, 10);
      std::vector<unsigned char> data(n);
      for (size_t k = 0; k < n; ++k) data[k] = pattern(k, n);
      DWORD done = 0;
      if (!WriteFile(pipe, data.data(), static_cast<DWORD>(n), &done, nullptr) || done != n) return 4;
    } else if (a == "recv") {
      size_t n = strtoul(next(), nullptr, 10);
      std::vector<unsigned char> data;
      std::vector<unsigned char> piece(65536);
      int pieces = 0;
      for (;;) {
        DWORD got = 0;
        BOOL ok = ReadFile(pipe, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr);
        data.insert(data.end(), piece.begin(), piece.begin() + got);
        ++pieces;
        if (ok) break;
        if (GetLastError() != ERROR_MORE_DATA) return 5;
      }
      bool good = data.size() == n;
      for (size_t k = 0; good && k < n; ++k) good = data[k] == pattern(k, n);
      printf("%s %zu %d\n", good ? "ok" : "bad", data.size(), pieces);
      fflush(stdout);
    } else if (a == "put") {
      const char *t = next();
      DWORD done = 0;
      if (!WriteFile(pipe, t, static_cast<DWORD>(strlen(t)), &done, nullptr)) return 6;
    } else if (a == "get") {
      char buf[4096];
      DWORD got = 0;
      if (!ReadFile(pipe, buf, sizeof buf - 1, &got, nullptr)) {
        printf("get failed %lu\n", static_cast<unsigned long>(GetLastError()));
      } else {
        buf[got] = 0;
        printf("got %s\n", buf);
      }
      fflush(stdout);
    } else if (a == "startdoc") {
      std::wstring queue = platform::utf8_to_wide(next());
      std::wstring file = i + 1 < argc && argv[i + 1][0] == '/' ? platform::utf8_to_wide(next()) : L"";
      DOC_INFO_1W di{const_cast<LPWSTR>(L"proctool"), file.empty() ? nullptr : file.data(), const_cast<LPWSTR>(L"RAW")};
      DWORD id = OpenPrinterW(queue.data(), &printer, nullptr) ? StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&di)) : 0;
      DWORD done = 0;
      if (id && !WritePrinter(printer, const_cast<char *>("proctool\n"), 9, &done)) id = 0;
      if (id) printf("job %lu\n", static_cast<unsigned long>(id));
      else printf("startdoc failed %lu\n", static_cast<unsigned long>(GetLastError()));
      fflush(stdout);
    } else if (a == "enddoc" || a == "abort") {
      if (!(a == "enddoc" ? EndDocPrinter(printer) : AbortPrinter(printer))) return 7;
    } else if (a == "setjob") {
      std::wstring queue = platform::utf8_to_wide(next());
      DWORD id = static_cast<DWORD>(strtoul(next(), nullptr, 10));
      HANDLE h = nullptr;
      DWORD rc = ERROR_SUCCESS;
      if (!OpenPrinterW(queue.data(), &h, nullptr) || !SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE)) rc = GetLastError();
      if (h) ClosePrinter(h);
      printf("setjob %lu\n", static_cast<unsigned long>(rc));
      fflush(stdout);
    } else if (a == "request") {
      int n = atoi(next());
      if (n < 0 || n > argc - i - 1) return 8;
      std::vector<std::string> fields(argv + i + 1, argv + i + 1 + n);
      i += n;
      printf("request %lu\n", static_cast<unsigned long>(platform::spool_request(fields)));
      fflush(stdout);
    } else if (a == "ink") {
      std::string name = next();
      DWORD rc = platform::spool_write_ink_statistics(name, true, "", "; proctool\n");
      printf("ink %lu\n", static_cast<unsigned long>(rc));
      fflush(stdout);
    } else {
      fprintf(stderr, "orv-proctool: unknown action %s\n", a.c_str());
      return 99;
    }
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  if (printer) ClosePrinter(printer);
  return 0;
}

// One connection of the job pipe: the frames of one job into two private temporary
// files, then the Mosaicor on them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/spool_host.h"
#include "watcher/watch.h"

namespace {

// Serves one client of the job pipe, from the check of its account to the removal of its temporary
// files. InstanceThread reads tagged frames until the pipe ends, putting the DATA and PPDF
// payloads into two private files and the names into local buffers. Only a job that arrived whole
// goes on to process_execute, which runs the Mosaicor on the files and collects its output.
// Connections run side by side and share g_turns, which limits how many of them render at once, so
// each enter needs its leave.
const DWORD k_piece = 0x20000;

// The handles of one child process and of the three pipes to it. A null handle means not open,
// which lets the closing functions run at any stage. directory is only borrowed by the functions
// here: InstanceThread allocates and frees it.
struct process_class {
  PROCESS_INFORMATION info{};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr,
         err_write = nullptr;
  char *directory = nullptr;
};

// Sets the handle to null after closing, so that a second call on it does nothing.
// process_close_handles relies on this, since some handles are closed earlier, one by one.
void close_one(HANDLE *h) {
  if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

void process_close_handles(process_class *p) {
  close_one(&p->info.hProcess);
  close_one(&p->info.hThread);
  for (HANDLE *h : {&p->in_read, &p->in_write, &p->out_read, &p->out_write, &p->err_read, &p->err_write}) close_one(h);
}

// Opens the three pipes and starts the child on them. On success it returns 0 and the caller must
// close what is left in p; on failure it returns 1 with everything closed again.
int create_pipe(process_class *p, const char *program, char *command_line) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  watch_lock_handles();
  // The pipes are created inheritable, and then the watcher's own three ends are taken out of the
  // inheritance. A child holding a copy of the write end of its own input would never see that
  // input end. The chain stops at the first failure, and the handles opened so far are closed
  // below.
  bool ok = CreatePipe(&p->in_read, &p->in_write, &sa, 0) && CreatePipe(&p->out_read, &p->out_write, &sa, 0) &&
            CreatePipe(&p->err_read, &p->err_write, &sa, 0) &&
            SetHandleInformation(p->in_write, HANDLE_FLAG_INHERIT, 0) &&
            SetHandleInformation(p->out_read, HANDLE_FLAG_INHERIT, 0) &&
            SetHandleInformation(p->err_read, HANDLE_FLAG_INHERIT, 0);
  if (ok) {
    if (p->directory)
      watch_log_printf("create_pipe: setting exe path for commandline1 to '%s'\n", p->directory);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = p->in_read;
    si.hStdOutput = p->out_write;
    si.hStdError = p->err_write;
    // the program by its absolute path; the working folder goes to the child only
    ok = CreateProcessA(program, command_line, nullptr, nullptr, TRUE, 0, nullptr, p->directory, &si, &p->info);
    if (!ok) watch_log_printf("CreateProcess failed (%d)\n", static_cast<int>(GetLastError()));
  }
  watch_unlock_handles();
  if (!ok) {
    process_close_handles(p);
    return 1;
  }
  // The child has its own copies of these write ends. If the watcher kept its copies open, the
  // pipes would never come to an end and drain would wait forever.
  close_one(&p->out_write);
  close_one(&p->err_write);
  return 0;
}

// Reads a pipe to its end and keeps the first 4095 bytes, so out must hold 4096. With 4000 bytes
// kept and 1024 more read, 95 are taken and the rest is dropped. Reading goes on after that,
// because a child writing to a full pipe would stop and wait.
void drain(HANDLE h, char *out) {
  size_t kept = 0;
  char piece[1024];
  DWORD got = 0;
  while (ReadFile(h, piece, sizeof piece, &got, nullptr) && got) {
    size_t take = kept + got < 4095 ? got : 4095 - kept;
    memcpy(out + kept, piece, take);
    kept += take;
  }
  out[kept] = 0;
}

// Runs the program to its end and returns its exit code, or 1 if it could not be started. Both
// texts are emptied first, so the caller can print them in either case.
int process_execute(process_class *p, const char *program, char *command_line, char *out, char *err) {
  out[0] = err[0] = 0;
  if (int rc = create_pipe(p, program, command_line)) return rc;
  // Closing both ends of the input pipe here means that a child reading its standard input finds
  // the end at once and does not wait.
  close_one(&p->in_read);
  close_one(&p->in_write);
  // The two outputs are read at the same time. Read one after the other, a child that fills the
  // error pipe while the watcher waits for its normal output would block both sides.
  std::thread errors(drain, p->err_read, err);
  drain(p->out_read, out);
  errors.join();
  WaitForSingleObject(p->info.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(p->info.hProcess, &code)) code = 0;
  process_close_handles(p);
  return static_cast<int>(code);
}

// At most a bounded number of renders run at once (the processors, or the machine's
// "MaxRenders"); the other jobs wait their turn in the order they came.
class render_turns {
 public:
  void enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The limit is read under the lock at the first job and then kept, so a changed machine value
    // takes effect only with a new start of the watcher.
    if (!limit_) limit_ = read_limit();
    unsigned long long ticket = next_++;
    if (ticket != serving_ || running_ >= limit_)
      watch_log_printf("InstanceThread: %d renders run, the job waits its turn\n", running_);
    // A job goes on when its ticket is next and a place is free. With a limit of 2, tickets 0 and
    // 1 start at once, and ticket 2 waits for a leave even though it is next; ticket 3 cannot pass
    // it.
    cv_.wait(lock, [&] { return ticket == serving_ && running_ < limit_; });
    ++serving_;
    ++running_;
    // All waiting jobs are woken, since only the holder of the next ticket can go on and
    // notify_one might wake another. It is needed here as well as in leave, because a second place
    // may already be free.
    cv_.notify_all();
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    cv_.notify_all();
  }

 private:
  static int read_limit() {
    char text[256];
    // A missing value, a text that is no number, and zero or less all leave the choice to the
    // processor count. The result is kept between 1 and 256, so a value of 1000 gives 256.
    int n = read_machine_value("MaxRenders", text) == 0 ? atoi(text) : 0;
    cpu_set_t cpus;
    // the processors this watcher may run on
    if (n <= 0 && sched_getaffinity(0, sizeof cpus, &cpus) == 0) n = CPU_COUNT(&cpus);
    if (n <= 0) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    return n < 1 ? 1 : n > 256 ? 256 : n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned long long next_ = 0, serving_ = 0;
  int running_ = 0, limit_ = 0;
};

render_turns g_turns;

// A new private file of the job's owner (this watcher's account) in its own folder, under
// a name nobody can guess: "orvantis<pid>_<random>.<kind>".
int open_job_file(const char *dir, const char *kind, char *path, size_t size) {
  // Returns the open file and puts its name into path, or returns -1. An empty dir, which is what
  // InstanceThread passes when it has no job directory, creates nothing.
  std::string made, prefix = "orvantis" + std::to_string(GetCurrentProcessId()) + "_";
  int fd = dir[0] ? platform::create_private_file(dir, prefix, std::string(".") + kind, &made) : -1;
  // A name that does not fit with its closing zero is given up and the file removed, because a
  // shortened path would name a different file to the Mosaicor and to the later unlink.
  if (fd >= 0 && made.size() >= size) {
    close(fd);
    unlink(made.c_str());
    fd = -1;
    errno = ENAMETOOLONG;
  }
  // After a failure path holds only a pattern for the log, such as dir/orvantis1234_*.ps, and must
  // not be opened or removed.
  if (fd < 0) snprintf(path, size, "%s/%s*.%s", dir, prefix.c_str(), kind);
  else snprintf(path, size, "%s", made.c_str());
  return fd;
}

// write may take only part of the data, so the rest is offered again until all of it is written or
// a call fails.
bool write_all(int fd, const BYTE *data, size_t size) {
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The payload need not end in a zero, so the text stops at the first zero or at length, and is
// then cut to fit the field. The 8 bytes of queue hold 7 characters: "LongQueue" becomes
// "LongQue".
void keep_text(char *field, size_t size, const BYTE *piece, DWORD length) {
  size_t n = strnlen(reinterpret_cast<const char *>(piece), length);
  if (n >= size) n = size - 1;
  memcpy(field, piece, n);
  field[n] = 0;
}

// Replaces each double quote, percent sign and backslash by an underscore, keeping the length: 50%
// "A" becomes 50_ _A_.
void sanitise(char *text) {
  for (; *text; ++text)
    if (*text == '"' || *text == '%' || *text == '\\') *text = '_';
}

// The spooler's account (the language monitor), or this watcher's own account. The
// spooler service runs as the machine's administrator (uid 0), which is how it is known
// to a watcher of another real user.
bool client_allowed(HANDLE pipe, char *client, size_t size) {
  // Emptied first, so that the caller can log the name even if the client could not be identified.
  client[0] = 0;
  // While it impersonates the client, the thread runs under the client's account, so GetUserNameA
  // gives the client's name and not the watcher's. RevertToSelf comes before the result is looked
  // at, so that both outcomes return under the watcher's own account.
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  DWORD n = static_cast<DWORD>(size);
  BOOL ok = GetUserNameA(client, &n);
  RevertToSelf();
  if (!ok) return false;
  struct passwd *admin = getpwuid(0);
  return strcasecmp(client, SPOOLER_ACCOUNT) == 0 || strcasecmp(client, watch_account().c_str()) == 0 ||
         (admin && strcmp(client, admin->pw_name) == 0);
}

// The flush waits until the client has read what was written to the pipe; a disconnect before that
// would discard it. The handle is closed here and must not be used afterwards.
void end_connection(HANDLE pipe) {
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
}

}  // namespace

DWORD InstanceThread(LPVOID parameter) {
  HANDLE pipe = static_cast<HANDLE>(parameter);
  if (!pipe) {
    watch_log_printf("\nERROR - Pipe Server Failure:\n");
    watch_log_printf("   InstanceThread got an unexpected NULL value in lpvParam.\n");
    watch_log_printf("   InstanceThread exitting.\n");
    return static_cast<DWORD>(-1);
  }
  watch_log_printf("InstanceThread created, receiving and processing messages.\n");
  char client[257];
  // The account is checked before a frame is read or a file is created, so a refused client leaves
  // nothing behind.
  if (!client_allowed(pipe, client, sizeof client)) {
    watch_log_printf("InstanceThread: client account '%s' may not send jobs, refused.\n", client);
    end_connection(pipe);
    return static_cast<DWORD>(-1);
  }
  char temp[260], ps_path[300], ppd_path[300];
  if (get_job_directory(temp) != 0) temp[0] = 0;
  int ps = open_job_file(temp, "ps", ps_path, sizeof ps_path);
  if (ps < 0) {
    watch_log_printf("InstanceThread: could not open temp PS file '%s'. GLE=%d\n", ps_path, errno);
    end_connection(pipe);
    return static_cast<DWORD>(-1);
  }
  int ppd = open_job_file(temp, "ppd", ppd_path, sizeof ppd_path);
  if (ppd < 0) {
    watch_log_printf("InstanceThread: could not open temp PS file '%s'. GLE=%d\n", ppd_path, errno);
    // The first file already exists at this point, so it is closed and removed before the
    // connection is given up.
    close(ps);
    unlink(ps_path);
    end_connection(pipe);
    return static_cast<DWORD>(-1);
  }
  std::vector<BYTE> piece(k_piece);
  char printer[1024] = {0}, queue[8] = {0}, job[1024] = {0}, user[512] = {0}, out_printer[1024] = {0};
  // Without a PREV frame the value stays 1 and the Mosaicor is started without --nogui.
  int preview = 1;
  bool out_given = false, data_seen = false, end_seen = false, write_failed = false;
  unsigned data_bytes = 0;
  DWORD error = 0;
  for (;;) {
    BYTE header[8];
    DWORD got = 0;
    // Each frame starts with 8 bytes: a tag of four characters and the payload length. The loop
    // ends when this read fails, normally because the client has closed the pipe, and not at the
    // EJOB frame, which only sets a flag.
    if (!ReadFile(pipe, header, 8, &got, nullptr) || got != 8) {
      error = got == 8 ? 0 : GetLastError();
      break;
    }
    char tag[5] = {static_cast<char>(header[0]), static_cast<char>(header[1]), static_cast<char>(header[2]),
                   static_cast<char>(header[3]), 0};
    // The length is sent with its highest byte first: 00 02 00 10 means 131088 bytes, which the
    // loop below reads as one piece of 131072 and one of 16.
    DWORD length = (DWORD(header[4]) << 24) | (DWORD(header[5]) << 16) | (DWORD(header[6]) << 8) | header[7];
    watch_log_printf("Received command '%s' length=%d\n", tag, static_cast<int>(length));
    if (strcmp(tag, "EJOB") == 0) end_seen = true;
    DWORD left = length;
    while (left) {
      DWORD ask = left < k_piece ? left : k_piece;
      got = 0;
      BOOL ok = ReadFile(pipe, piece.data(), ask, &got, nullptr);
      // ERROR_MORE_DATA only says that the message holds more than was asked for, so a full piece
      // read with it is good.
      if ((!ok && GetLastError() != ERROR_MORE_DATA) || got != ask) {
        DWORD e = GetLastError();
        watch_log_printf(e == ERROR_BROKEN_PIPE ? "InstanceThread: client disconnected.\n"
                                                : "InstanceThread ReadFile failed, GLE=%d.\n",
                         static_cast<int>(e));
        break;
      }
      left -= got;
      if (strcmp(tag, "PPDF") == 0) {
        // A failed write is remembered but does not stop the reading, so the client can still send
        // its job to the end; the job is then dropped after the loop.
        write_failed |= !write_all(ppd, piece.data(), got);
      } else if (strcmp(tag, "DATA") == 0) {
        write_failed |= !write_all(ps, piece.data(), got);
        data_bytes += got;
        // Set only when payload arrives, so a DATA frame of length 0 does not count as data.
        data_seen = true;
      } else if (strcmp(tag, "PNAM") == 0) {
        keep_text(printer, sizeof printer, piece.data(), got);
      } else if (strcmp(tag, "QUEU") == 0) {
        keep_text(queue, sizeof queue, piece.data(), got);
      } else if (strcmp(tag, "PREV") == 0) {
        char text[16];
        keep_text(text, sizeof text, piece.data(), got);
        // atoi gives 0 for text that is no number, so such a frame turns the preview off just as
        // "0" does.
        preview = atoi(text);
      } else if (strcmp(tag, "JNAM") == 0) {
        keep_text(job, sizeof job, piece.data(), got);
        sanitise(job);
      } else if (strcmp(tag, "UNAM") == 0) {
        keep_text(user, sizeof user, piece.data(), got);
        sanitise(user);
      } else if (strcmp(tag, "ONAM") == 0) {
        keep_text(out_printer, sizeof out_printer, piece.data(), got);
        out_given = true;
      } else {
        // A tag not handled above is logged and its payload skipped, so the next header is read
        // from the right place. The copy gives the text the closing zero that the payload may
        // lack.
        std::string text(reinterpret_cast<const char *>(piece.data()), got);
        watch_log_printf("command '%s' string '%s'\n", tag, text.c_str());
      }
    }
  }
  watch_log_printf(error == ERROR_BROKEN_PIPE || error == 0 ? "InstanceThread: client disconnected.\n"
                                                           : "InstanceThread ReadFile failed, GLE=%d.\n",
                   static_cast<int>(error));
  watch_log_printf("Total DATA bytes received: %d\n", static_cast<int>(data_bytes));
  // Both files are closed before the Mosaicor is started, as it gets them by name and not as open
  // files.
  close(ps);
  close(ppd);
  // The tests run from the most basic lack to the most special one, and only the first that
  // applies is logged. Each of them skips the start, but the cleanup at the end is still done.
  if (!data_seen) {
    watch_log_printf("no data received - raw job?\n");
  } else if (!end_seen) {
    // the client broke off: half a job is not printed
    watch_log_printf("InstanceThread: the job ended before its end frame, not printed\n");
  } else if (write_failed) {
    watch_log_printf("InstanceThread: the job files could not be written, not printed\n");
  } else if (!out_given) {
    watch_log_printf("InstanceThread: the job names no output printer, not printed\n");
  } else {
    char install[260];
    bool have_dir = get_orvantis_directory(install) == 0;
    std::string program = std::string(have_dir ? install : "") + "/OrvantisMosaicor";
    std::vector<std::string> args{program};
    if (preview == 0) args.push_back("--nogui");
    args.push_back(std::string("--printer=") + printer);
    args.push_back(std::string("--queue=") + queue);
    args.push_back(std::string("--jobname=") + job);
    args.push_back(std::string("--user=") + user);
    args.push_back(std::string("--ppdfile=") + ppd_path);
    args.push_back(std::string("--psfile=") + ps_path);
    args.push_back(std::string("--outprinter=") + out_printer);
    // every argument quoted, so that no name can add one
    std::string line = platform::join_command_line(args);
    watch_log_printf("%s\n", line.c_str());
    auto *runner = static_cast<process_class *>(calloc(1, sizeof(process_class)));
    std::vector<char> out_text(4096), err_text(4096);
    // Stays 1 if the program is not started at all, so that case is reported as a failed job
    // below.
    int code = 1;
    if (!runner || !have_dir) {
      watch_log_printf("CreateProcess failed (%d)\n", 2);
    } else {
      // calloc gives only raw memory, so the object is constructed in it here. It has no
      // destructor that does anything, which is why a plain free is enough at the end.
      new (runner) process_class;
      runner->directory = strdup(install);
      // CreateProcessA takes the command line as a buffer it may change, so it gets a copy of its
      // own with a closing zero.
      std::vector<char> command(line.begin(), line.end());
      command.push_back(0);
      // The turn covers just the run of the program. A job waits here with its files already
      // complete, so a slow client does not hold a place while it is still sending.
      g_turns.enter();
      code = process_execute(runner, program.c_str(), command.data(), out_text.data(), err_text.data());
      g_turns.leave();
      free(runner->directory);
    }
    free(runner);
    watch_log_printf("filter::send_eof_data: result %d\n", code);
    if (code != 0) {
      watch_log_printf("filter::send_eof_data: cmdproc->execute failed\n'");
      // what the Mosaicor spooled of a failed print is dropped, never printed in part
      watch_log_printf("InstanceThread: job '%s' failed: the Mosaicor ended with exit code %d, nothing of it is "
                       "printed\n",
                       job, code);
    }
    watch_log_printf("%s\n", out_text.data());
    watch_log_printf("%s\n", err_text.data());
  }
  // The connection stays open until the render is over. The files are removed only now, since the
  // Mosaicor reads them while it runs.
  end_connection(pipe);
  unlink(ppd_path);
  unlink(ps_path);
  watch_log_printf("InstanceThread exitting.\n");
  // The value is the same for a printed, a dropped and a failed job; the difference shows only in
  // the log. A connection that was turned away early returns -1.
  return 1;
}

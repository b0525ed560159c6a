/*
 * Streams one print job through a child process and hands the child's output to a callback. The
 * first bytes given to write_data decide the road: raw data starts the child at once, while
 * PostScript is collected in a chunk file until the setup section ends and is then replayed into
 * the child's stdin. After that, writes go straight to stdin, drain_output_data carries stdout to
 * the callback, and stderr is cut into progress lines. start_job has to come first because it
 * allocates the lw_process the other steps work on; close_stdin ends the input, is_finished polls,
 * and end_job waits and cleans up. The lock in lw_process covers pipe reads and the progress line,
 * not the other fields.
 */
#include "monitors/langwatch/process_filter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/os/os_class.h"
#include "monitors/langwatch/ini.h"
#include "monitors/langwatch/langwatch.h"
#include "platform/machine.h"
#include "platform/processes.h"

namespace {

// fetch_add returns the value before the addition, so the first job is number 0 and two jobs
// started at the same moment still get different numbers.
std::atomic<int> g_job_counter{0};
// No child may be started while another thread makes the pipes of its own child.
std::mutex g_start_lock;

// Claims the whole length as written, so drain_output_data sees pending fall to 0 and goes on
// reading; otherwise the child would stall on a full stdout pipe.
int discard_output(const BYTE *, DWORD length, DWORD *written, IniPort *) {
  if (written) *written = length;
  return 1;
}

// Clearing the handle lets the cleanup in create_pipe, end_job and the destructor overlap without
// closing a handle twice.
void close_one(HANDLE *h) {
  if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

// Leaves the critical section and the directory string alone; the destructor releases those.
void close_handles(lw_process *p) {
  close_one(&p->info.hProcess);
  close_one(&p->info.hThread);
  for (HANDLE *h : {&p->in_read, &p->in_write, &p->out_read, &p->out_write, &p->err_read, &p->err_write}) close_one(h);
}

// Returns 0 with the child running, or 1 with all handles closed again.
int create_pipe(lw_process *p, const std::string &program, const std::string &line) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // A child started by another thread in this stretch would inherit these pipe ends as well, and
  // its copy of a write end would keep the reader from seeing the end of the data.
  g_start_lock.lock();
  // The chain stops at the first failure. Ends not yet created are still null, so close_handles
  // copes with a half-made set. The parent's own ends are made non-inheritable, or the child would
  // hold its own stdin open.
  bool ok = CreatePipe(&p->in_read, &p->in_write, &sa, 0) && CreatePipe(&p->out_read, &p->out_write, &sa, 0) &&
            CreatePipe(&p->err_read, &p->err_write, &sa, 0) &&
            SetHandleInformation(p->in_write, HANDLE_FLAG_INHERIT, 0) &&
            SetHandleInformation(p->out_read, HANDLE_FLAG_INHERIT, 0) &&
            SetHandleInformation(p->err_read, HANDLE_FLAG_INHERIT, 0);
  if (ok) {
    if (p->directory) langwatch_log_printf("create_pipe: setting exe path for commandline1 to '%s'\n", p->directory);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = p->in_read;
    si.hStdOutput = p->out_write;
    si.hStdError = p->err_write;
    // CreateProcessA takes a non-const command line, so it gets a writable, terminated copy.
    std::vector<char> command(line.begin(), line.end());
    command.push_back(0);
    // the program by its absolute path; the working folder is the child's only
    ok = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, p->directory, &si,
                        &p->info);
    // After a successful start the parent keeps in_read, because abort_job empties the pipe
    // through it; it stops being inheritable so that later children do not receive it.
    if (!ok) langwatch_log_printf("CreateProcess failed (%d)\n", static_cast<int>(GetLastError()));
    else SetHandleInformation(p->in_read, HANDLE_FLAG_INHERIT, 0);
  }
  g_start_lock.unlock();
  if (!ok) {
    close_handles(p);
    return 1;
  }
  // The parent must drop its copies of the write ends, or the stdout and stderr pipes would not
  // break when the child ends.
  close_one(&p->out_write);
  close_one(&p->err_write);
  return 0;
}

// Does not wait for data: the peek comes first, and the read asks for no more than the peek found.
// Returns -1 for a missing handle or a failed pipe, 0 when nothing is waiting, otherwise the
// number of bytes read.
int read_pipe(lw_process *p, HANDLE h, char *buffer, DWORD size) {
  if (!h) return -1;
  EnterCriticalSection(&p->lock);
  DWORD avail = 0;
  int result = 0;
  if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
    result = -1;
  } else if (avail) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, avail < size ? avail : size, &got, nullptr)) result = -1;
    else result = static_cast<int>(got);
    // The terminator is added only where it fits: a read that fills the buffer gets none, so
    // callers go by the returned count.
    if (result >= 0 && static_cast<DWORD>(result) < size) buffer[result] = 0;
  }
  LeaveCriticalSection(&p->lock);
  return result;
}

// Replaces quotes, percent signs and backslashes one for one, so the length stays the same: 50%
// "off" becomes 50_ _off_.
std::string sanitised(const char *text) {
  std::string s(text);
  for (char &c : s)
    if (c == '"' || c == '%' || c == '\\') c = '_';
  return s;
}

}  // namespace

// Both buffers must hold 260 bytes. A missing file, section or item gives a nonzero result; an
// item without a value gives 0 and leaves whatever was filled in so far.
int win_get_ghostscript_exe(char *directory, char *file) {
  directory[0] = file[0] = 0;
  char install[OS_PATH_SIZE];
  if (int rc = get_orvantis_directory(install)) return rc;
  std::string path = std::string(install) + OS_PATH_SEP_STR "ghostscript.ini";
  langwatch::ini_class ini;
  if (int rc = ini.open(path.c_str())) {
    langwatch_log_printf("win_get_ghostscript_exe(): could not open '%s'\n", path.c_str());
    return rc;
  }
  if (int rc = ini.find_section("Ghostscript")) {
    langwatch_log_printf("win_get_ghostscript_exe(): ghostscript.ini no section header\n");
    return rc;
  }
  int result = 0;
  // A Path item in the ini file wins; the registry is asked only when there is none.
  if (ini.find_item("Path") == 0) {
    const langwatch::iniparam *v = ini.value(0);
    if (!v) {
      langwatch_log_printf("win_get_ghostscript_exe(): ghostscript.ini no param 'Path'\n");
      return 0;
    }
    snprintf(directory, 260, "%s", v->text.c_str());
    if (int rc = ini.find_item("File")) {
      langwatch_log_printf("win_get_ghostscript_exe(): ghostscript.ini no item 'File'\n");
      return rc;
    }
    if (!(v = ini.value(0))) {
      langwatch_log_printf("win_get_ghostscript_exe(): ghostscript.ini no param 'File'\n");
      return 0;
    }
    snprintf(file, 260, "%s", v->text.c_str());
  } else {
    if (int rc = ini.find_item("PathFromRegistry")) {
      langwatch_log_printf("win_get_ghostscript_exe(): ghostscript.ini no item 'PathFromRegistry'\n");
      return rc;
    }
    const langwatch::iniparam *v = ini.value(0);
    if (!v) {
      langwatch_log_printf("win_get_ghostscript_exe(): ghostscript.ini no param 'PathFromRegistry'\n");
      return 0;
    }
    // A key that starts with the 25-character product prefix loses it and keeps the rest, such as
    // \GS. A bare GS becomes \GS, and any other key under SOFTWARE stays as it is.
    std::string key = v->text;
    // the core's reader is relative to the product key
    if (strncasecmp(key.c_str(), "SOFTWARE\\Kalmoor\\Orvantis", 25) == 0) key = key.substr(25);
    else if (strncasecmp(key.c_str(), "SOFTWARE", 8) != 0 && (key.empty() || key[0] != '\\')) key = "\\" + key;
    char value[OS_PATH_SIZE];
    if (win_read_registry_string(key.c_str(), "GS_DIR", value) != 0) {
      langwatch_log_printf("win_get_ghostscript_exe(): no entry 'GS_DIR' in registry key '%s'\n", key.c_str());
      return 1;
    }
    // The value buffer is used again for GS_EXE, so the directory has to be copied out first.
    snprintf(directory, 260, "%s", value);
    if (win_read_registry_string(key.c_str(), "GS_EXE", value) != 0) {
      langwatch_log_printf("win_get_ghostscript_exe(): no entry 'GS_EXE' in registry key '%s'\n", key.c_str());
      return 1;
    }
    snprintf(file, 260, "%s", value);
  }
  return result;
}

process_filter::process_filter() {}

// Does not wait for the child or delete the chunk file; end_job does both. Handles it has already
// closed are null and are skipped here.
process_filter::~process_filter() {
  if (chunk_file) fclose(chunk_file);
  if (process) {
    close_handles(process);
    DeleteCriticalSection(&process->lock);
    free(process->directory);
    delete process;
  }
}

// Prepares the job without starting a child; that waits until write_data knows what kind of data
// arrives. The redirect flag must be set beforehand, since it decides where the output goes.
int process_filter::start_job(filter_output callback, IniPort *port) {
  process = new (std::nothrow) lw_process;
  if (!process) return -1;
  InitializeCriticalSection(&process->lock);
  if (get_orvantis_directory(install_dir) != 0) install_dir[0] = 0;
  if (int rc = win_get_ghostscript_exe(gs_dir, gs_exe)) {
    langwatch_log_printf("filter::start job: ghostscript executable not found\n");
    // Failures leave here as negative numbers: a 1 from the lookup becomes -1, and a code that is
    // already negative passes unchanged.
    return rc < 0 ? rc : -rc;
  }
  langwatch_log_printf("filter::interpret_ps_header: setting exe_path_qvjob to\n'%s'\nsetting exe_path_gs to\n'%s'\n",
                       install_dir, gs_dir);
  pending = output_offset = 0;
  aborted = 0;
  job_number = g_job_counter.fetch_add(1);
  output = callback;
  output_context = port;
  // With a redirect the child is told the target printer on its command line, so its stdout is
  // read and dropped instead of going to the port.
  if (redirect) {
    langwatch_log_printf("filter::start job: redirection to null device is active\n");
    output = discard_output;
  }
  langwatch_log_printf("filter::start job finished\n");
  return 0;
}

// The first call creates the file and fixes chunk_path; later calls open that same path again,
// cutting it to zero length when writing.
int process_filter::open_chunk_file(bool write) {
  if (!chunk_path[0]) {
    char temp[OS_PATH_SIZE];
    if (get_temp_directory(temp) != 0) {
      fputs("get_temp_directory failed\n", stderr);
      langwatch_log_printf("filter::open_chunk_file: could not get temp dir\n");
      return -1;
    }
    // the spooler's own folder (not that of the job's owner it acts for), and in it a new
    // file under a name nobody can guess
    const std::string own = std::string(temp) + OS_PATH_SEP_STR + platform::own_account();
    // The answer is a reason for refusing the folder, so an empty string means it was accepted.
    const std::string why = platform::own_folder(own, 0700);
    if (!why.empty()) {
      langwatch_log_printf("filter::open_chunk_file: refusing the temp folder %s\n", why.c_str());
      return -1;
    }
    std::string made;
    int fd = platform::create_private_file(own, "orvantis" + std::to_string(GetCurrentProcessId()) + "_",
                                           ".part", &made);
    // a cut name would be another file
    if (fd >= 0 && made.size() >= sizeof chunk_path) {
      // chunk_path is still empty here, so end_job would not know of this file; it has to be
      // removed now.
      close(fd);
      unlink(made.c_str());
      langwatch_log_printf("filter::open_chunk_file: the temp dir's path is too long\n");
      return -1;
    }
    if (fd < 0) {
      langwatch_log_printf("filter::open_chunk_file: no new file in '%s': %s\n", own.c_str(), strerror(errno));
      return -1;
    }
    snprintf(chunk_path, sizeof chunk_path, "%s", made.c_str());
    // From here fclose also closes the descriptor; only when fdopen fails must it be closed by
    // hand.
    chunk_file = fdopen(fd, write ? "wb" : "rb");
    if (!chunk_file) close(fd);
  } else {
    // Without O_CREAT a vanished file is an error rather than a new empty one, O_NOFOLLOW refuses
    // a symbolic link in its place, and O_CLOEXEC closes the descriptor across an exec.
    int fd = open(chunk_path, (write ? O_WRONLY | O_TRUNC : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    chunk_file = fd >= 0 ? fdopen(fd, write ? "wb" : "rb") : nullptr;
    if (fd >= 0 && !chunk_file) close(fd);
  }
  if (!chunk_file) {
    langwatch_log_printf("filter::open_chunk_file: open '%s' write=%d failed\n", chunk_path, write ? 1 : 0);
    return -1;
  }
  return 0;
}

// Returns 1 once the setup section has ended, 0 while more data is needed and -1 on failure. The
// whole buffer is stored before it is scanned, so bytes after the end marker are in the file too.
int process_filter::interpret_ps_header(const BYTE *buffer, DWORD length) {
  if (!chunk_file && open_chunk_file(true) != 0) return -1;
  if (length && fwrite(buffer, 1, length, chunk_file) != length) return -1;
  chunk_bytes += length;
  // Once the file holds 16 MiB (0x1000000 bytes), data is still stored but no longer searched for
  // the marker.
  if (chunk_bytes >= 0x1000000 || !length) return 0;
  // An unfinished line is carried over between calls: %%End at the end of one buffer and Setup
  // with a line feed in the next still match.
  size_t kept = line_continues ? strlen(header_line) : 0;
  if (!line_continues) header_line[0] = 0;
  for (DWORD i = 0; i < length; ++i) {
    char c = static_cast<char>(buffer[i]);
    if (c != '\r' && c != '\n') {
      // Characters past the 255th are dropped, which leaves room for the terminator; the
      // comparison needs just the first ten.
      if (kept < 255) header_line[kept++] = c;
      header_line[kept] = 0;
      continue;
    }
    // Compared at a line end, so the marker counts once its CR or LF has arrived. With CR LF, the
    // LF merely closes an empty line.
    if (strncmp(header_line, "%%EndSetup", 10) == 0) {
      header_done = 1;
      line_continues = 0;
      return 1;
    }
    kept = 0;
    header_line[0] = 0;
  }
  line_continues = kept > 0;
  return 0;
}

// Needs the lw_process from start_job. Returns 0 when the child runs and, for PostScript, has been
// given the whole chunk file.
int process_filter::delayed_start_job() {
  char log_dir[OS_PATH_SIZE];
  if (get_log_directory(log_dir) != 0) GetSystemDirectoryA(log_dir, sizeof log_dir);
  std::string log = std::string(log_dir) + OS_PATH_SEP_STR "orvantis.log";
  std::string job = sanitised(job_name), user = sanitised(user_name);
  std::vector<std::string> args;
  std::string program;
  if (raw) {
    program = std::string(install_dir) + OS_PATH_SEP_STR "qvjob";
    args = {program, "--rawcopy", "-l" + log, "--title=" + job};
    if (redirect) args.push_back(std::string("-w") + redirect_printer);
    args.push_back("-");
    args.push_back("-");
  } else {
    char queue[16];
    // The precision pads to four digits: instance 7 gives 0007, and the default -1 gives -0001.
    snprintf(queue, sizeof queue, "%.04d", instance);
    program = std::string(install_dir) + OS_PATH_SEP_STR "OrvantisMosaicor";
    args = {program,
            "--nogui",
            std::string("--ppdfile=") + ppd_path,
            std::string("--psfile=") + chunk_path,
            "--jobname=" + job,
            std::string("--printer=") + printer_name,
            std::string("--queue=") + queue,
            "--user=" + user,
            "--logfile=" + log,
            "--stdin"};
    // Without a redirect the result comes back on stdout, where drain_output_data picks it up.
    args.push_back(redirect ? std::string("--outprinter=") + redirect_printer : std::string("--stdout"));
  }
  // each argument quoted: no name can add one
  std::string line = platform::join_command_line(args);
  if (raw) langwatch_log_printf("process_filter::delayed_start_job: command line for raw copy: %s", line.c_str());
  else langwatch_log_printf("%s\n", line.c_str());
  // Must be set before create_pipe, which passes it as the child's working folder. The destructor
  // frees the copy.
  process->directory = strdup(install_dir);
  if (create_pipe(process, program, line) != 0) {
    langwatch_log_printf(raw ? "cmdproc->create_proc failed\n"
                             : "process_filter::delayed_start_job: cmdproc->create_pipe failed\n");
    return 1;
  }
  started = 1;
  // The state is 0 before a child exists, 1 once it has started, 2 when is_finished has seen it
  // end, and 3 when the start failed.
  state = 1;
  // Raw data was not collected in a file; write_data sends the buffer that triggered the start
  // itself.
  if (raw) return 0;
  langwatch_log_printf("process_filter::delayed_start_job: vor write_ps_chunk()\n");
  int rc = write_ps_chunk();
  langwatch_log_printf("process_filter::delayed_start_job: nach write_ps_chunk()\n");
  return rc;
}

// A short write counts as a failure, so the replay cannot silently lose bytes.
bool process_filter::write_child(const BYTE *buffer, DWORD length) {
  DWORD done = 0;
  return WriteFile(process->in_write, buffer, length, &done, nullptr) && done == length;
}

int process_filter::write_ps_chunk() {
  if (!chunk_file) return -1;
  // Closing flushes what stdio still buffers; without it the reading pass could miss the end of
  // the data.
  fclose(chunk_file);
  chunk_file = nullptr;
  if (open_chunk_file(false) != 0) return -1;
  BYTE piece[4096];
  size_t n;
  int rc = 0;
  while ((n = fread(piece, 1, sizeof piece, chunk_file)) > 0)
    if (!write_child(piece, static_cast<DWORD>(n))) {
      rc = -1;
      break;
    }
  fclose(chunk_file);
  chunk_file = nullptr;
  return rc;
}

// Joins stderr pieces into lines. After "Page 1\nPa", status_line holds Page 1 and line_rest holds
// Pa; the next piece "ge 2\n" is added to that rest and gives Page 2.
void process_filter::progress(const char *piece) {
  if (line_complete) {
    snprintf(status_line, sizeof status_line, "%s", line_rest);
    line_rest[0] = 0;
    new_line = line_complete = 0;
  }
  size_t n = strlen(status_line);
  snprintf(status_line + n, sizeof status_line - n, "%s", piece);
  if (char *lf = strchr(status_line, '\n')) {
    new_line = line_complete = 1;
    const char *last = strrchr(lf, '\n');
    snprintf(line_rest, sizeof line_rest, "%s", last + 1);
    *lf = 0;
  }
}

int process_filter::read_stderr(const char *where) {
  char piece[4097];
  // The read is limited to 4096 bytes so that the 4097-byte array has room for the terminator set
  // below.
  int n = read_pipe(process, process->err_read, piece, 4096);
  if (n > 0) {
    piece[n] = 0;
    // the filter thread reads the line under the same lock
    EnterCriticalSection(&process->lock);
    progress(piece);
    LeaveCriticalSection(&process->lock);
    langwatch_log_printf("%s stderr: %d %s\n", where, n, piece);
  }
  return n;
}

bool process_filter::next_progress_line(char *out, size_t size) {
  if (!process) return false;
  EnterCriticalSection(&process->lock);
  bool ready = new_line && line_complete;
  if (ready) {
    snprintf(out, size, "%s", status_line);
    // line_complete stays set: the line is not handed out twice, yet progress still knows that its
    // next piece begins a new one.
    new_line = 0;
  }
  LeaveCriticalSection(&process->lock);
  return ready;
}

// Returns the number of bytes accepted, or -1. PostScript counts as accepted in full as soon as it
// is stored in the chunk file.
int process_filter::write_data(const BYTE *buffer, DWORD length) {
  if (state == 3 || aborted) return -1;
  // An empty first write leaves the choice between raw and PostScript open for the next one.
  if (first_write && length) {
    first_write = 0;
    // PostScript begins with a percent sign, possibly after a Ctrl-D (0x04): 04 25 21 is
    // PostScript, 1B 45 is raw. A lone 0x04 is also taken as PostScript.
    bool ps = buffer[0] == '%' || (buffer[0] == 0x04 && (length == 1 || buffer[1] == '%'));
    if (!ps) {
      raw = 1;
      langwatch_log_printf("filter::write_data: detected raw data\n");
    }
  }
  if (!started) {
    if (!raw) {
      int r = interpret_ps_header(buffer, length);
      if (r != 1) return r == 0 ? static_cast<int>(length) : r;
    }
    if (delayed_start_job() != 0) {
      langwatch_log_printf("filter::write_data: delayed_start_job failed\n");
      state = 3;
      return -1;
    }
    // This buffer was already in the chunk file and went to the child with it; sending it again
    // would duplicate it. A raw buffer falls through to the loop.
    if (!raw) return static_cast<int>(length);
  }
  DWORD done = 0;
  while (done < length) {
    if (aborted) return -1;
    // Emptying stderr between pieces of at most 4096 bytes keeps the child from blocking on its
    // messages while this side feeds it.
    read_stderr("filter_class::write_data()");
    DWORD piece = length - done < 4096 ? length - done : 4096;
    DWORD wrote = 0;
    if (!WriteFile(process->in_write, buffer + done, piece, &wrote, nullptr)) return -1;
    if (!wrote) break;
    done += wrote;
  }
  return static_cast<int>(done);
}

// The child sees the end of its input once the write end is closed. With in_read gone as well, a
// later abort_job skips emptying the pipe.
void process_filter::close_stdin() {
  if (!process) return;
  close_one(&process->in_write);
  close_one(&process->in_read);
}

// Returns whether there was output to deliver, even if the callback did not take it all.
bool process_filter::drain_output_data() {
  if (!process) return false;
  // New output is read only after the old has been taken, which keeps the order. If the callback
  // takes 1000 of 4000 bytes, the next call resumes at offset 1000 with 3000 pending.
  if (!pending && started) {
    int n = read_pipe(process, process->out_read, reinterpret_cast<char *>(output_buffer), sizeof output_buffer);
    pending = n > 0 ? static_cast<DWORD>(n) : 0;
    output_offset = 0;
  } else if (pending) {
    langwatch_log_printf("filter::drain_output_data: last_data_len=%d\n", static_cast<int>(pending));
  }
  bool had = pending > 0;
  if (pending) {
    if (!output) {
      langwatch_log_printf("filter::drain_output_data: zero callback ptr\n");
    } else {
      DWORD written = 0;
      int ok = output(output_buffer + output_offset, pending, &written, output_context);
      // Both counts are unsigned, so a larger answer from the callback would wrap pending around.
      if (written > pending) written = pending;
      pending -= written;
      output_offset += written;
      if (!ok) {
        langwatch_log_printf("filter::drain_output_data: could not write\n");
        pending = 0;
        if (!output_failed) {
          // the rest of the render has nowhere to go: it is stopped, the job fails
          langwatch_port_log(output_context, "filter: the port takes no more of the job's data\n");
          // Set before abort_job, which calls back into this method: a second refusal then does
          // not start another abort.
          output_failed = 1;
          abort_job();
        }
        return true;
      }
    }
  }
  if (started) read_stderr("filter_class::external_drain()");
  return had;
}

// Without a child the job counts as finished. The wait of 0 only polls, so this can be called
// repeatedly.
bool process_filter::is_finished() {
  if (!started || !process || !process->info.hProcess) return true;
  if (WaitForSingleObject(process->info.hProcess, 0) != WAIT_OBJECT_0) return false;
  take_exit_code();
  // what the child wrote before it ended must still reach the port (unless the port
  // refuses it)
  if (!aborted && !output_failed) {
    DWORD avail = 0;
    // The peek fails on a pipe that is broken and empty, which here means that nothing is left.
    if (pending || (PeekNamedPipe(process->out_read, nullptr, 0, nullptr, &avail, nullptr) && avail)) {
      langwatch_log_printf("filter::is_finished: not finished because not everything written\n");
      return false;
    }
  }
  state = 2;
  return true;
}

int process_filter::abort_job() {
  langwatch_log_printf("filter_class::abort_job(): start\n");
  // Set first, so that a write_data loop released by the emptying below stops at its next check.
  aborted = 1;
  if (process && process->in_read) {
    // empty the child's input so that a write blocked on the full pipe returns
    char sink[4096];
    for (;;) {
      DWORD avail = 0, got = 0;
      if (!PeekNamedPipe(process->in_read, nullptr, 0, nullptr, &avail, nullptr) || !avail) break;
      if (!ReadFile(process->in_read, sink, avail < sizeof sink ? avail : sizeof sink, &got, nullptr)) {
        langwatch_log_printf("clear_write_buffer read failed error %d\n", static_cast<int>(GetLastError()));
        break;
      }
      langwatch_log_printf("clear_write_buffer read %d bytes\n", static_cast<int>(got));
    }
  }
  if (started && process && process->info.hProcess &&
      WaitForSingleObject(process->info.hProcess, 0) != WAIT_OBJECT_0) {
    langwatch_log_printf("filter_class::abort_job(): terminating proc1\n");
    // a stopped render is a failed one
    if (!TerminateProcess(process->info.hProcess, 1))
      langwatch_log_printf("terminate_proc1 failed (%d)\n", static_cast<int>(GetLastError()));
    // The first call may only finish a rest that was pending; the second can then read a fresh
    // buffer.
    drain_output_data();
    drain_output_data();
  }
  langwatch_log_printf("filter_class::abort_job(): end\n");
  return 0;
}

// STILL_ACTIVE doubles as "not known yet", so the first code found is kept. It has to be taken
// before the process handle is closed.
void process_filter::take_exit_code() {
  if (exit_code != STILL_ACTIVE || !process || !process->info.hProcess) return;
  DWORD code = STILL_ACTIVE;
  if (GetExitCodeProcess(process->info.hProcess, &code)) exit_code = code;
}

const char *process_filter::failure(char *out, size_t size) const {
  // The order matters: a port that refuses data also sets aborted, and the terminated child ends
  // with code 1, so the more specific reason is tested first.
  if (state == 3) snprintf(out, size, "the renderer could not be started");
  else if (output_failed) snprintf(out, size, "the port took only part of the printer data");
  else if (aborted) snprintf(out, size, "the render was stopped");
  else if (exit_code != STILL_ACTIVE && exit_code != 0)
    snprintf(out, size, "the renderer failed (exit code %u)", static_cast<unsigned>(exit_code));
  else if (exit_code == STILL_ACTIVE && state != 0)
    snprintf(out, size, "the renderer did not end");
  else return nullptr;
  return out;
}

// The wait has no time limit and stdin is not closed here, so a child that reads to the end of its
// input needs close_stdin beforehand.
void process_filter::end_job() {
  if (process && started) {
    langwatch_log_printf("filter_class::end_job() waiting for process to finish\n");
    WaitForSingleObject(process->info.hProcess, INFINITE);
    take_exit_code();
    langwatch_log_printf("filter_class::end_job() process has finished, exit code %u\n",
                         static_cast<unsigned>(exit_code));
    // Last chance for the child's messages, since the handles are closed next.
    read_stderr("filter_class::end_job()");
    close_handles(process);
    started = 0;
  }
  if (chunk_file) {
    fclose(chunk_file);
    chunk_file = nullptr;
  }
  // Done even when no child was started, because a job can end while its header is still being
  // collected.
  if (chunk_path[0]) unlink(chunk_path);
}

// OrvantisWatch start-up: "--terminate", the lock pipe, "--cleanup", the hourly
// connection and the accept loop of the job pipe.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/processes.h"
#include "platform/program.h"
#include "watcher/hotfolder.h"
#include "watcher/watch.h"

namespace {

// Runs one watcher process per account, which hands each client of the account's job pipe to its
// own thread. main first settles help, bad switches and "--terminate", then finds its folders,
// builds both pipe names and takes the lock pipe. With the lock held it starts the hot folder
// thread, cleans up if asked, starts the hourly thread and enters the accept loop, which has no
// normal exit. The two name buffers are shared state: they must be filled before the threads
// start, because quit_message_thread reads g_job_pipe without a lock.
WCHAR g_lock_pipe[512], g_job_pipe[512];

// Ends the other watchers of this account; those of other accounts are left alone.
int kill_all_monitor_processes() {
  WCHAR module[520] = {0};
  GetModuleFileNameW(nullptr, module, 520);
  // Keeps the part after the last slash, since the process list is compared by bare file name; a
  // path without a slash is used whole.
  const WCHAR *name = wcsrchr(module, L'/');
  name = name ? name + 1 : module;
  watch_log_printf("kill_all_monitor_processes: executable name is '%ls'\r\n", name);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Skipping its own id matters: this process bears the same name and account, and would
    // otherwise end itself before reaching the rest.
    if (wcscmp(entry.szExeFile, name) != 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
    if (platform::process_account(entry.th32ProcessID) != watch_account()) continue;
    watch_log_printf("found\r\n");
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    // A process that has already gone or may not be opened is passed over, and the result is still
    // 0.
    if (!h) continue;
    watch_log_printf("opened\r\n");
    TerminateProcess(h, 9);
    CloseHandle(h);
  }
  CloseHandle(snapshot);
  return 0;
}

// Removes the job files ("orvantis*_*.*") left behind by earlier runs of this account
// only: those in its own folder, and those that older versions left in TempDir itself.
void clean_temp_files(const char *temp, const char *own) {
  for (const char *dir : {own, temp}) {
    std::error_code ec;
    // With ec passed, a folder that cannot be opened gives an empty range instead of an exception.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
      std::string file = e.path().filename().string();
      // Searching from 8 starts just past "orvantis". "orvantis12_x.ps" has its underscore at 10
      // and a dot at 12, so it goes on to the file checks; "orvantis.12_x" has no dot after the
      // underscore and stays.
      if (file.rfind("orvantis", 0) != 0 || file.find('_', 8) == std::string::npos ||
          file.find('.', file.find('_', 8)) == std::string::npos)
        continue;
      struct stat st;
      // lstat looks at the entry itself, so a symbolic link is not a regular file here and stays,
      // whatever it points to.
      if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
      unlink(e.path().c_str());
    }
  }
}

// Removes the preview caches of earlier Mosaicor runs from this account's local application
// data folder; 1 when there was none. Only the account's own folders and files go, and no
// link is followed.
int clean_preview_cache() {
  WCHAR local[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK)
    return 1;
  // UTF-8 needs at most four bytes per character, so the longest path fits with its terminator.
  char narrow[MAX_PATH * 4];
  if (WideCharToMultiByte(CP_UTF8, 0, local, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) return 1;
  std::string cache = std::string(narrow) + "/Kalmoor/Orvantis/cache";
  auto mine = [](const std::filesystem::path &p, bool folder) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
           st.st_uid == geteuid();
  };
  int found = 0;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(cache, ec)) {
    if (e.path().filename().string().rfind("preview_pid", 0) != 0) continue;
    // Counted before the ownership check, so a matching entry that is left alone still makes the
    // result 0.
    ++found;
    if (!mine(e.path(), true)) continue;
    std::error_code inner;
    for (const auto &f : std::filesystem::directory_iterator(e.path(), inner)) {
      std::string name = f.path().filename().string();
      size_t bar = name.find('_');
      if (bar == std::string::npos || name.find('.', bar + 1) == std::string::npos || !mine(f.path(), false)) continue;
      unlink(f.path().c_str());
    }
    // a folder that is not empty stays
    rmdir(e.path().c_str());
  }
  return found ? 0 : 1;
}

DWORD quit_message_thread(LPVOID) {
  for (;;) {
    // 3600000 ms is 60 * 60 * 1000, one hour; sleeping first means the first message goes out an
    // hour after start.
    Sleep(3600000);
    HANDLE h = CreateFileW(g_job_pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // With no free pipe instance to open, this round is dropped and the next try comes an hour
    // later.
    if (h == INVALID_HANDLE_VALUE) continue;
    // A client handle opens in byte mode, so it is switched to message mode to match the pipe main
    // creates.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
      watch_log_printf("Sending %d byte message: \"%s\"\n", 8, "QUIT");
      const BYTE quit[8] = {'Q', 'U', 'I', 'T', 0, 0, 0, 0};
      DWORD done = 0;
      if (!WriteFile(h, quit, 8, &done, nullptr))
        watch_log_printf("WriteFile to pipe failed. GLE=%d\n", static_cast<int>(GetLastError()));
    } else {
      watch_log_printf("SetNamedPipeHandleState failed. GLE=%d\n", static_cast<int>(GetLastError()));
    }
    CloseHandle(h);
  }
  return 0;
}

const char k_usage[] =
    "usage: OrvantisWatch [--cleanup] | --terminate\n"
    "Serves this account's job pipe and hot folder until it is ended: each PostScript job\n"
    "of a queue of the system's driver is printed by InstallDir/OrvantisMosaicor.\n"
    "  --cleanup    first remove this account's old job files and preview caches\n"
    "  --terminate  end this account's other watchers and exit\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  // the two switches count wherever they stand in an argument, as the line is searched
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && !strstr(argv[i], "--cleanup") && !strstr(argv[i], "--terminate"))
      return platform::print_usage(k_usage, false, "OrvantisWatch", argv[i]);
  if (platform::require_machine("OrvantisWatch") != 0) return 1;
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(argv[i]) + " ";
  // Handled before the lock pipe is created, so it works while another watcher holds the lock; it
  // also wins when "--cleanup" is given too.
  if (line.find("--terminate") != std::string::npos) return kill_all_monitor_processes();
  char temp[260], own[260];
  get_temp_directory(temp);
  // without a folder of its own no job could be taken: the spooler renders them instead
  if (get_job_directory(own) != 0) {
    watch_log_printf("OrvantisWatch: no private folder for job files, exiting\n");
    return -1;
  }
  const std::string &user = watch_account();
  // For the account "bob" this gives \\.\pipe\kalmoor_orvantis\lock\bob, so watchers of different
  // accounts do not compete for one lock.
  swprintf(g_lock_pipe, 512, L"\\\\.\\pipe\\kalmoor_orvantis\\lock\\%s", user.c_str());
  swprintf(g_job_pipe, 512, L"\\\\.\\pipe\\kalmoor_orvantis\\user\\%s", user.c_str());
  watch_log_printf("\nOrvantisWatch: creating lock pipe %ls\n", g_lock_pipe);
  // the first instance only: another account cannot hold this account's lock name
  watch_lock_handles();
  // The handle is deliberately kept open for the life of the process: the name stays taken until
  // exit, and a second watcher's create call fails.
  HANDLE lock = CreateNamedPipeW(g_lock_pipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0x10000, 0x10000, 0,
                                 nullptr);
  watch_unlock_handles();
  if (lock == INVALID_HANDLE_VALUE) {
    watch_log_printf("CreateNamedPipe failed, GLE=%d.\nAnother instance of OrvantisWatch running?\nExiting\n",
                     static_cast<int>(GetLastError()));
    return -1;
  }
  // Closing the handle does not stop the thread; it merely gives up a reference nobody waits on.
  if (HANDLE t = CreateThread(nullptr, 0, hotfolder_thread, nullptr, 0, nullptr)) CloseHandle(t);
  // Reached only with the lock held, so a second start with "--cleanup" exits before it could
  // delete files the running watcher is using.
  if (line.find("--cleanup") != std::string::npos) {
    clean_temp_files(temp, own);
    clean_preview_cache();
  }
  if (HANDLE t = CreateThread(nullptr, 0, quit_message_thread, nullptr, 0, nullptr)) CloseHandle(t);
  for (;;) {
    char now[32];
    watch_local_time(now);
    watch_log_printf("\nOrvantisWatch: Main thread awaiting client connection on %ls at %s\n", g_job_pipe, now);
    watch_lock_handles();
    // Each round makes a fresh instance of the same name, so a new client can connect while
    // earlier ones are still being served.
    HANDLE pipe = CreateNamedPipeW(g_job_pipe, PIPE_ACCESS_DUPLEX | WRITE_DAC,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                   0x10000, 0x10000, 0, nullptr);
    watch_unlock_handles();
    if (pipe == INVALID_HANDLE_VALUE) {
      watch_log_printf("CreateNamedPipe failed, GLE=%d.\n", static_cast<int>(GetLastError()));
      // The pause keeps a lasting failure from turning the loop into a busy spin that floods the
      // log.
      Sleep(1000);
      continue;
    }
    // A client may connect between the create call and this one; ConnectNamedPipe then returns
    // zero with ERROR_PIPE_CONNECTED, which counts as a good connection.
    BOOL connected = ConnectNamedPipe(pipe, nullptr) ? TRUE : (GetLastError() == ERROR_PIPE_CONNECTED);
    if (!connected) {
      watch_log_printf("ConnectNamedPipe failed, GLE=%d.\n", static_cast<int>(GetLastError()));
      CloseHandle(pipe);
      continue;
    }
    watch_local_time(now);
    watch_log_printf("Client connected, creating a processing thread at %s.\n", now);
    // Once the thread has started, the pipe handle is its business and main must not touch it
    // again; if it fails to start, main disconnects and closes the pipe itself.
    HANDLE t = CreateThread(nullptr, 0, InstanceThread, pipe, 0, nullptr);
    if (!t) {
      watch_log_printf("CreateThread failed, GLE=%d.\n", static_cast<int>(GetLastError()));
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
      continue;
    }
    CloseHandle(t);
  }
}

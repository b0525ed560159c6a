// The hot-folder thread: watches the user's hot folder and starts the Mosaicor, which
// takes the folder's files itself, when a new file is complete and no Mosaicor runs.
#include "watcher/hotfolder.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/processes.h"
#include "platform/text.h"
#include "watcher/watch.h"

namespace {

const WCHAR k_key[] = L"SOFTWARE\\Kalmoor\\Orvantis";
const WCHAR k_value[] = L"HotfolderDir";
// the program as InstallDir holds it
const WCHAR k_mosaicor[] = L"OrvantisMosaicor";
const DWORD k_change_buffer = 61440;

std::string narrow(const std::wstring &w) { return platform::wide_to_utf8(w); }

bool same_name_ignoring_case(const WCHAR *a, const WCHAR *b) {
  for (; *a && *b; ++a, ++b)
    if (towlower(static_cast<wint_t>(*a)) != towlower(static_cast<wint_t>(*b))) return false;
  return *a == *b;
}

// Files that are still being written, or that wait for their rename, carry a name that
// begins with a dot; the Mosaicor never gets them.
bool hidden(const std::wstring &name) { return !name.empty() && name[0] == L'.'; }

// The hot folder holds what other programs hand to the Mosaicor in this user's name:
// it must be a real folder of this user that nobody else can write into.
bool make_private(const std::string &folder) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    watch_log_printf("hotfolder_thread: hot folder '%s' not found, GetLastError=%d\n", folder.c_str(), errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    watch_log_printf("hotfolder_thread: hot folder '%s' is not a folder (a link is not followed)\n", folder.c_str());
    return false;
  }
  if (st.st_uid != geteuid()) {
    watch_log_printf("hotfolder_thread: hot folder '%s' belongs to another user, not watched\n", folder.c_str());
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    if (chmod(folder.c_str(), 0700) != 0) {
      watch_log_printf("hotfolder_thread: hot folder '%s' cannot be made private, GetLastError=%d\n",
                       folder.c_str(), errno);
      return false;
    }
    watch_log_printf("hotfolder_thread: hot folder '%s' made private to its user\n", folder.c_str());
  }
  return true;
}

// A file the Mosaicor may take: a regular file of this user (a link is not followed).
bool takeable(const std::string &folder, const std::wstring &name) {
  if (hidden(name)) return false;
  std::string path = folder + "/" + narrow(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    watch_log_printf("hotfolder_thread: file '%ls' is not a regular file, passed over\n", name.c_str());
    return false;
  }
  if (st.st_uid != geteuid()) {
    watch_log_printf("hotfolder_thread: file '%ls' belongs to another user, passed over\n", name.c_str());
    return false;
  }
  return true;
}

// Which new files are complete. A file created in the folder is complete when it is
// closed after writing; a file renamed into its name is complete when it comes from
// another folder, from a hidden temporary name, or from a name still being written.
class completion {
 public:
  explicit completion(std::string folder) : folder_(std::move(folder)) {}
  // The number of files that became complete with this change.
  int change(DWORD action, const std::wstring &name) {
    int complete = 0;
    switch (action) {
      case FILE_ACTION_ADDED: open_.insert(name); break;
      case FILE_ACTION_REMOVED: open_.erase(name); break;
      case FILE_ACTION_MODIFIED:
        // closed after writing
        if (open_.erase(name) && takeable(folder_, name)) complete = 1;
        break;
      case FILE_ACTION_RENAMED_OLD_NAME:
        renamed_ = true;
        old_open_ = open_.erase(name) > 0;
        old_hidden_ = hidden(name);
        break;
      case FILE_ACTION_RENAMED_NEW_NAME:
        if (renamed_ && old_open_) {
          open_.insert(name);
        } else if ((!renamed_ || old_hidden_) && takeable(folder_, name)) {
          complete = 1;
        }
        break;
    }
    if (action != FILE_ACTION_RENAMED_OLD_NAME) renamed_ = false;
    return complete;
  }

 private:
  std::string folder_;
  std::set<std::wstring> open_;
  bool renamed_ = false, old_open_ = false, old_hidden_ = false;
};

}  // namespace

int win_get_user_key(std::wstring *folder) {
  folder->clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, k_key, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    watch_log_printf("win_get_user_key: could not find key\n");
    return 1;
  }
  // a path of any length is the user's choice and is read whole
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key, k_value, nullptr, &type, nullptr, &size);
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  if (rc == ERROR_SUCCESS && type == REG_SZ)
    rc = RegQueryValueExW(key, k_value, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    watch_log_printf("win_get_user_key: reg value %ls not found\n", k_value);
    return 1;
  }
  text[size / sizeof(WCHAR)] = 0;
  folder->assign(text.data());
  if (folder->empty()) {
    watch_log_printf("win_get_user_key: reg value %ls not found\n", k_value);
    return 1;
  }
  return 0;
}

int win_set_user_key() {
  WCHAR documents[MAX_PATH];
  char hotfolder[256];
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, documents) != S_OK ||
      read_machine_value("Hotfolder", hotfolder) != 0)
    return 1;
  WCHAR folder[MAX_PATH];
  swprintf(folder, MAX_PATH, L"%ls/%s", documents, hotfolder);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, k_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    watch_log_printf("win_set_user_key: could not find or create key\n");
  } else {
    DWORD size = static_cast<DWORD>((wcslen(folder) + 1) * sizeof(WCHAR));
    if (RegSetValueExW(key, k_value, 0, REG_SZ, reinterpret_cast<const BYTE *>(folder), size) != ERROR_SUCCESS)
      watch_log_printf("win_set_user_key: could not set reg value\n");
    RegCloseKey(key);
  }
  std::string path = narrow(folder);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  std::string parent = path.substr(0, path.find_last_of('/'));
  if (create_directory_chain(parent.c_str()) != 0) return 1;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : 1;
}

bool orvantis_mosaicor_running() {
  watch_log_printf("orvantis_mosaicor_running: looking for '%ls'\r\n", k_mosaicor);
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      if (same_name_ignoring_case(entry.szExeFile, k_mosaicor)) count++;
    CloseHandle(snapshot);
  }
  watch_log_printf("orvantis_mosaicor_running: found %d instances\r\n", count);
  return count > 0;
}

int start_orvantis_mosaicor() {
  char install[260];
  bool have_dir = get_orvantis_directory(install) == 0;
  // the program by its path in InstallDir, started directly (no command shell)
  std::string program = std::string(have_dir ? install : ".") + "/" + narrow(k_mosaicor);
  std::string line = platform::quote_argument(program);
  watch_log_printf("start_orvantis_mosaicor: executing '%s'\n", line.c_str());
  if (have_dir) watch_log_printf("process_class::execute_background: path set to '%s'\n", install);
  watch_log_printf("process_class::execute_background: commandline '%s'\n", line.c_str());
  std::vector<char> command(line.begin(), line.end());
  command.push_back(0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION info{};
  watch_lock_handles();
  BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                have_dir ? install : nullptr, &si, &info);
  DWORD error = GetLastError();
  watch_unlock_handles();
  if (started) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  } else {
    watch_log_printf("CreateProcess failed  error(%d)!\n", static_cast<int>(error));
  }
  for (int i = 0; i < 30; ++i) {
    Sleep(1000);
    if (orvantis_mosaicor_running()) break;
  }
  return 0;
}

DWORD hotfolder_thread(LPVOID) {
  char machine_value[256];
  if (int rc = read_machine_value("Hotfolder", machine_value)) {
    watch_log_printf("hotfolder_thread: no hotfolder path found, terminating\n");
    return static_cast<DWORD>(rc);
  }
  std::wstring folder;
  if (win_get_user_key(&folder) != 0) {
    if (win_set_user_key() != 0 || win_get_user_key(&folder) != 0) {
      watch_log_printf("hotfolder_thread: no hotfolder path found, terminating\n");
      return 1;
    }
  }
  const std::string path = narrow(folder);
  if (!make_private(path)) return 1;
  HANDLE dir = CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    watch_log_printf("hotfolder_thread: FindFirstChangeNotification failed - watch directory '%ls' GetLastError=%d\n",
                     folder.c_str(), static_cast<int>(GetLastError()));
    return 1;
  }
  watch_log_printf("hotfolder_thread: watching '%ls'\n", folder.c_str());
  completion files(path);
  std::vector<DWORD> buffer(k_change_buffer / sizeof(DWORD));
  for (;;) {
    DWORD bytes = 0;
    // names for new, removed and renamed files; the last write for the closing of a
    // written file
    BOOL ok = ReadDirectoryChangesW(dir, buffer.data(), k_change_buffer, FALSE,
                                    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE, &bytes, nullptr,
                                    nullptr);
    watch_log_printf("hotfolder_thread: ReadDirectoryChangesW returned with success=%d dwBytes=%d\n", ok,
                     static_cast<int>(bytes));
    if (!ok) {
      // a folder that went away fails every wait at once: wait a while between tries
      Sleep(1000);
      continue;
    }
    int complete = 0;
    const BYTE *record = reinterpret_cast<const BYTE *>(buffer.data());
    for (DWORD offset = 0; bytes && offset < bytes;) {
      const auto *info = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(record + offset);
      WCHAR name[260];
      size_t length = info->FileNameLength / sizeof(WCHAR);
      if (length > 259) length = 259;
      wmemcpy(name, info->FileName, length);
      name[length] = 0;
      char now[32];
      watch_local_time(now);
      watch_log_printf("hotfolder_thread: file '%ls' has change %d time %s\n", name, static_cast<int>(info->Action),
                       now);
      complete += files.change(info->Action, name);
      if (!info->NextEntryOffset) break;
      offset += info->NextEntryOffset;
    }
    if (complete > 0 && !orvantis_mosaicor_running()) start_orvantis_mosaicor();
  }
}

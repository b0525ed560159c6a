// Commands of the configuration program: the account's own registry values, a program
// run to its end, the log archive and the hot-folder switch with the watcher's restart.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/process_class.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

const wchar_t kUserKey[] = L"SOFTWARE\\Kalmoor\\Orvantis";

void bounded_copy(char *dst, size_t size, const char *src) {
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A program named without a folder is the installation's own program of that name.
std::string program_path(const char *name) {
  if (!name || !name[0]) return "";
  if (name[0] == OS_PATH_SEP) return name;
  if (strchr(name, OS_PATH_SEP)) return "";
  char dir[OS_PATH_SIZE];
  if (get_orvantis_directory(dir) != 0) return "";
  return std::string(dir) + OS_PATH_SEP_STR + name;
}

// A copy of the configuration folder for the log archive, in this account's private
// temporary folder: without the folder of the remote passwords, and without any
// "Remotepassword" line of a configuration file. Empty when it cannot be made.
std::string config_copy_without_secrets(const char *config_dir) {
  namespace fs = std::filesystem;
  char temp[OS_PATH_SIZE];
  if (get_private_temp_directory(temp) != 0) return "";
  std::string pattern = std::string(temp) + OS_PATH_SEP_STR "orvantis-config-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) return "";
  fs::path to(name.data()), from(config_dir);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::path rel = fs::relative(it->path(), from, ec);
    if (ec) break;
    if (it.depth() == 0 && rel == "private") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      fs::create_directories(to / rel, ec);
    } else if (it->is_regular_file(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ofstream out(to / rel, std::ios::binary);
      if (it->path().extension() != ".cfg") {
        out << in.rdbuf();
        continue;
      }
      std::string line;
      while (std::getline(in, line))
        if (strncasecmp(line.c_str(), "Remotepassword", 14) != 0) out << line << "\n";
    }
  }
  return to.string();
}

}  // namespace

int win_get_registry_user_key(const char *name, char *buffer) {
  buffer[0] = 0;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    fputs("win_get_registry_user_key: could not find key\n", stderr);
    return 1;
  }
  std::wstring wname = platform::utf8_to_wide(name);
  WCHAR value[256];
  DWORD type = 0, size = sizeof value;
  LSTATUS rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
  RegCloseKey(key);
  std::string text;
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    value[std::min<size_t>(size / sizeof(WCHAR), 255)] = 0;
    text = platform::wide_to_utf8(value);
  }
  if (rc != ERROR_SUCCESS || type != REG_SZ || text.size() >= 256) {
    fprintf(stderr, "win_get_registry_user_key: reg value %s not found\n", name);
    return 1;
  }
  bounded_copy(buffer, 256, text.c_str());
  return 0;
}

int win_set_registry_user_key(const char *name, const char *text) {
  // a new account has no key yet: its first setting creates it
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    fputs("win_set_registry_user_key: could not find key\n", stderr);
    return 1;
  }
  std::wstring wname = platform::utf8_to_wide(name), wtext = platform::utf8_to_wide(text ? text : "");
  LSTATUS rc = RegSetValueExW(key, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(wtext.c_str()),
                              static_cast<DWORD>((wtext.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "win_set_registry_user_key: reg value %s not found\n", text ? text : "");
    return 1;
  }
  return 0;
}

int win_get_system_directory(char *buffer) {
  if (GetSystemDirectoryA(buffer, OS_PATH_SIZE) == 0) buffer[0] = 0;
  return 0;
}

int win_get_appdata_directory(char *buffer) {
  WCHAR local[MAX_PATH];
  buffer[0] = 0;
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK)
    return 0;
  std::string path = platform::wide_to_utf8(local);
  if (path.empty() || path.back() != OS_PATH_SEP) path += OS_PATH_SEP_STR;
  path += "Kalmoor" OS_PATH_SEP_STR "Orvantis";
  bounded_copy(buffer, OS_PATH_SIZE, path.c_str());
  return 0;
}

int os_class::execute_cmd(const char *const *argv) {
  std::string program = program_path(argv ? argv[0] : nullptr);
  if (program.empty()) {
    errormessage_text("os::execute_cmd: no program to run");
    return RES_NO_FILE;
  }
  // every argument reaches the program whole: the line is built with the quoting that
  // the program's argument split undoes
  std::vector<std::string> args{program};
  for (const char *const *a = argv + 1; *a; ++a) args.push_back(*a);
  std::string line = platform::join_command_line(args);
  char dir[OS_PATH_SIZE];
  if (get_orvantis_directory(dir) != 0) dir[0] = 0;
  process_class process;
  process.set_path(dir);
  char output[260], error[260];
  int code = process.execute_utf8(line.c_str(), output, sizeof output, error, sizeof error);
  if (log_switch) {
    std::string entry = std::string("os::execute_cmd: stdout: ") + output + "stderr: " + error;
    printlog_text(entry.c_str());
    printlogfile("");
  }
  return code;
}

int os_class::create_logfile_archive(const char *archive, int flags) {
  char temp[OS_PATH_SIZE];
  // reserved in this account's private temporary folder, so no other user can put a
  // link where the batch file writes
  if (get_temp_filename(temp) != 0) temp[0] = 0;
  char folders[4][OS_PATH_SIZE] = {{0}};
  if ((flags & 1) && get_log_directory(folders[0]) != 0) folders[0][0] = 0;
  std::string config_copy;
  if ((flags & 8) && get_settings_directory(folders[1]) == 0) {
    config_copy = config_copy_without_secrets(folders[1]);
    bounded_copy(folders[1], OS_PATH_SIZE, config_copy.c_str());
  }
  if ((flags & 2) && get_temp_directory(folders[2]) != 0) folders[2][0] = 0;
  if (flags & 4) win_get_appdata_directory(folders[3]);
  const char *argv[] = {"create-logfile.bat", archive ? archive : "", temp, folders[0],
                        folders[1],           folders[2],           folders[3], nullptr};
  if (log_switch) {
    std::vector<std::string> args(argv, argv + 7);
    std::string line = "os::create_logfile_archive: " + platform::join_command_line(args);
    printlog_text(line.c_str());
    printlogfile("");
  }
  int code = execute_cmd(argv);
  if (!config_copy.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(config_copy, ec);
  }
  return code;
}

int os_class::get_hotfolder_dir(char *buffer) { return win_get_registry_user_key("HotfolderDir", buffer); }

int os_class::set_hotfolder_dir(const char *path) {
  int rc = win_set_registry_user_key("HotfolderDir", path);
  if (rc != 0) return rc;
  // the stop command ends this account's watcher only
  const char *stop[] = {"OrvantisWatch", "--terminate", nullptr};
  execute_cmd(stop);
  // the new watcher can serve only once the old one's lock pipe is gone
  char user[257] = {0};
  DWORD size = sizeof user;
  if (!GetUserNameA(user, &size)) user[0] = 0;
  std::string lock = std::string("\\\\.\\pipe\\kalmoor_orvantis\\lock\\") + user;
  for (int waited = 0; waited < watcher_stop_timeout; waited += 20) {
    if (!WaitNamedPipeA(lock.c_str(), 0) && GetLastError() == ERROR_FILE_NOT_FOUND) break;
    Sleep(20);
  }
  std::string watcher = program_path("OrvantisWatch");
  const char *start[] = {watcher.c_str(), nullptr};
  execute_program(start, nullptr);
  return 0;
}

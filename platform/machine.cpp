/*
 * Lays out a machine as a tree of ordinary folders and answers questions about it: where its root
 * is, which account is asking, and where the product is installed. Default paths start from
 * root(), which reads the environment anew at each call, so PLATFORM_ROOT has to stay the same
 * while a process runs. install_machine makes the folders and then records their places in the
 * registry; product_value reads them back. set_up_account and require_machine rely on those
 * values, so the installation has to come first.
 */
#include "platform/machine.h"
#include "platform/program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry_internal.h"
#include "platform/win32.h"

namespace platform {

// An empty PLATFORM_ROOT or HOME counts as unset. Trailing slashes are cut so that root_path can
// add its own: "/srv/m//" becomes "/srv/m", while a lone "/" is kept.
std::string root() {
  const char *env = getenv("PLATFORM_ROOT");
  std::string r;
  if (env && *env) {
    r = env;
  } else {
    const char *home = getenv("HOME");
    r = std::string(home && *home ? home : "/tmp") + "/.local/share/orvantis/machine";
  }
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string root_path(const std::string &relative) {
  std::string r = root();
  if (relative.empty()) return r;
  return r + "/" + relative;
}

// Turns a name into a single path component. Each byte outside the permitted set becomes one
// underscore, so "a/b" gives "a_b" and a two-byte UTF-8 letter gives two underscores.
std::string safe_name(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    out += ok ? static_cast<char>(c) : '_';
  }
  // These names pass the character test or have nothing to test, yet would mean the folder itself
  // or its parent. They become "_", "_." and "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// Set by ImpersonateNamedPipeClient for the thread that serves a client.
thread_local std::string t_impersonated_account;

// The impersonated name is kept per thread, so a thread serving a client answers with the client's
// account while the others still answer with the process's own.
std::string account() {
  if (!t_impersonated_account.empty()) return t_impersonated_account;
  return own_account();
}

std::string own_account() {
  const char *env = getenv("PLATFORM_ACCOUNT");
  if (env && *env) return safe_name(env);
  return account_of_uid(getuid());
}

std::string account_of_uid(uid_t uid) {
  // threads ask at once: the reentrant lookup, with a buffer of this call's own
  struct passwd entry {}, *pw = nullptr;
  char buffer[4096];
  // getpwuid_r also returns 0 when the uid has no entry and reports that through a null pw, hence
  // both tests. The name lies in the local buffer, so it has to be copied out before returning. A
  // failed lookup falls through to a name such as "user1000".
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &pw) == 0 && pw && pw->pw_name) return safe_name(pw->pw_name);
  return "user" + std::to_string(uid);
}

// The variable, when not empty, outweighs the real uid: "0" makes even root an ordinary account,
// and other text counts as yes.
int is_admin() {
  const char *env = getenv("PLATFORM_ADMIN");
  if (env && *env) return strcmp(env, "0") != 0;
  return getuid() == 0;
}

bool make_dirs(const std::string &path) {
  std::error_code ec;
  // The result is not used because create_directories returns false for a folder that already
  // exists; the stat below decides instead. Passing ec keeps a failure from throwing.
  std::filesystem::create_directories(path, ec);
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns an empty string on success and otherwise the reason. A folder that already exists is
// accepted if it belongs to the effective user, and its mode is then brought to the one asked for.
std::string own_folder(const std::string &path, unsigned mode) {
  if (mkdir(path.c_str(), mode & 0777) != 0 && errno != EEXIST) return path + ": " + strerror(errno);
  // The owner check and the mode change go through this descriptor, so both concern the same
  // folder even if the name is changed meanwhile. O_NOFOLLOW refuses a link as the last component.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return path + (errno == ELOOP || errno == ENOTDIR ? ": not a folder (a link?)" : ": " + std::string(strerror(errno)));
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = path + ": " + strerror(errno);
  } else if (st.st_uid != geteuid()) {
    // mkdir got only the low nine bits, and the umask may have cleared some of them. With mode
    // 01777 and umask 022 the new folder has 0755, and fchmod sets the rest.
    why = path + ": belongs to uid " + std::to_string(st.st_uid) + ", not " + std::to_string(geteuid());
  } else if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    why = path + ": " + strerror(errno);
  }
  close(fd);
  return why;
}

// Returns an open descriptor that the caller must close, or -1. The path is written only on
// success.
int create_private_file(const std::string &dir, const std::string &prefix, const std::string &suffix,
                        std::string *path) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char bytes[12];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return -1;
    std::string name = dir + "/" + prefix;
    for (unsigned char b : bytes) name += digits[b % 36];
    name += suffix;
    // O_EXCL makes the test for an existing name and the creation one step, so a file that is
    // already there is never opened.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (path) *path = name;
      return fd;
    }
    // Only a name already taken is worth another attempt with new random characters; other errors
    // end the search.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Returns 0 or 1 so that callers can combine results with |=. The text in sub is joined directly
// to the key path, so it must bring its own leading backslash.
static int set_value(const std::string &name, const std::string &value, const char *sub = "") {
  HKEY key = nullptr;
  std::string path = std::string("SOFTWARE\\Kalmoor\\Orvantis") + sub;
  LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return 1;
  // The size of a REG_SZ value includes the terminating zero: "1033" is stored as 5 bytes.
  rc = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : 1;
}

// Returns 0 or 1 and stops at the first folder or copy that fails, leaving in place what was
// already made. It can be run again, since existing folders are accepted.
int install_machine(const install_options &options) {
  namespace fs = std::filesystem;
  const std::string install = options.install_dir.empty() ? root_path("Program Files/Kalmoor/Orvantis")
                                                          : options.install_dir;
  const std::string config = root_path("ProgramData/Kalmoor/Orvantis");
  const std::string logdir = config + "/log";
  const std::string tempdir = root_path("Windows/Temp/Kalmoor");
  for (const std::string &d : {root_path("Windows/System32"), root_path("Windows/Temp"), root_path("registry"),
                               root_path("spool"), install, config, config + "/oem", config + "/status",
                               config + "/ink", logdir, tempdir}) {
    if (!make_dirs(d)) {
      fprintf(stderr, "install_machine: cannot create %s\n", d.c_str());
      return 1;
    }
  }
  // the temporary folders, the folder of the pipe names and that of the accounts' profiles
  // are shared like /tmp: every account makes its own private folder there and none can
  // remove or replace another's
  // the folder of the accounts' HKCU hives is shared in the same way
  const std::string pipes = root_path("pipes");
  const std::string users = root_path("Users");
  const std::string hives = root_path("registry/Users");
  // mkdir makes one level only, so the loop above must already have made the root and its registry
  // folder.
  for (const std::string &d : {pipes, users, hives})
    if (mkdir(d.c_str(), 01777) != 0 && errno != EEXIST) {
      fprintf(stderr, "install_machine: cannot create %s: %s\n", d.c_str(), strerror(errno));
      return 1;
    }
  for (const std::string &d : {root_path("Windows/Temp"), tempdir, pipes, users, hives}) {
    // The umask trims the mode given to mkdir, and make_dirs sets no mode at all, so the exact
    // bits are applied here, also to folders from an earlier run.
    if (chmod(d.c_str(), 01777) != 0) {
      fprintf(stderr, "install_machine: cannot open %s to the accounts: %s\n", d.c_str(), strerror(errno));
      return 1;
    }
  }
  if (!options.data_source.empty()) {
    std::error_code ec;
    fs::copy(options.data_source, install,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fprintf(stderr, "install_machine: cannot copy %s: %s\n", options.data_source.c_str(), ec.message().c_str());
      return 1;
    }
    // the configuration the installation ships (the CMYK spaces); a file the user
    // already has in ConfigDir is kept
    const fs::path shipped = fs::path(options.data_source) / "config";
    if (fs::is_directory(shipped, ec)) {
      fs::copy(shipped, config, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
      if (ec) {
        fprintf(stderr, "install_machine: cannot copy %s: %s\n", shipped.c_str(), ec.message().c_str());
        return 1;
      }
    }
  }
  // Stays alive until the function returns and so spans every set_value call below.
  platform::scoped_registry_admin installer;
  int bad = 0;
  bad |= set_value("InstallDir", install);
  bad |= set_value("ConfigDir", config);
  bad |= set_value("TempDir", tempdir);
  bad |= set_value("LogDir", logdir);
  bad |= set_value("Language", "1033");
  if (!options.ghostscript.empty()) {
    // "ghostscript.ini" of the installation reads the program from these two values
    fs::path gs = fs::absolute(options.ghostscript);
    // The path was made absolute first, so the stored folder does not depend on the current
    // directory: "/usr/bin/gs" is split into "/usr/bin" and "gs".
    bad |= set_value("GS_DIR", gs.parent_path().string(), "\\Ghostscript");
    bad |= set_value("GS_EXE", gs.filename().string(), "\\Ghostscript");
  }
  if (bad) fprintf(stderr, "install_machine: cannot write the registry values\n");
  return bad;
}

// A missing key, a missing value, another type and a text too long for the buffer all give an
// empty string, so callers cannot tell them apart.
std::string product_value(const char *name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char value[4096];
  // One byte is held back for the terminator written below: size is at most 4095, which is the
  // last index of value.
  DWORD type = 0, size = sizeof value - 1;
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return "";
  value[size] = 0;
  return value;
}

// Returns 0, or 1 with the reason in error if that is not null. Folders finished before a failure
// stay, and a repeated call accepts them because they already belong to the account.
int set_up_account(const std::string &login, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return 1;
  };
  if (geteuid() != 0) return fail("only the machine's administrator (root) sets up accounts");
  struct passwd entry {}, *pw = nullptr;
  char buffer[4096];
  if (getpwnam_r(login.c_str(), &entry, buffer, sizeof buffer, &pw) != 0 || !pw) return fail(login + ": no such account");
  const std::string name = safe_name(pw->pw_name), temp = product_value("TempDir");
  if (temp.empty()) return fail("the machine has no TempDir: install it first");
  for (const std::string &shared : {root_path("pipes"), root_path("Users"), temp, root_path("registry/Users")}) {
    const std::string dir = shared + "/" + name;
    // made by root in a folder where no other account can remove or replace it, then
    // given to the account through its descriptor
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir + ": " + strerror(errno));
    // Following a link here would make root give away the link's target.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(dir + ": not a folder (a link?); remove it first");
    struct stat st;
    std::string why;
    std::error_code ec;
    // Besides the account's own folder, only an empty one owned by root is taken over: the one
    // just made, or one left by a run that ended before fchown. If is_empty fails it yields false,
    // so the folder is refused.
    if (fstat(fd, &st) != 0) why = dir + ": " + strerror(errno);
    else if (st.st_uid != pw->pw_uid && (st.st_uid != 0 || !std::filesystem::is_empty(dir, ec)))
      why = dir + ": belongs to uid " + std::to_string(st.st_uid) + (st.st_uid == 0 ? " and is not empty" : "") +
            "; remove it first";
    else if (fchown(fd, pw->pw_uid, pw->pw_gid) != 0 || fchmod(fd, 0700) != 0) why = dir + ": " + strerror(errno);
    close(fd);
    if (!why.empty()) return fail(why);
  }
  return 0;
}

// The installation's folder from the machine's registry, or empty. The hive is looked
// for first, so that asking does not lay out the registry folder of a missing root.
static std::string installed_folder() {
  struct stat st;
  if (stat(root_path("registry/HKLM.hive").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return product_value("InstallDir");
}

// Returns 0 if the registry names an installation folder that still exists; otherwise prints
// advice under the program's name and returns 1.
int require_machine(const char *program) {
  const std::string install = installed_folder();
  struct stat st;
  if (!install.empty() && stat(install.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  // Read again only to choose the message, as root() does not tell whether its path came from the
  // variable or the default.
  const char *env = getenv("PLATFORM_ROOT");
  const std::string where = root();
  const char *what = install.empty() ? "holds no installation" : "names an installation folder that is missing";
  if (env && *env)
    fprintf(stderr,
            "%s: no usable machine root: PLATFORM_ROOT=%s %s; lay one out with "
            "`PLATFORM_ROOT=%s orv-machine install --data DIR` (DIR: the suite's data folder)\n",
            program, where.c_str(), what, where.c_str());
  else
    fprintf(stderr,
            "%s: no usable machine root: PLATFORM_ROOT is not set and %s %s; set PLATFORM_ROOT to a machine root "
            "or lay one out with `orv-machine install --data DIR` (DIR: the suite's data folder)\n",
            program, where.c_str(), what);
  return 1;
}

}  // namespace platform

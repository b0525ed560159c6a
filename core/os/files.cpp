// Temporary names, file copy, deletion, the Everyone grant and the sub-folder walk.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace {

// Process-wide and never reset: names of one process differ by the counter, names of
// different processes by the process id.
int g_temp_counter = 0;

// Cuts long text to size - 1 bytes. The size must be at least 1, as size - 1 would wrap round at
// 0.
void bounded_copy(char *dst, size_t size, const char *src) {
  size_t n = strlen(src);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A partial line followed by a line that holds the path.
void log_with_path(const char *message, const char *path) {
  if (!g_os) return;
  g_os->printlog(message);
  g_os->printlog_text(path);
  g_os->printlogfile("");
}

// Compares device and inode, so two spellings of a path, or a link and its target, count as one
// file. If stat fails on either path, as for a destination not yet made, the answer is false.
bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Builds a folder named after the account inside the temporary folder. The buffer must hold
// OS_PATH_SIZE bytes and is written only on success.
int get_private_temp_directory(char *buffer) {
  char path[OS_PATH_SIZE];
  if (get_temp_directory(path) != 0) return 1;
  char account[OS_PATH_SIZE];
  DWORD size = sizeof account;
  if (!GetUserNameA(account, &size) || !account[0]) bounded_copy(account, sizeof account, "user");
  // Turns the account name into one plain folder name: "a b/c" becomes "a_b_c", and ".." becomes
  // "_.", so it cannot lead out of the temporary folder.
  for (char *c = account; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '_' || (*c == '.' && c != account);
    if (!ok) *c = '_';
  }
  size_t n = strlen(path);
  // Leaves room for a separator and the terminator, on which the strcpy below relies.
  if (n + 1 + strlen(account) >= OS_PATH_SIZE) return 1;
  if (n == 0 || path[n - 1] != OS_PATH_SEP) path[n++] = OS_PATH_SEP;
  strcpy(path + n, account);
  // Only a real folder of our own counts (never a link); its mode is narrowed when
  // someone widened it.
  const std::string why = platform::own_folder(path, 0700);
  if (!why.empty()) {
    fprintf(stderr, "get_private_temp_directory: %s is not a private folder: %s\n", path, why.c_str());
    return 1;
  }
  bounded_copy(buffer, OS_PATH_SIZE, path);
  return 0;
}

// O_EXCL makes the test for an existing name and the creation one step, so two processes cannot
// both claim a name. Returns 0 when created, 1 when the name is taken and -5 for other errors.
int create_new_file(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 1 : -5;
  close(fd);
  return 0;
}

FILE *replace_with_new_file(const char *path) {
  if (!path) return nullptr;
  // Removes the name itself, so a link goes and its target stays. The result is not checked: if
  // the name is still there, O_EXCL makes the open fail and the caller gets null.
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

// On success the file already exists, empty, which keeps the name reserved for the caller. On
// failure the buffer holds an empty string.
int os_class::get_temp_filename(char *buffer) {
  char dir[OS_PATH_SIZE];
  buffer[0] = 0;
  if (get_private_temp_directory(dir) != 0) {
    errormessage("os_class::get_temp_filename: no private temporary folder");
    return RES_NO_FILE;
  }
  size_t n = strlen(dir);
  if (n && dir[n - 1] != OS_PATH_SEP && n + 1 < OS_PATH_SIZE) {
    dir[n++] = OS_PATH_SEP;
    dir[n] = 0;
  }
  // A name that is taken (a file left by an earlier process with our id, or a link put
  // there) is skipped, never opened.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[OS_PATH_SIZE];
    orv_format(name, sizeof name, "%sorvantis%d_%d.tmp", dir, static_cast<int>(GetCurrentProcessId()),
               g_temp_counter++);
    int rc = create_new_file(name);
    if (rc == 0) {
      bounded_copy(buffer, OS_PATH_SIZE, name);
      return RES_OK;
    }
    if (rc < 0) {
      log_with_path("os_class::get_temp_filename: could not create ", name);
      return RES_NO_FILE;
    }
  }
  errormessage("os_class::get_temp_filename: no free temporary name");
  return RES_NO_FILE;
}

// A source of "-" reads standard input. After a failed read or write the destination stays behind
// with what was copied so far.
int os_class::copyfile(const char *source, const char *destination) {
  char *buffer = static_cast<char *>(g_support->newmem(4096, "os::copyfile(buffer)"));
  if (!buffer) return RES_NO_MEMORY;
  bool from_stdin = strcmp(source, "-") == 0;
  FILE *in = from_stdin ? stdin : fopen(source, "rb");
  if (!in) {
    log_with_path("os::copyfile: could not open source file ", source);
    g_support->memfree(buffer);
    return RES_NO_FILE;
  }
  // Opening the destination empties it: a copy onto the source itself would lose it.
  FILE *out = (!from_stdin && same_file(source, destination)) ? nullptr : fopen(destination, "wb");
  if (!out) {
    log_with_path("os::copyfile: could not open dest file ", destination);
    g_support->memfree(buffer);
    if (!from_stdin) fclose(in);
    return RES_NO_FILE;
  }
  int result = RES_OK;
  for (;;) {
    size_t got = fread(buffer, 1, 4096, in);
    if (got > 0 && fwrite(buffer, 1, got, out) != got) {
      log_with_path("os::copyfile: could not write dest file ", destination);
      result = RES_WRITE_FAILED;
      break;
    }
    // A short read means the end or an error, which ferror tells apart. A file of 8192 bytes takes
    // two full reads and a third that returns 0.
    if (got < 4096) {
      if (ferror(in)) {
        log_with_path("os::copyfile: could not read source file ", source);
        result = RES_WRITE_FAILED;
      }
      break;
    }
  }
  g_support->memfree(buffer);
  // the last bytes reach the file only here; a full disk shows up now
  if (fclose(out) != 0 && result == RES_OK) {
    log_with_path("os::copyfile: could not write dest file ", destination);
    result = RES_WRITE_FAILED;
  }
  // Standard input stays open; clearing its end-of-file mark lets later code read from it again.
  if (from_stdin) clearerr(stdin);
  else fclose(in);
  return result;
}

int os_class::delete_file(const char *path) { return win_delete_file(path); }
int os_class::grant_file_permissions(const char *path) { return win_grant_file_permissions(path); }

int os_class::scan_directories(const char *folder, int (*callback)(void *context, const char *name), void *context) {
  win_scan_directories(folder, callback, context);
  return 0;
}

int os_class::prepare_spool_dir() { return 0; }

int win_delete_file(const char *path) {
  std::wstring wide = win_wide_text(path);
  // a read-only file is deleted too
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(wide.c_str()) ? 0 : 1;
}

int win_grant_file_permissions(const char *path) {
  std::wstring wide = win_wide_text(path);
  // the object is created when missing
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Saved before fopen, which may change the last error.
    DWORD missing = GetLastError();
    // Append mode creates the file without emptying one that appeared in the meantime.
    FILE *f = fopen(path, "ab");
    if (!f) {
      fprintf(stderr, "AllocateAndInitializeSid (Everyone) failed, GLE=%d.\n", static_cast<int>(missing));
      return 1;
    }
    fclose(f);
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    fprintf(stderr, "AllocateAndInitializeSid (Everyone) failed, GLE=%d.\n", static_cast<int>(GetLastError()));
    return 1;
  }
  PACL old_acl = nullptr, new_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // old_acl points into descriptor, so descriptor must live until the new list is made, and
  // old_acl is not freed itself.
  DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   &old_acl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "GetSecurityInfo failed, GLE=%d.\n", static_cast<int>(rc));
    FreeSid(everyone);
    return 1;
  }
  EXPLICIT_ACCESS_W access;
  memset(&access, 0, sizeof access);
  access.grfAccessPermissions = 0xC000019Bu;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  int result = 0;
  // Merges the new entry into the existing list, so entries for other accounts are kept.
  rc = SetEntriesInAclW(1, &access, old_acl, &new_acl);
  if (rc != ERROR_SUCCESS) {
    fprintf(stderr, "SetEntriesInAcl failed, GLE=%d.\n", static_cast<int>(rc));
    result = 1;
  } else {
    // Replaces the access list alone; owner and group are passed as null and stay as they are.
    rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, new_acl, nullptr);
    if (rc != ERROR_SUCCESS) {
      fprintf(stderr, "SetSecurityInfo failed, GLE=%d.\n", static_cast<int>(rc));
      result = 1;
    }
  }
  if (new_acl) LocalFree(new_acl);
  if (descriptor) LocalFree(descriptor);
  FreeSid(everyone);
  return result;
}

int win_scan_directories(const char *folder, int (*callback)(void *context, const char *name), void *context) {
  // Paths are native (UTF-8); names reach the callback in the same form.
  std::wstring pattern = win_wide_text(folder);
  pattern += static_cast<wchar_t>(OS_PATH_SEP);
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  // A folder that cannot be searched gives 0, the same result as a finished walk, so the caller
  // cannot tell them apart.
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    // In a do-while loop, continue goes to the condition, so the walk still moves on to the next
    // entry.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    std::string name = win_narrow_text(data.cFileName);
    // A result of -1 stops the walk; other results continue it. The name lives only until the
    // callback returns, so a callback that keeps it must copy it.
    if (callback(context, name.c_str()) == -1) break;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return 0;
}

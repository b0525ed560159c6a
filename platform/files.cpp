// Files and folders of the platform: find, copy, delete, attributes and access lists.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <cwctype>

#include "platform/sid_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// Offers Win32-style file calls on top of POSIX ones. Paths arrive as wide strings and narrow_path
// turns them into UTF-8; failures leave as Windows error codes, through SetLastError or, in the
// security functions, as the return value. A search is a snapshot: FindFirstFileW reads and sorts
// the folder, FindNextFileW walks the stored entries and FindClose frees them. An access list is
// made from a file's mode bits, edited by SetEntriesInAclW and turned back into mode bits by
// SetNamedSecurityInfoW.
DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EIO:
      return ERROR_READ_FAULT;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// Reads errno, so call it straight after the failing call, before another one can change it.
BOOL fail_errno() {
  SetLastError(error_from_errno(errno));
  return FALSE;
}

// A missing file in a missing folder is a missing path, as Windows says it.
DWORD missing_error(const std::string &path) {
  // Looks at the direct parent alone: for "/a/b/c" it checks "/a/b". A bare name or one right
  // under the root has a parent that exists, so the file itself must be what is missing.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string parent = path.substr(0, slash);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Sets the last error itself, so callers just return on false: a null path is an invalid
// parameter, an empty one a path not found.
bool narrow_path(LPCWSTR path, std::string &out) {
  if (!path || !*path) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
  }
  out = platform::wide_to_utf8(path);
  return true;
}

FILETIME to_filetime(const struct timespec &ts) {
  // 100-ns steps since 1601-01-01
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100u;
  // The Unix epoch itself comes to 116444736000000000; one second and 500 ns later gives
  // 116444736010000005. The result is split into two 32-bit halves.
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Read-only means that the owner's write bit is off: 0444 gives FILE_ATTRIBUTE_READONLY, 0644
// gives FILE_ATTRIBUTE_NORMAL, which stands alone when no other flag applies. The link flag comes
// separately because st may describe the link's target.
DWORD attributes_of(const struct stat &st, bool link) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// ---------------------------------------------------------------- find

struct find_entry {
  std::wstring name;
  std::wstring key;
  // The target's data for a link that resolves, otherwise the entry's own.
  struct stat st;
  bool link;
};

struct find_state {
  uint32_t magic;
  std::vector<find_entry> entries;
  size_t next;
};

const uint32_t kFindMagic = 0x46494e44u;

// On a mismatch the latest star takes one more character and matching resumes behind it. With
// "*ab" and "aab", the second "a" fails against "b", so the star swallows the first "a" and "ab"
// then fits. Earlier stars need no retry, since the latest can absorb whatever they could.
bool wild_match(const wchar_t *p, const wchar_t *s) {
  // iterative "*" and "?" match, case-insensitive
  const wchar_t *star = nullptr, *resume = nullptr;
  while (*s) {
    if (*p == L'*') {
      star = p++;
      resume = s;
    } else if (*p == L'?' || (*p && std::towupper(static_cast<wint_t>(*p)) == std::towupper(static_cast<wint_t>(*s)))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == L'*') ++p;
  return *p == 0;
}

std::wstring upper(const std::wstring &s) {
  std::wstring out(s);
  for (wchar_t &c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

void fill_find_data(const find_entry &e, LPWIN32_FIND_DATAW data) {
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = attributes_of(e.st, e.link);
  data->ftCreationTime = to_filetime(e.st.st_ctim);
  data->ftLastAccessTime = to_filetime(e.st.st_atim);
  data->ftLastWriteTime = to_filetime(e.st.st_mtim);
  uint64_t size = S_ISDIR(e.st.st_mode) ? 0 : static_cast<uint64_t>(e.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  wcsncpy(data->cFileName, e.name.c_str(), MAX_PATH - 1);
}

// ---------------------------------------------------------------- access lists

enum { WHO_OWNER = 0, WHO_EVERYONE = 1 };

struct acl_entry {
  int who;
  DWORD mask;
  DWORD inherit;
};

}  // namespace

// The layer's access list: at most one entry for the owner and one for Everyone.
struct _ACL {
  uint32_t count;
  acl_entry entry[2];
};

namespace {

// Takes one rwx digit, 0 to 7. Generic and specific rights are both set, so a caller may test for
// either; bits_from_mask turns the result back into the same digit for a file.
DWORD mask_from_bits(unsigned bits) {
  DWORD m = 0;
  if (bits & 4) m |= GENERIC_READ | FILE_READ_DATA | FILE_READ_EA | FILE_READ_ATTRIBUTES;
  if (bits & 2) m |= GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
  if (bits & 1) m |= GENERIC_EXECUTE | FILE_EXECUTE;
  return m;
}

// One right of a group is enough for its bit: FILE_APPEND_DATA alone gives write. GENERIC_READ
// alone yields 4 for a file and 5 for a folder.
unsigned bits_from_mask(DWORD m, bool folder) {
  unsigned bits = 0;
  if (m & (GENERIC_ALL | GENERIC_READ | FILE_READ_DATA)) bits |= 4;
  if (m & (GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= 2;
  if (m & (GENERIC_ALL | GENERIC_EXECUTE | FILE_EXECUTE)) bits |= 1;
  // a folder that can be listed can be passed through
  if (folder && (bits & 4)) bits |= 1;
  return bits;
}

// The result points into the list, so callers edit the entry in place; null means there is no such
// entry. The list itself must not be null.
acl_entry *find_who(ACL *acl, int who) {
  for (uint32_t i = 0; i < acl->count; ++i)
    if (acl->entry[i].who == who) return &acl->entry[i];
  return nullptr;
}

}  // namespace

// Collects the matches up front, so later changes to the folder do not show up in the search. The
// handle is a find_state that the caller must give to FindClose; failure is INVALID_HANDLE_VALUE,
// not null.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring pat(pattern);
  size_t sep = pat.find_last_of(L"/\\");
  std::wstring folder = sep == std::wstring::npos ? L"." : (sep == 0 ? L"/" : pat.substr(0, sep));
  std::wstring name_pattern = sep == std::wstring::npos ? pat : pat.substr(sep + 1);
  // Windows lets "*.*" match names without a dot too; wild_match would insist on the dot.
  if (name_pattern == L"*.*") name_pattern = L"*";
  if (name_pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string dir = platform::wide_to_utf8(folder);
  DIR *d = opendir(dir.c_str());
  if (!d) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  find_state *state = new find_state;
  state->magic = kFindMagic;
  state->next = 0;
  while (struct dirent *de = readdir(d)) {
    find_entry e;
    e.name = platform::utf8_to_wide(std::string(de->d_name));
    if (e.name.size() >= MAX_PATH) continue;
    if (!wild_match(name_pattern.c_str(), e.name.c_str())) continue;
    std::string full = dir + "/" + de->d_name;
    struct stat lst;
    if (lstat(full.c_str(), &lst) != 0) continue;
    e.link = S_ISLNK(lst.st_mode);
    // A link shows its target's type, size and times; a dangling one falls back to the link's own
    // data.
    if (!e.link || stat(full.c_str(), &e.st) != 0) e.st = lst;
    e.key = upper(e.name);
    state->entries.push_back(e);
  }
  closedir(d);
  // readdir gives no particular order. "." and ".." lead, the rest go case-insensitively, and the
  // exact name settles ties such as "A" and "a", which can coexist on a case-sensitive file
  // system.
  std::sort(state->entries.begin(), state->entries.end(), [](const find_entry &a, const find_entry &b) {
    int ra = a.name == L"." ? 0 : a.name == L".." ? 1 : 2;
    int rb = b.name == L"." ? 0 : b.name == L".." ? 1 : 2;
    if (ra != rb) return ra < rb;
    return a.key != b.key ? a.key < b.key : a.name < b.name;
  });
  if (state->entries.empty()) {
    delete state;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  fill_find_data(state->entries[0], data);
  state->next = 1;
  return state;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  find_state *state = static_cast<find_state *>(find);
  if (!state || find == INVALID_HANDLE_VALUE || state->magic != kFindMagic || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reaching the end leaves the search open; it still needs FindClose.
  if (state->next >= state->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill_find_data(state->entries[state->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  find_state *state = static_cast<find_state *>(find);
  if (!state || find == INVALID_HANDLE_VALUE || state->magic != kFindMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state->magic = 0;
  delete state;
  return TRUE;
}

// A file's version resource lives beside it ("<file>.version"), so a copy takes it along
// and a copy of a file without one leaves the destination without one.
static void carry_version_resource(const std::string &src, const std::string &dst) {
  const std::string ext = ".version";
  // A version file copied in its own right has none of its own, so no ".version.version" is looked
  // for.
  if (src.size() > ext.size() && src.compare(src.size() - ext.size(), ext.size(), ext) == 0) return;
  std::string from = src + ext, to = dst + ext;
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    // An old version file at the destination would describe the replaced contents.
    unlink(to.c_str());
    return;
  }
  char buf[4096];
  ssize_t n = read(in, buf, sizeof buf);
  close(in);
  unlink(to.c_str());
  if (n <= 0) return;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (write(out, buf, static_cast<size_t>(n)) != n) {
    close(out);
    unlink(to.c_str());
    return;
  }
  close(out);
}

// Writes straight into the destination. Opening it truncates an old file, so the refusals come
// before that, and a failure afterwards removes what was written. Permissions and times come last,
// then the version file.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists) {
  std::string src, dst;
  if (!narrow_path(existing, src) || !narrow_path(new_name, dst)) return FALSE;
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(errno == ENOENT ? missing_error(src) : error_from_errno(errno));
    return FALSE;
  }
  struct stat sst;
  if (fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat dst_st;
  bool existed = stat(dst.c_str(), &dst_st) == 0;
  if (existed) {
    if (fail_if_exists) {
      close(in);
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    // Equal device and inode mean the same file, also when it is reached by a hard or symbolic
    // link.
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
      // copying a file onto itself would empty it
      close(in);
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    // Checked here because a privileged process could open a read-only file for writing anyway.
    if (S_ISDIR(dst_st.st_mode) || !(dst_st.st_mode & S_IWUSR)) {
      close(in);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : O_TRUNC);
  // A new file stays private to its owner until fchmod gives it the source's permissions.
  int out = open(dst.c_str(), flags, 0600);
  if (out < 0) {
    DWORD e = errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno);
    close(in);
    SetLastError(e);
    return FALSE;
  }
  struct stat out_st;
  // False for a destination such as /dev/null, which must not be given permissions or times, nor
  // be deleted.
  bool dst_regular = fstat(out, &out_st) == 0 && S_ISREG(out_st.st_mode);
  std::vector<char> buffer(1 << 16);
  DWORD failure = 0;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno == EIO ? ERROR_READ_FAULT : error_from_errno(errno);
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    // write may take fewer bytes than asked for, so the rest is offered again: after 4096 of
    // 65536, done is 4096 and 61440 remain.
    while (done < n) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = (errno == ENOSPC || errno == EDQUOT) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
        break;
      }
      done += w;
    }
    if (failure) break;
  }
  if (!failure && dst_regular) {
    fchmod(out, sst.st_mode & 0777);
    // futimens wants the access time first, then the modification time. It runs after the last
    // write, which would otherwise set a new modification time.
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0 && !failure) failure = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
  close(in);
  if (failure) {
    // no half-copied destination is left behind (only a plain file is removed)
    if (dst_regular) unlink(dst.c_str());
    SetLastError(failure);
    return FALSE;
  }
  if (dst_regular) carry_version_resource(src, dst);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  std::string p;
  if (!narrow_path(path, p)) return FALSE;
  struct stat st;
  // lstat, so that a symbolic link is judged and deleted itself, not its target.
  if (lstat(p.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? missing_error(p) : error_from_errno(errno));
    return FALSE;
  }
  // folders and read-only files are not deleted, as on Windows
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    // unlink looks at the folder's permissions rather than the file's, so it would not refuse a
    // read-only file.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(p.c_str()) != 0) return fail_errno();
  // the version resource kept beside the file goes with it
  if (!S_ISLNK(st.st_mode)) unlink((p + ".version").c_str());
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags) {
  std::string from, to;
  if (!narrow_path(existing, from) || !narrow_path(new_name, to)) return FALSE;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? missing_error(from) : error_from_errno(errno));
    return FALSE;
  }
  // rename silently replaces an existing target, so this has to be tested first.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && lstat(to.c_str(), &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::string p;
  if (!narrow_path(path, p)) return FALSE;
  if (mkdir(p.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string p;
  if (!narrow_path(path, p)) return FALSE;
  if (rmdir(p.c_str()) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : errno == ENOENT ? missing_error(p) : error_from_errno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string p;
  if (!narrow_path(path, p)) return INVALID_FILE_ATTRIBUTES;
  struct stat lst, st;
  if (lstat(p.c_str(), &lst) != 0) {
    SetLastError(errno == ENOENT ? missing_error(p) : error_from_errno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  bool link = S_ISLNK(lst.st_mode);
  if (!link || stat(p.c_str(), &st) != 0) st = lst;
  return attributes_of(st, link);
}

// Read-only is the one attribute acted on; the others are accepted without effect. Setting it
// turns 0664 into 0444, and clearing it then gives 0644, since just the owner's write bit returns.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  std::string p;
  if (!narrow_path(path, p)) return FALSE;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? missing_error(p) : error_from_errno(errno));
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else if (!(mode & S_IWUSR)) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && chmod(p.c_str(), mode) != 0) return fail_errno();
  return TRUE;
}

// Releases the blocks that GetNamedSecurityInfoW and SetEntriesInAclW allocate with calloc; null
// is the Windows sign of success.
HLOCAL LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

DWORD GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID *owner, PSID *group,
                            PACL *dacl, PACL *sacl, PSECURITY_DESCRIPTOR *descriptor) {
  std::string p;
  if (type != SE_FILE_OBJECT || !descriptor || !narrow_path(name, p)) return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return errno == ENOENT ? missing_error(p) : error_from_errno(errno);
  if (owner) *owner = nullptr;
  if (group) *group = nullptr;
  if (sacl) *sacl = nullptr;
  // the descriptor block holds the access list; both go with one LocalFree
  ACL *acl = static_cast<ACL *>(calloc(1, sizeof(ACL)));
  if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
  acl->entry[acl->count++] = {WHO_OWNER, mask_from_bits((st.st_mode >> 6) & 7), 0};
  // Everyone gets what group and others both have: mode 0754 gives 5 & 4 = 4, read alone. With no
  // common bit there is no entry.
  unsigned world = ((st.st_mode >> 3) & 7) & (st.st_mode & 7);
  if (world) acl->entry[acl->count++] = {WHO_EVERYONE, mask_from_bits(world), 0};
  if (dacl) *dacl = (info & DACL_SECURITY_INFORMATION) ? acl : nullptr;
  *descriptor = acl;
  return ERROR_SUCCESS;
}

// Works on a fresh list and leaves old_acl as it was; the caller frees the result with LocalFree.
// On failure *new_acl is not written.
DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old_acl, PACL *new_acl) {
  if (!new_acl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  ACL *acl = static_cast<ACL *>(calloc(1, sizeof(ACL)));
  if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
  if (old_acl) *acl = *old_acl;
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W &e = entries[i];
    const platform::sid_rec *sid = reinterpret_cast<const platform::sid_rec *>(e.Trustee.ptstrName);
    // Everyone is the one trustee that can be edited here; another SID fails the whole call.
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID || !platform::is_world_sid(sid)) {
      free(acl);
      return ERROR_NONE_MAPPED;
    }
    acl_entry *slot = find_who(acl, WHO_EVERYONE);
    // Reusing the slot keeps the list within its two places, however many entries are passed.
    if (!slot) {
      slot = &acl->entry[acl->count++];
      *slot = {WHO_EVERYONE, 0, 0};
    }
    switch (e.grfAccessMode) {
      case GRANT_ACCESS:
        slot->mask |= e.grfAccessPermissions;
        break;
      case SET_ACCESS:
        slot->mask = e.grfAccessPermissions;
        break;
      case DENY_ACCESS:
        // There are no deny entries: denying just takes the rights away.
        slot->mask &= ~e.grfAccessPermissions;
        break;
      case REVOKE_ACCESS:
        slot->mask = 0;
        break;
      default:
        break;
    }
    slot->inherit = e.grfInheritance;
  }
  *new_acl = acl;
  return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID, PSID, PACL dacl,
                            PACL) {
  std::string p;
  if (type != SE_FILE_OBJECT || !narrow_path(name, p)) return ERROR_INVALID_PARAMETER;
  if (!(info & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return errno == ENOENT ? missing_error(p) : error_from_errno(errno);
  bool folder = S_ISDIR(st.st_mode);
  mode_t mode = st.st_mode & 07777;
  mode_t rest = mode & ~static_cast<mode_t>(0777);
  // Without an owner entry the owner keeps the present bits; without an Everyone entry group and
  // others lose theirs.
  unsigned user = (mode >> 6) & 7, world = 0;
  if (dacl) {
    if (acl_entry *o = find_who(dacl, WHO_OWNER)) user = bits_from_mask(o->mask, folder);
    if (acl_entry *w = find_who(dacl, WHO_EVERYONE)) world = bits_from_mask(w->mask, folder);
  } else {
    // no access list at all lets everybody in
    user = world = 7;
  }
  // Group and others receive the same digit: user 6 and world 4 give 0644.
  mode_t next = rest | static_cast<mode_t>(user << 6) | static_cast<mode_t>(world << 3) | static_cast<mode_t>(world);
  if (chmod(p.c_str(), next) != 0) return error_from_errno(errno);
  return ERROR_SUCCESS;
}

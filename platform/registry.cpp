// The registry of the emulated machine: one file per hive below <root>/registry, key and
// value names compared without regard to ASCII case, typed values, the 32-bit view of
// HKLM\SOFTWARE kept under SOFTWARE\WOW6432Node as Windows keeps it. Every change is a
// read-modify-write of the hive file under an exclusive file lock, written to a fresh
// file that replaces the old one, so several processes share the registry safely.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/shared_file.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

constexpr uint32_t kMagic = 0x4B455931;  // "KEY1"

enum hive_id { HIVE_HKCR = 0, HIVE_HKCU = 1, HIVE_HKLM = 2, HIVE_HKU = 3 };

struct value_rec {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct key_rec {
  std::string path;                        // original case, components joined by '\'
  std::map<std::string, value_rec> values;  // by folded name
};

struct hive {
  std::map<std::string, key_rec> keys;  // by folded path; "" is the root
};

}  // namespace

struct platform_hkey {
  uint32_t magic;
  int hive;
  int view;  // 32 or 64
  REGSAM access;
  std::string path;  // canonical path, view mapping applied
};

namespace {

std::mutex g_mutex;
thread_local int g_admin_override = 0;

struct cached_hive {
  ino_t ino = 0;
  struct timespec mtime {};
  off_t size = -1;
  LSTATUS status = ERROR_SUCCESS;
  hive data;
};
std::map<std::string, cached_hive> g_cache;

std::string hive_file(int id) {
  std::string dir = platform::root_path("registry");
  platform::make_dirs(dir);
  switch (id) {
    case HIVE_HKLM: return dir + "/HKLM.hive";
    case HIVE_HKCU: return dir + "/Users/" + platform::account() + "/HKCU.hive";
    case HIVE_HKU: return dir + "/HKU.hive";
    default: return dir + "/HKCR.hive";
  }
}

// An account's HKCU lies in its own folder below the shared "registry/Users" (sticky and
// open to all like /tmp), so that the account writes its hive itself and no other
// account can replace it.

// The hive's folder as this process may read it: a real folder (no link) of this
// process's user, or for root that of the account's own uid. Empty when it holds or is absent (*absent set).
std::string readable_user_folder(const std::string &dir, bool *absent) {
  struct stat st;
  *absent = false;
  if (lstat(dir.c_str(), &st) != 0) {
    *absent = errno == ENOENT;
    return *absent ? "" : dir + ": " + strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return dir + ": not a folder (a link?)";
  if (st.st_uid == geteuid()) return "";
  // root acting for an account reads the folder that account's own uid made
  struct passwd entry {}, *pw = nullptr;
  char buffer[4096];
  if (geteuid() == 0 && getpwnam_r(platform::account().c_str(), &entry, buffer, sizeof buffer, &pw) == 0 && pw &&
      pw->pw_uid == st.st_uid)
    return "";
  return dir + ": belongs to uid " + std::to_string(st.st_uid) + ", not " + std::to_string(geteuid());
}

// Makes the account's folder of its HKCU for a change (and the shared folder above it,
// when this process owns the registry); empty when it holds, else why not.
std::string writable_user_folder(const std::string &file) {
  const std::string dir = file.substr(0, file.rfind('/'));
  const std::string users = dir.substr(0, dir.rfind('/'));
  struct stat st;
  if (lstat(users.c_str(), &st) != 0 && errno == ENOENT && mkdir(users.c_str(), 01777) == 0) chmod(users.c_str(), 01777);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + strerror(errno);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return dir + ": not a folder (a link?)";
  std::string why;
  if (fstat(fd, &st) != 0) why = dir + ": " + strerror(errno);
  else if (st.st_uid != geteuid()) why = dir + ": belongs to uid " + std::to_string(st.st_uid) + ", not " + std::to_string(geteuid());
  // private to its account; a folder its owner made read-only stays so
  else if ((st.st_mode & 077) && fchmod(fd, st.st_mode & 0700) != 0) why = dir + ": " + strerror(errno);
  close(fd);
  return why;
}

// Names are written escaped, with "@" for the empty name (the default value).
std::string escape(const std::string &s) { return s.empty() ? "@" : platform::percent_escape(s, " @"); }
std::string unescape(const std::string &s) { return s == "@" ? "" : platform::percent_unescape(s); }

std::string to_hex(const std::string &data) {
  static const char *hex = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2 + 1);
  for (unsigned char c : data) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::string from_hex(const std::string &s) {
  std::string out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int h = platform::hex_digit(s[i]), l = platform::hex_digit(s[i + 1]);
    if (h < 0 || l < 0) break;
    out += static_cast<char>(h * 16 + l);
  }
  return out;
}

void seed(hive &h, int id) {
  auto add = [&](const std::string &p) {
    key_rec k;
    k.path = p;
    h.keys.emplace(platform::fold_case(p), k);
  };
  add("");
  if (id == HIVE_HKLM) {
    add("SOFTWARE");
    add("SOFTWARE\\WOW6432Node");
    add("SYSTEM");
  } else if (id == HIVE_HKCU) {
    add("Software");
  }
}

// Reads the lines behind the header; false at the first line that is not a well-formed
// key or value, so that damage is never taken for data.
bool parse(const std::string &text, size_t pos, int id, hive &h) {
  h = hive();
  seed(h, id);
  key_rec *cur = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;  // every line ends with a newline
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > 2 && line[0] == 'K' && line[1] == ' ') {
      std::string path = unescape(line.substr(2));
      if (path == "@") path.clear();
      key_rec &k = h.keys[platform::fold_case(path)];
      k.path = path;
      cur = &k;
      continue;
    }
    if (line.size() <= 2 || line[0] != 'V' || line[1] != ' ' || !cur) return false;
    size_t a = line.find(' ', 2);
    if (a == std::string::npos) return false;
    size_t b = line.find(' ', a + 1);
    if (b == std::string::npos || b == a + 1 || b - a - 1 > 10) return false;
    for (size_t i = a + 1; i < b; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    std::string hex = line.substr(b + 1);
    if (hex != "-") {
      if (hex.empty() || hex.size() % 2) return false;
      for (char c : hex)
        if (platform::hex_digit(c) < 0) return false;
    }
    value_rec v;
    v.name = unescape(line.substr(2, a - 2));
    v.type = static_cast<DWORD>(strtoul(line.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
    v.data = from_hex(hex);
    cur->values[platform::fold_case(v.name)] = v;
  }
  return true;
}

const char *const kHeader = "ORVANTIS-REGISTRY";

std::string serialise(const hive &h) {
  std::string out;
  for (const auto &[folded, k] : h.keys) {
    out += "K " + escape(k.path) + "\n";
    for (const auto &[vn, v] : k.values)
      out += "V " + escape(v.name) + " " + std::to_string(v.type) + " " + to_hex(v.data) + "\n";
  }
  return platform::shared_seal(kHeader, out);
}

// Loads the hive, using the parsed copy while the file is unchanged. ERROR_SUCCESS (an
// absent file is an empty hive), ERROR_REGISTRY_CORRUPT for a damaged file or
// ERROR_CANTREAD for one that cannot be read; both are logged once per version of the
// file and leave h empty. Caller holds g_mutex; a reader passes its lock, which is given
// up while the file is read, checked and parsed, so that writers need not wait for it.
LSTATUS load(int id, const hive *&out, std::unique_lock<std::mutex> *held = nullptr) {
  std::string file = hive_file(id);
  struct stat st;
  if (id == HIVE_HKCU) {
    const std::string dir = file.substr(0, file.rfind('/'));
    bool absent = false;
    const std::string why = readable_user_folder(dir, &absent);
    if (!why.empty()) {
      // another account's folder or a link: nothing of it is taken for this account's values
      cached_hive &c = g_cache[file];
      if (c.status != ERROR_ACCESS_DENIED) platform::shared_log("registry: refusing this account's hive folder " + why);
      c = cached_hive();
      c.status = ERROR_ACCESS_DENIED;
      seed(c.data, id);
      out = &c.data;
      return ERROR_SUCCESS;
    }
  }
  cached_hive &c = g_cache[file];
  out = &c.data;
  if (stat(file.c_str(), &st) != 0 && errno == ENOENT) {
    c = cached_hive();
    seed(c.data, id);
    return ERROR_SUCCESS;
  }
  if (c.size == st.st_size && c.ino == st.st_ino && c.mtime.tv_sec == st.st_mtim.tv_sec &&
      c.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return c.status;
  cached_hive fresh;
  fresh.ino = st.st_ino;
  fresh.mtime = st.st_mtim;
  fresh.size = st.st_size;
  if (held) held->unlock();
  std::string text;
  int err = platform::shared_read(file, text);
  std::string why;
  size_t body = 0;
  if (err != 0) {
    fresh.status = ERROR_CANTREAD;
    why = strerror(err);
  } else if (!platform::shared_unseal(kHeader, text, body, why)) {
    fresh.status = ERROR_REGISTRY_CORRUPT;
  } else if (!parse(text, body, id, fresh.data)) {
    fresh.status = ERROR_REGISTRY_CORRUPT;
    why = "a line that is no key or value";
  }
  if (fresh.status != ERROR_SUCCESS) {
    fresh.data = hive();
    fresh.size = err != 0 ? -1 : fresh.size;  // an unreadable file is tried again
  }
  if (held) held->lock();
  if (fresh.status != ERROR_SUCCESS) platform::shared_log("registry: the hive " + file + " is refused: " + why);
  // the cache names the version read; a newer file is read again by the next caller. The
  // entry is looked up again: the cache may have been emptied while the lock was given up.
  cached_hive &now = g_cache[file];
  now = std::move(fresh);
  out = &now.data;
  return now.status;
}

// Runs a change under the hive's file lock on a fresh copy and writes it back.
template <typename F>
LSTATUS modify(int id, F &&change) {
  std::string file = hive_file(id);
  if (id == HIVE_HKCU) {
    std::string why = writable_user_folder(file);
    if (!why.empty()) {
      platform::shared_log("registry: refusing this account's hive folder " + why);
      return ERROR_ACCESS_DENIED;
    }
  }
  std::string lockname = file + ".lock";
  int lfd = open(lockname.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lfd < 0) {
    platform::shared_log("registry: cannot lock " + file + ": " + strerror(errno));
    return ERROR_ACCESS_DENIED;
  }
  while (flock(lfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const hive *current = nullptr;
  LSTATUS rc = load(id, current);
  if (rc == ERROR_REGISTRY_CORRUPT) {
    // the change is refused; the damaged hive is kept aside and the next change starts afresh
    platform::shared_keep_damaged(file);
    g_cache.erase(file);
  }
  if (rc == ERROR_SUCCESS) {
    hive h = *current;
    rc = change(h);
    if (rc == ERROR_SUCCESS && !platform::shared_replace(file, serialise(h))) rc = ERROR_CANTWRITE;
  }
  flock(lfd, LOCK_UN);
  close(lfd);
  return rc;
}

std::vector<std::string> split_path(const std::string &p) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : p) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string join(const std::vector<std::string> &parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

int predefined_hive(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v == 0x80000000u) return HIVE_HKCR;
  if (v == 0x80000001u) return HIVE_HKCU;
  if (v == 0x80000002u) return HIVE_HKLM;
  if (v == 0x80000003u) return HIVE_HKU;
  return -1;
}

// Resolves parent + sub key to hive, view and canonical path; false for a bad handle.
bool resolve(HKEY parent, const std::string &sub, REGSAM sam, int &hive_out, int &view_out, std::string &path) {
  int view = (sam & KEY_WOW64_32KEY) ? 32 : (sam & KEY_WOW64_64KEY) ? 64 : 0;
  std::vector<std::string> parts;
  int ph = predefined_hive(parent);
  if (ph >= 0) {
    hive_out = ph;
    if (!view) view = 64;
  } else {
    if (!parent || parent->magic != kMagic) return false;
    hive_out = parent->hive;
    if (!view) view = parent->view;
    parts = split_path(parent->path);
  }
  for (auto &p : split_path(sub)) parts.push_back(p);
  if (hive_out == HIVE_HKLM && view == 32 && !parts.empty() && platform::fold_case(parts[0]) == "software" &&
      (parts.size() < 2 || platform::fold_case(parts[1]) != "wow6432node"))
    parts.insert(parts.begin() + 1, "WOW6432Node");
  view_out = view;
  path = join(parts, parts.size());
  return true;
}

bool may_write(int hive_id) {
  return hive_id != HIVE_HKLM || platform::is_admin() || g_admin_override;
}

HKEY make_handle(int hive_id, int view, REGSAM sam, const std::string &path) {
  platform_hkey *h = new platform_hkey;
  h->magic = kMagic;
  h->hive = hive_id;
  h->view = view;
  h->access = sam;
  h->path = path;
  return h;
}

bool valid(HKEY key) {
  return predefined_hive(key) >= 0 || (key && key->magic == kMagic);
}

void handle_info(HKEY key, int &hive_id, std::string &path, REGSAM &access) {
  int ph = predefined_hive(key);
  if (ph >= 0) {
    hive_id = ph;
    path.clear();
    access = KEY_ALL_ACCESS;
  } else {
    hive_id = key->hive;
    path = key->path;
    access = key->access;
  }
}

LSTATUS open_key(HKEY parent, const std::string &sub, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int hive_id, view;
  std::string path;
  if (!resolve(parent, sub, sam, hive_id, view, path)) return ERROR_INVALID_HANDLE;
  if ((sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) && !may_write(hive_id)) return ERROR_ACCESS_DENIED;
  std::unique_lock<std::mutex> lock(g_mutex);
  const hive *loaded = nullptr;
  LSTATUS status = load(hive_id, loaded, &lock);
  if (status != ERROR_SUCCESS) return status;
  const hive &h = *loaded;
  if (!h.keys.count(platform::fold_case(path))) return ERROR_FILE_NOT_FOUND;
  *result = make_handle(hive_id, view, sam, path);
  return ERROR_SUCCESS;
}

LSTATUS create_key(HKEY parent, const std::string &sub, REGSAM sam, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int hive_id, view;
  std::string path;
  if (!resolve(parent, sub, sam, hive_id, view, path)) return ERROR_INVALID_HANDLE;
  if (!may_write(hive_id)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(g_mutex);
  bool created = false;
  LSTATUS rc = modify(hive_id, [&](hive &h) -> LSTATUS {
    std::vector<std::string> parts = split_path(path);
    for (size_t n = 1; n <= parts.size(); ++n) {
      std::string p = join(parts, n);
      std::string f = platform::fold_case(p);
      if (!h.keys.count(f)) {
        key_rec k;
        k.path = p;
        h.keys.emplace(f, k);
        created = true;
      }
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // the canonical path keeps the stored case
  *result = make_handle(hive_id, view, sam, path);
  return ERROR_SUCCESS;
}

LSTATUS query_value(HKEY key, const std::string &name, LPDWORD type, std::string &data) {
  if (!valid(key)) return ERROR_INVALID_HANDLE;
  int hive_id;
  std::string path;
  REGSAM access;
  handle_info(key, hive_id, path, access);
  std::unique_lock<std::mutex> lock(g_mutex);
  const hive *loaded = nullptr;
  LSTATUS status = load(hive_id, loaded, &lock);
  if (status != ERROR_SUCCESS) return status;
  const hive &h = *loaded;
  auto k = h.keys.find(platform::fold_case(path));
  if (k == h.keys.end()) return ERROR_KEY_DELETED;
  auto v = k->second.values.find(platform::fold_case(name));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->second.type;
  data = v->second.data;
  return ERROR_SUCCESS;
}

bool is_text_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

LSTATUS copy_out(const std::string &data, LPBYTE out, LPDWORD size) {
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (!out) {
    *size = need;
    return ERROR_SUCCESS;
  }
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (need) memcpy(out, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// Stored text is UTF-8; the wide functions see UTF-32 wchar_t text.
std::string wide_bytes(const std::string &utf8) {
  std::wstring w = platform::utf8_to_wide(utf8);
  return std::string(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(wchar_t));
}

std::string utf8_from_wide_bytes(const BYTE *data, DWORD size) {
  std::wstring w(reinterpret_cast<const wchar_t *>(data), size / sizeof(wchar_t));
  return platform::wide_to_utf8(w);
}

LSTATUS set_value(HKEY key, const std::string &name, DWORD type, const std::string &data) {
  if (!valid(key)) return ERROR_INVALID_HANDLE;
  int hive_id;
  std::string path;
  REGSAM access;
  handle_info(key, hive_id, path, access);
  if (!(access & KEY_SET_VALUE) || !may_write(hive_id)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(g_mutex);
  return modify(hive_id, [&](hive &h) -> LSTATUS {
    auto k = h.keys.find(platform::fold_case(path));
    if (k == h.keys.end()) return ERROR_KEY_DELETED;
    value_rec v;
    v.name = name;
    v.type = type;
    v.data = data;
    k->second.values[platform::fold_case(name)] = v;
    return ERROR_SUCCESS;
  });
}

LSTATUS delete_value(HKEY key, const std::string &name) {
  if (!valid(key)) return ERROR_INVALID_HANDLE;
  int hive_id;
  std::string path;
  REGSAM access;
  handle_info(key, hive_id, path, access);
  if (!(access & KEY_SET_VALUE) || !may_write(hive_id)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(g_mutex);
  return modify(hive_id, [&](hive &h) -> LSTATUS {
    auto k = h.keys.find(platform::fold_case(path));
    if (k == h.keys.end()) return ERROR_KEY_DELETED;
    if (!k->second.values.erase(platform::fold_case(name))) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

LSTATUS delete_key(HKEY parent, const std::string &sub, REGSAM sam) {
  int hive_id, view;
  std::string path;
  if (!resolve(parent, sub, sam, hive_id, view, path)) return ERROR_INVALID_HANDLE;
  if (!may_write(hive_id)) return ERROR_ACCESS_DENIED;
  if (path.empty()) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(g_mutex);
  return modify(hive_id, [&](hive &h) -> LSTATUS {
    std::string f = platform::fold_case(path);
    if (!h.keys.count(f)) return ERROR_FILE_NOT_FOUND;
    auto next = h.keys.upper_bound(f);
    if (next != h.keys.end() && next->first.size() > f.size() && next->first.compare(0, f.size(), f) == 0 &&
        next->first[f.size()] == '\\')
      return ERROR_ACCESS_DENIED;  // has sub keys
    h.keys.erase(f);
    return ERROR_SUCCESS;
  });
}

// Direct sub keys (stored case) or value names of a key, in folded order.
LSTATUS list_children(HKEY key, bool values, std::vector<std::string> &names, std::vector<value_rec> *vals) {
  if (!valid(key)) return ERROR_INVALID_HANDLE;
  int hive_id;
  std::string path;
  REGSAM access;
  handle_info(key, hive_id, path, access);
  std::unique_lock<std::mutex> lock(g_mutex);
  const hive *loaded = nullptr;
  LSTATUS status = load(hive_id, loaded, &lock);
  if (status != ERROR_SUCCESS) return status;
  const hive &h = *loaded;
  std::string f = platform::fold_case(path);
  auto k = h.keys.find(f);
  if (k == h.keys.end()) return ERROR_KEY_DELETED;
  if (values) {
    for (const auto &[vn, v] : k->second.values) {
      names.push_back(v.name);
      if (vals) vals->push_back(v);
    }
    return ERROR_SUCCESS;
  }
  std::string prefix = f.empty() ? "" : f + "\\";
  for (auto it = h.keys.upper_bound(f); it != h.keys.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    std::string rest = it->first.substr(prefix.size());
    if (rest.empty() || rest.find('\\') != std::string::npos) continue;
    names.push_back(it->second.path.substr(it->second.path.size() - rest.size()));
  }
  return ERROR_SUCCESS;
}

std::string narrow(LPCSTR s) { return s ? s : ""; }
std::string narrow(LPCWSTR s) { return platform::wide_to_utf8(s); }

template <typename CH>
LSTATUS put_name(const std::string &name, CH *out, LPDWORD len) {
  if (!len) return ERROR_INVALID_PARAMETER;
  std::basic_string<CH> n;
  if constexpr (sizeof(CH) == 1) n = name; else n = platform::utf8_to_wide(name);
  if (!out || *len < n.size() + 1) {
    *len = static_cast<DWORD>(n.size() + 1);
    return ERROR_MORE_DATA;
  }
  memcpy(out, n.c_str(), (n.size() + 1) * sizeof(CH));
  *len = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

}  // namespace

namespace platform {

scoped_registry_admin::scoped_registry_admin() { ++g_admin_override; }
scoped_registry_admin::~scoped_registry_admin() { --g_admin_override; }

void registry_forget_cache() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_cache.clear();
}

}  // namespace platform

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
  return open_key(key, narrow(sub_key), sam, result);
}
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
  return open_key(key, narrow(sub_key), sam, result);
}
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM sam, const SECURITY_ATTRIBUTES *,
                        PHKEY result, LPDWORD disposition) {
  return create_key(key, narrow(sub_key), sam, result, disposition);
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM sam, const SECURITY_ATTRIBUTES *,
                        PHKEY result, LPDWORD disposition) {
  return create_key(key, narrow(sub_key), sam, result, disposition);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::string stored;
  LSTATUS rc = query_value(key, narrow(name), type, stored);
  if (rc != ERROR_SUCCESS) return rc;
  return copy_out(stored, data, size);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::string stored;
  DWORD t = REG_NONE;
  LSTATUS rc = query_value(key, narrow(name), &t, stored);
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = t;
  return copy_out(is_text_type(t) ? wide_bytes(stored) : stored, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return set_value(key, narrow(name), type, std::string(reinterpret_cast<const char *>(data), data ? size : 0));
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::string stored = is_text_type(type) ? utf8_from_wide_bytes(data, size)
                                          : std::string(reinterpret_cast<const char *>(data), data ? size : 0);
  return set_value(key, narrow(name), type, stored);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return delete_value(key, narrow(name)); }
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return delete_value(key, narrow(name)); }
LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR sub_key, REGSAM sam, DWORD) { return delete_key(key, narrow(sub_key), sam); }
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD) {
  return delete_key(key, narrow(sub_key), sam);
}

template <typename CH>
static LSTATUS enum_key(HKEY key, DWORD index, CH *name, LPDWORD name_len) {
  std::vector<std::string> names;
  LSTATUS rc = list_children(key, false, names, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  return put_name(names[index], name, name_len);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD, LPSTR, LPDWORD, void *) {
  return enum_key(key, index, name, name_len);
}
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len, LPDWORD, LPWSTR, LPDWORD, void *) {
  return enum_key(key, index, name, name_len);
}

template <typename CH>
static LSTATUS enum_value(HKEY key, DWORD index, CH *name, LPDWORD name_len, LPDWORD type, LPBYTE data,
                          LPDWORD size) {
  std::vector<std::string> names;
  std::vector<value_rec> vals;
  LSTATUS rc = list_children(key, true, names, &vals);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  rc = put_name(names[index], name, name_len);
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = vals[index].type;
  std::string d = vals[index].data;
  if constexpr (sizeof(CH) != 1) {
    if (is_text_type(vals[index].type)) d = wide_bytes(d);
  }
  if (!data && !size) return ERROR_SUCCESS;
  return copy_out(d, data, size);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  return enum_value(key, index, name, name_len, type, data, size);
}
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  return enum_value(key, index, name, name_len, type, data, size);
}

LSTATUS RegCloseKey(HKEY key) {
  if (predefined_hive(key) >= 0) return ERROR_SUCCESS;
  if (!key || key->magic != kMagic) return ERROR_INVALID_HANDLE;
  key->magic = 0;
  delete key;
  return ERROR_SUCCESS;
}

// The shell's folders of an account, below the machine root: "Users/<account>/...".
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>
#include <sys/stat.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  (void)owner;
  (void)flags;
  if (!path || token) return E_INVALIDARG;
  path[0] = 0;
  std::string sub;
  switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_PERSONAL: sub = "Documents"; break;
    case CSIDL_LOCAL_APPDATA: sub = "AppData/Local"; break;
    default: return E_INVALIDARG;
  }
  const std::string users = platform::root_path("Users");
  const std::string own = users + "/" + platform::account();
  const std::string dir = own + "/" + sub;
  const bool create = folder & CSIDL_FLAG_CREATE;
  struct stat st;
  if (lstat(own.c_str(), &st) != 0 && (!create || !platform::make_dirs(users))) return E_FAIL;
  // the account's folder is its own (0700): a link or another user's folder at its name
  // is refused, so that no account hands another a folder of its choosing
  const std::string why = platform::own_folder(own, 0700);
  if (!why.empty()) {
    fprintf(stderr, "platform: refusing this account's profile folder %s\n", why.c_str());
    return E_FAIL;
  }
  if (stat(dir.c_str(), &st) != 0) {
    if (!create) return E_FAIL;
    std::string level = own;
    for (size_t from = 0;;) {
      const size_t slash = sub.find('/', from);
      level = own + "/" + sub.substr(0, slash);
      if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return E_FAIL;
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
  }
  std::wstring w = platform::utf8_to_wide(dir);
  if (w.size() >= MAX_PATH) return E_FAIL;
  wcscpy(path, w.c_str());
  return S_OK;
}

// The shell's folders of an account, below the machine root.
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  (void)owner;
  (void)flags;
  if (!path || token || (folder & ~CSIDL_FLAG_CREATE) != CSIDL_LOCAL_APPDATA) return E_INVALIDARG;
  path[0] = 0;
  std::string users = platform::root_path("Users");
  std::string own = users + "/" + platform::account();
  std::string local = own + "/AppData/Local";
  struct stat st;
  if (stat(local.c_str(), &st) != 0) {
    if (!(folder & CSIDL_FLAG_CREATE)) return E_FAIL;
    // the account's folder is its own; the folder of all accounts is open to list
    if (!platform::make_dirs(users)) return E_FAIL;
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return E_FAIL;
    if (mkdir((own + "/AppData").c_str(), 0700) != 0 && errno != EEXIST) return E_FAIL;
    if (mkdir(local.c_str(), 0700) != 0 && errno != EEXIST) return E_FAIL;
  }
  std::wstring w = platform::utf8_to_wide(local);
  if (w.size() >= MAX_PATH) return E_FAIL;
  wcscpy(path, w.c_str());
  return S_OK;
}

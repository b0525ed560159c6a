// The shell folders of an account: below the machine root, "Users/<account>".
#include <cwchar>
#include <string>
#include <sys/stat.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_FAIL;
  path[0] = 0;
  std::string sub;
  switch (folder & 0xff) {
    case CSIDL_PERSONAL: sub = "Documents"; break;
    case CSIDL_LOCAL_APPDATA: sub = "AppData/Local"; break;
    default: return E_FAIL;
  }
  const std::string home = platform::root_path("Users/" + platform::account());
  const std::string dir = home + "/" + sub;
  if (folder & CSIDL_FLAG_CREATE) {
    if (!platform::make_dirs(dir)) return E_FAIL;
    chmod(home.c_str(), 0700);
  }
  std::wstring w = platform::utf8_to_wide(dir);
  if (w.size() >= MAX_PATH) return E_FAIL;
  wcscpy(path, w.c_str());
  return S_OK;
}

// The information page of the printer's properties: the plug-in's version and those of
// the PostScript driver's parts it works with, read from the version resources of the
// queue's installed driver files.
#include "drvpanel/info.h"

#include <cwchar>
#include <new>
#include <vector>

#include "drvpanel/intrface.h"
#include "platform/win32_cpsui.h"

namespace {

// The page's data, its dialog's parameter.
struct info_page_data {
  // The record is created when the sheet starts and kept in the sheet's UserData, which owns it.
  // The page gets the same pointer through its lParam, so the record must outlive the page; it is
  // deleted at the sheet's destroy call.
  void *driver_object = nullptr;
  IPrintCoreUI2 *core = nullptr;
  HANDLE printer = nullptr;
  HANDLE sheet = nullptr;
  PFNCOMPROPSHEET sheet_function = nullptr;
  LONG_PTR add_result = 0;
  HINSTANCE module = nullptr;
  HBITMAP bitmaps[3] = {};
};

// Whether a path names the file (ignoring case) after its folder.
bool names_file(const wchar_t *path, const wchar_t *file) {
  size_t n = wcslen(path), f = wcslen(file);
  // A bare file name does not match, since a separator must stand before it. The test also keeps
  // the index n - f - 1 from going below zero.
  if (n <= f) return false;
  wchar_t separator = path[n - f - 1];
  return (separator == L'/' || separator == L'\\') && wcscasecmp(path + n - f, file) == 0;
}

// A null path leaves the text as it was, "unknown" from the reset in read_driver_versions. A path
// whose version cannot be read gives an empty text instead.
void set_text(std::wstring *text, const wchar_t *path) {
  if (path) read_file_version(path, text);
}

// At set-up the data arrives through the property page record's lParam and is stored with the
// window, where WM_DESTROY finds it again.
LONG_PTR info_page_proc(HWND window, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    const auto *record = reinterpret_cast<const PROPSHEETPAGEW *>(lparam);
    auto *data = record ? reinterpret_cast<info_page_data *>(record->lParam) : nullptr;
    if (!data) return FALSE;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    const int bitmaps[3] = {148, 190, 125}, controls[3] = {1062, 1063, 1066};
    for (int i = 0; i < 3; ++i) {
      auto *image = static_cast<HBITMAP>(LoadImageW(data->module, MAKEINTRESOURCEW(bitmaps[i]), IMAGE_BITMAP, 0, 0,
                                                    LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT));
      // A bitmap that cannot be loaded is passed over; its entry stays null and the clean-up skips
      // it.
      if (!image) continue;
      data->bitmaps[i] = image;
      SendDlgItemMessageW(window, controls[i], STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
    }
    driver_versions v;
    read_driver_versions(data->printer, &v);
    wchar_t line[128];
    swprintf(line, 128, L"Version: %.24ls", v.plugin.c_str());
    SetDlgItemTextW(window, 1070, line);
    // The precision limits keep the line within its buffer: three versions of 19 characters and 30
    // fixed ones make 87, below 128.
    swprintf(line, 128, L"[ drv: %.19ls / pscript: %.19ls / psui: %.19ls ]", v.render.c_str(), v.driver.c_str(),
             v.config.c_str());
    SetDlgItemTextW(window, 1071, line);
    return TRUE;
  }
  if (message == WM_DESTROY) {
    auto *data = reinterpret_cast<info_page_data *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (data)
      for (auto &b : data->bitmaps)
        if (b) {
          // The page loaded these bitmaps and has to free them; the entry is then cleared so that
          // it cannot be freed twice.
          DeleteObject(b);
          b = nullptr;
        }
  }
  return FALSE;
}

}  // namespace

void read_file_version(const std::wstring &path, std::wstring *text) {
  text->clear();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (!size) return;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return;
  void *value = nullptr;
  UINT length = 0;
  // A translation entry is two 16-bit words, language and code page, so fewer than 4 bytes hold
  // none. Only the first entry is used.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || !value || length < 4) return;
  const auto *translation = static_cast<const WORD *>(value);
  wchar_t name[64];
  // The version strings are filed under both words in hexadecimal: 0x0409 and 0x04B0 give
  // "\StringFileInfo\040904b0\FileVersion".
  swprintf(name, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
  if (!VerQueryValueW(block.data(), name, &value, &length) || !value) return;
  *text = static_cast<const wchar_t *>(value);
  if (text->size() > 31) text->resize(31);
  // "1.2.3.4 (build note)" shows as its four numbers
  size_t dot = std::wstring::npos, from = 0;
  // Finds the third dot. A text with fewer dots is left as it is, apart from the limit of 31
  // characters.
  for (int i = 0; i < 3; ++i) {
    dot = text->find(L'.', from);
    if (dot == std::wstring::npos) return;
    from = dot + 1;
  }
  if (text->size() - dot - 1 <= 2) return;
  size_t blank = text->find(L' ', dot + 2);
  if (blank != std::wstring::npos) text->resize(blank);
}

int read_driver_versions(HANDLE printer, driver_versions *out) {
  *out = driver_versions{};
  DWORD needed = 0;
  // The first call only asks for the size; when it gives none, the texts stay "unknown".
  GetPrinterDriverW(printer, nullptr, 4, nullptr, 0, &needed);
  if (!needed) return 0;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 4, buffer.data(), needed, &needed)) return 0;
  const auto *info = reinterpret_cast<const DRIVER_INFO_4W *>(buffer.data());
  set_text(&out->driver, info->pDriverPath);
  set_text(&out->config, info->pConfigFile);
  // The dependent files are null-terminated strings in a row, ended by an empty one. Each step
  // skips a string and its terminator. The plug-in and render files are looked for here, as the
  // record has no fields of their own for them.
  for (const wchar_t *f = info->pDependentFiles; f && *f; f += wcslen(f) + 1) {
    if (names_file(f, L"drvpanel.dll"))
      set_text(&out->plugin, f);
    else if (names_file(f, L"drvrender.dll"))
      set_text(&out->render, f);
  }
  return 1;
}

// The sheet calls this once per reason, and the meaning of param changes with the reason. The
// answer goes into info->Result, and UserData carries the page's data from one call to the next.
LONG_PTR add_device_pages(PROPSHEETUI_INFO *info, LPARAM param, IPrintCoreUI2 *core) {
  if (!info || info->Version != PROPSHEETUI_INFO_VERSION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_FAIL;
  }
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      auto *p = reinterpret_cast<OEMUIPSPARAM *>(info->lParamInit);
      // A failed allocation comes back as null and is reported as E_FAIL instead of throwing
      // through the caller.
      auto *data = new (std::nothrow) info_page_data;
      if (!data) return E_FAIL;
      info->UserData = reinterpret_cast<ULONG_PTR>(data);
      if (p) {
        data->driver_object = p->poemuiobj;
        data->printer = p->hPrinter;
        data->module = static_cast<HINSTANCE>(p->hModule);
      }
      data->core = core;
      data->sheet = info->hComPropSheet;
      data->sheet_function = info->pfnComPropSheet;
      PROPSHEETPAGEW page{};
      page.dwSize = sizeof page;
      page.hInstance = data->module;
      page.pszTemplate = MAKEINTRESOURCEW(106);
      page.pfnDlgProc = info_page_proc;
      page.lParam = reinterpret_cast<LPARAM>(data);
      HANDLE context = get_activation_context();
      if (context != INVALID_HANDLE_VALUE) {
        // The context field counts only when its flag is set, so both are set together and only
        // for a valid handle.
        page.dwFlags |= PSP_USEFUSIONCONTEXT;
        page.hActCtx = context;
      }
      if (data->sheet_function)
        data->add_result =
            data->sheet_function(data->sheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
      info->Result = 1;
      return S_OK;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto *header = reinterpret_cast<PROPSHEETUI_INFO_HEADER *>(param);
      if (header) header->pTitle = L"INFO Page";
      info->Result = 1;
      return S_OK;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto *result = reinterpret_cast<SETRESULT_INFO *>(param);
      // Hands the page's result on as the result of the sheet.
      if (result) info->Result = static_cast<ULONG_PTR>(result->Result);
      return S_OK;
    }
    case PROPSHEETUI_REASON_GET_ICON:
      info->Result = 0;
      return S_OK;
    case PROPSHEETUI_REASON_DESTROY:
      // the page is gone; its data goes with the sheet
      delete reinterpret_cast<info_page_data *>(info->UserData);
      // Cleared so that no later call can reach the deleted data.
      info->UserData = 0;
      info->Result = 1;
      return S_OK;
    default:
      info->Result = 1;
      return S_OK;
  }
}

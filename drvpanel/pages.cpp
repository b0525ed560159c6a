/*
 * Runs the driver's document property sheet for the common property sheet UI, which calls
 * add_document_pages with one reason after another. On the init reason, init_sheet allocates one
 * sheet_page_data, fills its options from the caller's parameters, then adds the dialog pages, the
 * standard item page and, if there are features for it, the tree page. That object hangs on
 * info->UserData and reaches the item callbacks as their own UserData. The pages point into its
 * vectors, slots and titles, so these must stay in place until the destroy reason deletes it.
 */
#include "drvpanel/pages.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "drvpanel/controls.h"
#include "drvpanel/docevent.h"
#include "drvpanel/texts.h"
#include "platform/text.h"

namespace {

// ConfigDir of the installation; empty, with a line on standard error, when unset.
std::wstring settings_directory() {
  char value[256];
  if (read_registry_value("ConfigDir", value) != 0 || !value[0]) {
    fputs("get_settings_directory failed\n", stderr);
    return L"";
  }
  return platform::utf8_to_wide(value);
}

// Asks twice: the first call only yields the size, the second fills the buffer. pDriverName points
// into that buffer, so the number is taken before it goes. A failure or a missing name gives 0.
int read_instance(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (!needed) return 0;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return 0;
  const auto *info = reinterpret_cast<const PRINTER_INFO_2W *>(buffer.data());
  return info->pDriverName ? instance_number(info->pDriverName) : 0;
}

// The GUI mode, logo name and screen printing of the queue, in one request.
void read_gui_settings(sheet_page_data *d) {
  // The list needs two closing NULs: the last one written here and the literal's own, both counted
  // by sizeof.
  static const char request[] = "kalmGuiMode\0kalmGuiIcon\0kalmScreenmode\0";
  std::vector<char> answer(12512);
  DWORD needed = 0;
  HRESULT hr = d->options.core->GetOptions(d->options.driver_object, 0, request, sizeof request, answer.data(),
                                   static_cast<DWORD>(answer.size()), &needed);
  if (FAILED(hr)) return;
  answer.back() = answer[answer.size() - 2] = '\0';
  // The answer holds feature and option strings in turn, and an empty feature string ends it.
  for (const char *p = answer.data(); *p;) {
    std::string feature = p;
    p += feature.size() + 1;
    std::string option = p;
    p += option.size() + 1;
    if (feature == "kalmGuiMode") d->gui_mode = gui_mode_number(option);
    if (feature == "kalmGuiIcon") d->logo = logo_name(option);
    // Being listed is enough here; the option's text does not matter.
    if (feature == "kalmScreenmode") d->screen_printing = true;
  }
}

// Links the page's vectors: items point to types, types to params, and names to strings in the
// table. The table is therefore moved into the page first, and none of them may be resized while
// the sheet uses the items.
void build_items(sheet_page_data *d, item_page *page, std::vector<option_description> table) {
  page->table = std::move(table);
  page->built = build_opt_items(&d->options, page->table);
  // The total is needed up front because params must not grow once a type holds an address in it.
  // Features with 2 and 3 choices give 5 entries, the second feature's starting at index 2.
  size_t params = 0;
  for (const auto &b : page->built) params += static_cast<size_t>(b.choices);
  page->types.assign(page->built.size(), OPTTYPE{});
  page->params.assign(params, OPTPARAM{});
  page->items.clear();
  size_t next_built = 0, next_param = 0;
  for (size_t row = 0; row < page->table.size(); ++row) {
    const option_description &r = page->table[row];
    if (r.choice) continue;
    // A built-in string travels as its number in the pointer; otherwise the pointer leads into the
    // table's own string, not a copy.
    auto name_of = [](const option_description &x) {
      return x.name_id ? reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(x.name_id)) : x.name.c_str();
    };
    if (r.keyword[0] == '+') {
      OPTITEM header{};
      header.cbSize = sizeof header;
      header.Level = 0;
      header.pName = name_of(r);
      page->items.push_back(header);
      continue;
    }
    // Built entries follow table order, so one cursor is enough. A feature without an entry gets
    // no item and the cursor stays put.
    if (next_built >= page->built.size() || page->built[next_built].row != row) continue;
    const opt_item &b = page->built[next_built];
    OPTTYPE &type = page->types[next_built];
    type.cbSize = sizeof type;
    type.Type = static_cast<BYTE>(r.value);
    type.Count = static_cast<WORD>(b.choices);
    type.pOptParam = page->params.data() + next_param;
    for (int c = 0; c < b.choices; ++c) {
      OPTPARAM &p = page->params[next_param++];
      // A feature's choices are the rows directly after it, hence row + 1 + c.
      const option_description &choice = page->table[row + 1 + static_cast<size_t>(c)];
      p.cbSize = sizeof p;
      p.pData = name_of(choice);
      p.IconID = static_cast<ULONG_PTR>(choice.value);
    }
    OPTITEM item{};
    item.cbSize = sizeof item;
    item.Level = 1;
    item.pName = name_of(r);
    item.Sel = b.selection;
    item.pOptType = &type;
    // The field is an unsigned byte, so a mark of -1 has to become 0.
    item.DMPubID = static_cast<BYTE>(r.mark > 0 ? r.mark : 0);
    // This index leads apply_items back to the built entry.
    item.UserData = next_built;
    page->items.push_back(item);
    ++next_built;
  }
}

// Acts on "apply now" only. The selections are laid over a copy of the built entries, which goes
// to apply_opt_items with the table it was built from.
LONG apply_items(CPSUICBPARAM *param, bool tree) {
  if (!param || param->Reason != CPSUICB_REASON_APPLYNOW) return CPSUICB_ACTION_NONE;
  auto *d = reinterpret_cast<sheet_page_data *>(param->UserData);
  if (!d) return CPSUICB_ACTION_NONE;
  item_page &page = tree ? d->tree : d->standard;
  std::vector<opt_item> selected = page.built;
  // Group headers have no option type and a UserData of 0; without the test they would overwrite
  // the first feature's selection.
  for (const auto &item : page.items)
    if (item.pOptType && item.UserData < selected.size()) selected[item.UserData].selection = item.Sel;
  apply_opt_items(&d->options, page.table, selected);
  return CPSUICB_ACTION_NONE;
}

LONG_PTR add_item_page(sheet_page_data *d, item_page *page, const wchar_t *caller, _CPSUICALLBACK callback,
                       void *special, LPCWSTR item_name) {
  COMPROPSHEETUI ui{};
  ui.cbSize = sizeof ui;
  ui.Flags = CPSUIF_UPDATE_PERMISSION;
  ui.hInstCaller = d->param->hModule;
  ui.pCallerName = caller;
  ui.UserData = reinterpret_cast<ULONG_PTR>(d);
  ui.pfnCallBack = callback;
  ui.pOptItem = page->items.data();
  ui.cOptItem = static_cast<WORD>(page->items.size());
  ui.pDlgPage = special;
  ui.IconID = 64062;
  ui.pOptItemName = item_name;
  ui.CallerVersion = 0x100;
  ui.OptItemVersion = 0x100;
  return d->last_result = d->sheet_function(d->sheet, CPSFUNC_ADD_PCOMPROPSHEETUIW, reinterpret_cast<LPARAM>(&ui), 0);
}

// Asks for text rather than a number, so an option that is not numeric also counts as present.
bool has_feature(sheet_page_data *d, const char *feature) {
  char text[64];
  return SUCCEEDED(get_feature_option(&d->options, feature, nullptr, text, sizeof text));
}

LONG_PTR init_sheet(PROPSHEETUI_INFO *info, IPrintCoreUI2 *core) {
  auto *param = reinterpret_cast<OEMUIPSPARAM *>(info->lParamInit);
  if (!param || !core) return E_FAIL;
  auto *d = new (std::nothrow) sheet_page_data;
  if (!d) return E_FAIL;
  d->param = param;
  d->sheet = info->hComPropSheet;
  d->sheet_function = info->pfnComPropSheet;
  info->UserData = reinterpret_cast<ULONG_PTR>(d);

  print_options_state &o = d->options;
  o.driver_object = param->poemuiobj;
  o.core = core;
  o.printer = param->hPrinter;
  o.heap = param->hOEMHeap;
  o.private_part = static_cast<oem_devmode *>(param->pOEMDM);
  o.public_dm = param->pPublicDM;

  // the message language
  char languages[1024] = {};
  DWORD needed = 0;
  const char *language = "en";
  // The buffer starts zeroed and its last byte is withheld from the call, so the text stays
  // terminated. Only the first two letters of the first option listed decide; otherwise English
  // stays.
  if (SUCCEEDED(core->EnumOptions(o.driver_object, 0, "kalmLanguage", languages, sizeof languages - 1, &needed)) &&
      strncmp(languages, "de", 2) == 0)
    language = "de";
  build_text_table(language);

  d->instance = read_instance(d->options.printer);
  d->config_dir = settings_directory();
  // The tail is 20 characters long, so a folder of at most 491 gives a path of at most 511, or 512
  // with its terminator.
  if (d->config_dir.size() < 492) {
    wchar_t tail[64];
    // the platform joins a folder and a file name with '/'
    swprintf(tail, 64, L"/ink/printer%.04d.ink", d->instance % 10000);
    o.ink_file = d->config_dir + tail;
  }
  if (param->pPrinterName) o.printer_name = param->pPrinterName;
  o.module = static_cast<HINSTANCE>(param->hModule);
  init_print_options(&o);
  // Must come before document_page_set, which chooses the pages by GUI mode and screen printing.
  read_gui_settings(d);

  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) version.dwMajorVersion = 10;
  size_t standard_at = 0;
  std::vector<sheet_page> pages =
      document_page_set(version.dwMajorVersion, version.dwMinorVersion, d->gui_mode, d->screen_printing, &standard_at);
  build_items(d, &d->standard, standard_descriptions(has_feature(d, "Duplex")));
  // Runs one step past the last page so that the standard page can also come last: with 3 pages
  // and standard_at 3, it is added at i = 3, just before the break.
  for (size_t i = 0; i <= pages.size(); ++i) {
    if (i == standard_at)
      add_item_page(d, &d->standard, L"Quillverse Driver", standard_items_callback, CPSUI_PDLGPAGE_DOCPROP,
                    L"Optname");
    if (i == pages.size()) break;
    const sheet_page &p = pages[i];
    // The slot's address becomes the page's lParam, so it has to be the one inside the sheet data,
    // not a local.
    page_slot &slot = d->slots[p.position];
    slot.position = p.position;
    slot.data = d;
    d->titles[p.position] = platform::utf8_to_wide(get_ui_text(p.title_key, 0));
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.hInstance = param->hModule;
    page.pszTemplate = MAKEINTRESOURCEW(p.dialog);
    page.pszTitle = d->titles[p.position].c_str();
    page.pfnDlgProc = document_page_proc;
    page.lParam = reinterpret_cast<LPARAM>(&slot);
    HANDLE context = get_activation_context();
    // hActCtx only counts with its flag, so both are set together or not at all.
    if (context != INVALID_HANDLE_VALUE) {
      page.dwFlags |= PSP_USEFUSIONCONTEXT;
      page.hActCtx = context;
    }
    d->last_result = d->sheet_function(d->sheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
    slot.page = reinterpret_cast<void *>(d->last_result);
  }
  std::vector<std::string> tree = build_tree_feature_list(&o);
  if (!tree.empty()) {
    build_items(d, &d->tree, build_option_descriptions(&o, tree));
    d->tree.name = o.printer_name;
    add_item_page(d, &d->tree, L"Orvantis Driver", tree_items_callback, CPSUI_PDLGPAGE_TREEVIEWONLY,
                  d->tree.name.c_str());
  }
  info->Result = 1;
  return 1;
}

}  // namespace

LONG standard_items_callback(CPSUICBPARAM *param) { return apply_items(param, false); }
LONG tree_items_callback(CPSUICBPARAM *param) { return apply_items(param, true); }

LONG_PTR document_page_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return page_dialog_proc(window, message, wparam, lparam);
}

// What param points to depends on the reason: a header to fill or a result to pass on. An info of
// another version is refused before any other field is read.
LONG_PTR add_document_pages(PROPSHEETUI_INFO *info, LPARAM param, IPrintCoreUI2 *core) {
  if (!info || info->Version != PROPSHEETUI_INFO_VERSION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_FAIL;
  }
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT:
      return init_sheet(info, core);
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto *header = reinterpret_cast<PROPSHEETUI_INFO_HEADER *>(param);
      if (header) header->pTitle = L"Print";
      info->Result = 1;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      delete reinterpret_cast<sheet_page_data *>(info->UserData);
      info->UserData = 0;
      info->Result = 1;
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto *result = reinterpret_cast<SETRESULT_INFO *>(param);
      if (result) info->Result = static_cast<ULONG_PTR>(result->Result);
      return 0;
    }
    case PROPSHEETUI_REASON_GET_ICON:
      info->Result = 0;
      return 1;
    default:
      return 1;
  }
}

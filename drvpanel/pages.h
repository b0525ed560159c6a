// The document property sheet the plug-in builds through the common property sheet UI:
// its dialog pages, the standard page of orientation, page order, duplex and pages per
// sheet, and the tree page of the queue's remaining features.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drvpanel/sheet.h"
#include "platform/win32_cpsui.h"

struct sheet_page_data;

// A page's slot, its dialog's parameter.
struct page_slot {
  int position;
  void *page;
  sheet_page_data *data;
};

// The option items of one option-item page and the records they point into.
struct item_page {
  std::vector<option_description> table;
  std::vector<opt_item> built;
  std::vector<OPTITEM> items;
  std::vector<OPTTYPE> types;
  std::vector<OPTPARAM> params;
  std::wstring name;
};

// The sheet's data; the driver's object, UI core, printer, heap and DEVMODE parts are
// those of its option state.
struct sheet_page_data {
  HANDLE sheet = nullptr;
  PFNCOMPROPSHEET sheet_function = nullptr;
  LONG_PTR last_result = 0;
  print_options_state options;
  page_slot slots[6] = {};
  OEMUIPSPARAM *param = nullptr;
  int instance = 0;
  int gui_mode = 0;
  bool screen_printing = false;
  std::wstring logo, config_dir;
  std::wstring titles[6];
  item_page standard, tree;
};

// The common property sheet UI callback of the document sheet.
LONG_PTR add_document_pages(PROPSHEETUI_INFO *info, LPARAM param, IPrintCoreUI2 *core);
// The dialog procedure of the document pages.
LONG_PTR document_page_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LONG standard_items_callback(CPSUICBPARAM *param);
LONG tree_items_callback(CPSUICBPARAM *param);

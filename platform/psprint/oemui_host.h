// The PostScript driver's host of a queue's user-interface plug-in. The queue's driver
// names the plug-in in its OEM file (a dependent ".ini" file with "[OEMFiles]" and
// "OEMConfigFile1=NAME", NAME a file of the driver directory). The host loads it, gets
// its class factory through DllGetClassObject, makes the plug-in object, asks it for
// IPrintOemUI2, reads its signature, version and wanted helpers through GetInfo, and
// publishes the driver's UI core and then its core helper, both answered from the
// queue's PPD. It keeps the plug-in's part of the DEVMODE through DevMode and passes the
// document events of a job.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/win32.h"
#include "platform/win32_cpsui.h"

namespace platform {

class ps_core_ui;
class ps_core_helper;
class oemui_host;

class oemui_host {
 public:
  oemui_host();
  ~oemui_host();
  oemui_host(const oemui_host &) = delete;
  oemui_host &operator=(const oemui_host &) = delete;

  // Loads the plug-in of the queue: 0 loaded, 1 the driver names none (the driver works
  // without), -1 with a message when the named plug-in cannot be loaded or refuses.
  int open(const std::wstring &printer, std::string *error);
  // Loads a plug-in file for a PPD.
  int open_module(const std::string &module, const std::string &ppd, std::string *error);
  // Releases the plug-in object and its factory and unloads the module when it allows
  // it; returns what DllCanUnloadNow answered (S_OK when nothing was loaded).
  HRESULT close();

  IPrintOemUI2 *plugin() const { return plugin_; }
  DWORD signature() const { return signature_; }
  DWORD version() const { return version_; }
  // The driver's UI core that the plug-in was given (null before open).
  IPrintCoreUI2 *core() const;
  // References held on the driver's objects (the host's own one included).
  ULONG core_references() const;
  ULONG helper_references() const;

  // Size of the plug-in's DEVMODE part (0 without a plug-in).
  DWORD oem_size();
  // The plug-in's default part into out (oem_size() bytes).
  bool oem_default(PDEVMODEW public_dm, void *out);
  // The part of an incoming DEVMODE made valid: the default merged with in.
  bool oem_merge(PDEVMODEW public_dm, const void *in, void *out);

  // Asks the plug-in which events it wants (once per host).
  void query_filter();
  // Passes one document event the plug-in asked for; its result, DOCUMENTEVENT_UNSUPPORTED
  // for an event it does not take or without a plug-in.
  int document_event(HANDLE printer, int escape, ULONG in_size, void *in, ULONG out_size, void *out);

 private:
  int load(const std::string &module, std::string *error);

  void *module_ = nullptr;
  IClassFactory *factory_ = nullptr;
  IPrintOemUI2 *plugin_ = nullptr;
  ps_core_ui *core_ = nullptr;
  ps_core_helper *helper_ = nullptr;
  LPFNCANUNLOADNOW can_unload_ = nullptr;
  BOOL (*entry_)(HANDLE, DWORD, void *) = nullptr;
  HANDLE module_handle_ = nullptr;
  DWORD signature_ = 0;
  DWORD version_ = 0;
  DWORD helpers_ = 0;
  bool filtered_ = false;
  bool filter_asked_ = false;
  std::vector<DWORD> events_;
  friend class document_sheet;
};

// The document (or device) property sheet of a hosted plug-in, without a screen: the sheet
// function records the pages the plug-in adds into a property sheet frame, whose dialog
// pages are made when first shown; option-item pages are applied by calling their
// callback as the common property sheet UI does.
class document_sheet {
 public:
  struct dialog_page {
    int dialog;
    std::wstring title;
    DWORD flags;
    DLGPROC procedure;
    LPARAM parameter;
    void *handle;  // what the sheet function answered
  };
  struct item_page {
    std::wstring caller, item_name;
    void *special;
    DWORD flags;
    _CPSUICALLBACK callback;
    ULONG_PTR user_data;
    OPTITEM *items;
    WORD count;
  };

  document_sheet() = default;
  ~document_sheet();
  document_sheet(const document_sheet &) = delete;
  document_sheet &operator=(const document_sheet &) = delete;

  // Asks the host's plug-in for its pages (the INIT reason); the plug-in's answer. A
  // device sheet (the printer's properties) asks for its device pages.
  HRESULT open(oemui_host *host, const std::wstring &printer_name, HANDLE printer = nullptr, bool device = false);
  // Ends the sheet: its pages are destroyed, then the plug-in is told (the DESTROY reason).
  void close();
  // The Apply of one option-item page alone; the callback's answer.
  LONG apply(size_t item_page);
  // A dialog page shown (made and initialised the first time); null when it cannot be.
  HWND show(size_t dialog_page);
  // The sheet's buttons: OK and Apply tell every page Apply, Cancel tells the made
  // dialog pages PSN_RESET.
  bool ok() { return frame_ && frame_->apply(true); }
  bool apply_now() { return frame_ && frame_->apply(false); }
  void cancel() {
    if (frame_) frame_->cancel();
  }
  property_sheet *frame() { return frame_.get(); }

  std::vector<dialog_page> pages;
  std::vector<item_page> item_pages;
  PROPSHEETUI_INFO info{};
  std::vector<std::pair<LPARAM, LONG_PTR>> set_results;  // CPSFUNC_SET_RESULT calls: page, result
  std::vector<BYTE> oem_part;                           // the plug-in's part of the DEVMODE

 private:
  static LONG_PTR sheet_function(HANDLE sheet, UINT function, LPARAM param1, LPARAM param2);
  HRESULT tell_plugin();
  oemui_host *host_ = nullptr;
  bool device_ = false;
  std::unique_ptr<property_sheet> frame_;
  OEMUIPSPARAM param_{};
  std::wstring printer_name_;
  DEVMODEW public_dm_{};
};

// The OEM file that a driver's dependent files name, and the plug-in it names (empty
// when none).
std::string oemui_plugin_of(const std::vector<std::string> &dependent_files);

}  // namespace platform

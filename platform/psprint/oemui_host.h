// The PostScript driver's host of a queue's user-interface plug-in. The queue's driver
// names the plug-in in its OEM file (a dependent ".ini" file with "[OEMFiles]" and
// "OEMConfigFile1=NAME", NAME a file of the driver directory). The host loads it, gets
// its class factory through DllGetClassObject, makes the plug-in object, asks it for
// IPrintOemUI2, reads its signature, version and wanted helpers through GetInfo, and
// publishes the driver's UI core and then its core helper, both answered from the
// queue's PPD. It keeps the plug-in's part of the DEVMODE through DevMode and passes the
// document events of a job.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

class ps_core_ui;
class ps_core_helper;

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
};

// The OEM file that a driver's dependent files name, and the plug-in it names (empty
// when none).
std::string oemui_plugin_of(const std::vector<std::string> &dependent_files);

}  // namespace platform

// drvpanel: the PostScript driver's user-interface plug-in, an in-process COM server.
// The class factory, the plug-in object with its twenty operations in IPrintOemUI2
// order, the plug-in's private part of the DEVMODE and the activation context of its
// property pages.
#pragma once

#include "platform/win32.h"

#define DRVPANEL_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in's part of the DEVMODE (the driver keeps it behind the public DEVMODE).
struct oem_devmode {
  DWORD size;       // always 24
  DWORD signature;  // OEM_SIGNATURE
  DWORD version;    // always OEM_VERSION
  DWORD value1;     // 0 to 100
  DWORD value2;     // 0 to 100
  LONG change_counter;  // raised at every Apply of a document property page
};
static_assert(sizeof(oem_devmode) == 24, "the DEVMODE part is 24 bytes");

// "KALM", the first character in the most significant byte
#define OEM_SIGNATURE 0x4B414C4Du
#define OEM_VERSION 5u
#define OEM_VALUE_MAX 100u

// Copies the part of the input over the output where both are ours, as far as the
// smallest of the buffer and the two size fields go; stamps size and version. FALSE and
// nothing changed when a part is missing or the buffer is below 24 bytes.
BOOL convert_oem_devmode(const oem_devmode *in, oem_devmode *out, DWORD buffer_size);

class IOemUI final : public IPrintOemUI2 {
 public:
  IOemUI();

  HRESULT QueryInterface(REFIID riid, void **object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetInfo(DWORD mode, void *buffer, DWORD size, DWORD *needed) override;
  HRESULT DevMode(DWORD mode, POEMDMPARAM param) override;
  HRESULT PublishDriverInterface(IUnknown *driver) override;
  HRESULT CommonUIProp(DWORD mode, POEMCUIPPARAM param) override;
  HRESULT DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM param) override;
  HRESULT DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM param) override;
  HRESULT DevQueryPrintEx(POEMUIOBJ obj, PDEVQUERYPRINT_INFO info, PDEVMODEW public_dm, void *oem_dm) override;
  HRESULT DeviceCapabilities(POEMUIOBJ obj, HANDLE printer, LPWSTR device, WORD capability, void *output,
                             PDEVMODEW public_dm, void *oem_dm, DWORD old_result, DWORD *result) override;
  HRESULT UpgradePrinter(DWORD level, BYTE *driver_upgrade_info) override;
  HRESULT PrinterEvent(LPWSTR printer, INT driver_event, DWORD flags, LPARAM param) override;
  HRESULT DriverEvent(DWORD driver_event, DWORD level, LPBYTE driver_info, LPARAM param) override;
  HRESULT QueryColorProfile(HANDLE printer, POEMUIOBJ obj, PDEVMODEW public_dm, void *oem_dm, ULONG query_mode,
                            void *profile, ULONG *size, FLONG *flags) override;
  HRESULT FontInstallerDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  HRESULT UpdateExternalFonts(HANDLE printer, HANDLE heap, LPWSTR cartridges) override;
  HRESULT QueryJobAttributes(HANDLE printer, PDEVMODEW devmode, DWORD level, LPBYTE output) override;
  HRESULT HideStandardUI(DWORD mode) override;
  HRESULT DocumentEvent(HANDLE printer, HDC dc, INT escape, ULONG in_size, void *in, ULONG out_size, void *out,
                        INT *result) override;

 private:
  ~IOemUI();
  volatile LONG m_cRef;
  IPrintCoreUI2 *m_pCoreUI;
  IPrintCoreHelperPS *m_pCoreHelper;
};

class IOemCF final : public IClassFactory {
 public:
  IOemCF() : m_cRef(1) {}
  HRESULT QueryInterface(REFIID riid, void **object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  ~IOemCF() = default;
  volatile LONG m_cRef;
};

DRVPANEL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **object);
DRVPANEL_EXPORT HRESULT DllCanUnloadNow(void);
// The module's entry; the loader calls it as DllMain.
BOOL drvpanel_dll_main(HANDLE module, DWORD reason, void *reserved);
DRVPANEL_EXPORT BOOL DllMain(HANDLE module, DWORD reason, void *reserved);

// The activation context of the property pages (common controls 6), made on first use;
// INVALID_HANDLE_VALUE when it cannot be made (the next call tries again).
HANDLE get_activation_context();

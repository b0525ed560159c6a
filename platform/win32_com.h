// Windows interfaces of the platform layer: COM basics (GUIDs, IUnknown, the class
// factory, interlocked counts), activation contexts, and the PostScript driver's
// user-interface plug-in interfaces (IPrintOemUI2 and what the driver publishes to it).
// Interfaces are abstract classes whose virtual functions stand in the Windows slot
// order; they have no virtual destructor, which would add slots: an object frees itself
// in Release.
#pragma once

#include <cstring>

#include "platform/win32.h"

// ---------------------------------------------------------------- COM basics
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, IID, CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)

typedef LONG_PTR LPARAM;
typedef ULONG_PTR WPARAM;
typedef ULONG FLONG;
typedef void *HMODULE;

inline LONG InterlockedIncrement(volatile LONG *value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG *value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// The entry points of an in-process server, looked up by name.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, void **object);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);

// A module's entry at load and unload (the loader calls it with the module handle).
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// ---------------------------------------------------------------- activation contexts
// A module's resources are data symbols it exports: resource id N of type RT_MANIFEST is
// the text "platform_manifest_N" (the manifest's XML, ended by a zero byte).
#define MAKEINTRESOURCEW(i) ((LPCWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#define CREATEPROCESS_MANIFEST_RESOURCE_ID 1
#define ISOLATIONAWARE_MANIFEST_RESOURCE_ID 2

#define ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID 0x00000001
#define ACTCTX_FLAG_LANGID_VALID 0x00000002
#define ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID 0x00000004
#define ACTCTX_FLAG_RESOURCE_NAME_VALID 0x00000008
#define ACTCTX_FLAG_SET_PROCESS_DEFAULT 0x00000010
#define ACTCTX_FLAG_APPLICATION_NAME_VALID 0x00000020
#define ACTCTX_FLAG_HMODULE_VALID 0x00000080

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_SXS_CANT_GEN_ACTCTX 14001L

typedef struct tagACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  USHORT_ wProcessorArchitecture;
  WORD wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
} ACTCTXW, *PACTCTXW;
typedef const ACTCTXW *PCACTCTXW;

// The source is a loaded module's file (or a manifest file without a resource name);
// INVALID_HANDLE_VALUE with the last error on failure.
HANDLE CreateActCtxW(PCACTCTXW context);
void ReleaseActCtx(HANDLE context);
// The manifest text of an activation context (empty for an unknown handle); the layer's
// own, for tests.
namespace platform {
const char *activation_context_manifest(HANDLE context);
}

// ---------------------------------------------------------------- the PostScript driver's UI plug-in
// The plug-in class the driver asks for, and the interfaces of both sides.
inline constexpr CLSID CLSID_OEMUI = {0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
inline constexpr IID IID_IPrintOemUI = {0xC6A7A9D0, 0x774C, 0x11D1, {0x94, 0x7F, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};
inline constexpr IID IID_IPrintOemUI2 = {0x292515F9, 0xB54B, 0x489B, {0x92, 0x75, 0xBA, 0xB5, 0x68, 0x21, 0x39, 0x5E}};
inline constexpr IID IID_IPrintCoreUI2 = {0x085CCFCA, 0x3ADF, 0x4C9E, {0xB4, 0x91, 0xD8, 0x51, 0xA6, 0xED, 0xC9, 0x97}};
inline constexpr IID IID_IPrintCoreHelperPS = {0xC2C14F6F, 0x95D3, 0x4D63, {0x96, 0xCF, 0x6B, 0xD9, 0xE6, 0xC9, 0x07, 0xC2}};

// GetInfo modes
#define OEMGI_GETSIGNATURE 1
#define OEMGI_GETINTERFACEVERSION 2
#define OEMGI_GETVERSION 3
#define OEMGI_GETPUBLISHERINFO 4
#define OEMGI_GETREQUESTEDHELPERINTERFACES 5
#define OEMPUBLISH_DEFAULT 0
#define OEMPUBLISH_IPRINTCOREHELPER 1

// DevMode modes
#define OEMDM_SIZE 1
#define OEMDM_DEFAULT 2
#define OEMDM_CONVERT 3
#define OEMDM_MERGE 4

// HideStandardUI modes
#define OEMCUIP_DOCPROP 1
#define OEMCUIP_PRNPROP 2

// QueryColorProfile: the data names a profile file
#define QCP_DEVICEPROFILE 0
#define QCP_SOURCEPROFILE 1
#define QCP_PROFILEMEMORY 1
#define QCP_PROFILEDISK 2

// The header of a plug-in's part of the DEVMODE (the driver stores the parts behind its own).
typedef struct _OEM_DMEXTRAHEADER {
  DWORD dwSize;
  DWORD dwSignature;
  DWORD dwVersion;
} OEM_DMEXTRAHEADER, *POEM_DMEXTRAHEADER;

typedef struct _OEMDMPARAM {
  DWORD cbSize;
  void *pdriverobj;
  HANDLE hPrinter;
  HANDLE hModule;
  PDEVMODEW pPublicDMIn;
  PDEVMODEW pPublicDMOut;
  void *pOEMDMIn;
  void *pOEMDMOut;
  DWORD cbBufSize;
} OEMDMPARAM, *POEMDMPARAM;

typedef void *POEMUIOBJ;
typedef void *POEMCUIPPARAM;
typedef struct _PROPSHEETUI_INFO *PPROPSHEETUI_INFO;
typedef void *PDEVQUERYPRINT_INFO;

// Document events (DrvDocumentEvent escapes) and their results
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13
#define DOCUMENTEVENT_QUERYFILTER 14
#define DOCUMENTEVENT_FAILURE (-1)
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_SUCCESS 1

// The record of QUERYFILTER: the plug-in names the events it wants.
typedef struct _DOCEVENT_FILTER {
  UINT cElementsAllocated;
  UINT cElementsNeeded;
  UINT cElementsReturned;
  DWORD aDocEventCall[1];
} DOCEVENT_FILTER, *PDOCEVENT_FILTER;

// What the driver publishes: its UI core ...
struct IPrintCoreUI2 : IUnknown {
  // IPrintOemDriverUI
  virtual HRESULT DrvGetDriverSetting(void *pci, LPCSTR feature, void *output, DWORD size, DWORD *needed,
                                      DWORD *options_returned) = 0;
  virtual HRESULT DrvUpgradeRegistrySetting(HANDLE printer, LPCSTR feature, LPCSTR option) = 0;
  virtual HRESULT DrvUpdateUISetting(void *pci, void *opt_item, DWORD previous_selection, DWORD mode) = 0;
  // IPrintCoreUI2; lists are "a\0b\0\0" (multi-strings)
  virtual HRESULT GetOptions(POEMUIOBJ obj, DWORD flags, LPCSTR features_requested, DWORD in_size, LPSTR out,
                             DWORD size, DWORD *needed) = 0;
  virtual HRESULT SetOptions(POEMUIOBJ obj, DWORD flags, LPCSTR feature_options, DWORD in_size, DWORD *result) = 0;
  virtual HRESULT EnumConstrainedOptions(POEMUIOBJ obj, DWORD flags, LPCSTR feature, LPSTR out, DWORD size,
                                         DWORD *needed) = 0;
  virtual HRESULT WhyConstrained(POEMUIOBJ obj, DWORD flags, LPCSTR feature, LPCSTR option, LPSTR out, DWORD size,
                                 DWORD *needed) = 0;
  virtual HRESULT GetGlobalAttribute(POEMUIOBJ obj, DWORD flags, LPCSTR attribute, DWORD *type, BYTE *data,
                                     DWORD size, DWORD *needed) = 0;
  virtual HRESULT GetFeatureAttribute(POEMUIOBJ obj, DWORD flags, LPCSTR feature, LPCSTR attribute, DWORD *type,
                                      BYTE *data, DWORD size, DWORD *needed) = 0;
  virtual HRESULT GetOptionAttribute(POEMUIOBJ obj, DWORD flags, LPCSTR feature, LPCSTR option, LPCSTR attribute,
                                     DWORD *type, BYTE *data, DWORD size, DWORD *needed) = 0;
  virtual HRESULT EnumFeatures(POEMUIOBJ obj, DWORD flags, LPSTR out, DWORD size, DWORD *needed) = 0;
  virtual HRESULT EnumOptions(POEMUIOBJ obj, DWORD flags, LPCSTR feature, LPSTR out, DWORD size, DWORD *needed) = 0;
  virtual HRESULT QuerySimulationSupport(HANDLE printer, DWORD level, BYTE *caps, DWORD size, DWORD *needed) = 0;
};

// SetOptions: keep the conflicts the new options make; what remained
#define SETOPTIONS_FLAG_RESOLVE_CONFLICT 0x00000001
#define SETOPTIONS_FLAG_KEEP_CONFLICT 0x00000002
#define SETOPTIONS_RESULT_NO_CONFLICT 0
#define SETOPTIONS_RESULT_CONFLICT_RESOLVED 1
#define SETOPTIONS_RESULT_CONFLICT_REMAINED 2

typedef struct _PRINT_FEATURE_OPTION {
  LPCSTR pszFeature;
  LPCSTR pszOption;
} PRINT_FEATURE_OPTION;

#define kADT_ASCII 1
#define kADT_UNICODE 2  // a zero-ended WCHAR string

// ... and its core helper; the texts and lists it hands out stay valid while it lives.
struct IPrintCoreHelperPS : IUnknown {
  // IPrintCoreHelper
  virtual HRESULT GetOption(const DEVMODEW *devmode, DWORD size, LPCSTR feature, LPCSTR *option) = 0;
  virtual HRESULT SetOptions(DEVMODEW *devmode, DWORD size, BOOL resolve_conflicts, const PRINT_FEATURE_OPTION *pairs,
                             DWORD count, DWORD *written, DWORD *result) = 0;
  virtual HRESULT EnumConstrainedOptions(const DEVMODEW *devmode, DWORD size, LPCSTR feature, LPCSTR **options,
                                         DWORD *count) = 0;
  virtual HRESULT WhyConstrained(const DEVMODEW *devmode, DWORD size, LPCSTR feature, LPCSTR option,
                                 const PRINT_FEATURE_OPTION **constraints, DWORD *count) = 0;
  virtual HRESULT EnumFeatures(LPCSTR **features, DWORD *count) = 0;
  virtual HRESULT EnumOptions(LPCSTR feature, LPCSTR **options, DWORD *count) = 0;
  virtual HRESULT GetFontSubstitution(LPCWSTR true_type_font, LPCWSTR *device_font) = 0;
  virtual HRESULT SetFontSubstitution(LPCWSTR true_type_font, LPCWSTR device_font) = 0;
  virtual HRESULT CreateInstanceOfMSXMLObject(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid,
                                              void **object) = 0;
  // IPrintCoreHelperPS
  virtual HRESULT GetGlobalAttribute(LPCSTR attribute, DWORD *type, BYTE **data, DWORD *size) = 0;
  virtual HRESULT GetFeatureAttribute(LPCSTR feature, LPCSTR attribute, DWORD *type, BYTE **data, DWORD *size) = 0;
  virtual HRESULT GetOptionAttribute(LPCSTR feature, LPCSTR option, LPCSTR attribute, DWORD *type, BYTE **data,
                                     DWORD *size) = 0;
};

// The plug-in's side, in IPrintOemCommon, IPrintOemUI, IPrintOemUI2 order.
struct IPrintOemUI2 : IUnknown {
  // IPrintOemCommon
  virtual HRESULT GetInfo(DWORD mode, void *buffer, DWORD size, DWORD *needed) = 0;
  virtual HRESULT DevMode(DWORD mode, POEMDMPARAM param) = 0;
  // IPrintOemUI
  virtual HRESULT PublishDriverInterface(IUnknown *driver) = 0;
  virtual HRESULT CommonUIProp(DWORD mode, POEMCUIPPARAM param) = 0;
  virtual HRESULT DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM param) = 0;
  virtual HRESULT DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM param) = 0;
  virtual HRESULT DevQueryPrintEx(POEMUIOBJ obj, PDEVQUERYPRINT_INFO info, PDEVMODEW public_dm, void *oem_dm) = 0;
  virtual HRESULT DeviceCapabilities(POEMUIOBJ obj, HANDLE printer, LPWSTR device, WORD capability, void *output,
                                     PDEVMODEW public_dm, void *oem_dm, DWORD old_result, DWORD *result) = 0;
  virtual HRESULT UpgradePrinter(DWORD level, BYTE *driver_upgrade_info) = 0;
  virtual HRESULT PrinterEvent(LPWSTR printer, INT driver_event, DWORD flags, LPARAM param) = 0;
  virtual HRESULT DriverEvent(DWORD driver_event, DWORD level, LPBYTE driver_info, LPARAM param) = 0;
  virtual HRESULT QueryColorProfile(HANDLE printer, POEMUIOBJ obj, PDEVMODEW public_dm, void *oem_dm,
                                    ULONG query_mode, void *profile, ULONG *size, FLONG *flags) = 0;
  virtual HRESULT FontInstallerDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual HRESULT UpdateExternalFonts(HANDLE printer, HANDLE heap, LPWSTR cartridges) = 0;
  // IPrintOemUI2
  virtual HRESULT QueryJobAttributes(HANDLE printer, PDEVMODEW devmode, DWORD level, LPBYTE output) = 0;
  virtual HRESULT HideStandardUI(DWORD mode) = 0;
  virtual HRESULT DocumentEvent(HANDLE printer, HDC dc, INT escape, ULONG in_size, void *in, ULONG out_size,
                                void *out, INT *result) = 0;
};

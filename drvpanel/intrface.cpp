// The COM objects of the plug-in: the exported entry points, the class factory and the
// plug-in object, with the private DEVMODE part and the activation context.
#include "drvpanel/intrface.h"

#include "drvpanel/info.h"
#include "drvpanel/pages.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <vector>

namespace {

HANDLE g_module = nullptr;
// Raised by the constructor of IOemUI and lowered by its destructor. DllCanUnloadNow reads it
// together with g_server_locks, and threads may create and release objects at the same time, so
// both counters change only through interlocked calls.
volatile LONG g_live_objects = 0;
volatile LONG g_server_locks = 0;
// written without a lock: two threads may both make a context, one handle wins
std::atomic<HANDLE> g_activation_context{INVALID_HANDLE_VALUE};

HRESULT fail(DWORD error) {
  SetLastError(error);
  return E_FAIL;
}

void stamp(oem_devmode *part) {
  part->size = sizeof(oem_devmode);
  part->signature = OEM_SIGNATURE;
  part->version = OEM_VERSION;
}

// values beyond the range are not ours to keep
void clamp_values(oem_devmode *part) {
  // A value of 101 goes back to 0, which is also what OEMDM_DEFAULT writes, and not to the nearest
  // bound of 100. The fields are unsigned, so no lower test is needed.
  if (part->value1 > OEM_VALUE_MAX) part->value1 = 0;
  if (part->value2 > OEM_VALUE_MAX) part->value2 = 0;
}

}  // namespace

// The manifest resource (id 2) of the module: the property pages use common controls 6.
DRVPANEL_EXPORT const char platform_manifest_2[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <assemblyIdentity name=\"Kalmoor.Orvantis.DriverUI\" version=\"1.0.0.0\" type=\"win32\"/>\n"
    "  <description>Kalmoor printer driver user interface</description>\n"
    "  <dependency>\n"
    "    <dependentAssembly>\n"
    "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
    "                        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
    "    </dependentAssembly>\n"
    "  </dependency>\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <windowsSettings>\n"
    "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\n"
    "    </windowsSettings>\n"
    "  </application>\n"
    "</assembly>\n";

// ---------------------------------------------------------------- exports

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **object) {
  if (object) *object = nullptr;
  if (!IsEqualGUID(clsid, CLSID_OEMUI)) return CLASS_E_CLASSNOTAVAILABLE;
  // The factory starts with one reference, owned by this function. QueryInterface adds the
  // caller's, and Release gives up the first: the count goes 1, 2, 1 on success and 1, 0 on a
  // refused interface, which deletes the factory. CreateInstance hands over its object in the same
  // way.
  IOemCF *factory = new IOemCF;
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

// Counts plug-in objects and server locks but not factories, so a client that holds only a factory
// must call LockServer to keep the module loaded.
HRESULT DllCanUnloadNow(void) {
  return g_live_objects == 0 && g_server_locks == 0 ? S_OK : S_FALSE;
}

BOOL drvpanel_dll_main(HANDLE module, DWORD reason, void *) {
  // The handle is kept because get_activation_context needs the file name of this module, not that
  // of the host process.
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

BOOL DllMain(HANDLE module, DWORD reason, void *reserved) { return drvpanel_dll_main(module, reason, reserved); }

// ---------------------------------------------------------------- the class factory

HRESULT IOemCF::QueryInterface(REFIID riid, void **object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG IOemCF::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG IOemCF::Release() {
  // The count is taken from the interlocked call and not read again from m_cRef: after the
  // decrement another thread may drop the last reference and delete the object.
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT IOemCF::CreateInstance(IUnknown *outer, REFIID riid, void **object) {
  if (object) *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IOemUI *ui = new IOemUI;
  HRESULT hr = ui->QueryInterface(riid, object);
  ui->Release();
  return hr;
}

HRESULT IOemCF::LockServer(BOOL lock) {
  if (lock)
    InterlockedIncrement(&g_server_locks);
  else
    InterlockedDecrement(&g_server_locks);
  return S_OK;
}

// ---------------------------------------------------------------- the plug-in object

IOemUI::IOemUI() : m_cRef(1), m_pCoreUI(nullptr), m_pCoreHelper(nullptr) { InterlockedIncrement(&g_live_objects); }

IOemUI::~IOemUI() { InterlockedDecrement(&g_live_objects); }

HRESULT IOemUI::QueryInterface(REFIID riid, void **object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPrintOemUI2)) {
    *object = static_cast<IPrintOemUI2 *>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG IOemUI::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG IOemUI::Release() {
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) {
    // Both interfaces are held from PublishDriverInterface on and are given back here, not in the
    // destructor. Either may still be null if the driver did not supply it.
    if (m_pCoreHelper) m_pCoreHelper->Release();
    m_pCoreHelper = nullptr;
    if (m_pCoreUI) m_pCoreUI->Release();
    m_pCoreUI = nullptr;
    assert(0 == m_cRef);
    delete this;
  }
  return static_cast<ULONG>(n);
}

// A supported mode answers with one DWORD. The needed size is set before the buffer is tested, so
// a caller may pass a null buffer first, take the size from the failed call and call again.
HRESULT IOemUI::GetInfo(DWORD mode, void *buffer, DWORD size, DWORD *needed) {
  if (!needed || (mode != OEMGI_GETSIGNATURE && mode != OEMGI_GETVERSION && mode != OEMGI_GETPUBLISHERINFO &&
                  mode != OEMGI_GETREQUESTEDHELPERINTERFACES))
    return fail(ERROR_INVALID_PARAMETER);
  *needed = sizeof(DWORD);
  if (!buffer || size < sizeof(DWORD)) return fail(ERROR_INSUFFICIENT_BUFFER);
  DWORD value = 0;
  switch (mode) {
    case OEMGI_GETSIGNATURE: value = OEM_SIGNATURE; break;
    case OEMGI_GETVERSION: value = OEM_VERSION; break;
    case OEMGI_GETREQUESTEDHELPERINTERFACES: value = OEMPUBLISH_IPRINTCOREHELPER; break;
    // Only OEMGI_GETPUBLISHERINFO gets here: the test at the top lets it pass, but there is no
    // publisher data to give, so the size goes back to 0.
    default:
      *needed = 0;
      return fail(ERROR_NOT_SUPPORTED);
  }
  memcpy(buffer, &value, sizeof value);
  return S_OK;
}

// The output counts as well as the input: its signature is compared and its size field limits the
// copy, so the caller must hand over an output with a filled header.
BOOL convert_oem_devmode(const oem_devmode *in, oem_devmode *out, DWORD buffer_size) {
  if (!in || !out || buffer_size < sizeof(oem_devmode)) return FALSE;
  // Zeroed before the copy, so that a value beyond the copied length does not keep old content.
  // With in->size 16 and the other limits at 24, the copy ends after value1 and value2 stays 0.
  out->value1 = 0;
  out->value2 = 0;
  // a size field below the header or beyond the driver's buffer is not a part of ours
  bool ours = in->signature == out->signature && in->size >= sizeof(OEM_DMEXTRAHEADER) && in->size <= buffer_size;
  if (ours) {
    DWORD n = buffer_size;
    if (in->size < n) n = in->size;
    if (out->size < n) n = out->size;
    if (n > sizeof(oem_devmode)) n = sizeof(oem_devmode);
    // The copy starts at the header and brings the input's size and version along, which is why
    // both are set again at the end.
    memmove(out, in, n);
    clamp_values(out);
  } else {
    out->signature = OEM_SIGNATURE;
  }
  out->size = sizeof(oem_devmode);
  out->version = OEM_VERSION;
  return TRUE;
}

HRESULT IOemUI::DevMode(DWORD mode, POEMDMPARAM param) {
  if (!param || mode < OEMDM_SIZE || mode > OEMDM_MERGE) return fail(ERROR_INVALID_PARAMETER);
  auto *out = static_cast<oem_devmode *>(param->pOEMDMOut);
  auto *in = static_cast<const oem_devmode *>(param->pOEMDMIn);
  switch (mode) {
    case OEMDM_SIZE:
      param->cbBufSize = sizeof(oem_devmode);
      break;
    case OEMDM_DEFAULT:
      // never beyond the part the driver hands over
      if (!out || param->cbBufSize < sizeof(oem_devmode)) return fail(ERROR_INVALID_PARAMETER);
      out->value1 = 0;
      out->value2 = 0;
      stamp(out);
      break;
    case OEMDM_CONVERT:
      convert_oem_devmode(in, out, param->cbBufSize);
      break;
    case OEMDM_MERGE:
      convert_oem_devmode(in, out, param->cbBufSize);
      if (out && param->cbBufSize >= sizeof(oem_devmode)) {
        // The conversion compares the two signatures only with each other. The stamp makes the
        // output carry OEM_SIGNATURE whichever way that comparison went.
        stamp(out);
        clamp_values(out);
      }
      break;
  }
  return S_OK;
}

// Fetches at most one interface a call: the first successful call gets the core UI and returns,
// and a later one gets the helper. Once both are held the driver is not asked again, so no
// reference is taken twice.
HRESULT IOemUI::PublishDriverInterface(IUnknown *driver) {
  if (m_pCoreUI && m_pCoreHelper) return S_OK;
  if (!driver) return E_FAIL;
  if (!m_pCoreUI) {
    HRESULT hr = driver->QueryInterface(IID_IPrintCoreUI2, reinterpret_cast<void **>(&m_pCoreUI));
    // Null marks an interface as still wanted here and as nothing to give back in Release, so a
    // failed query must leave null.
    if (FAILED(hr)) m_pCoreUI = nullptr;
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
  }
  HRESULT hr = driver->QueryInterface(IID_IPrintCoreHelperPS, reinterpret_cast<void **>(&m_pCoreHelper));
  if (FAILED(hr)) m_pCoreHelper = nullptr;
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

HRESULT IOemUI::CommonUIProp(DWORD, POEMCUIPPARAM) { return S_OK; }

// The property pages are not part of this plug-in build yet: the driver shows none of ours.
HRESULT IOemUI::DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM param) {
  return static_cast<HRESULT>(add_document_pages(info, param, m_pCoreUI));
}
HRESULT IOemUI::DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM param) {
  return static_cast<HRESULT>(add_device_pages(info, param, m_pCoreUI));
}

HRESULT IOemUI::DevQueryPrintEx(POEMUIOBJ, PDEVQUERYPRINT_INFO, PDEVMODEW, void *) { return E_NOTIMPL; }
HRESULT IOemUI::DeviceCapabilities(POEMUIOBJ, HANDLE, LPWSTR, WORD, void *, PDEVMODEW, void *, DWORD, DWORD *) {
  return E_NOTIMPL;
}
HRESULT IOemUI::UpgradePrinter(DWORD, BYTE *) { return E_NOTIMPL; }
HRESULT IOemUI::PrinterEvent(LPWSTR, INT, DWORD, LPARAM) { return E_NOTIMPL; }
HRESULT IOemUI::DriverEvent(DWORD, DWORD, LPBYTE, LPARAM) { return E_NOTIMPL; }

HRESULT IOemUI::QueryColorProfile(HANDLE, POEMUIOBJ, PDEVMODEW, void *, ULONG query_mode, void *profile,
                                  ULONG *size, FLONG *flags) {
  static const char k_profile[] = "OEMPROFILE.icm";
  const ULONG k_profile_size = 32;
  if (query_mode != QCP_DEVICEPROFILE || !size) return E_FAIL;
  // The name takes 15 of the 32 bytes, terminator included, and the memset leaves the rest zero. A
  // null or shorter buffer falls through to the end, which reports 32 as the size to bring.
  if (profile && *size >= k_profile_size) {
    memset(profile, 0, k_profile_size);
    memcpy(profile, k_profile, sizeof k_profile);
    *size = k_profile_size;
    if (flags) *flags = QCP_PROFILEDISK;
    return S_OK;
  }
  *size = k_profile_size;
  return fail(ERROR_INSUFFICIENT_BUFFER);
}

HRESULT IOemUI::FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) { return E_NOTIMPL; }
HRESULT IOemUI::UpdateExternalFonts(HANDLE, HANDLE, LPWSTR) { return E_NOTIMPL; }
HRESULT IOemUI::QueryJobAttributes(HANDLE, PDEVMODEW, DWORD, LPBYTE) { return E_NOTIMPL; }

// Our pages stand in for the driver's own, in the document and in the device sheet.
HRESULT IOemUI::HideStandardUI(DWORD) { return S_OK; }

// ---------------------------------------------------------------- activation context

HANDLE get_activation_context() {
  HANDLE cached = g_activation_context.load();
  if (cached != INVALID_HANDLE_VALUE) return cached;
  std::vector<WCHAR> path(MAX_PATH);
  DWORD n = 0;
  bool named = false;
  for (int read = 0; read < 10; ++read) {
    n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) break;
    // GetModuleFileNameW returns the buffer size itself when it cuts the name, so only a smaller
    // count proves a complete path. Otherwise the buffer doubles from 260 to 520 and so on, for at
    // most ten reads.
    if (n < path.size()) {
      named = true;
      break;
    }
    path.resize(path.size() * 2);
  }
  HANDLE context = INVALID_HANDLE_VALUE;
  if (named) {
    ACTCTXW act{};
    act.cbSize = sizeof act;
    // The flag makes CreateActCtxW use lpResourceName: the manifest then comes from a resource
    // inside the file named by lpSource.
    act.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    act.lpSource = path.data();
    act.lpResourceName = MAKEINTRESOURCEW(ISOLATIONAWARE_MANIFEST_RESOURCE_ID);
    context = CreateActCtxW(&act);
  }
  g_activation_context.store(context);
  return context;
}

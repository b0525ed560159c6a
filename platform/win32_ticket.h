// Windows interfaces of the platform layer: print tickets, memory streams and BSTR.
#pragma once

#include "platform/win32.h"
#include "platform/win32_spool.h"

// SUCCEEDED and FAILED rest on the sign of a 32-bit HRESULT: 0x80004005 has its top bit set, turns
// negative and counts as failed, while S_FALSE is 1 and counts as succeeded. A comparison with
// S_OK would reject results that SUCCEEDED accepts.
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_PRINTTICKET_FORMAT ((HRESULT)0x80040003L)
#define E_PRINTCAPABILITIES_FORMAT ((HRESULT)0x80040004L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Only the 64-bit view is declared, so code that fills LowPart and HighPart has to use QuadPart
// instead.
typedef union _LARGE_INTEGER {
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef union _ULARGE_INTEGER {
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef HANDLE HGLOBAL;

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1

typedef struct tagSTATSTG {
  LPWSTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
} STATSTG;

// A COM stream; only what the print-ticket code uses.
struct IStream {
  // Ownership goes by reference count: each AddRef needs its own Release, and a holder must not
  // touch the stream after its last one.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT Read(void *buffer, ULONG count, ULONG *read) = 0;
  virtual HRESULT Write(const void *buffer, ULONG count, ULONG *written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT Stat(STATSTG *stat, DWORD flags) = 0;

 protected:
  // Protected, so delete on an IStream pointer does not compile and holders have to go through
  // Release.
  virtual ~IStream() = default;
};

// A stream on memory; the memory handle must be null (the stream owns its memory).
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL delete_on_release, IStream **stream);

// The compiler cannot tell a BSTR from another WCHAR pointer, so the caller must see to it that
// SysFreeString gets only text from SysAllocString.
typedef WCHAR *BSTR;
BSTR SysAllocString(const WCHAR *text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// The print-ticket provider
struct platform_ptprovider;
typedef platform_ptprovider *HPTPROVIDER;

typedef enum { kUserDefaultDevmode = 0, kPrinterDefaultDevmode = 1 } EDefaultDevmodeType;
typedef enum { kPTPageScope = 0, kPTDocumentScope = 1, kPTJobScope = 2 } EPrintTicketScope;

HRESULT PTOpenProvider(LPCWSTR printer, DWORD version, HPTPROVIDER *provider);
HRESULT PTCloseProvider(HPTPROVIDER provider);
HRESULT PTGetPrintCapabilities(HPTPROVIDER provider, IStream *ticket, IStream *capabilities, BSTR *error);
// The devmode buffer is an output the caller gives back through PTReleaseMemory; the error text is
// a BSTR and goes to SysFreeString.
HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream *ticket, EDefaultDevmodeType base,
                                      EPrintTicketScope scope, ULONG *devmode_size, PDEVMODEW *devmode,
                                      BSTR *error);
HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG devmode_size, PDEVMODEW devmode,
                                      EPrintTicketScope scope, IStream *ticket);
HRESULT PTReleaseMemory(void *buffer);

// Windows interfaces of print monitors: the tables a monitor DLL exchanges with the
// spooler (MONITORINIT, MONITORREG, MONITOR2), port status, the spooler router's
// impersonation calls and the device control codes that monitors pass down.
#pragma once

#include "platform/win32.h"

typedef DWORD ACCESS_MASK;
typedef DWORD *PDWORD;
typedef BYTE *PBYTE;
typedef HANDLE HKEYMONITOR;

#define ERROR_INVALID_PRINT_MONITOR 3007L

// ---------------------------------------------------------------- serial time-outs
typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

// ---------------------------------------------------------------- bidirectional requests
// Passed by language monitors to the port monitor below. The Standard TCP/IP port
// answers the printer schema names ("\\Printer.oid.*") over SNMP.
typedef enum {
  BIDI_NULL = 0, BIDI_INT = 1, BIDI_FLOAT = 2, BIDI_BOOL = 3, BIDI_STRING = 4, BIDI_TEXT = 5, BIDI_ENUM = 6,
  BIDI_BLOB = 7
} BIDI_TYPE;
typedef struct _BINARY_CONTAINER {
  DWORD cbBuf;
  LPBYTE pData;
} BINARY_CONTAINER;
typedef struct _BIDI_DATA {
  DWORD dwBidiType;
  union {
    BOOL bData;
    LONG iData;
    LPWSTR sData;
    float fData;
    BINARY_CONTAINER biData;
  } u;
} BIDI_DATA, *PBIDI_DATA;
typedef struct _BIDI_REQUEST_DATA {
  DWORD dwReqNumber;
  LPWSTR pSchema;
  BIDI_DATA data;
} BIDI_REQUEST_DATA, *PBIDI_REQUEST_DATA;
typedef struct _BIDI_RESPONSE_DATA {
  DWORD dwResult;
  DWORD dwReqNumber;
  LPWSTR pSchema;
  BIDI_DATA data;
} BIDI_RESPONSE_DATA, *PBIDI_RESPONSE_DATA;
typedef struct _BIDI_REQUEST_CONTAINER {
  DWORD Version;
  DWORD Flags;
  DWORD Count;
  BIDI_REQUEST_DATA aData[1];
} BIDI_REQUEST_CONTAINER, *PBIDI_REQUEST_CONTAINER;
typedef struct _BIDI_RESPONSE_CONTAINER {
  DWORD Version;
  DWORD Flags;
  DWORD Count;
  BIDI_RESPONSE_DATA aData[1];
} BIDI_RESPONSE_CONTAINER, *PBIDI_RESPONSE_CONTAINER;
#define BIDI_ACTION_GET L"Get"

// The spooler's bidi memory: what a port monitor hands up is released with these.
LPVOID RouterAllocBidiMem(size_t bytes);
void RouterFreeBidiMem(LPVOID memory);
// A zeroed response container of count entries (Version 1).
PBIDI_RESPONSE_CONTAINER RouterAllocBidiResponseContainer(DWORD count);
// Releases every entry's schema, string and blob, then the container.
DWORD RouterFreeBidiResponseContainer(PBIDI_RESPONSE_CONTAINER container);

// ---------------------------------------------------------------- the spooler's registry callbacks
typedef struct _MONITORREG {
  DWORD cbSize;
  LONG (*fpCreateKey)(HANDLE key, LPCWSTR sub_key, DWORD options, REGSAM sam, LPSECURITY_ATTRIBUTES security,
                      PHANDLE result, PDWORD disposition, HANDLE spooler);
  LONG (*fpOpenKey)(HANDLE key, LPCWSTR sub_key, REGSAM sam, PHANDLE result, HANDLE spooler);
  LONG (*fpCloseKey)(HANDLE key, HANDLE spooler);
  LONG (*fpDeleteKey)(HANDLE key, LPCWSTR sub_key, HANDLE spooler);
  LONG (*fpEnumKey)(HANDLE key, DWORD index, LPWSTR name, PDWORD name_chars, PFILETIME last_write, HANDLE spooler);
  LONG (*fpQueryInfoKey)(HANDLE key, PDWORD sub_keys, PDWORD key_chars, PDWORD values, PDWORD value_chars,
                         PDWORD data_bytes, PDWORD security_bytes, PFILETIME last_write, HANDLE spooler);
  LONG (*fpSetValue)(HANDLE key, LPCWSTR value, DWORD type, const BYTE *data, DWORD size, HANDLE spooler);
  LONG (*fpDeleteValue)(HANDLE key, LPCWSTR value, HANDLE spooler);
  LONG (*fpEnumValue)(HANDLE key, DWORD index, LPWSTR value, PDWORD value_chars, PDWORD type, PBYTE data,
                      PDWORD size, HANDLE spooler);
  LONG (*fpQueryValue)(HANDLE key, LPCWSTR value, PDWORD type, PBYTE data, PDWORD size, HANDLE spooler);
} MONITORREG, *PMONITORREG;

typedef struct _MONITORINIT {
  DWORD cbSize;
  HANDLE hSpooler;
  HKEYMONITOR hckRegistryRoot;  // the monitor's own key
  PMONITORREG pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;

// ---------------------------------------------------------------- the monitor's function table
// cbSize tells how many entries the spooler may use: (cbSize - 4) / sizeof(void *).
typedef struct _MONITOR2 {
  DWORD cbSize;
  BOOL (*pfnEnumPorts)(HANDLE monitor, LPWSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed,
                       LPDWORD returned);
  BOOL (*pfnOpenPort)(HANDLE monitor, LPWSTR name, PHANDLE port);
  BOOL (*pfnOpenPortEx)(HANDLE monitor, HANDLE monitor_port, LPWSTR port_name, LPWSTR printer_name, PHANDLE port,
                        struct _MONITOR2 *port_monitor);
  BOOL (*pfnStartDocPort)(HANDLE port, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info);
  BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL (*pfnEndDocPort)(HANDLE port);
  BOOL (*pfnClosePort)(HANDLE port);
  BOOL (*pfnAddPort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR monitor_name);
  BOOL (*pfnAddPortEx)(HANDLE monitor, LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitor_name);
  BOOL (*pfnConfigurePort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR port_name);
  BOOL (*pfnDeletePort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR port_name);
  BOOL (*pfnGetPrinterDataFromPort)(HANDLE port, DWORD control_id, LPWSTR value_name, LPWSTR in, DWORD in_size,
                                    LPWSTR out, DWORD out_size, LPDWORD returned);
  BOOL (*pfnSetPortTimeOuts)(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
  BOOL (*pfnXcvOpenPort)(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE xcv);
  DWORD (*pfnXcvDataPort)(HANDLE xcv, LPCWSTR data_name, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                          PDWORD needed);
  BOOL (*pfnXcvClosePort)(HANDLE xcv);
  void (*pfnShutdown)(HANDLE monitor);
  DWORD (*pfnSendRecvBidiDataFromPort)(HANDLE port, DWORD access_bit, LPCWSTR action,
                                       PBIDI_REQUEST_CONTAINER request, PBIDI_RESPONSE_CONTAINER *response);
  DWORD (*pfnNotifyUsedPorts)(HANDLE monitor, DWORD count, LPCWSTR *ports);
  DWORD (*pfnNotifyUnusedPorts)(HANDLE monitor, DWORD count, LPCWSTR *ports);
  DWORD (*pfnPowerEvent)(HANDLE monitor, DWORD event, void *settings);
} MONITOR2, *PMONITOR2, *LPMONITOR2;

// The one export of a monitor DLL.
typedef LPMONITOR2 (*PFN_INITIALIZEPRINTMONITOR2)(PMONITORINIT init, PHANDLE monitor);

// Entries of a table the spooler may call, after its size.
#define MONITOR2_ENTRIES(table) \
  ((table)->cbSize < sizeof(DWORD) ? 0u : ((table)->cbSize - (DWORD)sizeof(DWORD)) / (DWORD)sizeof(void *))

// ---------------------------------------------------------------- port status (SetPortW level 3)
#define PORT_STATUS_OFFLINE 1
#define PORT_STATUS_PAPER_JAM 2
#define PORT_STATUS_PAPER_OUT 3
#define PORT_STATUS_OUTPUT_BIN_FULL 4
#define PORT_STATUS_PAPER_PROBLEM 5
#define PORT_STATUS_NO_TONER 6
#define PORT_STATUS_DOOR_OPEN 7
#define PORT_STATUS_USER_INTERVENTION 8
#define PORT_STATUS_OUT_OF_MEMORY 9
#define PORT_STATUS_TONER_LOW 10
#define PORT_STATUS_WARMING_UP 11
#define PORT_STATUS_POWER_SAVE 12

#define PORT_STATUS_TYPE_ERROR 1
#define PORT_STATUS_TYPE_WARNING 2
#define PORT_STATUS_TYPE_INFO 3

typedef struct _PORT_INFO_3W {
  DWORD dwStatus;
  LPWSTR pszStatus;
  DWORD dwSeverity;
} PORT_INFO_3W, *PPORT_INFO_3W;

// Level 3 only: the port's status as the spooler shows it.
BOOL SetPortW(LPWSTR server, LPWSTR port, DWORD level, LPBYTE info);

// ---------------------------------------------------------------- the spooler router
// The calling thread acts as the spooler's own account until ImpersonatePrinterClient
// gets the token back (and closes it).
HANDLE RevertToPrinterSelf(void);
BOOL ImpersonatePrinterClient(HANDLE token);

// ---------------------------------------------------------------- system version
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// ---------------------------------------------------------------- device control codes
#define IOCTL_PAR_QUERY_INFORMATION 0x160004
// the printer's IEEE 1284 device id as text (without its two length bytes)
#define IOCTL_PAR_QUERY_DEVICE_ID 0x16000C
#define IOCTL_USBPRINT_GET_LPT_STATUS 0x220030
#define IOCTL_USBPRINT_SOFT_RESET 0x220040

// Windows interfaces of the platform layer: message boxes, file dialogs, the shell, the display profile and web requests.
#pragma once

#include "platform/win32.h"

struct platform_hwnd;
typedef platform_hwnd *HWND;
typedef void *HINSTANCE;

// ---------------------------------------------------------------- message boxes and dialogs
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONERROR 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_DEFBUTTON2 0x00000100L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Answered by the answer provider (platform/answers.h), kind "messagebox".
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LONG_PTR lCustData;
  void *lpfnHook;
  LPCWSTR lpTemplateName;
} OPENFILENAMEW, *LPOPENFILENAMEW;

// Answered by the answer provider, kinds "savefile" and "openfile"; the proposal is the
// file name in lpstrFile, the text the filter list.
BOOL GetSaveFileNameW(LPOPENFILENAMEW dialog);
BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog);

// ---------------------------------------------------------------- windows and keys
#define VK_MENU 0x12
#define KEYEVENTF_EXTENDEDKEY 0x0001
#define KEYEVENTF_KEYUP 0x0002
BOOL IsWindow(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow(void);
short GetKeyState(int key);
void keybd_event(BYTE key, BYTE scan, DWORD flags, ULONG_PTR extra);
// A window of the layer (programs with a real window register theirs).
HWND platform_create_window(const char *title);
void platform_destroy_window(HWND window);  // and its controls
// A control of a window (a dialog's item), addressed by its id: the headless dialog model.
HWND platform_create_control(HWND parent, int id, const char *text);
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
HWND GetDlgItem(HWND dialog, int id);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int size);

// ---------------------------------------------------------------- the shell
// File associations come from HKEY_CLASSES_ROOT: ".ext" names a class whose
// "shell\open\command" names the program.
HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR directory, LPWSTR result);
HINSTANCE FindExecutableA(LPCSTR file, LPCSTR directory, LPSTR result);
// Starts a program with its parameters (split with the Windows argument rules), or the
// program associated with a document; never through a command processor.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);

// ---------------------------------------------------------------- the display profile
#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004
#define DISPLAY_DEVICE_ACTIVE 0x00000001
#define DISPLAY_DEVICE_ATTACHED 0x00000002
#define EDD_GET_DEVICE_INTERFACE_NAME 0x00000001

typedef struct _DISPLAY_DEVICEW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
} DISPLAY_DEVICEW, *PDISPLAY_DEVICEW;

// One adapter with one monitor; its profile is the machine's setting HKLM
// "SYSTEM\Platform\Display" value "Profile" (HKCU for per-user, with "PerUser" = 1).
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD flags);

typedef enum { WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE, WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER } WCS_PROFILE_MANAGEMENT_SCOPE;
typedef enum { CPT_ICC = 0 } COLORPROFILETYPE;
typedef enum { CPST_RGB_WORKING_SPACE = 5, CPST_NONE = 0 } COLORPROFILESUBTYPE;
BOOL WcsGetUsePerUserProfiles(LPCWSTR device, DWORD device_class, PBOOL use_per_user);
BOOL WcsGetDefaultColorProfileSize(WCS_PROFILE_MANAGEMENT_SCOPE scope, LPCWSTR device, COLORPROFILETYPE type,
                                   COLORPROFILESUBTYPE subtype, DWORD profile_id, LPDWORD size);
BOOL WcsGetDefaultColorProfile(WCS_PROFILE_MANAGEMENT_SCOPE scope, LPCWSTR device, COLORPROFILETYPE type,
                               COLORPROFILESUBTYPE subtype, DWORD profile_id, DWORD size, LPWSTR name);
#define CLASS_MONITOR 0x6d6e7472  // 'mntr'

// ---------------------------------------------------------------- the machine type
#define IMAGE_FILE_MACHINE_UNKNOWN 0
#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xAA64
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
typedef WORD USHORT_;
// The native machine is the Linux machine's, unless HKLM "SYSTEM\Platform" names one
// ("NativeMachine", a number).
BOOL IsWow64Process2(HANDLE process, USHORT_ *process_machine, USHORT_ *native_machine);

// ---------------------------------------------------------------- WinHTTP
typedef void *HINTERNET;
typedef WORD INTERNET_PORT;
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_DEFAULT_HTTP_PORT 80
#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_FLAG_SECURE 0x00800000
#define WINHTTP_QUERY_STATUS_CODE 19
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

#define ERROR_WINHTTP_TIMEOUT 12002L
#define ERROR_WINHTTP_INTERNAL_ERROR 12004L
#define ERROR_WINHTTP_INVALID_URL 12005L
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007L
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_WINHTTP_CANNOT_CONNECT 12029L
#define ERROR_WINHTTP_CONNECTION_ERROR 12030L
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_WINHTTP_SECURE_FAILURE 12175L
#define ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW 12184L

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR *accept_types, DWORD flags);
// Times in milliseconds; 0 means no limit.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive);
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                        DWORD optional_length, DWORD total_length, ULONG_PTR context);
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, LPCWSTR name, LPVOID buffer, LPDWORD length,
                         LPDWORD index);
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD to_read, LPDWORD read);
BOOL WinHttpCloseHandle(HINTERNET handle);

// The Windows interfaces that the system calls, met on Linux by the platform layer.
// Only what the system uses is declared here. On a Windows build this header would
// include the system headers instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

// Gives portable code the Windows names it is written against: fixed-width types, error numbers,
// flags and function prototypes. The basic types come first because the prototypes and the topic
// headers included further down are built from them. Most calls report failure through their
// return value and leave the reason for GetLastError, while the registry calls return the error
// code itself. Names ending in A take char text and those ending in W take WCHAR text.
typedef wchar_t WCHAR;
// wchar_t has four bytes on Linux, not the two of Windows, so byte sizes must be worked out with
// sizeof(WCHAR): 128 characters take 512 bytes.
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef unsigned char BYTE;
typedef BYTE *LPBYTE;
typedef const BYTE *LPCBYTE;
typedef uint16_t WORD;
// Fixed at 32 bits because unsigned long has 64 on 64-bit Linux; packed values and structure
// layouts rely on the width.
typedef uint32_t DWORD;
typedef DWORD *LPDWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
// An int, so a nonzero value other than 1 also counts as true; test against FALSE or zero, not
// against TRUE.
typedef int BOOL;
typedef BOOL *PBOOL;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// As wide as a pointer, which lets small integers travel in pointer parameters, as
// MAKEINTRESOURCEW does.
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Not null, so a plain null test misses a failure reported this way. The inner cast widens -1 to
// pointer size first.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Error codes
#define ERROR_SUCCESS 0L
// These are the numbers k_messages is keyed by: code 5 makes FormatMessageW answer "Access is
// denied."
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
// For the registry enumeration calls this is the normal end of the list rather than a failure.
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_FILE_CORRUPT 1392L
#define ERROR_KEY_DELETED 1018L


// ---------------------------------------------------------------- types shared by several topics
typedef uint64_t DWORDLONG;
typedef short SHORT;
typedef LONG HRESULT;
// Left incomplete here, so that HWND is a pointer type of its own and the compiler rejects another
// kind of handle in its place.
struct platform_hwnd;
typedef platform_hwnd *HWND;

// A 64-bit count of 100-nanosecond steps in two halves. Widen the high half before shifting it by
// 32: high 1 with low 0 is 4294967296 steps, about 429.5 seconds.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// The day of the week stands before the day of the month, which matters when the fields are
// initialised by position.
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// Read it straight after the failed call, since later calls may overwrite it; FormatMessageW, for
// one, sets it to ERROR_SUCCESS when it succeeds.
DWORD GetLastError(void);
void SetLastError(DWORD code);

// ---------------------------------------------------------------- registry
struct platform_hkey;
typedef platform_hkey *HKEY;
typedef HKEY *PHKEY;

// The root keys are plain numbers cast to pointers, with no object behind them, so they must never
// be dereferenced.
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// Several strings in a row, each with its terminator, and one more zero to end the list:
// "a\0b\0\0".
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
// Reported through the disposition parameter of RegCreateKeyEx; it shares the value 1 with
// REG_OPTION_VOLATILE, which is an input option.
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// Combines query (0x1), enumerate (0x8) and notify (0x10) with 0x20000. KEY_WRITE contains 0x20000
// as well, so a nonzero overlap with it does not prove write access.
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// A key opened here is released with RegCloseKey.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR cls, DWORD options, REGSAM sam,
                        const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                        const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// By the Windows rule size counts bytes, also for wide text: it brings in the room available and
// takes back the size of the data.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR sub_key, REGSAM sam, DWORD reserved);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD reserved);
// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. name_len is both input and output, so
// it must be set to the buffer's size again before each call.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD reserved, LPSTR cls,
                      LPDWORD cls_len, void *last_write);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len, LPDWORD reserved, LPWSTR cls,
                      LPDWORD cls_len, void *last_write);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD size);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_len, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD size);
LSTATUS RegCloseKey(HKEY key);

// ---------------------------------------------------------------- identity
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
typedef void *PSID;

// The outer braces are for the structure and the inner ones for its array, so this works only as
// an initialiser.
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define SECURITY_WORLD_RID 0x00000000L
// 0x220 is 544; placed after SECURITY_BUILTIN_DOMAIN_RID, 32, under the NT authority it gives the
// administrators group, S-1-5-32-544.
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L

// count tells how many of the eight sub-authorities are used; the result is released with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID *sid);
PSID FreeSid(PSID sid);
// The return value tells whether the check worked, and is_member holds the answer, so both must be
// looked at.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// ---------------------------------------------------------------- system
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
// The buffer comes before the size here, the reverse of GetTempPath.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// Wraps to 0 after 2^32 milliseconds, about 49.7 days. Unsigned subtraction still gives the
// elapsed time: from 0xFFFFFFF0 to 0x10 is 32.
DWORD GetTickCount(void);
ULONGLONG GetTickCount64(void);
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------- text
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

// A length of -1 means zero-ended text and counts the terminator in the result, so "ab" gives 3.
// An out_len of 0 asks for the needed size only.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int out_len);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out, int out_len,
                        LPCSTR default_char, PBOOL used_default);

// The rest of the interfaces, by topic.
#include "platform/win32_file.h"

#include "platform/win32_process.h"

#include "platform/win32_ui.h"

#include "platform/win32_spool.h"

#include "platform/win32_monitor.h"

#include "platform/win32_device.h"

#include "platform/win32_gdi.h"

#include "platform/win32_ticket.h"

#include "platform/win32_com.h"

#include "platform/win32_dialog.h"

// The C runtime's random generator as Windows programs know it: values 0 to 32767,
// one state per thread, seed 1 until srand is called.
#define WIN_RAND_MAX 0x7FFF
int win_rand(void);
// Seeding affects the calling thread alone; a new thread starts again from seed 1.
void win_srand(unsigned seed);

// The C runtime's fopen, which on Windows opens a named pipe ("\\.\pipe\...") by its
// name as well: pipe names are opened as the pipe's client (unbuffered), other names as
// files. Null when the pipe or file cannot be opened.
#include <cstdio>
FILE *win_fopen(const char *name, const char *mode);
// A stream over an open file or pipe handle (the runtime's _open_osfhandle and _fdopen),
// unbuffered; closing the stream closes the handle.
FILE *win_handle_stream(HANDLE handle, const char *mode);

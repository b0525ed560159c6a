// Windows interfaces of the platform layer: files, folders, time and locale.
#pragma once

#include "platform/win32.h"

// Constants that other topics use too are guarded, so a second declaration with the
// same value stays harmless.
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif

#define ERROR_NO_MORE_FILES 18L
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_FILE_EXISTS 80L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_DIRECTORY 267L
#define ERROR_NONE_MAPPED 1332L

// ---------------------------------------------------------------- attributes
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// ---------------------------------------------------------------- times
// FILETIME and SYSTEMTIME are among the shared types of win32.h.

void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// ---------------------------------------------------------------- folders and files
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// The pattern is a folder, a separator and a name pattern with "*" and "?" (matched
// without regard to case). Entries come in the order NTFS lists them: "." and ".."
// first, then by upper-cased name.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

BOOL CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists);
BOOL DeleteFileW(LPCWSTR path);
#define MOVEFILE_REPLACE_EXISTING 0x00000001
// Renames a file in one step (no copy across file systems); an existing target is
// replaced only with MOVEFILE_REPLACE_EXISTING.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

// ---------------------------------------------------------------- access lists
// The layer's access model is the file's mode: the owner's entry is the owner bits,
// Everyone's entry the group and other bits.
typedef void *HLOCAL;
HLOCAL LocalFree(HLOCAL memory);

typedef struct _ACL ACL, *PACL;
typedef void *PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u

typedef enum _SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 } SE_OBJECT_TYPE;

typedef enum _ACCESS_MODE {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS,
  SET_ACCESS,
  DENY_ACCESS,
  REVOKE_ACCESS
} ACCESS_MODE;

typedef enum _TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 } TRUSTEE_FORM;
typedef enum _TRUSTEE_TYPE {
  TRUSTEE_IS_UNKNOWN = 0,
  TRUSTEE_IS_USER,
  TRUSTEE_IS_GROUP,
  TRUSTEE_IS_DOMAIN,
  TRUSTEE_IS_ALIAS,
  TRUSTEE_IS_WELL_KNOWN_GROUP
} TRUSTEE_TYPE;

typedef struct _TRUSTEE_W {
  struct _TRUSTEE_W *pMultipleTrustee;
  int MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // the SID itself with TRUSTEE_IS_SID
} TRUSTEE_W, *PTRUSTEE_W;

typedef struct _EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
} EXPLICIT_ACCESS_W, *PEXPLICIT_ACCESS_W;

#define NO_INHERITANCE 0x0u
#define OBJECT_INHERIT_ACE 0x1u
#define CONTAINER_INHERIT_ACE 0x2u
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3u

#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

DWORD GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID *owner, PSID *group,
                            PACL *dacl, PACL *sacl, PSECURITY_DESCRIPTOR *descriptor);
DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group,
                            PACL dacl, PACL sacl);
DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old_acl, PACL *new_acl);

// ---------------------------------------------------------------- folder change notification
// A folder opened with CreateFileW(..., FILE_FLAG_BACKUP_SEMANTICS) is watched from the
// first ReadDirectoryChangesW on that handle until the handle closes; changes between
// two calls are kept and delivered by the next one. Only the synchronous form is
// offered (no OVERLAPPED, no completion routine) and only the folder itself (no
// sub-folders). The records of one call are chained by NextEntryOffset (0 in the last)
// and each begins on a DWORD boundary; FileName is the name inside the folder,
// FileNameLength bytes long, without a terminating zero. A call that succeeds with 0
// bytes tells that changes were lost (the system's list overflowed, or one record did
// not fit the buffer); the caller then looks at the folder itself.
//
// What the filters report on this platform:
// - FILE_NOTIFY_CHANGE_FILE_NAME / _DIR_NAME (files / folders): created ADDED, deleted
//   REMOVED, renamed inside the folder RENAMED_OLD_NAME then RENAMED_NEW_NAME, moved in
//   from another folder RENAMED_NEW_NAME alone, moved out REMOVED;
// - FILE_NOTIFY_CHANGE_LAST_WRITE: MODIFIED when a file that was written is closed (its
//   last-write time is then final);
// - FILE_NOTIFY_CHANGE_SIZE: MODIFIED at every write;
// - FILE_NOTIFY_CHANGE_ATTRIBUTES / _SECURITY: MODIFIED when the attributes, owner or
//   access change.
// When the folder itself is deleted, the calls fail with ERROR_ACCESS_DENIED once its
// last records are delivered.
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020u
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040u
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100u

#define FILE_ACTION_ADDED 0x00000001u
#define FILE_ACTION_REMOVED 0x00000002u
#define FILE_ACTION_MODIFIED 0x00000003u
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004u
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005u

typedef struct _FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset;
  DWORD Action;
  DWORD FileNameLength;  // in bytes
  WCHAR FileName[1];
} FILE_NOTIFY_INFORMATION, *PFILE_NOTIFY_INFORMATION;

typedef void (*LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD bytes, struct _OVERLAPPED *overlapped);

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL watch_subtree, DWORD filter,
                           LPDWORD bytes_returned, struct _OVERLAPPED *overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completion);

// ---------------------------------------------------------------- shell folders
// The folders of the calling account below the machine root: CSIDL_PERSONAL is
// "Users/<account>/Documents", CSIDL_LOCAL_APPDATA "Users/<account>/AppData/Local"; with
// CSIDL_FLAG_CREATE a missing folder is created, each level private to the account (0700).
// The path buffer holds MAX_PATH characters. S_OK, or E_FAIL / E_INVALIDARG (another
// account's token, another folder).
#define CSIDL_PERSONAL 0x0005
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

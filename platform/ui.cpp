// Message boxes and file dialogs through the answer provider, the
// shell's program associations, the display profile and the native machine type.
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <vector>

#include "platform/answers.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/win32.h"

using platform::utf8_to_wide;
using platform::wide_to_utf8;

// Puts the box to the answer provider as a question and returns the button chosen. The low four
// bits of type name the button set, so an icon flag does not disturb the match. The choice handed
// to ask is the declining one where there is one: No for yes/no, Cancel for OK/Cancel, otherwise
// OK.
static int message_box(const std::string &text, const std::string &caption, UINT type) {
  platform::question q;
  q.kind = "messagebox";
  q.title = caption;
  q.text = text;
  q.flags = type;
  platform::answer a;
  UINT buttons = type & 0xF;
  platform::ask(q, a, buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK);
  return a.choice;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  // A null caption becomes "Error", as in Win32; the A form does the same and passes its bytes on
  // unconverted.
  return message_box(text ? wide_to_utf8(text) : "", caption ? wide_to_utf8(caption) : "Error", type);
}
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  return message_box(text ? text : "", caption ? caption : "Error", type);
}

// Serves both dialogs, which differ only in the kind of question. lpstrFile is input and output:
// its text goes out as the proposal, so it must be terminated on entry, and it is overwritten only
// once an answer has been accepted and fits.
static BOOL file_dialog(LPOPENFILENAMEW d, const char *kind) {
  if (!d || !d->lpstrFile || d->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::question q;
  q.kind = kind;
  q.title = d->lpstrTitle ? wide_to_utf8(d->lpstrTitle) : "";
  // the filter: pairs of description and pattern, each terminated, the list by an empty one
  for (const wchar_t *f = d->lpstrFilter; f && *f; f += wcslen(f) + 1) {
    // The list is flattened with bars: "Lists" and "*.lst" become "Lists|*.lst".
    if (!q.text.empty()) q.text += "|";
    q.text += wide_to_utf8(f);
  }
  q.flags = d->Flags;
  q.proposal = wide_to_utf8(d->lpstrFile);
  platform::answer a;
  if (!platform::ask(q, a, IDCANCEL) || a.choice != IDOK) return FALSE;
  std::wstring chosen = utf8_to_wide(a.value);
  size_t last_slash = chosen.find_last_of(L'/');
  size_t last_dot = chosen.find_last_of(L'.');
  // A dot counts only after the last slash. "/a.d/list" has no extension, so with the default
  // "lst" it becomes "/a.d/list.lst".
  bool has_ext = last_dot != std::wstring::npos && (last_slash == std::wstring::npos || last_dot > last_slash);
  if (d->lpstrDefExt && *d->lpstrDefExt && !has_ext) chosen += L"." + std::wstring(d->lpstrDefExt);
  // nMaxFile counts characters with the terminator, and the test comes after the extension is
  // added because that may be what makes the name too long.
  if (chosen.size() + 1 > d->nMaxFile) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wcscpy(d->lpstrFile, chosen.c_str());
  // Searched again because the default extension may have added a dot. The offsets are in
  // characters: "/a/b.lst" gives 3 for the name and 5 for the extension, and 0 means there is no
  // extension.
  size_t slash = chosen.find_last_of(L'/');
  d->nFileOffset = static_cast<WORD>(slash == std::wstring::npos ? 0 : slash + 1);
  size_t dot = chosen.find_last_of(L'.');
  d->nFileExtension = static_cast<WORD>(dot == std::wstring::npos || dot < d->nFileOffset ? 0 : dot + 1);
  return TRUE;
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW dialog) { return file_dialog(dialog, "savefile"); }
BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog) { return file_dialog(dialog, "openfile"); }

// Windows and keys are the window tree's (dialogs.cpp).

// ---------------------------------------------------------------- the shell

static std::string class_value(const std::string &key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
  char buf[1024];
  DWORD size = sizeof buf, type = 0;
  LSTATUS rc = RegQueryValueExA(k, "", nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return "";
  // A registry string may be stored without its terminator, so one is added; when the value fills
  // the buffer, its last byte gives way.
  buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
  return buf;
}

// The program that opens a file, from its extension's class; empty when none.
static std::string associated_program(const std::string &file) {
  size_t dot = file.find_last_of('.');
  size_t slash = file.find_last_of('/');
  // A dot in a folder name is not an extension: "/a.d/list" has none.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  // Two lookups: the folded extension leads to a class, and the class to its open command, so
  // ".LST" and ".lst" find the same program.
  std::string cls = class_value(platform::fold_case(file.substr(dot)));
  if (cls.empty()) return "";
  std::string command = class_value(cls + "\\shell\\open\\command");
  std::vector<std::string> args = platform::split_command_line(command);
  if (args.empty()) return "";
  // Only the program is taken from the command; its further words are dropped, and shell_execute
  // adds the document itself.
  return platform::find_program(args[0]);
}

// These shell calls return a number dressed as a handle: by the Win32 convention a value above 32
// means success, so 42 here is success and 2, 5 and 31 are errors.
static HINSTANCE result_code(intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

static HINSTANCE find_executable(const std::string &file, std::string *out) {
  // Opening the file tests that it can be read as well as that it exists; either failure is
  // reported as not found.
  FILE *f = fopen(file.c_str(), "rb");
  if (!f) return result_code(2);  // SE_ERR_FNF
  fclose(f);
  std::string program = associated_program(file);
  if (program.empty()) return result_code(31);  // SE_ERR_NOASSOC
  *out = program;
  return result_code(42);
}

HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR, LPWSTR result) {
  std::string program;
  HINSTANCE rc = find_executable(file ? wide_to_utf8(file) : "", &program);
  if (result) {
    std::wstring w = utf8_to_wide(program);
    // The caller's buffer is taken to hold MAX_PATH characters, so a longer path is cut to leave
    // room for the terminator. When nothing was found, the result is still written, as an empty
    // text.
    if (w.size() >= MAX_PATH) w.resize(MAX_PATH - 1);
    wcscpy(result, w.c_str());
  }
  return rc;
}

HINSTANCE FindExecutableA(LPCSTR file, LPCSTR, LPSTR result) {
  std::string program;
  HINSTANCE rc = find_executable(file ? file : "", &program);
  if (result) snprintf(result, MAX_PATH, "%s", program.c_str());
  return rc;
}

// Tries the file as a program first and as a document second. In both cases the argument list
// starts with the program, and the caller's parameters come last, after the document if there is
// one.
static HINSTANCE shell_execute(const std::string &file, const std::string &parameters, const std::string *directory) {
  std::vector<std::string> args;
  std::string program = platform::find_program(file);
  if (program.empty()) {
    // a document: its associated program gets the document
    program = associated_program(file);
    if (program.empty()) return result_code(31);
    args.push_back(program);
    args.push_back(file);
  } else {
    args.push_back(program);
  }
  // The leading "x" stands in for the program name, so the parameters are split as arguments. It
  // also ensures a first element to skip when the parameters are empty.
  std::vector<std::string> extra = platform::split_command_line("x " + parameters);
  args.insert(args.end(), extra.begin() + 1, extra.end());
  std::string line = platform::join_command_line(args);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA takes a writable command line, hence line.data(). Its errors are narrowed to
  // two codes, not found and access denied.
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      directory && !directory->empty() ? directory->c_str() : nullptr, &si, &pi))
    return result_code(GetLastError() == ERROR_FILE_NOT_FOUND ? 2 : 5);
  // Nothing waits for the program: closing the handles does not end it, and success means only
  // that it was started.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result_code(42);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
  std::string dir = directory ? wide_to_utf8(directory) : "";
  return shell_execute(file ? wide_to_utf8(file) : "", parameters ? wide_to_utf8(parameters) : "", &dir);
}

HINSTANCE ShellExecuteA(HWND, LPCSTR, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
  std::string dir = directory ? directory : "";
  return shell_execute(file ? file : "", parameters ? parameters : "", &dir);
}

// ---------------------------------------------------------------- the display profile

static std::string display_setting(HKEY hive, const char *name) {
  HKEY k;
  if (RegOpenKeyExA(hive, "SYSTEM\\Platform\\Display", 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
  char buf[1024];
  DWORD size = sizeof buf, type = 0;
  LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || size == 0) return "";
  // A number is returned as decimal text, so a PerUser value stored as the DWORD 1 and one stored
  // as the string "1" read the same.
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD *>(buf));
  buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
  return buf;
}

static void put_wide(WCHAR *out, size_t room, const char *text) {
  std::wstring w = utf8_to_wide(text);
  // room counts characters with the terminator and must be at least 1; a longer text is cut.
  if (w.size() >= room) w.resize(room - 1);
  wcscpy(out, w.c_str());
}

// Reports one adapter with one monitor, so only index 0 exists. A null device asks for the
// adapter, and the adapter's name asks for its monitor; the monitor call therefore needs the name
// from the first call, in the same spelling.
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD) {
  if (!info || index != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // The leading size field belongs to the caller and is kept; the rest is cleared, so fields not
  // set below read as empty.
  memset(reinterpret_cast<char *>(info) + sizeof(DWORD), 0, sizeof(DISPLAY_DEVICEW) - sizeof(DWORD));
  if (!device) {
    put_wide(info->DeviceName, 32, "\\\\.\\DISPLAY1");
    put_wide(info->DeviceString, 128, "Platform display adapter");
    info->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    return TRUE;
  }
  if (wide_to_utf8(device) != "\\\\.\\DISPLAY1") {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  put_wide(info->DeviceName, 32, "\\\\.\\DISPLAY1\\Monitor0");
  put_wide(info->DeviceString, 128, "Platform monitor");
  info->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
  put_wide(info->DeviceID, 128, "MONITOR\\PLATFORM0");
  put_wide(info->DeviceKey, 128, "\\Registry\\Machine\\SYSTEM\\Platform\\Display\\0000");
  return TRUE;
}

BOOL WcsGetUsePerUserProfiles(LPCWSTR device, DWORD, PBOOL use_per_user) {
  if (!device || !use_per_user) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *use_per_user = display_setting(HKEY_LOCAL_MACHINE, "PerUser") == "1";
  return TRUE;
}

static std::string profile_name(WCS_PROFILE_MANAGEMENT_SCOPE scope) {
  // Only the current-user scope reads the user's hive; other scopes read the machine's.
  return display_setting(scope == WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                         "Profile");
}

// Gives the size in bytes with the terminator, the same measure WcsGetDefaultColorProfile checks,
// so a buffer of this size is enough for it. A name of 8 characters needs 9 * sizeof(WCHAR) bytes.
BOOL WcsGetDefaultColorProfileSize(WCS_PROFILE_MANAGEMENT_SCOPE scope, LPCWSTR, COLORPROFILETYPE, COLORPROFILESUBTYPE,
                                   DWORD, LPDWORD size) {
  std::string name = profile_name(scope);
  if (name.empty() || !size) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  *size = static_cast<DWORD>((utf8_to_wide(name).size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL WcsGetDefaultColorProfile(WCS_PROFILE_MANAGEMENT_SCOPE scope, LPCWSTR, COLORPROFILETYPE, COLORPROFILESUBTYPE,
                               DWORD, DWORD size, LPWSTR name) {
  std::wstring w = utf8_to_wide(profile_name(scope));
  if (w.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!name || size < (w.size() + 1) * sizeof(WCHAR)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wcscpy(name, w.c_str());
  return TRUE;
}

// ---------------------------------------------------------------- the machine type

BOOL IsWow64Process2(HANDLE, USHORT_ *process_machine, USHORT_ *native_machine) {
  USHORT_ native = IMAGE_FILE_MACHINE_UNKNOWN;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", 0, KEY_READ, &k) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value, type = 0;
    // The value counts only as a DWORD; its four-byte buffer makes a longer value fail the query.
    if (RegQueryValueExA(k, "NativeMachine", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      native = static_cast<USHORT_>(value);
    RegCloseKey(k);
  }
  // Asks the kernel when the registry gave no usable machine, which includes a stored value equal
  // to IMAGE_FILE_MACHINE_UNKNOWN.
  if (native == IMAGE_FILE_MACHINE_UNKNOWN) {
    struct utsname u;
    if (uname(&u) == 0) {
      std::string m = u.machine;
      // The last test takes the i386 to i686 family by its shape. Another name stays unknown, and
      // the call still returns TRUE, so callers must check the machine itself.
      native = m == "x86_64" ? IMAGE_FILE_MACHINE_AMD64
               : m == "aarch64" ? IMAGE_FILE_MACHINE_ARM64
               : (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") ? IMAGE_FILE_MACHINE_I386
                                                                       : IMAGE_FILE_MACHINE_UNKNOWN;
    }
  }
  // this process runs natively: no emulation layer between it and the machine
  if (process_machine) *process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  if (native_machine) *native_machine = native;
  return TRUE;
}

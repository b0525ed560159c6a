// The manual, dialogs, the display profile, web requests and the native machine.
#include "core/os/os_desktop.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "platform/processes.h"
#include "platform/win32.h"

namespace {

// One row of the manual's index. The HTML name serves both languages, because show_manual switches
// folders for German, while the PDF needs its own number per language since the two editions
// paginate differently: key 6 is page 31 in page and 32 in page_de.
struct help_entry {
  int key;
  const char *html;
  int page;
  int page_de;
};

// Searched from the top by key, so rows need no order (26 stands before 25) but a duplicate key
// would be hidden by the earlier row. Keys may be missing: 15 and 24 run through to the last row
// and count as unknown. That last row has to stay at the end, as the search has no other bound.
const help_entry k_help[] = {
    {0, "index.html", 2, 2},   {1, "1-.html", 4, 4},     {2, "2-.html", 5, 5},     {3, "3-1.html", 7, 7},
    {4, "4-.html", 8, 8},      {5, "4-.html", 9, 9},     {6, "4-.html", 31, 32},   {7, "5-.html", 11, 11},
    {8, "6-.html", 14, 14},    {9, "4-.html", 31, 32},   {10, "9-2.html", 31, 32}, {11, "9-1.html", 34, 36},
    {12, "9-3.html", 35, 37},  {13, "9-4.html", 42, 44}, {14, "9-6.html", 44, 47}, {16, "9-7.html", 47, 50},
    {17, "9-8.html", 51, 54},  {18, "7-.html", 16, 16},  {19, "8-.html", 19, 20},  {20, "8-1.html", 19, 20},
    {21, "8-2.html", 26, 27},  {22, "8-3.html", 27, 28}, {23, "8-1.html", 19, 20}, {26, "10-.html", 52, 55},
    {25, "10-.html", 70, 73},  {27, "8-.html", 63, 66},  {28, "8-.html", 65, 68},  {29, nullptr, 0, 0},
};

// Must equal the key of the closing row in k_help; it is also what show_manual returns for an
// unknown key.
const int HELP_END = 29;

// Only the text is folded, and only its ASCII letters, so word has to be given in lower case.
bool contains_nocase(const std::string &text, const char *word) {
  std::string t = text;
  for (char &c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t.find(word) != std::string::npos;
}

// Starts a program with an argument vector, detached; 0 when it started.
int start_detached(const std::vector<std::string> &args) {
  if (args.empty()) return 1;
  // With no separate program name, CreateProcessA takes the program from the start of this line,
  // so the joining must keep a path with spaces in one piece.
  std::string line = platform::join_command_line(args);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
    return 1;
  // Closing the handles does not end the program; it only gives up this process's references, as
  // nobody waits for it.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return 0;
}

// Zero makes win_get_native_machine ask the system; another value is handed out as it is.
int g_native_machine = 0;

}  // namespace

void os_reset_native_machine() { g_native_machine = 0; }

// Opens the PDF manual at the key's page and then, if a help browser is set, the matching HTML
// page. Returns HELP_END for an unknown key, 0 when no browser is set, and otherwise the result of
// start_detached.
int os_class::show_manual(int key) {
  const help_entry *e = k_help;
  while (e->key != HELP_END && e->key != key) ++e;
  if (e->key == HELP_END) return HELP_END;
  // Matches exactly two letters in either case: "de" and "DE" are German, "de-AT" is not.
  bool german = (language[0] == 'd' || language[0] == 'D') && (language[1] == 'e' || language[1] == 'E') && !language[2];
  // The result is not looked at, so the HTML page is still tried when the PDF cannot be opened.
  win_open_html_manual_page(german ? e->page_de : e->page);
  const char *browser = get_help_browser();
  // Without a help browser only the PDF manual opens.
  if (!browser || !*browser) return 0;
  char url[OS_PATH_SIZE * 2];
  if (german)
    orv_format(url, sizeof url, "file://%s/html_%s/%s", get_manual_dir(), language, e->html);
  else
    orv_format(url, sizeof url, "file://%s/html/%s", get_manual_dir(), e->html);
  // The browser setting is a program with its arguments; the page is one more
  // argument, and nothing in either reaches a command processor.
  std::vector<std::string> args = platform::split_command_line(browser);
  // Added after the split, so a space in the manual folder cannot break the address into two
  // arguments.
  args.push_back(url);
  if (log_switch) {
    std::string line = platform::join_command_line(args);
    printlog_text(line.c_str());
    printlogfile("");
  }
  return start_detached(args);
}

// Finds the program registered for the PDF and starts it at the given page. Returns 1 when there
// is no ManualPDF value or no program for it; 0 means the start was requested, not that a window
// opened.
int win_open_html_manual_page(int page) {
  char *pdf = registry_cache_manual_pdf();
  // An empty first character means the value has not been read yet. A failed read leaves the cache
  // empty, so the next call tries the registry again.
  if (!pdf[0]) {
    char value[OS_PATH_SIZE];
    if (win_read_registry_string("", "ManualPDF", value) != 0) {
      fputs("win_get_pdf_manual failed\n", stderr);
      return 1;
    }
    // Copies the full array, so the cache behind the pointer must hold at least OS_PATH_SIZE
    // bytes.
    memcpy(pdf, value, OS_PATH_SIZE);
  }
  char program[MAX_PATH] = "";
  intptr_t result = reinterpret_cast<intptr_t>(FindExecutableA(pdf, nullptr, program));
  char line[MAX_PATH + 100];
  orv_format(line, sizeof line, "win_open_html_manual_page: FindExecutable='%s', result=%d\n", program,
             static_cast<int>(result));
  write_logfile(line);
  // FindExecutable reports success only by values above 32; smaller ones are error codes.
  if (result <= 32) return 1;
  std::string params;
  if (contains_nocase(program, "adobe") || contains_nocase(program, "foxit")) {
    char p[64];
    orv_format(p, sizeof p, "page=%d", page);
    params = "/A \"" + std::string(p) + "\" \"" + pdf + "\"";
  } else {
    char u[OS_PATH_SIZE + 64];
    orv_format(u, sizeof u, "file://%s?page=%d#page=%d", pdf, page, page);
    std::string escaped;
    for (const char *c = u; *c && escaped.size() < OS_PATH_SIZE; ++c) escaped += *c == ' ' ? std::string("%20") : std::string(1, *c);
    // The loop checks the length before adding, so a space met at 259 characters brings it to 262;
    // this cuts it back to 260.
    if (escaped.size() > OS_PATH_SIZE) escaped.resize(OS_PATH_SIZE);
    params = escaped;
  }
  write_logfile(params.c_str());
  write_logfile("\n");
  ShellExecuteA(nullptr, "open", program, params.c_str(), nullptr, SW_SHOWNORMAL);
  return 0;
}

int win_show_message(const char *caption, const char *text) {
  wchar_t wcaption[512], wtext[4096];
  // The conversion gives 0 when the text does not fit with its terminator, and an empty string is
  // shown then.
  if (!MultiByteToWideChar(CP_UTF8, 0, caption ? caption : "", -1, wcaption, 512)) wcaption[0] = 0;
  if (!MultiByteToWideChar(CP_UTF8, 0, text ? text : "", -1, wtext, 4096)) wtext[0] = 0;
  MessageBoxW(nullptr, wtext, wcaption, MB_OK);
  return 0;
}

int win_save_file_dialog(const char *first, const char *second, const char *extension, char *buffer, int size) {
  char proposal[MAX_PATH];
  // Windows' "c:\temp" is the machine's temporary folder here.
  char temp[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, temp)) temp[0] = 0;
  // No separator between folder and name, because GetTempPathA ends its result with one. With "a",
  // "b" and "tif" the proposed name is a_b.tif.
  orv_format(proposal, sizeof proposal, "%s%s_%s.%s", temp, first ? first : "", second ? second : "", extension ? extension : "");
  return win_save_file_path_dialog(proposal, extension, buffer, size);
}

int win_save_file_path_dialog(const char *proposal, const char *extension, char *buffer, int size) {
  wchar_t file[MAX_PATH], ext[32];
  MultiByteToWideChar(CP_UTF8, 0, proposal, -1, file, MAX_PATH);
  MultiByteToWideChar(CP_UTF8, 0, extension ? extension : "", -1, ext, 32);
  // Pairs of label and pattern, each ended by a zero; the literal's own terminator supplies the
  // second zero that closes the list.
  static const wchar_t filter[] = L"TIFF Images (*.tif)\0*.tif\0All Files (*.*)\0*.*\0";
  OPENFILENAMEW d;
  memset(&d, 0, sizeof d);
  d.lStructSize = sizeof d;
  d.lpstrFilter = filter;
  // One buffer serves both ways: it carries the proposal in and the chosen path out.
  d.lpstrFile = file;
  d.nMaxFile = MAX_PATH;
  d.lpstrDefExt = ext;
  d.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  BOOL ok = GetSaveFileNameW(&d);
  // Filled after a cancelled dialog too, so callers must go by the return value (0 chosen, 1 not)
  // and not by the buffer.
  if (buffer && size > 0 && !WideCharToMultiByte(CP_UTF8, 0, file, -1, buffer, size, nullptr, nullptr)) buffer[0] = 0;
  return ok ? 0 : 1;
}

void win_bring_to_front(void *window) {
  HWND w = static_cast<HWND>(window);
  if (!IsWindow(w)) return;
  // Windows lets a process take the foreground only after input, which the synthetic
  // Alt press gives it.
  bool pressed = false;
  if (!(GetKeyState(VK_MENU) & 0x8000)) {
    keybd_event(VK_MENU, 0, KEYEVENTF_EXTENDEDKEY, 0);
    pressed = true;
  }
  SetForegroundWindow(w);
  // Released only if it was pressed here, so an Alt key the user is holding is left alone.
  if (pressed && (GetKeyState(VK_MENU) & 0x8000)) keybd_event(VK_MENU, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
}

// Goes from the primary adapter to its active monitor, then to that monitor's default ICC profile,
// and joins the name to the system colour folder. The buffer needs OS_PATH_SIZE bytes and is
// written only on success (0); every failure returns 1 and leaves it untouched.
int win_get_monitor_profile(char *buffer) {
  char dir[2048];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  // The 32 bytes leave room for the 21 characters of the folder appended next and the terminator.
  // The test also catches a folder too long for the array, where the call returns the size it
  // needs.
  if (n == 0 || n >= sizeof dir - 32) return 1;
  strcat(dir, "/spool/drivers/color/");
  DISPLAY_DEVICEW adapter;
  memset(&adapter, 0, sizeof adapter);
  adapter.cb = sizeof adapter;
  bool found = false;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &adapter, 0); ++i) {
    if ((adapter.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) && (adapter.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) {
      found = true;
      break;
    }
  }
  if (!found) return 1;
  DISPLAY_DEVICEW monitor;
  memset(&monitor, 0, sizeof monitor);
  monitor.cb = sizeof monitor;
  found = false;
  for (DWORD i = 0; EnumDisplayDevicesW(adapter.DeviceName, i, &monitor, EDD_GET_DEVICE_INTERFACE_NAME); ++i) {
    if ((monitor.StateFlags & DISPLAY_DEVICE_ACTIVE) && (monitor.StateFlags & DISPLAY_DEVICE_ATTACHED)) {
      found = true;
      break;
    }
  }
  if (!found) return 1;
  BOOL per_user = FALSE;
  if (!WcsGetUsePerUserProfiles(monitor.DeviceKey, CLASS_MONITOR, &per_user)) return 1;
  // The default has to be read from the scope in force for this user, since the two scopes can
  // name different profiles.
  WCS_PROFILE_MANAGEMENT_SCOPE scope = per_user ? WCS_PROFILE_MANAGEMENT_SCOPE_CURRENT_USER : WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE;
  DWORD bytes = 0;
  if (!WcsGetDefaultColorProfileSize(scope, monitor.DeviceKey, CPT_ICC, CPST_RGB_WORKING_SPACE, 0, &bytes)) return 1;
  // The size is in bytes; the extra zeroed element keeps the name terminated.
  std::vector<WCHAR> name(bytes / sizeof(WCHAR) + 1);
  if (!WcsGetDefaultColorProfile(scope, monitor.DeviceKey, CPT_ICC, CPST_RGB_WORKING_SPACE, 0, bytes, name.data())) return 1;
  char narrow[1024];
  if (!WideCharToMultiByte(CP_UTF8, 0, name.data(), -1, narrow, sizeof narrow, nullptr, nullptr)) return 1;
  // a profile name is a file of the colour folder, never a path of its own
  if (strchr(narrow, '/') || strcmp(narrow, "..") == 0) return 1;
  if (strlen(dir) + strlen(narrow) >= OS_PATH_SIZE) return 1;
  size_t d = strlen(dir);
  memcpy(buffer, dir, d);
  memcpy(buffer + d, narrow, strlen(narrow) + 1);
  return 0;
}

// Has no failure result: without a usable display profile the caller gets srgb.icc in the
// configuration folder.
void os_class::get_monitor_profile(char *buffer) {
  if (win_get_monitor_profile(buffer) == 0) return;
  if (get_config_dir(buffer) != 0) buffer[0] = 0;
  append_path(buffer, "srgb.icc");
}

// Sends one HTTPS request, a POST when length is above 0 and otherwise a GET. Returns 1 once an
// answer has been received, whatever its HTTP status, and 0 on failure. The response is cut to
// size - 1 bytes and terminated; it may be null when the answer is not wanted.
int win_http_request(const char *host, const char *path, const char *body, int length, char *response, int size) {
  if (response && size > 0) response[0] = 0;
  if (!host || !path || length < 0 || (length > 0 && !body)) return 0;
  wchar_t whost[256], wpath[2048];
  if (!MultiByteToWideChar(CP_UTF8, 0, host, -1, whost, 256) || !MultiByteToWideChar(CP_UTF8, 0, path, -1, wpath, 2048))
    return 0;
  BOOL ok = FALSE;
  HINTERNET session = WinHttpOpen(L"WinHTTP Example/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, whost, INTERNET_DEFAULT_HTTPS_PORT, 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, length ? L"POST" : L"GET", wpath, nullptr,
                                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                      WINHTTP_FLAG_SECURE)
                                 : nullptr;
  if (request) {
    // bounded waits: 30 s to connect, 60 s for each send and receive
    WinHttpSetTimeouts(request, 30000, 30000, 60000, 60000);
    // Only a broken connection is tried again, up to five attempts in all; other errors end the
    // loop at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
      ok = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char *>(length ? body : nullptr),
                              static_cast<DWORD>(length), static_cast<DWORD>(length), 0);
      if (ok) ok = WinHttpReceiveResponse(request, nullptr);
      if (ok || GetLastError() != ERROR_WINHTTP_CONNECTION_ERROR) break;
    }
  }
  if (ok) {
    int used = 0;
    for (;;) {
      DWORD available = 0;
      // A read error from here on only ends the loop: the part already copied stays in response
      // and the result is still 1.
      if (!WinHttpQueryDataAvailable(request, &available)) {
        printf("Error %u in WinHttpQueryDataAvailable.\n", static_cast<unsigned>(GetLastError()));
        break;
      }
      if (available == 0) break;
      std::vector<char> piece(available);
      DWORD got = 0;
      if (!WinHttpReadData(request, piece.data(), available, &got)) {
        printf("Error %u in WinHttpReadData.\n", static_cast<unsigned>(GetLastError()));
        break;
      }
      // The answer carries customer data: it goes to the caller only, never to the output.
      int room = size - 1 - used;
      // With size 10 and 6 bytes used, room is 3, so 3 bytes of an 8-byte piece are kept. Later
      // pieces find no room and are read but dropped until the answer ends.
      int take = static_cast<int>(got) < room ? static_cast<int>(got) : room;
      if (response && take > 0) {
        memcpy(response + used, piece.data(), static_cast<size_t>(take));
        used += take;
      }
      if (got == 0) break;
    }
    if (response && size > 0) response[used] = 0;
  } else {
    // Fetched before any output or handle closing, which could replace the thread's last error.
    DWORD err = GetLastError();
    const char *text = err == ERROR_WINHTTP_SECURE_FAILURE    ? "the server's certificate is not trusted"
                       : err == ERROR_WINHTTP_CANNOT_CONNECT  ? "the server cannot be reached"
                       : err == ERROR_WINHTTP_TIMEOUT         ? "the request timed out"
                       : err == ERROR_WINHTTP_NAME_NOT_RESOLVED ? "the server name cannot be resolved"
                                                                : "the request failed";
    printf("Error %d has occurred.\n%s\n", static_cast<int>(err), text);
  }
  fflush(stdout);
  // Closed in the reverse order of opening, each only if it came about, as a failed step leaves
  // the later handles null.
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return ok ? 1 : 0;
}

// Reports the machine's own architecture, not that of this process: an x64 build emulated on ARM64
// gets PROCESSOR_ARCHITECTURE_ARM64. The process value is only printed.
int win_get_native_machine() {
  if (g_native_machine) return g_native_machine;
  USHORT_ process = 0, native = 0;
  if (!IsWow64Process2(GetCurrentProcess(), &process, &native)) {
    printf("Error getting ProcAddress\n");
    return 0;
  }
  printf("ProceesMachine=%x NativeMachine=%x\n", process, native);
  // Translates image machine codes into processor architecture codes, two separate numberings;
  // anything but AMD64 and ARM64 is reported as Intel.
  g_native_machine = native == IMAGE_FILE_MACHINE_AMD64 ? PROCESSOR_ARCHITECTURE_AMD64
                     : native == IMAGE_FILE_MACHINE_ARM64 ? PROCESSOR_ARCHITECTURE_ARM64
                                                          : PROCESSOR_ARCHITECTURE_INTEL;
  return g_native_machine;
}

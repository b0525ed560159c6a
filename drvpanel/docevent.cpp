// The document events of a job: at the start of a document the print server starts,
// the message language follows the queue's PPD, and a job for the preview warns when the
// printer is offline (the preview opens only once it is back).
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drvpanel/docevent.h"
#include "drvpanel/intrface.h"
#include "drvpanel/texts.h"

namespace {

// Answers the platform's document events. A filter query names the two start events that are
// wanted, and the event after the start of a document does the work in a fixed order: start the
// print server, choose the message language, then check the job and the printer. The language
// comes before the check because the offline warning is translated. Failures in these steps end
// quietly, and the event is still answered with success, so a missing server or registry value
// does not stop the document.
const char *const k_product_key = "SOFTWARE\\Kalmoor\\Orvantis";
const char *const k_default_settings_job = "Test print for default settings";
const char *const k_offline_message =
    "The printer seems to be offline. Please note that the print preview will only be invoked when the printer "
    "will come online again.";
// the separator the platform joins a folder and a file name with
const char k_path_separator = '/';

// With a length of -1 the count includes the terminator: "abc" gives n = 4, and the last resize
// drops the null so that the string has 3 characters. A failed conversion gives an empty text.
std::wstring wide_of(const char *utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// Starts the print server, detached. The program is named by its absolute path and gets
// no arguments, so a blank in InstallDir cannot split it.
void start_print_server() {
  char install_dir[256], command[256];
  // Both values must be readable; otherwise no server is started and nothing is reported.
  if (read_registry_value("InstallDir", install_dir) != 0 || read_registry_value("PrintServerCmd", command) != 0)
    return;
  std::string program;
  if (print_server_path(install_dir, command, &program) != 0) return;
  std::wstring application = wide_of(program.c_str());
  // CreateProcessW may write into its command line, so the line is a buffer of its own. It holds
  // just the quoted program path, which becomes the program's first argument.
  std::wstring line = L"\"" + application + L"\"";
  std::wstring folder = wide_of(install_dir);
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                     folder.c_str(), &startup, &process)) {
    // Closing the two handles does not end the process; it only gives up this side's references,
    // which would otherwise leak with each document.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// German when the first option of the queue's language feature begins with "de".
void take_language(IPrintCoreHelperPS *helper) {
  // English is set first, so it stays in force when there is no helper, the query fails or the
  // feature has no options.
  set_message_language("en");
  if (!helper) return;
  LPCSTR *options = nullptr;
  DWORD count = 0;
  if (SUCCEEDED(helper->EnumOptions("kalmLanguage", &options, &count)) && options && count >= 1 && options[0] &&
      strncmp(options[0], "de", 2) == 0)
    set_message_language("de");
}

bool printer_offline(HANDLE printer) {
  // The first test reads the printer's reported status. When it fails or shows no offline flag,
  // the second looks at the "work offline" attribute, which is set for the queue.
  BYTE status[128] = {0};
  DWORD needed = 0;
  if (GetPrinterW(printer, 6, status, sizeof status, &needed) &&
      (reinterpret_cast<PRINTER_INFO_6 *>(status)->dwStatus & PRINTER_STATUS_OFFLINE))
    return true;
  needed = 0;
  // A sizing call: it is expected to fail and to leave the bytes needed. A zero means nothing can
  // be read, and the printer then counts as online.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<BYTE> info(needed);
  if (!GetPrinterW(printer, 2, info.data(), needed, &needed)) return false;
  return (reinterpret_cast<PRINTER_INFO_2W *>(info.data())->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
}

// Each test returns early, so the message box comes up only for a readable job that is not the
// default-settings test print, asks for the preview and meets an offline printer.
void warn_if_offline(HANDLE printer, DWORD job_id, IPrintCoreHelperPS *helper) {
  char caption[128];
  snprintf(caption, sizeof caption, "%s", translate_text("Attention:"));
  DWORD needed = 0;
  GetJobW(printer, job_id, 2, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<BYTE> buffer(needed);
  if (!GetJobW(printer, job_id, 2, buffer.data(), needed, &needed)) return;
  // The document name and DEVMODE pointers lead into the buffer, so it must live until the last
  // use of the job.
  auto *job = reinterpret_cast<JOB_INFO_2W *>(buffer.data());
  if (job->pDocument && wcscmp(job->pDocument, wide_of(k_default_settings_job).c_str()) == 0) return;
  if (!job->pDevMode || !helper) return;
  LPCSTR preview = nullptr;
  // The private driver data follows the public DEVMODE, so the size passed on is the sum of both
  // parts.
  DWORD size = static_cast<DWORD>(job->pDevMode->dmSize) + job->pDevMode->dmDriverExtra;
  if (FAILED(helper->GetOption(job->pDevMode, size, "kalmPreview", &preview)) || !preview || preview[0] != '1')
    return;
  if (!printer_offline(printer)) return;
  MessageBoxW(nullptr, wide_of(translate_text(k_offline_message)).c_str(), wide_of(caption).c_str(),
              MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL);
}

}  // namespace

int read_registry_value(const char *name, char buffer[256]) {
  // The buffer is emptied first, so a caller finds an empty string after any failure.
  buffer[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k_product_key, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return 1;
  DWORD type = 0, size = 256;
  char value[256];
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  // The size counts the stored bytes, usually with their terminator: 254 characters and a null
  // make 255 and pass, 255 characters and a null make 256 and are refused. The limit leaves room
  // for the null added below, as a registry string may be stored without one.
  if (rc != ERROR_SUCCESS || type != REG_SZ || size >= 256) return 1;
  value[size] = 0;
  memcpy(buffer, value, size + 1);
  return 0;
}

int print_server_path(const char *install_dir, const char *command, std::string *path) {
  if (!install_dir || !*install_dir || !command || !*command) return 1;
  // a plain file name of the installation folder
  if (strchr(command, '/') || strchr(command, '\\') || strcmp(command, ".") == 0 || strcmp(command, "..") == 0)
    return 1;
  std::string folder = install_dir;
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // The folder must be absolute, that is, begin with the separator. A quotation mark is refused
  // because start_print_server puts the path in quotes.
  if (folder.empty() || folder[0] != k_path_separator || folder.find('"') != std::string::npos) return 1;
  std::string full = folder + k_path_separator + command;
  // too long is refused, never cut
  if (full.size() >= MAX_PATH) return 1;
  struct stat st;
  // The program must exist and be a regular file; a folder of that name is refused. The caller's
  // path is written only after this last test.
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  *path = full;
  return 0;
}

HRESULT IOemUI::DocumentEvent(HANDLE printer, HDC, INT escape, ULONG in_size, void *in, ULONG out_size, void *out,
                              INT *result) {
  INT answer = DOCUMENTEVENT_UNSUPPORTED;
  switch (escape) {
    case DOCUMENTEVENT_CREATEDCPRE:
    case DOCUMENTEVENT_STARTDOC:
      answer = DOCUMENTEVENT_SUCCESS;
      break;
    case DOCUMENTEVENT_STARTDOCPOST: {
      start_print_server();
      take_language(m_pCoreHelper);
      DWORD job_id = 0;
      // The event's input is the job number. It is copied out bytewise after the size check;
      // without it the offline check is left out.
      if (in && in_size >= sizeof job_id) {
        memcpy(&job_id, in, sizeof job_id);
        warn_if_offline(printer, job_id, m_pCoreHelper);
      }
      answer = DOCUMENTEVENT_SUCCESS;
      break;
    }
    case DOCUMENTEVENT_QUERYFILTER: {
      auto *filter = static_cast<DOCEVENT_FILTER *>(out);
      // The size of the record before its event list; a smaller output buffer is left untouched.
      const size_t head = offsetof(DOCEVENT_FILTER, aDocEventCall);
      if (filter && out_size >= head) {
        static const DWORD k_events[] = {DOCUMENTEVENT_STARTDOC, DOCUMENTEVENT_STARTDOCPOST};
        // only as many events as the record has room for
        size_t room = (out_size - head) / sizeof(DWORD);
        if (filter->cElementsAllocated < room) room = filter->cElementsAllocated;
        // The count is the smallest of the buffer's room, the allocated entries and 2. With room
        // for one entry, only STARTDOC is returned, while cElementsNeeded still says 2 so that the
        // caller can see the list was cut.
        UINT n = static_cast<UINT>(room < 2 ? room : 2);
        for (UINT i = 0; i < n; ++i) filter->aDocEventCall[i] = k_events[i];
        filter->cElementsNeeded = 2;
        filter->cElementsReturned = n;
      }
      answer = DOCUMENTEVENT_SUCCESS;
      break;
    }
    default:
      break;
  }
  // The answer travels through result; the method itself returns S_OK even for an event it does
  // not support.
  if (result) *result = answer;
  return S_OK;
}

// The window's system functions over the platform's spooler, registry and memory calls.
#include "mosaicor/app/print/system_functions.h"

#include <QtGlobal>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/os_desktop.h"

namespace {

// printer status bit, monitor word bit, counted only when asking for the printer
struct printer_row {
  DWORD status;
  uint32_t word;
  // Set where the state belongs to the printer as a whole. A job query skips such a row, since the
  // printer may be busy with a different job than the one asked about.
  bool printer_only;
};
// Printer bits and word bits have different values, so they are translated row by row. Rows may
// share a word bit: INITIALIZING reports as PROCESSING, and both toner rows as SUPPLIES_LOW.
const printer_row k_printer_rows[] = {
    {PRINTER_STATUS_PAUSED, MONITOR_STATUS_PAUSED, false},
    {PRINTER_STATUS_ERROR, MONITOR_STATUS_ERROR, false},
    {PRINTER_STATUS_PAPER_JAM, MONITOR_STATUS_PAPER_JAM, false},
    {PRINTER_STATUS_PAPER_OUT, MONITOR_STATUS_PAPER_OUT, false},
    {PRINTER_STATUS_MANUAL_FEED, MONITOR_STATUS_MANUAL_FEED, true},
    {PRINTER_STATUS_OFFLINE, MONITOR_STATUS_OFFLINE, false},
    {PRINTER_STATUS_PRINTING, MONITOR_STATUS_PRINTING, true},
    {PRINTER_STATUS_PROCESSING, MONITOR_STATUS_PROCESSING, true},
    {PRINTER_STATUS_INITIALIZING, MONITOR_STATUS_PROCESSING, true},
    {PRINTER_STATUS_TONER_LOW, MONITOR_STATUS_SUPPLIES_LOW, true},
    {PRINTER_STATUS_NO_TONER, MONITOR_STATUS_SUPPLIES_LOW, true},
    {PRINTER_STATUS_DOOR_OPEN, MONITOR_STATUS_COVER_OPEN, true},
};

struct job_word {
  DWORD status;
  const char *text;
};
// The row order is the order of the words in the text. Bits that k_job_bits leaves out, such as
// SPOOLING, show up only in that text.
const job_word k_job_words[] = {
    {JOB_STATUS_PAUSED, "PAUSED"},       {JOB_STATUS_ERROR, "ERROR"},
    {JOB_STATUS_DELETING, "DELETING"},   {JOB_STATUS_SPOOLING, "SPOOLING"},
    {JOB_STATUS_PRINTING, "Printing"},   {JOB_STATUS_OFFLINE, "OFFLINE"},
    {JOB_STATUS_PAPEROUT, "PAPEROUT"},   {JOB_STATUS_PRINTED, "PRINTED"},
    {JOB_STATUS_DELETED, "DELETED"},     {JOB_STATUS_BLOCKED_DEVQ, "BLOCKED_DEVQ"},
    {JOB_STATUS_USER_INTERVENTION, "USER_INTERVENTION"}, {JOB_STATUS_RESTART, "Restarting"},
    {JOB_STATUS_COMPLETE, "COMPLETE"},
};

// the job bits a job at the head of the queue passes on
const uint32_t k_job_bits = JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_DELETING | JOB_STATUS_PRINTING |
                            JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTED | JOB_STATUS_DELETED |
                            JOB_STATUS_COMPLETE;

// The printer opened by its UTF-8 name (at most MAX_PATH characters); null when it cannot be.
HANDLE open_named_printer(const char *printer) {
  WCHAR name[MAX_PATH + 1] = {};
  // The length -1 converts the terminator too, so a name that does not fit with it makes the call
  // return 0 and counts as not openable.
  if (!printer || !MultiByteToWideChar(CP_UTF8, 0, printer, -1, name, MAX_PATH + 1)) return nullptr;
  HANDLE h = nullptr;
  if (!OpenPrinterW(name, &h, nullptr)) return nullptr;
  // The caller owns the handle and has to close it with ClosePrinter on every path.
  return h;
}

}  // namespace

int query_spooler_status(const char *printer, int job_id, char *text, size_t size, int kind) {
  // Emptied before anything can fail, so an early return still leaves a terminated string.
  if (text && size >= 1) text[0] = 0;
  qDebug("get printer status of jobID=%d for printer %s", job_id, printer ? printer : "");
  HANDLE h = open_named_printer(printer);
  if (!h) {
    qDebug("openPrinter error");
    return -1;
  }
  uint32_t word = 0;
  // Level 6 is a single status DWORD without strings, so a small fixed buffer is enough and no
  // sizing call is needed.
  BYTE info6[16] = {};
  DWORD needed = 0;
  if (GetPrinterW(h, 6, info6, sizeof info6, &needed)) {
    DWORD status = reinterpret_cast<PRINTER_INFO_6 *>(info6)->dwStatus;
    if (status & PRINTER_STATUS_PAPER_OUT) word = MONITOR_STATUS_PAPER_OUT;
    // The bits add up. Paper out while printing gives 0x40 for a job query (kind 0) and 0x50 for a
    // printer query (kind 1).
    for (const printer_row &r : k_printer_rows)
      if ((status & r.status) && (!r.printer_only || kind == 1)) word |= r.word;
    qDebug("Printer-Info-6: Status=%x (OV:%x)", unsigned(status), unsigned(word));
    if (status == 0) {
      // a printer set to work offline reports no status of its own
      DWORD size2 = 0;
      // This call only asks for the size. Level 2 carries strings, so its length varies from
      // printer to printer.
      GetPrinterW(h, 2, nullptr, 0, &size2);
      std::vector<BYTE> info2(size2 ? size2 : 1);
      if (size2 && GetPrinterW(h, 2, info2.data(), size2, &size2) &&
          (reinterpret_cast<PRINTER_INFO_2W *>(info2.data())->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
        word = MONITOR_STATUS_OFFLINE;
    }
  } else {
    qDebug("GetPrinter failed - cbNeeded=%d", int(needed));
    // An unreadable printer status does not end the query: a job query still goes on to the job
    // with no printer bits set.
    word = 0;
  }
  // A printer query ends before the job is looked up, so its text stays empty and job_id serves
  // only the log.
  if (kind == 1) {
    ClosePrinter(h);
    return int(word);
  }
  needed = 0;
  // The sizing call is expected to fail for want of a buffer, and then sets needed. Only a failure
  // that leaves needed at 0 is a real error.
  if (!GetJobW(h, DWORD(job_id), 2, nullptr, 0, &needed) && needed == 0) {
    // Read at once, because the calls that follow may overwrite the thread's last error.
    DWORD error = GetLastError();
    qDebug("error GetJob: %x / %d", unsigned(error), job_id);
    ClosePrinter(h);
    // only a job the spooler does not know has left it; any other failure says nothing
    return error == ERROR_INVALID_PARAMETER ? int(MONITOR_STATUS_GONE) : -1;
  }
  std::vector<BYTE> buffer(needed);
  // The job can leave the queue between the two calls, so this failure is sorted the same way as
  // the first.
  if (!GetJobW(h, DWORD(job_id), 2, buffer.data(), needed, &needed)) {
    DWORD error = GetLastError();
    qDebug("error GetJob: %x / %d", unsigned(error), job_id);
    ClosePrinter(h);
    return error == ERROR_INVALID_PARAMETER ? int(MONITOR_STATUS_GONE) : -1;
  }
  const JOB_INFO_2W *job = reinterpret_cast<const JOB_INFO_2W *>(buffer.data());
  qDebug("Job status is %d", int(job->Status));
  if (text && size >= 1) {
    size_t left = size;
    for (const job_word &w : k_job_words) {
      if (!(job->Status & w.status)) continue;
      size_t used = strlen(text);
      size_t need = strlen(w.text) + (used ? 3 : 0);
      // A word that does not fit with its separator and the terminator is skipped whole, and a
      // shorter one later may still go in. With size 10, PAUSED leaves 4, so ERROR (3 + 5) is
      // dropped.
      if (need >= left) continue;
      if (used) strcat(text, " - ");
      strcat(text, w.text);
      left -= need;
    }
  }
  // The mask drops SPOOLING, USER_INTERVENTION and RESTART, whose values 0x8, 0x400 and 0x800
  // would read as paper jam, manual feed and processing in the monitor word. For a job further
  // back the word is replaced, printer bits included: position 3 gives 0x80003.
  if (job->Position <= 1) word |= job->Status & k_job_bits;
  else word = MONITOR_STATUS_WAITING | job->Position;
  ClosePrinter(h);
  return int(word);
}

int get_spooler_job_status(const char *printer, int job_id, char *text, size_t size) {
  return query_spooler_status(printer, job_id, text, size, 0);
}

int get_spooler_printer_status(const char *printer, int job_id, char *text, size_t size) {
  return query_spooler_status(printer, job_id, text, size, 1);
}

int delete_spooler_job(const char *printer, int job_id) {
  qDebug("get printer status of jobID=%d", job_id);
  HANDLE h = open_named_printer(printer);
  if (!h) return -1;
  // Level 0 with no job data sends the command alone and leaves the job's settings as they are.
  int rc = SetJobW(h, DWORD(job_id), 0, nullptr, JOB_CONTROL_DELETE);
  ClosePrinter(h);
  return rc;
}

int open_spooler_window(const char *printer) {
  // the printer's name is one whole argument, however long and however spelt
  char system[OS_PATH_SIZE];
  win_get_system_directory(system);
  std::string program = std::string(system) + OS_PATH_SEP_STR "rundll32";
  // The array borrows program's characters, so program must outlive the call. The null entry ends
  // the list.
  const char *argv[] = {program.c_str(), "printui.dll,PrintUIEntry", "/n", printer ? printer : "", "/o", nullptr};
  if (!g_os || g_os->execute_program(argv, nullptr) != 0)
    qDebug("CreateProcess failed  error(%d)!\n", int(GetLastError()));
  // A failed start is only logged; the caller gets 0 either way.
  return 0;
}

WCHAR *get_display_profile_path() {
  char path[OS_PATH_SIZE];
  if (win_get_monitor_profile(path) != 0) return nullptr;
  // Measures first: n counts the terminator, so the array of n characters holds the whole path.
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  WCHAR *wide = new WCHAR[size_t(n)];
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, n);
  return wide;
}

uint64_t get_memory_status(char *text, size_t size) {
  MEMORYSTATUSEX m;
  memset(&m, 0, sizeof m);
  // The call fails unless the structure's size is filled in beforehand.
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) {
    if (text && size) snprintf(text, size, "Unknown RAM");
    return 0;
  }
  // a 64-bit address space is never short: the physical memory and what this process
  // holds of it are what count
  PROCESS_MEMORY_COUNTERS own;
  memset(&own, 0, sizeof own);
  own.cb = sizeof own;
  // A failure here only reports 0 resident; the machine's figures are still returned.
  uint64_t resident = GetProcessMemoryInfo(GetCurrentProcess(), &own, sizeof own) ? uint64_t(own.WorkingSetSize) : 0;
  if (text && size)
    snprintf(text, size,
             "RAM: %" PRIx64 " MB - AvailPhys: %" PRIx64 " MB -AvailVirt: %" PRIx64 " MB - PageFile %" PRIx64
             " MB - TotalVirtual: %" PRIx64 " - Resident: %" PRIx64 " MB",
             uint64_t(m.ullTotalPhys >> 20), uint64_t(m.ullAvailPhys >> 20), uint64_t(m.ullAvailVirtual >> 20),
             uint64_t(m.ullTotalPageFile >> 20), uint64_t(m.ullTotalVirtual >> 20), resident >> 20);
  // Shifting by 20 turns bytes into MB: 8589934592 bytes give 8192.
  return m.ullAvailPhys >> 20;
}

void sleep_seconds(int seconds) { Sleep(DWORD(seconds > 0 ? seconds : 0) * 1000); }

// The buffer must hold REGISTRY_STRING_SIZE characters, as its size is not passed. Failures after
// the null check leave it empty.
int read_registry_string(const WCHAR *name, WCHAR *buffer, int user) {
  if (!buffer) return 1;
  buffer[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kalmoor\\Orvantis", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return 1;
  DWORD type = 0, bytes = DWORD(REGISTRY_STRING_SIZE * sizeof(WCHAR));
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &bytes);
  RegCloseKey(key);
  // the limit is in characters, whatever the size of one
  size_t chars = bytes / sizeof(WCHAR);
  // At most 127 characters pass, which keeps the last element free for the terminator written
  // below.
  if (rc != ERROR_SUCCESS || type != REG_SZ || chars >= size_t(REGISTRY_STRING_SIZE)) {
    buffer[0] = 0;
    return 1;
  }
  // Registry strings may be stored without a terminator, so one is always added.
  buffer[chars] = 0;
  return 0;
}

int read_machine_registry_string(const WCHAR *name, WCHAR *buffer) { return read_registry_string(name, buffer, 0); }

int read_user_registry_string(const WCHAR *name, WCHAR *buffer) { return read_registry_string(name, buffer, 1); }

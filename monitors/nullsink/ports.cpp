// The port monitor's entry, function table, port list and port entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "monitors/nullsink/nullsink.h"
#include "platform/machine.h"

// Implements a port monitor as a table of functions over linked records. InitializePrintMonitor2
// allocates one monitor, lists the built-in ports and returns the table; the caller then passes
// the monitor's address back as a handle. For a job the order is OpenPort, StartDocPort,
// WritePort, EndDocPort and ClosePort, and StartDocPort picks where the bytes go: nowhere, a part
// file in the spooler's folder, a device, or a file named by the port. The port list and the flag
// that claims a port for one document are shared state, changed here under g_nullsink_lock.
// Shutdown releases the whole monitor.
CRITICAL_SECTION g_nullsink_lock;

namespace {

const char *k_port_description = "Kalmoor NULL Port";
const char *k_monitor_name = "Kalmoor Port Monitor";
// These entries exist so that EnumPorts lists the two names. OpenPort does not hand them out: it
// makes a separate temporary record for each open of either name.
const WCHAR *k_builtin_ports[] = {L"KALMNUL", L"KALMFILE"};
// a file-port name that is taken already: the next number, this many times
const int k_name_tries = 1000;

// The lock is made while the library is being loaded, because InitializePrintMonitor2 already
// enters it on its first call.
__attribute__((constructor)) void dll_attach() { InitializeCriticalSectionAndSpinCount(&g_nullsink_lock, 0x80000000); }
__attribute__((destructor)) void dll_detach() { DeleteCriticalSection(&g_nullsink_lock); }

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// A handle is simply the address of a record, and each kind of record begins with its signature. A
// port handle passed as a monitor holds 0x5450 instead of 0x4D4C49 and gives null here, which the
// callers turn into ERROR_INVALID_PARAMETER.
nullsink_monitor *monitor_of(HANDLE h) {
  auto *m = static_cast<nullsink_monitor *>(h);
  return m && m->signature == NULLSINK_MONITOR_SIGNATURE ? m : nullptr;
}

nullsink_port *port_of(HANDLE h) {
  auto *p = static_cast<nullsink_port *>(h);
  return p && p->signature == NULLSINK_PORT_SIGNATURE ? p : nullptr;
}

// The copy belongs to the caller, who releases it with free. Null comes back both for a null text
// and when memory runs out; StartDocPort treats the two alike and refuses the document.
LPWSTR copy_text(LPCWSTR s) {
  if (!s) return nullptr;
  auto *c = static_cast<LPWSTR>(calloc(wcslen(s) + 1, sizeof(WCHAR)));
  if (c) wcscpy(c, s);
  return c;
}

// Frees what the record owns, but neither takes it off the monitor's list nor closes its printer
// handle. The callers do both beforehand: ClosePort and remove_port_entry unlink first, and
// Shutdown detaches the whole list and closes the printers itself.
void release_port(nullsink_port *p) {
  free(p->final_path);
  free(p->part_path);
  free(p->printer_name);
  free(p->device_target);
  if (p->handle && p->handle != INVALID_HANDLE_VALUE) CloseHandle(p->handle);
  p->signature = 0;
  free(p);
}

// Makes a record and appends it to the monitor's list, so the caller must hold g_nullsink_lock. A
// name may have up to 247 characters, which with the terminator fills the array of 248. On failure
// nothing is linked and the last error tells the reason.
nullsink_port *new_record(nullsink_monitor *m, LPCWSTR name, DWORD flags) {
  if (!name || wcslen(name) > NULLSINK_MAX_NAME) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The zeroed memory matters: release_port and StartDocPort read the unset handles and text
  // pointers as "none".
  auto *p = static_cast<nullsink_port *>(calloc(1, sizeof(nullsink_port)));
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->signature = NULLSINK_PORT_SIGNATURE;
  p->size = sizeof(nullsink_port);
  wcscpy(p->name, name);
  p->flags = flags;
  p->monitor = m;
  // Walking the address of each link, not the record, lets an empty list and a filled one be
  // handled by the same assignment. Appending at the end keeps EnumPorts in the order in which
  // ports were added.
  nullsink_port **link = &m->ports;
  while (*link) link = &(*link)->next;
  *link = p;
  return p;
}

void unlink_record(nullsink_port *p) {
  // The same walk over links means that the first record needs no special case. A record that is
  // not in the list changes nothing.
  nullsink_port **link = &p->monitor->ports;
  while (*link && *link != p) link = &(*link)->next;
  if (*link) *link = p->next;
}

// A UTF-8 path as the wide text of the file functions, whatever the C locale.
std::wstring widen(const std::string &s) {
  // With a length of -1 the count includes the terminator: "a/b" gives 4, and the resize after the
  // conversion cuts the text back to 3 characters. Text that cannot be converted comes back empty.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  out.resize(wcslen(out.c_str()));
  return out;
}

// UTF-8, whatever the C locale: a title of other letters keeps them
std::string narrow(LPCWSTR w) {
  if (!w || !*w) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}

// ---------------------------------------------------------------- entries

BOOL EnumPorts(HANDLE monitor, LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  // Both counts are cleared before any check, so a caller that ignores the return value still
  // finds defined numbers.
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  nullsink_monitor *m = monitor_of(monitor);
  if (!m) return fail(ERROR_INVALID_PARAMETER);
  if (level != 1 && level != 2) return fail(ERROR_INVALID_LEVEL);
  // no infrared stack on this system: no "IR" port is ever added
  std::wstring mon = std::wstring(k_monitor_name, k_monitor_name + strlen(k_monitor_name));
  std::wstring desc = std::wstring(k_port_description, k_port_description + strlen(k_port_description));
  // The lock is held over the sizing pass and the filling pass. A port added between the two would
  // need more room than was checked.
  EnterCriticalSection(&g_nullsink_lock);
  DWORD rec = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
  DWORD total = 0, count = 0;
  for (nullsink_port *p = m->ports; p; p = p->next) {
    if (p->flags & PORT_TEMPORARY) continue;
    // Room for the fixed record and the name with its terminator. With just the two built-in ports
    // at level 1 the total is two records plus 8 + 9 = 17 characters.
    total += rec + static_cast<DWORD>((wcslen(p->name) + 1) * sizeof(WCHAR));
    // The 2 stands for the terminators of the monitor name and the description: 20 + 17 + 2 = 39
    // characters more for each port, since every record gets its own copies.
    if (level == 2) total += static_cast<DWORD>((mon.size() + desc.size() + 2) * sizeof(WCHAR));
    ++count;
  }
  if (needed) *needed = total;
  // Asking with a null buffer is the way to learn the size: needed is already set, and the error
  // tells the caller to come again with that much room.
  if (!buffer || size < total) {
    LeaveCriticalSection(&g_nullsink_lock);
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // The records grow from the front as one array, while their texts are laid down backwards from
  // the end. The total was summed by the same rules, so the two meet exactly and cannot overlap.
  BYTE *front = buffer, *back = buffer + total;
  auto put = [&](const WCHAR *s, size_t len) {
    back -= (len + 1) * sizeof(WCHAR);
    memcpy(back, s, (len + 1) * sizeof(WCHAR));
    return reinterpret_cast<LPWSTR>(back);
  };
  for (nullsink_port *p = m->ports; p; p = p->next) {
    if (p->flags & PORT_TEMPORARY) continue;
    if (level == 1) {
      PORT_INFO_1W r{put(p->name, wcslen(p->name))};
      memcpy(front, &r, sizeof r);
    } else {
      PORT_INFO_2W r{};
      r.pPortName = put(p->name, wcslen(p->name));
      r.pMonitorName = put(mon.c_str(), mon.size());
      r.pDescription = put(desc.c_str(), desc.size());
      r.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
      r.Reserved = 0;
      memcpy(front, &r, sizeof r);
    }
    front += rec;
  }
  LeaveCriticalSection(&g_nullsink_lock);
  if (returned) *returned = count;
  return TRUE;
}

// Gives out a record as the port handle. Discard and file ports get a fresh temporary one, which
// ClosePort frees; other names lead to the listed entry, so two opens of one such port share a
// handle.
BOOL OpenPort(HANDLE monitor, LPWSTR name, PHANDLE handle) {
  nullsink_monitor *m = monitor_of(monitor);
  if (!m || !name || !handle) return fail(ERROR_INVALID_PARAMETER);
  EnterCriticalSection(&g_nullsink_lock);
  nullsink_port *p = nullptr;
  if (is_file_port(name) || is_discard_port(name)) {
    // every open of these ports gets a record of its own
    p = new_record(m, name, PORT_TEMPORARY);
  } else {
    for (nullsink_port *q = m->ports; q && !p; q = q->next)
      if (!(q->flags & PORT_TEMPORARY) && same_text(q->name, name)) p = q;
    if (!p) SetLastError(ERROR_UNKNOWN_PORT);
    // Serial ports are not tried here, because WritePort, ReadPort and the other calls open the
    // line for themselves and release it afterwards.
    if (p && !is_serial_port(name)) {
      // the device is opened once as a test; a device that is no printer line is let go
      bool device = false;
      // On failure only the local pointer is dropped; the entry stays in the list and may be
      // opened later. Success with device still false means that the name is no device, and
      // StartDocPort will take it as a file path.
      if (!open_nonspooled_device(p, &device)) {
        p = nullptr;
      } else if (device && !(p->flags & PORT_CONFIGURED)) {
        close_device(p);
      }
    }
  }
  LeaveCriticalSection(&g_nullsink_lock);
  if (!p) return FALSE;
  *handle = p;
  return TRUE;
}

// Opens the port's output file: a new file, never one that exists already.
HANDLE create_new_file(const std::string &path, std::string *used) {
  // The plain path is tried first, then path.1, path.2 and so on up to path.999. CREATE_NEW lets
  // the file system decide who gets a name, so two jobs with the same title cannot both take one
  // file.
  for (int n = 0; n < k_name_tries; ++n) {
    std::string p = n ? path + "." + std::to_string(n) : path;
    std::wstring wide = widen(p);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *used = p;
      return h;
    }
    // Only a taken name is worth another try. Other errors, such as a folder that may not be
    // written, would repeat for each number, so the invalid handle goes back at once with the last
    // error untouched.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return h;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Claims the port, opens the printer and then the output that suits the port's name. Success
// leaves the claim, the printer handle and the output in the record for EndDocPort to release;
// failure gives the claim and the printer back before returning.
BOOL StartDocPort(HANDLE port, LPWSTR printer, DWORD job_id, DWORD level, LPBYTE info) {
  nullsink_port *p = port_of(port);
  if (!p) return fail(ERROR_INVALID_PARAMETER);
  EnterCriticalSection(&g_nullsink_lock);
  // The flag is tested and set under one hold of the lock. Otherwise two threads sharing a listed
  // port could both find it free.
  if (p->flags & PORT_IN_DOCUMENT) {
    // one document at a time: a second one must not run into the first one's output
    LeaveCriticalSection(&g_nullsink_lock);
    return fail(ERROR_BUSY);
  }
  p->flags |= PORT_IN_DOCUMENT;
  LeaveCriticalSection(&g_nullsink_lock);
  DWORD error = 0;
  p->printer_name = copy_text(printer);
  if (p->printer_name && OpenPrinterW(p->printer_name, &p->printer, nullptr)) {
    p->job_id = job_id;
    const auto *di = reinterpret_cast<const DOC_INFO_1W *>(info);
    if (is_file_port(p->name)) {
      char file[2048];
      // The order of the tests counts: the document info is read only when it is present and of
      // level 1. make_file_port_name returns non-zero on failure, so its result can stand directly
      // in the condition.
      if (!di || level != 1 ||
          make_file_port_name(file, sizeof file, narrow(printer).c_str(), narrow(di->pDocName).c_str(), p->monitor)) {
        error = ERROR_INVALID_PARAMETER;
      } else {
        std::string used;
        // the spooler's own folder: opened as the spooler's account. The file's name is
        // taken at once; its data go into a part file beside it until the job ended whole
        HANDLE token = RevertToPrinterSelf();
        HANDLE reserved = create_new_file(file, &used);
        error = reserved == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (!error) {
          CloseHandle(reserved);
          // The part name is built on the name really obtained, not on the one asked for. If
          // "Office_d_0.prn" was taken, the job reserves "Office_d_0.prn.1" and writes to
          // "Office_d_0.prn.1.part".
          std::string part = used + k_part_suffix;
          p->handle = CreateFileW(widen(part).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
          if (p->handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            // The reserved name is given up again, or an empty file would stay behind for a job
            // that never started.
            unlink(used.c_str());
          } else {
            p->final_path = strdup(used.c_str());
            p->part_path = strdup(part.c_str());
          }
        }
        // Runs after success and failure alike, so the thread leaves this branch with the identity
        // it came with.
        ImpersonatePrinterClient(token);
      }
    } else if (is_serial_port(p->name)) {
      if (!open_serial_port(p)) error = GetLastError();
    } else if (!is_discard_port(p->name)) {
      bool device = false;
      // A device found earlier is not simply reused: one without PORT_CONFIGURED is closed and
      // opened afresh for each document, a configured one only when its target has changed.
      if (p->flags & PORT_DOS_DEVICE) {
        device = true;
        // a printer line kept open from the last document: opened again when its
        // device has changed meanwhile
        if (!(p->flags & PORT_CONFIGURED) || device_target_changed(p)) {
          close_device(p);
          if (!open_nonspooled_device(p, &device)) error = GetLastError();
        }
      } else if (!open_nonspooled_device(p, &device)) {
        error = GetLastError();
      }
      if (!device && !error) {
        // a port named as a file path; written with the job owner's rights
        std::string used;
        p->handle = create_new_file(narrow(p->name), &used);
        error = p->handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      }
    }
    // From here on null alone means "no output", which is what WritePort and EndDocPort test for.
    if (p->handle == INVALID_HANDLE_VALUE) p->handle = nullptr;
    // A discard port has no handle and still starts its document; for the others a missing handle
    // is a failure even without an error code.
    if (!error && (p->handle || is_discard_port(p->name))) return TRUE;
  }
  EnterCriticalSection(&g_nullsink_lock);
  // If the claim stayed set, each later StartDocPort on this record would end in ERROR_BUSY.
  p->flags &= ~static_cast<DWORD>(PORT_IN_DOCUMENT);
  LeaveCriticalSection(&g_nullsink_lock);
  if (p->printer) ClosePrinter(p->printer);
  p->printer = nullptr;
  free(p->printer_name);
  p->printer_name = nullptr;
  // The code is zero when the printer could not be opened; the last error is then left as it
  // stands.
  if (error) SetLastError(error);
  return FALSE;
}

BOOL WritePort(HANDLE port, LPBYTE buffer, DWORD length, LPDWORD written) {
  if (written) *written = 0;
  nullsink_port *p = port_of(port);
  if (!p) return fail(ERROR_INVALID_PARAMETER);
  // Answered before the handle is looked at, because a discard port never has one. The full length
  // is reported as written, so the caller does not send the rest again.
  if (is_discard_port(p->name)) {
    if (written) *written = length;
    return TRUE;
  }
  bool serial = is_serial_port(p->name);
  if (serial && !open_serial_port(p)) return FALSE;
  if (!p->handle) return fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  BOOL ok = WriteFile(p->handle, buffer, length, &done, nullptr);
  // Kept at once, since releasing the serial line may set another last error. A write that took
  // only part of the buffer still succeeds, and the caller learns from written how much is left.
  DWORD error = GetLastError();
  if (serial) release_serial_port(p);
  if (written) *written = done;
  if (!ok) return fail(error);
  // A write that succeeds without taking a byte is reported as a timeout, so that the caller can
  // tell it from progress. An empty write passes.
  if (done == 0 && length) return fail(ERROR_TIMEOUT);
  return TRUE;
}

BOOL ReadPort(HANDLE port, LPBYTE buffer, DWORD length, LPDWORD read) {
  if (read) *read = 0;
  nullsink_port *p = port_of(port);
  if (!p) return fail(ERROR_INVALID_PARAMETER);
  bool serial = is_serial_port(p->name);
  if (serial && !open_serial_port(p)) return fail(ERROR_PRINTER_NOT_FOUND);
  // Among the ports that are not serial, only those with PORT_CONFIGURED can be read; files and
  // discard ports are refused.
  if (!serial && !(p->flags & PORT_CONFIGURED)) return fail(ERROR_INVALID_HANDLE);
  BOOL ok = p->handle && ReadFile(p->handle, buffer, length, read, nullptr);
  DWORD error = GetLastError();
  if (serial) release_serial_port(p);
  return ok ? TRUE : fail(p->handle ? error : ERROR_INVALID_HANDLE);
}

// True when the spooler or a monitor above gave the job up (in error, deleted, to be
// sent again) or the job is gone.
bool job_failed(nullsink_port *p) {
  DWORD needed = 0;
  // The first call only asks for the size. If none comes back the job cannot be read any more,
  // which counts as failed; the second call is checked too, because the job may vanish in between.
  GetJobW(p->printer, p->job_id, 1, nullptr, 0, &needed);
  if (!needed) return true;
  std::string buf(needed, '\0');
  if (!GetJobW(p->printer, p->job_id, 1, reinterpret_cast<LPBYTE>(buf.data()), needed, &needed)) return true;
  DWORD status = reinterpret_cast<const JOB_INFO_1W *>(buf.data())->Status;
  return (status & (JOB_STATUS_ERROR | JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART)) != 0;
}

// A filed job takes its name when it ended whole; a failed one leaves no file, nor does
// one that sent nothing (a job the language monitor handed to a watcher).
BOOL end_filed_job(nullsink_port *p) {
  // The flush comes before the close because its result is the last word on whether the data
  // reached the file.
  BOOL ok = FlushFileBuffers(p->handle);
  CloseHandle(p->handle);
  p->handle = nullptr;
  // The folder belongs to the spooler's account with mode 0700, so examining, renaming and
  // removing must not run as the job's owner.
  HANDLE token = RevertToPrinterSelf();
  struct stat st;
  bool empty = stat(p->part_path, &st) == 0 && st.st_size == 0;
  // The rename stands last so that it happens only when all other conditions hold. It replaces the
  // empty reserved file in one step, so a reader sees either no data or the whole job under the
  // final name.
  bool keep = ok && !empty && !job_failed(p) && rename(p->part_path, p->final_path) == 0;
  if (!keep) {
    unlink(p->part_path);
    unlink(p->final_path);
  }
  ImpersonatePrinterClient(token);
  free(p->part_path);
  free(p->final_path);
  p->part_path = p->final_path = nullptr;
  // Leaving out an empty job or one given up by the spooler is no write error, so FALSE is
  // returned only when the flush failed.
  return keep || ok;
}

BOOL EndDocPort(HANDLE port) {
  nullsink_port *p = port_of(port);
  if (!p) return fail(ERROR_INVALID_PARAMETER);
  // Ending a port without a document is harmless, which lets a caller end twice.
  if (!(p->flags & PORT_IN_DOCUMENT)) return TRUE;
  BOOL result = TRUE;
  // The part path is set only by a filed job, so it also tells how the document has to be ended.
  if (p->part_path) {
    result = p->handle ? end_filed_job(p) : FALSE;
  } else if (is_serial_port(p->name)) {
    if (p->handle) FlushFileBuffers(p->handle);
    release_serial_port(p);
  } else if ((p->flags & PORT_CONFIGURED) && p->handle) {
    // a parallel port keeps its line from document to document
    FlushFileBuffers(p->handle);
  } else if (p->handle) {
    // What remains is a plain file or a device without PORT_CONFIGURED. It is closed for good, and
    // the device flag is cleared so that the next StartDocPort looks the name up again.
    FlushFileBuffers(p->handle);
    CloseHandle(p->handle);
    p->handle = nullptr;
    if (p->flags & PORT_DOS_DEVICE) remove_nonspooled_device(p);
    p->flags &= ~static_cast<DWORD>(PORT_DOS_DEVICE);
  }
  // Must come before ClosePrinter, as the job is reached through that handle.
  if (result) SetJobW(p->printer, p->job_id, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
  ClosePrinter(p->printer);
  p->printer = nullptr;
  free(p->printer_name);
  p->printer_name = nullptr;
  EnterCriticalSection(&g_nullsink_lock);
  // The claim is given up last, when the document's fields are already reset, because another
  // thread may start its document on a shared port straight after.
  p->flags &= ~static_cast<DWORD>(PORT_IN_DOCUMENT);
  LeaveCriticalSection(&g_nullsink_lock);
  return result ? TRUE : fail(ERROR_WRITE_FAULT);
}

BOOL ClosePort(HANDLE port) {
  nullsink_port *p = port_of(port);
  if (!p) return fail(ERROR_INVALID_PARAMETER);
  // A document still open is ended first, so that a filed job gets its final name or is removed
  // before the record goes.
  if (p->flags & PORT_IN_DOCUMENT) EndDocPort(p);
  free(p->device_target);
  p->device_target = nullptr;
  if (p->flags & PORT_CONFIGURED) close_device(p);
  // Listed ports stay for the next open; only the record made by OpenPort for this handle is
  // unlinked and freed, and the handle is dead afterwards.
  if (p->flags & PORT_TEMPORARY) {
    EnterCriticalSection(&g_nullsink_lock);
    unlink_record(p);
    LeaveCriticalSection(&g_nullsink_lock);
    release_port(p);
  }
  return TRUE;
}

BOOL AddPortEx(HANDLE monitor, LPWSTR server, DWORD level, LPBYTE buffer, LPWSTR) {
  nullsink_monitor *m = monitor_of(monitor);
  if (!m) return fail(ERROR_INVALID_PARAMETER);
  if (level != 1 && level != static_cast<DWORD>(-1)) return fail(ERROR_INVALID_LEVEL);
  const auto *pi = reinterpret_cast<const PORT_INFO_1W *>(buffer);
  if (!pi || !pi->pName || !*pi->pName) return fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  // Two different answers: true means that the name is taken, while false with an error means that
  // the check itself failed. Only false without an error lets the port be added.
  if (port_exists(server, pi->pName, &error, m)) return fail(ERROR_INVALID_PARAMETER);
  if (error) return fail(error);
  EnterCriticalSection(&g_nullsink_lock);
  nullsink_port *p = add_port_entry(m, pi->pName);
  LeaveCriticalSection(&g_nullsink_lock);
  if (!p) return FALSE;
  if (!write_port_registry_value(m, pi->pName)) {
    // The error is saved before the rollback, which could replace it. The new entry is taken back
    // so that the list does not show a port that could not be recorded.
    DWORD e = GetLastError();
    EnterCriticalSection(&g_nullsink_lock);
    remove_port_entry(m, pi->pName);
    LeaveCriticalSection(&g_nullsink_lock);
    return fail(e ? e : ERROR_CAN_NOT_COMPLETE);
  }
  return TRUE;
}

BOOL GetPrinterDataFromPort(HANDLE port, DWORD control, LPWSTR, LPWSTR in, DWORD in_size, LPWSTR out, DWORD out_size,
                            LPDWORD returned) {
  if (returned) *returned = 0;
  nullsink_port *p = port_of(port);
  if (!p || !control) return fail(ERROR_INVALID_PARAMETER);
  bool serial = is_serial_port(p->name);
  if (serial && !open_serial_port(p)) return FALSE;
  BOOL ok = FALSE;
  DWORD error = ERROR_INVALID_PARAMETER;
  // The control code is passed on only to an open device; in other cases the preset
  // ERROR_INVALID_PARAMETER is the answer.
  if ((p->flags & PORT_DOS_DEVICE) && p->handle) {
    ok = DeviceIoControl(p->handle, control, in, in_size, out, out_size, returned, nullptr);
    error = GetLastError();
  }
  if (serial) release_serial_port(p);
  return ok ? TRUE : fail(error);
}

BOOL SetPortTimeOuts(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved) {
  nullsink_port *p = port_of(port);
  if (!p || !timeouts || reserved) return fail(ERROR_INVALID_PARAMETER);
  bool serial = is_serial_port(p->name);
  if (serial && !open_serial_port(p)) return FALSE;
  BOOL ok = FALSE;
  DWORD error = ERROR_INVALID_PARAMETER;
  COMMTIMEOUTS t{};
  if ((p->flags & PORT_DOS_DEVICE) && p->handle && GetCommTimeouts(p->handle, &t)) {
    // The current timeouts were read first and only these two are replaced, so the write timeouts
    // and the read multiplier keep their values.
    t.ReadIntervalTimeout = timeouts->ReadIntervalTimeout;
    t.ReadTotalTimeoutConstant = timeouts->ReadTotalTimeoutConstant;
    ok = SetCommTimeouts(p->handle, &t);
    error = GetLastError();
  }
  if (serial) release_serial_port(p);
  return ok ? TRUE : fail(error);
}

void Shutdown(HANDLE monitor) {
  nullsink_monitor *m = monitor_of(monitor);
  if (!m) return;
  EnterCriticalSection(&g_nullsink_lock);
  nullsink_port *p = m->ports;
  // Both lists are cut off under the lock and freed outside it, so a thread that takes the lock in
  // between finds them empty.
  m->ports = nullptr;
  nullsink_xcv *x = m->xcvs;
  m->xcvs = nullptr;
  LeaveCriticalSection(&g_nullsink_lock);
  // the open outputs and printer handles are closed too
  while (p) {
    nullsink_port *next = p->next;
    if (p->printer) ClosePrinter(p->printer);
    release_port(p);
    p = next;
  }
  while (x) {
    nullsink_xcv *next = x->next;
    x->signature = 0;
    free(x);
    x = next;
  }
  m->signature = 0;
  free(m);
}

DWORD SendRecvBidiDataFromPort(HANDLE, DWORD, LPCWSTR, PBIDI_REQUEST_CONTAINER, PBIDI_RESPONSE_CONTAINER *) {
  return ERROR_NOT_SUPPORTED;
}
DWORD NotifyPorts(HANDLE, DWORD, LPCWSTR *) { return ERROR_SUCCESS; }

// The table is filled by position, so the nulls hold the places of entries that are not offered:
// OpenPortEx, AddPort, ConfigurePort, DeletePort and PowerEvent. Taking one out would shift all
// later functions into wrong places.
MONITOR2 g_table = {sizeof(MONITOR2),
                    EnumPorts,
                    OpenPort,
                    nullptr,
                    StartDocPort,
                    WritePort,
                    ReadPort,
                    EndDocPort,
                    ClosePort,
                    nullptr,
                    AddPortEx,
                    nullptr,
                    nullptr,
                    GetPrinterDataFromPort,
                    SetPortTimeOuts,
                    XcvOpenPort,
                    XcvDataPort,
                    XcvClosePort,
                    Shutdown,
                    SendRecvBidiDataFromPort,
                    NotifyPorts,
                    NotifyPorts,
                    nullptr};

}  // namespace

// ---------------------------------------------------------------- names

bool same_text(LPCWSTR a, LPCWSTR b) {
  // Null equals nothing, not even another null.
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (towupper(*a) != towupper(*b)) return false;
  // The loop ends at the shorter text, and only two terminators are equal here: "COM1" and "com1:"
  // differ because one side still has its colon.
  return *a == *b;
}

static bool starts_nocase(LPCWSTR s, const WCHAR *prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || towupper(*s) != towupper(*prefix)) return false;
  return true;
}

// A prefix is enough, so "KALMNUL2" and "kalmnul-x" discard as well, whereas the file port below
// must match as a whole name.
bool is_discard_port(LPCWSTR name) { return name && starts_nocase(name, L"KALMNUL"); }
bool is_file_port(LPCWSTR name) { return same_text(name, L"KALMFILE"); }
// The closing colon is part of the test: "COM1:" is a serial port, "COM1" is not and is looked at
// as another device or a path.
bool is_serial_port(LPCWSTR name) {
  return name && starts_nocase(name, L"COM") && wcslen(name) > 3 && name[wcslen(name) - 1] == L':';
}
bool is_parallel_port(LPCWSTR name) {
  return name && starts_nocase(name, L"LPT") && wcslen(name) > 3 && name[wcslen(name) - 1] == L':';
}

// ---------------------------------------------------------------- port list

nullsink_port *add_port_entry(nullsink_monitor *monitor, LPCWSTR name) {
  if (!name || wcslen(name) >= NULLSINK_MAX_NAME + 1) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // With no flags set the entry is a lasting one: EnumPorts lists it and ClosePort leaves it in
  // place. The caller holds the lock.
  return new_record(monitor, name, 0);
}

// Needs the lock held. Temporary records of the same name are passed over, as they belong to an
// open handle and ClosePort frees them.
bool remove_port_entry(nullsink_monitor *monitor, LPCWSTR name) {
  for (nullsink_port *p = monitor->ports; p; p = p->next)
    if (!(p->flags & PORT_TEMPORARY) && same_text(p->name, name)) {
      unlink_record(p);
      release_port(p);
      return true;
    }
  return false;
}

// ---------------------------------------------------------------- file-port names

const char *const k_part_suffix = ".part";

namespace {

const size_t k_name_bytes = 200;

// The longest start of a UTF-8 text of at most bytes bytes that ends between characters.
std::string utf8_prefix(const char *text, size_t bytes) {
  std::string s(text ? text : "");
  if (s.size() <= bytes) return s;
  // Steps back while the first byte to be cut off is a continuation byte. With a limit of 2, "aé"
  // (61 C3 A9) would be cut before A9, so the end moves to 1 and "a" remains.
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The files of jobs that a spooler which ended did not finish: their part file and the
// empty file that held the name. The jobs are sent again from their spool files.
void remove_unfinished_files(const char *folder) {
  // Has to run before the monitor files its first job, since a part file in use looks the same as
  // an abandoned one. make_file_port_name therefore calls it only when the folder is first
  // settled.
  DIR *d = opendir(folder);
  if (!d) return;
  size_t suffix = strlen(k_part_suffix);
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, k_part_suffix) != 0) continue;
    std::string part = std::string(folder) + "/" + name, final_path = part.substr(0, part.size() - suffix);
    struct stat st;
    // The final name is removed only when it is an empty regular file, that is, a mere
    // reservation. One that holds data is kept, and lstat does not follow a link put there.
    if (lstat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(final_path.c_str());
    unlink(part.c_str());
  }
  closedir(d);
}

}  // namespace

// Builds the path "<folder>/<printer>_<title>_<number>.prn" into buffer and returns 0, or 1 when
// no folder can be had or the path does not fit.
int make_file_port_name(char *buffer, size_t size, const char *printer, const char *document, nullsink_monitor *m) {
  // found once per monitor: the spooler starts a monitor once
  char *folder = m->folder;
  if (!folder[0]) {
    char temp[260] = {0};
    HKEY key = nullptr;
    // One byte less than the zeroed array, so the text stays terminated even if the stored value
    // has no terminator.
    DWORD type = 0, bytes = sizeof temp - 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_READ | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      if (RegQueryValueExA(key, "TempDir", nullptr, &type, reinterpret_cast<LPBYTE>(temp), &bytes) != ERROR_SUCCESS ||
          type != REG_SZ || bytes >= 256)
        temp[0] = 0;
      RegCloseKey(key);
    }
    WCHAR wide[300];
    swprintf(wide, 300, L"%s", temp);
    DWORD attr = temp[0] ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
      // The margin of 10 covers what is appended below: a slash, the 7 letters and the terminator
      // are 9 bytes. A path of 249 bytes, the longest accepted, still fits into 260.
      DWORD n = GetTempPathA(sizeof temp, temp);
      if (n == 0 || n >= sizeof temp - 10) {
        fputs("get_temp_directory failed\n", stderr);
        return 1;
      }
      size_t len = strlen(temp);
      if (len && temp[len - 1] != '/') strcat(temp, "/");
      strcat(temp, "Kalmoor");
      swprintf(wide, 300, L"%s", temp);
      CreateDirectoryW(wide, nullptr);
    }
    // the files go to a folder of the spooler's own: the temporary folder is open to
    // every user, and a job's data is nobody else's business
    char own[512];
    snprintf(own, sizeof own, "%s/KALMFILE", temp);
    // made without following a link: anything another account put at the name is refused
    const std::string why = platform::own_folder(own, 0700);
    // An empty answer means that the folder is accepted. On refusal the monitor's folder stays
    // unset, so the next job tries again instead of filing into a wrong place.
    if (!why.empty()) {
      fprintf(stderr, "nullsink: refusing the file port's folder %s\n", why.c_str());
      return 1;
    }
    snprintf(folder, sizeof m->folder, "%s", own);
    remove_unfinished_files(folder);
  }
  // the counter lives in the monitor's registry key, so that a restart does not begin
  // again at 0
  DWORD counter = 0;
  const MONITORREG *reg = m ? m->init.pMonitorReg : nullptr;
  if (reg && reg->fpQueryValue) {
    // This size is the registry value's and hides the parameter of the same name, which counts
    // again after the block.
    DWORD size = sizeof counter, type = 0;
    if (reg->fpQueryValue(m->init.hckRegistryRoot, L"FileCounter", &type, reinterpret_cast<PBYTE>(&counter), &size,
                          m->init.hSpooler) != ERROR_SUCCESS)
      counter = 0;
    // The next number is stored before the job has written anything, so a failed job uses up its
    // number too. If it cannot be stored the number repeats, and create_new_file then finds a free
    // name.
    DWORD next = counter + 1;
    if (reg->fpSetValue)
      reg->fpSetValue(m->init.hckRegistryRoot, L"FileCounter", REG_DWORD, reinterpret_cast<const BYTE *>(&next),
                      sizeof next, m->init.hSpooler);
  }
  // a file name has at most 255 bytes: a long title (or printer name) is shortened at
  // a character's boundary, leaving room for the number, a ".N" and the part suffix
  std::string doc = utf8_prefix(document, k_name_bytes), pr = utf8_prefix(printer, k_name_bytes / 2);
  std::string tail = "_" + std::to_string(counter) + ".prn";
  // The printer name, at most 100 bytes, is kept and the title gives way. For "Office", a title of
  // 300 bytes and number 7, the title is first cut to 200, then to 200 - 6 - 1 - 6 = 187, since
  // "_7.prn" has 6 bytes.
  if (pr.size() + 1 + doc.size() + tail.size() > k_name_bytes)
    doc = utf8_prefix(doc.c_str(), k_name_bytes - pr.size() - 1 - tail.size());
  int n = snprintf(buffer, size, "%s/%s_%s%s", folder, pr.c_str(), doc.c_str(), tail.c_str());
  if (n < 0 || static_cast<size_t>(n) >= size) return 1;
  // Starts behind the folder, whose own slashes must stay. In the name, "a/b:c" becomes "a-b-c"; a
  // slash left in a title would point into another folder.
  for (char *c = buffer + strlen(folder) + 1; *c; ++c)
    if (strchr("\"*/:<>?\\|", *c)) *c = '-';
  return 0;
}

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init,
                                                                                      PHANDLE monitor) {
  if (!init || !monitor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *m = static_cast<nullsink_monitor *>(calloc(1, sizeof(nullsink_monitor)));
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  m->signature = NULLSINK_MONITOR_SIGNATURE;
  // The structure is copied, so later calls read the registry functions from the monitor itself
  // and not from the caller's memory.
  m->init = *init;
  EnterCriticalSection(&g_nullsink_lock);
  for (const WCHAR *name : k_builtin_ports) add_port_entry(m, name);
  LeaveCriticalSection(&g_nullsink_lock);
  *monitor = m;
  // One table serves all monitors; what differs between them is in the record returned through the
  // handle, which Shutdown frees.
  return &g_table;
}

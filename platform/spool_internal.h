// Printer handles of the emulated spooler, shared by the winspool and GDI functions.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "platform/text.h"

namespace platform {

// Lays records and their texts into a caller's buffer: the fixed part first, then the
// texts and DEVMODEs behind it. A first run with no room only counts.
struct packer {
  BYTE *buf;
  DWORD size;
  DWORD pos;
  bool write;
  packer(BYTE *b, DWORD s, DWORD fixed, bool w) : buf(b), size(s), pos(fixed), write(w) {}
  void align(DWORD a) { pos = (pos + a - 1) / a * a; }
  LPWSTR str(const std::string &utf8) {
    std::wstring w = utf8_to_wide(utf8);
    align(sizeof(WCHAR));
    DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(WCHAR));
    LPWSTR out = nullptr;
    if (write) {
      out = reinterpret_cast<LPWSTR>(buf + pos);
      memcpy(out, w.c_str(), bytes);
    }
    pos += bytes;
    return out;
  }
  // a list of texts, each terminated, with one more terminator at the end
  LPWSTR multi(const std::vector<std::string> &list) {
    std::wstring w;
    for (const auto &s : list) {
      w += utf8_to_wide(s);
      w += L'\0';
    }
    w += L'\0';
    align(sizeof(WCHAR));
    DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(WCHAR));
    LPWSTR out = nullptr;
    if (write) {
      out = reinterpret_cast<LPWSTR>(buf + pos);
      memcpy(out, w.data(), bytes);
    }
    pos += bytes;
    return out;
  }
  // an ANSI (Windows-1252) text
  LPSTR astr(const std::string &utf8) {
    std::wstring w = utf8_to_wide(utf8);
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) n = 1;
    LPSTR out = nullptr;
    if (write) {
      out = reinterpret_cast<LPSTR>(buf + pos);
      if (WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out, n, nullptr, nullptr) <= 0) out[0] = 0;
    }
    pos += static_cast<DWORD>(n);
    return out;
  }
  void *blob(const std::string &bytes) {
    align(8);
    void *out = nullptr;
    if (write) {
      out = buf + pos;
      memcpy(out, bytes.data(), bytes.size());
    }
    pos += static_cast<DWORD>(bytes.size());
    return out;
  }
};

// Runs fill twice: once counting, once writing when the buffer holds it.
template <typename F>
inline BOOL pack(LPBYTE buffer, DWORD size, LPDWORD needed, DWORD fixed, F &&fill) {
  packer count(nullptr, 0, fixed, false);
  fill(count);
  DWORD need = count.pos;
  if (needed) *needed = need;
  if (!buffer || size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memset(buffer, 0, need);
  packer out(buffer, size, fixed, true);
  fill(out);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}


struct printer_handle {
  uint32_t magic = 0;
  bool server = false;
  int xcv = 0;           // 1 ",XcvPort", 2 ",XcvMonitor" (server handles too)
  std::string xcv_name;  // the port or the monitor
  std::string printer;
  DWORD access = 0;
  std::string datatype;  // from the opening defaults
  std::string devmode;   // from the opening defaults
  DWORD job_id = 0;
  int job_fd = -1;
  bool in_page = false;
  DWORD job_pages = 0;
  DWORD job_size = 0;
};

// The live handle behind h, or null.
printer_handle *handle_of(HANDLE h);
bool lookup_printer(const std::string &name, spool_printer &out);
// Opens a job on the handle's printer (datatype empty: the handle's or printer's).
DWORD spool_start_job(printer_handle *h, const std::string &document, const std::string &datatype,
                      const std::string &output_file);
// Stores size and page count; finished clears the spooling state.
void spool_update_job(printer_handle *h, bool finished);
void spool_end_job(printer_handle *h);

// The jobs' changes, made by the process that holds the spooler's files: for its own
// calls (an empty owner) or for the peer its request channel serves, which may change
// only the jobs it writes (owner and writer process) or, for control, its own jobs.
DWORD spool_create_job(const std::string &printer, const std::string &document, const std::string &datatype,
                       const std::string &output_file, const std::string &devmode, const std::string &owner,
                       int writer_pid, DWORD *id, int *fd);
DWORD spool_progress_job(DWORD id, DWORD size, DWORD pages, bool finished, const std::string &owner, int writer_pid);
DWORD spool_abort_job(DWORD id, const std::string &owner, int writer_pid);
// *removed: 1 when the job left the queue, 2 when it left while still being spooled.
DWORD spool_control_job(const std::string &printer, DWORD job_id, DWORD level, DWORD given, DWORD command,
                        const std::string &caller, bool admin, int *removed);
void spool_remove_job_files(DWORD id);

// One request to the spooler service: its fields, the first one the request's name, the
// second the caller's logical account (believed only from the service's own uid). The
// result; a started job's id and spool file descriptor through id and fd.
DWORD spool_request(const std::vector<std::string> &fields, DWORD *id = nullptr, int *fd = nullptr);
// The request channel's socket: "<root>/spool/requests".
std::string spool_request_socket();
// Binds and listens on the socket (mode 0666 inside the spooler's own folder); the
// listening descriptor or -1.
int spool_listen_requests();
// Answers the one request of an accepted connection, for the peer the kernel names.
void spool_answer_request(int connection);
// Opens an Xcv object for ",XcvPort NAME" / ",XcvMonitor NAME" (text behind any server
// part): ERROR_SUCCESS with the handle filled, or the error.
DWORD xcv_open(const std::string &name, printer_handle *h, DWORD access);
// True for a port, share or monitor name that the spooler stores: 1 to 220 characters,
// no control characters, no "\", "/" or ",". Queue and driver names may hold "/"
// (allow_slash), as on Windows: the layer makes no path of them.
bool spool_valid_name(const std::string &name, bool allow_slash = false);

}  // namespace platform

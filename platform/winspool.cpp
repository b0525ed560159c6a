// The winspool functions of the emulated spooler: printer handles, enumerations with the
// two-call size protocol, DocumentPropertiesW, and jobs spooled into <root>/spool/jobs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/answers.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/spool_device.h"
#include "platform/spool_internal.h"
#include "platform/text.h"

namespace platform {

namespace {

// Guards g_handles, the set of open handles: OpenPrinterW adds to it, ClosePrinter takes out,
// handle_of looks up in it and SetJobW scans it.
std::mutex g_handle_mutex;
std::set<printer_handle *> g_handles;

constexpr uint32_t kHandleMagic = 0x50525448;  // "PRTH"

// Gives the name in UNC form: host "desk" becomes \\desk. The buffer starts zeroed and gethostname
// gets one byte less than its size, so a cut-off name still ends in a zero. The result goes into
// each job and is what EnumPrintersW compares a server name with.
std::string machine_name() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) strcpy(host, "localhost");
  return std::string("\\\\") + host;
}

const char *k_datatypes[] = {"RAW", "RAW [FF appended]", "RAW [FF auto]", "NT EMF 1.008", "TEXT", "XPS_PASS"};

// Case does not matter, so "raw" passes as RAW, but the whole name has to match one in the table.
bool known_datatype(const std::string &type) {
  for (const char *t : k_datatypes)
    if (fold_case(type) == fold_case(t)) return true;
  return false;
}

// The p.str and p.blob calls run whether or not p.write is set; only the final copy depends on it,
// because rec may be null when nothing is written. The record is built in a local and copied with
// memcpy, so rec needs no particular alignment. A level without a branch here adds nothing, so
// callers check the level first.
void fill_printer(packer &p, BYTE *rec, DWORD level, const spool_printer &pr, const spool_state &st) {
  DWORD jobs = 0;
  for (const auto &j : st.jobs)
    if (fold_case(j.printer) == fold_case(pr.name)) ++jobs;
  // The default-printer bit is worked out for each query from the state's default_printer and put
  // on a copy, so the printer's record need not change when the default moves.
  DWORD attributes = pr.attributes;
  if (!st.default_printer.empty() && fold_case(st.default_printer) == fold_case(pr.name))
    attributes |= PRINTER_ATTRIBUTE_DEFAULT;
  if (level == 1) {
    PRINTER_INFO_1W r{};
    r.Flags = PRINTER_ENUM_ICON8;
    r.pDescription = p.str(pr.name + "," + pr.driver + "," + pr.location);
    r.pName = p.str(pr.name);
    r.pComment = p.str(pr.comment);
    if (p.write) memcpy(rec, &r, sizeof r);
  } else if (level == 2) {
    PRINTER_INFO_2W r{};
    r.pServerName = nullptr;
    r.pPrinterName = p.str(pr.name);
    r.pShareName = p.str(pr.share_name);
    r.pPortName = p.str(pr.port);
    r.pDriverName = p.str(pr.driver);
    r.pComment = p.str(pr.comment);
    r.pLocation = p.str(pr.location);
    r.pSepFile = p.str("");
    r.pPrintProcessor = p.str(pr.print_processor);
    r.pDatatype = p.str(pr.datatype);
    r.pParameters = p.str("");
    r.pDevMode = static_cast<LPDEVMODEW>(p.blob(devmode_default(pr)));
    r.Attributes = attributes;
    r.Priority = pr.priority;
    r.DefaultPriority = pr.priority;
    r.Status = pr.status;
    r.cJobs = jobs;
    if (p.write) memcpy(rec, &r, sizeof r);
  } else if (level == 4) {
    PRINTER_INFO_4W r{};
    r.pPrinterName = p.str(pr.name);
    r.pServerName = nullptr;
    r.Attributes = attributes;
    if (p.write) memcpy(rec, &r, sizeof r);
  } else if (level == 6) {
    PRINTER_INFO_6 r{};
    r.dwStatus = pr.status;
    if (p.write) memcpy(rec, &r, sizeof r);
  }
}

// Returns 0 for an unknown level, which GetPrinterW uses as its level check. EnumPrintersW tests
// its levels itself, since level 6 has a size here but cannot be enumerated.
DWORD printer_record_size(DWORD level) {
  switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    case 6: return sizeof(PRINTER_INFO_6);
    default: return 0;
  }
}

// Converts milliseconds since 1970 to UTC, not local time. struct tm counts years from 1900 and
// months from 0, hence the two offsets. For ms = 1500 the result is 1970-01-01 00:00:01 with
// wMilliseconds 500.
SYSTEMTIME to_systemtime(int64_t ms) {
  SYSTEMTIME t{};
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tmv;
  gmtime_r(&secs, &tmv);
  t.wYear = static_cast<WORD>(tmv.tm_year + 1900);
  t.wMonth = static_cast<WORD>(tmv.tm_mon + 1);
  t.wDayOfWeek = static_cast<WORD>(tmv.tm_wday);
  t.wDay = static_cast<WORD>(tmv.tm_mday);
  t.wHour = static_cast<WORD>(tmv.tm_hour);
  t.wMinute = static_cast<WORD>(tmv.tm_min);
  t.wSecond = static_cast<WORD>(tmv.tm_sec);
  t.wMilliseconds = static_cast<WORD>(ms % 1000);
  return t;
}

// Any level other than 1 is filled as level 2, so the level must be checked before;
// job_query_handle does that. The position is passed in because a job does not know its place in
// the queue; it counts from 1.
void fill_job(packer &p, BYTE *rec, DWORD level, const spool_job &j, DWORD position, const spool_state &st) {
  if (level == 1) {
    JOB_INFO_1W r{};
    r.JobId = j.id;
    r.pPrinterName = p.str(j.printer);
    r.pMachineName = p.str(j.machine);
    r.pUserName = p.str(j.owner);
    r.pDocument = p.str(j.document);
    r.pDatatype = p.str(j.datatype);
    r.pStatus = nullptr;
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = position;
    r.TotalPages = j.pages;
    r.PagesPrinted = 0;
    r.Submitted = to_systemtime(j.submitted_ms);
    if (p.write) memcpy(rec, &r, sizeof r);
  } else {
    JOB_INFO_2W r{};
    r.JobId = j.id;
    r.pPrinterName = p.str(j.printer);
    r.pMachineName = p.str(j.machine);
    r.pUserName = p.str(j.owner);
    r.pDocument = p.str(j.document);
    r.pNotifyName = p.str(j.owner);
    r.pDatatype = p.str(j.datatype);
    // The cast is needed only because find_printer is not const; the state is just read here. A
    // job can name a printer the state no longer has, so the print processor and driver name below
    // have fallbacks.
    const spool_printer *pr = const_cast<spool_state &>(st).find_printer(j.printer);
    r.pPrintProcessor = p.str(pr ? pr->print_processor : "WinPrint");
    r.pParameters = p.str("");
    r.pDriverName = p.str(pr ? pr->driver : "");
    // the job's own DEVMODE: the one its printer handle was opened with
    r.pDevMode = j.devmode.size() >= sizeof(DEVMODEW) ? static_cast<LPDEVMODEW>(p.blob(j.devmode)) : nullptr;
    r.pStatus = nullptr;
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = position;
    r.TotalPages = j.pages;
    r.Size = j.size;
    r.Submitted = to_systemtime(j.submitted_ms);
    r.PagesPrinted = 0;
    if (p.write) memcpy(rec, &r, sizeof r);
  }
}

// Keeps the order of st.jobs, from which callers derive queue positions. The pointers lead into
// st.jobs, so they hold only while st lives and its job list is not changed.
std::vector<const spool_job *> jobs_of(const spool_state &st, const std::string &printer) {
  std::vector<const spool_job *> out;
  for (const auto &j : st.jobs)
    if (fold_case(j.printer) == fold_case(printer)) out.push_back(&j);
  return out;
}

// The error_code overload keeps remove_all from throwing on a file system error. A folder that is
// already gone is no error, so calling this twice for one job does no harm.
void remove_job_files(DWORD id) {
  std::error_code ec;
  std::filesystem::remove_all(spool_job_dir(id), ec);
}

// Wall-clock milliseconds since 1970, the unit to_systemtime expects for a job's submitted_ms.
int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// remove_job_files is local to this file through the unnamed namespace; this gives it a name other
// files can link to.
void spool_remove_job_files(DWORD id) { remove_job_files(id); }

printer_handle *handle_of(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  auto *p = static_cast<printer_handle *>(h);
  // The order matters: membership in g_handles is tested before the magic is read, so a null,
  // closed or made-up pointer is turned down without being dereferenced.
  if (!p || g_handles.count(p) == 0 || p->magic != kHandleMagic) return nullptr;
  return p;
}

// The printer is copied out because p points into st, which ends with this function.
bool lookup_printer(const std::string &name, spool_printer &out) {
  spool_state st = spool_load();
  spool_printer *p = st.find_printer(name);
  if (!p) return false;
  out = *p;
  return true;
}

// Adds the job record first, since its id names the folder, and then creates the folder and the
// data file. If the file cannot be opened the record is withdrawn again. id_out and fd_out are set
// only on success, and from then on the caller owns the descriptor.
DWORD spool_create_job(const std::string &printer, const std::string &document, const std::string &datatype,
                       const std::string &output_file, const std::string &devmode, const std::string &owner,
                       int writer_pid, DWORD *id_out, int *fd_out) {
  std::string type = datatype;
  DWORD id = 0;
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    spool_printer *pr = st.find_printer(printer);
    if (!pr) return ERROR_INVALID_PRINTER_NAME;
    // An empty type takes the printer's own datatype. The check comes after that, so the printer's
    // default has to be a known type as well.
    if (type.empty()) type = pr->datatype;
    if (!known_datatype(type)) return ERROR_INVALID_DATATYPE;
    spool_job j;
    j.id = st.next_job_id++;
    // Id 0 must not be given out, because a job_id of 0 in a handle means that no document is
    // started. When the counter wraps round to 0 it goes on at 1.
    if (st.next_job_id == 0) st.next_job_id = 1;
    j.printer = pr->name;
    j.document = document;
    j.datatype = type;
    j.owner = owner;
    j.machine = machine_name();
    j.status = JOB_STATUS_SPOOLING;
    j.submitted_ms = now_ms();
    j.spool_file = spool_job_dir(j.id) + "/data.spl";
    j.output_file = output_file;
    j.devmode = devmode;
    j.writer_pid = writer_pid;
    // Process ids are reused by the system, so the start time is kept beside the pid to tell the
    // writer from a later process with the same number.
    j.writer_start = process_start_time(writer_pid);
    id = j.id;
    st.jobs.push_back(j);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  std::string dir = spool_job_dir(id);
  make_dirs(dir);
  // Set explicitly because a mode given when a folder is created is cut by the umask; 0700 keeps
  // other accounts out of the spooled data.
  chmod(dir.c_str(), 0700);
  // O_TRUNC empties a file left under the same id, O_NOFOLLOW makes the open fail if data.spl is a
  // symbolic link, and O_CLOEXEC keeps the descriptor from programs this process starts.
  int fd = open((dir + "/data.spl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The record is already in the spool state at this point. Left there, it would show as a
    // spooling job that has no data file and no writer to end it.
    spool_modify([&](spool_state &st) -> DWORD {
      for (size_t i = 0; i < st.jobs.size(); ++i)
        if (st.jobs[i].id == id) st.jobs.erase(st.jobs.begin() + static_cast<long>(i));
      return ERROR_SUCCESS;
    });
    remove_job_files(id);
    return ERROR_CANTWRITE;
  }
  *id_out = id;
  *fd_out = fd;
  return ERROR_SUCCESS;
}

DWORD spool_start_job(printer_handle *h, const std::string &document, const std::string &datatype,
                      const std::string &output_file) {
  // The datatype is chosen in three steps: the one given for the document, then the one the handle
  // was opened with, then, if both are empty, the printer's own in spool_create_job.
  const std::string type = datatype.empty() ? h->datatype : datatype;
  DWORD id = 0;
  int fd = -1;
  DWORD rc = spool_by_request()
                 ? spool_request({"start", account(), h->printer, document, type, output_file, h->devmode}, &id, &fd)
                 : spool_create_job(h->printer, document, type, output_file, h->devmode, account(), getpid(), &id, &fd);
  if (rc != ERROR_SUCCESS) return rc;
  // The handle changes only after the job exists, so a failed start leaves it without a document
  // and StartDocPrinterW can be called on it again. From here a non-zero job_id marks a started
  // document.
  h->job_id = id;
  h->job_fd = fd;
  h->job_size = 0;
  h->job_pages = 0;
  h->in_page = false;
  return ERROR_SUCCESS;
}

// The job's writer: the account that spooled it, from the process that holds its file.
// An empty owner is this process's own call, which holds the job's handle.
static bool writes_job(const spool_job &j, const std::string &owner, int writer_pid) {
  // The account alone is not enough: with an owner given, another process of the same account is
  // refused too.
  return owner.empty() || (j.owner == owner && j.writer_pid == writer_pid);
}

// Size and pages are totals so far, not increments, so sending the same report twice changes
// nothing. A job that has left the queue in the meantime is not an error for its writer.
DWORD spool_progress_job(DWORD id, DWORD size, DWORD pages, bool finished, const std::string &owner,
                         int writer_pid) {
  bool gone = false;
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    spool_job *j = st.find_job(id);
    if (!j) {
      gone = true;
      return ERROR_SUCCESS + 1;  // nothing to write
    }
    if (!writes_job(*j, owner, writer_pid)) return ERROR_ACCESS_DENIED;
    j->size = size;
    j->pages = pages;
    // Only the spooling bit is dropped. Others set meanwhile, such as JOB_STATUS_PAUSED, stay as
    // they are.
    if (finished) j->status &= ~static_cast<DWORD>(JOB_STATUS_SPOOLING);
    return ERROR_SUCCESS;
  });
  // The job was deleted while its writer was still at work. SetJobW leaves the folder in place in
  // that case, and the writer's last report is the moment to remove it.
  if (gone && finished) remove_job_files(id);
  // The extra code from the lambda only stops the state from being written and must not reach the
  // caller, so a vanished job is reported as success. Other results, ERROR_ACCESS_DENIED among
  // them, are passed on.
  return gone || rc == ERROR_SUCCESS ? ERROR_SUCCESS : rc;
}

DWORD spool_abort_job(DWORD id, const std::string &owner, int writer_pid) {
  // the spooled data are dropped with the job: nothing of it reaches the port
  bool printing = false, gone = true;
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    for (size_t i = 0; i < st.jobs.size(); ++i) {
      spool_job &j = st.jobs[i];
      if (j.id != id) continue;
      if (!writes_job(j, owner, writer_pid)) return ERROR_ACCESS_DENIED;
      gone = false;
      if (j.status & JOB_STATUS_PRINTING) {
        // A job being printed keeps its record and its folder and is only marked, since its data
        // are in use. A job in another state is erased here, and its folder is removed after the
        // state has been changed.
        j.status |= JOB_STATUS_DELETING;
        printing = true;
      } else {
        // Erasing ends the life of the reference j and shifts the later jobs down, so the loop
        // must not go on; the return below leaves it at once.
        st.jobs.erase(st.jobs.begin() + static_cast<long>(i));
      }
      return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS + 1;
  });
  if (rc == ERROR_ACCESS_DENIED) return rc;
  if (!printing) remove_job_files(id);
  return ERROR_SUCCESS;
}

// Works in one of two ways: a non-zero level takes status bits from given and ignores command,
// while level 0 carries out command and ignores given. The job must belong to the named printer;
// the right id under another printer counts as not found.
DWORD spool_control_job(const std::string &printer, DWORD job_id, DWORD level, DWORD given, DWORD command,
                        const std::string &caller, bool admin, int *removed) {
  // of a job record only the status bits a monitor reports are taken (an error, the
  // printer off line or out of paper)
  const DWORD reported = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_USER_INTERVENTION |
                         JOB_STATUS_BLOCKED_DEVQ;
  return spool_modify([&](spool_state &st) -> DWORD {
    for (size_t i = 0; i < st.jobs.size(); ++i) {
      spool_job &j = st.jobs[i];
      if (j.id != job_id || fold_case(j.printer) != fold_case(printer)) continue;
      // another account's job only with administrator rights
      if (j.owner != caller && !admin) return ERROR_ACCESS_DENIED;
      if (level != 0) {
        // The reported bits are replaced as a group and the rest are kept. A job with PRINTING and
        // ERROR that is given PAPEROUT and PAUSED ends with PRINTING and PAPEROUT: the old error
        // is cleared, and the pause is not taken from a record.
        j.status = (j.status & ~reported) | (given & reported);
        return ERROR_SUCCESS;
      }
      switch (command) {
        case JOB_CONTROL_PAUSE: j.status |= JOB_STATUS_PAUSED; break;
        case JOB_CONTROL_RESUME: j.status &= ~static_cast<DWORD>(JOB_STATUS_PAUSED); break;
        case JOB_CONTROL_RESTART: j.status |= JOB_STATUS_RESTART; break;
        case JOB_CONTROL_SENT_TO_PRINTER: j.status |= JOB_STATUS_COMPLETE; break;
        case JOB_CONTROL_LAST_PAGE_EJECTED: j.status |= JOB_STATUS_PRINTED; break;
        // Of the commands SetJobW lets through, JOB_CONTROL_CANCEL and JOB_CONTROL_DELETE end up
        // here and are treated alike.
        default:
          // a job on its way to the port is only marked: the spooler service aborts it
          // at the port and removes it when the port has let go of it
          if (j.status & JOB_STATUS_PRINTING) {
            j.status |= JOB_STATUS_DELETING;
            break;
          }
          // Has to be read before the erase, after which j is no longer valid. The value is 2 for
          // a job still being spooled and 1 for one fully written; it stays untouched when the job
          // was only marked or the command was another one. A caller that does not need it may
          // pass null.
          if (removed) *removed = (j.status & JOB_STATUS_SPOOLING) ? 2 : 1;
          st.jobs.erase(st.jobs.begin() + static_cast<long>(i));
          break;
      }
      return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
  });
}

// Sends the totals kept in the handle, so job_id must still be set when this is called. On the
// direct route the empty owner marks the process's own call, and the pid of 0 is then not looked
// at.
void spool_update_job(printer_handle *h, bool finished) {
  if (spool_by_request())
    spool_request({"progress", account(), std::to_string(h->job_id), std::to_string(h->job_size), std::to_string(h->job_pages),
                   finished ? "1" : "0"});
  else
    spool_progress_job(h->job_id, h->job_size, h->job_pages, finished, "", 0);
}

// Shared by EndDocPrinter and ClosePrinter. Without a started document it does nothing, so closing
// a handle after EndDocPrinter does not end the job a second time.
void spool_end_job(printer_handle *h) {
  if (!h->job_id) return;
  // A page that was started but never ended still counts as a page of the document.
  if (h->in_page) {
    ++h->job_pages;
    h->in_page = false;
  }
  // The file is closed before the job is reported as finished, so this handle can add nothing to
  // the data once the spooling bit is cleared. job_id is reset last because the report needs it.
  if (h->job_fd >= 0) close(h->job_fd);
  h->job_fd = -1;
  spool_update_job(h, true);
  h->job_id = 0;
}

}  // namespace platform

using namespace platform;

BOOL OpenPrinterW(LPWSTR name, PHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  std::string pname = name ? wide_to_utf8(name) : "";
  // No defaults, or a DesiredAccess of 0, means plain use of the printer. Administrator rights are
  // therefore checked only when the caller asks for them.
  DWORD access = defaults && defaults->DesiredAccess ? defaults->DesiredAccess : PRINTER_ACCESS_USE;
  auto *h = new printer_handle();
  h->magic = kHandleMagic;
  // The name decides the kind of handle: one containing ",Xcv" goes to xcv_open without the comma,
  // an empty or null one opens the server itself, and any other must be a known printer. For
  // ",XcvMonitor Local Port" xcv_open gets "XcvMonitor Local Port".
  size_t xcv_at = pname.find(",Xcv");
  if (xcv_at != std::string::npos) {
    DWORD rc = xcv_open(pname.substr(xcv_at + 1), h, access);
    if (rc != ERROR_SUCCESS) {
      delete h;
      SetLastError(rc);
      return FALSE;
    }
  } else if (pname.empty()) {
    h->server = true;
    if ((access & SERVER_ACCESS_ADMINISTER) && !is_admin()) {
      delete h;
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  } else {
    spool_printer pr;
    if (!lookup_printer(pname, pr)) {
      delete h;
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
    if ((access & PRINTER_ACCESS_ADMINISTER) && !is_admin()) {
      delete h;
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Keeps the name from the printer's record instead of the caller's spelling; later calls on
    // the handle look the printer up by it.
    h->printer = pr.name;
    if (defaults && defaults->pDatatype) {
      h->datatype = wide_to_utf8(defaults->pDatatype);
      if (!known_datatype(h->datatype)) {
        delete h;
        SetLastError(ERROR_INVALID_DATATYPE);
        return FALSE;
      }
    }
    // A DEVMODE smaller than the full structure is ignored, not refused. Otherwise the public part
    // and the driver's extra bytes behind it are copied, so the caller's buffer is not needed
    // after the call; jobs started on this handle carry the copy.
    if (defaults && defaults->pDevMode && defaults->pDevMode->dmSize >= sizeof(DEVMODEW)) {
      const auto *dm = defaults->pDevMode;
      h->devmode.assign(reinterpret_cast<const char *>(dm), dm->dmSize + dm->dmDriverExtra);
    }
  }
  // The handle joins g_handles only when it is complete. Until then handle_of does not know it,
  // and the error paths above can simply delete it.
  h->access = access;
  {
    std::lock_guard<std::mutex> lock(g_handle_mutex);
    g_handles.insert(h);
  }
  *printer = h;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  printer_handle *h = handle_of(printer);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An open document is finished, not aborted, so what was written stays in the queue. The handle
  // must leave g_handles before the delete, since SetJobW reads job_id from each handle in the
  // set.
  spool_end_job(h);
  {
    std::lock_guard<std::mutex> lock(g_handle_mutex);
    g_handles.erase(h);
  }
  h->magic = 0;
  delete h;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
  if (returned) *returned = 0;
  if (needed) *needed = 0;
  DWORD rec = printer_record_size(level);
  if (level != 1 && level != 2 && level != 4) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  spool_state st = spool_load();
  // A state that could not be read is reported as an error, so the caller does not take it for a
  // machine without printers.
  if (st.read_error) {
    SetLastError(st.read_error);
    return FALSE;
  }
  std::vector<const spool_printer *> list;
  std::string server = name ? wide_to_utf8(name) : "";
  // The name of another server is not an error; it leaves the list empty.
  bool local = server.empty() || fold_case(server) == fold_case(machine_name());
  // PRINTER_ENUM_DEFAULT outranks the other flags and gives at most one printer, or none when no
  // default is found.
  if (local && (flags & PRINTER_ENUM_DEFAULT)) {
    if (spool_printer *p = st.find_printer(st.default_printer)) list.push_back(p);
  } else if (local && (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME | PRINTER_ENUM_SHARED))) {
    // PRINTER_ENUM_SHARED narrows the list even beside other flags: LOCAL with SHARED lists just
    // the shared printers, LOCAL alone lists them all.
    for (const auto &p : st.printers)
      if (!(flags & PRINTER_ENUM_SHARED) || (p.attributes & PRINTER_ATTRIBUTE_SHARED)) list.push_back(&p);
  }
  // The records stand back to back at the start of the buffer, number i at i * rec, so the caller
  // can index them as an array.
  DWORD fixed = rec * static_cast<DWORD>(list.size());
  BOOL ok = pack(buffer, size, needed, fixed, [&](packer &p) {
    for (size_t i = 0; i < list.size(); ++i) fill_printer(p, p.write ? p.buf + i * rec : nullptr, level, *list[i], st);
  });
  if (ok && returned) *returned = static_cast<DWORD>(list.size());
  return ok;
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  if (needed) *needed = 0;
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD rec = printer_record_size(level);
  if (!rec) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // The state is loaded anew for each query, so the answer shows changes made since the handle was
  // opened. A printer deleted since then gives ERROR_INVALID_PRINTER_NAME although the handle is
  // still valid.
  spool_state st = spool_load();
  spool_printer *pr = st.find_printer(h->printer);
  if (!pr) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  return pack(buffer, size, needed, rec, [&](packer &p) { fill_printer(p, p.buf, level, *pr, st); });
}

BOOL GetDefaultPrinterW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  spool_state st = spool_load();
  spool_printer *p = st.find_printer(st.default_printer);
  if (!p) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::wstring w = utf8_to_wide(p->name);
  // Sizes are in characters and include the ending zero: "Office" needs 7. The needed size is
  // stored on success as well as when the buffer is null or too small.
  DWORD need = static_cast<DWORD>(w.size() + 1);
  if (!buffer || *size < need) {
    *size = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, w.c_str(), need * sizeof(WCHAR));
  *size = need;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The default printer is the machine's here, not the account's: any account may set it,
// as on a workstation.
BOOL SetDefaultPrinterW(LPCWSTR name) {
  // A null or empty name is refused; no printer is picked in its place.
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  std::string wanted = wide_to_utf8(name);
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    spool_printer *p = st.find_printer(wanted);
    if (!p) return ERROR_INVALID_PRINTER_NAME;
    st.default_printer = p->name;
    return ERROR_SUCCESS;
  });
  SetLastError(rc);
  return rc == ERROR_SUCCESS;
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                       LPDWORD needed) {
  if (needed) *needed = 0;
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The chain gives 0 for a level outside 3, 4 and 8, which the next test turns into
  // ERROR_INVALID_LEVEL.
  DWORD rec = level == 3 ? sizeof(DRIVER_INFO_3W) : level == 4 ? sizeof(DRIVER_INFO_4W)
              : level == 8 ? sizeof(DRIVER_INFO_8W) : 0;
  if (!rec) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  spool_state st = spool_load();
  spool_printer *pr = st.find_printer(h->printer);
  if (!pr) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  std::string env = environment ? wide_to_utf8(environment) : spool_native_environment();
  spool_driver *d = st.find_driver(pr->driver, env);
  if (!d) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  std::string dir = spool_driver_dir(d->environment) + "/3";
  // An empty file name stays empty, so a driver without a help file, say, does not report the bare
  // folder as one.
  auto full = [&](const std::string &f) { return f.empty() ? f : dir + "/" + f; };
  return pack(buffer, size, needed, rec, [&](packer &p) {
    DRIVER_INFO_8W r{};
    r.cVersion = d->version;
    r.pName = p.str(d->name);
    r.pEnvironment = p.str(d->environment);
    r.pDriverPath = p.str(full(d->driver_path));
    r.pDataFile = p.str(full(d->data_file));
    r.pConfigFile = p.str(full(d->config_file));
    r.pHelpFile = p.str(full(d->help_file));
    std::vector<std::string> deps;
    for (const auto &f : d->dependent_files) deps.push_back(full(f));
    r.pDependentFiles = p.multi(deps);
    r.pMonitorName = p.str(d->monitor);
    r.pDefaultDataType = p.str(d->default_datatype);
    // Strings are packed only for levels whose record has a field for them. At a lower level they
    // would take room in the buffer with no pointer leading to them.
    if (level >= 4) r.pszzPreviousNames = p.multi({});
    if (level == 8) {
      r.pszMfgName = p.str(d->manufacturer);
      r.pszOEMUrl = p.str("");
      r.pszHardwareID = p.str("");
      r.pszProvider = p.str(d->manufacturer);
      r.pszPrintProcessor = p.str(pr->print_processor);
      r.pszVendorSetup = p.str("");
      r.pszzColorProfiles = p.multi({});
      r.pszInfPath = p.str("");
      r.dwPrinterDriverAttributes = d->attributes;
      r.pszzCoreDriverDependencies = p.multi({});
    }
    if (p.write) memcpy(p.buf, &r, rec);  // the levels share their leading fields
  });
}

namespace {

// The paper sizes of a PPD: "*PaperDimension Key/Text: "w h"" in points.
struct ppd_form {
  std::string keyword, text;
  double width, height;
};
// The line *PaperDimension A4/A4 210x297: "595 842" gives keyword "A4", text "A4 210x297", width
// 595 and height 842. Without a slash the key serves as both. A file that cannot be opened gives
// an empty list, malformed lines are skipped, and reading stops at 1000 forms.
std::vector<ppd_form> ppd_forms(const std::string &path) {
  std::vector<ppd_form> forms;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return forms;
  char line[1024];
  while (fgets(line, sizeof line, f) && forms.size() < 1000) {
    if (strncmp(line, "*PaperDimension ", 16) != 0) continue;
    std::string l = line + 16;
    size_t colon = l.find(':');
    size_t quote = l.find('"', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || quote == std::string::npos) continue;
    std::string name = l.substr(0, colon);
    ppd_form form{name, name, 0, 0};
    size_t slash = name.find('/');
    if (slash != std::string::npos) {
      form.keyword = name.substr(0, slash);
      form.text = name.substr(slash + 1);
    }
    // Besides unreadable and non-positive sizes this drops those above 1e6 points. At that limit
    // GetFormW computes about 352777778 thousandths of a millimetre, which still fits a 32-bit
    // LONG.
    if (sscanf(l.c_str() + quote + 1, "%lf %lf", &form.width, &form.height) != 2 || form.width <= 0 ||
        form.height <= 0 || form.width > 1e6 || form.height > 1e6)
      continue;
    forms.push_back(form);
  }
  fclose(f);
  return forms;
}

}  // namespace

BOOL GetFormW(HANDLE printer, LPWSTR form, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  if (needed) *needed = 0;
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  spool_state st = spool_load();
  spool_printer *pr = st.find_printer(h->printer);
  spool_driver *d = pr ? st.find_driver(pr->driver, spool_native_environment()) : nullptr;
  std::string name = form ? wide_to_utf8(form) : "";
  if (d && !d->data_file.empty() && !name.empty())
    for (const auto &f : ppd_forms(spool_driver_dir(d->environment) + "/3/" + d->data_file)) {
      // Either the text or the keyword may be asked for, but case and spacing have to match
      // exactly. The form is returned under the name the caller used.
      if (f.text != name && f.keyword != name) continue;
      return pack(buffer, size, needed, sizeof(FORM_INFO_1W), [&](packer &p) {
        FORM_INFO_1W r{};
        r.Flags = FORM_PRINTER;
        r.pName = p.str(name);
        // points to thousandths of a millimetre
        r.Size.cx = static_cast<LONG>(f.width * 25400.0 / 72.0 + 0.5);
        // Adding 0.5 makes the cast round to the nearest whole number. A height of 792 points
        // gives 279400, that is 279.4 mm, and 842 points gives 297039.
        r.Size.cy = static_cast<LONG>(f.height * 25400.0 / 72.0 + 0.5);
        // The whole sheet is given as imageable; no margins are read from the PPD.
        r.ImageableArea = RECTL{0, 0, r.Size.cx, r.Size.cy};
        if (p.write) memcpy(p.buf, &r, sizeof r);
      });
    }
  // Also reached when the printer, its driver or the driver's data file is not there, since each
  // leaves no forms to search.
  SetLastError(ERROR_INVALID_FORM_NAME);
  return FALSE;
}

namespace {

struct dm_key {
  const char *name;
  DWORD flag;
};
// Drives both dm_text and dm_apply_text. A new row also needs a case in dm_get and dm_set; without
// them the setting would read as 0 and a change to it would be lost.
const dm_key k_dm_keys[] = {{"dmOrientation", DM_ORIENTATION}, {"dmPaperSize", DM_PAPERSIZE},
                            {"dmPaperLength", DM_PAPERLENGTH}, {"dmPaperWidth", DM_PAPERWIDTH},
                            {"dmCopies", DM_COPIES},           {"dmDefaultSource", DM_DEFAULTSOURCE},
                            {"dmPrintQuality", DM_PRINTQUALITY}, {"dmColor", DM_COLOR},
                            {"dmDuplex", DM_DUPLEX},           {"dmYResolution", DM_YRESOLUTION},
                            {"dmCollate", DM_COLLATE},         {"dmICMMethod", DM_ICMMETHOD},
                            {"dmMediaType", DM_MEDIATYPE}};

long dm_get(const DEVMODEW *dm, DWORD flag) {
  switch (flag) {
    case DM_ORIENTATION: return dm->dmOrientation;
    case DM_PAPERSIZE: return dm->dmPaperSize;
    case DM_PAPERLENGTH: return dm->dmPaperLength;
    case DM_PAPERWIDTH: return dm->dmPaperWidth;
    case DM_COPIES: return dm->dmCopies;
    case DM_DEFAULTSOURCE: return dm->dmDefaultSource;
    case DM_PRINTQUALITY: return dm->dmPrintQuality;
    case DM_COLOR: return dm->dmColor;
    case DM_DUPLEX: return dm->dmDuplex;
    case DM_YRESOLUTION: return dm->dmYResolution;
    case DM_COLLATE: return dm->dmCollate;
    case DM_ICMMETHOD: return static_cast<long>(dm->dmICMMethod);
    case DM_MEDIATYPE: return static_cast<long>(dm->dmMediaType);
    default: return 0;
  }
}

// Writes the value only. Marking it in dmFields is left to the caller, and devmode_merge in
// dm_apply_text is given the marked copy.
void dm_set(DEVMODEW *dm, DWORD flag, long v) {
  SHORT s = static_cast<SHORT>(v);
  switch (flag) {
    case DM_ORIENTATION: dm->dmOrientation = s; break;
    case DM_PAPERSIZE: dm->dmPaperSize = s; break;
    case DM_PAPERLENGTH: dm->dmPaperLength = s; break;
    case DM_PAPERWIDTH: dm->dmPaperWidth = s; break;
    case DM_COPIES: dm->dmCopies = s; break;
    case DM_DEFAULTSOURCE: dm->dmDefaultSource = s; break;
    case DM_PRINTQUALITY: dm->dmPrintQuality = s; break;
    case DM_COLOR: dm->dmColor = s; break;
    case DM_DUPLEX: dm->dmDuplex = s; break;
    case DM_YRESOLUTION: dm->dmYResolution = s; break;
    case DM_COLLATE: dm->dmCollate = s; break;
    case DM_ICMMETHOD: dm->dmICMMethod = static_cast<DWORD>(v); break;
    case DM_MEDIATYPE: dm->dmMediaType = static_cast<DWORD>(v); break;
    default: break;
  }
}

// Lists the table's settings in table order whether or not dmFields marks them, as
// "dmOrientation=1;dmPaperSize=9" and so on. dm_apply_text reads the same form back.
std::string dm_text(const DEVMODEW *dm) {
  std::string out;
  for (const auto &k : k_dm_keys) {
    if (!out.empty()) out += ';';
    out += k.name;
    out += '=';
    out += std::to_string(dm_get(dm, k.flag));
  }
  return out;
}

// The person's changes in the settings dialog: "dmCopies=2;dmColor=2" and so on.
void dm_apply_text(const spool_printer &pr, DEVMODEW *work, const std::string &text) {
  std::string changes(work->dmSize + work->dmDriverExtra, '\0');
  memcpy(changes.data(), work, changes.size());
  DEVMODEW *in = reinterpret_cast<DEVMODEW *>(changes.data());
  // The copy keeps the size and the driver's extra bytes of work but starts with no field marked,
  // so only settings named in the text count as changes.
  in->dmFields = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Semicolon, space, comma and newline all separate items. In "dmCopies=2;dmColor=2" the first
    // item ends at 10 and the next starts at 11. Empty pieces have no equals sign and are skipped,
    // as are unknown keys further down.
    size_t end = text.find_first_of("; ,\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq);
    for (const auto &k : k_dm_keys)
      if (fold_case(key) == fold_case(k.name)) {
        dm_set(in, k.flag, strtol(item.c_str() + eq + 1, nullptr, 10));
        in->dmFields |= k.flag;
      }
  }
  devmode_merge(pr, work, in);
}

}  // namespace

// Builds the settings in layers: the printer's defaults, then the caller's DEVMODE, then the
// changes from the dialog, and copies the result out last. A valid handle decides the printer and
// device_name is ignored; a non-null handle that is not valid fails and does not fall back to the
// name.
LONG DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR device_name, PDEVMODEW out, PDEVMODEW in,
                         DWORD mode) {
  (void)window;
  std::string name;
  if (printer_handle *h = handle_of(printer)) {
    if (h->server) {
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    name = h->printer;
  } else if (printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  } else if (device_name) {
    name = wide_to_utf8(device_name);
  }
  spool_printer pr;
  if (name.empty() || !lookup_printer(name, pr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  std::string work = devmode_default(pr);
  // The size in bytes, the driver's extra part included. Callers ask for it first and allocate
  // that much, because the copy to out further down has no length to check against.
  if (mode == 0) return static_cast<LONG>(work.size());
  DEVMODEW *dm = reinterpret_cast<DEVMODEW *>(work.data());
  if ((mode & DM_IN_BUFFER) && in) devmode_merge(pr, dm, in);
  LONG result = IDOK;
  if (mode & DM_IN_PROMPT) {
    question q;
    q.kind = "printer-settings";
    q.title = pr.name;
    q.text = "Printing Preferences";
    // The dialog starts from the merged settings, so the person sees what the caller passed in and
    // not just the printer's defaults.
    q.proposal = dm_text(dm);
    answer a;
    ask(q, a, IDCANCEL);
    if (a.choice == IDOK) dm_apply_text(pr, dm, a.value);
    else result = IDCANCEL;
  }
  // After a cancel the caller's buffer is left as it was, and IDCANCEL is returned with no error
  // set.
  if ((mode & DM_OUT_BUFFER) && result == IDOK) {
    if (!out) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    memcpy(out, work.data(), work.size());
  }
  SetLastError(ERROR_SUCCESS);
  return result;
}

DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE doc_info) {
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (!doc_info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A handle carries one document at a time; the one before must be ended or aborted first.
  if (h->job_id) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  const DOC_INFO_1W *di = reinterpret_cast<const DOC_INFO_1W *>(doc_info);
  // A null string becomes an empty one, which for the datatype means that the handle's or the
  // printer's own is used.
  DWORD rc = spool_start_job(h, di->pDocName ? wide_to_utf8(di->pDocName) : "",
                             di->pDatatype ? wide_to_utf8(di->pDatatype) : "",
                             di->pOutputFile ? wide_to_utf8(di->pOutputFile) : "");
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return h->job_id;
}

// The handle of a printer with a started document, or null with the error set.
static printer_handle *job_handle_of(HANDLE printer) {
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!h->job_id) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return h;
}

BOOL StartPagePrinter(HANDLE printer) {
  printer_handle *h = job_handle_of(printer);
  if (!h) return FALSE;
  // A page left open by the program is counted when the next one starts. StartPage, StartPage,
  // EndPage makes two pages: one counted here, one in EndPagePrinter.
  if (h->in_page) ++h->job_pages;
  h->in_page = true;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WritePrinter(HANDLE printer, LPVOID buffer, DWORD count, LPDWORD written) {
  if (written) *written = 0;
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // No started page is required, only a started document whose file is still open.
  if (!h->job_id || h->job_fd < 0) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  if (count && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char *p = static_cast<const char *>(buffer);
  DWORD done = 0;
  while (done < count) {
    // write may take less than it was given, so the loop goes on from where it stopped: of 10000
    // bytes with 4096 taken, the next call offers the remaining 5904 from offset 4096. A call
    // interrupted by a signal is simply repeated.
    ssize_t n = write(h->job_fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Bytes already in the file are counted even when the write fails, so job_size stays in step
      // with the file. The total is kept in the handle until spool_update_job next reports it.
      h->job_size += done;
      if (written) *written = done;
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  h->job_size += done;
  if (written) *written = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EndPagePrinter(HANDLE printer) {
  printer_handle *h = job_handle_of(printer);
  if (!h) return FALSE;
  // Progress is reported once for each page ended. A call without an open page succeeds and
  // changes nothing.
  if (h->in_page) {
    ++h->job_pages;
    h->in_page = false;
    spool_update_job(h, false);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL AbortPrinter(HANDLE printer) {
  printer_handle *h = job_handle_of(printer);
  if (!h) return FALSE;
  // The id is kept aside because the handle is reset before the abort is carried out. The handle
  // is thus free for a new document even if the abort fails, and a later ClosePrinter finds no job
  // to finish.
  DWORD id = h->job_id;
  if (h->job_fd >= 0) close(h->job_fd);
  h->job_fd = -1;
  h->job_id = 0;
  h->in_page = false;
  DWORD rc = spool_by_request() ? spool_request({"abort", account(), std::to_string(id)})
                                : spool_abort_job(id, "", 0);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL EndDocPrinter(HANDLE printer) {
  printer_handle *h = job_handle_of(printer);
  if (!h) return FALSE;
  spool_end_job(h);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The handle of a printer queue for a job query of level 1 or 2, or null with the error set.
static printer_handle *job_query_handle(HANDLE printer, DWORD level) {
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  return h;
}

BOOL EnumJobsW(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
               LPDWORD returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  printer_handle *h = job_query_handle(printer, level);
  if (!h) return FALSE;
  spool_state st = spool_load();
  if (st.read_error) {
    SetLastError(st.read_error);
    return FALSE;
  }
  std::vector<const spool_job *> all = jobs_of(st, h->printer);
  std::vector<std::pair<const spool_job *, DWORD>> list;
  // The position counts within the whole queue, not within the part asked for: with five jobs,
  // first = 2 and count = 2 give positions 3 and 4. A first past the end gives an empty list.
  for (DWORD i = first; i < all.size() && list.size() < count; ++i) list.push_back({all[i], i + 1});
  DWORD rec = level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W);
  BOOL ok = pack(buffer, size, needed, rec * static_cast<DWORD>(list.size()), [&](packer &p) {
    for (size_t i = 0; i < list.size(); ++i)
      fill_job(p, p.write ? p.buf + i * rec : nullptr, level, *list[i].first, list[i].second, st);
  });
  if (ok && returned) *returned = static_cast<DWORD>(list.size());
  return ok;
}

BOOL GetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  if (needed) *needed = 0;
  printer_handle *h = job_query_handle(printer, level);
  if (!h) return FALSE;
  spool_state st = spool_load();
  if (st.read_error) {
    SetLastError(st.read_error);
    return FALSE;
  }
  std::vector<const spool_job *> all = jobs_of(st, h->printer);
  for (DWORD i = 0; i < all.size(); ++i) {
    // The search covers only this handle's queue, so the id of a job on another printer ends in
    // ERROR_INVALID_PARAMETER.
    if (all[i]->id != job_id) continue;
    DWORD rec = level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W);
    return pack(buffer, size, needed, rec, [&](packer &p) { fill_job(p, p.buf, level, *all[i], i + 1, st); });
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL SetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE job, DWORD command) {
  printer_handle *h = handle_of(printer);
  if (!h || h->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Together with the two tests below this leaves two forms of call: level 0 with a command and no
  // record, or level 1 or 2 with a record and command 0. A level above 2 is reported as such even
  // if the record is missing too.
  if (level > 2 || (level == 0 && job) || (level != 0 && !job)) {
    SetLastError(level > 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (level == 0 && (command < JOB_CONTROL_PAUSE || command > JOB_CONTROL_LAST_PAGE_EJECTED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (level != 0 && command != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD given = level == 1 ? reinterpret_cast<JOB_INFO_1W *>(job)->Status
                : level == 2 ? reinterpret_cast<JOB_INFO_2W *>(job)->Status
                             : 0;
  // Filled in only on the direct route. After a request it stays 0, and the folder is not touched
  // here.
  int removed = 0;
  DWORD rc = spool_by_request()
                 ? spool_request({"control", account(), h->printer, std::to_string(job_id), std::to_string(level),
                                  std::to_string(given), std::to_string(command)})
                 : spool_control_job(h->printer, job_id, level, given, command, account(), is_admin(), &removed);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  // a job still being spooled keeps its folder until its writer ends it
  if (removed) {
    bool spooling = false;
    {
      std::lock_guard<std::mutex> lock(g_handle_mutex);
      // Looks for a handle of this process that still has the job open. If there is one, the
      // folder stays until that handle ends its document, when spool_progress_job finds the job
      // gone and removes the files.
      for (auto *o : g_handles)
        if (o->job_id == job_id) spooling = true;
    }
    if (!spooling) remove_job_files(job_id);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

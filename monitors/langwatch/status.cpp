// The status road of a bidirectional port: identifying the printer from its device id,
// the status-initialisation request, the per-port status thread, reading and framing one
// reply and handing it to the decoders, and the port status the spooler shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "monitors/langwatch/langwatch.h"
#include "monitors/langwatch/status_decode.h"
#include "monitors/langwatch/status_road.h"

using langwatch::printer_status;

namespace {

const DWORD k_device_id_query = 0x16000C;
const DWORD k_read_size = 2048;
// Upper limit for an XML reply gathered from several reads; the buffer is one byte larger for the
// terminator.
const DWORD k_xml_size = 32767;
// Four minutes without a reply before the thread logs the silence.
const ULONGLONG k_silence_ms = 240000;

const unsigned char k_canon_request[] = "\x1b[K,\x00\x00\x1e\x00*SSR=PID,CHD,DBS,DJS,DWS,DOC,DSC,LVR,CIR;";
const unsigned char k_epson_request[] =
    "\x00\x00\x00\x1b\x01@EJL 1284.4\n@EJL     \n\x1b(R\x08\x00\x00REMOTE1ST\x02\x00\x00\x01ST\x02\x00\x00\x11\x1b\x00\x00\x00";
const unsigned char k_epson_old_request[] = "\x1b(R\x08\x00\x00REMOTE1ST\x02\x00\x00\x01\x1b\x00\x00\x00";
const unsigned char k_pjl_request[] =
    "\x1b%-12345X@PJL \r\n@PJL INFO STATUS\r\n@PJL USTATUS DEVICE = ON \r\n@PJL USTATUS TIMED = 5 \r\n\x1b%-12345X";
// A hex escape swallows any hex digits that follow it, so an edit to these strings can change
// their length unnoticed; the asserts catch that. The -1 leaves out the literal's terminator.
static_assert(sizeof k_canon_request - 1 == 49);
static_assert(sizeof k_epson_request - 1 == 56);
static_assert(sizeof k_epson_old_request - 1 == 23);
static_assert(sizeof k_pjl_request - 1 == 95);

const char *const k_old_epson[] = {"stylus color",      "stylus color 200",  "stylus color 400",  "stylus color 440",
                                   "stylus color 640",  "stylus color 500",  "stylus color 600",  "stylus color 800",
                                   "stylus color 850",  "stylus color 1520", "stylus color 3000", "stylus photo 2100",
                                   "stylus photo",      "stylus photo ex",   "stylus color pro",  "stylus color pro xl"};

// A value from parse_device_id is not terminated on its own; it ends at the next semicolon or at
// the end of the text.
size_t value_length(const char *v) {
  const char *end = strchr(v, ';');
  return end ? static_cast<size_t>(end - v) : strlen(v);
}

bool job_active(IniPort *port) { return port->jobs != nullptr; }

}  // namespace

// Creates the road on first use and returns null when memory is short, so callers have to check.
// The port owns it until free_status_road.
status_road *road_of(IniPort *port) {
  if (!port->road) port->road = new (std::nothrow) status_road;
  return port->road;
}

// Returns a pointer into text, just behind the matching key, or null. For "MFG:X;MDL:Y;" and kind
// 1, the field MFG: matches neither MODEL: nor MDL:, the search moves past the semicolon, and the
// result points at "Y;". Keys are compared with case, and a space before one prevents a match.
const char *parse_device_id(IniPort *, const char *text, int kind) {
  static const char *const keys[3][2] = {{"MANUFACTURER:", "MFG:"}, {"MODEL:", "MDL:"}, {"COMMAND SET:", "CMD:"}};
  if (!text || kind < 0 || kind > 2) return nullptr;
  const char *p = text;
  while (*p) {
    const char *colon = p;
    while (*colon && *colon != ':') {
      // the second byte of a double-byte character of the system code page (Windows-1252
      // has none) is never a separator
      ++colon;
    }
    if (!*colon) return nullptr;
    // The length includes the colon, as the keys in the table do, so a key that is merely a prefix
    // of another does not match.
    size_t len = static_cast<size_t>(colon - p) + 1;
    for (const char *k : keys[kind])
      if (strlen(k) == len && strncmp(p, k, len) == 0) return colon + 1;
    const char *semi = strchr(colon, ';');
    if (!semi) return nullptr;
    p = semi + 1;
  }
  return nullptr;
}

// PP_WRITE_ERROR mirrors the outcome of the latest write: a failure sets it, the next success
// clears it. The status thread polls at its faster rate while it is set.
BOOL WriteData(IniPort *port, const unsigned char *bytes, DWORD count) {
  if (!port->fn.pfnWritePort) {
    langwatch_port_log(port, "WriteData: no pfnWritePort defined\n");
    return 0;
  }
  langwatch_port_log(port, "WriteData: %u bytes\n", static_cast<unsigned>(count));
  DWORD written = 0;
  BOOL ok = port->fn.pfnWritePort(port->port_handle, const_cast<LPBYTE>(bytes), count, &written);
  if (!ok) {
    port->status |= PP_WRITE_ERROR;
    langwatch_port_log(port, "LANGWATCH!No data Written\n");
    // Wakes the thread from its wait between polls so that the error is followed up at once.
    if (port->status & PP_THREAD_RUNNING) SetEvent(port->status_wake);
  } else {
    port->status &= ~static_cast<DWORD>(PP_WRITE_ERROR);
  }
  return ok;
}

// The length comes from strlen, so this suits plain text; requests that contain zero bytes must go
// through WriteData with their size.
BOOL WriteCommand(IniPort *port, const char *text) {
  langwatch_port_log(port, "WriteCommand: %s\n", text);
  return WriteData(port, reinterpret_cast<const unsigned char *>(text), static_cast<DWORD>(strlen(text)));
}

namespace {

// the device id through the port monitor below; the text's length or 0
DWORD query_device_id(IniPort *port, char *buffer) {
  // The caller's buffer must hold 1024 bytes. It is emptied first, so a failed query leaves a
  // valid empty string.
  buffer[0] = 0;
  if (!port->fn.pfnGetPrinterDataFromPort) return 0;
  DWORD got = 0;
  if (!port->fn.pfnGetPrinterDataFromPort(port->port_handle, k_device_id_query, nullptr, nullptr, 0,
                                          reinterpret_cast<LPWSTR>(buffer), 1024, &got) ||
      got == 0)
    return 0;
  // An answer that fills all 1024 bytes loses its last one to the terminator.
  if (got > 1023) got = 1023;
  buffer[got] = 0;
  return got;
}

}  // namespace

// Identifies the printer and sends the status request that fits it. Types 1, 2 and 4 come from the
// manufacturer field, type 3 from PJL in the command set. Returns 0 when a local printer was not
// recognised; a network port skips the device id and keeps type 0, so no request is sent to it.
int IsPJL(IniPort *port) {
  port->status &= ~static_cast<DWORD>(PP_NOT_IDENTIFIED);
  port->printer_type = 0;
  port->bCanonXMLmode = port->bCanonSELPHYmode = port->bEpsonNonUSB = port->bCanonBSCCmode = 0;
  port->selphy_page_written = 0;
  port->selphy_state = port->selphy_errors = 0;
  port->device_id[0] = 0;
  port->canon_two_part_replies = 1;
  bool identified = false;
  if (!port->network_port) {
    char id[1024];
    if (query_device_id(port, id)) {
      memcpy(port->device_id, id, sizeof port->device_id);
      langwatch_port_log(port, "IsPJL: device id %s\n", id);
      if (const char *mfg = parse_device_id(port, id, 0)) {
        size_t n = value_length(mfg);
        for (size_t i = 0; i < n; ++i) {
          // The names are searched at each position of the value, and the bound by n keeps a match
          // from running across the semicolon into the next field.
          if (i + 5 <= n && strncasecmp(mfg + i, "canon", 5) == 0) port->printer_type = 1, identified = true;
          if (i + 5 <= n && strncasecmp(mfg + i, "epson", 5) == 0) port->printer_type = 2, identified = true;
          if ((i + 2 <= n && strncasecmp(mfg + i, "hp", 2) == 0) ||
              (i + 15 <= n && strncasecmp(mfg + i, "HEWLETT-PACKARD", 15) == 0))
            port->printer_type = 4, identified = true;
        }
      }
      if (const char *mdl = parse_device_id(port, id, 1)) {
        if (port->printer_type == 1 && (strstr(mdl, "SELPHY") || strstr(mdl, "Selphy"))) port->bCanonSELPHYmode = 1;
        // The model text runs on into the fields behind it, so the names are compared as prefixes,
        // ignoring case.
        for (const char *old : k_old_epson)
          if (strncasecmp(mdl, old, strlen(old)) == 0) port->bEpsonNonUSB = 1;
      }
      if (const char *cmd = parse_device_id(port, id, 2)) {
        size_t n = value_length(cmd);
        for (size_t i = 0; i < n; ++i) {
          // PJL does not override types 1 and 2, but a type 4 printer that lists it becomes type 3
          // and is then read through its replies instead of its device id.
          if (i + 3 <= n && strncmp(cmd + i, "PJL", 3) == 0 && port->printer_type != 1 && port->printer_type != 2)
            port->printer_type = 3, identified = true;
          if (i + 4 <= n && strncmp(cmd + i, "D4PX", 4) == 0 && port->printer_type == 2) port->bEpsonD4mode = 1;
          if (i + 4 <= n && strncmp(cmd + i, "IVEC", 4) == 0 && port->printer_type == 1) port->bCanonXMLmode = 1;
          if (i + 4 <= n && strncmp(cmd + i, "BSCC", 4) == 0 && port->printer_type == 1) {
            port->bCanonBSCCmode = 1;
            // Stops ReadCommandKalm from reading on for the missing part of an XML reply.
            port->canon_two_part_replies = 0;
          }
        }
      }
    }
    if (!identified) {
      port->status |= PP_NOT_IDENTIFIED;
      langwatch_port_log(port, "IsPJL: printer not identified\n");
      return 0;
    }
  } else if (strncmp(port->driver_name, "Canon", 5) == 0) {
    port->use_bjnp = 1;
  }
  if (port->fn.pfnSetPortTimeOuts && !(port->status & PP_NOT_IDENTIFIED)) {
    // A read gives up after 2000 ms in all or a 200 ms gap between bytes, a write after 2000 ms,
    // so a silent printer cannot hold the thread for long.
    COMMTIMEOUTS t{200, 0, 2000, 0, 2000};
    port->fn.pfnSetPortTimeOuts(port->port_handle, &t, 0);
  }
  // Type 4 needs no request because its status is read from the device id; type 2 in D4 mode gets
  // none either.
  switch (port->printer_type) {
    case 1: WriteData(port, k_canon_request, sizeof k_canon_request - 1); break;
    case 2:
      if (port->bEpsonD4mode) break;
      if (port->bEpsonNonUSB) WriteData(port, k_epson_old_request, sizeof k_epson_old_request - 1);
      else WriteData(port, k_epson_request, sizeof k_epson_request - 1);
      break;
    case 3: WriteData(port, k_pjl_request, sizeof k_pjl_request - 1); break;
    default: break;
  }
  langwatch_port_log(port, "IsPJL: type %d%s%s%s%s\n", port->printer_type, port->bEpsonD4mode ? " D4" : "",
                     port->bEpsonNonUSB ? " old Epson" : "", port->bCanonSELPHYmode ? " SELPHY" : "",
                     port->bCanonXMLmode ? " XML" : "");
  // Starts the silence clock, so the time before identification does not count.
  port->last_reply_ticks = GetTickCount64();
  return 1;
}

// ---------------------------------------------------------------- decoding one answer

int decode_status_reply(IniPort *port, const unsigned char *answer, DWORD length) {
  // The answer may be null: the device-id poll passes none, and the type 4 decoder works from
  // port->device_id.
  status_road *road = road_of(port);
  if (!road) return 1;
  EnterCriticalSection(&port->status_file_lock);
  // Allocated once with 1026 zeroed bytes and filled with at most 1024, so the last two stay zero.
  // If the allocation fails, decoding goes on without a kept reply.
  if (!port->last_reply) port->last_reply = static_cast<unsigned char *>(calloc(1, 1026));
  if (port->last_reply) {
    port->last_reply_length = answer ? std::min<DWORD>(length, 1024) : 0;
    if (answer) memcpy(port->last_reply, answer, port->last_reply_length);
  }
  // the decoders work on a copy: the status file's writers never see a half-decoded record
  printer_status r = road->record;
  // Without an earlier record the copy has to be cleared; otherwise the decoders build on the
  // previous one.
  if (!road->has_record) langwatch::clear_status(&r);
  LeaveCriticalSection(&port->status_file_lock);
  const langwatch::status_locale *loc = &road->locale;
  switch (port->printer_type) {
    case 0: break;
    case 4:
      // The copy still carries the inks of the previous poll, which must not mix with the new
      // ones.
      langwatch::clear_inks(&r);
      langwatch::decode_hp_vstatus(port->device_id, &r, loc);
      break;
    case 1:
      if (port->bCanonSELPHYmode) {
        langwatch::clear_inks(&r);
        langwatch::selphy_state s;
        // The decoder's state has to survive from one reply to the next, so it is loaded from the
        // port here and stored back after decoding.
        s.state = port->selphy_state;
        s.errors = port->selphy_errors;
        langwatch::decode_selphy_records(answer, answer ? length : 0, &r, loc, &s);
        port->selphy_state = s.state;
        port->selphy_errors = s.errors;
        if (s.page_done_event) SetEvent(port->selphy_page_done);
        if (s.idle_event) SetEvent(port->selphy_idle);
      } else {
        langwatch::decode_status_report(1, answer, length, &r, port->device_id, loc);
      }
      break;
    // The first argument is not the printer type: type 2 passes 3, and type 3 passes 4 through the
    // default branch.
    case 2: langwatch::decode_status_report(3, answer, length, &r, port->device_id, loc); break;
    default: langwatch::decode_status_report(4, answer, length, &r, port->device_id, loc); break;
  }
  DWORD code = 0;
  // The first matching bit wins, so the order is a ranking: with bits 0x41 the port is reported as
  // offline, not as out of paper.
  if (r.bits & 0x40) code = PORT_STATUS_OFFLINE;
  else if (r.bits & 0x2) code = PORT_STATUS_NO_TONER;
  else if (r.bits & 0x8) code = PORT_STATUS_USER_INTERVENTION;
  else if (r.bits & 0x80) code = PORT_STATUS_PAPER_PROBLEM;
  else if (r.bits & 0x10) code = PORT_STATUS_DOOR_OPEN;
  else if (r.bits & 0x1) code = PORT_STATUS_PAPER_OUT;
  else if (r.bits & 0x20) code = PORT_STATUS_TONER_LOW;
  // The highest filled slot supplies both text and severity: with slots 0 and 2 filled, the text
  // of slot 2 is reported as a warning; slot 3 and above are errors.
  int last = -1;
  for (int i = 0; i < langwatch::k_message_slots; ++i)
    if (r.messages[i][0]) last = i;
  DWORD severity = last >= 3 ? PORT_STATUS_TYPE_ERROR : last == 2 ? PORT_STATUS_TYPE_WARNING : PORT_STATUS_TYPE_INFO;
  // The lock was released while decoding; the finished record and its flag are now published
  // together.
  EnterCriticalSection(&port->status_file_lock);
  road->record = r;
  road->has_record = true;
  LeaveCriticalSection(&port->status_file_lock);
  port->reply_status = r.bits;
  // This value stands unless get_port_status replaces it, which is tried only when the port
  // monitor below offers the query function.
  port->port_status = 0x18;
  if (port->fn.pfnGetPrinterDataFromPort) get_port_status(port, &port->port_status);
  if (last >= 0) report_port_status(port, code, r.messages[last], severity, nullptr);
  if (r.bits & langwatch::ST_CANCELLING) {
    // Held from reading port->jobs until SetJobW returns, because the job's printer handle and id
    // are used in between.
    monitor_lock_enter();
    IniJob *job = port->jobs;
    if (job && job->printer && job->job_id) {
      langwatch_port_log(port, "printer reports cancelling: deleting job %u\n", static_cast<unsigned>(job->job_id));
      SetJobW(job->printer, job->job_id, 0, nullptr, JOB_CONTROL_DELETE);
    }
    monitor_lock_leave();
  }
  write_status_file(port);
  return 1;
}

// ---------------------------------------------------------------- reading one reply

int ReadCommandKalm(IniPort *port) {
  // status_idle is unsignalled while the port is being read, so each way out has to set it again.
  // The result is nonzero if a report was passed to the decoders.
  ResetEvent(port->status_idle);
  unsigned char *buf = static_cast<unsigned char *>(malloc(k_xml_size + 1));
  if (!buf) {
    SetEvent(port->status_idle);
    return 0;
  }
  DWORD got = 0;
  if (!PJLMonReadPort(port, buf, k_read_size, &got)) got = 0;
  // -1 means that the reply carries no length to check.
  long expected = -1;
  switch (port->printer_type) {
    case 1:
      // A reply that starts like an XML document switches the mode on, and it stays on until IsPJL
      // runs again.
      if (got >= 2 && buf[0] == '<' && buf[1] == '?') port->bCanonXMLmode = 1;
      // The length comes high byte first and counts the whole reply with its two length bytes: 00
      // 32 must come with exactly 50 bytes.
      if (!port->bCanonXMLmode && !port->bCanonSELPHYmode && got >= 2) expected = (buf[0] << 8) | buf[1];
      break;
    case 2:
      // Here the length is low byte first and leaves out the 12-byte header: 2C 01 means 300, so
      // 312 bytes are expected.
      if (got >= 12 && memcmp(buf, "@BDC ST2", 8) == 0) expected = (buf[10] | (buf[11] << 8)) + 12;
      break;
    case 3:
      if (got >= 4 && memcmp(buf, "@PJL", 4) != 0) langwatch_port_log(port, "ReadCommandKalm: reply is not PJL\n");
      break;
    case 4: langwatch_port_log(port, "ReadCommandKalm: HP printers are polled through their device id\n"); break;
    default: break;
  }
  unsigned char *report = nullptr;
  DWORD report_length = 0;
  char converted[1024];
  if (got == 0) {
    // nothing came
  } else if (expected >= 0 && static_cast<DWORD>(expected) != got) {
    // A reply of the wrong length is dropped whole: report stays null and nothing is decoded.
    langwatch_port_log(port, "%d bytes were read, but header says %d bytes\n", static_cast<int>(got),
                       static_cast<int>(expected));
  } else if (!(port->printer_type == 1 && port->bCanonXMLmode)) {
    report_length = std::min<DWORD>(got, 1023);
    buf[report_length] = 0;
    report = buf;
  } else {
    buf[got] = 0;
    // An XML reply can arrive in parts. Up to ten further reads are made until the closing tag is
    // there; an empty read uses up a round without ending the loop.
    for (int round = 0; port->canon_two_part_replies && round < 10 && got < k_xml_size; ++round) {
      const char *t = reinterpret_cast<const char *>(buf);
      if (!strstr(t, "ivec:contents") || strstr(t, "</ivec:contents>")) break;
      DWORD more = 0;
      if (!PJLMonReadPort(port, buf + got, std::min<DWORD>(k_read_size, k_xml_size - got), &more) || !more) continue;
      got += more;
      buf[got] = 0;
    }
    const char *t = reinterpret_cast<const char *>(buf);
    if (const char *rd = strstr(t, "<cijn:ReadData>")) {
      rd += strlen("<cijn:ReadData>");
      const char *end = strstr(rd, "</cijn");
      if (end) {
        report_length = std::min<DWORD>(static_cast<DWORD>(end - rd), 1023);
        // Source and target overlap in the same buffer, which memcpy does not allow.
        memmove(buf, rd, report_length);
        buf[report_length] = 0;
        report = buf;
      }
    } else if (langwatch::parse_ivec_report(t, got, converted, sizeof converted) == 0) {
      report_length = std::min<DWORD>(static_cast<DWORD>(strlen(converted)), 1022);
      converted[report_length] = 0;
      report = reinterpret_cast<unsigned char *>(converted);
    }
    if (!report) langwatch_port_log(port, "Failed reading report...\n");
  }
  // Signalled before decoding, since the port itself is no longer in use.
  SetEvent(port->status_idle);
  if (report) {
    port->last_reply_ticks = GetTickCount64();
    decode_status_reply(port, report, report_length);
  }
  // In this mode others may wait for the events that a decoded reply sets. With no reply, or one
  // shorter than 12 bytes, both are set here so that such a wait ends.
  if (port->bCanonSELPHYmode && (!report || report_length < 12)) {
    if (status_road *road = road_of(port)) {
      EnterCriticalSection(&port->status_file_lock);
      road->record.bits = 0;
      LeaveCriticalSection(&port->status_file_lock);
    }
    SetEvent(port->selphy_idle);
    SetEvent(port->selphy_page_done);
  }
  // report may point into this buffer, so it is freed after the decoding.
  free(buf);
  return report != nullptr;
}

// For these printers the device id is the status: the fresh text is stored in the port, and the
// decoder is called without an answer. Here status_idle stays unsignalled until the decoding is
// done.
int read_device_id_status(IniPort *port) {
  ResetEvent(port->status_idle);
  char id[1024];
  DWORD got = query_device_id(port, id);
  if (got) {
    memcpy(port->device_id, id, sizeof port->device_id);
    decode_status_reply(port, nullptr, 0);
  }
  SetEvent(port->status_idle);
  port->last_reply_ticks = GetTickCount64();
  return got != 0;
}

// ---------------------------------------------------------------- the thread

namespace {

DWORD UstatusThread(LPVOID param) {
  auto *port = static_cast<IniPort *>(param);
  // create_ustatus_thread waited for this gate before it started the thread, so it is signalled
  // even when the thread ends right below.
  SetEvent(port->port_gate);
  if (!(port->status & PP_IS_BIDI)) return 0;
  port->PrinterStatus = 0;
  port->status &= ~static_cast<DWORD>(PP_PRINTER_ERROR);
  port->status |= PP_THREAD_RUNNING;
  port->last_reply_ticks = GetTickCount64();
  langwatch_port_log(port, "UstatusThread started\n");
  for (;;) {
    // A request to stop is honoured only between documents. While one is being printed, the flag
    // is set again and the polling goes on.
    if (!(port->status & PP_RUN_THREAD)) {
      if (!(port->status & PP_IN_DOCUMENT)) {
        port->status &= ~static_cast<DWORD>(PP_THREAD_RUNNING);
        ClearPrinterStatusAndIniJobs(port);
        break;
      }
      port->status |= PP_RUN_THREAD;
    }
    if (port->status & PP_IS_BIDI) {
      if (port->network_port) read_network_status(port);
      else if (port->printer_type == 4) read_device_id_status(port);
      else ReadCommandKalm(port);
      bool busy = job_active(port) || (port->status & (PP_PRINTER_ERROR | PP_WRITE_ERROR));
      // The interval is shorter while a job or an error is present, and status_wake cuts the wait
      // short.
      WaitForSingleObject(port->status_wake, busy ? g_poll_job_ms : g_poll_idle_ms);
      if (!(port->status & PP_IN_DOCUMENT) && GetTickCount64() - port->last_reply_ticks > k_silence_ms)
        langwatch_port_log(port, "calling RefreshPrinterInfo() no reply fore more than a minute\n");
    } else {
      Sleep(2000);
      // Clears its own run flag and lets the top of the loop decide, so an open document still
      // keeps the thread alive.
      port->status &= ~static_cast<DWORD>(PP_RUN_THREAD);
      langwatch_port_log(port, "Set ~PP_RUN_THREAD because printer is not bi-di\n");
    }
    if (!(port->status & PP_RUN_THREAD)) continue;
    status_road *road = port->road;
    bool idle = false;
    // Idle needs three things: no job on the port, at least one decoded record, and bit 0x4 clear
    // in it. A printer that has not answered yet is therefore not taken as finished.
    if (!job_active(port) && road) {
      EnterCriticalSection(&port->status_file_lock);
      idle = road->has_record && !(road->record.bits & 0x4);
      LeaveCriticalSection(&port->status_file_lock);
    }
    if (idle) {
      report_port_status(port, 0, "Finished", PORT_STATUS_TYPE_INFO, nullptr);
      break;
    }
  }
  // The handle stays in port->status_thread, where create_ustatus_thread can wait for it and close
  // it.
  port->status &= ~static_cast<DWORD>(PP_RUN_THREAD | PP_THREAD_RUNNING);
  langwatch_port_log(port, "UstatusThread ended\n");
  return 0;
}

}  // namespace

// Ends an earlier thread before starting a new one, so a port does not get two pollers. Returns 1
// on success and 0 when no thread could be created.
int create_ustatus_thread(IniPort *port) {
  if (port->status_thread) {
    // The flag is cleared before the event is set, so the woken thread finds the request to stop.
    port->status &= ~static_cast<DWORD>(PP_RUN_THREAD);
    SetEvent(port->status_wake);
    WaitForSingleObject(port->status_thread, INFINITE);
    CloseHandle(port->status_thread);
    port->status_thread = nullptr;
  }
  // Must be set before the thread exists, or its first round would take the missing flag as a
  // request to stop.
  port->status |= PP_RUN_THREAD;
  WaitForSingleObject(port->port_gate, INFINITE);
  // A wake-up left over from the previous thread would cut the first wait short.
  ResetEvent(port->status_wake);
  SetEvent(port->status_idle);
  HANDLE t = CreateThread(nullptr, 16384, UstatusThread, port, 0, nullptr);
  if (!t) {
    // No thread will open the gate in this case, so it is set here; otherwise the next call would
    // wait for it without end.
    port->status &= ~static_cast<DWORD>(PP_RUN_THREAD);
    SetEvent(port->port_gate);
    langwatch_port_log(port, "create_ustatus_thread: CreateThread failed %d\n", static_cast<int>(GetLastError()));
    return 0;
  }
  port->status_thread = t;
  return 1;
}

void load_port_status_texts(IniPort *port) {
  status_road *road = road_of(port);
  if (!road || !port->locale || port->locale->state != 0) return;
  // Points into the port's locale without owning it, so the locale has to outlive the road's use
  // of it.
  road->locale.file = &port->locale->file;
  langwatch::load_status_texts(&road->locale);
}

void stop_status_road(IniPort *port) {
  if (port->status_thread) {
    langwatch_log_printf("PJLMonClosePort waiting for UstatusThread to end\n");
    // Flag first, then event: a thread woken before the flag changed could begin another wait.
    port->status &= ~static_cast<DWORD>(PP_RUN_THREAD);
    SetEvent(port->status_wake);
    // a poll in progress ends by its deadline; nothing of the port is freed before the
    // thread has ended
    while (WaitForSingleObject(port->status_thread, 30000) != WAIT_OBJECT_0)
      langwatch_port_log(port, "PJLMonClosePort: UstatusThread has not ended yet, still waiting\n");
    langwatch_log_printf("PJLMonClosePort UstatusThread ended\n");
  }
}

// Call it after stop_status_road, because the status thread uses both the road and last_reply.
// Clearing the pointers makes a second call harmless and lets road_of create a new road.
void free_status_road(IniPort *port) {
  delete port->road;
  port->road = nullptr;
  free(port->last_reply);
  port->last_reply = nullptr;
  port->last_reply_length = 0;
}

// Canon job control: BJL blocks and IVEC command documents around print and maintenance
// jobs, and the maintenance requests (ink level, nozzle check, cleaning, head and ink
// change).
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/drivers/canon_class.h"
#include "core/drivers/driver_text.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

// These 16 bytes carry no terminating zero, so they must be sent with their length, as bjl_open
// does, and not as text.
const uint8_t bjl_start[16] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F, 'B', 'J', 'L', 'S', 'T', 'A', 'R', 'T', '\n'};
// the printer maker's host of the two command namespaces
const char ivec_host[] = "www.canon.com";
const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// The form with a blank before "?>" opens the documents for model levels 5 to 8; ivec_head uses
// the form without it.
const char xml_declaration_blank[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
// Closes the three elements that ivec_head leaves open, innermost first.
const char ivec_close_text[] = "</ivec:param_set></ivec:contents></cmd>";

void local_time(struct tm *t) {
  time_t now = time(nullptr);
  localtime_r(&now, t);
}

}  // namespace

// Outside texts (job and user names) go into CDATA sections and line-oriented blocks:
// control characters are dropped and "]]>" is split across two sections, so that no
// text can end its section, its element or its line.
void canon_class::clean_text(const char *in, char *out, uint32_t size, int32_t cdata) {
  // With a size of 0 there is no room even for the terminating zero, so nothing is written.
  if (!out || size == 0) return;
  uint32_t n = 0;
  for (const char *p = in ? in : ""; *p; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7F) continue;
    // Each index is read only after the one before it matched, so the test cannot run past the
    // terminating zero.
    if (cdata && p[0] == ']' && p[1] == ']' && p[2] == '>') {
      // The first section ends after "]]" and a new one starts with ">". For example "a]]>b"
      // becomes "a]]]]><![CDATA[>b", which a parser reads back as the original text.
      static const char split[] = "]]]]><![CDATA[>";
      // The split goes in whole or the text ends here, since half of it would leave the section
      // boundaries broken. Using >= keeps one byte for the terminating zero.
      if (n + sizeof split - 1 >= size) break;
      memcpy(out + n, split, sizeof split - 1);
      n += sizeof split - 1;
      // Together with the loop's own step this skips the three characters that were replaced.
      p += 2;
      continue;
    }
    // XML documents carry UTF-8 only: a byte that starts no character becomes "_", and
    // a character goes whole or not at all
    const int k = cdata ? utf8_sequence_length(reinterpret_cast<const unsigned char *>(p)) : 1;
    if (k == 0) {
      if (n + 1 >= size) break;
      out[n++] = '_';
      continue;
    }
    // Stopping here keeps a multi-byte character from being cut. With size 4 and two characters of
    // two bytes each, the first fits and the second gives 2 + 2 >= 4, so the result is one
    // character and the zero.
    if (n + static_cast<uint32_t>(k) >= size) break;
    memcpy(out + n, p, static_cast<size_t>(k));
    n += static_cast<uint32_t>(k);
    p += k - 1;
  }
  out[n] = 0;
}

// Without a request, or with an index out of range, the result is 0, which a caller cannot tell
// from a stored 0.
int32_t canon_class::word(int32_t n) const { return request && n >= 0 && n < CONTROL_WORDS ? request->words[n] : 0; }

// Writes without a request or outside the word array are dropped silently, so callers need no
// check of their own.
void canon_class::set_word(int32_t n, int32_t v) {
  if (request && n >= 0 && n < CONTROL_WORDS) request->words[n] = v;
}

// Starts a block only; whoever calls it has to finish the block with a "BJLEND" line.
void canon_class::bjl_open() { buffers(bjl_start, sizeof bjl_start); }

// Sends a complete block of its own, so it must not be called while another block is open.
void canon_class::bjl_set_time() {
  struct tm t;
  local_time(&t);
  bjl_open();
  put_text("ControlMode=Common\n");
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections: 5 March 2024, 07:08:09
  // gives "SetTime=20240305070809". The member text is shared scratch space, so each formatted
  // line has to go out before the next one is built.
  orv_format(text, sizeof text, "SetTime=%04d%02d%02d%02d%02d%02d\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
  put_text(text);
  put_text("BJLEND\n");
}

// Leaves the last block open on purpose: the caller adds its command line and then "BJLEND".
// Levels above 4 first get a separate block that declares the maintenance job, and the time block
// comes before the command in either case.
void canon_class::bjl_maintenance_header() {
  if (canon.model_level > 4) {
    bjl_open();
    put_text("ControlMode=Driver\n$JobType=Mnt\nBJLEND\n");
  }
  bjl_set_time();
  bjl_open();
}

void canon_class::bjl_settings_block() {
  bjl_open();
  put_text("ControlMode=Common\n");
  // Remembers whether the page settings hold an entry of kind 7, whatever its value, for the
  // default after the loop.
  int32_t kind7 = 0;
  for (int32_t i = 0; i < ACCESS_SETTINGS; ++i) {
    const int32_t kind = page.setting_values[i][0], v = page.setting_values[i][1];
    const char *on = nullptr, *off = nullptr;
    switch (kind) {
      case 1: on = "SetSilent=ON\n", off = "SetSilent=OFF\n"; break;
      // This kind carries a number instead of a switch, so its line is written here; "on" stays
      // null and the common output below is skipped.
      case 2:
        orv_format(text, sizeof text, "DryLevel=%d\n", v);
        put_text(text);
        break;
      case 3: on = "PAPERGAP=WIDE\n", off = "PAPERGAP=AUTO\n"; break;
      case 4: on = "PSDETECTION=ON\n", off = "PSDETECTION=OFF\n"; break;
      case 5: on = "PreventPaperJam=ON\n", off = "PreventPaperJam=OFF\n"; break;
      case 6: on = "SetAutoAgitation=ON\n", off = "SetAutoAgitation=OFF\n"; break;
      case 7: on = "ForcePMDetection=ON\n", off = "ForcePMDetection=OFF\n", kind7 = 1; break;
      case 9: on = "MediaDetection=ON\n", off = "MediaDetection=OFF\n"; break;
      case 10: on = "ForcePWDetection=ON\n", off = "ForcePWDetection=OFF\n"; break;
      default: break;
    }
    if (on) put_text(v ? on : off);
  }
  // Levels 7 and 8 get an explicit OFF when no setting decided it; an entry of kind 7 has already
  // written its own line, which this must not contradict.
  if ((canon.model_level == 7 || canon.model_level == 8) && !kind7) put_text("ForcePMDetection=OFF\n");
  put_text("BJLEND\n");
}

// Writes bare elements only, so a document with an open param_set must already be under way;
// ivec_start provides it by calling itself with mode 2.
void canon_class::ivec_settings() {
  for (int32_t i = 0; i < ACCESS_SETTINGS; ++i) {
    const int32_t kind = page.setting_values[i][0], v = page.setting_values[i][1];
    // Kinds without an element here reach the continue, which also keeps the previous content of
    // text from being sent a second time.
    if (kind == 1) orv_format(text, sizeof text, "<ivec:silentmode><ivec:mode>%s</ivec:mode></ivec:silentmode>", v ? "ON" : "OFF");
    else if (kind == 2) orv_format(text, sizeof text, "<ivec:drylevel>%d</ivec:drylevel>", v);
    else if (kind == 3) orv_format(text, sizeof text, "<ivec:papergap>%s</ivec:papergap>", v ? "wide" : "auto");
    else continue;
    put_text(text);
  }
}

// Opens a command document and stops inside param_set, right after the job number. The caller may
// add parameters and must then call ivec_close. Both arguments are inserted as they are, without
// escaping, so they have to be plain words like the literals passed here.
void canon_class::ivec_head(const char *operation, const char *service) {
  put_text(xml_declaration);
  orv_format(text, sizeof text,
             "<cmd xmlns:ivec=\"http://%s/ns/cmd/2008/07/common/\" xmlns:vcn=\"http://%s/ns/cmd/2008/07/canon/\">", ivec_host,
             ivec_host);
  put_text(text);
  put_text("<ivec:contents><ivec:operation>");
  put_text(operation);
  put_text("</ivec:operation><ivec:param_set servicetype=\"");
  put_text(service);
  put_text("\">");
  // Gives "00000001", the same job number that the fixed texts for levels 5 to 8 contain, so start
  // and end of a job agree.
  orv_format(text, sizeof text, "<ivec:jobID>%08d</ivec:jobID>", 1);
  put_text(text);
}

void canon_class::ivec_close() { put_text(ivec_close_text); }

void canon_class::ivec_date() {
  struct tm t;
  local_time(&t);
  orv_format(text, sizeof text, "<ivec:datetime>%04d%02d%02d%02d%02d%02d</ivec:datetime>", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  put_text(text);
}

// Below level 5 nothing is sent. Levels 5 to 8 get the same two print documents whatever the mode.
// From level 9 on, mode 0 starts a print job and mode 1 a maintenance job, both with closed
// documents, while any other value starts a device job and leaves its last document open.
int32_t canon_class::ivec_start(int32_t mode) {
  if (canon.model_level < 5) return RES_OK;
  if (canon.model_level <= 8) {
    put_text(xml_declaration_blank);
    orv_format(text, sizeof text, "<cmd xmlns:ivec=\"http://%s/ns/cmd/2008/07/common/\">", ivec_host);
    put_text(text);
    put_text("<ivec:contents><ivec:operation>StartJob</ivec:operation><ivec:param_set servicetype=\"print\">"
             "<ivec:jobID>00000001</ivec:jobID><ivec:bidi>0</ivec:bidi>");
    ivec_close();
    put_text(xml_declaration_blank);
    orv_format(text, sizeof text,
               "<cmd xmlns:ivec=\"http://%s/ns/cmd/2008/07/common/\" xmlns:vcn=\"http://%s/ns/cmd/2008/07/canon/\">",
               ivec_host, ivec_host);
    put_text(text);
    put_text("<ivec:contents><ivec:operation>VendorCmd</ivec:operation><ivec:param_set servicetype=\"print\">"
             "<vcn:ijoperation>ModeShift</vcn:ijoperation><vcn:ijmode>1</vcn:ijmode><ivec:jobID>00000001</ivec:jobID>");
    ivec_close();
    return RES_OK;
  }
  if (mode == 0) {
    // The nested call leaves a SetConfiguration document open, the settings are written into it,
    // and ivec_close ends it. The device job is then ended before the print job starts, so the two
    // jobs do not overlap.
    ivec_start(2);
    ivec_settings();
    ivec_close();
    ivec_head("EndJob", "device");
    ivec_close();
    ivec_head("StartJob", "print");
    put_text("<ivec:bidi>0</ivec:bidi>");
    char job[ACCESS_PATH_SIZE], user[ACCESS_PATH_SIZE];
    // Both names come from outside and land in CDATA sections below, so they are cleaned in CDATA
    // mode first.
    clean_text(doc.job_name, job, sizeof job, 1);
    clean_text(doc.user_name, user, sizeof user, 1);
    orv_format(text, sizeof text,
               "<ivec:jobname><![CDATA[%s]]></ivec:jobname><ivec:username><![CDATA[%s]]></ivec:username>"
               "<ivec:computername><![CDATA[%s]]></ivec:computername><ivec:job_description><![CDATA[%s]]>"
               "</ivec:job_description>",
               job, user, "unknown", "(no job description)");
    put_text(text);
    ivec_close();
    ivec_head("SetJobConfiguration", "print");
    ivec_date();
    // Only an entry of kind 7 with value 0 adds this element; with any other value, or no such
    // entry, the document leaves it out.
    for (int32_t i = 0; i < ACCESS_SETTINGS; ++i)
      if (page.setting_values[i][0] == 7 && page.setting_values[i][1] == 0) put_text("<ivec:mismatch_mode>none</ivec:mismatch_mode>");
    ivec_close();
    ivec_head("VendorCmd", "print");
    put_text("<vcn:ijoperation>ModeShift</vcn:ijoperation><vcn:ijmode>1</vcn:ijmode>");
    ivec_close();
  } else if (mode == 1) {
    ivec_head("StartJob", "maintenance");
    put_text("<ivec:bidi>0</ivec:bidi>");
    ivec_close();
    ivec_head("SetJobConfiguration", "maintenance");
    ivec_date();
    ivec_close();
  } else {
    ivec_head("StartJob", "device");
    put_text("<ivec:bidi>0</ivec:bidi>");
    ivec_close();
    // This document stays open after the date so that the caller can add settings; ivec_close or
    // ivec_end with mode 2 closes it.
    ivec_head("SetConfiguration", "device");
    ivec_date();
  }
  return RES_OK;
}

// Counterpart of ivec_start and to be called with the same mode. For levels 5 to 8 the mode plays
// no part and a print EndJob goes out.
int32_t canon_class::ivec_end(int32_t mode) {
  if (canon.model_level < 5) return RES_OK;
  if (canon.model_level <= 8) {
    put_text(xml_declaration_blank);
    orv_format(text, sizeof text, "<cmd xmlns:ivec=\"http://%s/ns/cmd/2008/07/common/\">", ivec_host);
    put_text(text);
    put_text("<ivec:contents><ivec:operation>EndJob</ivec:operation><ivec:param_set servicetype=\"print\">"
             "<ivec:jobID>00000001</ivec:jobID></ivec:param_set></ivec:contents></cmd>");
    return RES_OK;
  }
  // Modes 1 and 2 expect the last command document to be still open and close it here; in mode 0
  // the caller has closed everything already.
  if (mode == 1 || mode == 2) ivec_close();
  ivec_head("EndJob", mode == 0 ? "print" : mode == 1 ? "maintenance" : "device");
  ivec_close();
  return RES_OK;
}

// Asks the printer for its status and turns the reply into words 69 to 80 of the request. The
// passes run in a fixed order and later ones overwrite earlier ones: -1 as the default, -2 from
// the head list, -3 to -5 from warnings, and last the reported level times 10.
int32_t canon_class::get_ink_quantity() {
  static const uint8_t query_head[8] = {0x1B, 0x5B, 0x4B, 0x2C, 0x00, 0x00, 0x1E, 0x00};
  static const char query_text[] = "*SSR=PID,CHD,DBS,DJS,DWS,DOC,DSC,LVR,CIR;";
  static const uint8_t end_head[9] = {0x1B, 0x5B, 0x4B, 0x0B, 0x00, 0x00, 0x1E, 0x00, 0x09};
  static const char end_text[] = "SSR=NL;";
  set_word(17, 1);
  set_word(18, 6);
  // The length leaves out the terminating zero of the text, which must not reach the printer.
  uint8_t query[sizeof query_head + sizeof query_text - 1];
  memcpy(query, query_head, sizeof query_head);
  memcpy(query + sizeof query_head, query_text, sizeof query_text - 1);
  int32_t r = write_timeout(query, sizeof query);
  if (r != RES_OK) {
    g_os->errormessage("canon::get_ink_quantity: send status command failed");
    return r;
  }
  // the reply is kept NUL-terminated: nothing below reads past what arrived
  char reply[256];
  memset(reply, 0, sizeof reply);
  int32_t got = read_port(reply, 254);
  if (got <= 0) {
    g_os->errormessage("canon::get_ink_quantity: no input data");
    put_text("BJLEND\n");
    return RES_TIMEOUT;
  }
  if (got > 254) got = 254;
  reply[got] = 0;
  // Every field becomes a string of its own, so the copy loop below stops at the end of its field.
  for (int32_t i = 0; i < got; ++i)
    if (reply[i] == ';') reply[i] = 0;
  char head[257] = "", warn[257] = "", level[257] = "";
  // The bound keeps the four-byte comparison inside the received bytes. Tags are searched at every
  // position, so the order of the fields does not matter, and a repeated tag replaces the earlier
  // text.
  for (int32_t i = 0; i + 4 <= got; ++i) {
    char *target = nullptr;
    if (memcmp(reply + i, "CHD:", 4) == 0) target = head;
    else if (memcmp(reply + i, "DWS:", 4) == 0) target = warn;
    else if (memcmp(reply + i, "CIR:", 4) == 0) target = level;
    if (!target) continue;
    int32_t k = 0;
    // At most 256 characters are copied, which leaves the last of the 257 bytes for the zero.
    for (int32_t j = i + 4; j < got && reply[j] && k < 256; ++j) target[k++] = reply[j];
    target[k] = 0;
  }
  {
    char log[900];
    orv_format(log, sizeof log, "canon_class::get_ink_quantity: head: %s ink: %s newink: %s", head, warn, level);
    g_os->printlog_text(log);
    g_os->printlogfile("");
  }
  for (int32_t w = 69; w <= 80; ++w) set_word(w, -1);
  // head list: two-letter codes separated by ","
  for (const char *p = head; strlen(p) >= 2; p += 3) {
    // For "BK,CL" the first code marks word 69, the step of 3 lands on "CL", and that marks 69 to
    // 72.
    if (!strncmp(p, "BK", 2)) set_word(69, -2);
    else if (!strncmp(p, "CL", 2) || !strncmp(p, "VC", 2))
      for (int32_t w = 69; w <= 72; ++w) set_word(w, -2);
    else if (!strncmp(p, "VL", 2) || !strncmp(p, "LD", 2)) set_word(73, -2), set_word(74, -2);
    else if (!strncmp(p, "LS", 2))
      for (int32_t w = 69; w <= 74; ++w) set_word(w, -2);
    // Also protects the step of 3: after the last code p[2] is the terminating zero, and stepping
    // on would pass the end of the string.
    if (p[2] != ',') break;
  }
  static const char *const pb_models[] = {"i865", "iP4200", "iP4300", "iP5300", "iP4500", nullptr};
  if (is_one_of(pb_models)) set_word(76, -2);
  // Has to follow the head list, because it takes back a mark that the list may have set on word
  // 69.
  if (is_model("iP6600")) set_word(69, -1);
  // warning list: four-digit codes separated by ","
  static const struct {
    // Shorter word lists are filled up with zeros by the initialiser, and the loop below skips
    // these.
    int32_t code, value, words[3];
  } warnings[] = {{1501, -4, {69}},         {1502, -4, {76}},         {1510, -4, {70, 71, 72}}, {1511, -4, {72}},
                  {1512, -4, {71}},         {1513, -4, {70}},         {1534, -4, {74}},         {1535, -4, {73}},
                  {1541, -5, {70}},         {1542, -5, {70, 71, 72}}, {1561, -3, {69}},         {1562, -3, {70, 71, 72}}};
  // A list starting with "NO" holds no codes. With "1510,1541" the first code sets words 70 to 72
  // to -4, then the second changes word 70 to -5 and leaves the other two.
  for (const char *p = warn; strlen(p) >= 4 && strncmp(p, "NO", 2) != 0; p += 5) {
    int32_t code = 0, digits = 1;
    for (int k = 0; k < 4; ++k) {
      // A character that is no digit discards this code only; the loop still goes on to the next
      // one.
      if (p[k] < '0' || p[k] > '9') digits = 0;
      code = code * 10 + (p[k] - '0');
    }
    if (digits)
      for (const auto &w : warnings)
        if (w.code == code)
          for (int32_t n : w.words)
            if (n) set_word(n, w.value);
    if (p[4] != ',') break;
  }
  // level list: name=number items separated by ","
  static const struct {
    const char *name;
    int32_t word;
  } names[] = {{"Y", 72}, {"M", 71}, {"C", 70}, {"R", 77}, {"G", 78}, {"LM", 74}, {"LC", 73},
               {"K", 69}, {"GY", 80}, {"BK", 69}, {"MBK", 69}, {"PBK", 76}};
  for (char *p = level; *p;) {
    char *end = strchr(p, ',');
    // The list is cut up in place: the comma and then the "=" become zeros, so name and number can
    // be read as separate strings.
    if (end) *end = 0;
    char *eq = strchr(p, '=');
    if (eq) {
      *eq = 0;
      char *digits_end = nullptr;
      long v = strtol(eq + 1, &digits_end, 10);
      // An item without a number is ignored. The range check also keeps the multiplication by 10
      // within 32 bits.
      if (digits_end != eq + 1 && v >= -100000 && v <= 100000) {
        for (const auto &n : names) {
          // The whole name must match, so "MBK" is not taken for "BK" or "K".
          if (strcmp(n.name, p) != 0) continue;
          // "M=50" stores 500 in word 71, so a reported level is told from the negative states by
          // its sign.
          set_word(n.word, static_cast<int32_t>(v * 10));
          // A level for word 76 also fills word 69 while that still says -2. With "PBK=40" both
          // become 400; a warning value in word 69 stays, and a later "K" item replaces the
          // borrowed level.
          if (n.word == 76 && word(69) == -2) set_word(69, static_cast<int32_t>(v * 10));
        }
      }
    }
    if (!end) break;
    p = end + 1;
  }
  uint8_t end_cmd[sizeof end_head + sizeof end_text - 1];
  memcpy(end_cmd, end_head, sizeof end_head);
  memcpy(end_cmd + sizeof end_head, end_text, sizeof end_text - 1);
  r = write_timeout(end_cmd, sizeof end_cmd);
  // The words filled above keep their values even when this failure is returned.
  if (r != RES_OK) {
    g_os->errormessage("canon::get_ink_quantity: send end command failed");
    write_direct("BJLEND\n", 7);
    return r;
  }
  return RES_OK;
}

// The i320 command files carry the printer's ESC ( z header: its first byte is patched
// to the description's value.
int32_t canon_class::send_i320_dump(const char *name) {
  uint8_t *data = nullptr;
  uint32_t n = 0;
  int32_t r = get_dump_file(name, &data, &n);
  if (r != RES_OK) return r;
  if (is_model("i320") && n > 7) {
    // The bound keeps all seven compared bytes inside the file. The search does not stop at the
    // first hit, so every matching header is patched.
    for (uint32_t i = 0; i + 6 < n; ++i)
      if (data[i] == 0x1B && data[i + 1] == 0x28 && data[i + 2] == 0x7A && data[i + 5] == 0x18 && data[i + 6] == 0x00)
        data[i + 5] = static_cast<uint8_t>(canon.z_head & 0xFF);
  }
  r = write_direct(data, n);
  // The buffer belongs to this method once get_dump_file succeeds, so it is freed whether or not
  // the write worked.
  free_dump_buffer(data);
  return r;
}

// Three models get a stored command file and return early; the others get a command built here.
// The second control parameter selects a bin only below level 9.
int32_t canon_class::nozzle_check() {
  set_word(17, 1);
  set_word(18, 3);
  const int32_t p2 = control.control_params[1];
  if (is_model("i320")) return send_i320_dump("i320nozzlecheck");
  if (is_model("ip1500")) return send_i320_dump("ip1500nozzlecheck");
  if (is_model("ip2200")) return send_i320_dump("ip2200nozzlecheck");
  reset_command_buffer();
  ivec_start(1);
  if (canon.model_level < 9) {
    bjl_maintenance_header();
    put_text(p2 == 1 ? "@TestPrint=NozzleCheckBin1\n" : p2 == 2 ? "@TestPrint=NozzleCheckBin2\n" : "@TestPrint=NozzleCheck\n");
    put_text("BJLEND\n");
  } else {
    // The document is left open here because ivec_end with mode 1 closes it before it ends the
    // job.
    ivec_head("TestPrint", "maintenance");
    put_text("<ivec:type>nozzle_check</ivec:type>");
  }
  ivec_end(1);
  return write_buffer_direct();
}

int32_t canon_class::cleaning() {
  set_word(17, 1);
  set_word(18, 2);
  const int32_t p1 = control.control_params[0], p2 = control.control_params[1];
  reset_command_buffer();
  ivec_start(1);
  // Parameter values without a case of their own fall back to "regular" and "all" here, whereas
  // the BJL branch below sends no command line for values outside its tables.
  if (canon.model_level >= 9) {
    ivec_head("Cleaning", "maintenance");
    orv_format(text, sizeof text, "<ivec:type>%s</ivec:type><ivec:inkgroup>%s</ivec:inkgroup>",
               p1 == 2 ? "deep" : p1 == 3 ? "choke" : "regular",
               p2 == 2 ? "group1" : p2 == 3 ? "group2" : p2 == 4 ? "group3" : "all");
    put_text(text);
  } else {
    static const char *const g7[] = {"i990", "i9950", "Pro9000", "Pro100", "Pro10", "Pro1", "Pro9500", nullptr};
    // Column index into the tables below; models not named here use column 3.
    const int32_t family = is_model("BJC7000") ? 0 : is_model("BJC6000") ? 1 : is_one_of(g7) ? 2 : 3;
    // Rows follow the second parameter, columns the family. First parameter 1 with second
    // parameter 2 on an iP4200 picks row 2, column 3: "@Cleaning=1CMY".
    static const char *const p1_table[5][4] = {
        {"@Cleaning=1\n", "@Cleaning=1\n", "@Cleaning=1\n", "@Cleaning=1\n"},
        {"CleaningColor=K\n@Cleaning=1\n", "@Cleaning=1K\n", "@Cleaning=1G1\n", "@Cleaning=1K\n"},
        {"CleaningColor=CMY\n@Cleaning=1\n", "@Cleaning=1COLOR\n", "@Cleaning=1G2\n", "@Cleaning=1CMY\n"},
        {"CleaningColor=ALL\n@Cleaning=1\n", "@Cleaning=1ALL\n", "@Cleaning=1ALL\n", "@Cleaning=1ALL\n"},
        {"@Cleaning=1G3\n", "@Cleaning=1G3\n", "@Cleaning=1G3\n", "@Cleaning=1G3\n"}};
    // There is no column for family 0, so the index is family - 1. An i9950 is family 2, and
    // second parameter 1 gives row 1, column 1: "@Cleaning=2G1".
    static const char *const p2_table[4][3] = {{"@Cleaning=2\n", "@Cleaning=2\n", "@Cleaning=2\n"},
                                               {"@Cleaning=2K\n", "@Cleaning=2G1\n", "@Cleaning=2K\n"},
                                               {"@Cleaning=2CMY\n", "@Cleaning=2G2\n", "@Cleaning=2CMY\n"},
                                               {"@Cleaning=2ALL\n", "@Cleaning=2ALL\n", "@Cleaning=2ALL\n"}};
    static const char *const p3_table[6] = {"@RollerCleaning\n", "@RollerCleaning=Roller\n", "@RollerCleaning=Platen\n",
                                            "@Cleaning=3ALL\n", "@RollerCleaning=RollerBin1\n", "@RollerCleaning=RollerBin2\n"};
    const char *line_text = nullptr;
    if (p1 == 1 && p2 >= 0 && p2 <= 4) line_text = p1_table[p2][family];
    else if (p1 == 2 && family == 0) line_text = "CleaningColor=ALL\n@Cleaning=2\n";
    else if (p1 == 2 && p2 >= 0 && p2 <= 3) line_text = p2_table[p2][family - 1];
    else if (p1 == 3 && p2 >= 0 && p2 <= 5) line_text = p3_table[p2];
    else if (p1 == 4) line_text = p2 == 3 ? "@Cleaning=4ALL\n" : "@Cleaning=4G1\n";
    bjl_maintenance_header();
    if (line_text) put_text(line_text);
    put_text("BJLEND\n");
  }
  ivec_end(1);
  return write_buffer_direct();
}

// Meant to be called repeatedly for one request, with word 81 as the step counter between calls.
// The first call sends the command, the second only updates words 17 and 18, and further calls
// change nothing but the counter.
int32_t canon_class::change_part(int32_t type) {
  const int32_t step = word(81);
  // Counted before the step is carried out, so the next call moves on whatever the write below
  // returns.
  set_word(81, step + 1);
  if (step == 0) {
    set_word(17, 0);
    set_word(18, type == 11 ? 7 : 8);
    reset_command_buffer();
    ivec_start(1);
    bjl_maintenance_header();
    put_text(type == 11 ? "@ChangeHead=1\n" : "@ChangeTank=Color\n");
    put_text("BJLEND\n");
    ivec_end(1);
    return write_buffer_direct();
  }
  if (step == 1) {
    set_word(17, 1);
    set_word(18, 9);
  }
  return RES_OK;
}

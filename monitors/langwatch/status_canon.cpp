// The Canon decoders: the BSCC field text of the status request, the IVEC XML report
// (converted into the same field text first) and the 12-byte records of SELPHY printers.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitors/langwatch/status_decode.h"
#include "monitors/langwatch/status_tables.h"

namespace langwatch {

namespace {

bool starts(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// The length test comes first, so the loop never reads past either text. The casts to unsigned
// char are needed because tolower is undefined for negative char values.
bool same_nocase(const std::string &a, const char *b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// the model a per-model adjustment compares with: the MDL value of a device id, else the
// whole identification text
std::string model_of(const char *identification) {
  if (!identification) return "";
  std::string id = identification;
  for (const char *key : {"MDL:", "MODEL:"}) {
    size_t at = id.find(key);
    // A key counts only at the start of the id or right behind a semicolon, so the same letters
    // inside another field's name don't match. "MFG:Canon;MDL:iP4300;" gives "iP4300".
    if (at != std::string::npos && (at == 0 || id[at - 1] == ';')) {
      size_t from = at + strlen(key);
      // When no semicolon follows, find returns npos and the count stays huge, so substr takes
      // everything to the end.
      return id.substr(from, id.find(';', from) - from);
    }
  }
  return id;
}

bool model_in(const std::string &model, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (same_nocase(model, n)) return true;
  return false;
}

// The index k has one meaning throughout: this table list, k_code_fields, the codes array and the
// message slots all use the order DJS, DBS, DWS, DOC, DSC. Reorder one and the others must follow.
const keyed_row *code_table(int k) {
  static const keyed_row *const t[5] = {g_canon_djs, g_canon_dbs, g_canon_dws, g_canon_doc, g_canon_dsc};
  return t[k];
}

const char *const k_code_fields[5] = {"DJS", "DBS", "DWS", "DOC", "DSC"};

void set_levels(int *levels, std::initializer_list<int> ids, int level) {
  for (int id : ids) levels[id] = level;
}

// Appends the whole text or nothing, so a slot never ends in half a message. The >= keeps one byte
// of limit for the terminator.
void append_within(char *slot, size_t limit, const std::string &text) {
  size_t n = strlen(slot);
  if (n + text.size() >= limit) return;
  memcpy(slot + n, text.c_str(), text.size() + 1);
}

// A level in tenths; a printer's answer may carry any number of digits.
static int tenths(long v) {
  // The clamp comes before the multiplication, so the product fits an int whatever strtol
  // returned.
  const long limit = INT_MAX / 10;
  return static_cast<int>((v > limit ? limit : v < -limit ? -limit : v) * 10);
}

}  // namespace

// Works in passes that build on each other: split the fields, derive default levels from the
// heads, let the code fields correct them, then prefer explicit CIR levels. It appends to the
// message slots without clearing them and later cuts two characters off each, so the caller has to
// pass them in empty.
void decode_canon_fields(const unsigned char *answer, size_t length, printer_status *r, const char *identification,
                         const status_locale *locale) {
  (void)locale;
  std::string text(reinterpret_cast<const char *>(answer ? answer : reinterpret_cast<const unsigned char *>("")),
                   std::min<size_t>(length, 1023));
  // A zero in the first two bytes becomes a blank, otherwise the cut at the first zero byte below
  // would throw the whole answer away.
  if (text.size() >= 2) {
    if (text[0] == 0) text[0] = ' ';
    if (text[1] == 0) text[1] = ' ';
  }
  text = text.c_str();
  std::vector<std::string> fields;
  // An empty field between two semicolons is kept as an empty string and counts towards the limit
  // of 63.
  for (size_t at = 0; at < text.size() && fields.size() < 63;) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string chd, cir, oir, pid, codes[5];
  bool have_cir = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string &f = fields[i];
    // The fixed offset 4 works because each prefix passed in is three letters and a colon. If a
    // field occurs twice, the later one wins.
    auto keep = [&](const char *prefix, std::string *to, size_t max) {
      if (starts(f, prefix)) {
        *to = f.substr(4, max);
        return true;
      }
      return false;
    };
    if (keep("CHD:", &chd, 63)) continue;
    if (keep("CIR:", &cir, 127)) {
      have_cir = true;
      continue;
    }
    if (keep("OIR:", &oir, 127)) continue;
    if (keep("PID:", &pid, 63)) continue;
    // The first field can have two bytes in front of its name, the same two that may have been
    // blanked above. Only PID is looked for behind them.
    if (i == 0 && f.size() >= 6 && f.compare(2, 4, "PID:") == 0) {
      pid = f.substr(6, 63);
      continue;
    }
    // The semicolon put back here is the end mark the token loop below relies on, so its search
    // for a separator always finds one.
    for (int k = 0; k < 5; ++k) {
      std::string p = std::string(k_code_fields[k]) + ":";
      if (starts(f, p.c_str())) codes[k] = f.substr(4, 60) + ";";
    }
  }
  // heads and the levels they imply
  int levels[20];
  // -1 means nothing is known about an ink, while 0 means empty. Only levels of 0 and above are
  // reported at the end.
  for (int &l : levels) l = -1;
  // Heads are two letters and a comma, hence the step of 3: "BK,CL" is read at 0 and 3. Anything
  // but a comma behind a head ends the list. Levels are in tenths of a percent, so 1000 is full.
  for (size_t i = 0; i + 1 < chd.size(); i += 3) {
    std::string h = chd.substr(i, 2);
    if (h == "BK") set_levels(levels, {INK_K}, 1000);
    else if (h == "CL" || h == "VC") set_levels(levels, {INK_K, INK_Y, INK_M, INK_C}, 1000);
    else if (h == "VL" || h == "LD") set_levels(levels, {INK_M2, INK_C2}, 1000);
    else if (h == "LS") set_levels(levels, {INK_K, INK_Y, INK_M, INK_C, INK_M2, INK_C2}, 1000);
    if (i + 2 >= chd.size() || chd[i + 2] != ',') break;
  }
  std::string model = model_of(identification);
  // These models get a level for INK_KP, which no head code above sets. It has to be set before
  // the code fields are read, so that code 1602 can still bring it down to 0.
  if (model_in(model, {"i860", "i865", "iP4000R", "iP4000", "iP5000", "MP750", "MP780", "iP4200", "iP5200", "MP500",
                       "MP530", "MP800", "MP830", "iP4300", "MP600R", "MP600", "iP5300", "MP810", "iP4500"}))
    levels[INK_KP] = 1000;
  if (model_in(model, {"iP6600D", "iP6700D"})) levels[INK_K] = -1;
  // the code fields
  for (int k = 0; k < 5; ++k) {
    const std::string &f = codes[k];
    if (f.empty()) continue;
    int count = 0;
    int seen = 0;
    size_t at = 0;
    while (at < f.size() && f[at] != ';') {
      size_t end = f.find_first_of(",;", at);
      std::string token = f.substr(at, std::min<size_t>(end - at, 15));
      at = end < f.size() && f[end] == ',' ? end + 1 : end;
      ++seen;
      // In DOC only every third token is a code. For "4,0,1601" the count reaches 3 at "1601", and
      // the two tokens before it are skipped. A "/" after the first three tokens restarts the
      // count, so the next group of three lines up again.
      if (k == 3) {
        ++count;
        if (seen > 3 && token == "/") {
          count = 0;
          continue;
        }
        if (count % 3 != 0) continue;
      }
      // "NO" is skipped in every field but DBS, where it is looked up in the table like any other
      // code.
      if (k != 1 && token == "NO") continue;
      bool matched = false;
      // The search goes on after a match, so several rows with the same key all add their bits and
      // texts. A null key ends the table.
      for (const keyed_row *row = code_table(k); row->key; ++row) {
        if (token != row->key) continue;
        matched = true;
        r->bits |= row->bits;
        const char *t = row->text.load();
        // The text of DOC code 1683 goes to the DWS slot instead of the DOC slot; its bits are set
        // as usual.
        int slot = k == 3 && token == "1683" ? 2 : k;
        if (t && *t) append_within(r->messages[slot], 127, std::string(t) + ", ");
      }
      if (!matched) {
        // A token has at most 15 characters, so this text always fits. It ends in ", " like the
        // known ones, because the trimming below removes exactly two characters.
        char unknown[64];
        snprintf(unknown, sizeof unknown, "unknown:%s (%s), ", token.c_str(), k_code_fields[k]);
        append_within(r->messages[k], 128, unknown);
      }
      // These codes set an ink to empty in whichever of the five fields they appear, and whether
      // or not the table knows them.
      static const struct {
        const char *code;
        int id;
      } outs[] = {{"1601", INK_K}, {"1602", INK_KP}, {"1611", INK_Y}, {"1612", INK_M}, {"1613", INK_C},
                  {"1614", INK_R}, {"1615", INK_G},  {"1634", INK_M2}, {"1635", INK_C2}};
      for (const auto &o : outs)
        if (token == o.code) levels[o.id] = 0;
    }
  }
  // Drops the ", " behind the last text of each slot. This must come before the copies below,
  // which would otherwise carry the separator along.
  for (auto &m : r->messages) {
    size_t n = strlen(m);
    if (n >= 2) m[n - 2] = 0;
  }
  // A DBS text replaces the DJS text in slot 0, and a DSC text replaces the DOC text in slot 3. If
  // slot 0 is still empty, the first DJS row supplies the text.
  if (r->messages[1][0]) memcpy(r->messages[0], r->messages[1], k_message_size);
  if (r->messages[4][0]) memcpy(r->messages[3], r->messages[4], k_message_size);
  if (!r->messages[0][0]) snprintf(r->messages[0], k_message_size, "%s", g_canon_djs[0].text.load());
  // warning levels of the DWS codes, one code every fifth character
  const std::string dws = codes[2].substr(0, std::min<size_t>(codes[2].size(), 64));
  // Codes sit at fixed distances: "1501,1511" is read at 0 and 5, giving 15 percent for INK_K and
  // INK_Y. The appended semicolon, or any character other than a comma behind a code, ends the
  // list.
  for (size_t i = 0; i + 4 <= dws.size(); i += 5) {
    std::string c = dws.substr(i, 4);
    if (starts(c, "NO")) break;
    if (c == "1501") levels[INK_K] = 150;
    else if (c == "1502") levels[INK_KP] = 150;
    else if (c == "1511") levels[INK_Y] = 150;
    else if (c == "1512") levels[INK_M] = 150;
    else if (c == "1513") levels[INK_C] = 150;
    else if (c == "1534") levels[INK_M2] = 150;
    else if (c == "1535") levels[INK_C2] = 150;
    else if (c == "1561") levels[INK_K] = 500;
    else if (c == "1562") set_levels(levels, {INK_Y, INK_M, INK_C}, 500);
    else if (c == "1510") set_levels(levels, {INK_Y, INK_M, INK_C}, 150);
    else if (c == "1541") levels[INK_K] = 50;
    else if (c == "1542") set_levels(levels, {INK_Y, INK_M, INK_C}, 50);
    if (i + 4 >= dws.size() || dws[i + 4] != ',') break;
  }
  clear_inks(r);
  if (have_cir) {
    // The first matching prefix wins. Names without "=" match longer ones too, so "LG" also takes
    // "LGY=40". A "CL" entry gives its one level to three inks.
    static const struct {
      const char *name;
      size_t n;
      std::initializer_list<int> ids;
    } names[] = {{"Y=", 2, {INK_Y}},    {"M=", 2, {INK_M}},     {"C=", 2, {INK_C}},     {"LM=", 3, {INK_M2}},
                 {"LC=", 3, {INK_C2}},  {"PB=", 3, {INK_B}},    {"K=", 2, {INK_K}},     {"BK=", 3, {INK_K}},
                 {"MBK", 3, {INK_K}},   {"PBK=", 4, {INK_KP}},  {"R=", 2, {INK_R}},     {"G=", 2, {INK_G}},
                 {"B=", 2, {INK_B}},    {"GY", 2, {INK_K3}},    {"LG", 2, {INK_K4}},    {"DG", 2, {INK_K2}},
                 {"CO", 2, {INK_O}},    {"CL", 2, {INK_Y, INK_M, INK_C}}};
    std::string list = cir.substr(0, 128);
    size_t at = 0;
    int pairs = 0;
    // Entries without "=" are ignored but still count towards the 16.
    while (at < list.size() && pairs < 16) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      std::string entry = list.substr(at, end - at);
      at = end + 1;
      ++pairs;
      size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string value = entry.substr(eq + 1);
      char *stop = nullptr;
      long v = strtol(value.c_str(), &stop, 10);
      // A value without a leading number is dropped, except one that starts with "UK", which is
      // reported as level 0.
      if (stop == value.c_str()) {
        if (value.compare(0, 2, "UK") != 0) continue;
        v = 0;
      }
      // a level is a percentage: a printer's larger or negative number is held to 0..100
      v = v < 0 ? 0 : v > 100 ? 100 : v;
      for (const auto &n : names) {
        if (entry.compare(0, n.n, n.name, n.n) != 0) continue;
        for (int id : n.ids) add_ink(r, id, tenths(v));
        // For this model the colour entry stands for INK_KP as well, in addition to the three inks
        // added above.
        if (entry.compare(0, 3, "CL=") == 0 && same_nocase(model, "ip100")) add_ink(r, INK_KP, tenths(v));
        break;
      }
    }
    // PGR must begin an item of the OIR list. It is read only when a CIR field was present, and
    // "PGR=40" is stored as 400.
    size_t pgr = oir.find("PGR=");
    if (pgr != std::string::npos && (pgr == 0 || oir[pgr - 1] == ',')) {
      char *stop = nullptr;
      long v = strtol(oir.c_str() + pgr + 4, &stop, 10);
      v = v < 0 ? 0 : v > 100 ? 100 : v;
      if (stop != oir.c_str() + pgr + 4) add_ink(r, INK_O, tenths(v));
    }
  }
  // The levels derived from heads and codes are only a fallback. They are used when there was no
  // CIR field or when nothing in it could be used.
  if (ink_count(r) == 0)
    for (int id = 0; id < 20; ++id)
      if (levels[id] >= 0) add_ink(r, id, levels[id]);
  int a = 0, b = 0, c = 0;
  // All three numbers must be present, otherwise the page values stay untouched. "1,3,12" gives
  // page 3 of 12; the first number is not used.
  if (sscanf(pid.c_str(), "%d,%d,%d", &a, &b, &c) == 3) {
    r->page = b;
    r->page_count = c;
  }
}

// ---------------------------------------------------------------- IVEC XML

namespace {

// Writes into the caller's buffer without owning it. Since keep is at least 1 in the calls here,
// used stays below size and the text is terminated after each add.
struct ivec_writer {
  char *out;
  size_t size;
  size_t used = 0;
  // appends the whole text or nothing; keep is the room left free behind it
  bool add(const std::string &t, size_t keep = 1) {
    if (used + t.size() + keep > size) return false;
    memcpy(out + used, t.data(), t.size());
    used += t.size();
    out[used] = 0;
    return true;
  }
  bool ends_with(char c) const { return used && out[used - 1] == c; }
};

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

// Reads the report in one forward pass: an opening tag sets the current element, text is stored
// under that element, and a closing tag commits the collected ink or item. A black ink at 50 and
// code 1501 with severity 3 give "NONE:;CIR:BK=50;DWS:1501;". It returns -1 only for an unusable
// output buffer; a null report gives empty text and 0.
int parse_ivec_report(const char *xml, size_t n, char *out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = 0;
  if (!xml) return 0;
  ivec_writer w{out, out_size};
  bool in_marker = false, inks_written = false;
  std::string element, colour, level, status, progress, code, severity;
  std::vector<std::string> groups[4];  // DOC, DWS, DSC, DBS
  size_t at = 0;
  while (at < n) {
    char c = xml[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    if (c == '<') {
      if (at + 1 < n && (xml[at + 1] == '!' || xml[at + 1] == '?')) {
        const char *close = static_cast<const char *>(memchr(xml + at, '>', n - at));
        at = close ? static_cast<size_t>(close - xml) + 1 : n;
        continue;
      }
      // Without a closing bracket the rest of the input is taken as the tag, which also ends the
      // loop.
      const char *close = static_cast<const char *>(memchr(xml + at, '>', n - at));
      size_t end = close ? static_cast<size_t>(close - xml) : n;
      std::string tag(xml + at + 1, end - at - 1);
      at = end + 1;
      bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.erase(0, 1);
      bool empty = !tag.empty() && tag.back() == '/';
      if (empty) tag.pop_back();
      // Cuts off attributes; the slashes are already gone, so opening, closing and empty tags all
      // give the same name.
      std::string name = tag.substr(0, tag.find_first_of(" \t\r\n"));
      if (!closing) {
        element = name;
        if (name == "ivec:marker_info") {
          in_marker = true;
          w.add("NONE:;CIR:");
        } else if (name == "ivec:ink") {
          colour.clear();
          level.clear();
        } else if (name == "ivec:item") {
          code.clear();
          severity.clear();
        }
      }
      // An empty tag such as <ivec:ink/> goes through both the opening and the closing part. Its
      // values were just cleared, so nothing is written for it.
      if (closing || empty) {
        if (name == "ivec:ink" && in_marker && !colour.empty() && !level.empty()) {
          // Turns the report's colour names into ones the CIR table of decode_canon_fields
          // recognises: "PGBK" becomes "PBK" and ends up as INK_KP.
          static const char *const renames[][2] = {{"PC", "LC"},     {"PM", "LM"},     {"PGY", "LGY"},
                                                   {"PGBK", "PBK"},  {"Black", "BK"}, {"Color", "CL"}};
          for (const auto &rn : renames)
            if (colour == rn[0]) {
              colour = rn[1];
              break;
            }
          std::string entry = (w.ends_with(':') ? "" : ",") + colour + "=" + level;
          if (w.add(entry)) inks_written = true;
        } else if (name == "ivec:marker_info") {
          in_marker = false;
          if (inks_written) w.add(";");
        } else if (name == "ivec:item" && !code.empty() && !severity.empty()) {
          // The first character of the severity picks the group, and the index must match the
          // names array below: 2 is DOC, 3 is DWS, 1 is DSC and 4 is DBS. Items with other
          // severities are dropped.
          int g = severity[0] == '2' ? 0 : severity[0] == '3' ? 1 : severity[0] == '1' ? 2 : severity[0] == '4' ? 3 : -1;
          if (g >= 0 && groups[g].size() < 16) groups[g].push_back(code);
        }
        // Text that follows a closing tag belongs to no element, so it can't overwrite a value
        // already read.
        element.clear();
      }
      continue;
    }
    const char *next = static_cast<const char *>(memchr(xml + at, '<', n - at));
    size_t end = next ? static_cast<size_t>(next - xml) : n;
    std::string content = trim(std::string(xml + at, end - at));
    at = end;
    if (element == "ivec:color") colour = content;
    else if (element == "ivec:level") level = content;
    else if (element == "ivec:status") status = content;
    else if (element == "ivec:jobprogress_detail") progress = content;
    else if (element == "ivec:error_code") code = content;
    else if (element == "ivec:severity") severity = content;
  }
  // The job progress takes precedence over the general status. For other words no DJS field is
  // written.
  const std::string &state = progress.empty() ? status : progress;
  if (state == "processing") w.add("DJS:PR;");
  else if (state == "idle") w.add("DJS:ID;");
  static const char *const names[4] = {"DOC:", "DWS:", "DSC:", "DBS:"};
  for (int g = 0; g < 4; ++g) {
    if (groups[g].empty()) continue;
    // Keeping 15 bytes free behind the name and each entry guarantees that the closing semicolon
    // and the terminator still fit. An entry that is too long is left out whole.
    if (!w.add(names[g], 15)) continue;
    for (size_t i = 0; i < groups[g].size(); ++i) {
      // The "4,0," fills the two positions that decode_canon_fields skips in DOC, so each code
      // lands on a third token, as in "4,0,1600,4,0,1601".
      std::string entry = (i ? "," : "") + std::string(g == 0 ? "4,0," : "") + groups[g][i];
      w.add(entry, 15);
    }
    w.add(";");
  }
  return 0;
}

// ---------------------------------------------------------------- SELPHY

void decode_selphy_records(const unsigned char *a, size_t n, printer_status *r, const status_locale *loc,
                           selphy_state *s) {
  // Clearing comes before the null test, so a missing answer leaves an empty status, while the
  // caller's state s stays as it was.
  clear_status(r);
  if (!a) return;
  // A remainder shorter than 12 bytes is ignored. Over several records the bits add up, while
  // state and messages are overwritten by later ones.
  for (size_t at = 0; at + 12 <= n; at += 12) {
    const unsigned char *b = a + at;
    // Such a record must be skipped, or its first character would be taken for a job state and
    // reported as printing.
    if (memcmp(b, "4d61", 4) == 0) continue;
    if (b[0] == 0) {
      s->state = 0;
    } else if (b[0] == 1) {
      // The state survives between calls, so going from printing (2) to idle (1) reveals a
      // finished page. The test has to come before the state is overwritten.
      if (s->state == 2) s->page_done_event = true;
      s->idle_event = true;
      s->state = 1;
      snprintf(r->messages[1], k_message_size, "%s", locale_text(loc, "IDLE", "Idle"));
    } else {
      r->bits |= ST_PRINTING;
      s->state = 2;
      snprintf(r->messages[1], k_message_size, "%s", locale_text(loc, "PRINTING", "Printing"));
    }
    // An error replaces the state set from the first byte with 3. The paper text is the default
    // for any nonzero value, and 6 and 11 replace it with their own.
    if (b[2] != 0) {
      r->bits |= ST_ERROR;
      s->state = 3;
      snprintf(r->messages[3], k_message_size, "%s", locale_text(loc, "PAPEROUT", "Paper out"));
      if (b[2] == 6) {
        r->bits |= ST_INK_OUT;
        s->errors |= 4;
        snprintf(r->messages[3], k_message_size, "%s", locale_text(loc, "INKEMPTY", "ink supply empty"));
      } else if (b[2] == 11) {
        r->bits |= ST_ERROR | ST_PAPER_JAM;
        s->errors |= 8;
        snprintf(r->messages[3], k_message_size, "%s", locale_text(loc, "PAPERJAM", "paper jam"));
      }
    }
    // The bits of byte 6 mean present, so a cleared bit is the fault. These tests run last and
    // overwrite the message: with b[2] at 11 and b[6] at 0x01 the text ends as paper out, while
    // errors holds both 8 and 1.
    if (!(b[6] & 0x10)) {
      r->bits |= ST_PAPER_OUT;
      s->errors |= 1;
      snprintf(r->messages[3], k_message_size, "%s", locale_text(loc, "PAPEROUT", "Paper out"));
    }
    // Being the last test, a missing ink supply decides the text in slot 3 for this record; the
    // bits of the other faults remain set.
    if (!(b[6] & 0x01)) {
      r->bits |= ST_INK_OUT;
      s->errors |= 2;
      snprintf(r->messages[3], k_message_size, "%s", locale_text(loc, "INKMISSING", "ink supply missing"));
    }
  }
}

}  // namespace langwatch

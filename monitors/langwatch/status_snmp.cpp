// SNMP status of network printers: the device descriptions tell the kind of printer,
// then its own report (Epson, HP device id, Canon IVEC) or the standard Printer MIB's
// colorants and supplies fill the status record.
#include "monitors/langwatch/status_snmp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include <algorithm>

#include "monitors/langwatch/status_road.h"

namespace {

// An empty slot is one of type BIDI_NULL; its text, length and value mean nothing then.
bool has_value(const bidi_context *ctx, int slot) { return ctx->slots[slot].type != BIDI_NULL; }

// An integer slot as it is; a text or blob slot as a big-endian number of its bytes.
long slot_integer(const bidi_context *ctx, int slot) {
  const snmp_slot &s = ctx->slots[slot];
  if (s.type == BIDI_INT || s.type == BIDI_BOOL) return s.value;
  uint32_t v = 0;
  // The bytes 01 40 give 320, and FF FF FF FE gives -2 through the signed cast below. Digits are
  // not parsed: the text "5" gives 53, its character code. Of more than four bytes the last four
  // remain, and no bytes give 0.
  for (DWORD i = 0; i < s.length; ++i) v = (v << 8) | static_cast<unsigned char>(s.text[i]);
  return static_cast<long>(static_cast<int32_t>(v));
}

bool contains_nocase(const char *text, const char *word) {
  size_t n = strlen(word);
  for (const char *p = text; *p; ++p)
    if (strncasecmp(p, word, n) == 0) return true;
  return false;
}

void indexed_name(char *out, size_t size, const char *stem, int index, const char *tail = "") {
  // Stem "SupplyValue", index 2 and tail ":Type" give "\Printer.oid.SupplyValue002:Type".
  snprintf(out, size, "\\Printer.oid.%s%03d%s", stem, index, tail);
}

// the Epson report of slot 44 into the answer buffer, decoded
void epson_report(bidi_context *ctx, langwatch::printer_status *record, const langwatch::status_locale *locale,
                  char *answer, int *answer_length, const char *identification) {
  snmp_request(ctx, 44, "\\Printer.oid.EpsonBDC001");
  if (!has_value(ctx, 44)) return;
  const snmp_slot &s = ctx->slots[44];
  // The answer buffer must hold 1024 bytes. The report gets no terminator, so its end is known
  // from answer_length alone.
  size_t n = std::min<size_t>(s.length, 1024);
  memcpy(answer, s.text, n);
  *answer_length = static_cast<int>(n);
  record->result = 0;
  langwatch::decode_status_report(3, reinterpret_cast<const unsigned char *>(answer), n, record, identification,
                                  locale);
}

// The comparison is exact and in lower case. A name outside the table gives INK_NONE, which makes
// decode_printer_mib pass over the supplies that refer to it.
int colorant_ink(const char *name) {
  static const struct {
    const char *name;
    int id;
  } k[] = {{"black", langwatch::INK_K},   {"unknown", langwatch::INK_KP}, {"yellow", langwatch::INK_Y},
           {"magenta", langwatch::INK_M}, {"cyan", langwatch::INK_C},     {"red", langwatch::INK_R},
           {"blue", langwatch::INK_B},    {"green", langwatch::INK_G},    {"white", langwatch::INK_O},
           {"orange", langwatch::INK_OR}, {"violet", langwatch::INK_V}};
  for (const auto &c : k)
    if (strcmp(name, c.name) == 0) return c.id;
  return langwatch::INK_NONE;
}

}  // namespace

// Asks for one object and stores its value in the given slot. When the request fails or brings no
// matching value, the slot keeps its former content, so a caller that uses a slot again must first
// set its type to BIDI_NULL.
void snmp_request(bidi_context *ctx, int slot, const char *name) {
  if (!ctx || !ctx->send || slot < 0 || slot >= k_snmp_slots || !name) return;
  wchar_t schema[256];
  size_t n = 0;
  for (; name[n] && n < 255; ++n) schema[n] = static_cast<unsigned char>(name[n]);
  schema[n] = 0;
  BIDI_REQUEST_CONTAINER req{};
  req.Version = 1;
  req.Count = 1;
  req.aData[0].dwReqNumber = 0;
  req.aData[0].pSchema = schema;
  req.aData[0].data.dwBidiType = BIDI_NULL;
  PBIDI_RESPONSE_CONTAINER resp = nullptr;
  DWORD rc = ctx->send(ctx->port, PRINTER_ACCESS_USE, BIDI_ACTION_GET, &req, &resp);
  if (rc != ERROR_SUCCESS || !resp) {
    // Here the container is released as a whole with whatever it holds. On success the loop below
    // frees the parts of each entry itself and then the bare container.
    if (resp) RouterFreeBidiResponseContainer(resp);
    return;
  }
  snmp_slot &s = ctx->slots[slot];
  for (DWORD i = 0; i < resp->Count; ++i) {
    BIDI_RESPONSE_DATA &d = resp->aData[i];
    // Only the first n characters are compared, so an answer whose schema continues after the
    // requested name is accepted too. If several entries match, the last one stays in the slot.
    bool ours = d.dwResult == 0 && d.pSchema && wcsncmp(d.pSchema, schema, n) == 0;
    if (ours) {
      switch (d.data.dwBidiType) {
        case BIDI_INT:
        case BIDI_BOOL:
          s.type = d.data.dwBidiType;
          s.value = d.data.dwBidiType == BIDI_INT ? d.data.u.iData : d.data.u.bData;
          break;
        case BIDI_STRING:
        case BIDI_TEXT: {
          // to the system code page: characters past it become '?'
          DWORD k = 0;
          // The terminator may land at index k_snmp_text, so the slot's text needs one byte more
          // than that.
          for (const wchar_t *w = d.data.u.sData; w && *w && k < k_snmp_text; ++w)
            s.text[k++] = *w < 256 ? static_cast<char>(*w) : '?';
          s.text[k] = 0;
          s.length = k;
          s.type = d.data.dwBidiType;
          break;
        }
        case BIDI_BLOB: {
          DWORD k = std::min<DWORD>(d.data.u.biData.cbBuf, k_snmp_text);
          if (k && d.data.u.biData.pData) memcpy(s.text, d.data.u.biData.pData, k);
          else k = 0;
          s.text[k] = 0;
          s.length = k;
          s.type = BIDI_BLOB;
          break;
        }
        default: break;
      }
    }
    // Entries that were not ours are freed as well, since the response belongs to this function.
    // Clearing the pointer and the type afterwards leaves no reference to freed memory in the
    // container.
    RouterFreeBidiMem(d.pSchema);
    d.pSchema = nullptr;
    if (d.data.dwBidiType == BIDI_STRING || d.data.dwBidiType == BIDI_TEXT || d.data.dwBidiType == BIDI_ENUM)
      RouterFreeBidiMem(d.data.u.sData);
    else if (d.data.dwBidiType == BIDI_BLOB)
      RouterFreeBidiMem(d.data.u.biData.pData);
    d.data.dwBidiType = BIDI_NULL;
  }
  RouterFreeBidiMem(resp);
}

// Joins the numbered pieces of a Canon report and decodes them as one. A result other than 0 means
// that the record was not filled, and query_snmp_status then goes on to its other sources.
int query_snmp_ivec(bidi_context *ctx, langwatch::printer_status *record) {
  std::string joined;
  for (int i = 1; i <= 20; ++i) {
    char name[64];
    indexed_name(name, sizeof name, "IvecData", i);
    // The pieces go into slots 46 to 65, behind slot 45 with the device description. The first
    // piece that is missing or is not text ends the report.
    snmp_request(ctx, 45 + i, name);
    const snmp_slot &s = ctx->slots[45 + i];
    if (s.type != BIDI_STRING && s.type != BIDI_TEXT) break;
    // The piece that would bring the text to 32768 bytes is left out along with those after it. A
    // report cut this way lacks its closing tag and is refused below.
    if (joined.size() + s.length >= 32768) break;
    joined.append(s.text, s.length);
  }
  if (joined.empty()) return -1;
  if (!contains_nocase(joined.c_str(), "</cmd>")) return -1;
  char out[768];
  int rc = langwatch::parse_ivec_report(joined.data(), joined.size(), out, sizeof out);
  if (rc != 0) return rc;
  langwatch::decode_status_report(1, reinterpret_cast<const unsigned char *>(out), strlen(out), record, "", nullptr);
  return 0;
}

// Fills the inks from the standard tables: first the colorant names, then the supplies, which
// refer to the colorants by number.
int decode_printer_mib(bidi_context *ctx, langwatch::printer_status *record) {
  snmp_request(ctx, 2, "\\Printer.oid.PrinterErrorState001");
  snmp_request(ctx, 1, "\\Printer.oid.PrinterStatus001");
  snmp_request(ctx, 0, "\\Printer.oid.DeviceStatus001");
  if (!has_value(ctx, 0) || !has_value(ctx, 1) || !has_value(ctx, 2)) {
    record->result = -11;
    return 0;
  }
  // These values are written to the log and go no further; the record is filled from the supplies.
  langwatch_log_printf("SNMP: device status %ld, printer status %ld, error state 0x%lx\n", slot_integer(ctx, 0),
                       slot_integer(ctx, 1), static_cast<unsigned long>(slot_integer(ctx, 2)));
  int colorants[9];
  int count = 0;
  for (int n = 1; n <= 9; ++n) {
    char name[64];
    indexed_name(name, sizeof name, "ColorantValue", n);
    snmp_request(ctx, 2 + n, name);
    if (!has_value(ctx, 2 + n)) break;
    // A colorant with an unlisted name still takes its place as INK_NONE. Leaving it out would
    // shift the later ones and give supplies the wrong colour.
    colorants[count++] = colorant_ink(ctx->slots[2 + n].text);
  }
  bool magenta_seen = false, cyan_seen = false;
  int plain_blacks = 0;
  for (int n = 1; n <= 12; ++n) {
    char name[64];
    indexed_name(name, sizeof name, "SupplyValue", n, ":Type");
    // All supplies share slots 13 to 17, and a failed request leaves a slot alone. Without this
    // reset the type of the previous supply would hide the end of the table.
    ctx->slots[13].type = BIDI_NULL;
    snmp_request(ctx, 13, name);
    if (!has_value(ctx, 13)) break;
    // For the same reason a supply without a capacity or level would otherwise take over the
    // numbers of the one before it.
    for (int slot = 14; slot <= 17; ++slot) ctx->slots[slot].type = BIDI_NULL;
    indexed_name(name, sizeof name, "SupplyValue", n, ":Index");
    snmp_request(ctx, 14, name);
    indexed_name(name, sizeof name, "SupplyValue", n, ":Desc");
    snmp_request(ctx, 15, name);
    if (!has_value(ctx, 14) || !has_value(ctx, 15)) {
      record->result = -11;
      return 0;
    }
    char desc[32];
    snprintf(desc, sizeof desc, "%.*s", static_cast<int>(sizeof desc - 1), ctx->slots[15].text);  // cut to fit
    indexed_name(name, sizeof name, "SupplyValue", n, ":MaxCap");
    snmp_request(ctx, 16, name);
    indexed_name(name, sizeof name, "SupplyValue", n, ":Level");
    snmp_request(ctx, 17, name);
    long type = slot_integer(ctx, 13), index = slot_integer(ctx, 14);
    int id = langwatch::INK_NONE;
    // In the Printer MIB these types are toner, ink and ink cartridge; waste containers and other
    // parts are passed over. The index counts from 1, so index 2 means colorants[1], and 0 or an
    // index past the table matches no colour.
    if ((type == 3 || type == 5 || type == 6) && index >= 1 && index <= count) id = colorants[index - 1];
    if (id == langwatch::INK_M) {
      // A second magenta counts as the light one even if its description does not say so; cyan is
      // handled alike. "Magenta" followed by "Light Magenta" gives INK_M and INK_M2.
      if (contains_nocase(desc, "light") || magenta_seen) id = langwatch::INK_M2;
      magenta_seen = true;
    } else if (id == langwatch::INK_C) {
      if (contains_nocase(desc, "light") || cyan_seen) id = langwatch::INK_C2;
      cyan_seen = true;
    } else if (id == langwatch::INK_K) {
      // The order of the tests matters: "light light" also contains "light" and would end as
      // INK_K3 if it were tested later.
      if (contains_nocase(desc, "photo")) id = langwatch::INK_KP;
      else if (contains_nocase(desc, "light light")) id = langwatch::INK_K4;
      else if (contains_nocase(desc, "light") || contains_nocase(desc, "gray")) id = langwatch::INK_K3;
      else {
        static const int k_blacks[] = {langwatch::INK_K, langwatch::INK_KP, langwatch::INK_K3, langwatch::INK_K4};
        // Blacks whose description tells nothing are told apart by their order: the first is
        // INK_K, then INK_KP and INK_K3, and the fourth and any later one INK_K4.
        id = k_blacks[std::min(plain_blacks++, 3)];
      }
    }
    if (id == langwatch::INK_NONE) continue;
    long capacity = has_value(ctx, 16) ? slot_integer(ctx, 16) : 0;
    // With an unknown or zero capacity the level is read as a percentage, which also avoids
    // dividing by zero.
    if (capacity < 1) capacity = 100;
    long level = has_value(ctx, 17) ? slot_integer(ctx, 17) : -2;
    // Levels are stored in thousandths of the capacity: 30 of 120 gives 250. Negative levels are
    // codes, not amounts, so they are passed on unscaled; a missing level counts as -2.
    langwatch::add_ink(record, id, level < 0 ? static_cast<int>(level) : static_cast<int>(level * 1000 / capacity));
  }
  record->result = 0;
  return 0;
}

// Tries the sources from the most specific to the most general and stops at the first that fits.
// The return value is 0 on all paths; the outcome is in the record's result and network_flags. The
// identification buffer must hold 1024 bytes.
int query_snmp_status(bidi_context *ctx, langwatch::printer_status *record, const langwatch::status_locale *locale,
                      char *answer, int *answer_length, char *identification) {
  record->network_flags = 0;
  // BIDI_NULL is 0, so this marks all slots empty and values of an earlier poll cannot pass for
  // new ones.
  memset(ctx->slots, 0, sizeof ctx->slots);
  *answer_length = 0;
  snmp_request(ctx, 0, "\\Printer.oid.DeviceDesc001");
  snmp_request(ctx, 1, "\\Printer.oid.DeviceType001");
  snmp_request(ctx, 45, "\\Printer.oid.DeviceDescPrt001");
  if (has_value(ctx, 45)) {
    snprintf(identification, 1024, "%s", ctx->slots[45].text);
    if (contains_nocase(identification, "mfg:canon")) {
      if (contains_nocase(identification, "ivec")) record->network_flags |= 2;
      // BJNP is tested before CHMP and so wins when a printer names both. Either flag ends the
      // SNMP query at once, leaving result untouched; the caller then queries the printer by that
      // protocol.
      if (strstr(identification, "BJNP")) {
        record->network_flags |= 1;
        return 0;
      }
      if (strstr(identification, "CHMP")) {
        record->network_flags |= 4;
        return 0;
      }
      // If the IVEC report is missing or incomplete, the query goes on with the sources below
      // instead of failing.
      if ((record->network_flags & 2) && query_snmp_ivec(ctx, record) == 0) {
        record->result = 0;
        return 0;
      }
    }
    if (contains_nocase(identification, "mfg:epson")) {
      epson_report(ctx, record, locale, answer, answer_length, identification);
      return 0;
    }
  }
  // Neither a description nor a type means that no SNMP agent answered usefully, so the remaining
  // requests and their waits are spared.
  if (!has_value(ctx, 0) && !has_value(ctx, 1)) {
    record->result = -11;
    return 0;
  }
  snmp_request(ctx, 43, "\\Printer.oid.DeviceDescHP");
  if (has_value(ctx, 43)) {
    // This replaces the description taken from slot 45, so the caller receives the HP form as the
    // device id.
    snprintf(identification, 1024, "%s", ctx->slots[43].text);
    if ((contains_nocase(identification, "mfg:hp") || contains_nocase(identification, "mfg:hewlett-packard")) &&
        strstr(identification, ";S:")) {
      record->result = 0;
      // The test above ignores case and this one does not: "mfg:hp" passes the first but ends here
      // with -11.
      if (!strstr(identification, "MFG:HP") && !strstr(identification, "MFG:Hewlett") &&
          !strstr(identification, "MFG:HEWLETT")) {
        record->result = -11;
        return 0;
      }
      langwatch::decode_hp_vstatus(identification, record, nullptr);
      return 0;
    }
    if (contains_nocase(identification, "mfg:epson")) {
      epson_report(ctx, record, nullptr, answer, answer_length, identification);
      return 0;
    }
  }
  const char *desc = ctx->slots[0].text;
  bool large_format = has_value(ctx, 0) && (strncasecmp(desc, "HP DesignJet", 12) == 0 ||
                                            strncasecmp(desc, "HP Photosmart Pro B", 19) == 0);
  if (large_format)
    langwatch_log_printf("SNMP: %s: its maker's status objects are not read; the Printer MIB is\n", desc);
  // desc points into slot 0, which this call overwrites, so it must not be used afterwards.
  decode_printer_mib(ctx, record);
  return 0;
}

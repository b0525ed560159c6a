// The printer status record and the decoders that fill it from one printer answer:
// Epson ("@BDC ST2" binary and the older text reports), HP (the VSTATUS and S fields of the
// device id), PJL, Canon (BSCC field text, IVEC XML) and SELPHY records. The decoders know
// nothing of ports: they take the answer, the identification text and the locale texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace langwatch {

class ini_class;

// ink ids (the status file's [Ink] keys)
enum ink_id {
  INK_NONE = -1,
  INK_K = 0, INK_KP, INK_K3, INK_Y, INK_M, INK_C, INK_M2, INK_C2, INK_Y2, INK_R, INK_B, INK_G, INK_O, INK_K4,
  INK_OR, INK_V, INK_KR, INK_KM, INK_KG, INK_K2,
  INK_MAINTENANCE1 = 101, INK_MAINTENANCE2 = 102
};

// status bits
enum : uint32_t {
  ST_PAPER_OUT = 0x1, ST_INK_OUT = 0x2, ST_PRINTING = 0x4, ST_ERROR = 0x8, ST_COVER_OPEN = 0x10, ST_INK_LOW = 0x20,
  ST_DISCONNECTED = 0x40, ST_CD_ERROR = 0x80, ST_CANCELLING = 0x100,
  // a paper jam, always with ST_ERROR: the status file names a jam only when there is one
  ST_PAPER_JAM = 0x200
};

const int k_ink_pairs = 16;
const int k_message_slots = 5;
const int k_message_size = 128;

struct printer_status {
  int32_t result;
  int32_t page;
  int32_t page_count;
  int32_t inks[2 * k_ink_pairs];  // (id, level in tenths of a percent) pairs, ended by an id below 0
  char messages[k_message_slots][k_message_size];
  uint32_t bits;
  uint8_t network_flags;  // 1 BJNP, 2 IVEC, 4 CHMP
};

// A record with no inks, messages nor bits; page and page count none.
void clear_status(printer_status *record);
void clear_inks(printer_status *record);
// Adds a pair; false when the record holds 16 already.
bool add_ink(printer_status *record, int id, int level);
int ink_count(const printer_status *record);

// The status-text locale file; null or closed: the built-in texts.
struct status_locale {
  const ini_class *file = nullptr;
};

// One "Daemon_strings" text (or of another section), else the default. Reads only.
const char *locale_text(const status_locale *locale, const char *key, const char *fallback,
                        const char *section = "Daemon_strings");
// Replaces the code tables' texts from the locale file's sections of the same names.
void load_status_texts(const status_locale *locale);
// Back to the built-in texts (for tests).
void reset_status_texts();

// Numeric code lookup (Epson tables): 0 found, -1 not found (the unknown text with the code).
enum numeric_table { TABLE_EPSON_STATUS, TABLE_EPSON_ERROR, TABLE_EPSON_WARNING, TABLE_EPSON_PAPER };
int lookup_status_code(char *dest, size_t size, int code, numeric_table table, uint32_t *bits);

// kind 1 Canon, 3 Epson, 4 PJL: fills the record; 0.
int decode_status_report(int kind, const unsigned char *answer, size_t length, printer_status *record,
                         const char *identification, const status_locale *locale);
void decode_hp_vstatus(const char *identification, printer_status *record, const status_locale *locale);

// The IVEC XML report as Canon field text: 0, or -1 with an output size of 0.
int parse_ivec_report(const char *xml, size_t xml_length, char *out, size_t out_size);

// SELPHY records: the state the output pacing follows.
struct selphy_state {
  int state = 0;  // 0 none, 1 idle, 2 printing, 3 error
  int errors = 0;  // 1 paper out, 2 ribbon out, 4 ribbon empty, 8 paper jam
  bool idle_event = false;
  bool page_done_event = false;
};
void decode_selphy_records(const unsigned char *answer, size_t length, printer_status *record,
                           const status_locale *locale, selphy_state *state);

// The status file's words and keys.
const char *ink_key(int id);

}  // namespace langwatch

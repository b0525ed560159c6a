// The HP label printers and the device-data stream. The "NEROVALE" label printer takes
// its settings as NLP_ PJL variables and prints on labels at most 11.99 inches long,
// optionally spitting a thin background into every pixel; "DARTEL" only takes the PJL
// job header. Device data replaces the printer commands by plain 8-bit pixels under a
// short text header, for the colour-measurement run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/drivers/driver_text.h"
#include "core/drivers/hp_class.h"
#include "core/os/core.h"
#include "core/os/results.h"

namespace {

const char uel[] = "\x1b%-12345X";
const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// the setting keys that fill the label settings, and whether the value is kept x 100
struct label_key {
  int32_t key;
  hp_label_field field;
  // Nonzero stores the setting times 100, which makes it thousandths: a setting of 125 is kept as
  // 12500 and goes out as 12.500.
  int32_t hundred;
};
const label_key label_keys[] = {
    {900, LABEL_CUT_AFTER_PRESENT, 0}, {901, LABEL_PRINT_MODE, 0},       {915, LABEL_UNITS, 0},
    {907, LABEL_MARK_ADJUSTMENT, 1},   {908, LABEL_KEY_908, 1},          {906, LABEL_LEADING_EDGE, 1},
    {909, LABEL_LEFT_OFFSET, 1},       {916, LABEL_MARK_MODE, 0},        {905, LABEL_GAP, 1},
    {921, LABEL_SPITTING, 0},          {919, LABEL_HEAD_HEIGHT, 0},      {917, LABEL_START_PRINT, 0},
    {920, LABEL_JOB_HOLD, 0},          {925, LABEL_LEADING_BLANKS, 0},   {926, LABEL_PAUSE_AFTER_BLANKS, 0},
    {927, LABEL_TRAILING_BLANKS, 0},   {902, LABEL_PRINT_SPEED, 0},      {918, LABEL_AUTO_PRESENT, 0},
    {923, LABEL_PRESENT_TIME, 0},      {922, LABEL_PRESENT_DISTANCE, 1}, {924, LABEL_PRESENT_SPEED, 0},
    {928, LABEL_PRINTER_SETTING, 0},
};

// NLP variables: name, field (-1 for the values that come from elsewhere), "%.3f"
struct nlp_line {
  const char *name;
  // A value of zero or more indexes page.label_settings directly. The negative ones are resolved
  // in the switch of label_job_header, so a new one needs its own case there, or the default
  // branch would use it as an index.
  int32_t field;
  int32_t thousandths;
};
enum { NLP_PAPER_WIDTH = -1, NLP_PAPER_LENGTH = -2, NLP_OVERSPRAY = -3, NLP_MEDIA = -4, NLP_QUALITY = -5 };
const nlp_line nlp_lines[] = {
    {"PaperWidth", NLP_PAPER_WIDTH, 1},
    {"PaperLength", NLP_PAPER_LENGTH, 1},
    {"FullBleedOverspray", NLP_OVERSPRAY, 1},
    {"MediaType", NLP_MEDIA, 0},
    {"RotateLabels", LABEL_ROTATE, 0},
    {"BackgroundSpitting", LABEL_SPITTING, 0},
    {"Mode", LABEL_PRINT_MODE, 0},
    {"MarkMode", LABEL_MARK_MODE, 0},
    {"StartPrint", LABEL_START_PRINT, 0},
    {"GapBetweenLabels", LABEL_GAP, 1},
    {"MarkAdjustment", LABEL_MARK_ADJUSTMENT, 1},
    {"LeadingEdgeAdjustment", LABEL_LEADING_EDGE, 1},
    {"LeftOffset", LABEL_LEFT_OFFSET, 1},
    {"Units", LABEL_UNITS, 0},
    {"AutoPresent", LABEL_AUTO_PRESENT, 0},
    {"CutAfterPresent", LABEL_CUT_AFTER_PRESENT, 0},
    {"AutoPresentDistance", LABEL_PRESENT_DISTANCE, 1},
    {"AutoPresentTime", LABEL_PRESENT_TIME, 0},
    {"PresentSpeed", LABEL_PRESENT_SPEED, 0},
    {"JobHold", LABEL_JOB_HOLD, 0},
    {"PrintSpeed", LABEL_PRINT_SPEED, 0},
    {"PrinterSetting", LABEL_PRINTER_SETTING, 0},
    {"PrintHeadHeight", LABEL_HEAD_HEIGHT, 0},
    {"LeadingBlankPages", LABEL_LEADING_BLANKS, 0},
    {"PauseAfterLeadingBlanks", LABEL_PAUSE_AFTER_BLANKS, 0},
    {"TrailingBlankPages", LABEL_TRAILING_BLANKS, 0},
    {"PrintQuality", NLP_QUALITY, 0},
    {"ColorMode", LABEL_COLOUR_MODE, 0},
    {"InkLevel", LABEL_INK_LEVEL, 0},
    {"BlackLevel", LABEL_BLACK_LEVEL, 0},
    {"Brightness", LABEL_BRIGHTNESS, 0},
    {"Contrast", LABEL_CONTRAST, 0},
    {"CyanAdjustment", LABEL_CYAN, 0},
    {"MagentaAdjustment", LABEL_MAGENTA, 0},
    {"YellowAdjustment", LABEL_YELLOW, 0},
};

}  // namespace

// Appends a text to the command buffer; when it would not fit, what the buffer holds goes
// to the port first (the label job header is longer than the buffer).
void hp_class::label_text(const char *t) {
  const uint32_t n = static_cast<uint32_t>(strlen(t));
  // A text that fills the buffer exactly still fits. A failed write does not stop the header:
  // label_result keeps the first error and later ones do not replace it.
  if (command_length() + n > command_size) {
    const int32_t r = write_buffer(0);
    if (r && !label_result) label_result = r;
  }
  put_text(t);
}

// Builds the header line by line through label_text and sends the remainder at the end. Errors are
// not returned but left in label_result. Both kinds of printer get the job, user and time lines;
// the NLP variables go to NEROVALE only.
void hp_class::label_job_header() {
  const bool nero = model_is("NEROVALE");
  const int32_t *L = page.label_settings;
  char job[64], user[64];
  pjl_safe_text(doc.job_name, job, sizeof job);
  pjl_safe_text(doc.user_name, user, sizeof user);
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  label_text("\x1b" "E");
  label_text(uel);
  if (nero) label_text("@PJL SET STRINGCODESET=UTF8\n");
  // The same text buffer serves each formatted line, so a line has to be handed to label_text
  // before the next snprintf overwrites it.
  snprintf(text, 512, "@PJL JOB NAME=\"%s\"\n", job), label_text(text);
  snprintf(text, 512, "@PJL SET JOB NAME=\"%s\"\n", job), label_text(text);
  snprintf(text, 512, "@PJL SET USERNAME=\"%s\"\n", user), label_text(text);
  snprintf(text, 512, "@PJL SET TIMESTAMP=%04d%02d%02d%02d%02d%02d\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  label_text(text);
  label_text("@PJL COMMENT=\"Orvantis 3.0.7 (06-JUL-2026)\"\n");
  snprintf(text, 512, "@PJL COMMENT=\"Job Start Time: %s %s %d %02d:%02d:%02d:00 %d\"\n", weekdays[t.tm_wday % 7],
           months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  label_text(text);
  snprintf(text, 512, "@PJL COMMENT=\"Username: %s; App Filename: %s;\"\n", user, job), label_text(text);
  if (nero) {
    snprintf(text, 512, "@PJL SET COPIES=%d\n", copies), label_text(text);
    for (const nlp_line &n : nlp_lines) {
      int32_t v;
      switch (n.field) {
        // Width and length are crossed: PaperWidth is the page height, held to 11990 thousandths,
        // and PaperLength is the page width. A page 14000 high and 4000 wide gives 11.990 and
        // 4.000.
        case NLP_PAPER_WIDTH: v = page.height < 11990 ? page.height : 11990; break;
        case NLP_PAPER_LENGTH: v = page.width; break;
        case NLP_OVERSPRAY: v = L[LABEL_OVERSPRAY] * 10; break;  // the value divided by 100
        case NLP_MEDIA: v = page.paper_id; break;
        case NLP_QUALITY: v = hp.quality; break;
        default: v = L[n.field];
      }
      if (n.thousandths) snprintf(text, 512, "@PJL SET NLP_%s=%.3f\n", n.name, v / 1000.0);
      else snprintf(text, 512, "@PJL SET NLP_%s=%d\n", n.name, v);
      label_text(text);
    }
    g_os->printlogfile("hp::setup_page: nerovale cut_mode=%d, print_mode=%d gap_size=%d, top_offset=%d mark_offset=%d",
                       L[LABEL_CUT_AFTER_PRESENT], L[LABEL_PRINT_MODE], L[LABEL_GAP], L[LABEL_LEADING_EDGE],
                       L[LABEL_MARK_ADJUSTMENT]);
    g_os->printlogfile("          nerovale left_offset=%d, edge_detection=%d units=%d, mark_mode=%d, ink_amount=%d",
                       L[LABEL_LEFT_OFFSET], L[LABEL_EDGE_DETECTION], L[LABEL_UNITS], L[LABEL_MARK_MODE],
                       L[LABEL_INK_LEVEL]);
    g_os->printlogfile("          nerovale job_hold=%d, leading_blank_pages=%d t_b_p=%d, print_speed=%d, auto_present=%d",
                       L[LABEL_JOB_HOLD], L[LABEL_LEADING_BLANKS], L[LABEL_TRAILING_BLANKS], L[LABEL_PRINT_SPEED],
                       L[LABEL_AUTO_PRESENT]);
    g_os->printlogfile(
        "          nerovale_start_print nerovale_auto_present_time=%d, nerovale_auto_present_distance=%d, "
        "nerovale_auto_present_speed=%d",
        L[LABEL_PRESENT_TIME], L[LABEL_PRESENT_DISTANCE], L[LABEL_PRESENT_SPEED]);
  }
  // This ends the PJL part, so no @PJL line may follow it; the write below sends what is still in
  // the buffer.
  label_text("@PJL ENTER LANGUAGE=PCL3GUI\n");
  const int32_t r = write_buffer(0);
  if (r && !label_result) label_result = r;
}

// Loads the label settings, then derives the geometry in dots. The settings must come first
// because mode, gap, offset and spitting steer the sizes. The page width and height are
// overwritten with the enlarged values, and label_line_hidden later relies on label_centre and
// page_height.
void hp_class::nerovale_init() {
  hp_page_values &v = hp;
  int32_t *L = page.label_settings;
  // A key that is absent leaves its field as it was; if a key occurs twice, the later entry wins.
  for (const label_key &k : label_keys)
    for (int32_t i = 0; i < ACCESS_SETTINGS; ++i)
      if (page.setting_values[i][0] == k.key) L[k.field] = page.setting_values[i][1] * (k.hundred ? 100 : 1);
  const int64_t u = v.unit;
  // The 11.99 inch limit in dots, rounded to the nearest: with a unit of 600, 719450 / 100 gives
  // 7194.
  const int32_t d = static_cast<int32_t>((u * 1199 + 50) / 100);
  const int32_t height = v.page_height;
  int32_t shown, c = 0;
  // A page that is too high loses about the same at both edges. With height 8000 and d 7194, c is
  // 403 and 7194 lines remain; a lower page keeps c at 0.
  if (d < height) {
    page.printer_page_height = d;
    c = (height - d) / 2;
    shown = d;
  } else {
    shown = height;
  }
  const int32_t e = page.printer_page_height;
  const int32_t w = v.line_width;
  // Mode 2 rounds the width to the nearest multiple of 64, so 2500 becomes 2496. Mode 1 with a gap
  // below 400 adds the gap and rounds up: with a unit of 600 a gap of 300 is 180 dots, and 2680
  // becomes 2688. Otherwise the width stays.
  if (L[LABEL_PRINT_MODE] == 2) {
    v.line_width = v.page_width = (w + 32) / 64 * 64;
  } else if (L[LABEL_PRINT_MODE] == 1 && L[LABEL_GAP] < 400) {
    v.line_width = v.page_width = static_cast<int32_t>((w + (u * L[LABEL_GAP] + 500) / 1000 + 63) / 64 * 64);
  }
  const int32_t h = static_cast<int32_t>(u * L[LABEL_LEFT_OFFSET] / 1000);
  int32_t l = 0, n = 0;
  // Without spitting the height grows by twice the offset, as far as d allows, to leave room for a
  // shift either way. With spitting it is filled up to d, and label_length becomes d instead of 0.
  if (!L[LABEL_SPITTING]) {
    l = 2 * abs(h);
    if (shown + l > d) l = d - shown;
  } else {
    n = d;
    if (d > shown) l = d - shown;
  }
  // Half the added lines less the offset: with l at 120, an offset of 60 gives 0 and one of -60
  // gives 120, the two ends of the added room.
  int32_t m = l / 2 - h;
  const int32_t q = static_cast<int32_t>(u * 334 / 1000);
  v.page_width += q;
  v.page_height = q + (d < shown + l ? d : shown + l);
  // The order of the two limits matters: if e is larger than d, the first makes m negative and the
  // second brings it back to 0.
  if (m + e > d) m = d - e;
  if (m < 0) m = 0;
  v.label_centre = c, v.label_skip = m, v.label_length = n, v.spitting = L[LABEL_SPITTING];
}

int32_t hp_class::label_line_hidden() const {
  return model_is("NEROVALE") && (line_counter < hp.label_centre || line_counter >= hp.label_centre + hp.page_height);
}

// Every pixel gets at least a trace of one ink, in turn, so that no nozzle dries.
void hp_class::background_spitting(uint32_t width) {
  // In a cycle of 5 the last pixel has no ink assigned and is left alone. In a cycle of 4, pixel 6
  // has r 2, so byte 26 is raised to 2 if it was 0 or 1.
  const uint32_t g = hp.quality ? 4 : hp.medium < 2 ? 5 : 4;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t r = i % g;
    if (r < 4 && contone_row[i * 4 + r] < 2) contone_row[i * 4 + r] = 2;
  }
}

// Called by device_data_line while a header is due. The flag is cleared only once the buffer
// exists, so after a failure the next line tries again.
int32_t hp_class::device_data_header() {
  const bool given = page.raster_width && page.raster_height;
  ddd_width = given ? page.raster_width : page.printer_line_width;
  ddd_height = given ? page.raster_height : page.printer_page_height;
  if (ddd_width < 0) ddd_width = 0;
  if (ddd_height < 0) ddd_height = 0;
  if (ddd_width > (1 << 24)) {
    g_os->errormessage("hp::device_data_line: page width %d too large", ddd_width);
    return RES_BAD_DATA;
  }
  if (ddd_buffer) g_support->memfree(ddd_buffer), ddd_buffer = nullptr;
  // Four bytes a pixel serve CMYK and RGB alike, and the extra four keep the request above zero
  // for a width of 0. The width limit above keeps the sum within 32 bits.
  ddd_buffer = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(ddd_width) * 4 + 4,
                                                        "hp::driver_page_start (ddd_buffer)"));
  if (!ddd_buffer) return RES_NO_MEMORY;
  ddd_cmyk = channels.numchannels > 3;
  char head[128];
  snprintf(head, sizeof head, "PAGEINFO:Width=%d,Height=%d,XRes=%d,YRes=%d\n%s\n", ddd_width, ddd_height,
           page.printer_dpi_x, page.printer_dpi_y, ddd_cmyk ? "STARTCMYK" : "STARTRGB");
  ddd_header_due = 0;
  ddd_lines = 0;
  return write_pass(0, head, static_cast<uint32_t>(strlen(head)));
}

namespace {

// The ink (0..255) of pixel x of a dithered channel line: its code, from the line's bits
// per pixel or its planes (plane p bit p), through the channel's levels to their ink in
// percent. An 8-bit line is contone: its bytes are the inks.
uint8_t pixel_ink(const z_pass_channel &c, uint32_t x) {
  const channelinfo_entry &info = c.info;
  uint32_t code = 0;
  if (info.planes > 1) {
    // Bits run from the left: pixel 10 is bit 0x20 of byte 1. If it is set in planes 0 and 1 the
    // code is 3; a missing or short plane adds nothing.
    for (int p = 0; p < info.planes && p < ACCESS_MAX_PLANES; ++p)
      if (c.plane_data[p] && x / 8 < c.plane_length[p] && (c.plane_data[p][x / 8] & (0x80 >> (x % 8)))) code |= 1u << p;
  } else {
    const uint32_t bits = info.bits ? info.bits : 8;
    const uint64_t at = uint64_t{x} * bits;
    if (!c.data || at / 8 >= c.length) return 0;
    // Pixels are packed from the high bits, and the depth must divide 8 so that none crosses a
    // byte. At 2 bits, pixel 5 starts at bit 10: byte 1 is shifted right by 4 and masked with 3.
    code = (c.data[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
    if (bits == 8) return static_cast<uint8_t>(code);  // a contone line
  }
  if (!code) return 0;
  // A level of 50 percent gives (12750 + 50) / 100 = 128, and more than 100 percent is held at
  // 255. A code that is not in the table counts as full ink.
  for (int i = 0; i < info.level_count && i < ACCESS_MAX_LEVELS; ++i)
    if (info.level_numbers[i] == code) return static_cast<uint8_t>(std::min(255, (info.level_values[i] * 255 + 50) / 100));
  return 255;
}

// the pixels a dithered channel line holds
uint32_t line_pixels(const z_pass_channel &c) {
  if (c.info.planes > 1) return c.plane_data[0] ? c.plane_length[0] * 8 : 0;
  const uint32_t bits = c.info.bits ? c.info.bits : 8;
  return c.data ? static_cast<uint32_t>(uint64_t{c.length} * 8 / bits) : 0;
}

}  // namespace

int32_t hp_class::device_data_line(int32_t empty) {
  int32_t r;
  if (ddd_header_due && (r = device_data_header()) != RES_OK) return r;
  if (ddd_lines >= ddd_height) {
    // the header announced the height: a further line would break the stream
    g_os->errormessage("hp::device_data_line: line %d beyond the page height %d", ddd_lines + 1, ddd_height);
    return RES_BAD_DATA;
  }
  const uint32_t w = static_cast<uint32_t>(ddd_width), size = ddd_cmyk ? 4 : 3;
  uint32_t px = 0;
  if (!empty && line) {
    px = w;
    for (int32_t c = 0; c < static_cast<int32_t>(size) && c < 4; ++c) {
      // The shortest channel sets how many pixels are taken. A missing channel makes that 0, and
      // the whole row is then filled as blank.
      const uint32_t n = c < line->numchannels ? line_pixels(line->channel[c]) : 0;
      if (n < px) px = n;
    }
  }
  // one byte a pixel: the ink of its dot, not the dithered bytes that pack several pixels
  for (uint32_t x = 0; x < px; ++x)
    for (uint32_t c = 0; c < size; ++c) {
      const uint8_t b = pixel_ink(line->channel[c], x);
      // RGB rows hold the complement of the ink: no ink is 255 and an ink of 84 becomes 171. The
      // fill value below follows the same rule.
      ddd_buffer[x * size + c] = ddd_cmyk ? b : static_cast<uint8_t>(~b);
    }
  memset(ddd_buffer + px * size, ddd_cmyk ? 0x00 : 0xFF, (w - px) * size);
  ++ddd_lines;
  return write_pass(0, ddd_buffer, w * size);
}

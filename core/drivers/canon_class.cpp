// Canon driver: model set-up from the description values, the job header, the page
// header and trailer, and the document end.
#include "core/drivers/canon_class.h"

#include <cstring>
#include <initializer_list>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

const char canon_line_letters[17] = "KYMCkymcRGBWHDBX";
const uint8_t canon_line_order[16] = {4, 7, 6, 5, 11, 10, 9, 8, 0, 1, 2, 3, 12, 13, 17, 16};

namespace {

// The first 14 bytes are the same as the trailer that driver_page_end sends, and the last two are
// the 1B 40 that driver_document_end sends.
const uint8_t exit_sequence[16] = {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01, 0x0C,
                                   0x1B, 0x28, 0x62, 0x01, 0x00, 0x00, 0x1B, 0x40};

struct t_length_rule {
  // A row may name nine models at most, because is_one_of reads on until it meets a null.
  const char *models[10];
  // Bytes that follow the ESC ( t count: three mode bytes and three for each colour entry, so 36
  // means eleven entries.
  uint16_t length;
  const char *log;
};

// The first matching row wins, and a model without a row keeps 30. A length changed here must
// still fit a layout in write_t_parameters, or the announced count and the bytes sent differ.
const t_length_rule t_lengths[] = {
    {{"i9950", "Pro9000", "Pro9500", "Pro10", "iP100"}, 36, "i9950/iP100 mode"},
    {{"MP170", "MX300", "MG2100", "MG2400", "iP5300", "iP4500", "iP4600", "TR8500", "MX7600"},
     42,
     "MP170/MX300/MG2100/iP4500/iP4600/iP5300 mode"},
    {{"iP6600", "MP970"}, 60, "iP6600/MP970 mode"},
    {{"MP980"}, 51, "MP980 mode"},
    {{"MP990"}, 93, "MP990 mode"},
    {{"MG7700"}, 93, "MG7700 mode"},
    {{"TS8000"}, 36, "TS8000 mode"},
    {{"TS8100"}, 45, "TS8100 mode"},
    {{"G3000", "G6000"}, 24, "G3000 mode"},
    {{"Pro100"}, 27, "Pro100 mode"},
    {{"Pro1"}, 39, "Pro1 mode"},
    {{"MB5300", "MB5400"}, 15, "MB5400 mode"},
    {{"iP4200", "iP3300", "iP4300"}, 69, "iP3300/4200/4300 mode"},
};

// For these models write_t_parameters leaves out the CANON_LY entry and puts an empty one further
// back, which keeps the total the same.
const char *const no_yyy_models[] = {"iP5300", "iP4500", "iP6600", "MP970", "iP4600", "TR8500", "MP980", "MX7600", nullptr};
const char *const soft_weave_models[] = {"S200", "i320", "ip1500", "ip2200", nullptr};

}  // namespace

// The pointers must start as null, since free_page_buffers frees whatever is not null and the
// destructor calls it even if no page was started.
canon_class::canon_class() : pack_buffer(nullptr), pack_table(nullptr), weave(nullptr), page_open(0), added_mask(0) {
  memset(&canon, 0, sizeof canon);
  memset(heads, 0, sizeof heads);
  memset(split_plane, 0, sizeof split_plane);
  memset(text, 0, sizeof text);
  memset(&sw, 0, sizeof sw);
}

// The page end frees the per-page buffers; an aborted page must not leak them either.
canon_class::~canon_class() { free_page_buffers(); }

int32_t canon_class::is_model(const char *name) const { return g_support->stricmp(doc.printer_id, name) == 0; }

// The list has to end in a null; the loop knows no other end.
int32_t canon_class::is_one_of(const char *const *names) const {
  for (; *names; ++names)
    if (is_model(*names)) return 1;
  return 0;
}

// High byte first, as used for resolutions, levels and page sizes.
void canon_class::put16(uint32_t v) {
  put_byte(static_cast<uint8_t>(v >> 8));
  put_byte(static_cast<uint8_t>(v));
}

// Low byte first, as used for the count after an ESC ( command: 0x2E goes out as 2E 00.
void canon_class::put16le(uint32_t v) {
  put_byte(static_cast<uint8_t>(v));
  put_byte(static_cast<uint8_t>(v >> 8));
}

// High half first. The negative margins of a borderless page go through here as two's complement.
void canon_class::put32(uint32_t v) {
  put16(v >> 16);
  put16(v & 0xFFFF);
}

void canon_class::put_text(const char *t) { buffers(t, static_cast<uint32_t>(strlen(t))); }

// These values come from the document, not the page, so setup_printer_info carries them over when
// it clears the rest. Control requests need them too, because set_alignment picks its wording by
// model level.
void canon_class::copy_document_values() {
  canon.driver_mode = static_cast<int16_t>(doc.driver_params[0]);
  canon.model_level = static_cast<uint16_t>(doc.driver_params[1]);
  canon.z_head = static_cast<int16_t>(doc.driver_params[2]);
  canon.duplex = static_cast<uint16_t>(doc.duplex_params[0] != 0);
}

// A page count of 0 is what makes the first driver_page_start send the document header.
int32_t canon_class::driver_document_start() {
  copy_document_values();
  canon.pages_done = 0;
  return RES_OK;
}

// The return value is the full length even when less was copied, so a caller can ask for the size
// with a null destination. The trailing count of 2 covers the last two bytes of the table.
int32_t canon_class::driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) {
  if (dest) memcpy(dest, exit_sequence, capacity < sizeof exit_sequence ? capacity : sizeof exit_sequence);
  if (trailing) *trailing = 2;
  return static_cast<int32_t>(sizeof exit_sequence);
}

int32_t canon_class::driver_control() {
  // The values are read again here, so a control request does not depend on driver_document_start
  // having run.
  copy_document_values();
  if (!request) return RES_BAD_DATA;
  switch (control.control_type) {
    case 1: return get_ink_quantity();
    case 2: return nozzle_check();
    case 3: return cleaning();
    case 6: return set_alignment();
    case 11:
    case 12: return change_part(control.control_type);
    default: return RES_NOT_SUPPORTED;
  }
}

// Per-colour ESC ( t entries of the models whose mode asks for them (M2 = 128).
void canon_class::setup_colour_entries() {
  static const char *const s600_i850_ip3300[] = {"S600", "i850", "iP3300", nullptr};
  static const char *const r2_models[] = {"S600", "i850", "i865", "iP4200", "iP3300", "iP4300", nullptr};
  static const char *const r3_models[] = {"i450", "ip2000", "MP170", "MX300", "G3000", "G6000", nullptr};
  static const char *const mp170_mx300_g[] = {"MP170", "MX300", "G3000", "G6000", nullptr};
  static const char *const mp170_mx300[] = {"MP170", "MX300", nullptr};
  static const char *const skip_models[] = {"MX300", "MG2100", "G3000", "G6000", nullptr};
  static const char *const pack3_models[] = {"i950", "i965", "i990", "i9950", "Pro9000", "Pro100", "Pro9500", "Pro10", "Pro1", nullptr};
  static const char *const pack2_models[] = {"S600", "i850", "i865", "iP4200", "iP3300", "iP4300", "iP5300", "iP4500",
                                             "iP4600", "MP980", "MP990", "iP100", "MX7600", "MB5300", nullptr};
  static const char *const photo_black_models[] = {"i865", "iP4200", "iP4300", "iP5300", "iP4500", "iP4600", "TR8500",
                                                   "MP980", "MP990", "MG7700", "TS8000", "TS8100", nullptr};
  static const char *const pb_y_models[] = {"iP5300", "iP4500", "iP4600", "TR8500", "MP980", "MP990", "MX7600", nullptr};
  static const char *const pb_mg_models[] = {"MG7700", "TS8000", "TS8100", nullptr};

  // Three mode bytes and nine colour entries, the layout of models without a row in the table.
  canon.t_length = 30;
  const char *log = "S600/800 mode";
  for (const t_length_rule &r : t_lengths) {
    if (is_one_of(r.models)) {
      canon.t_length = r.length;
      log = r.log;
      break;
    }
  }
  char line_text[160];
  orv_format(line_text, sizeof line_text, "canon::setup_printer_info: %s", log);
  g_os->printlogfile(line_text);

  // Set when black at 0 bits is intended, so that the black default after the loop does not fill
  // it in.
  int32_t skip_black = 0;
  const int32_t org = channels.orgchannels < ACCESS_MAX_CHANNELS ? channels.orgchannels : ACCESS_MAX_CHANNELS;
  for (int32_t i = 0; i < org; ++i) {
    channelinfo_entry &e = channels.channel[i];
    const int32_t c = e.ink;
    // Ink codes from CANON_COLOURS up have no place in the per-colour arrays and must not index
    // them.
    if (c >= CANON_COLOURS) continue;
    const int32_t b = e.bits, v = e.level_count;
    canon.bits[c] = static_cast<int16_t>(b);
    canon.levels[c] = static_cast<int16_t>(v);
    canon.compression[c] = 0;
    // `bright` is the lighter ink that takes part of the drops and `sub` the channel entry it
    // gets. Cyan and magenta may also get a third ink, in entry 6 or 7; yellow has none, hence the
    // -1.
    int32_t bright = 0, sub = 0, brighter = -1, brighter_entry = 0;
    if (c == CANON_C) bright = CANON_LC, sub = 4, brighter = CANON_B, brighter_entry = 6;
    else if (c == CANON_M) bright = CANON_LM, sub = 5, brighter = CANON_W, brighter_entry = 7;
    else if (c == CANON_Y) bright = CANON_LY, sub = 6;
    // Gives a split-off ink a channel entry of its own. setup_printer_info has marked the entries
    // past the original channels as CANON_NONE, so this has to come later.
    auto make_sub = [&](int32_t entry, int32_t colour, int32_t bits, int32_t levels) {
      channelinfo_entry &s = channels.channel[entry];
      s.ink = s.output_ink = static_cast<uint8_t>(colour);
      s.bits = static_cast<uint8_t>(bits);
      s.planes = 1;
      s.level_count = static_cast<uint8_t>(levels);
    };
    // The order of the cases from here on matters, as only the first that fits is applied. Here
    // five levels are spread over two inks of 1 bit each.
    if (is_one_of(s600_i850_ip3300) && v == 5) {
      canon.split_colours = 1;
      canon.split_factor[c] = 1;
      canon.sub_channel[c] = static_cast<int16_t>(sub);
      canon.bits[c] = 1, canon.levels[c] = 2;
      canon.bits[bright] = 1, canon.levels[bright] = 2;
      make_sub(sub, bright, 1, 2);
    } else if (b == 4 && (is_one_of(r2_models) || ((is_model("iP5300") || is_model("iP4500")) && v >= 7))) {
      canon.split_colours = 1;
      canon.split_factor[c] = 2;
      canon.sub_channel[c] = static_cast<int16_t>(sub);
      canon.bits[c] = 2, canon.levels[c] = 4;
      canon.bits[bright] = 2, canon.levels[bright] = 4;
      make_sub(sub, bright, 2, 4);
      // From seven levels up, cyan and magenta on these two models are split over a third ink as
      // well.
      if ((is_model("iP4200") || is_model("iP4300")) && v >= 7 && brighter >= 0) {
        g_os->printlogfile("subsplit channel %d brightchannel %d brighterchannel %d", i, sub, brighter_entry);
        g_os->printlogfile("subsplit color %d brightcolor %d brightercolor %d", c, bright, brighter);
        canon.subsplit = 2;
        // Eight levels change the subsplit code, which changes the padding entries in
        // write_t_parameters, and k_suppress makes the black entry there go out empty.
        if (v == 8) canon.subsplit = 10, canon.k_suppress = 1;
        canon.subsplit_flag[c] = 1;
        canon.brighter_channel[c] = static_cast<int16_t>(brighter_entry);
        canon.bits[brighter] = 2, canon.levels[brighter] = 4;
        make_sub(brighter_entry, brighter, 2, 4);
      }
    } else if (b == 8 && v == 7 && is_one_of(r3_models)) {
      canon.split_colours = 1;
      canon.split_factor[c] = 4;
      canon.sub_channel[c] = static_cast<int16_t>(sub);
      canon.bits[c] = 4, canon.levels[c] = 4;
      canon.bits[bright] = 4, canon.levels[bright] = 4;
      make_sub(sub, bright, 4, 4);
      if (is_model("G3000") || is_model("G6000")) {
        g_os->printlogfile("G3000 split");
        // These two models announce 14 levels instead of the 4 set just above.
        canon.levels[c] = 14, canon.levels[bright] = 14;
      }
      if (is_one_of(mp170_mx300_g)) skip_black = 1;
    } else if (is_model("i450") && b == 8) {
      canon.light[c] = 1;
      canon.bits[c] = 8, canon.levels[c] = 9;
      canon.bits[bright] = 8, canon.levels[bright] = 9;
    } else if ((is_model("ip2000") || is_one_of(mp170_mx300)) && b == 8) {
      canon.light[c] = 1;
      canon.bits[c] = canon.levels[c] = 0;
      canon.bits[bright] = 8, canon.levels[bright] = 9;
      skip_black = 1;
    } else if (is_one_of(mp170_mx300) && canon.x_res == 1200) {
      canon.light[c] = 1;
      canon.bits[c] = canon.levels[c] = 0;
      canon.bits[bright] = 2, canon.levels[bright] = 3;
      skip_black = 1;
    } else if (is_one_of(skip_models)) {
      skip_black = 1;
    } else if (is_model("S800") && b == 4 && v == 5) {
      canon.compression[c] = 32, canon.packing = 1;
    } else if (is_one_of(pack3_models) && b == 4 && v == 6) {
      canon.compression[c] = 32, canon.packing = 3;
    } else if (is_one_of(pack2_models) && b == 2 && v == 3) {
      g_os->printlogfile("setting info to 2 bit 3 levels for color=%d", c);
      canon.compression[c] = 32, canon.packing = 2;
    }
  }
  // black default
  if (!skip_black && canon.bits[CANON_K] == 0) {
    if (is_model("MG2400")) {
      canon.bits[CANON_K] = 2, canon.levels[CANON_K] = 3;
      g_os->printlogfile("setting black info to 2 bit 3 levels");
    } else {
      canon.bits[CANON_K] = 1, canon.levels[CANON_K] = 2;
      g_os->printlogfile("setting black info to 1 bit 2 levels");
    }
  }
  // photo black: the k entry takes a colour entry's packing
  auto copy_entry = [&](int32_t to, int32_t from) {
    canon.compression[to] = canon.compression[from];
    canon.bits[to] = canon.bits[from];
    canon.levels[to] = canon.levels[from];
  };
  if ((is_model("MX7600") && canon.bits[CANON_LK] == 0) || (canon.x_res >= 301 && is_one_of(photo_black_models))) {
    // Cyan is the starting point, and the model groups below may replace it with yellow's values
    // or with fixed ones.
    copy_entry(CANON_LK, CANON_C);
    if (is_one_of(pb_y_models)) {
      // Yellow's values are taken only if it has more than one bit; otherwise cyan's stay.
      if (canon.bits[CANON_Y] > 1) copy_entry(CANON_LK, CANON_Y);
    } else if (is_one_of(pb_mg_models)) {
      // With 1-bit yellow the entry is emptied, with 2-bit yellow it gets three levels without
      // packing, and otherwise it copies yellow. TS8100 is kept out of the first case, so it
      // copies 1-bit yellow.
      if (canon.bits[CANON_Y] == 1 && !is_model("TS8100")) {
        canon.compression[CANON_LK] = canon.bits[CANON_LK] = canon.levels[CANON_LK] = 0;
      } else if (canon.bits[CANON_Y] == 2) {
        canon.compression[CANON_LK] = 0, canon.bits[CANON_LK] = 2, canon.levels[CANON_LK] = 3;
      } else {
        copy_entry(CANON_LK, CANON_Y);
      }
    }
    // With paper_black 2, photo black depends on a borderless page alone. With values other than 1
    // and 2 it needs a black of more than one bit, which then drops to 1 bit, since photo black
    // takes over the finer levels.
    if (canon.paper_black == 2) {
      if (canon.borderless) canon.photo_black = 1, canon.light[CANON_K] = 1;
    } else if (canon.paper_black != 1 && canon.bits[CANON_K] > 1 && !is_model("MX7600")) {
      canon.photo_black = 1, canon.light[CANON_K] = 1;
      canon.compression[CANON_K] = 0, canon.bits[CANON_K] = 1, canon.levels[CANON_K] = 2;
      g_os->printlogfile("setting black info to 1 bit 2 levels (2)");
    }
  }
  // Adds a head as a copy of channel 0 with another ink, in the entry just past numchannels. The
  // channel count itself stays as it is; setup_printer_info raises the head count when it sees
  // extra_black. With no entry free, nothing is added.
  auto extra_head = [&](int32_t colour) {
    if (channels.numchannels >= ACCESS_MAX_CHANNELS) return;
    channelinfo_entry &x = channels.channel[channels.numchannels];
    x = channels.channel[0];
    x.ink = x.output_ink = static_cast<uint8_t>(colour);
    canon.extra_black = 1;
  };
  if (is_model("Pro10")) {
    canon.compression[CANON_LK] = canon.compression[CANON_K];
    if (canon.bits[CANON_K] > 1) {
      canon.bits[CANON_LK] = canon.bits[CANON_K], canon.levels[CANON_LK] = canon.levels[CANON_K];
      extra_head(CANON_LK);
      if (canon.paper_black == 1) canon.light[CANON_K] = 1;
    }
  } else if (is_model("Pro1")) {
    canon.compression[CANON_B2] = canon.compression[CANON_K];
    // Without a multi-level black there is nothing to copy to the second black, so the page is
    // handled as paper_black 1.
    if (canon.bits[CANON_K] < 2) {
      canon.paper_black = 1;
    } else {
      canon.bits[CANON_B2] = canon.bits[CANON_K], canon.levels[CANON_B2] = canon.levels[CANON_K];
      extra_head(CANON_B2);
    }
  } else if (is_model("iP6600") || canon.paper_black == 1) {
    // Black's values must be copied before they are cleared below, or photo black would get an
    // empty entry.
    copy_entry(CANON_LK, CANON_K);
    canon.light[CANON_K] = 1;
    canon.compression[CANON_K] = 0;
    // MP970 keeps a 1-bit black beside the photo black, while for the rest the black entry goes
    // empty.
    if (is_model("MP970")) canon.bits[CANON_K] = 1, canon.levels[CANON_K] = 2;
    else canon.bits[CANON_K] = canon.levels[CANON_K] = 0;
  }
  // Comes after the clearing above on purpose: these two models have to end up with at least a
  // 1-bit black.
  if ((is_model("S500") || is_model("MX7600")) && canon.bits[CANON_K] == 0) canon.bits[CANON_K] = 1, canon.levels[CANON_K] = 2;
  // Comes last because it replaces the default length of 30. Mode 2 is for 8-bit black or 1200 dpi
  // and up; the mode decides where write_t_parameters puts the zero bytes.
  if (is_model("iP6220")) {
    g_os->printlogfile("canon::setup_printer_info: iP6220 mode");
    canon.t_length = 42;
    canon.ip6220_mode = 1;
    canon.light[CANON_K] = 1;
    if (canon.bits[CANON_K] == 8 || canon.x_res >= 1200) canon.ip6220_mode = 2;
  }
}

// Works out the page's command parameters in canon, without sending any. The order matters: later
// steps overwrite defaults set by earlier ones, and the borderless changes at the end need the
// black settings to be complete.
int32_t canon_class::setup_printer_info() {
  static const char *const band8_models[] = {"MX300", "MG2100", "MP170", nullptr};
  const int32_t m1 = page.mode_params[0], m2 = page.mode_params[1], m3 = page.mode_params[2], m4 = page.mode_params[3];
  const int32_t p1 = page.paper_params[0], p2 = page.paper_params[1], p3 = page.paper_params[2];
  const int32_t s1 = page.size_params[0], s2 = page.size_params[1], s3 = page.size_params[2];
  const int32_t d1 = canon.driver_mode;
  // everything but the document values starts afresh on every page
  const canon_info keep = canon;
  // Clearing the struct keeps splits, delays and black settings of the last page out of this one.
  // Only the four document values and the page count are put back.
  memset(&canon, 0, sizeof canon);
  canon.driver_mode = keep.driver_mode;
  canon.model_level = keep.model_level;
  canon.z_head = keep.z_head;
  canon.duplex = keep.duplex;
  canon.pages_done = keep.pages_done;

  canon.x_res = static_cast<uint16_t>(page.printer_dpi_x);
  canon.y_res = static_cast<uint16_t>(page.printer_dpi_y);
  canon.line_width = page.printer_line_width > 0 ? static_cast<uint32_t>(page.printer_line_width) : 0;
  canon.num_heads = channels.numchannels;
  canon.paper_black = static_cast<int16_t>(page.paper_params[3]);
  g_os->printlogfile("canon::setup_printer_info: number of channels: %d", channels.numchannels);
  g_os->printlogfile("canon_info.model_level=%d", canon.model_level);

  canon.band_height = 1;
  if (canon.model_level > 3) {
    g_os->printlogfile("canon::setup_printer_info: multi raster mode");
    canon.band_mode = 1;
    canon.band_height = 8;
    // At 600 dpi the listed models stay at 8 lines and the others take 16; from 1200 dpi up they
    // take 16 too.
    if (canon.y_res >= 1200 || (canon.y_res >= 600 && !is_one_of(band8_models))) canon.band_height = 16;
    // The hundreds of the fourth mode value set the height directly and the rest becomes a mode
    // byte: 1601 gives 16 lines here and 1 in t_bytes[2].
    if (m4 >= 100) canon.band_height = m4 / 100;
  }

  int32_t org = channels.orgchannels < ACCESS_MAX_CHANNELS ? channels.orgchannels : ACCESS_MAX_CHANNELS;
  for (int32_t i = 0; i < org; ++i)
    if (channels.channel[i].bits > canon.bits_per_pixel) canon.bits_per_pixel = channels.channel[i].bits;
  // Must run before setup_colour_entries, which fills some of these entries again for split inks.
  for (int32_t i = org; i < ACCESS_MAX_CHANNELS; ++i) channels.channel[i].ink = CANON_NONE;
  g_os->printlogfile("canon::setup_printer_info: bits per pixel: %d", canon.bits_per_pixel);

  if (is_model("BJC8200") && canon.bits_per_pixel == 4) {
    canon.bjc8200 = 1;
    g_os->printlogfile("canon::setup_printer_info: BJC8200 mode");
  }
  // The head count is held at four here even though five or more channels are given.
  if (is_model("BJC7000") && channels.numchannels >= 5) {
    canon.bjc7000_photo = 1;
    canon.num_heads = 4;
    g_os->printlogfile("canon::setup_printer_info: BJC7000 photo mode");
  }

  // A page counts as borderless only if none of its four margins leaves any space.
  canon.borderless = page.min_margin_left == 0 && page.min_margin_right == 0 && page.min_margin_top == 0 &&
                     page.min_margin_bottom == 0;
  if ((is_model("BJC3000") || is_model("BJC6000")) && canon.x_res > 720) {
    canon.delay_flag = 1;
    // The offsets grow by 112 from colour to colour: 0, 112, 224 and 336.
    canon.delay[CANON_K] = 0, canon.delay[CANON_C] = 112, canon.delay[CANON_M] = 224, canon.delay[CANON_Y] = 336;
    canon.delay_base = 720;
    g_os->printlogfile("canon::setup_printer_info: 1440dpi offset mode");
  } else if ((is_model("i450") || is_model("ip2000")) && (m3 & 4)) {
    canon.delay_flag = 1;
    const int32_t c6[] = {CANON_C, CANON_M, CANON_Y, CANON_LC, CANON_LM, CANON_LY};
    for (int32_t c : c6) canon.delay[c] = 160;
    canon.delay_base = 600;
    g_os->printlogfile("canon::setup_printer_info: i450 offset mode");
  } else if (is_one_of(soft_weave_models)) {
    canon.soft_weave = 1;
    // A failure ends the set-up, and driver_page_start passes it on before anything is sent.
    int32_t r = init_weaving();
    if (r != RES_OK) return r;
  }
  if (canon.band_height > 1) {
    g_os->printlogfile("canon::setup_printer_info: multiraster package size=%d", canon.band_height);
    canon.delay_flag = 1;
    // Replaces delays set above. With 16 lines in a band each colour waits for 15 more, so that a
    // full band is there before it is sent.
    for (int32_t c = 0; c < CANON_COLOURS; ++c) canon.delay[c] = static_cast<int16_t>(canon.band_height - 1);
    canon.delay_base = canon.y_res;
  }

  canon.c_first = static_cast<uint16_t>(d1 << 4);
  // Mode 1 packs the paper and quality values into one byte, so 2 and 3 become 0x23. The other
  // modes send them as two bytes, and unit_flag switches the page size to the finer unit.
  if (d1 == 1) {
    canon.c_length = is_model("BJC620") ? 3 : 2;
    canon.unit_flag = 0;
    canon.c_second = static_cast<uint16_t>(((p1 << 4) | m1) & 0xFF);
    canon.c_third = 0;
  } else {
    canon.unit_flag = 1;
    canon.c_length = 3;
    canon.c_second = static_cast<uint16_t>(p1);
    canon.c_third = static_cast<uint16_t>(m1);
  }
  // Must follow the general case, since it widens the command to six bytes to make room for the
  // three extra values.
  if (is_model("S200")) {
    canon.c_length = 6;
    canon.c_extra[0] = 0x10, canon.c_extra[1] = 0x80, canon.c_extra[2] = 0x80;
  }
  // The plain form without colour entries. setup_colour_entries replaces the length, so it must be
  // called after this.
  canon.t_length = 3;
  canon.t_bytes[0] = static_cast<uint16_t>(m2), canon.t_bytes[1] = static_cast<uint16_t>(m3);
  canon.t_bytes[2] = static_cast<uint16_t>(m4 % 100);

  if (canon.model_level != 0 && m2 == 128) setup_colour_entries();

  if (canon.split_colours) {
    // A split page uses eight heads whatever the channel count was; the extra black below is added
    // on top.
    canon.num_heads = 8;
    g_os->printlogfile("canon::setup_printer_info: s600 split colors");
  }
  if (canon.extra_black) {
    canon.num_heads = static_cast<uint16_t>(canon.num_heads + 1);
    g_os->printlogfile("canon::setup_printer_info: pro10 blackchannels");
  }
  // Head loops run over this count, so it must not pass the size of the heads array.
  if (canon.num_heads > CANON_MAX_HEADS) canon.num_heads = CANON_MAX_HEADS;
  if (canon.photo_black) g_os->printlogfile("canon::setup_printer_info: i865 photo black used");

  canon.l_length = canon.model_level > 2 ? 3 : 2;
  // A length given in the description overrides the one chosen by model level.
  if (page.feed_params[3]) canon.l_length = static_cast<uint16_t>(page.feed_params[3]);
  // The driver mode goes in the high four bits. The third paper value is used if it is not zero,
  // otherwise the first feed value.
  canon.l_first = static_cast<uint16_t>(((d1 << 4) | (p3 ? p3 : page.feed_params[0])) & 0xFF);
  canon.l_second = static_cast<uint16_t>(s1 ? s1 : p2);
  {
    char t[200];
    int n = orv_format(t, sizeof t, "Canon init string: esc(c %x %x %x esc(J %x ", canon.c_first, canon.c_second,
                       canon.c_third, canon.band_height);
    for (int32_t i = 0; i + 3 < canon.c_length && n > 0 && n < static_cast<int>(sizeof t); ++i)
      n += orv_format(t + n, sizeof t - n, " %x", canon.c_extra[i]);
    g_os->printlogfile(t);
    orv_format(t, sizeof t, " esc(t %x %x %x esc(l %x %x", canon.t_bytes[0], canon.t_bytes[1], canon.t_bytes[2],
               canon.l_first, canon.l_second);
    g_os->printlogfile(t);
  }

  const int32_t length = page.height - page.min_margin_top - page.min_margin_bottom;
  const int32_t unit = canon.unit_flag ? 60 : 10;
  // Adding 500 rounds to the nearest unit. A length of 11000 gives 660 with unit 60 and 110 with
  // unit 10, and the second has to fit the single byte of the short page command.
  canon.printable_length = static_cast<uint16_t>((length * unit + 500) / 1000);
  canon.printable_width =
      static_cast<uint16_t>((page.width * unit - (page.min_margin_left + page.min_margin_right) * unit + 500) / 1000);
  canon.size_value2 = static_cast<uint16_t>(s2);
  // Without a value of its own the page's margins are counted in 600 units.
  canon.margin_unit = static_cast<uint16_t>(s3 ? s3 : 600);
  if (is_model("Pro9500") || is_model("Pro10"))
    if (canon.printable_length < 283) canon.printable_length = 283;
  g_os->printlogfile(canon.unit_flag ? " esc(p %x %x %x %x\n" : " esc(g %x %x %x %x\n", canon.printable_length,
                     canon.unit_flag, canon.printable_width, canon.size_value2);

  if (s3 != 0 || canon.model_level > 2) {
    const int64_t u = canon.margin_unit;
    int32_t *mb = canon.margins;
    if (canon.borderless) {
      // The origin lies outside the sheet: with 600 units, 78 thousandths round to 47, so both
      // offsets are -47.
      mb[0] = mb[1] = static_cast<int32_t>(-((u * 78 + 500) / 1000));
      mb[2] = static_cast<int32_t>((u * page.width + 500) / 1000);
      mb[3] = static_cast<int32_t>((u * page.height + 500) / 1000);
      mb[4] = mb[5] = 0;
      mb[6] = static_cast<int32_t>((u * (page.width - 196) + 500) / 1000);
      mb[7] = static_cast<int32_t>((u * (page.height - 276) + 500) / 1000);
    } else {
      // Width and margins are rounded one by one before subtracting. A width of 8500 with side
      // margins of 250 gives 5100, 150 and 150 at 600 units, so mb[2] is 4800.
      const int32_t w = static_cast<int32_t>((u * page.width + 500) / 1000);
      const int32_t l = static_cast<int32_t>((u * page.height + 500) / 1000);
      mb[0] = static_cast<int32_t>((page.min_margin_left * u + 500) / 1000);
      mb[1] = static_cast<int32_t>((page.min_margin_top * u + 500) / 1000);
      mb[2] = w - static_cast<int32_t>((page.min_margin_right * u + 500) / 1000) - mb[0];
      mb[3] = l - static_cast<int32_t>((page.min_margin_bottom * u + 500) / 1000) - mb[1];
      mb[4] = mb[5] = 0;
      mb[6] = w, mb[7] = l;
    }
    if (is_model("Pro9500") || is_model("Pro10")) {
      // These lower limits come after both branches, so they hold with and without borders.
      if (mb[2] < 1966) mb[2] = 1966;
      if (mb[3] < 2834) mb[3] = 2834;
      if (mb[6] < 2126) mb[6] = 2126;
      if (mb[7] < 3023) mb[7] = 3023;
    }
  }

  // The three Pro models choose their code by paper_black, the others by whether the black ink is
  // marked light. setup_colour_entries may change both, so this has to wait for it.
  if (is_model("Pro9500") || is_model("Pro10") || is_model("Pro1")) channels.black_code = canon.paper_black ? 4 : 3;
  else channels.black_code = canon.light[CANON_K] ? 2 : 1;

  // These changes replace black_code and parameter bytes set above, so they have to stay last.
  if (canon.borderless) {
    if (is_model("MP170") || is_model("MX300")) canon.k_suppress = 1;
    if (is_model("Pro9500") && canon.paper_black != 1 && canon.c_second != 0) {
      channels.black_code = 4;
      canon.c_second = 11, canon.l_second = 17;
      // Black's entry moves to photo black. The copy must come first, because black is emptied
      // right after.
      canon.compression[CANON_LK] = canon.compression[CANON_K];
      canon.bits[CANON_LK] = canon.bits[CANON_K];
      canon.levels[CANON_LK] = canon.levels[CANON_K];
      canon.light[CANON_K] = 1;
      canon.compression[CANON_K] = canon.bits[CANON_K] = canon.levels[CANON_K] = 0;
    } else if ((is_model("Pro10") || is_model("Pro1")) && canon.paper_black != 1) {
      channels.black_code = 4;
      canon.c_second = 10, canon.paper_black = 1, canon.l_second = 16;
      if (is_model("Pro10")) canon.light[CANON_K] = 1;
    }
  }
  return RES_OK;
}

// ESC ( t: the mode's explicit bytes, or the three mode bytes and the per-colour entries.
void canon_class::write_t_parameters() {
  const char *w = page.weave;
  // The length is capped at the field's size, so a text that fills it without a terminator is not
  // read past its end.
  uint32_t wl = static_cast<uint32_t>(strnlen(w, sizeof page.weave));
  // One entry is three bytes: bits joined with the packing flag, then the levels high byte first.
  // A 2-bit packed colour with three levels gives 22 00 03, and a negative colour number gives
  // three zeros.
  auto entry = [&](int32_t c) {
    if (c < 0) {
      put_byte(0), put_byte(0), put_byte(0);
      return;
    }
    put_byte(static_cast<uint8_t>(canon.bits[c] | canon.compression[c]));
    put16(static_cast<uint16_t>(canon.levels[c]));
  };
  auto head3 = [&]() {
    for (int i = 0; i < 3; ++i) put_byte(static_cast<uint8_t>(canon.t_bytes[i]));
  };
  if (wl) {
    // The text holds two hex digits and a separator for each byte. "12 34 56" is 8 characters
    // long, so (8 + 1) / 3 gives three bytes, and the three mode bytes bring n to 6.
    const uint32_t n = (wl + 1) / 3 + 3;
    put_byte(0x1B), put_byte(0x28), put_byte(0x74), put16le(n);
    head3();
    for (uint32_t i = 0; i + 3 < n; ++i) {
      uint32_t pos = i * 3, v = 0;
      int digits = 0;
      for (uint32_t k = pos; k < wl && k < pos + 2; ++k) {
        char ch = w[k];
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        // Reading stops at the first character that is not a hex digit, so "4 " gives 4 and a
        // place without digits gives 0.
        if (d < 0) break;
        v = v * 16 + static_cast<uint32_t>(d);
        ++digits;
      }
      put_byte(static_cast<uint8_t>(digits ? v : 0));
    }
    return;
  }
  const int32_t len = canon.t_length;
  // Checked before the command starts, so a length without a layout sends no part of ESC ( t at
  // all. Lengths below 30 are accepted only for the models that have a layout for them.
  if (len != 3 && len < 30 && !(len == 15 && (is_model("MB5300") || is_model("MB5400"))) &&
      !(len == 24 && (is_model("G3000") || is_model("G6000"))) && !(len == 27 && is_model("Pro100"))) {
    g_os->errormessage("canon::driver_page_start: wrong esc ( t length");
    return;
  }
  put_byte(0x1B), put_byte(0x28), put_byte(0x74), put16le(static_cast<uint32_t>(len));
  head3();
  // The plain form ends here, since its three bytes are already out.
  if (len == 3) return;
  // Only the layouts written with K honour k_suppress. The ones that name CANON_K send black
  // regardless.
  const int32_t K = canon.k_suppress ? -1 : CANON_K;
  // In each layout the entries must add up to the announced length: here 3 + 4 * 3 = 15, below 3 +
  // 7 * 3 = 24 and 3 + 8 * 3 = 27.
  if (len == 15) {
    for (int32_t c : {CANON_C, CANON_M, CANON_Y, CANON_K}) entry(c);
  } else if (len == 24) {
    for (int32_t c : {CANON_K, CANON_C, CANON_M, CANON_Y, CANON_LC, CANON_LM, CANON_LY}) entry(c);
  } else if (len == 27) {
    for (int32_t c : {CANON_C, CANON_M, CANON_Y, CANON_LC, CANON_LM, CANON_K, CANON_LK, CANON_H}) entry(c);
  } else if (len == 36 && is_model("Pro10")) {
    for (int32_t c : {CANON_C, CANON_M, CANON_Y, CANON_K, CANON_LC, CANON_LM, CANON_R, CANON_LK, CANON_H, CANON_W, CANON_X})
      entry(c);
  } else if (len == 39 && is_model("Pro1")) {
    for (int32_t c : {CANON_C, CANON_M, CANON_Y, CANON_B2, CANON_LC, CANON_LM, CANON_R, CANON_K, CANON_LK, CANON_H,
                      CANON_D, CANON_W})
      entry(c);
  } else if ((len == 36 || len == 45 || len == 93) &&
             (is_model("MP990") || is_model("MG7700") || is_model("TS8000") || is_model("TS8100"))) {
    // The fixed part is eleven entries, or 36 bytes with the mode bytes. A length of 93 adds (93 -
    // 36) / 3 = 19 empty ones. TS8100 has two more in between and one at the end, so 14 entries
    // make its 45.
    const int32_t ts = is_model("TS8100");
    entry(K), entry(CANON_C), entry(CANON_LC);
    if (ts) entry(-1);
    entry(CANON_M), entry(CANON_LM);
    if (ts) entry(-1);
    entry(CANON_Y), entry(CANON_LY), entry(CANON_LK), entry(-1), entry(ts ? CANON_B2 : CANON_H), entry(-1);
    const int32_t extra = ts ? 1 : (len - 36) / 3;
    for (int32_t i = 0; i < extra; ++i) entry(-1);
  } else if (len == 42 && is_model("iP6220")) {
    auto zeros = [&](int n) {
      for (int i = 0; i < n; ++i) put_byte(0);
    };
    // Both modes send 39 bytes after the mode bytes, which makes the 42: mode 2 as 12 + 9 + 9 + 9,
    // mode 1 as 9 + 12 + 9 + 9.
    if (canon.ip6220_mode == 2) zeros(12);
    entry(CANON_C), entry(CANON_M), entry(CANON_Y);
    zeros(canon.ip6220_mode == 2 ? 9 : 12);
    entry(CANON_K), entry(CANON_LC), entry(CANON_LM);
    if (canon.ip6220_mode == 1) zeros(9);
  } else {
    // The common layout: nine entries make 30 bytes and two more make 36. Models without the
    // CANON_LY entry get an empty one after the others, so later positions stay the same.
    const int32_t no_y = is_one_of(no_yyy_models);
    entry(CANON_C), entry(CANON_M), entry(CANON_Y), entry(K), entry(CANON_LC), entry(CANON_LM);
    if (!no_y) entry(CANON_LY);
    entry(CANON_LK), entry(CANON_R);
    if (len >= 36) {
      entry(CANON_G);
      entry(is_model("Pro9500") ? CANON_H : CANON_B);
    }
    if (no_y) entry(-1);
    if (len >= 42) {
      // Fills up to the announced length. At 69 there are eleven places: subsplit 2 puts CANON_W
      // in the first only, subsplit 10 in nine of them, leaving places 7 and 8 empty.
      for (int32_t i = 0; i < (len - 36) / 3; ++i) {
        if ((canon.subsplit == 2 && i == 0) || (canon.subsplit == 10 && i != 7 && i != 8)) entry(CANON_W);
        else if (i == 2 && is_model("MP980")) entry(CANON_H);
        else entry(-1);
      }
    }
  }
}

// Sent once, before the first page. It goes out in separate writes, and the first one that fails
// ends it.
int32_t canon_class::write_document_header() {
  if (alloc_command_buffer(4096) != RES_OK) return RES_NO_MEMORY;
  uint8_t *zeros = static_cast<uint8_t *>(g_support->newmem(640, "canon::driver_document_start(zerobuf)"));
  if (!zeros) return RES_NO_MEMORY;
  memset(zeros, 0, 640);
  buffers(zeros, 640);
  g_support->memfree(zeros);
  int32_t r = write_buffer(0);
  if (r != RES_OK) return r;
  // Level 0 skips this whole part. Levels 1 to 8 get a BJL block inside the job opened by
  // ivec_start, and from level 9 on only the job start is sent.
  if (canon.model_level >= 1) {
    if ((r = ivec_start(0)) != RES_OK) return r;
    if ((r = write_buffer(0)) != RES_OK) return r;
    if (canon.model_level < 9) {
      bjl_set_time();
      bjl_open();
      put_text(canon.model_level <= 2 ? "ControlMode=Common\nAckTime=Short\n" : "ControlMode=Common\nMediaDetection=ON\n");
      put_text("BJLEND\n");
      if ((r = write_buffer(0)) != RES_OK) return r;
    }
  }
  // Levels 3 to 8 get the settings block as well, after the control block above.
  if (canon.model_level >= 3 && canon.model_level <= 8) {
    bjl_settings_block();
    if ((r = write_buffer(0)) != RES_OK) return r;
  }
  static const uint8_t esc_k[7] = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x0F};
  buffers(esc_k, sizeof esc_k);
  return write_buffer(0);
}

// Puts the page's commands into the command buffer from the values setup_printer_info worked out;
// driver_page_start sends them. Counts written before a parameter list must match the bytes that
// follow.
void canon_class::write_page_header() {
  static const uint8_t esc_b[6] = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};
  static const uint8_t esc_dollar[14] = {0x1B, 0x28, 0x24, 0x09, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
  buffers(esc_b, sizeof esc_b);
  // Sent only ahead of the first page, even in a duplex job.
  if (canon.duplex && canon.pages_done == 0) buffers(esc_dollar, sizeof esc_dollar);
  // The page number starts at 1 and takes one byte, so it wraps to 0 at the 256th page.
  put_byte(0x1B), put_byte(0x28), put_byte(0x71), put16le(1), put_byte(static_cast<uint8_t>(canon.pages_done + 1));
  // The vertical resolution goes before the horizontal one.
  put_byte(0x1B), put_byte(0x28), put_byte(0x64), put16le(4), put16(canon.y_res), put16(canon.x_res);
  write_t_parameters();
  put_byte(0x1B), put_byte(0x28), put_byte(0x63), put16le(canon.c_length);
  put_byte(static_cast<uint8_t>(canon.c_first)), put_byte(static_cast<uint8_t>(canon.c_second));
  if (canon.c_length >= 3) put_byte(static_cast<uint8_t>(canon.c_third));
  // Runs only for a length of 6; lengths 2 and 3 are complete before it.
  for (int32_t i = 3; i < canon.c_length && i < 6; ++i) put_byte(static_cast<uint8_t>(canon.c_extra[i - 3]));
  if (canon.borderless || canon.model_level > 2 || page.size_params[2] != 0) {
    // 0x2E is 46 bytes: four 16-bit sizes, three 16-bit values ending in the margin unit, and
    // eight 32-bit margins, so 8 + 6 + 32.
    put_byte(0x1B), put_byte(0x28), put_byte(0x70), put16le(0x2E);
    if (is_model("Pro9500") && canon.borderless) {
      for (int i = 0; i < 8; ++i) put_byte(0);
    } else {
      put16(canon.printable_length), put16(0), put16(canon.printable_width), put16(canon.size_value2);
    }
    put16(0), put16(0), put16(canon.margin_unit);
    for (int32_t v : canon.margins) put32(static_cast<uint32_t>(v));
  } else if (canon.unit_flag) {
    put_byte(0x1B), put_byte(0x28), put_byte(0x70), put16le(8);
    put16(canon.printable_length), put16(0), put16(canon.printable_width), put16(canon.size_value2);
  } else {
    put_byte(0x1B), put_byte(0x28), put_byte(0x67), put16le(4);
    // The sizes take one byte each here, which is why mode 1 counts them in the coarser unit.
    put_byte(static_cast<uint8_t>(canon.printable_length)), put_byte(1);
    put_byte(static_cast<uint8_t>(canon.printable_width)), put_byte(static_cast<uint8_t>(canon.size_value2));
  }
  put_byte(0x1B), put_byte(0x28), put_byte(0x6C);
  if (canon.model_level < 3) {
    put16le(2), put_byte(static_cast<uint8_t>(canon.l_first)), put_byte(static_cast<uint8_t>(canon.l_second));
    if (canon.pages_done == 0) {
      static const uint8_t esc_r[6] = {0x1B, 0x28, 0x72, 0x01, 0x00, 0x61};
      buffers(esc_r, sizeof esc_r);
    }
  } else {
    // The count is l_length itself, so its usual 3 covers the two values and the closing zero.
    put_byte(static_cast<uint8_t>(canon.l_length)), put_byte(0);
    put_byte(static_cast<uint8_t>(canon.l_first)), put_byte(static_cast<uint8_t>(canon.l_second));
    if (canon.l_length > 2) put_byte(0);
  }
  if (canon.model_level >= 6) {
    put_byte(0x1B), put_byte(0x28), put_byte(0x76), put16le(1);
    put_byte((is_model("MB5300") || is_model("MB5400")) ? 3 : 0);
    if (is_model("Pro100") || is_model("Pro10") || is_model("Pro1")) {
      static const uint8_t esc_m[6] = {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x00};
      buffers(esc_m, sizeof esc_m);
    }
  }
  put_byte(0x1B), put_byte(0x28), put_byte(0x49), put16le(1), put_byte(canon.band_mode ? 1 : 0);
  if (canon.band_mode) {
    put_byte(0x1B), put_byte(0x28), put_byte(0x4A), put16le(1), put_byte(static_cast<uint8_t>(canon.band_height));
    // The count comes from active_heads, while the loop decides which letters go out. Both must
    // agree on which heads are in use, or the printer reads the next command at the wrong place.
    put_byte(0x1B), put_byte(0x28), put_byte(0x4C), put16le(canon.active_heads);
    for (int32_t i = 0; i < canon.num_heads; ++i)
      if (heads[i] && heads[i]->colour != CANON_NONE) put_byte(heads[i]->letter);
  }
}

// The order is fixed: the set-up decides how many heads are needed, the buffers are made for them,
// and the headers use both. The document header goes out only while no page is done.
int32_t canon_class::driver_page_start() {
  // Buffers of a page that was started but not ended are still held here, and they must go before
  // new ones are made.
  free_page_buffers();
  int32_t r = setup_printer_info();
  if (r != RES_OK) return r;
  if ((r = alloc_head_buffers()) != RES_OK) return r;
  if (canon.pages_done == 0 && (r = write_document_header()) != RES_OK) return r;
  sw.line_counter = 0;
  sw.direction = 0;
  if (weave) sw.last_fed = -(weave->window * weave->step);
  canon.head_pos = 0;
  page_open = 1;
  write_page_header();
  if ((r = write_buffer(0)) != RES_OK) return r;
  if (canon.soft_weave && sw.i320_family) return softweave_page_header();
  return RES_OK;
}

// Can be called at any time and more than once, since each pointer is set to null after freeing.
// The lines of a head go before the array that holds them, and the head itself goes last.
void canon_class::free_page_buffers() {
  free_weaving();
  for (int32_t i = 0; i < CANON_MAX_HEADS; ++i) {
    if (!heads[i]) continue;
    // A head may be only partly built if its allocation failed, so the line array and each slot
    // are tested.
    for (int32_t s = 0; heads[i]->line && s < heads[i]->slots; ++s)
      if (heads[i]->line[s]) g_support->memfree(heads[i]->line[s]);
    if (heads[i]->line) g_support->memfree(heads[i]->line);
    if (heads[i]->length) g_support->memfree(heads[i]->length);
    g_support->memfree(heads[i]);
    heads[i] = nullptr;
  }
  if (pack_buffer) g_support->memfree(pack_buffer);
  if (pack_table) g_support->memfree(pack_table);
  pack_buffer = pack_table = nullptr;
  for (uint8_t *&p : split_plane) {
    if (p) g_support->memfree(p);
    p = nullptr;
  }
  page_open = 0;
}

// Sends what is still held back before closing the page. The buffers are freed and the page
// counted only after the trailer went out; after an error they stay until the next page start or
// the destructor.
int32_t canon_class::driver_page_end() {
  int32_t r = RES_OK;
  if (canon.soft_weave && weave) {
    // Lines are still waiting in the weave, so it is stepped on until they are out. A step without
    // a pass sends nothing.
    for (int32_t i = 0; i < sw.flush_count && r == RES_OK; ++i) {
      int32_t has_pass = 0;
      r = weave_get_head(&has_pass);
      if (r == RES_OK && has_pass) r = send_pass();
    }
    if (r == RES_OK) r = softweave_trailer();
  } else {
    // Delayed colours still hold lines, so the heads are fed on by the largest delay to bring the
    // last ones out.
    for (int32_t i = 0; i < canon.max_delay && r == RES_OK; ++i) r = head_feed();
  }
  if (r != RES_OK) return r;
  static const uint8_t trailer[15] = {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01, 0x0C, 0x1B, 0x28, 0x62, 0x01, 0x00, 0x00};
  // The array has one byte more than its 14 values, and that byte must not be sent.
  buffers(trailer, 14);
  if ((r = write_buffer(0)) != RES_OK) return r;
  free_page_buffers();
  ++canon.pages_done;
  return RES_OK;
}

int32_t canon_class::driver_document_end() {
  // An odd page count leaves the last sheet without a back, so an empty page is added: three pages
  // become four.
  if (canon.duplex && (canon.pages_done & 1)) {
    driver_page_start();
    driver_page_end();
  }
  reset_command_buffer();
  put_byte(0x1B), put_byte(0x40);
  // Closes the job that write_document_header opened with ivec_start(0), so it has to come after
  // the last printer command.
  ivec_end(0);
  return write_buffer(0);
}

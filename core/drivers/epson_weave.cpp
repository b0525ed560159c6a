// The Epson head model and microweave: nozzle rows and head layouts, the feed
// sequences of a weave cycle, head buffers that collect the lines one head position
// prints, and the pass output with ESC i (or ESC .) rows.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/drivers/epson_class.h"
#include "core/os/shuffle_dots.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"

// Turns raster lines into head passes: each incoming line is split by horizontal pass, stored in
// the nozzle row of a head position that will cross it, and sent once no further line can reach
// that position. generate_head_struct must run first, because calculate_weave_parameters takes
// pitches and offsets from its table, and alloc_head_buffers sizes and places the positions from
// both. weave_print_line then runs once per line: add_line_passes and head_addpass store the dots,
// and next_line prints and re-places finished positions. The walk state shared by these steps
// lives in wp, above all current_line, y_nexthead, feed_index and last_fed_line.
#define EPSON_NO_BUFFER 1
// where a spare top pass waits: below every line, and safe to shift by colour offsets
#define EPSON_IDLE_TOP 0x3FFFFFFF

namespace {

const uint8_t ESC = 0x1B;

// Row n: a permutation of 0 .. n-1 for the line phases and the pass order.
const uint8_t modulo_order[17][16] = {
    {0},
    {0},
    {1, 0},
    {1, 2, 0},
    {3, 1, 2, 0},
    {3, 4, 1, 2, 0},
    {3, 5, 1, 4, 2, 0},
    {5, 3, 6, 1, 4, 2, 0},
    {7, 3, 5, 1, 6, 2, 4, 0},
    {4, 8, 3, 6, 1, 7, 2, 5, 0},
    {5, 9, 3, 7, 1, 4, 8, 2, 6, 0},
    {5, 10, 3, 9, 7, 1, 4, 8, 2, 6, 0},
    {11, 7, 3, 9, 5, 1, 10, 6, 2, 8, 4, 0},
    {11, 7, 12, 3, 9, 5, 1, 10, 6, 2, 8, 4, 0},
    {11, 5, 9, 3, 13, 7, 1, 10, 4, 8, 2, 12, 6, 0},
    {13, 5, 9, 14, 3, 11, 7, 1, 12, 4, 8, 2, 10, 6, 0},
    {15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8, 0},
};

// Colour slots in output order with their ESC/P 2 colour codes.
struct colour_slot {
  uint8_t colour;
  // Nine-bit form: ESC ( r sends it as two bytes, while ESC i needs it folded into one, so
  // print_headbuffer moves the high byte into the upper nibble. For example 0x101 becomes 0x11.
  uint16_t code;
};
// print_headbuffer walks this table, so its order is the order in which the colours of one pass
// reach the printer. colour_code takes the first entry for a slot and may then override the code
// by model and paper.
const colour_slot colour_slots[] = {
    {EPSON_BLACK, 0x000},       {EPSON_MAGENTA, 0x001},      {EPSON_CYAN, 0x002},        {EPSON_YELLOW, 0x004},
    {EPSON_GREY, 0x100},        {EPSON_LIGHTMAGENTA, 0x101}, {EPSON_LIGHTCYAN, 0x102},   {EPSON_LIGHTYELLOW, 0x104},
    {EPSON_RED, 0x007},         {EPSON_ORANGE, 0x00A},       {EPSON_GREEN, 0x00B},       {EPSON_BLUE, 0x008},
    {EPSON_WHITE, 0x009},       {EPSON_LIGHTGREY, 0x030},    {EPSON_LIGHTLIGHTGREY, 0x030}, {EPSON_BLACK2, 0x040},
    {EPSON_BLACK3, 0x080},      {EPSON_BLACK4, 0x0C0},       {EPSON_MAGENTA2, 0x041},    {EPSON_CYAN2, 0x042},
    {EPSON_YELLOW2, 0x044},
};

// A simple head layout: colour offsets, the largest offset and the pitch multiplier.
struct layout_offset {
  uint8_t colour;
  uint16_t offset;
};

struct simple_layout {
  // Unused places are null by aggregate initialisation, and the matching loop stops at the first
  // null, so names must be filled from the front.
  const char *models[5];
  int32_t need_colour;
  // Demands weave_code % 16 to be nonzero, which is the same test that selects the interleaved
  // feed sequence instead of the sequential one.
  int32_t need_low_nibble;
  // The row is skipped when y is less than or equal to this value, so 359 lets 360 dpi through.
  int32_t y_above;   // y must be above this (0: any)
  int32_t y_not;     // y must not be this (0: any)
  // Counted in head positions after the multiplier has been applied. Entries with offset 0 are
  // skipped when the row is applied, so a colour that stays at the top of the head need not be
  // listed.
  layout_offset offsets[6];
  // Must equal the largest offset above: y_cover grows by it, and shifted_range subtracts it to
  // find the last line a colour can print.
  uint16_t max_offset;
  // Factor by which nozzle positions are spread. With 2, nozzles 0, 1, 2 sit at positions 0, 2, 4,
  // and an offset of 1 moves a colour to 1, 3, 5.
  uint16_t multiplier;
  int32_t interleaved;
  int32_t nozzle_skip;
  // Used as a printlogfile format with the channel count as its one argument, so a text may hold
  // at most one integer conversion.
  const char *log;
};

// Colours stacked below one another in the head: with 120, 120 and 60, yellow starts at position
// 0, magenta at 60, cyan and black at 120. These rows set interleaved, which triples the head
// buffers later, because one line is printed by different colours at very different head
// positions.
const simple_layout early_layouts[] = {
    {{"C70", "C82", "D120", "XP305", "B1100"}, 1, 0, 0, 0,
     {{EPSON_BLACK, 120}, {EPSON_CYAN, 120}, {EPSON_MAGENTA, 60}}, 120, 1, 1, 0,
     "epson::setup_printer_info: c70 nonstandard head layout"},
    {{"C64"}, 1, 0, 0, 0, {{EPSON_BLACK, 60}, {EPSON_CYAN, 60}, {EPSON_MAGENTA, 30}}, 60, 1, 1, 0,
     "epson::setup_printer_info: c64 nonstandard head layout"},
    {{"SX110"}, 1, 0, 0, 0, {{EPSON_BLACK, 60}, {EPSON_CYAN, 60}, {EPSON_MAGENTA, 30}}, 60, 1, 1, 0,
     "epson::setup_printer_info: sx110 nonstandard head layout"},
    {{"SX420"}, 1, 0, 0, 0, {{EPSON_BLACK, 86}, {EPSON_CYAN, 86}, {EPSON_MAGENTA, 43}}, 86, 1, 1, 0,
     "epson::setup_printer_info: sx420 nonstandard head layout"},
    {{"ET3700", "ET14100"}, 1, 1, 0, 0, {{EPSON_BLACK, 272}, {EPSON_CYAN, 272}, {EPSON_MAGENTA, 136}}, 272, 1, 1, 0,
     "epson::setup_printer_info: et3700 nonstandard head layout"},
};

// Here the colours differ by half a nozzle step, not by whole blocks: the multiplier 2 opens a gap
// between neighbouring nozzles and the offset 1 places the listed colours in it.
const simple_layout late_layouts[] = {
    {{"STP950"}, 1, 1, 0, 0, {{EPSON_BLACK, 1}}, 1, 2, 0, 0, "epson::setup_printer_info: stp950 nonstandard head layout"},
    {{"STP2100"}, 1, 1, 0, 0, {{EPSON_GREY, 1}, {EPSON_LIGHTCYAN, 1}, {EPSON_LIGHTMAGENTA, 1}}, 1, 2, 0, 0,
     "epson::setup_printer_info: stp2100 nonstandard head layout"},
    {{"RX640", "RX560", "R285", "STP1400"}, 1, 1, 0, 90, {{EPSON_BLACK, 1}, {EPSON_CYAN, 1}, {EPSON_LIGHTMAGENTA, 1}}, 1,
     2, 0, 0, "epson::setup_printer_info: stp1400 nonstandard head layout"},
};

// Three positions per nozzle step, so a colour may sit at 0, 1 or 2. At 120 dpi these rows do not
// apply and the search goes on.
const simple_layout dx_layouts[] = {
    {{"DX4250"}, 1, 1, 0, 120, {{EPSON_BLACK, 2}, {EPSON_MAGENTA, 1}, {EPSON_YELLOW, 2}}, 2, 3, 0, 0,
     "epson::setup_printer_info: dx4250 nonstandard head layout"},
    {{"BX610"}, 1, 1, 0, 120, {{EPSON_MAGENTA, 1}, {EPSON_YELLOW, 1}}, 1, 3, 0, 0,
     "epson::setup_printer_info: bx610 nonstandard head layout"},
};

// Class-4 models at more than 359 dpi with a colour weave (the rows that need no
// further condition).
const simple_layout class4_layouts[] = {
    {{"R2400", "R3000", "P800", "P600"}, 1, 1, 359, 0,
     {{EPSON_CYAN, 1}, {EPSON_YELLOW, 1}, {EPSON_LIGHTMAGENTA, 1}, {EPSON_GREY, 1}}, 1, 2, 0, 0,
     "epson::setup_printer_info: r2400 nonstandard head layout"},
    {{"L8050"}, 1, 1, 359, 0, {{EPSON_YELLOW, 1}, {EPSON_LIGHTCYAN, 1}, {EPSON_LIGHTMAGENTA, 1}}, 1, 2, 0, 0,
     "epson::setup_printer_info: l8050 nonstandard head layout numchannels=%d"},
    {{"XP15000"}, 1, 1, 359, 0,
     {{EPSON_BLACK, 1}, {EPSON_MAGENTA, 1}, {EPSON_LIGHTMAGENTA, 1}, {EPSON_RED, 1}}, 1, 2, 0, 0,
     "epson::setup_printer_info: xp15000 nonstandard head layout"},
    {{"PX700W"}, 1, 1, 359, 0, {{EPSON_YELLOW, 1}, {EPSON_LIGHTCYAN, 1}, {EPSON_LIGHTMAGENTA, 1}}, 1, 2, 0, 0,
     "epson::setup_printer_info: px700w nonstandard head layout"},
    {{"D700"}, 1, 1, 359, 0, {{EPSON_BLACK, 1}, {EPSON_CYAN, 1}, {EPSON_MAGENTA, 1}}, 1, 2, 0, 0,
     "epson::setup_printer_info: surelab d700 nonstandard head layout"},
};

}  // namespace

// head structure

void epson_class::index_colour_rows() {
  // Walks the rows backwards so that the last write for a colour is its lowest row. The other
  // methods treat a colour's rows as the span from colour_first_row to colour_first_row +
  // colour_rows - 1, so the rows of a colour must be contiguous, and this has to run after the
  // last row was added.
  head_simple &h = *head_struct;
  memset(h.colour_first_row, 0, sizeof h.colour_first_row);
  memset(h.colour_rows, 0, sizeof h.colour_rows);
  for (int r = h.rows - 1; r >= 0; --r) {
    uint8_t c = h.row[r].colour;
    // Both arrays are indexed by colour slot, so a row with an ink outside them is left out of the
    // index.
    if (c >= EPSON_COLOUR_SLOTS) continue;
    h.colour_first_row[c] = static_cast<uint16_t>(r);
    ++h.colour_rows[c];
  }
}

// Adds one head's rows for a second head slot.
int32_t epson_class::add_head_rows(uint8_t slot) {
  // The new rows start again at position 0 and carry no offset. The caller therefore calls set()
  // afterwards, which spreads old and new rows alike and gives the second head its offset. The
  // size test comes before the first append, so a refused call leaves the table as it was.
  head_simple &h = *head_struct;
  if (h.rows + h.nozzles_per_color > EPSON_MAX_ROWS) {
    g_os->errormessage("epson::setup_printer_info: too many nozzles");
    return RES_BAD_DATA;
  }
  for (int k = 0; k < h.nozzles_per_color; ++k) {
    epson_nozzle_row &r = h.row[h.rows++];
    r.colour = slot;
    r.position = static_cast<uint16_t>(k);
    r.nozzle = static_cast<uint16_t>(k);
    r.count = h.nozzles_per_color;
  }
  return RES_OK;
}

// Rebuilds the whole table from the page settings; the block is allocated once and cleared on each
// call. The order counts: added split channels must be known before rows are made, the DTF halving
// must come before nozzles_per_color is taken, the layout may append rows and spread positions,
// and the offsets are added to the positions once at the end.
int32_t epson_class::generate_head_struct() {
  if (!head_struct) {
    head_struct = static_cast<head_simple *>(g_support->newmem(sizeof(head_simple), "epson::head_simple"));
    if (!head_struct) return RES_NO_MEMORY;
  }
  head_simple &h = *head_struct;
  memset(&h, 0, sizeof h);
  // find_head_buffer builds this lookup when it finds it empty, so clearing it here keeps a lookup
  // of the former rows from being used with the new ones.
  row_of_position.clear();
  epson_info &e = epson;
  const int32_t Y = page.printer_dpi_y;
  h.color_nozzles = static_cast<uint16_t>(page.cartridge_params[0]);
  h.color_pitch = static_cast<uint16_t>(page.cartridge_params[1]);
  h.black_nozzles = static_cast<uint16_t>(page.cartridge_params[2]);
  h.black_pitch = static_cast<uint16_t>(page.cartridge_params[3]);
  // Codes below 16 mean one nozzle whose pitch equals the resolution. Nozzle spacing and unit
  // pixels then both become 1, so the weave has a single pass and each line is printed by its own
  // head position.
  if (e.weave_code < 16) {
    h.color_nozzles = h.black_nozzles = 1;
    h.color_pitch = h.black_pitch = static_cast<uint16_t>(Y);
  }
  g_os->printlogfile("epson::setup_printer_info: color nozzles:%d color spacing:%d black nozzles:%d black spacing:%d",
                     h.color_nozzles, h.color_pitch, h.black_nozzles, h.black_pitch);
  if (is_model("STC480") && e.color_mode == 1 && e.dot_size == 16) {
    g_os->printlogfile("epson::setup_printer_info: stc480 reducing nozzle number");
    e.color_mode = 2;
  }
  e.nozzle_skip = 0;
  if (is_model("SX110") || is_model("SX420")) {
    e.nozzle_skip = 1;
  } else if (e.color_mode == 2 && (is_model("XP510") || is_model("XP800") || is_model("ET8550") || is_model("L8050") ||
                                   is_model("XP15000"))) {
    // Each 4-bit cyan or magenta channel gets a companion entry behind the existing ones, using
    // the light slot of the same colour as a second row of nozzles. channels.numchannels stays as
    // it is, so weave_print_line reads no input data for the companion; it fills it from the
    // second half of the split, through split_channel.
    int32_t count = e.num_channels;
    for (int c = 0; c < channels.numchannels && count < ACCESS_MAX_CHANNELS; ++c) {
      channelinfo_entry &ch = channels.channel[c];
      if (ch.bits != 4 || (ch.ink != EPSON_CYAN && ch.ink != EPSON_MAGENTA) || ch.ink >= 20) continue;
      channelinfo_entry &added = channels.channel[count];
      added = ch;
      added.ink = ch.ink == EPSON_CYAN ? EPSON_LIGHTCYAN : EPSON_LIGHTMAGENTA;
      added.bits = 3, added.planes = 1, added.level_count = 4;
      if (ch.ink == EPSON_CYAN) g_os->printlogfile("epson::setup_printer_info: xp800 split pixel mode");
      h.split_planes[ch.ink] = 2;
      h.split_channel[ch.ink] = static_cast<uint16_t>(count);
      g_os->printlog("epson_info.num_channels was %d ", count);
      ++count;
      g_os->printlogfile("now %d ", count);
      // Each half of a split pixel carries two bits, so buffer sizes and the horizontal pass split
      // must count two bits per pixel from here on.
      e.bits_per_pixel = 2;
      h.split = 1;
    }
    e.num_channels = static_cast<uint16_t>(count);
  }
  // A single nozzle cannot be halved, since 1 / 2 would leave no nozzle at all, so the mode is
  // dropped for that head.
  h.dtf = h.color_nozzles == 1 ? 0 : channels.dtf;
  e.dtf = h.dtf;
  if (h.dtf) {
    // Each half of the head serves one group of channels. With 181 nozzles the count becomes 90
    // and the offset 181 - 90 = 91, so for an odd number the lower half starts one nozzle further
    // down and the halves never overlap.
    uint16_t c = h.color_nozzles / 2;
    h.dtf_offset = static_cast<uint16_t>(h.color_nozzles - c);
    h.color_nozzles = h.black_nozzles = c;
  }
  e.dtf_offset = h.dtf_offset;
  if (e.color_mode == 1) {
    h.weave_pitch = h.nozzle_pitch = h.black_pitch;
    h.nozzles_per_color = h.black_nozzles;
  } else {
    h.weave_pitch = h.nozzle_pitch = h.color_pitch;
    h.nozzles_per_color = h.color_nozzles;
  }
  // a head without nozzles or pitch cannot be modelled (and would divide by zero)
  if (!h.nozzles_per_color || !h.nozzle_pitch) {
    g_os->errormessage("epson::generate_head_struct: no nozzles or no nozzle pitch");
    return RES_BAD_DATA;
  }
  // Number of positions from the head's top to its last nozzle. The multiplier and the largest
  // colour offset enlarge it further down, and place_head_buffer derives the last printable line
  // as (y_cover - 1) * unit_pixels + top.
  h.y_cover = h.nozzles_per_color;
  // Checked for all channels together before the fill loop, which writes into a fixed array
  // without testing again.
  if (static_cast<uint32_t>(h.nozzles_per_color) * e.num_channels > EPSON_MAX_ROWS) {
    g_os->errormessage("epson::generate_head_struct: too many nozzles");
    return RES_BAD_DATA;
  }
  h.rows = 0;
  // Rows are laid out channel by channel, which gives each colour the contiguous span that
  // index_colour_rows relies on.
  for (int c = 0; c < e.num_channels; ++c) {
    for (int k = 0; k < h.nozzles_per_color; ++k) {
      epson_nozzle_row &r = h.row[h.rows++];
      r.colour = channels.channel[c].ink;
      r.position = static_cast<uint16_t>(k);
      r.nozzle = static_cast<uint16_t>(k);
      r.count = h.nozzles_per_color;
    }
  }
  h.y_multiplier = 1;
  h.first_head = (is_model("ET3700") || is_model("ET14100")) ? 1 : 0;
  e.first_head = h.first_head;
  int32_t r = apply_head_layout();
  if (r != RES_OK) return r;
  if (h.dtf) {
    for (int c = 0; c < e.num_channels; ++c) {
      uint8_t ink = channels.channel[c].ink;
      if (ink >= EPSON_COLOUR_SLOTS) continue;
      h.dtf_rows[ink] = 0;
      if (!h.nonstandard) h.color_offset[ink] = 0;
      // Exactly one of the two channel groups moves to the lower half: with white_on_top zero it
      // is the channels marked dtf_channel, otherwise the unmarked ones. With an offset of 90 and
      // a multiplier of 1, such a colour starts at position 90.
      if ((channels.channel[c].dtf_channel != 0) != (page.dtf_white_on_top != 0)) {
        h.color_offset[ink] = static_cast<uint16_t>(h.color_offset[ink] + h.dtf_offset * h.y_multiplier);
        // print_headbuffer sends this many blank rows ahead of the colour's own rows, so the
        // printer still gets a band that starts at the top of the full head.
        h.dtf_rows[ink] = h.dtf_offset;
      }
    }
    h.nonstandard = 1;
    h.color_max_offset = static_cast<uint16_t>(h.color_max_offset + h.dtf_offset * h.y_multiplier);
    g_os->printlogfile("epson::setup_printer_info: dtf_mode dtf_nozzle_offset=%d head_simple.nozzles_per_color=%d",
                       h.dtf_offset, h.nozzles_per_color);
  }
  // Offsets are folded into the positions here, after layout and DTF have both contributed, so a
  // position is the nozzle's true distance from the head's top. find_head_buffer depends on this
  // and looks up a position without subtracting the offset again.
  if (h.nonstandard) {
    for (int i = 0; i < h.rows; ++i) {
      uint8_t c = h.row[i].colour;
      if (c < EPSON_COLOUR_SLOTS) h.row[i].position = static_cast<uint16_t>(h.row[i].position + h.color_offset[c]);
    }
    h.y_cover = static_cast<uint16_t>(h.y_cover + h.color_max_offset);
    g_os->printlogfile("epson::setup_printer_info: color_interleave head.y_cover=%d epson_info.color_max_offset=%d",
                       h.y_cover, h.color_max_offset);
  }
  e.color_max_offset = h.color_max_offset;
  index_colour_rows();
  return RES_OK;
}

// The model layouts; the first matching one applies.
int32_t epson_class::apply_head_layout() {
  // The tests run from special to general and return on the first match, so their order decides
  // where a model fits more than one. A matching branch may append rows but does not add offsets
  // to positions; generate_head_struct does that afterwards. With no match the table stays as
  // built and RES_OK is returned.
  head_simple &h = *head_struct;
  epson_info &e = epson;
  const int32_t colour = e.color_mode == 2, low = (e.weave_code % 16) != 0, Y = page.printer_dpi_y;
  const int32_t v3 = e.paper_value3, seven = e.num_channels == 7;
  int32_t r;
  // Changes the offsets of the listed colours and leaves the others as they were, zero unless set
  // earlier. A multiplier above 1 scales pitch, cover and positions in place, so one layout may
  // use such a multiplier once. weave_pitch is left alone: with pitch 180, multiplier 2 and 720
  // dpi, unit_pixels is 720 / 360 = 2 while nozzle_spacing stays 720 / 180 = 4.
  auto set = [&](std::initializer_list<layout_offset> offsets, uint16_t most, uint16_t m, int32_t interleaved) {
    for (const layout_offset &o : offsets) h.color_offset[o.colour] = o.offset;
    h.color_max_offset = most;
    h.nonstandard = 1;
    h.interleaved = static_cast<uint16_t>(interleaved);
    if (m > 1) {
      h.nozzle_pitch = static_cast<uint16_t>(h.nozzle_pitch * m);
      h.y_cover = static_cast<uint16_t>(h.y_cover * m);
      for (int i = 0; i < h.rows; ++i) h.row[i].position = static_cast<uint16_t>(h.row[i].position * m);
      h.y_multiplier = m;
    }
  };
  // Returns 1 when the row was applied and 0 when the caller should try the next. The offsets are
  // copied one by one because set() takes a braced list; the call with an empty list then applies
  // the rest of the row.
  auto simple = [&](const simple_layout &l) -> int32_t {
    int32_t hit = 0;
    for (int k = 0; k < 5 && l.models[k] && !hit; ++k) hit = is_model(l.models[k]);
    if (!hit || (l.need_colour && !colour) || (l.need_low_nibble && !low) || (l.y_above && Y <= l.y_above) ||
        (l.y_not && Y == l.y_not))
      return 0;
    g_os->printlogfile(l.log, e.num_channels);
    for (const layout_offset &o : l.offsets)
      if (o.offset) h.color_offset[o.colour] = o.offset;
    set({}, l.max_offset, l.multiplier, l.interleaved);
    if (l.nozzle_skip || is_model("XP305") || is_model("B1100")) e.nozzle_skip = 1;
    return 1;
  };
  // twin heads: a second head per colour, a line goes to it by parity
  auto twin = [&](const char *log3c) -> int32_t {
    // Appends the second head's rows without any shift. The caller's set() then doubles the
    // positions and gives the two heads different parity, which is what remap_colour tests to pick
    // a head for a line. A second black is added in colour mode only if the first channel is
    // black.
    const int32_t before = h.rows;
    if (e.color_mode == 1) {
      if ((r = add_head_rows(EPSON_BLACK2)) != RES_OK) return r;
    } else {
      if (channels.channel[0].ink == EPSON_BLACK) {
        if ((r = add_head_rows(EPSON_BLACK2)) != RES_OK) return r;
      } else {
        g_os->printlogfile(log3c);
      }
      const uint8_t slots[] = {EPSON_YELLOW2, EPSON_MAGENTA2, EPSON_CYAN2};
      for (uint8_t s : slots)
        if ((r = add_head_rows(s)) != RES_OK) return r;
    }
    g_os->printlogfile("epson::setup_printer_info: number of nozzles increased from %d to %d", before, h.rows);
    h.twin_heads = 1;
    return RES_OK;
  };

  if (is_model("STC480") && colour) {
    g_os->printlogfile("epson::setup_printer_info: stc480 nonstandard head layout");
    set({{EPSON_BLACK, 16}, {EPSON_MAGENTA, 16}, {EPSON_YELLOW, 32}}, 32, 1, 1);
    return RES_OK;
  }
  if (is_model("XP800") || is_model("XP510")) channels.black_code = v3 == 2 ? 1 : 2;
  // Four positions per nozzle step need a fine line raster. With a pitch of 180, 720 dpi gives
  // unit_pixels 720 / 720 = 1, while 360 dpi would give 0, which calculate_weave_parameters
  // refuses.
  if (is_model("XP800") && colour && Y > 360) {
    g_os->printlogfile("epson::setup_printer_info: xp800 nonstandard head layout");
    set({{EPSON_BLACK, static_cast<uint16_t>(v3 == 2 ? 2 : 3)}, {EPSON_MAGENTA, 3}, {EPSON_YELLOW, 1},
         {EPSON_LIGHTMAGENTA, 3}},
        3, 4, 0);
    return RES_OK;
  }
  // Black-only printing with this paper value uses a second black row. The first takes the odd
  // positions and the second the even ones, so even phases are remapped to EPSON_BLACK2.
  if (is_model("XP800") && e.color_mode == 1 && v3 == 2 && Y > 180) {
    g_os->printlogfile("epson::setup_printer_info: XP800 twin black heads");
    const int32_t before = h.rows;
    if ((r = add_head_rows(EPSON_BLACK2)) != RES_OK) return r;
    g_os->printlogfile("epson::setup_printer_info: XP800 number of nozzles increased from %d to %d", before, h.rows);
    set({{EPSON_BLACK, 1}, {EPSON_BLACK2, 0}}, 1, 2, 0);
    h.twin_heads = 1;
    return RES_OK;
  }
  if (is_model("XP510") && colour && Y > 180) {
    g_os->printlogfile("epson::setup_printer_info: xp510 nonstandard head layout");
    set({{EPSON_BLACK, static_cast<uint16_t>(v3 == 2 ? 0 : 1)}, {EPSON_MAGENTA, 1}, {EPSON_LIGHTMAGENTA, 1}}, 1, 2, 0);
    return RES_OK;
  }
  if (is_model("STC300") && colour) {
    g_os->errormessage("epson::setup_printer_info: stc300 nonstandard head layout not yet supported");
    return RES_BAD_DATA;
  }
  for (const simple_layout &l : early_layouts)
    if (simple(l)) return RES_OK;
  if ((is_model("T3100") || is_model("WFC5890")) && Y >= 301) {
    g_os->printlogfile("epson::setup_printer_info: sc-t3100 wfc5890 twin heads");
    if ((r = twin("epson::setup_printer_info: sc-t3100 wfc5890 3c mode")) != RES_OK) return r;
    set({{EPSON_BLACK2, 1}, {EPSON_YELLOW2, 1}, {EPSON_MAGENTA2, 1}, {EPSON_CYAN2, 1}}, 1, 2, 0);
    return RES_OK;
  }
  if ((is_model("WF7610") || is_model("WF7710")) && low && (colour || Y >= 301)) {
    const int32_t w10 = is_model("WF7610");
    if (colour) {
      g_os->printlogfile(w10 ? "epson::setup_printer_info: wf7610 nonstandard head layout nozzles=%d"
                             : "epson::setup_printer_info: wf7710 nonstandard head layout nozzles=%d",
                         h.rows);
      // This first call uses multiplier 1, so the positions are still unspread when the twin
      // branch below calls set() again with 2.
      if (w10) set({{EPSON_CYAN, 273}, {EPSON_MAGENTA, 136}}, 273, 1, 1);
      else set({{EPSON_BLACK, 272}, {EPSON_CYAN, 272}, {EPSON_MAGENTA, 136}}, 272, 1, 1);
    } else {
      set({{EPSON_CYAN, 272}, {EPSON_MAGENTA, 136}}, 0, 1, 1);
    }
    const int32_t any_margin = page.margin_left || page.margin_right || page.margin_top || page.margin_bottom;
    if (Y > 300 && any_margin) {
      if (colour) g_os->printlogfile(w10 ? "epson::setup_printer_info: wf7610 twin heads" : "epson::setup_printer_info: wf7710 twin heads");
      const int32_t before = h.rows;
      if ((r = twin("epson::setup_printer_info: wf7610 3c mode")) != RES_OK) return r;
      g_os->printlogfile("epson::setup_printer_info: wf7610 number of nozzles increased from %d to %d", before, h.rows);
      // With doubled positions the block offsets double too, and the second head lies one position
      // lower: cyan at 273 becomes 546 for the first head and 547 for the second, magenta at 136
      // becomes 272 and 273.
      if (!colour) set({{EPSON_BLACK, 0}, {EPSON_BLACK2, 1}}, 1, 2, 1);
      else if (w10)
        set({{EPSON_CYAN, 546}, {EPSON_MAGENTA, 272}, {EPSON_BLACK2, 1}, {EPSON_YELLOW2, 1}, {EPSON_MAGENTA2, 273},
             {EPSON_CYAN2, 547}},
            547, 2, 1);
      else
        set({{EPSON_BLACK, 544}, {EPSON_CYAN, 544}, {EPSON_MAGENTA, 272}, {EPSON_BLACK2, 545}, {EPSON_YELLOW2, 1},
             {EPSON_MAGENTA2, 273}, {EPSON_CYAN2, 545}},
            545, 2, 1);
    }
    return RES_OK;
  }
  for (const simple_layout &l : late_layouts)
    if (simple(l)) return RES_OK;
  if (is_model("WP4525") && low && Y > 150) {
    g_os->printlogfile("epson::setup_printer_info: wp4525 nonstandard head layout");
    const int32_t quad = page.paper_params[0] == 0;
    const int32_t before = h.rows;
    if (quad) {
      g_os->printlogfile("epson::setup_printer_info: wp4525 quad black nozzles");
      const uint8_t slots4[] = {EPSON_BLACK2, EPSON_BLACK3, EPSON_BLACK4};
      const uint8_t slots2[] = {EPSON_BLACK3, EPSON_BLACK4};
      if (Y > 300) {
        for (uint8_t s : slots4)
          if ((r = add_head_rows(s)) != RES_OK) return r;
      } else {
        for (uint8_t s : slots2)
          if ((r = add_head_rows(s)) != RES_OK) return r;
      }
      g_os->printlogfile("epson::setup_printer_info: wp4525 number of nozzles increased from %d to %d", before, h.rows);
      // remap_colour deals black lines out by phase % quad_count, matching the remainder with a
      // slot's offset. With 4, remainder 0 goes to EPSON_BLACK3, 2 to EPSON_BLACK4 and 3 to
      // EPSON_BLACK2, while 1 finds none of these and stays with EPSON_BLACK at offset 1. With 2,
      // remainder 0 goes to EPSON_BLACK3 and 1 to EPSON_BLACK4.
      h.quad_black = 1;
      h.quad_count = static_cast<uint16_t>(Y > 300 ? 4 : 2);
    }
    if (Y > 300) set({{EPSON_BLACK, 1}, {EPSON_YELLOW, 2}, {EPSON_BLACK2, 3}, {EPSON_BLACK4, 2}}, 4, 4, 0);
    else set({{EPSON_BLACK, 99}, {EPSON_YELLOW, 1}, {EPSON_BLACK2, 99}, {EPSON_BLACK4, 1}}, 2, 2, 0);
    return RES_OK;
  }
  for (const simple_layout &l : dx_layouts)
    if (simple(l)) return RES_OK;
  // The last branch: inside it the table rows come first, then the models whose black or grey row
  // changes with the paper or the channel count, and finally a common layout for the rest of the
  // class.
  if ((e.model_class & EPSON_CLASS_R800) && colour && low && Y > 359) {
    for (const simple_layout &l : class4_layouts)
      if (simple(l)) return RES_OK;
    if (is_model("P700")) {
      g_os->printlogfile("epson::setup_printer_info: p700 nonstandard head layout");
      set({{EPSON_BLACK, static_cast<uint16_t>(v3 == 2 ? 1 : 0)}, {EPSON_CYAN, 1}, {EPSON_BLUE, 1},
           {EPSON_LIGHTMAGENTA, 1}, {EPSON_GREY, 1}},
          1, 2, 0);
      channels.black_code = v3 == 2 ? 3 : 2;
    } else if (is_model("R1900")) {
      g_os->printlogfile("epson::setup_printer_info: r1900 nonstandard head layout");
      set({{EPSON_CYAN, 1}, {EPSON_MAGENTA, 1}, {EPSON_RED, 1}, {EPSON_BLACK, static_cast<uint16_t>(seven ? 1 : 0)}}, 1,
          2, 0);
      channels.black_code = seven ? 4 : 3;
    } else if (is_model("ET8550")) {
      g_os->printlogfile("epson::setup_printer_info: et8550 nonstandard head layout numchannels=%d", e.num_channels);
      // The paper value decides which nozzle rows carry black and grey. Value 2 or 3 gives black 0
      // and grey 1, value 4 gives black 1 and grey 0, value 5 puts both at 0, and other values put
      // both at 1. colour_code chooses the matching colour codes by the same value.
      uint16_t black = (v3 < 2 || v3 > 3) ? 1 : 0, grey = v3 == 4 ? 0 : 1;
      if (v3 == 5) black = grey = 0;
      set({{EPSON_MAGENTA, 1}, {EPSON_LIGHTMAGENTA, 1}, {EPSON_LIGHTGREY, 1}, {EPSON_BLACK, black}, {EPSON_GREY, grey}},
          1, 2, 0);
      channels.black_code = v3 == 2 ? 1 : 2;
    } else {
      g_os->printlogfile("epson::setup_printer_info: r800/1800 nonstandard head layout");
      set({{EPSON_MAGENTA, 1}, {EPSON_RED, 1}, {EPSON_WHITE, 1}, {EPSON_BLACK, static_cast<uint16_t>(seven ? 0 : 1)}}, 1,
          2, 0);
      channels.black_code = seven ? 4 : 3;
    }
  }
  return RES_OK;
}

// weave

int32_t epson_class::calculate_weave_parameters_sub(int32_t kind, int32_t feed_value) {
  // Fills feeds[kind] and feed_total[kind] for one cycle: each step aims at a running total of fed
  // lines, nudged to the line phase wanted next, and the feed is the distance from the previous
  // total. It also overwrites modulo_of_step, pass_of_step and weave_string, which are shared by
  // all kinds, so the last call decides them.
  const head_simple &h = *head_struct;
  const int32_t s = wp.nozzle_spacing, hp = wp.horizontal_passes, Y = page.printer_dpi_y;
  int32_t n, u;
  if (kind == EPSON_FEED_TOP) n = u = epson.bl_top_last - epson.bl_top_first + 1;
  else if (kind == EPSON_FEED_BOTTOM) n = u = epson.bl_bottom_last - epson.bl_bottom_first + 1;
  else n = h.nozzles_per_color, u = n - epson.nozzle_skip;
  // Above 360 dpi a part of the nozzles is held back from the feed, so neighbouring cycles
  // overlap. With 90 nozzles the default ratio uses 81 and ratio 1 uses 63. At least two nozzles
  // per phase are kept where the head has that many.
  if (Y > 360) {
    int32_t ratio = epson.weave_ratio == 1 ? 70 : epson.weave_ratio == 2 ? 50 : 90;
    u = n * ratio / 100;
    if (n == 180 && epson.weave_ratio == 0) u = 159;
    if (u < 2 * s) u = n < 2 * s ? n : 2 * s;
  }
  // The upper limit of 16 is the last row of modulo_order. The product test refuses a resolution
  // that is no whole multiple of the pitch: pitch 120 at 300 dpi gives spacing 2, and 240 is not
  // 300.
  if (s < 1 || s > 16 || h.weave_pitch * s != Y) {
    g_os->errormessage("epson::calculate_weave_parameters: wrong nozzle spacing");
    return RES_BAD_DATA;
  }
  // the mode's weave string: per step two feed digits, a phase letter, a pass digit
  const char *str = nullptr;
  // A step such as 05B0 means feed 5 lines, land on phase 1, print pass 0. A string that fails a
  // check is reported and dropped, and the computed sequence is used instead, so a bad string does
  // not fail the job. A nonzero feed_value, used for short borderless zones, bypasses the string.
  if (feed_value == 0 && page.weave[0]) {
    str = page.weave;
    const size_t len = strnlen(page.weave, sizeof page.weave);
    const char *fault = nullptr;
    int32_t y = 0;
    uint8_t marked[16][16] = {};
    // The cycle needs one step for each pair of phase and pass, so with the right length and all
    // pairs marked below, each pair occurs exactly once.
    if (len % 4 || static_cast<int32_t>(len / 4) != wp.total_passes) {
      fault = "epson::calculate_weave_parameters: wrong weave string length";
    } else {
      for (size_t k = 0; k < len / 4 && !fault; ++k) {
        const char *st = str + 4 * k;
        if (st[0] < '0' || st[0] > '9' || st[1] < '0' || st[1] > '9' || st[3] < '0' || st[3] > '9') {
          fault = "epson::calculate_weave_parameters: wrong weave string length";
          break;
        }
        // Adds up the feeds so the phase letter can be compared with the true position. With
        // spacing 4, feeds 5 and 6 give y = 11 and phase 11 % 4 = 3, so the second letter must be
        // D.
        y += (st[0] - '0') * 10 + (st[1] - '0');
        int32_t phase = st[2] - 'A', pass = st[3] - '0';
        if (phase < 0 || phase >= s) fault = "epson::calculate_weave_parameters: wrong modulo";
        else if (phase != y % s) fault = "epson::calculate_weave_parameters: wrong weave feed or modulo";
        else if (pass >= hp) fault = "epson::calculate_weave_parameters: wrong pass";
        else marked[phase][pass] = 1;
      }
      for (int a = 0; a < s && !fault; ++a)
        for (int b = 0; b < hp && !fault; ++b)
          if (!marked[a][b]) fault = "epson::calculate_weave_parameters: incomplete weave";
      // The cycle has to end on phase 0, or the next one would start shifted and its phase letters
      // would no longer hold.
      if (!fault && y % s) fault = "epson::calculate_weave_parameters: wrong weave feed sum";
    }
    if (fault) {
      g_os->errormessage(fault);
      str = nullptr;
    } else {
      // Makes the used nozzle count agree with the string's total feed, which the sum check after
      // the loop requires. A total of 180 lines at spacing 4 means 45 nozzles.
      if (kind != EPSON_FEED_TOP && kind != EPSON_FEED_BOTTOM) u = y / s;
      g_os->printlogfile("epson::calculate_weave_parameters: weave string used, y=%d nozzles used:%d", y, u);
    }
  }
  wp.weave_string = str;
  const int32_t cycle = str ? static_cast<int32_t>(strlen(str) / 4) : wp.total_passes;
  if (cycle < 1 || cycle > EPSON_MAX_STEPS) {
    g_os->errormessage("epson::calculate_weave_parameters: weave cycle of %d steps too long", cycle);
    return RES_BAD_DATA;
  }
  wp.cycle_length = static_cast<uint16_t>(cycle);
  int32_t sum = 0, total = 0, f = 0;
  wp.feed_total[kind] = 0;
  const int32_t package = wp.package ? wp.package : 1;
  for (int32_t i = 0; i < cycle; ++i) {
    int32_t g;
    if (wp.sequential) {
      // Without interleaving the head creeps down one line at a time to fill the gaps between
      // nozzles and then jumps past the printed block. With 32 nozzles at spacing 4 and one pass
      // the feeds are 1, 1, 1 and 125, together 128.
      g = i == cycle - 1 ? n * s : sum + 1;
    } else {
      // Each step advances the ideal total by the used nozzles, and dividing by the horizontal
      // passes below spreads them evenly. For the minimum kind the total stays 0, so each step
      // becomes the shortest forward feed that reaches the next phase.
      if (kind != EPSON_FEED_MINIMUM) total += u;
      if (feed_value) f = (f + feed_value) % s;
      else if (str) f = str[4 * i + 2] - 'A';
      else f = modulo_order[s][(package * (i / (hp * package)) + i % package) % s];
      // With 45 nozzles, spacing 4 and one pass the ideal totals are 45, 90, 135 and 180, and the
      // phases are 3, 1, 2 and 0. The nearest totals on those phases are 43, 89, 134 and 180, so
      // the feeds are 43, 46, 45 and 46. The minimum kind gets totals 3, 5, 6 and 8, so feeds 3,
      // 2, 1 and 2.
      g = total / hp;
      int32_t d = f - (g % s);
      if (d != 0 && d >= s / 2) d -= s;
      g += d;
      while (g <= sum) g += s;
    }
    int32_t hfeed = g - sum;
    int32_t digits = str ? (str[4 * i] - '0') * 10 + (str[4 * i + 1] - '0') : 0;
    if (str && i < cycle - 1 && digits < hfeed) hfeed = digits;
    // In the regular sequence the string's own digits are what the head walk will use, while the
    // other kinds store a computed feed.
    int32_t stored = (str && kind == EPSON_FEED_REGULAR) ? digits : hfeed;
    wp.feeds[kind][i] = static_cast<uint16_t>(stored);
    wp.feed_total[kind] += stored;
    // A step that does not move forward would put two head positions on the same line phase, so
    // the sequence is refused.
    if (hfeed <= 0 || stored <= 0) {
      g_os->errormessage("epson::calculate_weave_parameters: zero feed");
      return RES_BAD_DATA;
    }
    wp.modulo_of_step[i] = static_cast<uint16_t>(f);
    sum = g;
  }
  // One cycle must feed exactly the lines its used nozzles cover, or gaps or double rows would
  // build up from cycle to cycle. The minimum kind is exempt because it feeds less on purpose.
  if (kind != EPSON_FEED_MINIMUM && sum != u * s) {
    g_os->errormessage("epson::calculate_weave_parameters: wrong weave sequence (sum=%d space=%d)", sum, n * s);
    return RES_BAD_DATA;
  }
  // Gives repeated visits to a phase different horizontal passes. A step continues from the last
  // earlier step on its phase, and a first visit starts at j % hp. With spacing 2 and two passes
  // the phases are 1, 0, 1, 0, raw becomes 0, 1, 1, 0 and the passes 1, 0, 0, 1, so both phases
  // get both passes.
  int32_t raw[EPSON_MAX_STEPS];
  for (int32_t j = 0; j < cycle; ++j) {
    int32_t p = j % hp;
    for (int32_t k = 0; k < j; ++k)
      if (wp.modulo_of_step[k] == wp.modulo_of_step[j]) p = (raw[k] + 1) % hp;
    raw[j] = p;
  }
  for (int32_t j = 0; j < cycle; ++j)
    wp.pass_of_step[j] = static_cast<uint16_t>(str ? str[4 * j + 3] - '0' : modulo_order[hp][raw[j]]);
  g_os->printlogfile("nozzlenum=%d used_nozzles=%d cycle_length=%d feed_sum=%d", n, u, cycle, sum);
  g_os->printlog("Sequence ");
  for (int32_t j = 0; j < cycle; ++j)
    g_os->printlog("%d>%d(%d),", wp.feeds[kind][j], wp.modulo_of_step[j], wp.pass_of_step[j]);
  g_os->printlogfile("");
  return RES_OK;
}

// Derives the geometry, then builds the feed sequences, then the zones at the top and bottom of
// the page, and last resets the walk to its start. It needs the finished head table, and
// alloc_head_buffers must follow it because it uses head_buffers, row counts and the reset
// y_nexthead.
int32_t epson_class::calculate_weave_parameters() {
  const head_simple &h = *head_struct;
  const int32_t Y = page.printer_dpi_y, X = page.printer_dpi_x;
  memset(&wp, 0, sizeof wp);
  // Lines per head position. It differs from nozzle_spacing, the lines between two nozzles of a
  // colour, when the layout multiplied nozzle_pitch.
  wp.unit_pixels = static_cast<uint16_t>(Y / h.nozzle_pitch);
  wp.nozzle_spacing = wp.package = static_cast<uint16_t>(Y / h.weave_pitch);
  if (!wp.unit_pixels || !wp.nozzle_spacing) {
    g_os->errormessage("epson::calculate_weave_parameters: wrong nozzle spacing");
    return RES_BAD_DATA;
  }
  const int32_t code = epson.weave_code;
  // The weave code holds the pass count in its upper nibble and the choice of interleaving in the
  // lower one: 0x21 asks for two horizontal passes, interleaved.
  wp.horizontal_passes = code < 16 ? 1 : static_cast<uint16_t>((code >> 4) & 15);
  if (!wp.horizontal_passes) wp.horizontal_passes = 1;
  if (code % 16) {
    // Spacings 6 and 12 deal their phases out in groups of three. With spacing 6 and two passes
    // the order indices run 0, 1, 2, 0, 1, 2 and then 3, 4, 5, 3, 4, 5, so a group gets both
    // passes before the next begins.
    wp.package = static_cast<uint16_t>((wp.nozzle_spacing == 12 || wp.nozzle_spacing == 6) ? 3 : wp.nozzle_spacing);
  } else {
    wp.sequential = 1;
    // Turns on the queue in next_line, which collects black passes lying one line apart and sends
    // them as a batch of this size.
    if (wp.nozzle_spacing > 1) wp.package_count = wp.nozzle_spacing;
  }
  // the passes are dealt out by the chunky-to-planar split, which makes 2 or 4 planes
  if (wp.horizontal_passes != 1 && wp.horizontal_passes != 2 && wp.horizontal_passes != 4) {
    g_os->errormessage("epson::calculate_weave_parameters: %d horizontal passes not supported", wp.horizontal_passes);
    return RES_BAD_DATA;
  }
  wp.total_passes = static_cast<uint16_t>(wp.nozzle_spacing * wp.horizontal_passes);
  if (wp.total_passes > EPSON_MAX_STEPS) {
    g_os->errormessage("epson::calculate_weave_parameters: %d passes exceed the weave table", wp.total_passes);
    return RES_BAD_DATA;
  }
  // Dots per inch within one pass: 1440 dpi in two passes prints 720 each, and print_headbuffer
  // shifts the second pass sideways to fill the gaps.
  wp.pass_resolution = static_cast<uint16_t>(X / wp.horizontal_passes);
  if (!wp.pass_resolution) {
    g_os->errormessage("epson::calculate_weave_parameters: zero pass resolution");
    return RES_BAD_DATA;
  }
  wp.weave_nozzle_pitch = h.weave_pitch;
  // The number of head positions open at once must cover those that can still receive a line. With
  // 4 passes it is 9, for DTF 11, and an interleaved layout triples it further down, giving 27
  // without DTF or borderless printing.
  wp.head_buffers = static_cast<uint16_t>(2 * wp.total_passes + 1);
  if (h.dtf) wp.head_buffers = static_cast<uint16_t>(wp.total_passes / 2 + 2 * wp.total_passes + 1);
  g_os->printlogfile("Microweave information");
  g_os->printlogfile("nozzlespacing=%d package=%d totalpasses=%d unitpixels=%d", wp.nozzle_spacing, wp.package,
                     wp.total_passes, wp.unit_pixels);
  g_os->printlogfile("numbuffers=%d", wp.head_buffers);
  int32_t r;
  g_os->printlogfile("calculate_weave_parameters_sub(min)");
  // The minimum kind comes first because its total decides whether the borderless zones need
  // shorter feeds and sets the length of the build-up.
  if ((r = calculate_weave_parameters_sub(EPSON_FEED_MINIMUM, 0)) != RES_OK) return r;
  int32_t feed_value = 0;
  const int32_t s = wp.nozzle_spacing, total = wp.total_passes;
  if (epson.borderless) {
    int32_t t = (epson.bl_top_last - epson.bl_top_first + 1) * s;
    int32_t b = (epson.bl_bottom_last - epson.bl_bottom_first + 1) * s;
    if (t < wp.feed_total[EPSON_FEED_MINIMUM] || b < wp.feed_total[EPSON_FEED_MINIMUM]) {
      g_os->printlogfile("retry - calculate_weave_parameters_sub(min2)");
      // Picks one constant feed that fits the smaller zone: its share per pass, at most half the
      // spacing, then the largest value without a common factor with the spacing, so that repeated
      // feeds visit all phases. With spacing 8, 8 passes and a zone of 32 lines, v is 4, which
      // shares a factor with 8, so 3 is taken.
      int32_t v = (t < b ? t : b) / total;
      if (v > s / 2) v = s / 2;
      auto common = [](int32_t a, int32_t c) {
        while (c) {
          int32_t t2 = a % c;
          a = c, c = t2;
        }
        return a;
      };
      feed_value = 1;
      for (int32_t x = v; x >= 1; --x)
        if (common(x, s) < 2) {
          feed_value = x;
          break;
        }
      g_os->printlogfile("compute_min_feed: total_feed=%d total_passes=%d nozzle_spacing=%d => feed_value=%d",
                         t < b ? t : b, total, s, feed_value);
      wp.feed_total[EPSON_FEED_MINIMUM] = 0;
      if ((r = calculate_weave_parameters_sub(EPSON_FEED_MINIMUM, feed_value)) != RES_OK) return r;
    }
    g_os->printlogfile("calculate_weave_parameters_sub(top)");
    // A zone that allows no proper sequence is not an error: it falls back to the minimum feeds
    // computed before.
    if (calculate_weave_parameters_sub(EPSON_FEED_TOP, feed_value) != RES_OK) {
      g_os->printlogfile("calculate_weave_parameters failed");
      memcpy(wp.feeds[EPSON_FEED_TOP], wp.feeds[EPSON_FEED_MINIMUM], sizeof wp.feeds[0]);
      wp.feed_total[EPSON_FEED_TOP] = wp.feed_total[EPSON_FEED_MINIMUM];
    }
    g_os->printlogfile("calculate_weave_parameters_sub(bottom)");
    if (calculate_weave_parameters_sub(EPSON_FEED_BOTTOM, feed_value) != RES_OK) {
      g_os->printlogfile("calculate_weave_parameters failed");
      memcpy(wp.feeds[EPSON_FEED_BOTTOM], wp.feeds[EPSON_FEED_MINIMUM], sizeof wp.feeds[0]);
      wp.feed_total[EPSON_FEED_BOTTOM] = wp.feed_total[EPSON_FEED_MINIMUM];
    }
  }
  g_os->printlogfile("calculate_weave_parameters_sub(reg)");
  // Must stay the last of these calls, because the phase and pass of each step that it leaves
  // behind are the ones place_head_buffer uses for the whole page.
  if ((r = calculate_weave_parameters_sub(EPSON_FEED_REGULAR, feed_value)) != RES_OK) return r;
  // For the minimum feeds 3, 2, 1, 2 and four passes this gives 8 + 4 = 12 lines before the
  // regular feeds begin. Codes below 16 need no build-up, as one position prints all there is for
  // its line.
  wp.buildup_steps = wp.builddown_steps =
      static_cast<uint16_t>(code > 15 ? wp.feed_total[EPSON_FEED_MINIMUM] + total : 0);
  g_os->printlogfile("feed_total=%d feed_minimum_total=%d feed_buildup_total=%d feed_builddown_total=%d",
                     wp.feed_total[EPSON_FEED_REGULAR], wp.feed_total[EPSON_FEED_MINIMUM], wp.feed_total[EPSON_FEED_TOP],
                     wp.feed_total[EPSON_FEED_BOTTOM]);
  g_os->printlogfile("total_passes=%d buildup_steps=%d builddown_steps=%d", total, wp.buildup_steps, wp.builddown_steps);
  wp.borderless_buildup = 0;
  wp.borderless_builddown = 0;
  if (code > 15 && epson.borderless) {
    g_os->printlogfile("calculate_weave_parameters: borderless_mode");
    // The restricted top nozzles are used for the top feed plus a tenth of an inch, 72 lines at
    // 720 dpi; the bottom zone below takes a fifth of an inch, 144 lines.
    wp.borderless_buildup = epson.top_feed + Y * 100 / 1000;
    wp.buildup_steps = static_cast<uint16_t>(wp.borderless_buildup + wp.feed_total[EPSON_FEED_TOP]);
    wp.head_buffers = static_cast<uint16_t>(wp.head_buffers + total);
    wp.borderless_builddown = static_cast<uint32_t>(Y * 200 / 1000);
    wp.builddown_steps = static_cast<uint16_t>(wp.borderless_builddown + wp.feed_total[EPSON_FEED_BOTTOM]);
    if (h.interleaved) {
      g_os->printlogfile("calculate_weave_parameters: borderless_interleave");
      // Stacked colours reach the page edge at different head positions, so both zones grow by the
      // largest colour offset, converted from positions to lines.
      const int32_t extra = h.color_max_offset * wp.unit_pixels;
      wp.borderless_buildup += extra;
      wp.borderless_builddown += static_cast<uint32_t>(extra);
      wp.buildup_steps = static_cast<uint16_t>(wp.buildup_steps + extra);
      wp.builddown_steps = static_cast<uint16_t>(wp.builddown_steps + extra);
      wp.head_buffers = static_cast<uint16_t>(wp.head_buffers * 3);
      g_os->printlogfile("borderless_interleave num_headbuffers=%d", wp.head_buffers);
    }
  } else if (code > 15 && h.interleaved) {
    wp.head_buffers = static_cast<uint16_t>(wp.head_buffers * 3);
    g_os->printlogfile("borderless_interleave num_headbuffers=%d", wp.head_buffers);
  }
  wp.current_line = 0;
  wp.y_nexthead = 0;
  // A start position from the driver parameters moves the first head position down; adding 500
  // before dividing by 1000 rounds to the nearest line, so 250 with unit_y 720 gives 180.
  if (doc.driver_params[1] && doc.driver_params[2])
    wp.y_nexthead = static_cast<uint32_t>((doc.driver_params[1] * epson.unit_y + 500) / 1000);
  wp.last_fed_line = 0;
  wp.feed_index = 0;
  const int32_t up = wp.unit_pixels;
  // Head top from which the feeds shrink again so that the last lines get all their passes. It is
  // computed with sign in 64 bits because a short page makes it negative before it is clamped to
  // 0.
  int64_t ybd = static_cast<int64_t>(epson.max_height) - static_cast<int64_t>(h.y_cover - h.color_max_offset - 1) * up -
                wp.builddown_steps;
  g_os->printlog("borderless_buildup=%d buildup_steps=%d ", wp.borderless_buildup, wp.buildup_steps);
  g_os->printlogfile("y_builddown=%d max_height=%d builddown_steps=%d", static_cast<int32_t>(ybd), epson.max_height,
                     wp.builddown_steps);
  g_os->printlogfile("y_cover=%d color_max_off=%d unit_pixels=%d", h.y_cover, h.color_max_offset, up);
  if (code > 15) {
    if (epson.no_builddown) {
      const int64_t head_height = static_cast<int64_t>(h.y_cover) * up;
      if (epson.borderless) {
        ybd = epson.max_height - 2 * static_cast<int64_t>(wp.borderless_builddown) - head_height;
        g_os->printlogfile("no builddown borderless: y_builddown=%d max_height=%d builddown_steps=%d head_height=%d",
                           static_cast<int32_t>(ybd), epson.max_height, wp.builddown_steps,
                           static_cast<int32_t>(head_height));
      } else {
        ybd = epson.max_height - head_height / 2;
        g_os->printlogfile("no builddown: y_builddown=%d", static_cast<int32_t>(ybd));
      }
    } else if (!epson.borderless) {
      ybd += Y * 100 / 1000;
    }
  }
  // a page shorter than the head starts its build-down at once
  wp.y_builddown = ybd > 0 ? static_cast<uint32_t>(ybd) : 0;
  wp.half_step_remainder = 0;
  wp.queue_count = wp.queue_data_count = 0;
  return RES_OK;
}

// buffers

int32_t epson_class::alloc_head_buffers() {
  // Sets up the positions of the weave, the spare ones behind them and the line buffers. Rows get
  // no memory here: row_pool hands out a block when a row first receives dots. On failure all that
  // was allocated is released again and RES_NO_MEMORY returned.
  const head_simple &h = *head_struct;
  const int32_t hp = wp.horizontal_passes;
  // Bytes of one pass, rounded up: at 2 bits per pixel, 1001 pixels and two passes it is (2002 +
  // 15) / 16 = 126, while the whole line takes 251. The 64-bit arithmetic lets the limit below see
  // the true size before it is narrowed.
  const uint64_t pass_bytes = (static_cast<uint64_t>(epson.bits_per_pixel) * epson.line_width + 8 * hp - 1) / (8 * hp);
  const uint64_t line_bytes = (static_cast<uint64_t>(epson.bits_per_pixel) * epson.line_width + 7) / 8;
  if (epson.line_width < 0 || line_bytes > 0x1000000) {
    g_os->errormessage("epson::alloc_head_buffers: line width %d not supported", epson.line_width);
    return RES_BAD_DATA;
  }
  // This is both the block size of row_pool and the limit head_addpass checks before copying.
  wp.row_bytes_limit = compress_buffer_size(static_cast<uint32_t>(pass_bytes ? pass_bytes : 1));
  line_buffer_size = compress_buffer_size(static_cast<uint32_t>(line_bytes ? line_bytes : 1));
  // behind the weave's positions, spare passes for the lines the walk leaves uncovered
  weave_buffer_count = wp.head_buffers;
  head_buffer_count = wp.head_buffers + 4 * wp.total_passes + 8;
  const uint32_t rows = h.rows;
  head_buffers = static_cast<epson_head_buffer *>(
      g_support->newmem(sizeof(epson_head_buffer) * head_buffer_count, "epson_c::alloc_head_buf(headbuffers"));
  row_pointer_block = static_cast<uint8_t **>(
      g_support->newmem(static_cast<uint32_t>(sizeof(uint8_t *) * rows * head_buffer_count), "epson_c::alloc_head_buf(rows)"));
  row_length_block = static_cast<uint32_t *>(
      g_support->newmem(static_cast<uint32_t>(sizeof(uint32_t) * rows * head_buffer_count), "epson_c::alloc_head_buf(lengths)"));
  if (!head_buffers || !row_pointer_block || !row_length_block) {
    g_os->errormessage("epson::alloc_head_buffers: no memory");
    free_head_buffers();
    return RES_NO_MEMORY;
  }
  // Placing or releasing a buffer frees each row pointer that is not null, so the blocks have to
  // start out cleared.
  memset(row_pointer_block, 0, sizeof(uint8_t *) * rows * head_buffer_count);
  memset(row_length_block, 0, sizeof(uint32_t) * rows * head_buffer_count);
  row_pool.set_size(wp.row_bytes_limit, "epson_c::alloc_head_buf(bufferlist)");
  pool_ready = 1;
  for (int32_t i = 0; i < head_buffer_count; ++i) {
    epson_head_buffer &b = head_buffers[i];
    memset(&b, 0, sizeof b);
    b.row_data = row_pointer_block + static_cast<size_t>(i) * rows;
    b.row_length = row_length_block + static_cast<size_t>(i) * rows;
    b.pass = -1;
    if (i >= weave_buffer_count) {
      // release_head_buffer tells spares from weave positions by top_pass, so it must be nonzero
      // before the call; otherwise the spare would take a place in the weave.
      b.top_pass = 2;
      release_head_buffer(i);
    }
  }
  // Runs in a second loop because each placement advances the shared y_nexthead, and in borderless
  // mode also adjusts last_line in all the buffers, which must be initialised by then.
  for (int32_t i = 0; i < weave_buffer_count; ++i) place_head_buffer(i);
  int failed = 0;
  for (int k = 0; k < hp && !failed; ++k) {
    pass_buffers[k] = static_cast<uint8_t *>(g_support->newmem(line_buffer_size, "epson_c::alloc_pass_buf(x_pass_buff)"));
    failed = !pass_buffers[k];
  }
  overlap_buffer = static_cast<uint8_t *>(g_support->newmem(line_buffer_size, "epson_c::alloc_pass_buf(overlap_buff)"));
  if (!overlap_buffer) failed = 1;
  if (h.split && !failed) {
    split_buffers[0] = static_cast<uint8_t *>(g_support->newmem(line_buffer_size, "epson_c::alloc_h(split0)"));
    split_buffers[1] = static_cast<uint8_t *>(g_support->newmem(line_buffer_size, "epson_c::alloc_h(split1)"));
    failed = !split_buffers[0] || !split_buffers[1];
  }
  if (failed) {
    g_os->errormessage("epson::alloc_pass_buffers: no memory");
    free_pass_buffers();
    free_head_buffers();
    return RES_NO_MEMORY;
  }
  return RES_OK;
}

// Tests each block on its own and clears the pointers, so it can follow a half-finished allocation
// or be called twice. The row blocks themselves are owned by row_pool and go with it.
void epson_class::free_head_buffers() {
  if (head_buffers) g_support->memfree(head_buffers);
  if (row_pointer_block) g_support->memfree(row_pointer_block);
  if (row_length_block) g_support->memfree(row_length_block);
  head_buffers = nullptr;
  row_pointer_block = nullptr;
  row_length_block = nullptr;
  head_buffer_count = weave_buffer_count = 0;
  if (pool_ready) row_pool.delete_buffers();
  pool_ready = 0;
}

void epson_class::free_pass_buffers() {
  for (uint8_t *&p : pass_buffers) {
    if (p) g_support->memfree(p);
    p = nullptr;
  }
  for (uint8_t *&p : split_buffers) {
    if (p) g_support->memfree(p);
    p = nullptr;
  }
  if (overlap_buffer) g_support->memfree(overlap_buffer);
  overlap_buffer = nullptr;
}

// Puts buffer i on the next head position of the page and advances the walk. The first
// total_passes positions lie one line apart, then come minimum or top feeds during the build-up,
// regular feeds, and from y_builddown on shorter feeds again. Rows still held from the previous
// place are returned to the pool.
void epson_class::place_head_buffer(int32_t i) {
  const head_simple &h = *head_struct;
  epson_head_buffer &b = head_buffers[i];
  const int32_t s = wp.nozzle_spacing, up = wp.unit_pixels, total = wp.total_passes, cmo = h.color_max_offset;
  const int64_t p = wp.y_nexthead;
  const int64_t ybd = wp.y_builddown;
  // Minus one means not yet bound to a pass: the first pass whose dots are stored here claims the
  // position. The one-line steps at the top of the page keep this value.
  b.pass = -1;
  b.top = static_cast<int32_t>(p);
  b.first_line = static_cast<int32_t>(p + epson.nozzle_skip * s);
  b.last_line = static_cast<int32_t>((h.y_cover - 1) * up + p);
  for (uint32_t r = 0; r < h.rows; ++r) {
    if (b.row_data[r]) row_pool.free(b.row_data[r]);
    b.row_data[r] = nullptr;
    b.row_length[r] = 0;
  }
  const int32_t fi = wp.feed_index;
  // pass_of_step[i] belongs to the position reached by feed i, so the present position takes the
  // entry of the feed before. At feed_index 0 that is the last step of the cycle.
  const int32_t prev = fi ? fi - 1 : wp.cycle_length - 1;
  int64_t next;
  if (p < wp.buildup_steps + total) {
    if (epson.borderless && p < wp.borderless_buildup) {
      // At the top edge only the nozzles bl_top_first to bl_top_last print. The colour offset is
      // added to the last line here because shifted_range takes it off again.
      b.first_line = static_cast<int32_t>(epson.bl_top_first * s + p);
      b.last_line = static_cast<int32_t>((cmo + epson.bl_top_last) * s + p);
    }
    if (p < total) {
      b.state = 2;
      wp.y_nexthead = static_cast<uint32_t>(p + 1);
      goto borderless_clip;
    }
    next = p + wp.feeds[epson.borderless ? EPSON_FEED_TOP : EPSON_FEED_MINIMUM][fi];
  } else {
    next = p + wp.feeds[EPSON_FEED_REGULAR][fi];
    if (next >= ybd) {
      const int32_t bottom_zone = epson.borderless && p > wp.builddown_steps + ybd - wp.borderless_builddown;
      if (bottom_zone) {
        b.first_line = static_cast<int32_t>(epson.bl_bottom_first * s + p);
        b.last_line = static_cast<int32_t>((cmo + epson.bl_bottom_last) * s + p);
      }
      if (epson.no_builddown) {
        wp.y_nexthead = static_cast<uint32_t>(p + wp.feeds[epson.borderless ? EPSON_FEED_BOTTOM : EPSON_FEED_MINIMUM][fi]);
      } else {
        int64_t o = p + wp.feeds[EPSON_FEED_MINIMUM][fi];
        if (epson.borderless && o < ybd + wp.builddown_steps) o = p + wp.feeds[EPSON_FEED_BOTTOM][fi];
        wp.y_nexthead = static_cast<uint32_t>(o);
        // If the short feed still ends well above y_builddown, whole nozzle spacings are added,
        // which keeps the phase. With o = 50, spacing 4 and y_builddown 100, o climbs to 94 and
        // the next top is 98, the last position on that phase not beyond 100.
        if (ybd >= o + s) {
          while (ybd >= o + 2 * s) o += s;
          wp.y_nexthead = static_cast<uint32_t>(o + s);
        }
      }
      b.pass = static_cast<int16_t>(wp.pass_of_step[prev]);
      // State 5 marks a position whose successor lies past the end of the build-down;
      // smooth_overlap does not accept it as a partner.
      b.state = static_cast<int64_t>(wp.y_nexthead) >= wp.builddown_steps + ybd ? 5 : 4;
      goto advance;
    }
  }
  wp.y_nexthead = static_cast<uint32_t>(next);
  b.pass = static_cast<int16_t>(wp.pass_of_step[prev]);
  b.state = 2;
advance:
  wp.feed_index = static_cast<uint16_t>((fi + 1) % wp.cycle_length);
borderless_clip:
  // next_line lets out the lowest top first in borderless mode, so an older position that waited
  // for later lines would hold this one back. No buffer may therefore end after the newest one.
  if (epson.borderless) {
    for (int32_t j = 0; j < head_buffer_count; ++j)
      if (head_buffers[j].last_line > b.last_line) head_buffers[j].last_line = b.last_line;
  }
}

// A printed top pass goes back to the spares; a position of the weave takes its next place.
void epson_class::release_head_buffer(int32_t i) {
  // For spares, top_pass 1 means idle and 2 means in use. Idle bounds have first_line above
  // last_line, so no line matches them, and next_line skips them.
  epson_head_buffer &b = head_buffers[i];
  if (!b.top_pass) {
    place_head_buffer(i);
    return;
  }
  for (uint32_t r = 0; r < head_struct->rows; ++r) {
    if (b.row_data[r]) row_pool.free(b.row_data[r]);
    b.row_data[r] = nullptr;
    b.row_length[r] = 0;
  }
  b.top_pass = 1;
  b.state = 2;
  b.pass = -1;
  b.top = EPSON_IDLE_TOP;
  b.first_line = EPSON_IDLE_TOP;
  b.last_line = -1;
}

// The lines a head position at `top` may print, as the weave's own positions there.
void epson_class::set_head_range(epson_head_buffer &b, int32_t top) const {
  const head_simple &h = *head_struct;
  const int32_t s = wp.nozzle_spacing;
  b.top = top;
  b.first_line = top + epson.nozzle_skip * s;
  b.last_line = (h.y_cover - 1) * wp.unit_pixels + top;
  // The same restriction of nozzles as in place_head_buffer, so a spare position near the top edge
  // prints with the same nozzles as a position of the weave.
  if (epson.borderless && top < wp.borderless_buildup && top < wp.buildup_steps + wp.total_passes) {
    b.first_line = epson.bl_top_first * s + top;
    b.last_line = (h.color_max_offset + epson.bl_top_last) * s + top;
  }
}

// The walk of the head positions leaves some lines of the page's top without a pass
// (fewer positions than passes above the first full cycle, rows of staggered colours
// below the head's top). A spare head position, placed at the lowest top that still
// prints line y with this colour's rows and needs no backward feed, prints them as the
// drivers of such printers do at the start of a page.
int32_t epson_class::add_top_pass(int32_t y, int32_t colour, int32_t pass) {
  const head_simple &h = *head_struct;
  int32_t i = weave_buffer_count;
  while (i < head_buffer_count && head_buffers[i].top_pass != 1) ++i;
  if (i >= head_buffer_count) return -EPSON_NO_BUFFER;
  epson_head_buffer &b = head_buffers[i];
  const int32_t c = h.nonstandard ? remap_colour(y, colour) : colour;
  if (c >= EPSON_COLOUR_SLOTS || !h.colour_rows[c]) return -EPSON_NO_BUFFER;
  const int32_t s = wp.nozzle_spacing, up = wp.unit_pixels;
  const int32_t o = h.nonstandard ? h.color_offset[c] : 0;
  const int32_t base = y - o * up;  // the top at which the colour's first row prints y
  for (int32_t k = h.nozzles_per_color - 1; k >= 0; --k) {
    const int32_t t = base - k * s;
    if (t < 0 || t < wp.last_fed_line) continue;
    set_head_range(b, t);
    int32_t top, first, last;
    shifted_range(b, c, &top, &first, &last);
    // The nozzle may lie outside the usable part of the head, for example among the skipped ones,
    // so the candidate must pass the same range and phase test that find_head_buffer will apply.
    if (y < first || y > last || (y - top) % s) continue;
    b.top_pass = 2;
    b.state = 2;
    b.pass = static_cast<int16_t>(pass);
    g_os->printlogfile("epson::head_addpass: top pass at line %d for line %d pass %d", t, y, pass);
    return i;
  }
  // set_head_range has changed the bounds while trying, so the spare is put back to idle values
  // before giving up.
  b.top = EPSON_IDLE_TOP;
  b.first_line = EPSON_IDLE_TOP;
  b.last_line = -1;
  return -EPSON_NO_BUFFER;
}

// line intake

int32_t epson_class::weave_print_line(int32_t with_data) {
  // Stores all channels of the current line and then lets next_line send what is finished. A line
  // without data still has to come through here, since the line counter and the head walk advance
  // by it.
  if (!head_buffers) return RES_BAD_DATA;
  int32_t r;
  const head_simple &h = *head_struct;
  const int32_t nch = channels.numchannels;
  for (int32_t c = 0; c < nch; ++c) {
    const uint8_t *data = nullptr;
    uint32_t n = 0;
    if (with_data && line && c < line->numchannels) {
      data = line->channel[c].data;
      n = line->channel[c].length;
    }
    const uint8_t ink = channels.channel[c].ink;
    // A split channel's 2-bit halves go to two nozzle rows, the second under the channel that
    // generate_head_struct appended. Each half takes half the bytes, rounded up.
    if (data && ink < 20 && h.split_planes[ink] == 2) {
      support_class *sp = g_support;
      sp->chunky2planar(2, 2, static_cast<int>(n), data, split_buffers);
      const uint32_t half = (n + 1) / 2;
      // plane 1 gets the first 2-bit unit of each pixel (the high bits), plane 0 the second
      if ((r = add_line_passes(c, split_buffers[1], half)) != RES_OK) return r;
      if ((r = add_line_passes(h.split_channel[ink], split_buffers[0], half)) != RES_OK) return r;
    } else if ((r = add_line_passes(c, data, n)) != RES_OK) {
      return r;
    }
  }
  // Comes after the last channel, because it may release a head position that the remaining
  // colours of this line still need.
  return next_line();
}

int32_t epson_class::add_line_passes(int32_t channel, const uint8_t *data, uint32_t n) {
  if (wp.current_line - epson.top_feed >= epson.printable_height) {
    // below the printable height only white lines may come; dots there would be lost
    if (data && strip_trailing_zeros(n, data)) {
      g_os->errormessage("epson::add_line_passes: line %d lies below the printable height of %d lines",
                         wp.current_line - epson.top_feed, epson.printable_height);
      return RES_BAD_DATA;
    }
    return RES_OK;
  }
  const int32_t hp = wp.horizontal_passes;
  // With one pass the data goes on unsplit, which saves the copy through the pass buffers.
  if (hp == 1) return head_addpass(channel, 0, data, n);
  if (!data || !n) return RES_OK;
  if (n > line_buffer_size) n = line_buffer_size;
  // plane i of the split receives the pixels congruent to hp - 1 - i
  uint8_t *planes[16];
  // Reversing the plane order gives pass_buffers[k] the pixels congruent to k. With two passes,
  // pixels 0, 2, 4 form pass 0 and 1, 3, 5 form pass 1, which print_headbuffer then shifts right
  // by its pass number.
  for (int32_t k = 0; k < hp; ++k) planes[hp - 1 - k] = pass_buffers[k];
  g_support->chunky2planar(hp, epson.bits_per_pixel, static_cast<int>(n), data, planes);
  const uint32_t part = (n + hp - 1) / hp;
  for (int32_t k = 0; k < hp; ++k) {
    int32_t r = head_addpass(channel, k, pass_buffers[k], part);
    if (r != RES_OK) return r;
  }
  return RES_OK;
}

int32_t epson_class::head_addpass(int32_t channel, int32_t pass, const uint8_t *data, uint32_t n) {
  // Stores one pass of one colour in a head position. Blank data returns early and claims no
  // position, so row_length 0 can stand for a row without dots, and positions with no dots at all
  // can be passed over.
  if (!data || !n) return RES_OK;
  uint32_t len = strip_trailing_zeros(n, data);
  if (!len) return RES_OK;
  // The pool blocks hold row_bytes_limit bytes, so longer data must be refused before the copy.
  if (len > wp.row_bytes_limit) {
    g_os->errormessage("epson::head_addpass: data too long");
    return RES_BAD_DATA;
  }
  int32_t row = -1;
  const int32_t ink = channels.channel[channel].ink;
  int32_t i = find_head_buffer(wp.current_line, ink, pass, &row);
  // A spare position is tried only where the weave has none for this line. The second search then
  // finds the spare just placed and allocates its row. Other negative results are real errors and
  // are passed on.
  if (i == -EPSON_NO_BUFFER && add_top_pass(wp.current_line, ink, pass) >= 0)
    i = find_head_buffer(wp.current_line, ink, pass, &row);
  if (i == -EPSON_NO_BUFFER) {
    g_os->errormessage("epson::head_addpass: no head position prints line %d (ink %d, pass %d)", wp.current_line, ink,
                       pass);
    return RES_BAD_DATA;
  }
  if (i < 0) return i;
  epson_head_buffer &b = head_buffers[i];
  memcpy(b.row_data[row], data, len);
  b.row_length[row] = len;
  // Binds a position that was still open to this pass, so dots of another pass for these lines
  // have to go to a different one.
  b.pass = static_cast<int16_t>(pass);
  return RES_OK;
}

int32_t epson_class::remap_colour(int32_t y, int32_t colour) const {
  const head_simple &h = *head_struct;
  const int32_t phase = y / wp.unit_pixels;
  if (h.quad_black && colour == EPSON_BLACK && h.quad_count) {
    const int32_t q = phase % h.quad_count;
    const uint8_t slots[] = {EPSON_BLACK2, EPSON_BLACK3, EPSON_BLACK4};
    for (uint8_t s : slots)
      if (h.colour_rows[s] && h.color_offset[s] == q) return s;
  } else if (h.twin_heads) {
    int32_t slot = colour == EPSON_BLACK ? EPSON_BLACK2 : colour == EPSON_YELLOW ? EPSON_YELLOW2
                 : colour == EPSON_MAGENTA ? EPSON_MAGENTA2 : colour == EPSON_CYAN ? EPSON_CYAN2 : -1;
    if (slot >= 0 && h.colour_rows[slot] && (phase % 2) == (h.color_offset[slot] % 2)) return slot;
  }
  return colour;
}

int32_t epson_class::shifted_range(const epson_head_buffer &b, int32_t colour, int32_t *top, int32_t *first,
                                   int32_t *last) const {
  // Gives the lines one colour can print at a head position. The last line moves by the offset
  // less the maximum, because last_line already counts the maximum: with offset 60 of 120 and
  // unit_pixels 2, the top and first line move down by 120 and the last line up by 120.
  const head_simple &h = *head_struct;
  int32_t o = 0;
  if (h.nonstandard && colour < EPSON_COLOUR_SLOTS) o = h.color_offset[colour];
  const int32_t up = wp.unit_pixels;
  *top = b.top + o * up;
  *first = b.first_line + o * up;
  *last = b.last_line + (o - h.color_max_offset) * up;
  return o;
}

// The first row of each colour's rows at each head position: what a search of the
// colour's rows for the position would find.
void epson_class::index_rows() {
  const head_simple &h = *head_struct;
  int32_t positions = 1;
  for (uint32_t r = 0; r < h.rows; ++r) positions = std::max(positions, h.row[r].position + 1);
  row_positions = positions;
  row_of_position.assign(static_cast<size_t>(EPSON_COLOUR_SLOTS) * positions, -1);
  for (int32_t c = 0; c < EPSON_COLOUR_SLOTS; ++c) {
    const int32_t first_row = h.colour_first_row[c];
    // Running downwards lets the lowest row win where two rows share a position. Places that keep
    // -1 have no nozzle of that colour.
    for (int32_t r = first_row + h.colour_rows[c] - 1; r >= first_row; --r)
      if (h.row[r].colour == c) row_of_position[static_cast<size_t>(c) * positions + h.row[r].position] = static_cast<int16_t>(r);
  }
}

// Finds the head position and nozzle row for one line, colour and pass, and makes sure the row has
// memory. A position already bound to the pass is preferred, then one not bound yet, in both cases
// the one with the lowest top, as it is printed soonest. Returns the buffer index, or a negative
// value.
int32_t epson_class::find_head_buffer(int32_t y, int32_t colour, int32_t pass, int32_t *row) {
  const head_simple &h = *head_struct;
  const int32_t s = wp.nozzle_spacing;
  int32_t best = -1, best_top = 0, spare = -1, spare_top = 0;
  // the line's head slot is the same in every buffer
  const int32_t c = h.nonstandard ? remap_colour(y, colour) : colour;
  // shifted_range's shift of the colour, the same for every buffer
  const int32_t o = h.nonstandard && c < EPSON_COLOUR_SLOTS ? h.color_offset[c] : 0;
  const int32_t shift = o * wp.unit_pixels, last_shift = (o - h.color_max_offset) * wp.unit_pixels;
  for (int32_t i = 0; i < head_buffer_count; ++i) {
    const epson_head_buffer &b = head_buffers[i];
    // The line must lie within the colour's range and fall on one of its nozzles, which are
    // nozzle_spacing lines apart.
    if (y < b.first_line + shift || y > b.last_line + last_shift || (y - b.top - shift) % s) continue;
    if (b.pass == pass) {
      if (best < 0 || b.top < best_top) best = i, best_top = b.top;
    } else if (b.pass == -1) {
      if (spare < 0 || b.top < spare_top) spare = i, spare_top = b.top;
    }
  }
  if (best < 0) best = spare;
  if (best < 0) return -EPSON_NO_BUFFER;
  epson_head_buffer &b = head_buffers[best];
  int32_t found = -1;
  if (c < EPSON_COLOUR_SLOTS && h.colour_rows[c] && (y - b.top) % wp.unit_pixels == 0) {
    if (row_of_position.empty()) index_rows();
    const int32_t pos = (y - b.top) / wp.unit_pixels;
    if (pos >= 0 && pos < row_positions) found = row_of_position[static_cast<size_t>(c) * row_positions + pos];
  }
  if (found < 0) {
    g_os->errormessage("epson::find_head_buffer: no nozzle found headtop=%d y=%d pass=%d", b.top, y, pass);
    return RES_BAD_DATA;
  }
  if (!b.row_data[found]) {
    b.row_data[found] = static_cast<uint8_t *>(row_pool.alloc());
    if (!b.row_data[found]) {
      g_os->errormessage("epson::find_head_buffer: no ram buffer");
      return RES_NO_MEMORY;
    }
  }
  *row = found;
  return best;
}

// Announces whether a full batch follows. The port is flushed on both sides of the command, so it
// goes out apart from the raster data before and after it.
int32_t epson_class::send_package_mode(int32_t full) {
  int32_t r;
  if ((r = flush_port()) != RES_OK) return r;
  reset_command_buffer();
  const uint8_t k[] = {ESC, '(', 'K', 3, 0, 0, static_cast<uint8_t>(full ? 1 : 0), 1};
  buffers(k, sizeof k);
  if ((r = write_buffer(0)) != RES_OK) return r;
  return flush_port();
}

// Sends or drops the head positions that can receive no further line, gives them their next place,
// and then counts the line. A position without dots is released without printing, and the feed it
// would have needed is made up by the next printed one, which measures from last_fed_line.
int32_t epson_class::next_line() {
  const head_simple &h = *head_struct;
  int32_t r;
  for (int32_t i = 0; i < head_buffer_count; ++i) {
    epson_head_buffer &b = head_buffers[i];
    if (b.top_pass == 1) continue;
    if (epson.borderless) {
      int32_t lower = 0;
      // In borderless mode the ranges do not end in the order of the tops, so a position waits
      // while another has a lower top. This keeps the feeds from running backwards.
      for (int32_t j = 0; j < head_buffer_count && !lower; ++j)
        lower = j != i && head_buffers[j].top < b.top;
      if (lower) continue;
    }
    if (b.last_line > wp.current_line) continue;
    int32_t data = 0, black_only = 1;
    for (uint32_t k = 0; k < h.rows; ++k) {
      if (!b.row_length[k]) continue;
      data = 1;
      if (h.row[k].colour != EPSON_BLACK) black_only = 0;
    }
    if (epson.first_head && b.top > 16) {
      epson.first_head = 0;
      data = 1;
    }
    if (wp.package_count) {
      int32_t queued = 0;
      for (int32_t q = 0; q < wp.queue_count; ++q) queued |= wp.queue[q] == i;
      if (queued) continue;
      int32_t now = 0;
      // A position joins the queue if it has no colour dots and continues it by exactly one line;
      // a blank one counts as black too, so it does not break the run.
      if (black_only && (wp.queue_count == 0 || b.top == head_buffers[wp.queue[wp.queue_count - 1]].top + 1)) {
        wp.queue[wp.queue_count++] = i;
        if (data) ++wp.queue_data_count;
        now = 1;
      }
      const int32_t full = wp.queue_count >= wp.package_count;
      if ((r = send_package_mode(full)) != RES_OK) return r;
      // The queue goes out when it is full or when this position does not fit. If one member has
      // dots all are printed, the blank ones included, so that the batch stays complete. Members
      // are released here and not earlier, since they still hold their rows.
      if (!now || full) {
        const int32_t with_data = wp.queue_data_count > 0;
        const int32_t count = wp.queue_count;
        wp.queue_count = wp.queue_data_count = 0;
        for (int32_t q = 0; q < count; ++q) {
          if (with_data && (r = print_headbuffer(wp.queue[q])) != RES_OK) return r;
          release_head_buffer(wp.queue[q]);
        }
      }
      if (now) continue;
      // A black position that did not continue the old run starts a new one; a position with
      // colour dots goes on to be printed by itself.
      if (black_only) {
        wp.queue[wp.queue_count++] = i;
        if (data) ++wp.queue_data_count;
        continue;
      }
    }
    if (data) {
      if (wp.package_count) {
        if ((r = flush_port()) != RES_OK) return r;
        reset_command_buffer();
        const uint8_t k[] = {ESC, '(', 'K', 3, 0, 0, 0, 1};
        buffers(k, sizeof k);
        if ((r = write_buffer(0)) != RES_OK) return r;
        if ((r = flush_port()) != RES_OK) return r;
      }
      if ((r = print_headbuffer(i)) != RES_OK) return r;
    }
    release_head_buffer(i);
  }
  ++wp.current_line;
  return RES_OK;
}

// pass output

int32_t epson_class::colour_code(int32_t colour, int32_t *bits) const {
  // Takes the table code as a default and lets model and paper replace it, where later assignments
  // win over earlier ones and a direct return wins over what follows. A colour not found and not
  // overridden yields -1, which makes print_headbuffer skip it.
  int32_t code = -1;
  for (const colour_slot &s : colour_slots)
    if (s.colour == colour) {
      code = s.code;
      break;
    }
  *bits = epson.bits_per_pixel;
  const int32_t v = epson.paper_value3;
  if ((epson.model_class & EPSON_CLASS_R800) && epson.num_channels == 7 && colour == EPSON_BLACK) return 0x040;
  if (colour == EPSON_LIGHTGREY &&
      ((is_model("PRO4900") && page.cartridge_id >= 2) || is_model("PRO4000") || is_model("PRO7600") || is_model("XP15000")))
    return 0x100;
  if (is_model("T7200") && colour == EPSON_BLACK && v == 1) return 0x040;
  if (is_model("P700") && colour == EPSON_BLACK && v == 2) return 0x005;
  if (is_model("WT7900") && colour == EPSON_GREY) return 0x03F;
  const int32_t xp = is_model("XP510") || is_model("XP800") || is_model("XP15000") || is_model("ET8550");
  if (xp) {
    // Sets the black code shared by these models; for ET8550 the lines below replace it, so black
    // with paper value 2 ends as 0x040 and not 0x060.
    if (colour == EPSON_BLACK && (v == 2 || v == 3)) code = is_model("XP510") ? 0x040 : 0x060;
    if (is_model("ET8550")) {
      if (colour == EPSON_LIGHTGREY) code = 0x100;
      if (v == 2 && colour == EPSON_BLACK) code = 0x040;
      if (v == 2 && colour == EPSON_GREY) code = 0x000;
      if (v == 3 && colour == EPSON_BLACK) code = 0x040;
      if (v == 3 && colour == EPSON_LIGHTGREY) code = 0x000;
      if (v == 4 && colour == EPSON_BLACK) code = 0x100;
      if (v == 4 && colour == EPSON_GREY) code = 0x040;
      if (v == 4 && colour == EPSON_LIGHTGREY) code = 0x000;
      if (v == 5 && colour == EPSON_BLACK) code = 0x040;
      if (v == 5 && colour == EPSON_GREY) code = 0x002;
      if (v == 5 && colour == EPSON_LIGHTGREY) code = 0x001;
      if (v == 5 && colour == EPSON_LIGHTLIGHTGREY) code = 0x004;
    }
    // In split mode both halves of cyan and magenta are announced with 3 bits, and the light slots
    // get codes of their own, as they carry the second half of a pixel and no light ink.
    if (head_struct->split) {
      if (colour == EPSON_CYAN || colour == EPSON_MAGENTA) *bits = 3;
      if (colour == EPSON_LIGHTCYAN) code = 0x082, *bits = 3;
      if (colour == EPSON_LIGHTMAGENTA) code = 0x081, *bits = 3;
    }
  }
  return code;
}

// Where this position and a later one print the same line in the same pass, the two rows' dots are
// dealt out again between both nozzles, so the seam does not show as a band. It changes rows of
// the later position as well, and must run before this one is sent.
void epson_class::smooth_overlap(int32_t i) {
  const head_simple &h = *head_struct;
  epson_head_buffer &bi = head_buffers[i];
  const int32_t s = wp.nozzle_spacing, up = wp.unit_pixels;
  // the buffers that may overlap this one, whatever the row: found once
  if (overlap_candidates.size() < static_cast<size_t>(head_buffer_count)) overlap_candidates.resize(static_cast<size_t>(head_buffer_count));
  int32_t *cand = overlap_candidates.data(), n_cand = 0;
  for (int32_t j = 0; j < head_buffer_count; ++j) {
    const epson_head_buffer &bj = head_buffers[j];
    // Positions with a smaller top are left out, and so are pairs in which neither has state 2,
    // the state of the build-up and regular feeds.
    if (j == i || bj.state == 5 || (bj.state != 2 && bi.state != 2) || bj.top < bi.top || bj.pass != bi.pass) continue;
    cand[n_cand++] = j;
  }
  if (!n_cand) return;
  for (uint32_t r = 0; r < h.rows; ++r) {
    const epson_nozzle_row &nr = h.row[r];
    const int32_t y = nr.position * up + bi.top;
    int32_t partner = -1, partner_top = 0;
    for (int32_t q = 0; q < n_cand; ++q) {
      const int32_t j = cand[q];
      const epson_head_buffer &bj = head_buffers[j];
      int32_t top, first, last;
      shifted_range(bj, nr.colour, &top, &first, &last);
      if (y < first || y > last || (y - top) % s) continue;
      if (partner < 0 || top < partner_top) partner = j, partner_top = top;
    }
    if (partner < 0) continue;
    epson_head_buffer &bj = head_buffers[partner];
    // The partner prints the line with a nozzle further up by the distance of the tops: with tops
    // 10 and 50 and spacing 4, row r meets row r - 10.
    const int32_t k = static_cast<int32_t>(r) - (bj.top - bi.top) / s;
    // the partner row must be a nozzle of the same colour
    if (k < 0 || k >= h.rows || h.row[k].colour != nr.colour) continue;
    if (!bi.row_length[r] && !bj.row_length[k]) continue;
    if (!bi.row_data[r]) bi.row_data[r] = static_cast<uint8_t *>(row_pool.alloc());
    if (!bj.row_data[k]) bj.row_data[k] = static_cast<uint8_t *>(row_pool.alloc());
    if (!bi.row_data[r] || !bj.row_data[k]) continue;
    // The weight follows how far down its head each nozzle sits. Nozzle 90 of 180 gives u = 50,
    // partner nozzle 80 of 180 adds 44, so w = 114 and v = 6000 / 114 = 52. The constant 20 keeps
    // w above zero.
    const int32_t u = 100 - nr.nozzle * 100 / (nr.count ? nr.count : 1);
    const int32_t w = u + 20 + h.row[k].nozzle * 100 / (h.row[k].count ? h.row[k].count : 1);
    int32_t v = (u + 10) * 100 / w;
    // Where one of the two belongs to the build-down the split is pushed to one side: 52 becomes
    // 13, or (52 + 300) / 4 = 88 in the opposite case.
    if (bj.state == 2 && bi.state != 2) v /= 4;
    else if (bj.state != 2 && bi.state == 2) v = (v + 300) / 4;
    // Both rows are zero-filled to the longer length, because stored rows were cut at their last
    // dot and the bytes behind it are undefined.
    const uint32_t L = bi.row_length[r] > bj.row_length[k] ? bi.row_length[r] : bj.row_length[k];
    if (bi.row_length[r] < L) memset(bi.row_data[r] + bi.row_length[r], 0, L - bi.row_length[r]);
    if (bj.row_length[k] < L) memset(bj.row_data[k] + bj.row_length[k], 0, L - bj.row_length[k]);
    shuffle_dots_on(&shuffle_state, epson.bits_per_pixel, v, static_cast<int>(L), bi.row_data[r], bj.row_data[k]);
    bi.row_length[r] = bj.row_length[k] = L;
  }
}

// Feeds the paper to this position and sends one raster band per colour that has dots. It does not
// release the buffer; next_line does that afterwards.
int32_t epson_class::print_headbuffer(int32_t i) {
  const head_simple &h = *head_struct;
  epson_head_buffer &b = head_buffers[i];
  int32_t r;
  smooth_overlap(i);
  int32_t d = (b.top - wp.last_fed_line) * epson.y_pixel_units;
  // Feeds are sent in units twice as large here, so the odd half is carried over to the next call.
  // Two feeds of 5 become 2 with remainder 1 and then 6 / 2 = 3, together the full 10 halves.
  if (epson.half_step) {
    d += wp.half_step_remainder;
    wp.half_step_remainder = d % 2;
    d /= 2;
  }
  wp.last_fed_line = b.top;
  // Paper cannot be moved back, so positions have to arrive with rising tops.
  if (d < 0) {
    g_os->errormessage("epson::print_headbuffer: negative feed (%d)", d);
    return RES_BAD_DATA;
  }
  while (d > 0) {
    // One command carries at most 0x7FFF units, so a feed of 70000 goes out as 32767, 32767 and
    // 4466.
    const int32_t step = d < 0x7FFF ? d : 0x7FFF;
    reset_command_buffer();
    append_feed(step);
    if ((r = write_buffer(0)) != RES_OK) return r;
    d -= step;
  }
  // All bands of the position share the width of the longest row, and shorter rows are padded to
  // it. The minimum is one byte.
  uint32_t w = 1;
  for (uint32_t k = 0; k < h.rows; ++k)
    if (b.row_length[k] > w) w = b.row_length[k];
  const int32_t pass = b.pass > 0 ? b.pass : 0;
  // Shifts a pass sideways by its pixel phase. With unit_x 1440 and two passes of 720 dpi, pass 1
  // starts 1440 / (2 * 720) = 1 unit to the right; a position never bound to a pass counts as pass
  // 0.
  const int32_t x = pass * epson.unit_x / (wp.horizontal_passes * wp.pass_resolution);
  for (const colour_slot &slot : colour_slots) {
    const int32_t c = slot.colour;
    if (!h.colour_rows[c]) continue;
    const int32_t first = h.colour_first_row[c], count = h.colour_rows[c];
    int32_t any = 0;
    for (int32_t k = first; k < first + count && !any; ++k) any = b.row_length[k] != 0;
    if (!any) continue;
    int32_t bits;
    const int32_t code = colour_code(c, &bits);
    if (code < 0) continue;
    reset_command_buffer();
    const int32_t extra = h.dtf ? h.dtf_rows[c] : 0;
    int32_t R = h.nozzles_per_color + extra;
    // The rows after the colour's last row with dots are not sent (the raster command
    // names fewer rows), and the band goes uncompressed where its run-length form
    // would be longer: the rows are compressed first, then the command is written.
    int32_t rows = count;
    // Cutting the band is done only when the colour has no blank rows in front and one row per
    // nozzle. If the last dots are in row 99 of 180, the command announces 100 rows.
    if (!extra && count == R) {
      while (rows > 0 && !b.row_length[first + rows - 1]) --rows;
      R = rows;
    }
    uint32_t packed = 0;
    for (int32_t k = first; k < first + rows; ++k) {
      uint32_t len = b.row_length[k];
      if (len && !b.row_data[k]) {
        g_os->errormessage("epson::print_headbuffer: length =%d but no buffer allocated!", static_cast<int32_t>(len));
        len = b.row_length[k] = 0;
      }
      // Resizing may move the buffer, so the write address is taken afresh for each row, and one
      // full compressed line is kept free behind the packed data.
      if (band_buffer.size() < packed + line_buffer_size) band_buffer.resize(packed + line_buffer_size);
      uint32_t n = len ? byterun1compress(len, b.row_data[k], band_buffer.data() + packed) : 0;
      // Stored rows end at their last dot, so the rest of the width is added as a run of zeros.
      if (w > len) n += byterun1_zero_run(w - len, band_buffer.data() + packed + n);
      if (n > line_buffer_size) {
        g_os->errormessage("epson::print_headbuffer: buffer overflow is=%d max=%d", static_cast<int32_t>(n),
                           static_cast<int32_t>(line_buffer_size));
        return RES_BAD_DATA;
      }
      packed += n;
    }
    // With blank rows in front the band is always compressed, since those rows are sent in
    // run-length form below and one command has a single compression setting.
    const uint8_t compression = extra || packed <= static_cast<uint64_t>(rows) * w ? 1 : 0;
    if (epson.command_level >= 19) {
      put_byte(0x0D);
      const uint8_t pos[] = {ESC, '(', '$', 4, 0, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                             static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
      buffers(pos, sizeof pos);
      // The nine-bit colour code is folded into one byte, so 0x100 becomes 0x10 and 0x040 stays
      // 0x40. Width in bytes and row count follow, low byte first.
      const uint8_t ri[] = {ESC, 'i', static_cast<uint8_t>((code & 0xFF) | ((code >> 4) & 0xF0)), compression,
                            static_cast<uint8_t>(bits), static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(R), static_cast<uint8_t>(R >> 8)};
      buffers(ri, sizeof ri);
    } else {
      // The two-byte colour command is needed once light inks with a nonzero high byte may occur;
      // with fewer channels the short form is used.
      if (epson.num_channels >= 5) {
        const uint8_t cr[] = {ESC, '(', 'r', 2, 0, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
        buffers(cr, sizeof cr);
      } else {
        const uint8_t cr[] = {ESC, 'r', static_cast<uint8_t>(code)};
        buffers(cr, sizeof cr);
      }
      put_byte(0x0D);
      if (epson.unit_x >= 2880) {
        const uint8_t m[] = {ESC, '(', '\\', 4, 0, static_cast<uint8_t>(epson.unit_x), static_cast<uint8_t>(epson.unit_x >> 8),
                             static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
        buffers(m, sizeof m);
      } else if (epson.unit_x == 1440) {
        // The bytes 0xA0 and 0x05 are 1440, low byte first, the unit in which the position x is
        // given.
        const uint8_t m[] = {ESC, '(', '\\', 4, 0, 0xA0, 0x05, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
        buffers(m, sizeof m);
      } else {
        const uint8_t m[] = {ESC, '\\', static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
        buffers(m, sizeof m);
      }
      const uint32_t dots = w * 8;
      // Densities are sent as a divisor of 3600: a pitch of 180 becomes 20 and 720 dpi becomes 5.
      // The width is given in dots here, not in bytes.
      const uint8_t dot[] = {ESC, '.', compression, static_cast<uint8_t>(3600 / wp.weave_nozzle_pitch),
                             static_cast<uint8_t>(3600 / wp.pass_resolution), static_cast<uint8_t>(R),
                             static_cast<uint8_t>(dots), static_cast<uint8_t>(dots >> 8)};
      buffers(dot, sizeof dot);
    }
    if ((r = write_buffer(0)) != RES_OK) return r;
    // The blank rows stand for the upper part of the head that this colour does not use, and have
    // to precede its own rows because the command counts rows from the top.
    for (int32_t z = 0; z < extra; ++z) {
      uint32_t n = byterun1_zero_run(w, overlap_buffer);
      if ((r = write_pass(0, overlap_buffer, n)) != RES_OK) return r;
    }
    if (compression) {
      if (packed && (r = write_pass(0, band_buffer.data(), packed)) != RES_OK) return r;
      continue;
    }
    // Uncompressed rows must each fill the announced width, so every row is copied and padded with
    // zeros, and a blank one is sent as zeros throughout.
    for (int32_t k = first; k < first + rows; ++k) {
      const uint32_t len = b.row_length[k];
      if (len) memcpy(overlap_buffer, b.row_data[k], len);
      memset(overlap_buffer + len, 0, w - len);
      if ((r = write_pass(0, overlap_buffer, w)) != RES_OK) return r;
    }
  }
  return flush_port();
}

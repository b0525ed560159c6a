// The numbered items of the configuration model: values, limits, choice counts, ids and
// the side effects of setting them. Plain items and their limits come from one table;
// items with side effects or computed values are the cases of the switches below.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// Stand for "no limit" in what get_item_min and get_item_max report. set_item_value compares
// nothing with them.
#define NO_MIN (-1000000)
#define NO_MAX 1000000
// Byte offset of a config field. item_field reads through it as int32_t, so only fields of that
// type may be named, and the offset must fit in 16 bits.
#define F(field) static_cast<int16_t>(offsetof(config_class, field))

// One item of the table: the stored field (-1 for none), its advisory limits, a fixed
// choice count (-1 for none) and, for choices whose index is checked, the message.
struct item_row {
  // Also the position in row_of's index, so it must lie from 0 to ITEM_LAST - 1.
  int16_t id;
  // With -1, get_item_value and set_item_value need a case of their own for the item; otherwise it
  // reads as -1 and setting it returns RES_BAD_DATA.
  int16_t offset;
  int32_t min, max;
  // The last resort of get_itemval_count, used when its switch has no case for the item.
  int16_t count;
  // Not just a text: for plain items a message here is what turns on the index check at the end of
  // set_item_value.
  const char *range_message;
};

// The order is free, as row_of looks rows up by id; if an id appeared twice, the later row would
// win. Two items may share one field, as QVI_GS_X_OFFSET and QVI_GS_X_OFFSET2 do.
const item_row item_rows[] = {
    {QVI_CHANGED, F(changed), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_RESETINKCOUNTER, F(reset_ink_counter), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_TEMPORARY, F(temporary), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_VALUE3, F(value3), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_VALUE4, F(value4), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_VALUE5, F(value5), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_VALUE6, F(value6), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PORTTYPE, F(port_type), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: porttype number out of range"},
    {QVI_DEVICE, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: porttype number out of range"},
    {QVI_DRIVER, -1, NO_MIN, NO_MAX, -1, "prefs::set_item_value: driver number out of range"},
    {QVI_COLORMODE, F(colormode_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: colormode number out of range"},
    {QVI_CARTRIDGE, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: cartridge number out of range"},
    {QVI_PAPER, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: paper number out of range"},
    {QVI_QUALITY, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: quality number out of range"},
    {QVI_PAGESIZE, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: pagesize number out of range"},
    {QVI_PAGESIZEWIN, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: pagesize number out of range"},
    {QVI_MEDIASIZE, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: newsize number out of range"},
    {QVI_BORDERLESS, -1, 0, 1, 2, nullptr},
    {QVI_BORDERLESSEXPAND, F(borderless_expand), 0, 4, -1, nullptr},
    {QVI_FEED, F(feed_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: feed number out of range"},
    {QVI_TRAY, F(tray_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: tray number out of range"},
    {QVI_DUPLEX, F(duplex_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: duplex number out of range"},
    {QVI_DUPLEXADVANCED, F(duplexadvanced_index), NO_MIN, NO_MAX, -1,
     "prefs_class::set_item_value: duplexadvanced number out of range"},
    {QVI_COPIES, F(copies), 1, 99, -1, nullptr},
    {QVI_COLLATE, F(collate), 0, 1, -1, nullptr},
    {QVI_MIRROR, F(mirror), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_FLIP, F(flip), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_ROTATE, F(rotate), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_AUTOROTATE, F(autorotate), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_ROLLWIDTH, F(rollwidth), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_DITHERING, F(dithering_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: dithering number out of range"},
    {QVI_TRUEMATCH, F(truematch), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_USERCOLOR, F(usercolor), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_BRIGHTNESS, F(brightness), -50, 50, -1, nullptr},
    {QVI_CONTRAST, F(contrast), -50, 50, -1, nullptr},
    {QVI_INKVOLUME, F(inkvolume), -50, 50, -1, nullptr},
    {QVI_SHADOWS, F(shadows), -50, 50, -1, nullptr},
    {QVI_SCREENGAMMA, F(screengamma), 60, 300, -1, nullptr},
    {QVI_COLORSATURATION, F(colorsaturation), -50, 50, -1, nullptr},
    {QVI_INTENSITY_Y, F(intensity[0]), -50, 50, -1, nullptr},
    {QVI_INTENSITY_M, F(intensity[1]), -50, 50, -1, nullptr},
    {QVI_INTENSITY_C, F(intensity[2]), -50, 50, -1, nullptr},
    {QVI_INTENSITY_K, F(intensity[3]), -50, 50, -1, nullptr},
    {QVI_INKLIMIT, F(inklimit), -50, 50, -1, nullptr},
    {QVI_LIMIT_Y, F(limit[0]), -50, 50, -1, nullptr},
    {QVI_LIMIT_M, F(limit[1]), -50, 50, -1, nullptr},
    {QVI_LIMIT_C, F(limit[2]), -50, 50, -1, nullptr},
    {QVI_LIMIT_K, F(limit[3]), -50, 50, -1, nullptr},
    {QVI_BRIGHT_C, F(bright_cyan), -50, 50, -1, nullptr},
    {QVI_BRIGHT_M, F(bright_magenta), -50, 50, -1, nullptr},
    {QVI_UCR, F(ucr), -50, 50, -1, nullptr},
    {QVI_TAC, F(tac), -50, 50, -1, nullptr},
    {QVI_COLORSPACE, F(colorspace_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: colorspace number out of range"},
    {QVI_CMYKSPACE, F(cmykspace_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: cmykspace number out of range"},
    {QVI_INTENT, F(intent), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GREYTONE_A, F(greytone_a), -50, 50, -1, nullptr},
    {QVI_GREYTONE_B, F(greytone_b), -50, 50, -1, nullptr},
    {QVI_REFLIGHT, F(reflight), 5000, 8000, -1, nullptr},
    {QVI_LANDSCAPE, F(landscape), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_NUMBER_UP, F(number_up), 1, 4, -1, nullptr},
    {QVI_TEXT_CPI, F(text_cpi), 1, 100, -1, nullptr},
    {QVI_TEXT_LPI, F(text_lpi), 1, 100, -1, nullptr},
    {QVI_PRETTY_PRINT, F(pretty_print), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_IMAGE_X, F(image_x), NO_MIN, NO_MAX, 3, nullptr},
    {QVI_IMAGE_Y, F(image_y), NO_MIN, NO_MAX, 3, nullptr},
    {QVI_IMAGE_SCALING, F(image_scaling), 1, 10000, -1, nullptr},
    {QVI_USE_IMAGE_SCALING, F(use_image_scaling), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_IMAGE_DPI, F(image_dpi), 10, 10000, -1, nullptr},
    {QVI_USE_IMAGE_DPI, F(use_image_dpi), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_X_SCALE, F(gs_x_scale), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_Y_SCALE, F(gs_y_scale), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_X_OFFSET, F(gs_x_offset), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_Y_OFFSET, F(gs_y_offset), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_SCREEN_LPI, F(gs_screen_lpi), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_BUFFER, F(gs_buffer), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_GS_X_OFFSET2, F(gs_x_offset), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_A2PS_DEFAULTS, F(a2ps_defaults), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_A2PS_LANDSCAPE, F(a2ps_landscape), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_A2PS_COLUMNS, F(a2ps_columns), 1, 8, -1, nullptr},
    {QVI_A2PS_BORDERS, F(a2ps_borders), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_A2PS_HEADERS, F(a2ps_headers), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PIC_IGNORE_MARGINS, F(pic_ignore_margins), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PIC_LEFT, F(pic_left), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PIC_TOP, F(pic_top), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PIC_WIDTH, F(pic_width), 0, NO_MAX, -1, nullptr},
    {QVI_PIC_HEIGHT, F(pic_height), 0, NO_MAX, -1, nullptr},
    {QVI_PIC_CENTER_X, F(pic_center_x), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PIC_CENTER_Y, F(pic_center_y), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PIC_ASPECT, F(pic_aspect), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_PAPERCLASS, -1, NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: profilepaper number out of range"},
    {QVI_PROFILEMAXINK, -1, 100, 300, -1, nullptr},
    {QVI_PROFILE3C, -1, 0, 3, -1, nullptr},
    {QVI_DUPLEXADJUST, F(duplex_adjust), NO_MIN, NO_MAX, 2, nullptr},
    {QVI_PREVIEW, F(preview_index), NO_MIN, NO_MAX, -1, "prefs_class::set_item_value: preview number out of range"},
    {QVI_PAGETYPE, -1, 0, 2, -1, nullptr},
    {QVI_CDINNER, -1, 0, 1968, -1, nullptr},
    {QVI_CDOUTER, -1, 1969, 4724, -1, nullptr},
    {QVI_WIDTHCORRECTION, F(width_correction), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_HEIGHTCORRECTION, F(height_correction), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_SCREENMODE, -1, NO_MIN, NO_MAX, 7, nullptr},
    {QVI_SCREENENABLED, F(screen_enabled), NO_MIN, NO_MAX, 2, nullptr},
    {QVI_SCREENHALFTONE, F(screen_halftone), NO_MIN, NO_MAX, 3, nullptr},
    {QVI_SCREENMULTIBLACK, F(screen_multiblack), NO_MIN, NO_MAX, 2, nullptr},
    {QVI_SCREENINKSATURATION, F(screen_inksaturation), 100, 400, -1, nullptr},
    {QVI_SCREENHALFTONEPRESET, F(screen_halftone_preset), NO_MIN, NO_MAX, 4, nullptr},
    {QVI_SCREENLPI, F(screen_lpi), 10000, 150000, -1, nullptr},
    {QVI_SCREENLPI_K, F(screen_lpi_kcmy[0]), 10000, 150000, -1, nullptr},
    {QVI_SCREENLPI_C, F(screen_lpi_kcmy[1]), 10000, 150000, -1, nullptr},
    {QVI_SCREENLPI_M, F(screen_lpi_kcmy[2]), 10000, 150000, -1, nullptr},
    {QVI_SCREENLPI_Y, F(screen_lpi_kcmy[3]), 10000, 150000, -1, nullptr},
    {QVI_SCREENANGLE_K, F(screen_angle_kcmy[0]), 0, 180000, -1, nullptr},
    {QVI_SCREENANGLE_C, F(screen_angle_kcmy[1]), 0, 180000, -1, nullptr},
    {QVI_SCREENANGLE_M, F(screen_angle_kcmy[2]), 0, 180000, -1, nullptr},
    {QVI_SCREENANGLE_Y, F(screen_angle_kcmy[3]), 0, 180000, -1, nullptr},
    {QVI_SCREENSHAPE, F(screen_shape), NO_MIN, NO_MAX, 8, nullptr},
    {QVI_SCREENSEPARATIONBITS, F(screen_separationbits), NO_MIN, NO_MAX, 15, nullptr},
    {QVI_SCREENALLBLACKBITS, F(screen_allblackbits), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_SCREENINKDROPSIZE, F(screen_inkdropsize), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_SCREEN, F(screen_index), NO_MIN, NO_MAX, -1, nullptr},
    {QVI_DTFWHITEINTENSITY, F(dtf_white_intensity), 0, 150, -1, nullptr},
    {QVI_DTFBLACKINTENSITY, F(dtf_black_intensity), 0, 150, -1, nullptr},
    {QVI_DTFCHOKE, F(dtf_choke), -20, 20, -1, nullptr},
    {QVI_DTFTHRESHOLD, F(dtf_threshold), 225, 255, -1, nullptr},
    {QVI_DTFMASKMODE, F(dtf_maskmode), 0, 4, 5, nullptr},
    {QVI_DTFWHITEONTOP, F(dtf_white_on_top), 0, 1, -1, nullptr},
    {QVI_ICMMETHOD, -1, NO_MIN, NO_MAX, 5, nullptr},
    {QVI_DRIVERGUIMODE, F(driverguimode), NO_MIN, NO_MAX, 2, nullptr},
};

// One past the highest id the index can hold. It must grow with the ids in item_rows, because
// row_of stores by id without a check.
#define ITEM_LAST 291

// item id -> row, built once
const item_row *row_of(int item) {
  // Static storage starts out null, so ids without a row return nullptr, as do ids outside the
  // range.
  static const item_row *index[ITEM_LAST];
  static bool built = false;
  if (!built) {
    for (auto &row : item_rows) index[row.id] = &row;
    built = true;
  }
  return item >= 0 && item < ITEM_LAST ? index[item] : nullptr;
}

// Tells whether an item is a single bit of a stored mask, and if so gives the id of bit 0 and the
// member that holds the mask. The ids of a group must be consecutive, since callers use item -
// first as the bit number. On false, first and field are left alone.
bool is_bit_item(int item, int *first, int32_t config_class::**field) {
  if (item >= QVI_SCREENSEPARATIONBIT0 && item <= QVI_SCREENSEPARATIONBIT3) {
    *first = QVI_SCREENSEPARATIONBIT0;
    *field = &config_class::screen_separationbits;
    return true;
  }
  if (item >= QVI_SCREENALLBLACKBIT0 && item <= QVI_SCREENALLBLACKBIT15) {
    *first = QVI_SCREENALLBLACKBIT0;
    *field = &config_class::screen_allblackbits;
    return true;
  }
  if (item >= QVI_DTFWHITEBIT0 && item <= QVI_DTFWHITEBIT15) {
    *first = QVI_DTFWHITEBIT0;
    *field = &config_class::dtf_whitebits;
    return true;
  }
  return false;
}

// These items describe a paper instead of holding a value: get_item_value answers with the index
// of the current paper for each of them.
bool is_paper_text_item(int item) {
  return item == QVI_PAPERFILE || (item >= QVI_PAPERPRINTER && item <= QVI_PAPERNAME) ||
         (item >= QVI_PAPERCLASSNAME && item <= QVI_PAPERICCCOPYRIGHT) || item == QVI_PAPERBASE;
}

const pagesize_entry no_pagesize{};
const paper_entry no_paper{};
const mode_entry no_mode{};
const media_entry no_media{};

}  // namespace

// Address of the item's field inside config, or nullptr when the item is unknown or has no field
// of its own.
int32_t *prefs_class::item_field(int item) {
  const item_row *row = row_of(item);
  if (!row || row->offset < 0) return nullptr;
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(&config) + row->offset);
}

const pagesize_entry &prefs_class::ps() const {
  int i = config.pagesize_index;
  return i >= 0 && i < record.pagesize_count ? record.pagesizes[i] : no_pagesize;
}
// The writable counterpart of ps(). It returns nullptr for a bad index, not the shared empty
// entry, so that a setter cannot write into no_pagesize.
pagesize_entry *prefs_class::current_pagesize() const {
  int i = config.pagesize_index;
  return i >= 0 && i < record.pagesize_count ? const_cast<pagesize_entry *>(&record.pagesizes[i]) : nullptr;
}
// config.paper_index counts from the start of the full list, so it is checked against paper_total;
// the QVI_PAPER item counts from paper_first.
const paper_entry &prefs_class::pp() const {
  int i = config.paper_index;
  return i >= 0 && i < record.paper_total ? record.papers[i] : no_paper;
}
const mode_entry &prefs_class::pm() const {
  int i = config.quality_index;
  return i >= 0 && i < record.mode_count ? record.modes[i] : no_mode;
}
const media_entry &prefs_class::pmedia() const {
  int i = config.media_index;
  return i >= 0 && i < record.media_count ? record.media[i] : no_media;
}

// Custom kind 1 keeps its size in config, while the others, kind 2 included, keep it in the page
// size entry. set_item_value stores along the same split.
int prefs_class::page_width() { return ps().custom == 1 ? config.custom_width : ps().width; }
int prefs_class::page_height() { return ps().custom == 1 ? config.custom_height : ps().height; }

// the level of the current mode, the last mode's past the mode count
int prefs_class::current_level() {
  // No modes give level 0. A negative index is also taken as the last mode.
  if (record.mode_count <= 0) return 0;
  int i = config.quality_index;
  if (i < 0 || i >= record.mode_count) i = record.mode_count - 1;
  return record.modes[i].quality;
}

// Reads the modes for the cartridge and paper ids in config, so both ids must be up to date before
// the call. The mode list changes under config.quality_index; callers note current_level() first
// and pick a mode again afterwards.
int prefs_class::rescan_modes() {
  int result = descr ? descr->scan_mode(config.cartridge_id, config.paper_id, &record) : RES_BAD_DATA;
  get_mode_texts();
  return result;
}

// Not a query: get_itemval_level also sets QVI_QUALITY to the mode it finds.
int prefs_class::select_nearest_mode(int level) { return get_itemval_level(QVI_QUALITY, level); }

// The index for a checked choice: values outside 0 to count - 1 are logged and become 0.
int prefs_class::set_choice_checked(int item, int value) {
  // A count of 0 or -1 rejects each value, so the returned 0 does not prove that entry 0 exists.
  // Callers that index a list must still compare it with the count.
  int count = get_itemval_count(item);
  if (value < 0 || value >= count) {
    const item_row *row = row_of(item);
    if (row && row->range_message) g_os->errormessage(row->range_message);
    return 0;
  }
  return value;
}

// ---- values

int prefs_class::get_item_value(int item) {
  // Items are resolved in a fixed order: settings, mask bits, paper texts, the computed cases,
  // then the plain field from the table. An item that none of these know gives -1, as does a
  // setting past the driver's count.
  if (item >= QVI_SETTING_A && item <= QVI_SETTING_T) {
    int i = item - QVI_SETTING_A;
    return i < record.setting_count ? config.setting_index[i] : -1;
  }
  int first = 0;
  int32_t config_class::*bits = nullptr;
  if (is_bit_item(item, &first, &bits)) return (config.*bits >> (item - first)) & 1;
  if (is_paper_text_item(item)) return get_item_value(QVI_PAPER);

  const mode_entry &mode = pm();
  switch (item) {
    case QVI_USERCHANGED: return config.user_changed;
    case QVI_DEVICE: return config.device;
    case QVI_DRIVER: return config.driver_index;
    case QVI_PRINTERNUMBER: return record.printer_number;
    case QVI_CARTRIDGE: return config.cartridge_index;
    case QVI_CARTRIDGECOLOR:
      return config.cartridge_index >= 0 && config.cartridge_index < record.cartridge_count
                 ? record.cartridges[config.cartridge_index].color
                 : 0;
    // Reported relative to the first visible paper: with paper_first 3 and paper_index 5 the value
    // is 2. set_item_value adds paper_first again.
    case QVI_PAPER: return config.paper_index - record.paper_first;
    case QVI_QUALITY: return config.quality_index;
    case QVI_PAGESIZE:
    case QVI_PAGESIZEWIN: return config.pagesize_index;
    case QVI_MEDIASIZE: return config.media_index;
    case QVI_MEDIAKINDS: return pmedia().kinds;
    case QVI_BORDERLESS: return config.borderless;
    case QVI_PAGECUSTOM: return ps().custom;
    case QVI_PAGEWIDTH: return page_width();
    case QVI_PAGEHEIGHT: return page_height();
    case QVI_MARGINTOP: return ps().margin_top;
    case QVI_MARGINBOTTOM: return ps().margin_bottom;
    case QVI_MARGINLEFT: return ps().margin_left;
    case QVI_MARGINRIGHT: return ps().margin_right;
    // The scale is a percentage: 600 dpi at 50 reads as 300.
    case QVI_DPI_X: return mode.app_dpi_x * config.gs_x_scale / 100;
    case QVI_DPI_Y: return mode.app_dpi_y * config.gs_y_scale / 100;
    case QVI_PRINTERDPI_X: return mode.printer_dpi_x;
    case QVI_PRINTERDPI_Y: return mode.printer_dpi_y;
    // Sizes are in thousandths of an inch, hence the division: 8268 at 600 dpi gives 4960 dots,
    // with the fraction dropped.
    case QVI_PAGEWIDTHDOTS: return page_width() * mode.app_dpi_x / 1000;
    case QVI_PAGEHEIGHTDOTS: return page_height() * mode.app_dpi_y / 1000;
    case QVI_FEEDISROLL:
      return config.feed_index >= 0 && config.feed_index < record.feed_count ? record.feeds[config.feed_index].is_roll
                                                                              : 0;
    case QVI_COLORSPACEINFO: return config.colorspace_index;
    case QVI_CMYKSPACEINFO: return config.cmykspace_index;
    case QVI_OPENVALUE: return open_value;
    case QVI_PRINTWIDTHDOTS: return (page_width() - config.gs_x_offset) * mode.app_dpi_x / 1000;
    case QVI_PRINTHEIGHTDOTS: return (page_height() - config.gs_y_offset) * mode.app_dpi_y / 1000;
    case QVI_PRINTWIDTH: return page_width() - config.gs_x_offset;
    case QVI_PRINTHEIGHT: return page_height() - config.gs_y_offset;
    case QVI_ZERO: return 0;
    case QVI_PAPERPROFILESTATE: return pp().profile_state;
    case QVI_PAPERCARTRIDGE: return pp().cartridge;
    case QVI_PAPERQUALITY: return pp().quality;
    case QVI_PAPERMAXINK: return pp().profile_max_ink;
    case QVI_PAPER3C: return pp().profile_3c;
    case QVI_PAPERDATAFILEVERSION: return pp().datafile_version;
    case QVI_PAPERPARAM: return pp().param;
    case QVI_PAPERDTF: return pp().dtf;
    case QVI_PAPERCHANNELMODE: return qvfile_class::paper_channel_mode(pp().number, pp().channels);
    case QVI_PAPERCLASS: return config.paperclass_index;
    case QVI_PROFILEMAXINK:
      // -1 means not chosen yet. The first read copies the record's value into config, so reading
      // changes state, and later reads no longer follow the record.
      if (config.profile_max_ink == -1) config.profile_max_ink = record.profile_max_ink;
      return config.profile_max_ink;
    case QVI_PROFILE3C: return record.profile_3c;
    case QVI_PAGEOFFSET_X: return ps().offset_x;
    case QVI_PAGEOFFSET_Y: return ps().offset_y;
    case QVI_PAGESCALE_X: return ps().scale_x;
    case QVI_PAGESCALE_Y: return ps().scale_y;
    case QVI_PAGEBASEID: return ps().base_id;
    case QVI_PAGETYPE: return ps().type;
    case QVI_BORDERLESSWIDTHS: return record.borderless_width_count > 0 && record.custom_borderless ? 1 : 0;
    case QVI_CDCAPABLE: return record.cd_pagesize != 0 ? 1 : 0;
    case QVI_CDPAGESIZE: return record.cd_pagesize;
    case QVI_CDINNER: return ps().cd_inner;
    case QVI_CDOUTER: return ps().cd_outer;
    case QVI_SCREENMODE:
      // Packs three fields into one choice: 0 is off, and halftone 2 with multiblack 1 gives 2 * 2
      // + 1 + 1 = 6. Halftone 0 to 2 and multiblack 0 or 1 fill the 7 choices of the table row.
      return config.screen_enabled == 0 ? 0 : 2 * config.screen_halftone + config.screen_multiblack + 1;
    case QVI_DTFCAPABLE: return record.has_dtf_paper;
    case QVI_GDICONFIG: return gdi_config;
    case QVI_ICMMETHOD: return icm_method;
    case QVI_GUIFEATURES:
      // Bit 0x200 is held back unless the record has has_dtf_paper set.
      return static_cast<int>(record.has_dtf_paper ? record.gui_feature_bits : (record.gui_feature_bits & ~0x200u));
    case QVI_MAXWIDTH: return record.pagesize_count > 0 ? record.pagesizes[0].max_width : 0;
    default: break;
  }
  // Plain items end up here. A stored -1 looks the same to the caller as an item without a field.
  int32_t *field = item_field(item);
  return field ? *field : -1;
}

// Turns the current page size into another type by editing its entry in record, not config.
// Without a current page size nothing happens and 0 is returned.
int prefs_class::set_pagesize_type(int type) {
  pagesize_entry *p = current_pagesize();
  if (!p) return 0;
  int old_type = p->type;
  p->type = type;
  switch (type) {
    // Only the base is cleared; size, margins and scale stay as the earlier type left them.
    case 0: p->base_id = 0; break;
    case 1:
      p->margin_left = p->margin_right = p->margin_top = p->margin_bottom = 0;
      p->base_id = record.borderless_pagesize;
      // Set only when the type really changes, so that repeating the call keeps a scale the user
      // has adjusted.
      if (old_type != 1) p->scale_x = p->scale_y = 10300;
      break;
    case 2:
      // In thousandths of an inch: a square of about 140 mm with margins of about 10 mm.
      p->width = p->height = 5512;
      p->margin_left = p->margin_right = p->margin_top = p->margin_bottom = 394;
      p->scale_x = p->scale_y = 10000;
      p->base_id = record.cd_pagesize;
      break;
    default: break;
  }
  return 0;
}

// Stores a value and brings dependent choices into line. A bad choice is usually logged and
// replaced, still with result 0, so callers who need to know what was stored must read it back.
// Nonzero results come from unknown items, missing settings and failed description or mode scans.
int prefs_class::set_item_value(int item, int value) {
  if (item >= QVI_SETTING_A && item <= QVI_SETTING_T) {
    int i = item - QVI_SETTING_A;
    // A setting the driver does not have is refused, while a bad choice for an existing one is
    // replaced by 0.
    if (i >= record.setting_count) return RES_BAD_DATA;
    if (value < 0 || value >= record.settings[i].choice_count) {
      g_os->errormessage("prefs_class::set_item_value: setting number out of range");
      value = 0;
    }
    config.setting_index[i] = value;
    return 0;
  }
  int first = 0;
  int32_t config_class::*bits = nullptr;
  if (is_bit_item(item, &first, &bits)) {
    // Any nonzero value sets the bit; the other bits of the mask are kept.
    uint32_t mask = 1u << (item - first);
    uint32_t v = static_cast<uint32_t>(config.*bits);
    config.*bits = static_cast<int32_t>(value ? (v | mask) : (v & ~mask));
    return 0;
  }

  // Belongs to the page size index at entry. Cases that change the index must not use it
  // afterwards.
  pagesize_entry *page = current_pagesize();
  switch (item) {
    case QVI_DEVICE:
      // -1 means that the device list has not been read yet; without it the check below would have
      // no count.
      if (device_count == -1) update_device_list(0);
      value = set_choice_checked(item, value);
      config.device = value;
      // The port travels with the index, so that config names the same device in both fields.
      if (devices && value < device_count)
        g_support->safe_strcpy(config.remoteuri, devices[value].port, sizeof(config.remoteuri));
      return 0;

    case QVI_DRIVER: {
      value = set_choice_checked(item, value);
      // With no drivers set_choice_checked still returns 0, which must not be used to index the
      // list.
      if (value >= driver_count) return RES_BAD_DATA;
      config.driver_index = value;
      g_support->safe_strcpy(config.driver, drivers[value].name, sizeof(config.driver));
      if (strings) strings->clear();
      // The files of the previous driver are closed before open_description opens those of the new
      // one.
      if (descr) {
        descr->close_match_files();
        descr->close_description_file();
      }
      int result = open_description(config.driver);
      if (result != 0) {
        g_os->errormessage("prefs::set_item_value: QVI_DRIVER - open descr.file failed");
        return result;
      }
      // Refills record in place, so page sizes, papers and modes now belong to the new driver.
      result = descr->scan_description_file(&record);
      icm_method = 0;
      if (result != 0) {
        g_os->errormessage("prefs::set_item_value: QVI_DRIVER - scan descr.file failed");
        return result;
      }
      // Runs last: the indices in config still refer to the previous driver's lists, and defaults
      // can only be chosen from a filled record. A failed open or scan returns before this.
      default_config(1);
      return 0;
    }

    case QVI_CARTRIDGE: {
      value = set_choice_checked(item, value);
      // Without a description or with an empty list, config keeps its cartridge.
      if (!descr || value >= record.cartridge_count) return 0;
      config.cartridge_index = value;
      // Must precede scan_papers and rescan_modes, which select by this id.
      config.cartridge_id = record.cartridges[value].number;
      descr->scan_papers(config.cartridge_id, &record, 0, config.short_name);
      get_paper_texts();
      // The new list may hold the same paper at another index, so it is found again by its id.
      set_item_id(QVI_PAPER, config.paper_id);
      // set_item_id falls back to choice 0 when the paper is gone, so the id is read back to match
      // what was really selected.
      config.paper_id = get_item_id(QVI_PAPER);
      // Setting the paper has already rescanned the modes and chosen one, so this is the level of
      // that choice, kept across the second scan.
      int level = current_level();
      int result = rescan_modes();
      select_nearest_mode(level);
      return result;
    }

    case QVI_PAPER: {
      // The value counts from the first visible paper. It is checked alone here and again below,
      // once paper_first has been added: value 4 with paper_first 3 needs at least 8 papers in
      // all.
      if (value < 0 || value >= record.paper_total) {
        g_os->errormessage("prefs_class::set_item_value: paper number out of range");
        value = 0;
      }
      int index = record.paper_first + value;
      if (index >= record.paper_total) {
        g_os->errormessage("prefs_class::set_item_value: paper %d + first_visible_paper number %d out of range %d", value,
                           record.paper_first, record.paper_total);
        g_os->printlog_text(config.name);
        // An index into the full list, so it may name a paper in front of the first visible one.
        index = 0;
      }
      config.paper_index = index;
      const paper_entry &paper = pp();
      // The paper class follows the paper by name. If no class matches, the earlier class index
      // stays.
      if (paper.paperclass_name)
        for (int i = 0; i < record.paperclass_count; ++i)
          if (record.paperclasses[i].id_name && strcmp(record.paperclasses[i].id_name, paper.paperclass_name) == 0)
            config.paperclass_index = i;
      // Stored before the rescan, because rescan_modes looks modes up by this id.
      config.paper_id = paper.number;
      // Read while the old modes are still in record; after the rescan the old index would point
      // at a different mode.
      int level = current_level();
      int result = rescan_modes();
      select_nearest_mode(level);
      return result;
    }

    case QVI_QUALITY:
      value = set_choice_checked(item, value);
      config.quality_index = value;
      // pm() reads the index just stored, so the two lines cannot be swapped.
      config.quality_id = pm().quality_id;
      return 0;

    case QVI_PAGESIZE:
    case QVI_PAGESIZEWIN:
      value = set_choice_checked(item, value);
      config.pagesize_index = value;
      // Media and borderless state are derived from the page size, so the three agree whichever of
      // them is set.
      config.media_index = ps().media_index;
      config.borderless = ps().type == 1 ? 1 : 0;
      return 0;

    case QVI_MEDIASIZE: {
      value = set_choice_checked(item, value);
      config.media_index = value;
      const media_entry &m = pmedia();
      // Keeps the user's borderless choice where the media allows it. With borderless off, media
      // that only has the borderless kind switches it on; with borderless on, media without that
      // kind falls through to the normal size.
      if (config.borderless == 0 && (m.kinds & MEDIA_NORMAL)) {
        config.pagesize_index = m.normal_size;
      } else if (m.kinds & MEDIA_BORDERLESS) {
        config.borderless = 1;
        config.pagesize_index = m.borderless_size;
      } else {
        config.borderless = 0;
        config.pagesize_index = m.normal_size;
      }
      return 0;
    }

    case QVI_BORDERLESS: {
      if (value != 0 && value != 1) {
        g_os->errormessage("prefs_class::set_item_value: borderless out of range");
        value = 0;
      }
      const media_entry &m = pmedia();
      // A disc counts as usable without borderless printing and takes normal_size below.
      if (value == 0 && !(m.kinds & (MEDIA_NORMAL | MEDIA_DISC))) {
        g_os->errormessage("prefs_class::set_item_value: only borderless supported for this size");
        value = 1;
      }
      // Runs after the test above, so 0 is the final answer: media with none of the kinds turns 0
      // into 1 there and back into 0 here, with both messages logged.
      if (value == 1 && !(m.kinds & MEDIA_BORDERLESS)) {
        g_os->errormessage("prefs_class::set_item_value: borderless not supported for this size");
        value = 0;
      }
      config.borderless = value;
      // Switches to the page size entry of the same media that fits the new state.
      config.pagesize_index = value ? m.borderless_size : m.normal_size;
      return 0;
    }

    case QVI_BORDERLESSEXPAND:
      if (value < 0 || value > 4) {
        g_os->errormessage("prefs_class::set_item_value: borderless expand out of range");
        value = 0;
      }
      config.borderless_expand = value;
      return 0;

    case QVI_PAGEWIDTH:
    case QVI_PAGEHEIGHT:
      // Only custom entries can be resized, each kind in the place page_width() and page_height()
      // read from. The value is stored as given, without the limits from get_item_min and
      // get_item_max.
      if (page && page->custom == 1)
        (item == QVI_PAGEWIDTH ? config.custom_width : config.custom_height) = value;
      else if (page && page->custom == 2)
        (item == QVI_PAGEWIDTH ? page->width : page->height) = value;
      else
        g_os->errormessage("prefs_class::set_item_value: no custom paper");
      return 0;

    case QVI_MARGINTOP:
    case QVI_MARGINBOTTOM:
    case QVI_MARGINLEFT:
    case QVI_MARGINRIGHT:
      // Custom kind 1 has an adjustable size but fixed margins; only kind 2 takes new ones.
      if (!page || page->custom != 2) {
        g_os->errormessage("prefs_class::set_item_value: no custom paper");
        return 0;
      }
      if (item == QVI_MARGINTOP) page->margin_top = value;
      else if (item == QVI_MARGINBOTTOM) page->margin_bottom = value;
      else if (item == QVI_MARGINLEFT) page->margin_left = value;
      else page->margin_right = value;
      return 0;

    case QVI_COPIES:
      // Only the lower bound is enforced; the 99 in the table is advice to the caller.
      if (value < 1) {
        g_os->errormessage("prefs_class::set_item_value: copies out of range");
        value = 1;
      }
      config.copies = value;
      return 0;

    case QVI_COLLATE:
      if (value != 0 && value != 1) {
        g_os->errormessage("prefs_class::set_item_value: copies out of range");
        value = 0;
      }
      config.collate = value;
      return 0;

    case QVI_INTENT:
      // Checked here and not by set_choice_checked because the fallback is 1, not 0. The count
      // depends on the cartridges, 8 with a colour one and 2 without.
      if (value < 0 || value >= get_itemval_count(item)) {
        g_os->errormessage("prefs_class::set_item_value: intent number out of range");
        value = 1;
      }
      config.intent = value;
      return 0;

    case QVI_DUPLEXADJUST:
      if (value > 1) {
        g_os->errormessage("prefs_class::set_item_value: duplex adjust out of range");
        value = 0;
      }
      config.duplex_adjust = value;
      return 0;

    case QVI_PAPERCLASS: {
      value = set_choice_checked(item, value);
      config.paperclass_index = value;
      if (!gdi_config) {
        // Selecting the base paper runs the QVI_PAPER case, which rescans the modes and may set
        // the class index again from the paper's own class name.
        if (value < record.paperclass_count) set_item_id(QVI_PAPER, record.paperclasses[value].base_paper);
      } else {
        // In this configuration modes are scanned with cartridge and paper id 0, and the selected
        // paper is left as it is.
        if (descr) descr->scan_mode(0, 0, &record);
        get_mode_texts();
      }
      // Picks the last mode of the new list. An empty list asks for -1, which set_choice_checked
      // turns into 0.
      set_item_value(QVI_QUALITY, record.mode_count - 1);
      return 0;
    }

    case QVI_PAGEOFFSET_X:
    case QVI_PAGEOFFSET_Y:
    case QVI_PAGESCALE_X:
    case QVI_PAGESCALE_Y:
    case QVI_PAGEBASEID:
    case QVI_CDINNER:
    case QVI_CDOUTER:
      if (!page) return 0;
      if (item == QVI_PAGEOFFSET_X) page->offset_x = value;
      else if (item == QVI_PAGEOFFSET_Y) page->offset_y = value;
      else if (item == QVI_PAGESCALE_X) page->scale_x = page->type == 1 ? (value + 25) / 50 * 50 : value;
      else if (item == QVI_PAGESCALE_Y) page->scale_y = value;
      else if (item == QVI_PAGEBASEID) page->base_id = value;
      else if (item == QVI_CDINNER) page->cd_inner = value;
      else page->cd_outer = value;
      return 0;

    case QVI_PAGETYPE: return set_pagesize_type(value);

    case QVI_SCREENMODE:
      // Switching off leaves halftone and multiblack alone, so setting QVI_SCREENENABLED later
      // brings the old mode back.
      if (value < 1) {
        config.screen_enabled = 0;
      } else {
        config.screen_enabled = 1;
        // Undoes the packing in get_item_value: 6 gives 5 / 2 = 2 for halftone and 5 % 2 = 1 for
        // multiblack.
        config.screen_halftone = (value - 1) / 2;
        config.screen_multiblack = (value - 1) % 2;
      }
      return 0;

    case QVI_ICMMETHOD: icm_method = static_cast<int16_t>(value); return 0;
    case QVI_PROFILEMAXINK: config.profile_max_ink = value; return 0;
    case QVI_PROFILE3C: config.profile_3c = value; return 0;
    default: break;
  }

  // What is left are plain items. field is null when row is, so row may be used after the test.
  const item_row *row = row_of(item);
  int32_t *field = item_field(item);
  if (!field) return RES_BAD_DATA;
  // Rows without a message are stored unchecked, even outside their minimum and maximum.
  if (row->range_message) value = set_choice_checked(item, value);
  *field = value;
  return 0;
}

// ---- defaults, limits, counts, ids

int prefs_class::get_item_default(int item) {
  // Only these choices have a default in the driver record. The rest log a message and return -1,
  // which is not a valid index.
  switch (item) {
    case QVI_QUALITY: return record.default_quality;
    case QVI_PAGESIZE: return record.default_pagesize;
    case QVI_FEED: return record.default_feed;
    case QVI_PAPERCLASS: return record.default_paperclass;
    default: g_os->errormessage("prefs_class::get_item_default: item not available"); return -1;
  }
}

int prefs_class::get_item_min(int item) {
  const pagesize_entry &p = ps();
  // The first page size entry serves as the reference for limits that must not depend on the
  // current page.
  const pagesize_entry &first = record.pagesize_count > 0 ? record.pagesizes[0] : no_pagesize;
  // set_item_value edits the margins of such an entry, so they cannot also be its lower limits;
  // those come from the first entry.
  bool user_paper = p.custom == 2 && p.type == 0;
  switch (item) {
    case QVI_PAGEWIDTH: return p.min_width;
    case QVI_PAGEHEIGHT: return p.min_height;
    case QVI_MARGINTOP: return user_paper ? first.margin_top : p.margin_top;
    case QVI_MARGINBOTTOM: return user_paper ? first.margin_bottom : p.margin_bottom;
    case QVI_MARGINLEFT: return user_paper ? first.margin_left : p.margin_left;
    case QVI_MARGINRIGHT:
      // The smaller of the two side margins is the limit: left 125 and right 250 give 125.
      if (p.custom == 1) return p.margin_left < p.margin_right ? p.margin_left : p.margin_right;
      if (!user_paper) return p.margin_right;
      return first.margin_left < first.margin_right ? first.margin_left : first.margin_right;
    case QVI_ROLLWIDTH: return first.min_width;
    case QVI_PRINTABLEMAXWIDTH: return 0;
    default: break;
  }
  // Items with neither a case nor a row report that they have no limit.
  const item_row *row = row_of(item);
  return row ? row->min : NO_MIN;
}

int prefs_class::get_item_max(int item) {
  const pagesize_entry &p = ps();
  const pagesize_entry &first = record.pagesize_count > 0 ? record.pagesizes[0] : no_pagesize;
  switch (item) {
    case QVI_PAGEWIDTH: return p.max_width;
    case QVI_PAGEHEIGHT: return p.max_height;
    case QVI_MARGINTOP:
    case QVI_MARGINBOTTOM:
    case QVI_MARGINLEFT:
    case QVI_MARGINRIGHT: return NO_MAX;
    case QVI_ROLLWIDTH: return first.max_width;
    // The widest page less both side margins of the current entry.
    case QVI_PRINTABLEMAXWIDTH: return p.max_width - p.margin_right - p.margin_left;
    case QVI_MAXWIDTH: return first.max_width;
    default: break;
  }
  const item_row *row = row_of(item);
  return row ? row->max : NO_MAX;
}

int prefs_class::get_itemval_count(int item) {
  // -1 means that there is no such list, unlike 0 for an empty one. Loops and checks that use the
  // count treat both as having no choices.
  if (item >= QVI_SETTING_A && item <= QVI_SETTING_T) {
    int i = item - QVI_SETTING_A;
    return i < record.setting_count ? record.settings[i].choice_count : -1;
  }
  int first = 0;
  int32_t config_class::*bits = nullptr;
  if (is_bit_item(item, &first, &bits)) return 2;
  // Counts the choices offered to the user; get_itemval_id adds paper_first to reach the entry in
  // the full list.
  if (is_paper_text_item(item) && item != QVI_PAPERBASE) return record.paper_count;
  switch (item) {
    case QVI_PORTTYPE: return porttype_count;
    case QVI_DEVICE:
    case QVI_DEVICEPORT:
      if (device_count == -1) update_device_list(0);
      // The count can still be negative after the update, and is then reported as an empty list.
      return device_count < 0 ? 0 : device_count;
    case QVI_DRIVER:
    case QVI_DRIVERDESCRIPTION: return driver_count;
    case QVI_COLORMODE: return record.colormode_list.count;
    case QVI_CARTRIDGE: return record.cartridge_count;
    case QVI_PAPER:
    case QVI_PAPERPROFILESTATE:
    case QVI_PAPERCARTRIDGE:
    case QVI_PAPERQUALITY:
    case QVI_PAPERMAXINK:
    case QVI_PAPER3C:
    case QVI_PAPERDATAFILEVERSION:
    case QVI_PAPERPARAM:
    case QVI_PAPERCHANNELMODE: return record.paper_count;
    case QVI_QUALITY: return record.mode_count;
    case QVI_PAGESIZE:
    case QVI_PAGESIZEWIN: return record.pagesize_count;
    case QVI_MEDIASIZE: return record.media_count;
    case QVI_FEED: return record.feed_count;
    case QVI_TRAY: return record.tray_count;
    case QVI_DUPLEX: return record.duplex_count;
    case QVI_DUPLEXADVANCED: return record.duplexmode_count;
    case QVI_DITHERING: return record.dithering_list.count;
    case QVI_COLORSPACE:
    case QVI_COLORSPACEINFO: return record.rgb_space_count;
    case QVI_CMYKSPACE:
    case QVI_CMYKSPACEINFO: return record.cmyk_space_count;
    case QVI_INTENT: return record.has_color_cartridge ? 8 : 2;
    case QVI_CONTROL: return record.control_count;
    case QVI_PAPERCLASS: return record.paperclass_count;
    case QVI_SETTING: return record.setting_count;
    case QVI_PREVIEW: return record.preview_list.count;
    case QVI_BORDERLESSWIDTH: return record.borderless_width_count;
    case QVI_ROLLWIDTHLIST: return record.roll_width_count;
    case QVI_SCREENALLBLACKBITS: return record.max_channels;
    // One or three choices; get_itemval_id numbers them from 1, so three choices have the ids 1, 2
    // and 3.
    case QVI_SCREENINKDROPSIZE: return record.max_levels < 4 ? 1 : 3;
    case QVI_SCREEN: return record.screen_count;
    case QVI_DTFCHANNELS: return record.dtf_channel_count;
    default: break;
  }
  const item_row *row = row_of(item);
  return row ? row->count : -1;
}

int prefs_class::get_itemval_id(int item, int value) {
  // Turns a choice index into an id that does not depend on the order of the list, which lets
  // set_item_id find the same choice again after a rescan. An index that does not exist gives -1.
  if (value < 0) return -1;
  // Tests only the upper end, as negative values have already returned.
  auto within = [&](int count) { return value < count; };
  if (item >= QVI_SETTING_A && item <= QVI_SETTING_T) {
    int i = item - QVI_SETTING_A;
    if (i >= record.setting_count || !within(record.settings[i].choice_count)) return -1;
    return record.settings[i].choices[value].value;
  }
  switch (item) {
    // For these items the index is its own id. No count is consulted, so a value past the last
    // choice comes back unchanged.
    case QVI_PORTTYPE:
    case QVI_DEVICE:
    case QVI_DRIVER:
    case QVI_MEDIASIZE:
    case QVI_BORDERLESS:
    case QVI_INTENT:
    case QVI_DUPLEXADJUST:
    case QVI_CDPAGESIZE:
    case QVI_SCREENMODE:
    case QVI_SCREENENABLED:
    case QVI_SCREENHALFTONE:
    case QVI_SCREENMULTIBLACK:
    case QVI_SCREENHALFTONEPRESET:
    case QVI_DTFMASKMODE:
    case QVI_ICMMETHOD:
    case QVI_DRIVERGUIMODE: return value;
    case QVI_SCREENINKDROPSIZE: return value + 1;
    case QVI_PRINTERNUMBER: return within(driver_count) ? drivers[value].number : -1;
    case QVI_COLORMODE: return within(record.colormode_list.count) ? record.colormode_list.entries[value].id : -1;
    case QVI_CARTRIDGE: return within(record.cartridge_count) ? record.cartridges[value].number : -1;
    case QVI_PAPER:
    case QVI_PAPERBASE: {
      // The sum is compared with the full count because papers[] also holds the entries in front
      // of the first visible one.
      int i = record.paper_first + value;
      if (i >= record.paper_total) return -1;
      return item == QVI_PAPER ? record.papers[i].number : record.papers[i].base_paper;
    }
    case QVI_QUALITY:
      if (record.mode_count <= 0) return -1;
      // Past the end the last mode answers instead of -1, the same rule current_level() follows.
      return record.modes[value < record.mode_count ? value : record.mode_count - 1].quality_id;
    case QVI_PAGESIZE: return within(record.pagesize_count) ? record.pagesizes[value].number : -1;
    case QVI_PAGESIZEWIN: return within(record.pagesize_count) ? record.pagesizes[value].windows_paper : -1;
    case QVI_FEED: return within(record.feed_count) ? record.feeds[value].number : -1;
    case QVI_TRAY: return within(record.tray_count) ? record.trays[value].number : -1;
    case QVI_DUPLEX: return within(record.duplex_count) ? record.duplexes[value].number : -1;
    case QVI_DUPLEXADVANCED: return within(record.duplexmode_count) ? record.duplexmodes[value].number : -1;
    case QVI_DITHERING: return within(record.dithering_list.count) ? record.dithering_list.entries[value].id : -1;
    case QVI_COLORSPACE: return within(record.rgb_space_count) ? record.rgb_spaces[value].id : -1;
    case QVI_CMYKSPACE: return within(record.cmyk_space_count) ? record.cmyk_spaces[value].id : -1;
    case QVI_PAPERCLASS: return within(record.paperclass_count) ? record.paperclasses[value].number : -1;
    case QVI_SETTING: return within(record.setting_count) ? record.settings[value].slot : -1;
    case QVI_PREVIEW: return within(record.preview_list.count) ? record.preview_list.entries[value].id : -1;
    case QVI_BORDERLESSWIDTH: return within(record.borderless_width_count) ? record.borderless_widths[value] : -1;
    case QVI_ROLLWIDTHLIST: return within(record.roll_width_count) ? record.roll_widths[value] : -1;
    case QVI_SCREENALLBLACKBITS:
      // Checked against the array size as well as the count from the record, so a larger count
      // cannot read past the array.
      return within(record.max_channels) && value < DESC_MAX_CHANNELS ? record.channel_kinds[value] : -1;
    case QVI_SCREEN: return within(record.screen_count) ? record.screens[value].number : -1;
    case QVI_DTFCHANNELS:
      return within(record.dtf_channel_count) && value < DESC_MAX_CHANNELS ? record.dtf_channel_kinds[value] : -1;
    default:
      // A test by id range: an item numbered between these two gets its index back as id without
      // being listed.
      if (item >= QVI_SCREENLPI && item <= QVI_SCREENSHAPE) return value;
      return -1;
  }
}

// Useful for items whose value is a choice index. A value of -1, for no choice, stays -1.
int prefs_class::get_item_id(int item) { return get_itemval_id(item, get_item_value(item)); }

// Selects the first choice with this id and runs the side effects of set_item_value. An unknown id
// selects choice 0, and the result is 0 in either case, so a caller that must know reads the id
// back, as the QVI_CARTRIDGE case does.
int prefs_class::set_item_id(int item, int id) {
  int count = get_itemval_count(item);
  int choice = 0;
  for (int i = 0; i < count; ++i)
    if (get_itemval_id(item, i) == id) {
      choice = i;
      break;
    }
  set_item_value(item, choice);
  return 0;
}

// The same lookup for the ids in devmode_id. Here a quality index past the last mode gives -1,
// without the fallback of get_itemval_id.
int prefs_class::get_itemval_gdi_id(int item, int value) {
  if (value < 0) return -1;
  switch (item) {
    case QVI_PAPER: {
      int i = record.paper_first + value;
      return i < record.paper_total ? record.papers[i].devmode_id : -1;
    }
    case QVI_QUALITY: return value < record.mode_count ? record.modes[value].devmode_id : -1;
    case QVI_PAGESIZE: return value < record.pagesize_count ? record.pagesizes[value].devmode_id : -1;
    case QVI_MEDIASIZE: return value < record.media_count ? record.media[value].devmode_id : -1;
    case QVI_FEED: return value < record.feed_count ? record.feeds[value].devmode_id : -1;
    case QVI_PAPERCLASS: return value < record.paperclass_count ? record.paperclasses[value].devmode_id : -1;
    default: g_os->errormessage("prefs_class::get_itemval_gdi_id: item not available"); return -1;
  }
}

// Works like set_item_id on the other set of ids: first match, choice 0 if there is none, and 0 as
// the result.
int prefs_class::set_item_gdi_id(int item, int windows_id) {
  int count = get_itemval_count(item);
  int choice = 0;
  for (int i = 0; i < count; ++i)
    if (get_itemval_gdi_id(item, i) == windows_id) {
      choice = i;
      break;
    }
  set_item_value(item, choice);
  return 0;
}

// Despite its name it sets the item to the choice whose level is closest, and returns 0, not a
// level.
int prefs_class::get_itemval_level(int item, int level) {
  int count = get_itemval_count(item);
  int best = 0;
  // Negative means that no choice has been looked at yet, so the first one is taken whatever its
  // difference.
  int best_difference = -1;
  for (int i = 0; i < count; ++i) {
    int choice_level = -1;
    if (item == QVI_QUALITY && record.mode_count > 0)
      choice_level = record.modes[i < record.mode_count ? i : record.mode_count - 1].quality;
    else
      g_os->errormessage("prefs_class::get_itemval_level: item not available");
    int difference = abs(choice_level - level);
    // With <= a tie goes to the later choice: for level 4 among the levels 1, 3 and 5 the
    // differences are 3, 1 and 1, and index 2 wins.
    if (best_difference < 0 || difference <= best_difference) {
      best = i;
      best_difference = difference;
    }
  }
  // Goes through set_item_value, so for QVI_QUALITY the quality id is updated together with the
  // index.
  set_item_value(item, best);
  return 0;
}

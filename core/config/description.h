// The description record: everything a user can choose for one printer model, with the
// defaults, as the description reader scans it. The record has fixed capacities; its
// texts point into the reader's open files and stay valid until the reader is closed or
// reopened. A null text is "none", an empty one "empty".
#pragma once

#include <cstdint>

// Plain data for one printer model, with description_record as the root. Its lists are inline
// arrays with a count beside them, so loops must run to the count and not to the DESC_MAX_
// capacity. Entries refer to one another by integers, not pointers, and the texts are the only
// pointers. A byte copy of the record is therefore valid, but shares its texts with the original.
// Nothing here has an initializer, so a record must be cleared or filled before its counts are
// read.
#define DESC_MAX_CARTRIDGES 10
#define DESC_MAX_FEEDS 10
#define DESC_MAX_TRAYS 10
#define DESC_MAX_DUPLEX 10
#define DESC_MAX_DUPLEXMODES 4
// Sizes are numbered from 0, so 80 entries end at Size79, the same last number at which the writer
// of Windows driver descriptions stops.
#define DESC_MAX_PAGESIZES 80
#define DESC_MAX_MEDIA 80
#define DESC_MAX_WIDTHS 80
#define DESC_MAX_CONTROLS 20
#define DESC_MAX_CONTROL_PARAMS 32
#define DESC_MAX_COLORSPACES 20
#define DESC_MAX_SETTINGS 20
#define DESC_MAX_CHOICES 20
#define DESC_MAX_SCREENS 20
#define DESC_MAX_PAPERCLASSES 100
#define DESC_MAX_PAPERS 100
// The writer of Windows driver descriptions has its own constants for media types (100), modes
// (80), sizes and feeds (10). Lowering a capacity here without changing them would let it write
// more than the record holds.
#define DESC_MAX_MODES 80
#define DESC_MAX_CHANNELS 20
#define DESC_MAX_LIST_CHOICES 20

struct choice_entry {
  int32_t id;
  const char *label;
};

// The record uses this type for its color mode, preview and dithering lists. A choice carries its
// own id, so an entry's index must not be used in place of the id.
struct choice_list {
  int32_t count;
  choice_entry entries[DESC_MAX_LIST_CHOICES];
};

struct cartridge_entry {
  int32_t number;
  const char *name;
  const char *label;
  const char *matchtable;
  int32_t color;
};

struct feed_entry {
  int32_t number;
  // The driver's own number for the feed, not an index: a generated Feed0 section can carry
  // whatever number the driver gave its first bin.
  int32_t devmode_id;
  int32_t is_roll;
  const char *name;
  const char *label;
  const char *display_name;
};

struct tray_entry {
  int32_t number;
  const char *name;
  const char *label;
};

struct duplex_entry {
  int32_t number;
  const char *name;
  const char *label;
};

struct control_entry {
  int32_t number;
  int32_t type;
  const char *name;
  // Unlike the lists of the record, this array has no count beside it, so the entry itself does
  // not tell how many values were given.
  int32_t params[DESC_MAX_CONTROL_PARAMS];
  int32_t pages;
  int32_t bidi;
};

struct colorspace_entry {
  int32_t id;
  const char *name;
  const char *file;
  const char *icc_description;
};

struct setting_choice {
  // The value belonging to the label, which need not equal the position in choices.
  int32_t value;
  const char *label;
};

struct setting_entry {
  int32_t slot;
  const char *name;
  int32_t choice_count;
  setting_choice choices[DESC_MAX_CHOICES];
};

struct screen_entry {
  int32_t number;
  const char *name;
  int32_t cartridge_id;
  int32_t paper_id;
  int32_t quality_id;
  int32_t halftone_mode;
  int32_t ink_saturation;
  int32_t lpi;
  int32_t angle;
  int32_t shape;
  int32_t multiblack;
  int32_t min_inkdrop_size;
  int32_t width_correction;
  int32_t length_correction;
};

struct paperclass_entry {
  int32_t number;
  const char *id_name;
  const char *name;
  const char *display_name;
  int32_t base_paper;
  // A separate flag because 0 can be a real devmode_id; a generated description writes 0 for its
  // fallback paper.
  int32_t has_devmode_id;
  int32_t devmode_id;
};

struct paper_entry {
  int32_t number;
  int32_t base_paper;
  int32_t cartridge;
  int32_t quality;
  int32_t param;
  int32_t channels;
  int32_t profile_state;
  int32_t profile_max_ink;
  int32_t profile_3c;
  int32_t datafile_version;
  int32_t enabled;
  int32_t mirror;
  int32_t dtf;
  int32_t has_devmode_id;
  int32_t devmode_id;
  const char *name;
  const char *label;
  const char *display_name;
  const char *match;
  const char *file;
  const char *printer;
  const char *ordernumber;
  const char *user;
  const char *email;
  const char *papername;
  const char *manufacturer;
  const char *inkname;
  const char *inkmanufacturer;
  const char *icc_filename;
  const char *icc_description;
  const char *icc_copyright;
  const char *creation_date;
  const char *linearization_date;
  const char *paperclass_name;
};

// A section's index and its Quality number differ in generated descriptions: Mode0_X_0 carries
// Quality 1. Don't take one for the other.
struct mode_entry {
  int32_t cartridge;
  int32_t paper;
  int32_t quality_id;
  int32_t quality;
  int32_t devmode_id;
  const char *name;
  // Application and printer resolution are separate pairs, and x may differ from y, as in
  // 1440x720. Generated descriptions write the same pair for both.
  int32_t app_dpi_x, app_dpi_y;
  int32_t printer_dpi_x, printer_dpi_y;
  const char *label;
  const char *display_name;
  const char *description;
  const char *curves;
};

struct pagesize_entry {
  int32_t number;
  int32_t custom;
  int32_t type;  // 0 paper, 1 borderless, 2 disc
  int32_t windows_paper;
  int32_t devmode_id;
  const char *name;
  int32_t min_width, min_height;
  int32_t width, height;
  int32_t max_width, max_height;
  // Margins that are all 0 read as a borderless size, so an ordinary size needs at least one
  // margin above 0.
  int32_t margin_left, margin_right, margin_top, margin_bottom;
  int32_t offset_x, offset_y;
  int32_t scale_x, scale_y;
  int32_t cd_inner, cd_outer;
  int32_t base_id;
  int32_t media_index;
  int32_t media_is_borderless;
  const char *label;
  const char *display_name;
};

// variants of a media entry
#define MEDIA_NORMAL 1
#define MEDIA_BORDERLESS 2
#define MEDIA_DISC 4

// One entry can stand for several variants of a medium, with separate references for the normal
// and the borderless size, whereas the page size list has an entry for each variant.
struct media_entry {
  // The MEDIA_ values are single bits and can be combined: 3 is normal plus borderless. Test with
  // &, not with ==.
  int32_t kinds;
  int32_t width, height;
  int32_t normal_size;
  int32_t borderless_size;
  int32_t devmode_id;
  const char *name;
  const char *label;
  const char *display_name;
};

struct description_record {
  const char *module;
  const char *printer_id;
  int32_t printer_number;
  int32_t has_color_cartridge;
  int32_t has_dtf_paper;
  int32_t has_roll_feed;
  int32_t has_roll_cutter;
  int32_t device_ink_support;
  int32_t custom_page_size;
  int32_t borderless_custom;
  int32_t max_channels;
  int32_t channel_kinds[DESC_MAX_CHANNELS];
  int32_t dtf_channel_count;
  int32_t dtf_channel_kinds[DESC_MAX_CHANNELS];
  int32_t max_levels;
  int32_t has_gdi_driver;
  const char *gdi_driver;
  // A Windows DEVMODE is a public structure followed by the driver's private data, so a complete
  // one takes the sum of both lengths.
  int32_t public_devmode_len;
  int32_t private_devmode_len;
  const char *gui_mode;
  const char *gui_flags;
  const char *oem_dir;
  const char *gui_label;
  const char *gui_icon;
  const char *ink_factor;
  const char *ink_unit;
  uint32_t gui_feature_bits;
  int32_t default_cartridge;
  int32_t default_paper;
  int32_t default_paperclass;
  int32_t default_quality;
  int32_t default_pagesize;
  int32_t default_feed;
  int32_t default_tray;
  int32_t default_duplex;
  int32_t default_spare;
  int32_t default_colormode;
  int32_t default_dithering;
  int32_t profile_3c;
  int32_t profile_max_ink;
  int32_t profile_icc_mode;
  int32_t rotate_page;
  int32_t custom_borderless;
  int32_t force_mirror;
  int32_t screen_mode;
  int32_t screen_lpi;
  int32_t screen_angle;
  int32_t screen_shape;
  int32_t cartridge_count;
  cartridge_entry cartridges[DESC_MAX_CARTRIDGES];
  int32_t paper_first;
  int32_t paper_count;
  int32_t paper_total;
  // With 8-byte pointers one paper_entry takes 216 bytes, so this array alone is 21,600 bytes.
  // Keep that in mind before placing a record on the stack.
  paper_entry papers[DESC_MAX_PAPERS];
  int32_t paperclass_count;
  paperclass_entry paperclasses[DESC_MAX_PAPERCLASSES];
  int32_t mode_count;
  mode_entry modes[DESC_MAX_MODES];
  int32_t pagesize_count;
  pagesize_entry pagesizes[DESC_MAX_PAGESIZES];
  int32_t media_count;
  media_entry media[DESC_MAX_MEDIA];
  int32_t feed_count;
  feed_entry feeds[DESC_MAX_FEEDS];
  int32_t tray_count;
  tray_entry trays[DESC_MAX_TRAYS];
  int32_t duplex_count;
  duplex_entry duplexes[DESC_MAX_DUPLEX];
  int32_t duplexmode_count;
  // Shares its entry type with duplexes but holds 4 entries instead of 10, so the two lists need
  // their own bounds.
  duplex_entry duplexmodes[DESC_MAX_DUPLEXMODES];
  choice_list colormode_list;
  choice_list preview_list;
  choice_list dithering_list;
  int32_t control_count;
  control_entry controls[DESC_MAX_CONTROLS];
  int32_t rgb_space_count;
  colorspace_entry rgb_spaces[DESC_MAX_COLORSPACES];
  int32_t cmyk_space_count;
  colorspace_entry cmyk_spaces[DESC_MAX_COLORSPACES];
  int32_t setting_count;
  setting_entry settings[DESC_MAX_SETTINGS];
  int32_t screen_count;
  screen_entry screens[DESC_MAX_SCREENS];
  int32_t cd_pagesize;
  int32_t borderless_pagesize;
  int32_t overprint[4];  // left, right, top, bottom
  int32_t borderless_width_count;
  int32_t borderless_widths[DESC_MAX_WIDTHS];
  int32_t roll_width_count;
  int32_t roll_widths[DESC_MAX_WIDTHS];
};

// The records of one print access: document, control, page and channel information,
// the dithered line record, and the colour-match table and curves that the description
// reader lends for a page. They are declared here once; the job engines, the
// description reader, the colour tables and every driver include this header.
// All records are plain blocks: texts are NUL-terminated and cut to the field size
// less one, lengths are thousandths of an inch, resolutions dots per inch.
#pragma once

#include <cstdint>

#define ACCESS_MAX_CHANNELS 12
#define ACCESS_MAX_PLANES 7
#define ACCESS_NAME_SIZE 32
#define ACCESS_PATH_SIZE 260
#define ACCESS_SETTINGS 20
#define ACCESS_CURVE_POINTS 50
#define ACCESS_GREY_POINTS 256
#define ACCESS_MAX_LEVELS 256
// Device-ink values handed to the print access beside a line (the chart printer's direct
// inks, orvapi's device-ink rows) run from 0 to ACCESS_INK_FULL, one scale for every
// caller. Through the channel curves the access looks a value up at v >> 3 (0..4095).
#define ACCESS_INK_FULL 32767
#define ACCESS_INK_CURVE_SHIFT 3

// Document information: filled by the job engine (names, copies, duplex request, the
// description name) and by qvfile_class::complete_docinfo (the Driver section).
struct docinfo {
  char job_name[64];
  char user_name[64];
  int32_t page_count;
  int32_t copies;  // 1 by default
  int32_t collate;
  int32_t duplex_id;      // 0 none, 1 long edge, 2 short edge
  int32_t duplex_adjust;  // turned and mirrored pages keep their place on the sheet
  int32_t manual_duplex;  // 0, or 1 / 2 when the pages are turned by hand
  char description_name[40];
  char duplex_name[ACCESS_NAME_SIZE];
  int32_t printer_copies;
  char module[20];      // chooses the driver class
  char printer_id[20];  // printer model
  int32_t printer_number;
  int32_t driver_params[4];
  int32_t duplex_params[4];  // the fourth nonzero: back sides print rotated
  int16_t device_data;       // the HP driver writes device data instead of commands
  int32_t windows_printer;   // nonzero: open the description through the name below
  char windows_printer_name[ACCESS_PATH_SIZE];
  char description_path[ACCESS_PATH_SIZE];  // full path of the opened description
  char gdi_driver[ACCESS_PATH_SIZE];        // Windows driver of a GDI printer
};

// Control information of a printer-utility access (section "Control%d").
struct controlinfo {
  int32_t control_number;
  int32_t control_type;
  int32_t control_params[32];
};

// Page information: input fields from the job engine, the rest from
// qvfile_class::complete_pageinfo and the print access (sizes in dots).
struct pageinfo {
  int32_t page_number;  // 1 for the first page
  int32_t mirror;
  int32_t flip;
  int32_t color_mode;  // 0 Black, 1 Gray, 2 RGB, 3 RGB64, 4 CMYKproof, 5 GrayPhoto, 6 CMYKproof2
  int32_t color_values[2];
  // geometry in dithering dots
  int32_t x_offset;
  int32_t y_offset;
  int32_t line_width;
  int32_t page_height;
  int32_t printable_width;
  int32_t printable_height;
  int32_t raster_width;  // 0 unless the job engine announces a raster size
  int32_t raster_height;
  int32_t printer_line_width;  // the same spans at printer resolution
  int32_t printer_page_height;
  // names of the chosen sections
  char pagesize_name[ACCESS_NAME_SIZE];
  char feed_name[ACCESS_NAME_SIZE];
  char tray_name[ACCESS_NAME_SIZE];
  char cartridge_name[ACCESS_NAME_SIZE];
  char paper_name[ACCESS_NAME_SIZE];
  char mediaid[ACCESS_NAME_SIZE];
  char sizeid[ACCESS_NAME_SIZE];
  char feedid[ACCESS_NAME_SIZE];
  char mode_description[ACCESS_NAME_SIZE];
  char mode_name[ACCESS_NAME_SIZE];
  // paper geometry in thousandths of an inch
  int32_t width;
  int32_t height;
  int32_t min_width;  // 0 = none
  int32_t min_height;
  int32_t margin_left;
  int32_t margin_right;
  int32_t margin_top;
  int32_t margin_bottom;
  int32_t margin_bottom_alt;
  int32_t min_margin_left;
  int32_t min_margin_right;
  int32_t min_margin_top;
  int32_t min_margin_bottom;
  // resolutions
  int32_t app_dpi_x;
  int32_t app_dpi_y;
  int32_t printer_dpi_x;
  int32_t printer_dpi_y;
  int32_t dither_dpi_x;
  int32_t dither_dpi_y;
  int32_t color_dpi_x;
  int32_t color_dpi_y;
  // cartridge
  int32_t cartridge_id;
  int32_t cartridge_color;
  char matchtable[ACCESS_NAME_SIZE];  // base name of the colour-match file
  int32_t overlay;
  int32_t cartridge_params[4];
  // paper
  int32_t paper_id;       // requested: Paper<n> below 1000, a user profile from 1000
  int32_t base_paper_id;  // the description paper used
  int32_t rgb_profile_gamma;
  int32_t profile_icc_mode;  // default 2
  int32_t paper_gamma;
  int32_t screengamma;  // default 100
  int32_t grey_photo_in_printer;
  int32_t paper_mixblack;
  int32_t paper_saturation;
  int32_t mirrorprint;
  char match_section[ACCESS_NAME_SIZE];
  char match_file[ACCESS_PATH_SIZE];  // a user profile's File can be a long name
  int32_t paper_params[5];
  // print mode
  int32_t quality_id;
  int32_t select_by_resolution;  // pick the mode from the application resolution
  int32_t resolution_variant;    // which of several modes of equal resolution
  int32_t custom_geometry;       // caller set size and margins; alternate bottom = bottom
  int32_t profile_quality;       // a user profile's quality replaces the job's
  int32_t mode_exact;            // a mode of exactly the wanted quality was found
  char curves_name[ACCESS_NAME_SIZE];
  char weave[512];
  int32_t mode_params[5];
  // feed, tray, size
  int32_t feed_id;
  int32_t feed_params[4];
  int32_t tray_id;
  int32_t tray_params[4];
  int32_t pagesize_id;  // 1000 and above: a custom size of the page-size list
  int32_t size_mixblack;
  int32_t borderless;
  int32_t size_params[4];
  int32_t offset_x;
  int32_t offset_y;
  int32_t scale_x;  // 10000 = 100 %
  int32_t scale_y;
  // dithering and screens
  int32_t dithering;  // 0 error diffusion, 1 ordered fine, 2 ordered coarse, 3 stochastic
  int32_t halftone;   // 0 off, 1 screens per channel, 2 threshold at half the maximum
  int32_t screen_values[2];  // defaults 200 and 20000
  int32_t screen_group;      // LPI/angle pair of all channels (0-3)
  int32_t lpi[4];            // times 1000
  int32_t angle[4];          // degrees times 1000
  int32_t dot_shape;         // 0 round, 3 elliptical, 6 line, 7 stochastic
  int32_t screen_cartridge;  // -1 = any
  int32_t separations;
  int32_t simulation;  // nonzero: channel n uses LPI/angle pair n
  // direct-to-film white ink
  int32_t dtf_cartridge;  // -1 = any
  int32_t dtf_white_intensity;  // WonW, 100
  int32_t dtf_black_intensity;  // WonB, 20
  int32_t dtf_choke;
  int32_t dtf_threshold;
  int32_t dtf_white_on_top;  // 1
  int32_t dtf_maskmode;
  int32_t min_drop_size;  // 1
  int32_t x_correction;   // stretch in units of 0.05 %
  int32_t y_correction;
  int32_t cd_outer;  // disc outer diameter; nonzero marks a CD page
  int32_t cd_inner;  // hole diameter
  // printer settings A to T
  int32_t setting_choices[ACCESS_SETTINGS];
  char setting_names[ACCESS_SETTINGS][ACCESS_NAME_SIZE];
  char choice_names[ACCESS_SETTINGS][ACCESS_NAME_SIZE];
  int32_t setting_values[ACCESS_SETTINGS][4];
  int32_t label_settings[36];
  // the job's screen-printing mode: 0 off, 1 screen printing, 2 screen setting 5 or 6
  int32_t screen_mode;
};

// One channel of the print mode's dither information.
struct channelinfo_entry {
  uint8_t ink;         // ink number
  uint8_t output_ink;  // the ink printed with (Channel_Rename)
  uint8_t bits;        // bits per pixel of the printer data
  uint8_t planes;      // above 1: the line comes as that many planes
  uint8_t level_count; // dot levels, 2 = on/off
  uint8_t reserved;    // carried along into sub-line records and spool files
  uint8_t max_ink;     // percent, set at each page start
  uint8_t level_values[ACCESS_MAX_LEVELS];   // ink amount of each level in percent
  uint8_t level_numbers[ACCESS_MAX_LEVELS];  // code written for each level
  uint8_t pass_mode;   // how a level is dealt out over printer sub-lines (0-4)
  uint8_t dtf_channel; // white channel of direct-to-film printing
};

struct channelinfo {
  uint16_t numchannels;
  uint16_t orgchannels;   // channel count before renaming
  uint16_t curve_format;  // as decided from Channels and Dtf_Channels
  channelinfo_entry channel[ACCESS_MAX_CHANNELS];
  uint8_t black_code;     // set by the driver in driver_page_start
  uint8_t driver_flag;    // likewise, for the ink statistics
  uint8_t dtf;            // the print mode prints direct-to-film
};

// The dithered line record that driver_print_line sees.
struct z_pass_channel {
  channelinfo_entry info;
  uint32_t length;  // bytes
  uint8_t *data;
  uint32_t plane_length[ACCESS_MAX_PLANES];
  uint8_t *plane_data[ACCESS_MAX_PLANES];
};

struct z_pass {
  uint16_t numchannels;
  z_pass_channel channel[ACCESS_MAX_CHANNELS];
};

// One measured patch of the colour-match data.
struct measured_patch {
  uint8_t ink[6];  // K, C, M, Y, c2, m2
  uint8_t kind;    // kept in the k2 slot
  uint8_t spare;
  int16_t xyz[9];  // X, Y, Z x 10 under 5000 K, 6500 K, 8000 K
  uint8_t correction[9];
  uint8_t spare2;
};

// A reference patch written by the profile generator.
struct reference_patch {
  uint8_t ink[6];  // K, C, M, Y, c2, m2
  uint8_t extra[6];
  int16_t lab[3];
  int16_t rgb[3];
};

struct reference_list {
  uint16_t count;
  reference_patch entry[32];
};

struct value_list {
  int16_t count;
  int16_t value[ACCESS_CURVE_POINTS];
};

// The colour-match record of a page, owned by the description reader.
struct matchtable {
  uint16_t kind;  // 0 none, 1 finished table, 2 measured patches, 3 and 4 linearisation
  uint16_t colour_kind;
  uint16_t numchannels;  // grid channels
  uint16_t type;         // the grid's channel format
  uint32_t cmyk_input;
  uint16_t table_size_r;  // 17 for RGB, 11 for CMYK
  uint16_t table_size_g;
  uint16_t table_size_b;
  uint8_t level_present[17];
  uint8_t plane_inks[ACCESS_MAX_CHANNELS];
  uint16_t *planes[ACCESS_MAX_CHANNELS];  // grid per channel, red slowest
  int32_t work;  // 1 once a profile was written
  int16_t *preview[3];  // L*, a*, b* x 100 per grid entry
  uint16_t channel_max[ACCESS_MAX_CHANNELS];  // thousandths
  uint16_t ink_limit;  // percent, 300 by default
  uint16_t ink_limit_mode;
  uint16_t multi3c_k_grey;
  uint16_t profile_datafile_version;
  uint32_t cmm_mode;  // 90000-99999: the Nerovale label printers
  uint16_t light_ink_limit;
  uint16_t max_ink;  // percent
  uint16_t ucr_up;
  uint16_t ucr_add;
  char printer_profile[ACCESS_PATH_SIZE];
  int16_t dens_min[ACCESS_MAX_CHANNELS];
  int16_t dens_max[ACCESS_MAX_CHANNELS];
  int32_t lin_mode;
  void *limit_table;
  uint16_t grey_data[ACCESS_MAX_CHANNELS][65];
  int32_t grey_profile_mode;
  value_list grey_densities;  // hundredths
  value_list grey_lvalues;    // tenths
  uint16_t num_measured_patches;
  measured_patch *measured_patches;  // owned by the reader
  reference_list measured_refs;
  reference_list printed_refs;
  // the rest of a profile's patch-sample table
  uint16_t max_ink2;  // a second ProfileMaxInk value, 0 when none
  uint16_t profile_3c;
  uint16_t profile_hint;
  uint16_t default_max_ink;     // 300
  uint16_t default_bright_ink;  // 100
  uint16_t default_black_start; // 75
  uint16_t default_black_add;   // 50
};

// One channel of the page's curves record.
struct channelcurves_channel {
  uint8_t color;        // ink number
  uint8_t output_ink;   // substitute colour (Channel_Rename)
  uint8_t light_split;  // a light ink split against its dark partner
  uint16_t gamma;       // percent, 100
  uint16_t max;         // 100
  uint16_t saturation;  // 100
  uint16_t level;       // 50
  uint16_t up;          // 50
  uint16_t hold;        // 50
  uint16_t down;        // 100
  int32_t present;      // bits: 1 gamma, 2 L values, 4 densities, 8 H values
  value_list density;
  int32_t drange[2];
  value_list lvalues;
  int32_t lrange[2];
  value_list hvalues;
  int32_t hrange[2];
  uint16_t dtf;  // white channel of direct-to-film printing
  uint16_t num_grey;
  uint16_t grey[ACCESS_GREY_POINTS];
};

// The page's curves record, owned by the description reader.
struct channelcurves {
  uint16_t kind;  // the page's colour mode: below 2 no colour grid, 2-6 grid modes, 7 channel mask
  uint16_t numchannels;
  uint16_t channelformat;
  uint16_t ucr_up;
  uint16_t ucr_hold;
  uint16_t ucr_down;
  uint16_t ucr_add;
  uint16_t gamma_scale;  // percent, 0 = none
  uint16_t curve_scale;
  uint16_t user_gamma_scale;
  uint16_t gamma;  // 100
  uint16_t saturation_scale;
  uint16_t saturation;  // 100
  // copies of the page's paper values
  uint16_t rgb_profile_gamma;
  uint16_t paper_gamma;
  uint16_t screengamma;
  int32_t grey_photo_in_printer;
  uint16_t paper_saturation;
  channelcurves_channel channel[ACCESS_MAX_CHANNELS];
  int32_t linmode;
  int32_t linpresent;
  uint16_t linclass;
  uint16_t screen_test;
  int32_t channel_mask;
  int32_t grey_source;
  int32_t direct_channels;
  int32_t dtf_mode;  // the print mode has Dtf_Channels
  int32_t dtf_mask;
  int32_t dtf_white_saturation;
  int32_t dtf_white_dark;
  int32_t dtf_white_threshold;
  int32_t dtf_white_mode;
  int32_t grey_mode;
  uint16_t model_quirk;  // 1 "HP130", 2 "B9180"
  // the job's screen-printing and white-ink values of the page: the mode, then the
  // screen cartridge, two further screen values, the white-ink cartridge, white and
  // black intensity, threshold and mask mode
  uint16_t screen_mode;
  int32_t screen_values[8];
  int32_t has_grey_curves;
};

// The description layer's names for the same records.
typedef matchtable colormatch_table;
typedef channelcurves colormatch_curves;

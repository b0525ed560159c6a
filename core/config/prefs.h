// The printer configuration model: the list of printer configurations, a working copy
// of the selected one, the scanned description of its printer model, the driver list,
// the device list and the locale texts. Options are reached only as numbered items.
// One model serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/config/description.h"
#include "core/config/qvfile.h"
#include "core/os/ini.h"
#include "core/os/locale.h"
#include "core/os/support_class.h"

// item ids
enum qvi_item {
  QVI_CHANGED = 0,
  QVI_RESETINKCOUNTER = 1,
  QVI_TEMPORARY = 2,
  QVI_VALUE3 = 3,
  QVI_VALUE4 = 4,
  QVI_VALUE5 = 5,
  QVI_VALUE6 = 6,
  QVI_TEXT7 = 7,
  QVI_USERCHANGED = 8,
  QVI_NAME = 9,
  QVI_SHORT = 10,
  QVI_TEMPPATH = 11,
  QVI_SECTION = 12,
  QVI_PORTTYPE = 13,
  QVI_DEVICE = 14,
  QVI_DEVICEPORT = 15,
  QVI_DEVICELABEL = 16,
  QVI_PORTNAME = 17,
  QVI_PORTSTRING = 18,
  QVI_REDIRECTQUEUE = 19,
  QVI_REDIRECTMONITOR = 20,
  QVI_DEVICENAME = 21,
  QVI_FILENAME = 22,
  QVI_REMOTEPRINTER = 23,
  QVI_REMOTESERVER = 24,
  QVI_REMOTEUSER = 25,
  QVI_REMOTEPASSWORD = 26,
  QVI_REMOTEWORKGROUP = 27,
  QVI_REMOTEIP = 28,
  QVI_REMOTESOCKET = 29,
  QVI_REMOTEURI = 30,
  QVI_REMOTEEXTRA = 31,
  QVI_DRIVER = 32,
  QVI_DRIVERVENDOR = 33,
  QVI_DRIVERMODEL = 34,
  QVI_DRIVERDESCRIPTION = 35,
  QVI_PRINTERNUMBER = 36,
  QVI_COLORMODE = 38,
  QVI_CARTRIDGE = 39,
  QVI_CARTRIDGECOLOR = 40,
  QVI_PAPER = 41,
  QVI_QUALITY = 42,
  QVI_PAGESIZE = 43,
  QVI_MEDIASIZE = 44,
  QVI_MEDIAKINDS = 45,
  QVI_BORDERLESS = 46,
  QVI_BORDERLESSEXPAND = 47,
  QVI_PAGECUSTOM = 48,
  QVI_PAGEWIDTH = 49,
  QVI_PAGEHEIGHT = 50,
  QVI_MARGINTOP = 51,
  QVI_MARGINBOTTOM = 52,
  QVI_MARGINLEFT = 53,
  QVI_MARGINRIGHT = 54,
  QVI_DPI_X = 55,
  QVI_DPI_Y = 56,
  QVI_PRINTERDPI_X = 57,
  QVI_PRINTERDPI_Y = 58,
  QVI_PAGEWIDTHDOTS = 59,
  QVI_PAGEHEIGHTDOTS = 60,
  QVI_FEED = 61,
  QVI_FEEDISROLL = 62,
  QVI_TRAY = 63,
  QVI_DUPLEX = 64,
  QVI_DUPLEXADVANCED = 65,
  QVI_COPIES = 66,
  QVI_COLLATE = 67,
  QVI_MIRROR = 68,
  QVI_FLIP = 69,
  QVI_ROTATE = 70,
  QVI_AUTOROTATE = 71,
  QVI_ROLLWIDTH = 72,
  QVI_DITHERING = 73,
  QVI_TRUEMATCH = 74,
  QVI_USERCOLOR = 75,
  QVI_BRIGHTNESS = 76,
  QVI_CONTRAST = 77,
  QVI_INKVOLUME = 78,
  QVI_SHADOWS = 79,
  QVI_SCREENGAMMA = 80,
  QVI_COLORSATURATION = 81,
  QVI_INTENSITY_Y = 82,
  QVI_INTENSITY_M = 83,
  QVI_INTENSITY_C = 84,
  QVI_INTENSITY_K = 85,
  QVI_INKLIMIT = 86,
  QVI_LIMIT_Y = 87,
  QVI_LIMIT_M = 88,
  QVI_LIMIT_C = 89,
  QVI_LIMIT_K = 90,
  QVI_BRIGHT_C = 91,
  QVI_BRIGHT_M = 92,
  QVI_UCR = 93,
  QVI_TAC = 94,
  QVI_COLORSPACE = 95,
  QVI_CMYKSPACE = 96,
  QVI_COLORSPACEINFO = 97,
  QVI_CMYKSPACEINFO = 98,
  QVI_INTENT = 99,
  QVI_GREYTONE_A = 100,
  QVI_GREYTONE_B = 101,
  QVI_REFLIGHT = 102,
  QVI_OPENVALUE = 103,
  QVI_LANDSCAPE = 104,
  QVI_NUMBER_UP = 105,
  QVI_TEXT_CPI = 106,
  QVI_TEXT_LPI = 107,
  QVI_PRETTY_PRINT = 108,
  QVI_IMAGE_X = 109,
  QVI_IMAGE_Y = 110,
  QVI_IMAGE_SCALING = 111,
  QVI_USE_IMAGE_SCALING = 112,
  QVI_IMAGE_DPI = 113,
  QVI_USE_IMAGE_DPI = 114,
  QVI_GS_X_SCALE = 115,
  QVI_GS_Y_SCALE = 116,
  QVI_GS_X_OFFSET = 117,
  QVI_GS_Y_OFFSET = 118,
  QVI_GS_SCREEN_LPI = 119,
  QVI_GS_BUFFER = 120,
  QVI_A2PS_DEFAULTS = 121,
  QVI_A2PS_LANDSCAPE = 122,
  QVI_A2PS_COLUMNS = 123,
  QVI_A2PS_BORDERS = 124,
  QVI_A2PS_HEADERS = 125,
  QVI_PIC_IGNORE_MARGINS = 126,
  QVI_PIC_LEFT = 127,
  QVI_PIC_TOP = 128,
  QVI_PIC_WIDTH = 129,
  QVI_PIC_HEIGHT = 130,
  QVI_PIC_CENTER_X = 131,
  QVI_PIC_CENTER_Y = 132,
  QVI_PIC_ASPECT = 133,
  QVI_COLORMODENAME = 134,
  QVI_PRINTWIDTHDOTS = 135,
  QVI_PRINTHEIGHTDOTS = 136,
  QVI_PRINTWIDTH = 137,
  QVI_PRINTHEIGHT = 138,
  QVI_GS_X_OFFSET2 = 139,
  QVI_ZERO = 140,
  QVI_CONTROL = 141,
  QVI_PAPERFILE = 142,
  QVI_PAPERPROFILESTATE = 143,
  QVI_PAPERCARTRIDGE = 144,
  QVI_PAPERQUALITY = 145,
  QVI_PAPERPRINTER = 146,
  QVI_PAPERORDERNUMBER = 147,
  QVI_PAPERUSER = 148,
  QVI_PAPEREMAIL = 149,
  QVI_PAPERINKMANUFACTURER = 150,
  QVI_PAPERINKNAME = 151,
  QVI_PAPERMANUFACTURER = 152,
  QVI_PAPERNAME = 153,
  QVI_PAPERMAXINK = 154,
  QVI_PAPER3C = 155,
  QVI_PAPERCLASSNAME = 156,
  QVI_PAPERCREATIONDATE = 157,
  QVI_PAPERLINEARIZATIONDATE = 158,
  QVI_PAPERICCDESCRIPTION = 159,
  QVI_PAPERICCCOPYRIGHT = 160,
  QVI_PAPERDATAFILEVERSION = 161,
  QVI_PAPERCLASS = 162,
  QVI_PROFILETEXT163 = 163,
  QVI_CUSTOMER = 164,
  QVI_PROFILETEXT165 = 165,
  QVI_INKMANUFACTURER = 166,
  QVI_INKNAME = 167,
  QVI_MEDIAMANUFACTURER = 168,
  QVI_MEDIANAME = 169,
  QVI_PROFILEMAXINK = 170,
  QVI_PROFILE3C = 171,
  QVI_PAPERBASE = 172,
  QVI_PAPERPARAM = 173,
  QVI_PAPERCHANNELMODE = 174,
  QVI_PRINTABLEMAXWIDTH = 175,
  QVI_PAGEOFFSET_X = 176,
  QVI_PAGEOFFSET_Y = 177,
  QVI_PAGESCALE_X = 178,
  QVI_PAGESCALE_Y = 179,
  QVI_PAGEBASEID = 180,
  QVI_PAGESIZEWIN = 181,
  QVI_DUPLEXADJUST = 182,
  QVI_TESTPAGE = 183,
  QVI_SETTING = 184,
  QVI_SETTING_A = 185,
  QVI_SETTING_B = 186,
  QVI_SETTING_C = 187,
  QVI_SETTING_D = 188,
  QVI_SETTING_E = 189,
  QVI_SETTING_F = 190,
  QVI_SETTING_G = 191,
  QVI_SETTING_H = 192,
  QVI_SETTING_I = 193,
  QVI_SETTING_J = 194,
  QVI_SETTING_K = 195,
  QVI_SETTING_L = 196,
  QVI_SETTING_M = 197,
  QVI_SETTING_N = 198,
  QVI_SETTING_O = 199,
  QVI_SETTING_P = 200,
  QVI_SETTING_Q = 201,
  QVI_SETTING_R = 202,
  QVI_SETTING_S = 203,
  QVI_SETTING_T = 204,
  QVI_PREVIEW = 206,
  QVI_PAGETYPE = 209,
  QVI_BORDERLESSWIDTHS = 210,
  QVI_BORDERLESSWIDTH = 211,
  QVI_ROLLWIDTHLIST = 212,
  QVI_CDCAPABLE = 213,
  QVI_CDPAGESIZE = 214,
  QVI_CDINNER = 215,
  QVI_CDOUTER = 216,
  QVI_WIDTHCORRECTION = 217,
  QVI_HEIGHTCORRECTION = 218,
  QVI_SCREENMODE = 219,
  QVI_SCREENENABLED = 220,
  QVI_SCREENHALFTONE = 221,
  QVI_SCREENMULTIBLACK = 222,
  QVI_SCREENINKSATURATION = 223,
  QVI_SCREENHALFTONEPRESET = 224,
  QVI_SCREENLPI = 225,
  QVI_SCREENLPI_K = 226,
  QVI_SCREENLPI_C = 227,
  QVI_SCREENLPI_M = 228,
  QVI_SCREENLPI_Y = 229,
  QVI_SCREENANGLE_K = 230,
  QVI_SCREENANGLE_C = 231,
  QVI_SCREENANGLE_M = 232,
  QVI_SCREENANGLE_Y = 233,
  QVI_SCREENSHAPE = 234,
  QVI_SCREENSEPARATIONBITS = 235,
  QVI_SCREENSEPARATIONBIT0 = 236,
  QVI_SCREENSEPARATIONBIT1 = 237,
  QVI_SCREENSEPARATIONBIT2 = 238,
  QVI_SCREENSEPARATIONBIT3 = 239,
  QVI_SCREENALLBLACKBITS = 240,
  QVI_SCREENALLBLACKBIT0 = 241,
  QVI_SCREENALLBLACKBIT1 = 242,
  QVI_SCREENALLBLACKBIT2 = 243,
  QVI_SCREENALLBLACKBIT3 = 244,
  QVI_SCREENALLBLACKBIT4 = 245,
  QVI_SCREENALLBLACKBIT5 = 246,
  QVI_SCREENALLBLACKBIT6 = 247,
  QVI_SCREENALLBLACKBIT7 = 248,
  QVI_SCREENALLBLACKBIT8 = 249,
  QVI_SCREENALLBLACKBIT9 = 250,
  QVI_SCREENALLBLACKBIT10 = 251,
  QVI_SCREENALLBLACKBIT11 = 252,
  QVI_SCREENALLBLACKBIT12 = 253,
  QVI_SCREENALLBLACKBIT13 = 254,
  QVI_SCREENALLBLACKBIT14 = 255,
  QVI_SCREENALLBLACKBIT15 = 256,
  QVI_SCREENINKDROPSIZE = 257,
  QVI_SCREEN = 258,
  QVI_DTFCAPABLE = 260,
  QVI_PAPERDTF = 261,
  QVI_DTFWHITEINTENSITY = 262,
  QVI_DTFBLACKINTENSITY = 263,
  QVI_DTFCHOKE = 264,
  QVI_DTFTHRESHOLD = 265,
  QVI_DTFMASKMODE = 266,
  QVI_DTFWHITEONTOP = 267,
  QVI_DTFCHANNELS = 268,
  QVI_DTFWHITEBIT0 = 269,
  QVI_DTFWHITEBIT1 = 270,
  QVI_DTFWHITEBIT2 = 271,
  QVI_DTFWHITEBIT3 = 272,
  QVI_DTFWHITEBIT4 = 273,
  QVI_DTFWHITEBIT5 = 274,
  QVI_DTFWHITEBIT6 = 275,
  QVI_DTFWHITEBIT7 = 276,
  QVI_DTFWHITEBIT8 = 277,
  QVI_DTFWHITEBIT9 = 278,
  QVI_DTFWHITEBIT10 = 279,
  QVI_DTFWHITEBIT11 = 280,
  QVI_DTFWHITEBIT12 = 281,
  QVI_DTFWHITEBIT13 = 282,
  QVI_DTFWHITEBIT14 = 283,
  QVI_DTFWHITEBIT15 = 284,
  QVI_GDICONFIG = 285,
  QVI_ICMMETHOD = 286,
  QVI_DRIVERGUIMODE = 287,
  QVI_GUIFEATURES = 288,
  QVI_MAXWIDTH = 290,

};

#define CONFIG_TEXT_SIZE 128
#define CONFIG_LONG_TEXT_SIZE 260
#define CONFIG_MAX_CONFIGS 2000
#define CONFIG_SETTINGS 20
#define CONFIG_PROFILE_TEXTS 7
#define DRIVER_TEXT_SIZE 60
#define DEVICE_MAX 256
#define PORT_TYPES_OFFERED 7

// stored port types
#define PORT_URI 0
#define PORT_SMB 1
#define PORT_REMOTE 2
#define PORT_SOCKET 3
#define PORT_IPP 4
#define PORT_FILE 5
#define PORT_DEVICE 6

// the model name of configurations that print through a Windows printer
#define WINDOWS_MODEL_NAME "Universal_Windows"

// One printer configuration: the administrative part (queue, port, model) and the user
// part (print settings). Choices are stored as description ids; the current indexes at
// the end are valid only while the record is the model's working copy.
class config_class {
 public:
  int32_t changed;
  int32_t reset_ink_counter;
  int32_t temporary;
  int32_t user_changed;
  int32_t number;
  char section[CONFIG_TEXT_SIZE];
  char temp_path[CONFIG_TEXT_SIZE];
  int32_t is_default;
  char short_name[CONFIG_TEXT_SIZE];
  char name[CONFIG_TEXT_SIZE];
  int32_t port;
  int32_t device;
  int32_t value3, value4, value6, value5;
  char text7[CONFIG_LONG_TEXT_SIZE];
  char devicename[CONFIG_TEXT_SIZE];
  char filename[CONFIG_TEXT_SIZE];
  char port_string[CONFIG_TEXT_SIZE];
  char remoteprinter[CONFIG_TEXT_SIZE];
  char remoteserver[CONFIG_TEXT_SIZE];
  char remoteuser[CONFIG_TEXT_SIZE];
  char remotepassword[CONFIG_TEXT_SIZE];  // clear text in memory only
  char remoteworkgroup[CONFIG_TEXT_SIZE];
  char remoteip[CONFIG_TEXT_SIZE];
  char remotesocket[CONFIG_TEXT_SIZE];
  char remoteuri[CONFIG_TEXT_SIZE];
  char remote_extra[CONFIG_TEXT_SIZE];
  char redirectqueue[CONFIG_TEXT_SIZE];
  char redirectmonitor[CONFIG_TEXT_SIZE];
  char driver[CONFIG_TEXT_SIZE];

  // user part
  int32_t colormode_id, cartridge_id, paper_id, quality_id, pagesize_id;
  int32_t custom_width, custom_height;
  int32_t feed_id, tray_id, duplex_id, duplexadvanced_id, duplex_adjust;
  int32_t copies, collate;
  int32_t dithering_id;
  int32_t mirror, flip, rotate, autorotate, rollwidth;
  int32_t colorspace_id, cmykspace_id;
  int32_t setting_count;
  int32_t setting_ids[CONFIG_SETTINGS];
  int32_t preview_id;
  int32_t truematch, usercolor, brightness, contrast, inkvolume, shadows, screengamma, colorsaturation;
  int32_t intensity[4];  // yellow, magenta, cyan, black
  int32_t limit[4];      // yellow, magenta, cyan, black
  int32_t inklimit;
  int32_t profile_3c;
  int32_t bright_cyan, bright_magenta;
  int32_t ucr, tac, intent, greytone_a, greytone_b, reflight;
  int32_t gs_x_scale, gs_y_scale, gs_x_offset, gs_y_offset, gs_screen_lpi, gs_buffer;
  int32_t pic_ignore_margins, pic_left, pic_top, pic_width, pic_height, pic_center_x, pic_center_y, pic_aspect;
  int32_t a2ps_defaults, a2ps_landscape, a2ps_borders, a2ps_headers, a2ps_columns;
  int32_t landscape, number_up, text_cpi, text_lpi, pretty_print, image_x, image_y, image_scaling,
      use_image_scaling, image_dpi, use_image_dpi;
  int32_t driverguimode;
  int32_t screen_index;
  int32_t screen_enabled, screen_halftone, screen_multiblack, screen_inksaturation, screen_halftone_preset;
  int32_t screen_lpi;
  int32_t screen_lpi_kcmy[4];    // black, cyan, magenta, yellow
  int32_t screen_angle_kcmy[4];  // black, cyan, magenta, yellow
  int32_t screen_shape, screen_allblackbits, screen_separationbits, screen_inkdropsize;
  int32_t dtf_white_intensity, dtf_black_intensity, dtf_choke, dtf_threshold, dtf_maskmode, dtf_white_on_top,
      dtf_whitebits;
  int32_t width_correction, height_correction;
  char profile_texts[CONFIG_PROFILE_TEXTS][CONFIG_TEXT_SIZE];
  int32_t profile_max_ink;

  // current indexes
  int32_t port_type, driver_index, colormode_index, preview_index, cartridge_index, paper_index, quality_index,
      quality_level, pagesize_index, media_index, borderless, borderless_expand, feed_index, tray_index,
      duplex_index, duplexadvanced_index, dithering_index, paperclass_index, colorspace_index, cmykspace_index;
  int32_t setting_index[CONFIG_SETTINGS];
};

// one printer model of the driver list
struct driver_entry {
  char name[DRIVER_TEXT_SIZE];
  char vendor[DRIVER_TEXT_SIZE];
  char model[DRIVER_TEXT_SIZE];
  char description[DRIVER_TEXT_SIZE];
  int32_t number;
};

// one attached device
struct device_entry {
  char name[CONFIG_TEXT_SIZE];
  char text[CONFIG_TEXT_SIZE];
  char model[CONFIG_TEXT_SIZE];
  char port[OS_PATH_SIZE];
};

class prefs_class;
class spoolsystem_class;
class spoolsystem_model;

// the English texts of the rendering intents
extern const char *const prefs_intent_defaults[8];

// The list of configurations: stored ones first, temporary ones last.
class configfile_class {
 public:
  explicit configfile_class(prefs_class *prefs);
  ~configfile_class();

  int create_slots();
  int insert_config(int source, int driver_number, int *out, const char *redirect);
  int replace_config(int index, const config_class *record, int changed);
  // removes record index, the later ones move down one place; -999 past the last
  int delete_config(int index);
  void clear();
  int is_unique_name(const char *text, int skip) const;
  int read_printer_list(const char *oem_folder);
  static void split_printer_name(const char *name, char *vendor, int vendor_size, char *model, int model_size);

  config_class *get_config(int index) const {
    return slots && index >= 0 && index < count ? slots[index] : nullptr;
  }

  int32_t count;
  int32_t temp_count;
  int32_t admin;
  int32_t max_number;
  config_class **slots;
  char path[OS_PATH_SIZE];

 private:
  prefs_class *prefs;

  // ---- the main configuration file
 public:
  int open(int admin_flag);
  int read_config_file(const char *file_path, int full);
  int read_admin_part(ini_class *ini, config_class *record);
  int read_user_part(ini_class *ini, config_class *record);
  int write_admin_part(ini_class *ini, const config_class *record);
  int write_user_part(ini_class *ini, const config_class *record);
  // the remote passwords, kept apart from the shared file
  void read_passwords();
  int write_passwords();
  static void password_path(char *buffer);

  // sections of the file that were not taken into the list (unreadable ones and those
  // beyond the limit); they are written back unchanged
  ini_class kept;
  // 1 when the file exists but could not be read: it is then never overwritten
  int32_t read_error = 0;
  // the sections (folded names) the file held when it was read: a section on disk that is
  // none of them was added by another process meanwhile, and a write keeps it
  std::unordered_set<std::string> loaded_sections;
  // 1 when the list was read from the file (and not rebuilt from the Windows printers)
  int32_t from_file = 0;
};

class icc;
struct linearization_record;

// What the profile data import found in a file (types: 0 tag data without a known header,
// 1 a plain profile data file, 2 an ICC profile without profile data, 4 an internal
// profile, 5 own profile data from the tag, 6 data of an exported ICC profile, 7 CGATS
// data converted to profile data). The temporary file and the ICC object stay with the
// record until prefs_class::close_datafile.
struct datafile_info {
  int32_t is_icc;
  int32_t is_exported;
  int32_t is_cgats;
  int32_t has_tag;
  int16_t type;
  char temp_file[OS_PATH_SIZE];
  class icc *icc;
};

#define PROFILE_INFO_FIELDS 23
#define PROFILE_INFO_TEXT 80

// The fields of prefs_class::profile_info, in order (index = field number - 1).
enum profile_info_field {
  PINFO_NAME,
  PINFO_STATE,
  PINFO_PRINTER,
  PINFO_MODEL,
  PINFO_USER,
  PINFO_PAPERCLASS,
  PINFO_PAPER,
  PINFO_PAPERMFG,
  PINFO_INK,
  PINFO_INKMFG,
  PINFO_CHANNELS,
  PINFO_CREATIONDATE,
  PINFO_ISODATE,
  PINFO_ICCDESCRIPTION,
  PINFO_ICCCOPYRIGHT,
  PINFO_CARTRIDGE,
  PINFO_PRINTMODE,
  PINFO_MAXINK,
  PINFO_MISMATCH,
  PINFO_3C,
  PINFO_IDSTRING,
  PINFO_EXPORTED,
  PINFO_GDIQUALITY
};

struct profile_info_record {
  char field[PROFILE_INFO_FIELDS][PROFILE_INFO_TEXT];
};

typedef void (*prefs_progress_callback)(void *context, int kind, int value, const char *text);

class prefs_class {
 public:
  prefs_class();
  virtual ~prefs_class();

  // opening and the driver and device lists
  int open(int spool_a, int spool_b, int read_file);
  int read_driver_list();
  static int read_oem_printer_list(void *context, const char *name);
  int add_driver(const driver_entry *entry);
  device_entry *device_array();
  int update_device_list(int force);
  int match_device_model(const char *driver_name);
  // a USB Devicename or Remoteuri of the selected configuration takes the system's own
  // device ("qvu:") of the same model
  int match_usb_devices();
  void set_device_count(int count) { device_count = count; }
  int get_device_count() const { return device_count; }
  int get_driver_count() const { return driver_count; }
  const driver_entry *get_driver(int index) const {
    return index >= 0 && index < driver_count ? &drivers[index] : nullptr;
  }
  int get_windows_driver_index() const { return windows_driver_index; }

  // selecting, defaults, storing
  int select_config(int index);
  int select_config();
  int set_ids();
  int default_config(int keep_port);
  int store_config(int changed);
  int get_selected_config() const { return selected; }
  int get_config_count() const;
  int get_default_config() const;
  int set_default_config(int index);
  const char *get_config_strval(int index, int item) const;
  int is_gdi_config() const { return gdi_config; }
  int is_admin() const { return admin; }
  const control_entry *get_control_entry(int index) const;
  int open_description(const char *model_name);
  int rescan_papers();

  // configuration program
  void set_no_write(int value) { no_write = value; }
  void set_progress_callback(prefs_progress_callback callback, void *context) {
    progress_callback = callback;
    progress_context = context;
  }
  prefs_progress_callback get_progress_callback() const { return progress_callback; }
  void *get_progress_context() const { return progress_context; }

  // items; the ones the dialogs use are virtual, so that their tests can give a model of
  // their own
  virtual int get_item_value(int item);
  virtual int set_item_value(int item, int value);
  int get_item_default(int item);
  virtual int get_item_min(int item);
  virtual int get_item_max(int item);
  virtual int get_itemval_count(int item);
  virtual int get_itemval_id(int item, int value);
  virtual int get_item_id(int item);
  virtual int set_item_id(int item, int id);
  int get_itemval_gdi_id(int item, int value);
  int set_item_gdi_id(int item, int windows_id);
  int get_itemval_level(int item, int level);
  virtual const char *get_item_strval(int item);
  int set_item_strval(int item, const char *text);
  int set_pagesize_type(int type);

  // item texts
  virtual const char *get_itemval_string(int item, int value, int translate);
  const char *get_itemval_text(int item, int value) { return get_itemval_string(item, value, 1); }
  const char *get_item_string(int item, int translate) { return get_itemval_string(item, get_item_value(item), translate); }
  const char *get_item_text(int item) { return get_item_string(item, 1); }
  const char *get_item_label(int item);
  virtual const char *get_itemval_description(int item, int value);
  const char *get_item_description(int item) { return get_itemval_description(item, get_item_value(item)); }
  void get_description();
  void get_mode_texts();
  void get_paper_texts();

  // names
  static void increment_suffix(char *text, int size);
  int make_unique_name(int item);
  static void normalize_model_name(char *out, const char *name, int budget);

  // for the file reader and writer, the spooler synchronisation and tests
  configfile_class *get_configs() const { return configs; }
  config_class *get_working_config() { return &config; }
  description_record *get_record() { return &record; }
  qvfile_class *get_reader() const { return descr; }
  locale_class *get_locale() const { return locale; }
  int get_no_write() const { return no_write; }
  spoolsystem_class *get_spooler() const { return spooler; }

 private:
  friend class configfile_class;
  int open_spooler(int spool_a, int spool_b);
  int scan_devices();
  void close_spooler();
  int set_choice_checked(int item, int value);
  int select_nearest_mode(int level);
  int current_level();
  int rescan_modes();
  const char *pool_text(const char *text);
  int rename_entry(int item, const char *text);
  pagesize_entry *current_pagesize() const;
  media_entry *current_media() const;
  paper_entry *current_paper() const;
  mode_entry *current_mode() const;
  int page_width();
  int page_height();
  void fill_model_lists();
  int32_t *item_field(int item);
  char *text_field(int item);
  const char *loc(const char *key, const char *default_text) const;
  int loc_section(const char *name) const;
  const pagesize_entry &ps() const;
  const paper_entry &pp() const;
  const mode_entry &pm() const;
  const media_entry &pmedia() const;

 public:
  int32_t no_write;
  // numbers of the user page sizes added since the last write of "pagesizes.lst": a size
  // of that number in the list is another process's
  std::unordered_set<int32_t> unsaved_sizes;
  // user page sizes deleted since the list was read: their sections go at the next write
  std::unordered_set<int32_t> deleted_sizes;
  char *devmode;
  int32_t devmode_reload;
  int32_t gdi_config;
  int32_t admin;
  int32_t open_value;
  int16_t selected;
  qvfile_class *descr;
  configfile_class *configs;
  spoolsystem_class *spooler;
  spoolsystem_model *spool_model;  // the model as the spooler synchronisation sees it
  config_class config;
  description_record record;
  int32_t driver_count;
  int32_t driver_capacity;
  driver_entry *drivers;
  int32_t windows_driver_index;
  int32_t porttype_count;
  const char *porttype_texts[7];
  int16_t icm_method;
  const char *duplex_adjust_texts[2];
  const char *port_hints[7][7];
  const char *intent_texts[8];
  char path_buffer[OS_PATH_SIZE];
  pointer_list *strings;
  locale_class *locale;
  int32_t device_count;
  device_entry *devices;
  prefs_progress_callback progress_callback;
  void *progress_context;
  // display texts of the description lists that the record has no field for
  const char *setting_names[DESC_MAX_SETTINGS];
  const char *setting_labels[DESC_MAX_SETTINGS][DESC_MAX_CHOICES];
  const char *rgb_space_labels[DESC_MAX_COLORSPACES];
  const char *cmyk_space_labels[DESC_MAX_COLORSPACES];
  // 0 while the last locale section looked up is missing, so its texts are the defaults
  mutable int32_t locale_section_ok;

  // ------------------------------------------------------------------------------------
  // Profiles: user colour spaces, user papers' list entries and profile files, their
  // linearization and Windows settings, and the import of profile data
  // (profile_manage.cpp, profile_import.cpp).
 public:
  const char *get_profiles_path();
  int add_colorspace(const char *icc_path, const char *name);
  int profile_set_file(const char *source, const char *base_name);
  int write_profile(int update);
  int write_profile_section(ini_class *ini);
  int profile_set_devmode(const unsigned char *devmode);
  int profile_set_linearization(const linearization_record *linearization, int list_flag);
  int update_profile();
  int remove_profile(int number, const char *short_name);
  int profile_winprinter_dialog();
  int get_winprinter_defaults();

  int get_datafile_info(const char *path, datafile_info *info);
  void close_datafile(datafile_info *info);
  int profile_info(const char *path, profile_info_record *info);
  int profile_set_datafile(const char *path, int version);

  // a stored file name: bytes 0 to 32, "/", ":", "|", 127 and from 128 up become "_"
  static void profile_safe_name(char *text);
  // Why a profile file that another program made is none that the selected
  // configuration's printer reads (its header sections, its linearization, its stored
  // DEVMODE of the printer's lengths), or null when it is one.
  const char *profile_file_fault(ini_class *profile);
  // the number of the next entry of a list: above every user entry's
  int profile_next_number(ini_class *list);
  // the paper the profile operations work on, or null
  paper_entry *profile_current_paper();

 private:
  int profile_open_list(ini_class *list, const char *prefix, const char *missing_log, const char *header_log,
                        int *started_new);
  int profile_entry_section(ini_class *list, const paper_entry *paper);
  int profile_open_file(ini_class *ini, const char *prefix);
  void profile_file_path(const paper_entry *paper, const char *extension, char *path);
  int profile_changed(int all);
  int profile_store(ini_class *ini, const char *path);
  int profile_winprinter_map(const void *settings);

  // ---- the main configuration file, user papers and page sizes, the status file
 public:
  int write_config_file();
  // The last-write times of the main configuration file around this model's last write of
  // it, both read under the file's lock: `before` as another program's write left it (or
  // the model's read), `after` as this write left it. `written` is false until a write
  // put the file in place.
  struct config_file_times {
    bool written = false;
    int64_t before_sec = 0, before_nsec = 0, after_sec = 0, after_nsec = 0;
  };
  config_file_times last_config_write;
  // Brings the Windows queues in step with the configurations (outside user mode), as
  // write_config_file does after writing; alone, once the files of a staged write are
  // in place.
  int update_printers();
  int take_new_sections(ini_class *on_disk, std::vector<const inisection *> *added);
  void ensure_cd_pagesize();
  int create_new_profile(const char *profile_name, int derived);
  int add_custom_pagesize();
  // the current page size when it is a user page size (kind 2): 0, else -999 and nothing
  // changes; the current index stays
  int delete_custom_pagesize();
  int write_pagesizes();
  // a printer description (".qvp" in ConfigDir) from the Windows driver of that printer,
  // for the "Universal_Windows" entry; -8 in user mode, where the service writes it
  int create_gdi_description(const char *printer);
  int update_status_file();
  int set_status(const char *short_name, int kind, int value, const char *text);
  // with request_id, a section that another request (or none) marked last reads as none:
  // the run of a plain account waits for the end of its own request, never a stale Ready
  int get_status(const char *short_name, int *progress, int message_size, char *message,
                 const char *request_id = nullptr);
  // the end of a request of a plain account: the state (Ready or Failure), its text, and
  // the request's id in one write
  int set_request_status(const char *short_name, const char *request_id, int state, const char *text);

  // ---- the installation run and the background service (prefs_install.cpp)
 public:
  // the progress callback of the spooler update; none and none remove it
  void set_callback(prefs_progress_callback callback, void *context);
  // the Windows printers' temporary configurations after the stored ones
  int get_temp_config_count() const;
  // the driver whose model name fits the device's or printer's model name, counted from
  // the end of the driver list; -1 when none fits
  int autodetect_driver(const char *name);
  // item 5 of the selected configuration: the number of jobs in its Windows queue
  int update_job_count();
  // the page-size list, then the configuration file with the selection marked changed
  int write_pagesizes_and_config();
  // the configuration list read again from the main configuration file
  int load_configfile();
};

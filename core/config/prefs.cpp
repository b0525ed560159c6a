// The configuration model: construction, selecting a configuration and applying its
// printer model, the stored ids, defaults and storing the working copy.
#include "core/config/prefs.h"

#include <cstring>

#include "core/os/core.h"

namespace {

// Keeps a working copy of one printer configuration in config and the lists of its printer model
// in record. select_config(int) copies a stored configuration into config, select_config() finds
// its driver and scans the model's description into record, and set_ids() then turns the stored
// ids into selections in those lists. store_config() goes the opposite way, reading the ids back
// from the selections before it replaces the stored entry. default_config() loads the model first
// as well, because its defaults come from record. Ids are what is kept for a configuration, since
// list positions hold only for the model just loaded.
void copy_text(char *dst, const char *src, size_t size) { g_support->safe_strcpy(dst, src ? src : "", size); }

// The field must be a real array: for a pointer, sizeof would give the size of the pointer and not
// that of the buffer. A null text is stored as an empty one.
#define COPY(field, text) copy_text(field, text, sizeof(field))

}  // namespace

// The owned pointers start as null because the destructor and the members that create objects on
// first use test for that. The text tables start with empty strings, so they hold no null pointers
// before fill_model_lists() runs.
prefs_class::prefs_class() {
  no_write = 0;
  devmode = nullptr;
  devmode_reload = 0;
  gdi_config = 0;
  admin = 0;
  open_value = 0;
  selected = 0;
  descr = nullptr;
  configs = nullptr;
  spooler = nullptr;
  spool_model = nullptr;
  memset(&config, 0, sizeof(config));
  memset(&record, 0, sizeof(record));
  driver_count = 0;
  driver_capacity = 0;
  drivers = nullptr;
  windows_driver_index = -1;
  porttype_count = PORT_TYPES_OFFERED;
  for (auto &t : porttype_texts) t = "";
  icm_method = 0;
  for (auto &t : duplex_adjust_texts) t = "";
  for (auto &row : port_hints)
    for (auto &t : row) t = "";
  for (auto &t : intent_texts) t = "";
  path_buffer[0] = 0;
  strings = nullptr;
  locale = nullptr;
  device_count = -1;
  devices = nullptr;
  progress_callback = nullptr;
  progress_context = nullptr;
  memset(setting_names, 0, sizeof(setting_names));
  memset(setting_labels, 0, sizeof(setting_labels));
  memset(rgb_space_labels, 0, sizeof(rgb_space_labels));
  memset(cmyk_space_labels, 0, sizeof(cmyk_space_labels));
  locale_section_ok = 0;
}

// The spooler is closed while configs and descr still exist, and the description files are closed
// before their object is deleted. Each pointer is set to null after its release, so a later step
// finds nothing instead of a freed object.
prefs_class::~prefs_class() {
  delete locale;
  locale = nullptr;
  close_spooler();
  delete configs;
  configs = nullptr;
  if (descr) {
    descr->close_match_files();
    descr->close_description_file();
    delete descr;
    descr = nullptr;
  }
  delete strings;
  strings = nullptr;
  if (drivers) g_support->memfree(drivers);
  drivers = nullptr;
  driver_count = driver_capacity = 0;
  if (devices) g_support->memfree(devices);
  devices = nullptr;
  device_count = -1;
}

// Looks the key up in the section chosen by the last loc_section() call, so that call has to come
// first for each group of texts. Without a locale, a found section or a key, the default text is
// returned.
const char *prefs_class::loc(const char *key, const char *default_text) const {
  return locale && locale_section_ok && key ? locale->get_text(key, default_text) : default_text;
}

// 0 when the section is there (or no locale file is open, so every text is its default)
int prefs_class::loc_section(const char *name) const {
  int result = locale ? locale->find_section(name) : 0;
  // Remembered for loc(). After a failed search its lookups return the defaults instead of reading
  // from whichever section was current before.
  locale_section_ok = result == 0;
  return result;
}

// Adds a text to the list that belongs to this object, creating the list on first use; null is
// stored as an empty text. select_config() empties the list for each model, so a pointer from here
// should not be kept across a change of model.
const char *prefs_class::pool_text(const char *text) {
  if (!strings) strings = new pointer_list();
  return strings->add_string(text ? text : "");
}

// Fills the lists and texts that do not depend on the printer model. Each group selects its locale
// section first, and the texts following it come from that section or from the defaults given
// here.
void prefs_class::fill_model_lists() {
  static const char *const dither_keys[3] = {"ErrorDiffusion", "OrderedFine", "OrderedCoarse"};
  static const char *const dither_defaults[3] = {"Error Diffusion (New)", "Ordered Fine", "Ordered Coarse"};
  loc_section("dithering");
  record.dithering_list.count = 3;
  // The id equals the position in this list and in the preview list, unlike the colour modes set
  // up in select_config().
  for (int i = 0; i < 3; ++i) record.dithering_list.entries[i] = {i, loc(dither_keys[i], dither_defaults[i])};

  static const char *const preview_defaults[3] = {"Off", "On", "On - pause before print"};
  loc_section("preview");
  record.preview_list.count = 3;
  for (int i = 0; i < 3; ++i)
    record.preview_list.entries[i] = {i, loc(qvfile_class::preview_name(i), preview_defaults[i])};

  // In the same order as prefs_intent_defaults, because one index pairs a key with its default
  // text.
  static const char *const intent_keys[8] = {"none_0",
                                             "perception_0",
                                             "perception-wide_1",
                                             "perception-inksave_1",
                                             "saturation_1",
                                             "colorimetric-absolute_1",
                                             "colorimetric-relative_1",
                                             "colorimetric-relativebpc_1"};
  loc_section("intent");
  for (int i = 0; i < 8; ++i) intent_texts[i] = loc(intent_keys[i], prefs_intent_defaults[i]);

  static const char *const port_keys[5] = {"type_uri", "type_windows", "type_remote", "type_socket", "type_ipp"};
  static const char *const port_defaults[5] = {"Cups URI", "Remote Windows", "Remote Printer", "Socket",
                                               "Remote IPP"};
  loc_section("porttype");
  porttype_count = PORT_TYPES_OFFERED;
  for (int i = 0; i < 5; ++i) porttype_texts[i] = loc(port_keys[i], port_defaults[i]);
  porttype_texts[5] = loc("type_file", "File");
  porttype_texts[6] = loc("type_local", "Local Printer");

  loc_section("duplex_adjust");
  duplex_adjust_texts[0] = loc("duplex_adjustnone", "Original printout position");
  duplex_adjust_texts[1] = loc("duplex_adjustshift", "Shift printout position (nothing cut off)");

  static const char *const hints[7][7] = {
      {"Name of device (e.g. /dev/lp0 for first parallel port)", "File name (default path is spool dir)",
       "Remote queue", "Printer name", "Printer queue", "", "Printer name"},
      {"", "", "Remote host", "Printer server name", "Printer server name", "Printer name / IP addr.",
       "Printer server name"},
      {"", "", "", "User name (optional)", "User name (optional)", "", ""},
      {"", "", "", "Password (optional)", "Password (optional)", "", ""},
      {"", "", "", "Workgroup (optional)", "", "", ""},
      {"", "", "", "IP address (optional)", "", "", ""},
      {"", "", "", "", "", "Port (e.g.9100)", ""}};
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) port_hints[r][c] = hints[r][c];
}

// The position in this table is the value held in config.intent: 1, the value default_config()
// sets, is "Perception". Reordering the entries would change the meaning of stored configurations.
const char *const prefs_intent_defaults[8] = {"No Correction",         "Perception",
                                              "Perception Photo",      "Perception Inksave",
                                              "Saturation",            "Colorimetric Absolute",
                                              "Colorimetric Relative", "Colorimetric Relative BPC"};

// Loads a stored configuration into the working copy. Changes made afterwards stay in config until
// store_config() writes them back.
int prefs_class::select_config(int index) {
  selected = static_cast<int16_t>(index);
  config_class *source = configs ? configs->get_config(index) : nullptr;
  if (!source) return RES_BAD_DATA;
  // The test avoids copying the object onto itself, which memcpy() does not allow. A plain byte
  // copy also requires config_class to hold its data directly; a member that owns memory would end
  // up with two owners.
  if (source != &config) memcpy(&config, source, sizeof(config));
  int result = select_config();
  if (result != 0) return result;
  // Comes after the model is loaded, because the ids are looked up in the lists of that model.
  result = set_ids();
  if (result != 0) {
    g_os->errormessage("prefs::select_config: set_ids() failed");
    return result;
  }
  return 0;
}

// Opens the description for a model name. The Windows model with a redirect queue is a special
// case: the queue name is opened instead, and the flag set for it is also kept in gdi_config. With
// an empty queue name the model is opened like any other.
int prefs_class::open_description(const char *model_name) {
  if (!descr) descr = new qvfile_class();
  char flag = 0;
  const char *name = model_name ? model_name : "";
  if (g_support->stricmp(name, WINDOWS_MODEL_NAME) == 0 && config.redirectqueue[0]) {
    name = config.redirectqueue;
    flag = 1;
  }
  gdi_config = flag;
  return descr->open_description_file(name, flag);
}

// Loads the printer model named by config.driver into record. On an error it returns early, and
// record may then not match config, so the caller has to check the result before using the lists.
int prefs_class::select_config() {
  fill_model_lists();

  int index = -1;
  // The driver is found by name without regard to case, and its index is set anew each time, so a
  // stored index from an older driver list does no harm.
  for (int i = 0; i < driver_count; ++i)
    if (g_support->stricmp(drivers[i].name, config.driver) == 0) {
      index = i;
      break;
    }
  if (index < 0) {
    g_os->errormessage("prefs_class::select_config: driver name not valid");
    g_os->printlog_text(config.driver);
    return RES_BAD_DATA;
  }
  config.driver_index = index;

  // The texts and open files of the previous model are given up before the next one is opened, as
  // the same descr object is used again.
  if (strings) strings->clear();
  if (descr) {
    descr->close_match_files();
    descr->close_description_file();
  }
  int result = open_description(config.driver);
  if (result != 0) {
    g_os->errormessage("prefs_class::select_config: open descr.file failed");
    return result;
  }
  result = descr->scan_description_file(&record);
  icm_method = 0;
  if (result != 0) {
    g_os->errormessage("prefs_class::select_config: scan descr.file failed");
    return result;
  }
  // The number of settings comes from the model and not from the stored configuration.
  config.setting_count = record.setting_count;
  get_description();

  // The table is in display order and its ids are not positions: the third entry has id 5. The two
  // modes without colour have to stay in front, because a printer without a colour cartridge is
  // given just the first two entries.
  static const struct {
    int id;
    const char *key;
    const char *text;
  } modes[6] = {{0, "Black", "Black&White"}, {1, "Gray", "Grayscale"},       {5, "GrayPhoto", "Gray Photo"},
                {2, "RGB", "Truecolor"},     {4, "CMYKproof", "CMYK Proof"}, {6, "CMYKproof2", "CMYK Proof (Mix Black)"}};
  loc_section("colormode");
  record.colormode_list.count = record.has_color_cartridge ? 6 : 2;
  for (int i = 0; i < record.colormode_list.count; ++i)
    record.colormode_list.entries[i] = {modes[i].id, loc(modes[i].key, modes[i].text)};

  loc_section("paperclass");
  for (int i = 0; i < record.paperclass_count; ++i) {
    paperclass_entry &c = record.paperclasses[i];
    // A class that already has a display name keeps it. For the others a locale key is built:
    // "default" becomes "paperclass_other", and an id name such as "photo" becomes
    // "paperclass_photo". The name from the description is the fallback.
    if (c.display_name) continue;
    const char *id_name = c.id_name ? c.id_name : "";
    char key[64];
    if (g_support->stricmp(id_name, "default") == 0)
      copy_text(key, "paperclass_other", sizeof(key));
    else {
      copy_text(key, "paperclass_", sizeof(key));
      g_support->safe_strcat(key, id_name, sizeof(key));
    }
    c.display_name = loc(key, c.name ? c.name : "");
  }
  return 0;
}

// Selects the stored ids in the lists of the loaded model. The cartridge is set first, then the
// paper, the quality and the page size, so each choice is made with the ones before it in place.
int prefs_class::set_ids() {
  int mirror = config.mirror;
  config.paper_index = 0;
  config.quality_index = 0;
  // The paper and quality ids are saved before the first set_item_id() call, so the stored wishes
  // are used even if setting the cartridge or the paper changes these fields.
  int paper_id = config.paper_id;
  int quality_id = config.quality_id;
  // A temporary configuration gets its two indexes reset and keeps the rest as it is;
  // store_config() leaves out the ids for it in the same way.
  if (config.temporary) return 0;

  set_item_id(QVI_CARTRIDGE, config.cartridge_id);
  set_item_id(QVI_PAPER, paper_id);
  set_item_id(QVI_QUALITY, quality_id);
  set_item_id(QVI_PAGESIZE, config.pagesize_id);
  set_item_id(QVI_FEED, config.feed_id);
  set_item_id(QVI_TRAY, config.tray_id);
  set_item_id(QVI_DUPLEX, config.duplex_id);
  set_item_id(QVI_DITHERING, config.dithering_id);
  set_item_id(QVI_COLORMODE, config.colormode_id);
  set_item_id(QVI_PREVIEW, config.preview_id);
  set_item_id(QVI_DUPLEXADVANCED, config.duplexadvanced_id);
  set_item_id(QVI_PORTTYPE, config.port);
  set_item_id(QVI_COLORSPACE, config.colorspace_id);
  set_item_id(QVI_CMYKSPACE, config.cmykspace_id);
  for (int i = 0; i < record.setting_count && i < CONFIG_SETTINGS; ++i)
    set_item_id(QVI_SETTING_A + i, config.setting_ids[i]);
  // Puts the mirror setting back to its value on entry, whatever the calls above did to it.
  config.mirror = mirror;
  return 0;
}

// Resets the working copy to the defaults of its driver. With keep_port set, only the choices
// taken from the model and the names are renewed, and the port, the colour values and the rest
// stay. The stored entry is not changed until store_config() is called.
int prefs_class::default_config(int keep_port) {
  int result = select_config();
  if (result != 0) return result;

  config.cartridge_id = record.default_cartridge;
  config.paper_id = record.default_paper;
  config.quality_id = record.default_quality;
  config.pagesize_id = record.default_pagesize;
  config.feed_id = record.default_feed;
  config.tray_id = record.default_tray;
  config.duplex_id = record.default_duplex;
  config.colormode_id = record.default_colormode;
  config.dithering_id = record.default_dithering;
  config.duplexadvanced_id = record.default_spare;
  config.profile_3c = record.profile_3c;
  config.profile_max_ink = record.profile_max_ink;
  config.quality_index = 0;

  COPY(config.name, config.driver);
  g_support->safe_strcat(config.name, " (Orvantis)", sizeof(config.name));
  // The name starts as the driver name with a fixed ending, and its suffix is raised until no
  // other configuration has it. The selected index is passed along so that the search can take the
  // entry being reset into account.
  while (configs && !configs->is_unique_name(config.name, selected))
    increment_suffix(config.name, sizeof(config.name));
  COPY(config.short_name, "qv1");
  make_unique_name(QVI_SHORT);

  if (keep_port) {
    // The port is taken again from port_type, so that set_ids() selects the port that was in use.
    config.port = config.port_type;
    return set_ids();
  }

  config_class &c = config;
  // The first page size gives the width of the roll; a model without page sizes gets 0.
  c.rollwidth = record.pagesize_count > 0 ? record.pagesizes[0].max_width : 0;
  c.text7[0] = 0;
  c.borderless = 0;
  c.borderless_expand = 2;
  c.custom_width = 5000;
  c.custom_height = 7000;
  c.changed = c.reset_ink_counter = c.is_default = 0;
  c.value3 = c.value4 = c.value5 = c.value6 = 0;
  c.duplex_adjust = 0;
  c.copies = 1;
  c.collate = 0;
  // Id 1 is "On" in the list made by fill_model_lists().
  c.preview_id = 1;
  c.truematch = 1;
  c.usercolor = 0;
  c.mirror = c.flip = c.rotate = c.autorotate = 0;
  c.brightness = c.contrast = c.inkvolume = c.shadows = 0;
  c.screengamma = 180;
  c.colorsaturation = 0;
  for (int i = 0; i < 4; ++i) c.intensity[i] = c.limit[i] = 0;
  c.inklimit = 0;
  c.bright_cyan = c.bright_magenta = c.ucr = c.tac = 0;
  c.colorspace_id = 5;
  c.cmykspace_id = 0;
  c.intent = 1;
  c.greytone_a = c.greytone_b = 0;
  // In the same unit as apply_options() stores, where the option value 65 becomes 6500.
  c.reflight = 6500;
  c.port = 0;
  c.device = 0;
  COPY(c.devicename, "file:");
  COPY(c.remoteuri, "file:");
  // "file:" stays the device unless a device matching the driver is found, in which case its port
  // replaces it. The first driver in the list, index 0, is not searched for.
  if (c.driver_index > 0) {
    int device = match_device_model(c.driver);
    if (device >= 0 && devices) COPY(c.devicename, devices[device].port);
  }
  COPY(c.filename, "/tmp/quillverse.prn");
  c.remoteprinter[0] = c.remoteserver[0] = c.remoteuser[0] = c.remotepassword[0] = 0;
  c.remoteworkgroup[0] = c.remoteip[0] = c.remotesocket[0] = c.remote_extra[0] = 0;
  c.redirectqueue[0] = c.redirectmonitor[0] = 0;
  c.gs_x_scale = c.gs_y_scale = 100;
  c.gs_x_offset = c.gs_y_offset = c.gs_screen_lpi = c.gs_buffer = 0;
  c.pic_ignore_margins = c.pic_left = c.pic_top = 0;
  c.pic_width = 7000;
  c.pic_height = 0;
  c.pic_center_x = c.pic_center_y = c.pic_aspect = 1;
  c.a2ps_defaults = c.a2ps_landscape = 0;
  c.a2ps_borders = c.a2ps_headers = c.a2ps_columns = 1;
  c.landscape = 0;
  c.number_up = 1;
  c.text_cpi = 10;
  c.text_lpi = 6;
  c.pretty_print = 0;
  c.image_x = c.image_y = 1;
  c.image_scaling = 100;
  c.use_image_scaling = 0;
  c.image_dpi = 300;
  c.use_image_dpi = 0;
  c.driverguimode = 1;
  c.screen_enabled = c.screen_halftone = c.screen_multiblack = 0;
  c.screen_inksaturation = 100;
  c.screen_halftone_preset = 0;
  c.screen_lpi = 20000;
  // In thousandths of a degree and in the order black, cyan, magenta, yellow: 45, 15, 75 and 0.
  // The index is shared with screen_lpi_kcmy.
  static const int32_t angles[4] = {45000, 15000, 75000, 0};
  for (int i = 0; i < 4; ++i) {
    c.screen_lpi_kcmy[i] = 50000;
    c.screen_angle_kcmy[i] = angles[i];
  }
  c.screen_shape = 3;
  // All of the low 28 bits are set, so every cartridge up to that number starts switched on.
  c.screen_allblackbits = 0x0FFFFFFF;
  c.screen_separationbits = 0;
  c.screen_inkdropsize = 0;
  c.dtf_white_intensity = 100;
  c.dtf_black_intensity = 60;
  c.dtf_choke = 0;
  c.dtf_threshold = 255;
  c.dtf_maskmode = 0;
  c.dtf_white_on_top = 1;
  c.dtf_whitebits = 0x0FFFFFFF;
  c.width_correction = c.height_correction = 0;
  c.paperclass_index = 1;
  for (auto &t : c.profile_texts) t[0] = 0;
  for (auto &id : c.setting_ids) id = 0;
  // The fields above hold ids, so the selections still have to be made from them.
  return set_ids();
}

// Reads the ids back from the current selections and replaces the stored entry. If no valid entry
// is selected the result is RES_BAD_DATA, but the ids in the working copy have been renewed by
// then.
int prefs_class::store_config(int changed) {
  if (!config.temporary) {
    config.cartridge_id = get_item_id(QVI_CARTRIDGE);
    config.paper_id = get_item_id(QVI_PAPER);
    config.quality_id = get_item_id(QVI_QUALITY);
    config.pagesize_id = get_item_id(QVI_PAGESIZE);
    config.feed_id = get_item_id(QVI_FEED);
    config.tray_id = get_item_id(QVI_TRAY);
    config.duplex_id = get_item_id(QVI_DUPLEX);
    config.dithering_id = get_item_id(QVI_DITHERING);
    config.colormode_id = get_item_id(QVI_COLORMODE);
    config.preview_id = get_item_id(QVI_PREVIEW);
    config.duplexadvanced_id = get_item_id(QVI_DUPLEXADVANCED);
    config.port = get_item_id(QVI_PORTTYPE);
    config.colorspace_id = get_item_id(QVI_COLORSPACE);
    config.cmykspace_id = get_item_id(QVI_CMYKSPACE);
    for (int i = 0; i < record.setting_count && i < CONFIG_SETTINGS; ++i)
      config.setting_ids[i] = get_item_id(QVI_SETTING_A + i);
  }
  if (!configs || selected < 0 || selected >= configs->count) return RES_BAD_DATA;
  return configs->replace_config(selected, &config, changed);
}

// Temporary configurations are left out here, although they do take up slots in configs->count.
int prefs_class::get_config_count() const { return configs ? configs->count - configs->temp_count : 0; }

// Returns 0 when no entry is marked, so the result does not tell whether the first configuration
// is the default or none is.
int prefs_class::get_default_config() const {
  if (!configs) return 0;
  for (int i = 0; i < configs->count; ++i)
    if (configs->slots[i]->is_default) return i;
  return 0;
}

// Clears the mark on all other entries in the same pass, so at most one is left. An index outside
// the list leaves none marked. The stored slots are changed directly, not the working copy.
int prefs_class::set_default_config(int index) {
  if (!configs) return 0;
  for (int i = 0; i < configs->count; ++i) configs->slots[i]->is_default = i == index ? 1 : 0;
  return 0;
}

// Reads the stored configuration, so changes not yet written by store_config() do not show. An
// unknown index or item gives an empty text, never null.
const char *prefs_class::get_config_strval(int index, int item) const {
  const config_class *c = configs ? configs->get_config(index) : nullptr;
  if (!c) return "";
  switch (item) {
    case QVI_NAME: return c->name;
    case QVI_SHORT: return c->short_name;
    case QVI_SECTION: return c->section;
    case QVI_REDIRECTQUEUE: return c->redirectqueue;
    case QVI_REDIRECTMONITOR: return c->redirectmonitor;
    case QVI_REMOTEURI: return c->remoteuri;
    case QVI_DRIVER: return c->driver;
    default: return "";
  }
}

// The pointer leads into record, whose content is replaced when another model is scanned.
const control_entry *prefs_class::get_control_entry(int index) const {
  if (index < 0 || index >= record.control_count) return nullptr;
  return &record.controls[index];
}

// Reads the papers and page sizes of the loaded model again and restores the selections by id, as
// the positions in the new lists may differ.
int prefs_class::rescan_papers() {
  if (!descr) return RES_BAD_DATA;
  // The ids are saved before the lists are read again, so the selections made at the end do not
  // depend on what the scans do to config.
  int paper_id = config.paper_id;
  int pagesize_id = config.pagesize_id;
  int cartridge_id = config.cartridge_id;
  int result = descr->reopen_lists();
  if (result != 0) return result;
  descr->scan_colorspaces(&record);
  descr->scan_papers(cartridge_id, &record, 0, config.short_name);
  get_paper_texts();
  // The paper is selected before the page sizes are read again, and the page size follows once its
  // own list is complete. If reading the page sizes fails, the paper has already been selected
  // anew.
  set_item_id(QVI_PAPER, paper_id);
  result = descr->rescan_pagesizes(&record);
  if (result != 0) return result;
  get_description();
  set_item_id(QVI_PAGESIZE, pagesize_id);
  return 0;
}

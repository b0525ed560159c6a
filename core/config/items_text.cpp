// Text items of the configuration model, the names of choices (raw and translated),
// item labels and descriptions, and the display texts of the description lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/prefs.h"
#include "core/os/core.h"

namespace {

// Reads and writes the configuration's texts by item number, and turns an item plus a choice index
// into a raw or translated name. get_item_strval and set_item_strval share text_field, which maps
// an item to its buffer in config. get_description, get_mode_texts and get_paper_texts look up
// locale texts and store them beside the raw names; get_itemval_string later prefers those and
// falls back to the raw name where none is stored. Lookups depend on the section last chosen with
// loc_section, so a section is selected before the loc calls that need it. Returned pointers
// mostly refer to live fields or tables rather than fresh copies.
const char *or_empty(const char *text) { return text ? text : ""; }
// a display text, or the keyword while the entry has none
const char *shown(const char *display, const char *label) { return display ? display : or_empty(label); }

// A null source empties the field instead of reaching safe_strcpy. The size must be the capacity
// of the destination, not the length of the text.
void copy_field(char *field, const char *text, size_t size) { g_support->safe_strcpy(field, text ? text : "", size); }

// a composed port text, cut to its buffer
void join_port(char *out, const char *a, const char *separator, const char *b) {
  // The copy must come first because it replaces the old content; the two appends then build on
  // it. Each call gets the full buffer size, so out must hold at least CONFIG_TEXT_SIZE bytes.
  g_support->safe_strcpy(out, a, CONFIG_TEXT_SIZE);
  g_support->safe_strcat(out, separator, CONFIG_TEXT_SIZE);
  g_support->safe_strcat(out, b, CONFIG_TEXT_SIZE);
}

}  // namespace

// ---- text items

const char *prefs_class::get_item_strval(int item) {
  // The result usually points into config, so a later change to the field shows through it.
  // Callers must expect both an empty text and null: null comes back for a port name without a
  // matching port type and for an item that is not available.
  config_class &c = config;
  switch (item) {
    case QVI_TEXT7: return c.text7;
    case QVI_NAME: return c.name;
    case QVI_SHORT: return c.short_name;
    case QVI_TEMPPATH: {
      // A temporary configuration reports no folder, and this early return leaves temp_path as it
      // was.
      if (c.temporary) return "";
      char buffer[OS_PATH_SIZE];
      // If the temp directory can't be obtained, the buffer is made an empty string so that
      // append_path still starts from terminated text.
      if (g_os->get_temp_dir(buffer) != 0) buffer[0] = 0;
      // the section text may come from a file: it names one folder inside TempDir
      char folder[CONFIG_TEXT_SIZE];
      // The cleaning below edits its text in place, so it works on a copy and leaves the section
      // name in config unchanged.
      copy_field(folder, c.section, sizeof(folder));
      // Control characters, both slashes and the colon become underscores, so "a/b:c" turns into
      // "a_b_c". The cast matters where char is signed: without it, bytes above 127 would be
      // negative, count as below 32 and be replaced too.
      for (char *p = folder; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32 || *p == '/' || *p == '\\' || *p == ':') *p = '_';
      // These two names contain no character the loop replaces, yet they would mean the temp
      // directory itself or its parent. Either one becomes "_".
      if (strcmp(folder, ".") == 0 || strcmp(folder, "..") == 0) copy_field(folder, "_", sizeof(folder));
      g_os->append_path(buffer, folder);
      // The path is rebuilt on each request and kept in config, because the local buffer ends with
      // this block. The returned pointer therefore shows the path of the latest request.
      copy_field(c.temp_path, buffer, sizeof(c.temp_path));
      return c.temp_path;
    }
    case QVI_SECTION: return c.section;
    case QVI_PORTNAME:
      // The port type decides which field counts as the port's name. set_item_strval has the same
      // mapping for QVI_PORTNAME, and the two must stay in step or a name would be written to one
      // field and read from another.
      switch (c.port_type) {
        case PORT_URI: return c.remoteuri;
        case PORT_SMB:
        case PORT_REMOTE:
        case PORT_IPP: return c.remoteprinter;
        case PORT_SOCKET: return c.remotesocket;
        case PORT_FILE: return c.filename;
        case PORT_DEVICE: return c.devicename;
        default: return nullptr;
      }
    case QVI_PORTSTRING:
      // The full port text is composed anew from the current fields on each call and stored in
      // port_string, so a pointer from an earlier call shows the new text.
      switch (c.port_type) {
        case PORT_URI: copy_field(c.port_string, c.remoteuri, sizeof(c.port_string)); break;
        case PORT_SOCKET:
          // Server "host" and socket "9100" give "host:9100".
          join_port(c.port_string, c.remoteserver, ":", c.remotesocket);
          break;
        case PORT_FILE: copy_field(c.port_string, c.filename, sizeof(c.port_string)); break;
        case PORT_DEVICE: copy_field(c.port_string, c.devicename, sizeof(c.port_string)); break;
        case PORT_SMB:
        case PORT_REMOTE:
        case PORT_IPP:
          // Printer "laser" and server "host" give "laser@host", with the printer before the
          // server, unlike the socket form.
          join_port(c.port_string, c.remoteprinter, "@", c.remoteserver);
          break;
        // For another port type nothing is composed, and port_string is returned with whatever it
        // held before.
        default: break;
      }
      return c.port_string;
    case QVI_PAPER: return or_empty(pp().label);
    case QVI_PAGESIZE: return or_empty(ps().label);
    case QVI_MEDIASIZE: return or_empty(pmedia().label);
    case QVI_COLORMODENAME: {
      static const char *const devices[7] = {"pbmraw", "pgmraw", "pcx24b", "pcx256", "bmp32b", "pcx24b", "bmp32b"};
      // An id outside 0 to 6 gives an empty text. The names are not unique: ids 2 and 5 both give
      // "pcx24b", 4 and 6 both give "bmp32b", so an id can't be recovered from its name.
      return c.colormode_id >= 0 && c.colormode_id < 7 ? devices[c.colormode_id] : "";
    }
    default:
      // the texts stored as they are: the configuration's own fields
      if (char *field = text_field(item)) return field;
      g_os->errormessage("prefs_class::get_item_strval: item not available");
      return nullptr;
  }
}

// Maps an item to its writable buffer in config, or to null if the item has none. The default
// branch of set_item_strval writes up to CONFIG_TEXT_SIZE bytes through this pointer, so a field
// added here must be at least that large.
char *prefs_class::text_field(int item) {
  config_class &c = config;
  switch (item) {
    case QVI_TEXT7: return c.text7;
    case QVI_REDIRECTQUEUE: return c.redirectqueue;
    case QVI_REDIRECTMONITOR: return c.redirectmonitor;
    case QVI_DEVICENAME: return c.devicename;
    case QVI_FILENAME: return c.filename;
    case QVI_REMOTEPRINTER: return c.remoteprinter;
    case QVI_REMOTESERVER: return c.remoteserver;
    case QVI_REMOTEUSER: return c.remoteuser;
    case QVI_REMOTEPASSWORD: return c.remotepassword;
    case QVI_REMOTEWORKGROUP: return c.remoteworkgroup;
    case QVI_REMOTEIP: return c.remoteip;
    case QVI_REMOTESOCKET: return c.remotesocket;
    case QVI_REMOTEURI: return c.remoteuri;
    case QVI_REMOTEEXTRA: return c.remote_extra;
    case QVI_TEMPPATH: return c.temp_path;
    case QVI_NAME: return c.name;
    case QVI_SHORT: return c.short_name;
    default:
      // The profile texts are addressed by their distance from QVI_PROFILETEXT163, which maps to
      // entry 0. The item numbers up to QVI_MEDIANAME must stay consecutive, and profile_texts
      // needs an entry for each of them.
      if (item >= QVI_PROFILETEXT163 && item <= QVI_MEDIANAME) return c.profile_texts[item - QVI_PROFILETEXT163];
      return nullptr;
  }
}

// Gives the selected paper or page size a new label that no other entry of its list uses, changing
// the text with increment_suffix until it is free. Returns RES_NO_MEMORY if the text can't be
// pooled and 0 otherwise, including when no valid entry is selected and nothing changes.
int prefs_class::rename_entry(int item, const char *text) {
  char name[CONFIG_TEXT_SIZE];
  // increment_suffix edits the name in place, so the caller's text is copied first.
  copy_field(name, text, sizeof(name));
  int own = item == QVI_PAPER ? config.paper_index : config.pagesize_index;
  int total = item == QVI_PAPER ? record.paper_total : record.pagesize_count;
  if (own < 0 || own >= total) return 0;
  // After each new suffix the whole list is searched again, since the changed name may match an
  // entry that was already passed.
  for (;;) {
    int taken = 0;
    for (int i = 0; i < total && !taken; ++i) {
      // The entry's own label doesn't count as taken, so setting the name it already has leaves
      // that name without a new suffix.
      if (i == own) continue;
      const char *label = item == QVI_PAPER ? record.papers[i].label : record.pagesizes[i].label;
      // The comparison ignores case: "matte" is taken if another entry is called "Matte". Entries
      // without a label can't clash.
      if (label && g_support->stricmp(label, name) == 0) taken = 1;
    }
    if (!taken) break;
    increment_suffix(name, sizeof(name));
  }
  // The record stores pointers and name is a local buffer, so the text must move to the pool
  // before it is assigned. The assignments come after the check, so a failure leaves the old label
  // in place.
  const char *pooled = pool_text(name);
  if (!pooled) return RES_NO_MEMORY;
  if (item == QVI_PAPER) {
    record.papers[own].label = pooled;
    // Setting the display name as well makes raw and translated lookups agree. It also protects
    // the new name from get_paper_texts, which fills in only missing display names;
    // get_description treats page sizes the same way.
    record.papers[own].display_name = pooled;
  } else {
    record.pagesizes[own].label = pooled;
    record.pagesizes[own].display_name = pooled;
  }
  return 0;
}

// Stores a text for an item, with null taken as empty. Names may be altered to keep them unique,
// so a caller that needs the final text should read it back. A result of 0 doesn't prove that
// something was stored: an unavailable item is reported through errormessage and also returns 0.
int prefs_class::set_item_strval(int item, const char *text) {
  if (!text) text = "";
  switch (item) {
    case QVI_NAME:
    case QVI_SHORT: {
      char *field = text_field(item);
      copy_field(field, text, CONFIG_TEXT_SIZE);
      // make_unique_name receives only the item, not the text, so the field has to be written
      // before this call.
      return make_unique_name(item);
    }
    case QVI_PORTNAME: {
      char *field = nullptr;
      switch (config.port_type) {
        case PORT_URI: field = config.remoteuri; break;
        case PORT_SMB:
        case PORT_REMOTE:
        case PORT_IPP: field = config.remoteprinter; break;
        case PORT_SOCKET: field = config.remotesocket; break;
        case PORT_FILE: field = config.filename; break;
        case PORT_DEVICE: field = config.devicename; break;
        default: break;
      }
      // A port type without a name field drops the text and still returns 0.
      if (field) copy_field(field, text, CONFIG_TEXT_SIZE);
      return 0;
    }
    case QVI_PAPER:
    // These texts belong to the entries of the description record, not to config, so they go
    // through rename_entry and its duplicate check.
    case QVI_PAGESIZE: return rename_entry(item, text);
    // This field is bounded by its own size and not by CONFIG_TEXT_SIZE, which is why it doesn't
    // go through the default branch.
    case QVI_TEXT7: copy_field(config.text7, text, sizeof(config.text7)); return 0;
    default: {
      char *field = text_field(item);
      if (!field) {
        g_os->errormessage("prefs_class::set_item_strval: item not available");
        return 0;
      }
      copy_field(field, text, CONFIG_TEXT_SIZE);
      return 0;
    }
  }
}

// ---- names of choices

const char *prefs_class::get_itemval_string(int item, int value, int translate) {
  // The value is an index into the item's list of choices. A negative or unknown index gives an
  // empty text, and so does an unknown item. With translate set, the display text is preferred
  // where the item has one; some items ignore the flag.
  if (value < 0) return "";
  const description_record &r = record;
  static const char *const off_on[2] = {"Off", "On"};

  // Each setting has its own item number, so the distance from QVI_SETTING_A is the index in the
  // settings list: the item two after it reads settings[2]. This needs consecutive item numbers.
  if (item >= QVI_SETTING_A && item <= QVI_SETTING_T) {
    int i = item - QVI_SETTING_A;
    if (i >= r.setting_count || value >= r.settings[i].choice_count) return "";
    const char *label = r.settings[i].choices[value].label;
    return translate ? shown(setting_labels[i][value], label) : or_empty(label);
  }
  // These items are plain switches. Any value above zero reads "On", so 5 gives "On" as well, and
  // translate has no effect.
  if ((item >= QVI_SCREENSEPARATIONBIT0 && item <= QVI_SCREENSEPARATIONBIT3) ||
      (item >= QVI_SCREENALLBLACKBIT0 && item <= QVI_SCREENALLBLACKBIT15) ||
      (item >= QVI_DTFWHITEBIT0 && item <= QVI_DTFWHITEBIT15) || item == QVI_SCREENENABLED ||
      item == QVI_SCREENMULTIBLACK)
    return off_on[value ? 1 : 0];

  // Paper values count from paper_first, not from the start of the array. With paper_first 10,
  // value 3 means papers[13], which exists only if paper_total is at least 14.
  int paper = r.paper_first + value;
  bool paper_ok = paper < r.paper_total;
  // A reference must bind to something, so an invalid index falls back to entry 0. Every use of pe
  // below has to test paper_ok first, or it would report the data of the wrong paper.
  const paper_entry &pe = paper_ok ? r.papers[paper] : r.papers[0];
  // Print quality is clamped rather than rejected: with 4 modes, value 9 gives mode 3. With no
  // modes this becomes -1, so the quality case checks mode_count before using it.
  int last_mode = value < r.mode_count ? value : r.mode_count - 1;

  switch (item) {
    case QVI_PORTTYPE: return value < porttype_count ? or_empty(porttype_texts[value]) : "";
    case QVI_DEVICE:
    case QVI_DEVICEPORT:
    case QVI_DEVICELABEL: {
      if (!devices || value >= device_count) return "";
      const device_entry &d = devices[value];
      return item == QVI_DEVICE ? d.text : item == QVI_DEVICEPORT ? d.port : d.name;
    }
    // For these items the row of port_hints belongs to the text field and the value picks one of 7
    // columns. What comes back is a hint, not the text stored in config.
    case QVI_PORTNAME: return value < 7 ? port_hints[0][value] : "";
    case QVI_REMOTESERVER: return value < 7 ? port_hints[1][value] : "";
    case QVI_REMOTEUSER: return value < 7 ? port_hints[2][value] : "";
    case QVI_REMOTEPASSWORD: return value < 7 ? port_hints[3][value] : "";
    case QVI_REMOTEWORKGROUP: return value < 7 ? port_hints[4][value] : "";
    case QVI_REMOTEIP: return value < 7 ? port_hints[5][value] : "";
    case QVI_REMOTESOCKET: return value < 7 ? port_hints[6][value] : "";
    case QVI_REMOTEURI: return "URI";
    case QVI_DRIVER: return value < driver_count ? drivers[value].name : "";
    case QVI_DRIVERVENDOR: return value < driver_count ? drivers[value].vendor : "";
    case QVI_DRIVERMODEL: return value < driver_count ? drivers[value].model : "";
    case QVI_DRIVERDESCRIPTION: return value < driver_count ? drivers[value].description : "";
    case QVI_COLORMODE: return value < r.colormode_list.count ? or_empty(r.colormode_list.entries[value].label) : "";
    case QVI_DITHERING: return value < r.dithering_list.count ? or_empty(r.dithering_list.entries[value].label) : "";
    case QVI_PREVIEW: return value < r.preview_list.count ? or_empty(r.preview_list.entries[value].label) : "";
    // The member names swap roles between lists. For cartridges, trays and duplex entries, name is
    // the raw text and label the display text; for papers, modes, page sizes, media and feeds,
    // label is the raw text and display_name the display text.
    case QVI_CARTRIDGE:
      if (value >= r.cartridge_count) return "";
      return translate ? shown(r.cartridges[value].label, r.cartridges[value].name) : or_empty(r.cartridges[value].name);
    case QVI_PAPER:
      if (!paper_ok) return "";
      return translate ? shown(pe.display_name, pe.label) : or_empty(pe.label);
    case QVI_QUALITY:
      if (r.mode_count <= 0) return "";
      return translate ? shown(r.modes[last_mode].display_name, r.modes[last_mode].label)
                       : or_empty(r.modes[last_mode].label);
    case QVI_PAGESIZE:
    case QVI_PAGESIZEWIN:
      if (value >= r.pagesize_count) return "";
      return translate ? shown(r.pagesizes[value].display_name, r.pagesizes[value].label)
                       : or_empty(r.pagesizes[value].label);
    case QVI_MEDIASIZE:
      if (value >= r.media_count) return "";
      return translate ? shown(r.media[value].display_name, r.media[value].label) : or_empty(r.media[value].label);
    case QVI_FEED:
      if (value >= r.feed_count) return "";
      return translate ? shown(r.feeds[value].display_name, r.feeds[value].label) : or_empty(r.feeds[value].label);
    case QVI_TRAY:
      if (value >= r.tray_count) return "";
      return translate ? shown(r.trays[value].label, r.trays[value].name) : or_empty(r.trays[value].name);
    case QVI_DUPLEX:
      if (value >= r.duplex_count) return "";
      return translate ? shown(r.duplexes[value].label, r.duplexes[value].name) : or_empty(r.duplexes[value].name);
    case QVI_DUPLEXADVANCED:
      if (value >= r.duplexmode_count) return "";
      return translate ? shown(r.duplexmodes[value].label, r.duplexmodes[value].name)
                       : or_empty(r.duplexmodes[value].name);
    case QVI_COLORSPACE:
      if (value >= r.rgb_space_count) return "";
      // The translated color space names are kept in arrays beside the record, under the same
      // index as the record's entries. The CMYK spaces work the same way.
      return translate ? shown(rgb_space_labels[value], r.rgb_spaces[value].name) : or_empty(r.rgb_spaces[value].name);
    case QVI_CMYKSPACE:
      if (value >= r.cmyk_space_count) return "";
      return translate ? shown(cmyk_space_labels[value], r.cmyk_spaces[value].name)
                       : or_empty(r.cmyk_spaces[value].name);
    case QVI_COLORSPACEINFO: return value < r.rgb_space_count ? or_empty(r.rgb_spaces[value].icc_description) : "";
    case QVI_CMYKSPACEINFO: return value < r.cmyk_space_count ? or_empty(r.cmyk_spaces[value].icc_description) : "";
    case QVI_PAPERFILE: return paper_ok ? or_empty(pe.file) : "";
    case QVI_PAPERPRINTER: return paper_ok ? or_empty(pe.printer) : "";
    case QVI_PAPERORDERNUMBER: return paper_ok ? or_empty(pe.ordernumber) : "";
    case QVI_PAPERUSER: return paper_ok ? or_empty(pe.user) : "";
    case QVI_PAPEREMAIL: return paper_ok ? or_empty(pe.email) : "";
    case QVI_PAPERINKMANUFACTURER: return paper_ok ? or_empty(pe.inkmanufacturer) : "";
    case QVI_PAPERINKNAME: return paper_ok ? or_empty(pe.inkname) : "";
    case QVI_PAPERMANUFACTURER: return paper_ok ? or_empty(pe.manufacturer) : "";
    case QVI_PAPERNAME: return paper_ok ? or_empty(pe.papername) : "";
    case QVI_PAPERCREATIONDATE: return paper_ok ? or_empty(pe.creation_date) : "";
    case QVI_PAPERLINEARIZATIONDATE: return paper_ok ? or_empty(pe.linearization_date) : "";
    case QVI_PAPERICCDESCRIPTION: return paper_ok ? or_empty(pe.icc_description) : "";
    case QVI_PAPERICCCOPYRIGHT: return paper_ok ? or_empty(pe.icc_copyright) : "";
    // Resolves the class in up to two steps: a number is first replaced by the label of the paper
    // it refers to, then, for a translated request, the result is looked up among the paper
    // classes.
    case QVI_PAPERCLASSNAME: {
      if (!paper_ok) return "";
      const char *result = or_empty(pe.paperclass_name);
      // a class text that is a paper number names that paper's label
      char *end = nullptr;
      long number = *result ? strtol(result, &end, 10) : -1;
      // Only a text that is a number to its end counts: "12" is looked up, while "12a" stops at
      // the "a" and stays a name. Negative numbers and empty texts are left alone too.
      if (*result && end && *end == 0 && number >= 0) {
        // The search covers all papers and compares their number member, not their index or
        // position after paper_first. Without a match the digits themselves remain the result.
        for (int i = 0; i < r.paper_total; ++i)
          if (r.papers[i].number == number) {
            result = or_empty(r.papers[i].label);
            break;
          }
      }
      // The class is matched by id_name, ignoring case. If no class matches, the untranslated text
      // is returned.
      if (translate)
        for (int i = 0; i < r.paperclass_count; ++i)
          if (r.paperclasses[i].id_name && g_support->stricmp(r.paperclasses[i].id_name, result) == 0)
            return shown(r.paperclasses[i].display_name, r.paperclasses[i].name);
      return result;
    }
    case QVI_PAPERCLASS:
      if (value >= r.paperclass_count) return "";
      // Here translate is not consulted, so a raw request also receives the display name when
      // there is one.
      return shown(r.paperclasses[value].display_name, r.paperclasses[value].name);
    case QVI_DUPLEXADJUST: return value < 2 ? or_empty(duplex_adjust_texts[value]) : "";
    case QVI_SETTING:
      // The setting's own name is offered only as a display text; a raw request gets an empty
      // string.
      if (!translate || value >= r.setting_count) return "";
      return shown(setting_names[value], r.settings[value].name);
    case QVI_SCREENALLBLACKBITS:
      // The index must stay below both the record's channel count and DESC_MAX_CHANNELS before it
      // is used on the channel array.
      if (value >= r.max_channels || value >= DESC_MAX_CHANNELS) return "";
      return or_empty(qvfile_class::channel_name(r.channel_kinds[value]));
    case QVI_DTFCHANNELS:
      if (value >= r.dtf_channel_count || value >= DESC_MAX_CHANNELS) return "";
      return or_empty(qvfile_class::channel_name(r.dtf_channel_kinds[value]));
    case QVI_SCREEN: return value < r.screen_count ? or_empty(r.screens[value].name) : "";
    // Unlike the switches handled earlier, a value above 1 is treated as out of range and gives an
    // empty text.
    case QVI_BORDERLESS: return value < 2 ? off_on[value] : "";
    case QVI_IMAGE_X: {
      static const char *const t[3] = {"left", "center", "right"};
      return value < 3 ? t[value] : "";
    }
    case QVI_IMAGE_Y: {
      static const char *const t[3] = {"top", "center", "bottom"};
      return value < 3 ? t[value] : "";
    }
    case QVI_SCREENMODE: {
      static const char *const raw[7] = {"0", "1", "2", "3", "4", "5", "6"};
      static const char *const text[7] = {"Off",
                                          "Single Black",
                                          "Multi Black",
                                          "Single Black (pre-halftoned)",
                                          "Multi Black (pre-halftoned)",
                                          "Single Black (no halftone)",
                                          "Multi Black (no halftone)"};
      if (value >= 7) return "";
      return translate ? text[value] : raw[value];
    }
    case QVI_SCREENHALFTONE: {
      static const char *const raw[3] = {"0", "1", "2"};
      static const char *const text[3] = {"Orvantis", "App specified (Postscript)", "Off"};
      if (value >= 3) return "";
      return translate ? text[value] : raw[value];
    }
    case QVI_SCREENSHAPE: {
      static const char *const raw[8] = {"0", "1", "2", "3", "4", "5", "6", "7"};
      static const char *const text[8] = {"0 round", "1", "2", "3 elliptical", "4", "5", "6 line", "7 stochastic"};
      if (value >= 8) return "";
      return translate ? text[value] : raw[value];
    }
    case QVI_SCREENINKDROPSIZE: {
      static const char *const keys[3] = {"small", "medium", "large"};
      // The drop sizes have no raw form here, so a request without translate gets an empty text.
      if (!translate) return "";
      if (value >= 3) return "";
      // loc reads from the section chosen last, and other methods choose different ones, so the
      // section is selected again right before the lookup.
      loc_section("ppdoption");
      return loc(keys[value], keys[value]);
    }
    case QVI_DTFMASKMODE: {
      // The raw names double as the locale keys, and the second table holds the matching English
      // texts. Both share one index, so a mode must be added at the same position in each.
      static const char *const raw[5] = {"alpha_auto", "alpha_white", "auto_auto", "white_objects", "white_page"};
      static const char *const text[5] = {"Alpha / Threshold", "Alpha / White", "Threshold", "All objects white",
                                          "Full page white"};
      if (value >= 5) return "";
      if (!translate) return raw[value];
      loc_section("ppdoption");
      return loc(raw[value], text[value]);
    }
    case QVI_ICMMETHOD: {
      static const char *const t[5] = {"Unknown", "None", "System", "Driver", "Device"};
      return value < 5 ? t[value] : "";
    }
    case QVI_DRIVERGUIMODE: {
      static const char *const raw[2] = {"gui_simple", "gui_advanced"};
      static const char *const text[2] = {"Simple user interface", "Advanced options available"};
      if (value >= 2) return "";
      if (!translate) return raw[value];
      loc_section("driverguimode");
      return loc(raw[value], text[value]);
    }
    case QVI_TESTPAGE: {
      static const char *const keys[3] = {"testpage", "demopagea4", "demopageletter"};
      static const char *const text[3] = {"Test page & status sheet", "Demo page A4 size", "Demo page letter size"};
      if (value >= 3) return "";
      // The test page names are looked up in the locale whatever translate says.
      loc_section("testpage");
      return loc(keys[value], text[value]);
    }
    case QVI_INTENT:
      if (value >= 8) return "";
      return translate ? or_empty(intent_texts[value]) : prefs_intent_defaults[value];
    default: return "";
  }
}

// Finds the item's row in a fixed table and looks up its key in the locale, with the English text
// passed along. An item without a row gets an empty label. The call leaves "ppdoption" as the
// selected section, so a caller working in another section must select it again.
const char *prefs_class::get_item_label(int item) {
  static const struct {
    int item;
    const char *key;
    const char *text;
  } labels[] = {{QVI_COLORMODE, "kalmColorModel", "Color Mode"},
                {QVI_CARTRIDGE, "InkType", "Cartridge"},
                {QVI_PAPER, "MediaType", "Media Type"},
                {QVI_QUALITY, "Resolution", "Print Quality"},
                {QVI_PAGESIZE, "MediaSize", "Media Size"},
                {QVI_BORDERLESS, "Borderless", "Borderless"},
                {QVI_FEED, "InputSlot", "Media Source"},
                {QVI_TRAY, "OutputBin", "Output Bin"},
                {QVI_DUPLEX, "Duplex", "Duplex Printing"},
                {QVI_DUPLEXADVANCED, "kalmDuplexadvanced", "Duplex Mode"},
                {QVI_COPIES, "Copies", "Copies"},
                {QVI_COLLATE, "CollateCopies", "Collate Copies"},
                {QVI_MIRROR, "kalmMirror", "Mirror Output"},
                {QVI_FLIP, "kalmFlip", "Flip Output"},
                {QVI_ROTATE, "kalmRotate", "Rotate Output"},
                {QVI_AUTOROTATE, "kalmAutorotate", "Autorotate on Roll"},
                {QVI_ROLLWIDTH, "kalmRollwidth", "Roll Paper Width"},
                {QVI_DITHERING, "kalmDithering", "Dithering"},
                {QVI_BRIGHTNESS, "kalmBrightness", "Adjust Brightness"},
                {QVI_CONTRAST, "kalmContrast", "Adjust Contrast"},
                {QVI_INKVOLUME, "kalmIntensity", "Save Ink - Reduce Intensity"},
                {QVI_SHADOWS, "kalmShadows", "Shadow Adjustment"},
                {QVI_COLORSATURATION, "kalmGamut", "Color Intensity"},
                {QVI_INTENSITY_Y, "kalmAdjustY", "Intensity Yellow"},
                {QVI_INTENSITY_M, "kalmAdjustM", "Intensity Magenta"},
                {QVI_INTENSITY_C, "kalmAdjustC", "Intensity Cyan"},
                {QVI_INTENSITY_K, "kalmAdjustK", "Intensity Black"},
                {QVI_LIMIT_Y, "kalmInklimitY", "Limit Yellow Ink"},
                {QVI_LIMIT_M, "kalmInklimitM", "Limit Magenta Ink"},
                {QVI_LIMIT_C, "kalmInklimitC", "Limit Cyan Ink"},
                {QVI_LIMIT_K, "kalmInklimitK", "Limit Black Ink"},
                {QVI_BRIGHT_C, "kalmBrightC", "Photo-Cyan Usage"},
                {QVI_BRIGHT_M, "kalmBrightM", "Photo-Magenta Usage"},
                {QVI_UCR, "kalmUCR", "UCR Black usage"},
                {QVI_TAC, "kalmTAC", "Max. total ink coverage"},
                {QVI_COLORSPACE, "kalmColorspace", "RGB Color Space"},
                {QVI_CMYKSPACE, "kalmCMYKspace", "CMYK Proof Profile"},
                {QVI_INTENT, "kalmIntent", "Color Rendering Intent"},
                {QVI_GREYTONE_A, "kalmGreyToneA", "Grey Tone A Green-Red"},
                {QVI_GREYTONE_B, "kalmGreyToneB", "Grey Tone B Blue-Yellow"},
                {QVI_REFLIGHT, "kalmRefLight", "Reference Light"},
                {QVI_LANDSCAPE, "Orientation", "Orientation"},
                {QVI_DUPLEXADJUST, "kalmDuplexAdjust", "Duplex Adjust"}};
  for (auto &l : labels)
    if (l.item == item) {
      loc_section("ppdoption");
      return loc(l.key, l.text);
    }
  return "";
}

// Gives an extra text for a choice, for the three items handled here: a fixed keyword for a port
// type, the model of a device and the description of a quality mode. Other items and invalid
// values give an empty text.
const char *prefs_class::get_itemval_description(int item, int value) {
  if (value < 0) return "";
  switch (item) {
    case QVI_PORTTYPE: {
      static const char *const keys[7] = {"uri", "smb", "remote", "socket", "ipp", "file", "device"};
      return value < 7 ? keys[value] : "";
    }
    case QVI_DEVICE: return devices && value < device_count ? devices[value].model : "";
    case QVI_QUALITY:
      if (record.mode_count <= 0) return "";
      // The index is clamped just as in get_itemval_string, so name and description belong to the
      // same mode.
      return or_empty(record.modes[value < record.mode_count ? value : record.mode_count - 1].description);
    default: return "";
  }
}

// ---- display texts of the description lists

void prefs_class::get_description() {
  // Works through the locale sections one after another. Most missing sections are reported and
  // skipped, leaving their display texts as they were. Lists that test display_name keep a text
  // that is already set, while the others are written again on each run.
  description_record &r = record;
  static const char *const duplex_defaults[4] = {"Auto", "Manual", "Manual (compatible)",
                                                 "Manual reverse (cassette feed)"};
  if (loc_section("duplex") == 0)
    for (int i = 0; i < r.duplexmode_count; ++i) {
      duplex_entry &e = r.duplexmodes[i];
      // The default text is chosen by the entry's number, not its position: number 2 gives "Manual
      // (compatible)". A number outside 0 to 3 falls back to the entry's own name.
      const char *fallback = e.number >= 0 && e.number < 4 ? duplex_defaults[e.number] : or_empty(e.name);
      // Without a name there is no key to look up, so the default is used directly.
      if (e.name) e.label = loc(e.name, fallback);
      else e.label = fallback;
    }

  // Looks up each setting and choice with its raw text as both key and default. It reads whichever
  // section is current, so loc_section must succeed before it runs. The label arrays are indexed
  // without a check and must be large enough for the record's counts.
  auto fill_settings = [&]() {
    for (int i = 0; i < r.setting_count; ++i) {
      setting_names[i] = loc(or_empty(r.settings[i].name), or_empty(r.settings[i].name));
      for (int k = 0; k < r.settings[i].choice_count; ++k) {
        const char *label = or_empty(r.settings[i].choices[k].label);
        setting_labels[i][k] = loc(label, label);
      }
    }
  };
  if (loc_section("printersetting") == 0) fill_settings();

  if (loc_section("cartridge") != 0)
    g_os->errormessage("prefs::get_description: locale section 'cartridge' not found");
  else
    for (int i = 0; i < r.cartridge_count; ++i) r.cartridges[i].label = loc(or_empty(r.cartridges[i].name), r.cartridges[i].name);

  if (loc_section("colorspace") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'colorspace' not found");
  } else {
    for (int i = 0; i < r.rgb_space_count; ++i) rgb_space_labels[i] = loc(or_empty(r.rgb_spaces[i].name), r.rgb_spaces[i].name);
    for (int i = 0; i < r.cmyk_space_count; ++i)
      cmyk_space_labels[i] = loc(or_empty(r.cmyk_spaces[i].name), r.cmyk_spaces[i].name);
  }

  if (loc_section("size") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'size' not found");
  } else {
    // Display names already present are kept, among them those set by rename_entry, so a user's
    // page size name isn't replaced by a translation.
    for (int i = 0; i < r.pagesize_count; ++i)
      if (!r.pagesizes[i].display_name) r.pagesizes[i].display_name = loc(or_empty(r.pagesizes[i].label), r.pagesizes[i].label);
    for (int i = 0; i < r.media_count; ++i)
      if (!r.media[i].display_name) r.media[i].display_name = loc(or_empty(r.media[i].label), r.media[i].label);
  }

  if (loc_section("feed") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'feed' not found");
  } else {
    for (int i = 0; i < r.feed_count; ++i)
      if (!r.feeds[i].display_name) r.feeds[i].display_name = loc(or_empty(r.feeds[i].label), r.feeds[i].label);
  }

  if (loc_section("tray") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'tray' not found");
  } else {
    for (int i = 0; i < r.tray_count; ++i) r.trays[i].label = loc(or_empty(r.trays[i].name), r.trays[i].name);
  }
  if (loc_section("duplex") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'duplex' not found");
  } else {
    for (int i = 0; i < r.duplex_count; ++i) r.duplexes[i].label = loc(or_empty(r.duplexes[i].name), r.duplexes[i].name);
  }

  if (loc_section("control") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'control' not found");
  } else {
    // Controls have no separate display field: the translated text takes the place of the raw
    // name, so code that needs the raw name must read it before this step.
    for (int i = 0; i < r.control_count; ++i) r.controls[i].name = loc(or_empty(r.controls[i].name), r.controls[i].name);
  }

  if (loc_section("setting") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'setting' not found");
    // Nothing but the last fill is skipped here, and setting texts stored by an earlier pass
    // remain.
    return;
  }
  fill_settings();
}

// Fills in the missing display names of the print modes. If the section isn't found, they stay
// empty and get_itemval_string shows the raw labels.
void prefs_class::get_mode_texts() {
  if (loc_section("mode") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'mode' not found");
    return;
  }
  for (int i = 0; i < record.mode_count; ++i)
    if (!record.modes[i].display_name)
      record.modes[i].display_name = loc(or_empty(record.modes[i].label), record.modes[i].label);
}

// Does the same for papers, over the whole array and not just from paper_first. An entry that
// already has a display name, such as a renamed paper, is left alone.
void prefs_class::get_paper_texts() {
  if (loc_section("paper") != 0) {
    g_os->errormessage("prefs::get_description: locale section 'paper' not found");
    return;
  }
  for (int i = 0; i < record.paper_total; ++i)
    if (!record.papers[i].display_name)
      record.papers[i].display_name = loc(or_empty(record.papers[i].label), record.papers[i].label);
}

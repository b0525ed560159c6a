// The PPD writer: the preparation, the header, the texts and keywords, the resolution
// table and the fonts.
#include "core/config/ppdfile.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// The position in this table is the channel kind number, so entries must not be reordered. The
// bound of 20 is repeated in write_ppd_file_internal. "G" stands at both 1 and 11, so a code
// cannot be mapped back to one kind.
const char *const channel_codes[20] = {"R", "G", "BLU", "W", "BK", "C", "M", "Y", "C2", "M2",
                                       "Y2", "G", "G2", "G3", "O", "E", "CR", "BL2", "PB", "MK"};

struct font_row {
  const char *name, *version;
};
// write_fonts finds Symbol and ZapfDingbats by their exact names to give them the Special
// encoding; a renamed row would fall through to the Standard form.
const font_row fonts[35] = {
    {"AvantGarde-Book", "001.006S"},
    {"AvantGarde-BookOblique", "001.006S"},
    {"AvantGarde-Demi", "001.007S"},
    {"AvantGarde-DemiOblique", "001.007S"},
    {"Bookman-Demi", "001.004S"},
    {"Bookman-DemiItalic", "001.004S"},
    {"Bookman-Light", "001.004S"},
    {"Bookman-LightItalic", "001.004S"},
    {"Courier", "002.004S"},
    {"Courier-Bold", "002.004S"},
    {"Courier-BoldOblique", "002.004S"},
    {"Courier-Oblique", "002.004S"},
    {"Helvetica", "001.006S"},
    {"Helvetica-Bold", "001.007S"},
    {"Helvetica-BoldOblique", "001.007S"},
    {"Helvetica-Narrow", "001.006S"},
    {"Helvetica-Narrow-Bold", "001.007S"},
    {"Helvetica-Narrow-BoldOblique", "001.007S"},
    {"Helvetica-Narrow-Oblique", "001.006S"},
    {"Helvetica-Oblique", "001.006S"},
    {"NewCenturySchlbk-Bold", "001.009S"},
    {"NewCenturySchlbk-BoldItalic", "001.007S"},
    {"NewCenturySchlbk-Italic", "001.006S"},
    {"NewCenturySchlbk-Roman", "001.007S"},
    {"Palatino-Bold", "001.005S"},
    {"Palatino-BoldItalic", "001.005S"},
    {"Palatino-Italic", "001.005S"},
    {"Palatino-Roman", "001.005S"},
    {"Symbol", "001.007S"},
    {"Times-Bold", "001.007S"},
    {"Times-BoldItalic", "001.009S"},
    {"Times-Italic", "001.007S"},
    {"Times-Roman", "001.007S"},
    {"ZapfChancery-MediumItalic", "001.007S"},
    {"ZapfDingbats", "001.004S"},
};

}  // namespace

// Zeroing the whole object makes every pointer null, which the destructor, cleanup and out rely
// on. This works only while the class has no virtual methods and no members with constructors of
// their own.
ppdfile_class::ppdfile_class() { memset(static_cast<void *>(this), 0, sizeof(*this)); }

ppdfile_class::~ppdfile_class() {
  reader = nullptr;
  if (locale) {
    locale->close();
    delete locale;
    locale = nullptr;
  }
  // The option string is the one result that cleanup leaves alone, so get_option_string stays
  // readable until the object is destroyed.
  if (option_string) g_support->memfree(option_string);
  option_string = nullptr;
}

// Group switches are 1 or 0, and an unknown letter reads as a switched-off group. The values are
// meaningful only after a write that got as far as opening its output file.
int ppdfile_class::get_group(char letter) const {
  switch (letter) {
    case 'R': return group_r;
    case 'B': return group_b;
    case 'D': return group_d;
    case 'C': return group_c;
    case 'Y': return group_y;
    case 'I': return group_i;
    case 'P': return group_p;
    case 'S': return group_s;
    case 'W': return group_w;
    default: return 0;
  }
}

// Without an open file this does nothing, so callers need no check. The text is a printf format:
// the "*%%%%" used in the header reaches the file as "*%%".
void ppdfile_class::out(const char *format, ...) {
  if (!file) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
}

// Without a configuration, as when write_ppd_file_internal is called directly on a new object, the
// caller's fallback is used.
int ppdfile_class::config_id(int item, int fallback) { return prefs ? prefs->get_item_id(item) : fallback; }
int ppdfile_class::config_value(int item, int fallback) { return prefs ? prefs->get_item_value(item) : fallback; }

// The configuration is borrowed, not owned: the pointer is kept for the parts written later, and
// neither cleanup nor the destructor frees it.
int ppdfile_class::write_ppd_file(prefs_class *configuration, const char *path) {
  prefs = configuration;
  return write_ppd_file_internal(prefs ? prefs->get_item_text(QVI_DRIVER) : "", path);
}

// Runs on every way out of write_ppd_file_internal, so it accepts members that were never created
// and nulls each pointer after releasing it. A second call finds nothing left to do.
void ppdfile_class::cleanup() {
  if (reader) reader->close_description_file();
  if (locale) {
    locale->reset_charset();
    locale->close();
    delete locale;
    locale = nullptr;
  }
  delete reader;
  reader = nullptr;
  if (record) g_support->memfree(record);
  record = nullptr;
}

// Returns 0 on success and a nonzero code otherwise. The name and path pointers are stored without
// copying, so both strings must outlive the call. The scans fill the record, the settings are
// derived from it, and the parts are then written in file order.
int ppdfile_class::write_ppd_file_internal(const char *name, const char *path) {
  printer_name = name ? name : "";
  output_path = path;
  record = static_cast<description_record *>(g_support->newmem(sizeof(description_record), "ppdfile::write_ppd_file (record)"));
  reader = new (std::nothrow) qvfile_class();
  locale = new (std::nothrow) locale_class();
  // The three allocations are tested together because cleanup copes with any mix of null and
  // created ones.
  if (!record || !reader || !locale) {
    cleanup();
    return RES_NO_MEMORY;
  }
  memset(static_cast<void *>(record), 0, sizeof(description_record));
  memset(resolutions, 0, sizeof resolutions);
  resolution_count = 0;
  default_resolution = 0;

  if (locale->open(g_os->get_language(), 0) != 0) {
    g_os->printlogfile("ppdfile_class::write_ppd_file_internal: could not open locale\n");
    // The locale is deleted here and nulled before cleanup, which would otherwise reset the
    // charset of a locale that never opened and close it.
    delete locale;
    locale = nullptr;
    cleanup();
    return RES_BAD_DATA;
  }
  locale->set_charset("ISO-8859-1", "UTF-8");

  gui_kind = 1;
  const char *redirect = "";
  if (prefs) {
    gui_kind = prefs->get_item_value(QVI_DRIVERGUIMODE);
    const char *queue = prefs->get_item_strval(QVI_REDIRECTQUEUE);
    redirect = queue ? queue : "";
  }

  windows_description = 0;
  int result;
  // The redirect queue's description replaces the printer's own only when the model is the Windows
  // one and a queue is named. An empty queue name falls back to the description found by printer
  // name.
  if (g_support->stricmp(printer_name, WINDOWS_MODEL_NAME) == 0 && *redirect) {
    result = reader->open_description_file(redirect, 1);
    windows_description = 1;
  } else {
    result = reader->open_description_file(printer_name, 0);
  }
  if (result != 0) {
    g_os->errormessage("ppdfile::write_ppd_file: file not found");
    cleanup();
    return RES_NO_FILE;
  }
  if (reader->scan_description_file(record) != 0) {
    g_os->errormessage("ppdfile::write_ppd_file: couldn't scan .qvp file");
    cleanup();
    return 1;
  }
  const char *short_name = prefs ? prefs->get_item_strval(QVI_SHORT) : nullptr;
  if (reader->scan_papers(-1, record, 1, short_name) != 0) {
    g_os->errormessage("ppdfile::write_ppd_file: couldn't scan papers");
    cleanup();
    return 1;
  }
  if (reader->scan_mode(-1, -1, record) != 0) {
    g_os->errormessage("ppdfile::write_ppd_file: couldn't scan modes");
    cleanup();
    return 1;
  }

  // Without an output path only the option string is built. This way out comes before the groups,
  // the GUI mode and the cartridge colours are set, so those keep their earlier values.
  if (!output_path) {
    build_option_string();
    cleanup();
    return 0;
  }
  // Binary mode keeps each line end a single "\n" on platforms whose text mode would translate it.
  file = fopen(output_path, "wb");
  if (!file) {
    g_os->errormessage("ppdfile::write_ppd_file: couldn't open output file");
    cleanup();
    return 1;
  }

  // Everything is switched on first; the code below then narrows it for an "oem" description or
  // for the simple GUI.
  group_r = group_b = group_d = group_c = group_y = group_i = group_p = group_s = group_w = 1;
  g_support->safe_strcpy(gui_mode, "advanced", sizeof gui_mode);

  cartridge_colors[0] = 0;
  // Builds a comma-separated list of colour codes in channel order. Kinds 5, 6, 7 and 4 give
  // "C,M,Y,BK", and a kind outside the table gives "X", so the later channels keep their
  // positions.
  for (int i = 0; i < record->max_channels && i < DESC_MAX_CHANNELS; ++i) {
    int kind = record->channel_kinds[i];
    if (i > 0) g_support->safe_strcat(cartridge_colors, ",", sizeof cartridge_colors);
    g_support->safe_strcat(cartridge_colors, kind >= 0 && kind < 20 ? channel_codes[kind] : "X", sizeof cartridge_colors);
  }

  const char *mode = record->gui_mode ? record->gui_mode : "";
  // A description whose GUI mode begins with "oem", in any case, overrides the configured GUI
  // kind, so the simple branch below is not considered for it.
  if (g_support->strnicmp(mode, "oem", 3) == 0) {
    g_support->safe_strcpy(gui_mode, mode, sizeof gui_mode);
    gui_kind = 2;
    const char *flags = record->gui_flags ? record->gui_flags : "";
    const char letters[] = "RBDCYIPSW";
    int32_t *switches[] = {&group_r, &group_b, &group_d, &group_c, &group_y, &group_i, &group_p, &group_s, &group_w};
    // A group is on only if its capital letter is in the flags and its small letter is not. Flags
    // "RBb" leave R on and B off, and the seven groups not mentioned are off too. The order of
    // letters must match the order of switches.
    for (int i = 0; i < 9; ++i) {
      *switches[i] = 0;
      if (strchr(flags, letters[i] - 'A' + 'a')) continue;
      if (strchr(flags, letters[i])) *switches[i] = 1;
    }
  } else if (gui_kind == 0) {
    g_support->safe_strcpy(gui_mode, "simple", sizeof gui_mode);
    group_y = group_i = 0;
  }

  // The parts need the open file and the scanned record, so they all run before cleanup.
  // write_fonts must stay last because it also writes the closing line of the PPD.
  write_header();
  write_pagesize_options();
  write_mediatype_option();
  write_cartridge_option();
  write_resolution_option();
  write_inputslot_option();
  write_outputbin_option();
  write_duplex_option();
  write_colormodel_option();
  write_dithering_option();
  write_color_groups();
  write_printersettings_group();
  if (group_s) write_screenprinting_group();
  if (group_w) write_dtf_group();
  write_information_group();
  write_fonts();
  // a full disk must not pass for a written PPD
  bool failed = ferror(file) != 0;
  // fclose flushes what is still buffered and can fail when every earlier write seemed to succeed,
  // so its result counts as well. ferror has to be asked before it, while the stream still exists.
  if (fclose(file) != 0) failed = true;
  // With the pointer nulled, a later call of out is a no-op instead of a write to a closed stream.
  file = nullptr;
  cleanup();
  if (failed) {
    g_os->errormessage("ppdfile::write_ppd_file: couldn't write output file");
    return 1;
  }
  return 0;
}

// Splits the printer name at its first underscore and puts the part before it in capitals:
// "Acme_X100" gives manufacturer "ACME" and product "X100". Without an underscore the whole name
// is capitalised and serves as both.
void ppdfile_class::write_header() {
  char manufacturer[256], product_name[256];
  g_support->safe_strcpy(manufacturer, printer_name, sizeof manufacturer);
  char *cut = strchr(manufacturer, '_');
  for (char *p = manufacturer; *p && p != cut; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (cut) {
    *cut = 0;
    g_support->safe_strcpy(product_name, cut + 1, sizeof product_name);
  } else {
    g_support->safe_strcpy(product_name, manufacturer, sizeof product_name);
  }
  char escaped[1024];
  out("*PPD-Adobe: \"4.3\"\n");
  out("*%%%%\n");
  out("*%%%% PPD file for Orvantis %s (%s)\n", ORVANTIS_VERSION, __DATE__);
  out("*%%%% Copyright (c) Kalmoor. All rights reserved.\n");
  out("*%%%% Printer: %s\n", printer_name);
  out("*%%%% PPD file name: %s\n", output_path);
  out("*%%%%\n");
  out("*%%%% Web: http://www.kalmoor.com info@kalmoor.com\n");
  out("*%%%%\n");
  out("\n");
  out("*FormatVersion: \"4.3\"\n");
  out("*FileVersion:   \"%s\"\n", ORVANTIS_VERSION);
  out("*LanguageVersion: %s\n", strcmp(g_os->get_language(), "de") == 0 ? "German" : "English");
  out("*LanguageEncoding: ISOLatin1\n");
  out("*PCFileName:    \"%s\"\n", "QV123456.PPD");
  // the quoted values below must not carry a double quote of the name
  out("*Manufacturer:  \"%s %s\"\n", ps_string(manufacturer, escaped, sizeof escaped), "Orvantis");
  // All these lines share one escape buffer, so a single out call may use ps_string only once; a
  // second use would overwrite the first text before it is printed.
  out("*Product:       \"(%s Orvantis %s)\"\n", ps_string(product_name, escaped, sizeof escaped), ORVANTIS_VERSION);
  out("*ModelName:      \"%s %s\"\n", ps_string(ppd_text(printer_name, 0, nullptr, nullptr), escaped, sizeof escaped),
      "Orvantis");
  out("*ShortNickName: \"%s\"\n", ps_string(printer_name, escaped, sizeof escaped));
  out("*NickName:      \"%s %s\"\n", ps_string(printer_name, escaped, sizeof escaped), "Orvantis");
  out("*PSVersion:     \"(3010.000) 550\"\n");
  out("*LanguageLevel: \"2\"\n");
  out("*ColorDevice:   %s\n", record->has_color_cartridge ? "True" : "False");
  out("*DefaultColorSpace: RGB\n");
  out("*FileSystem:    False\n");
  out("*Throughput:    \"1\"\n");
  out("*VariablePaperSize: False\n");
  out("*TTRasterizer:  Type42\n");
  out("\n");
  out("*cupsVersion:   1.1\n");
  out("*cupsModelNumber:       2\n");
  out("*cupsManualCopies: True\n");
  // Each filter is declared in two forms, cupsFilter and cupsFilter2, the second also naming the
  // output type. Filter name and cost must be changed in both together.
  out("*cupsFilter:    \"application/vnd.cups-postscript 0 pstoquillverse\"\n");
  out("*cupsFilter2:    \"application/vnd.cups-postscript application/vnd.cups-raw 0 pstoquillverse\"\n");
  out("*cupsFilter:    \"application/vnd.cups-command 10 commandtoquillverse\"\n");
  out("*cupsFilter2:    \"application/vnd.cups-command application/vnd.cups-raw 10 commandtoquillverse\"\n");
  out("*MSPrintSchemaPrivateNamespaceURI: \"http://www.kalmoor.com/schema/2013\"\n");
  out("\n");
}

void ppdfile_class::write_fonts() {
  out("*DefaultFont: Courier\n");
  for (const font_row &f : fonts) {
    if (strcmp(f.name, "Symbol") == 0)
      out("*Font %s: Special \"(%s)\" Special ROM\n", f.name, f.version);
    else if (strcmp(f.name, "ZapfDingbats") == 0)
      out("*Font %s: Special \"(%s)\" Standard ROM\n", f.name, f.version);
    else
      out("*Font %s: Standard \"(%s)\" Standard ROM\n", f.name, f.version);
  }
  out("*%%%% end of ppd file\n");
}

// Returns the caller's buffer, so the result lives as long as that buffer does. A null text gives
// an empty string, and a size of zero or less leaves the buffer untouched.
const char *ppdfile_class::ps_string(const char *text, char *buffer, int size) {
  int n = 0;
  if (size <= 0) return buffer;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p) {
    char chunk[8];
    unsigned c = *p;
    // Three kinds of byte: PostScript delimiters get a backslash, control bytes and the double
    // quote become three octal digits, and the rest, including bytes above 0x7f, pass unchanged.
    // The text A(1)" becomes A\(1\)\042.
    if (c == '(' || c == ')' || c == '\\') {
      chunk[0] = '\\';
      chunk[1] = static_cast<char>(c);
      chunk[2] = 0;
    } else if (c < 0x20 || c == '"' || c == 0x7f) {
      orv_format(chunk, sizeof chunk, "\\%03o", c);
    } else {
      chunk[0] = static_cast<char>(c);
      chunk[1] = 0;
    }
    int len = static_cast<int>(strlen(chunk));
    // Using >= keeps one byte free for the terminator. Stopping at the first chunk that does not
    // fit means a long text loses its end, not something from its middle.
    if (n + len >= size) break;  // cut only between whole escapes
    memcpy(buffer + n, chunk, static_cast<size_t>(len));
    n += len;
  }
  buffer[n] = 0;
  return buffer;
}

// Mode 0 gives the machine keyword; any other mode gives the display text, converted to the output
// charset and escaped. Display texts share text_buffer, so each call overwrites the last one's
// result and callers that need two at once must copy, as count_ppd_resolutions does.
const char *ppdfile_class::ppd_text(const char *key, int mode, const char *section, const char *preset) {
  if (mode == 0) return qvfile_class::make_ppd_keyword(key);
  const char *text = key ? key : "";
  // A preset that is not empty is taken as it stands, without translation. Otherwise the key is
  // looked up in the section and also serves as the default, so an untranslated key shows as
  // itself.
  if (preset && *preset) {
    text = preset;
  } else if (locale && section && locale->find_section(section) == 0) {
    text = locale->get_text(text, text);
  }
  char converted[LOCALE_TEXT_SIZE];
  if (locale)
    locale->convert(converted, text);
  else
    g_support->safe_strcpy(converted, text, sizeof converted);
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(converted); *p && n < 255; ++p) {
    unsigned c = *p;
    // These characters have a meaning of their own in a PPD translation string, so they are
    // written as hex in angle brackets: ":" becomes "<3a>". An escape begun at position 254 still
    // fits, as text_buffer holds 300 bytes.
    if (c < 0x20 || c == ':' || c == '<' || c == '>') {
      orv_format(text_buffer + n, sizeof text_buffer - n, "<%2x>", c);
      n += strlen(text_buffer + n);
    } else {
      text_buffer[n++] = static_cast<char>(c);
    }
  }
  text_buffer[n] = 0;
  return text_buffer;
}

// Turns a cartridge number into a table index. An unknown number gives 0, the first entry, and so
// does an empty table, which is why cartridge_keyword tests the count before it uses the index.
// The page size and paper lookups follow the same rule.
int ppdfile_class::cartridge_index(int id) const {
  for (int i = 0; i < record->cartridge_count; ++i)
    if (record->cartridges[i].number == id) return i;
  return 0;
}

int ppdfile_class::pagesize_index(int id) const {
  for (int i = 0; i < record->pagesize_count; ++i)
    if (record->pagesizes[i].number == id) return i;
  return 0;
}

int ppdfile_class::paper_index(int id) const {
  for (int i = 0; i < record->paper_total; ++i)
    if (record->papers[i].number == id) return i;
  return 0;
}

// The suffix tells colour from black: a colour cartridge ends in "_1", another in "_0". Cartridge,
// page size and paper keywords each have their own buffer, so one of each can be held at the same
// time.
const char *ppdfile_class::cartridge_keyword(int id) {
  if (record->cartridge_count <= 0) {
    g_support->safe_strcpy(cartridge_buffer, "None_0", sizeof cartridge_buffer);
    return cartridge_buffer;
  }
  const cartridge_entry &c = record->cartridges[cartridge_index(id)];
  orv_format(cartridge_buffer, sizeof cartridge_buffer, "%s_%d", qvfile_class::make_ppd_keyword(c.name), c.color ? 1 : 0);
  return cartridge_buffer;
}

const char *ppdfile_class::pagesize_keyword(int id) {
  // User-defined sizes are named by number alone and need no table entry, so this test comes
  // before the one for an empty table.
  if (id >= DESC_USER_NUMBER) {
    orv_format(pagesize_buffer, sizeof pagesize_buffer, "Custom%d", id);
  } else if (record->pagesize_count <= 0) {
    g_support->safe_strcpy(pagesize_buffer, "Custom", sizeof pagesize_buffer);
  } else {
    g_support->safe_strcpy(pagesize_buffer, qvfile_class::make_ppd_keyword(record->pagesizes[pagesize_index(id)].label),
                           sizeof pagesize_buffer);
  }
  return pagesize_buffer;
}

// The suffix is the channel mode of the paper. Papers below DESC_USER_NUMBER use their label, user
// papers "Custom" and their number, so renaming a user paper does not change its keyword.
const char *ppdfile_class::paper_keyword(int id) {
  if (record->paper_total <= 0) {
    g_support->safe_strcpy(paper_buffer, "Plain_0", sizeof paper_buffer);
    return paper_buffer;
  }
  const paper_entry &p = record->papers[paper_index(id)];
  if (id < DESC_USER_NUMBER) {
    orv_format(paper_buffer, sizeof paper_buffer, "%s_%d", qvfile_class::make_ppd_keyword(p.label),
               qvfile_class::paper_channel_mode(id, p.channels));
    return paper_buffer;
  }
  int channels = p.channels;
  // With this state bit set, a user paper takes its channels from the paper whose number is the
  // first run of digits in the class name: "P12a" leads to paper 12. With no digits or no such
  // paper, its own channels stay.
  if ((p.profile_state & 8) && p.paperclass_name) {
    const char *digits = p.paperclass_name;
    while (*digits && (*digits < '0' || *digits > '9')) ++digits;
    if (*digits) {
      int number = atoi(digits);
      for (int i = 0; i < record->paper_total; ++i)
        if (record->papers[i].number == number) channels = record->papers[i].channels;
    }
  }
  orv_format(paper_buffer, sizeof paper_buffer, "Custom%d_%d", id, qvfile_class::paper_channel_mode(id, channels));
  return paper_buffer;
}

const char *ppdfile_class::unique_choice(const char *keyword) {
  // a keyword that an earlier choice of the option already has gets "$N" (N from 1)
  g_support->safe_strcpy(unique_buffer, keyword, sizeof unique_buffer);
  // Each attempt starts again from the plain keyword, so a third "Plain" becomes "Plain$2" and not
  // "Plain$1$2". The comparison ignores case, and begin_choices must have emptied the list before
  // a new option.
  for (int n = 1;; ++n) {
    int clash = 0;
    for (int i = 0; i < choice_keyword_count; ++i)
      if (g_support->stricmp(choice_keywords[i], unique_buffer) == 0) clash = 1;
    if (!clash) break;
    orv_format(unique_buffer, sizeof unique_buffer, "%s$%d", keyword, n);
  }
  if (choice_keyword_count < static_cast<int>(sizeof choice_keywords / sizeof choice_keywords[0]))
    g_support->safe_strcpy(choice_keywords[choice_keyword_count++], unique_buffer, sizeof choice_keywords[0]);
  return unique_buffer;
}

// Condenses the mode list into a table of resolutions and picks the default. Modes of equal dpi
// share an entry as long as they differ in cartridge or paper; otherwise a further entry of that
// dpi is added. Needs a scanned record and an open locale for translated descriptions.
void ppdfile_class::count_ppd_resolutions() {
  resolution_count = 0;
  default_resolution = 0;
  if (!record) return;
  memset(resolutions, 0, sizeof resolutions);
  int want_cartridge, want_quality, want_paper;
  if (prefs) {
    want_cartridge = prefs->get_item_id(QVI_CARTRIDGE);
    want_quality = prefs->get_item_id(QVI_QUALITY);
    want_paper = prefs->get_item_id(QVI_PAPERBASE);
  } else {
    // The record's defaults for cartridge and paper are table indexes, while modes refer to
    // numbers, so both are translated here; an index out of range gives 0. The default quality is
    // compared directly.
    int c = record->default_cartridge;
    want_cartridge = c >= 0 && c < record->cartridge_count ? record->cartridges[c].number : 0;
    int p = record->default_paper;
    want_paper = p >= 0 && p < record->paper_total ? record->papers[p].base_paper : 0;
    want_quality = record->default_quality;
  }
  int logged_full = 0;
  for (int m = 0; m < record->mode_count; ++m) {
    const mode_entry &mode = record->modes[m];
    int cartridge = mode.cartridge;
    int paper_slot = mode.paper < 0 ? PPD_ANY_PAPER : mode.paper;
    // Papers beyond the slots share the last slot with modes that fit any paper, which keeps every
    // index inside the arrays.
    if (paper_slot >= PPD_PAPER_SLOTS) paper_slot = PPD_ANY_PAPER;
    int bits = 0;
    if ((cartridge == want_cartridge || cartridge == -1) && mode.quality_id == want_quality) {
      // Bit 0 accepts a mode for any paper, bit 1 only the wanted one, so an exact match yields 3
      // and a general one 1.
      if (mode.paper == want_paper || mode.paper == -1) bits |= 1;
      if (mode.paper == want_paper) bits |= 2;
    }
    int x = mode.app_dpi_x, y = mode.app_dpi_y;
    // A mode without a cartridge covers all slots 0 to 7. For a cartridge number of 8 or more,
    // both ends become -1 and the c >= 0 test skips the loops.
    int cart_first = cartridge < 0 ? 0 : cartridge, cart_last = cartridge < 0 ? PPD_CARTRIDGE_SLOTS - 1 : cartridge;
    if (cart_first >= PPD_CARTRIDGE_SLOTS) cart_first = cart_last = -1;  // not counted in any slot

    int merged = 0;
    for (int e = 0; e < resolution_count && !merged; ++e) {
      ppd_resolution &r = resolutions[e];
      if (r.x != x || r.y != y) continue;
      int busy = 0;
      // One occupied slot in the range is enough to refuse the merge, because an entry can stand
      // for only one mode per cartridge and paper. The search then goes on to the next entry of
      // the same dpi.
      for (int c = cart_first; c >= 0 && c <= cart_last; ++c)
        if (r.mode_counts[c][paper_slot]) busy = 1;
      if (busy) continue;
      r.flags |= bits;
      for (int c = cart_first; c >= 0 && c <= cart_last; ++c) {
        r.cartridges[c] = 1;
        r.mode_counts[c][paper_slot]++;
      }
      r.papers[paper_slot] = 1;
      // The mode of cartridge 0 and paper 0 names the entry even if another mode created it;
      // without such a mode the creator's texts remain.
      if (mode.cartridge == 0 && mode.paper == 0) {
        g_support->safe_strcpy(r.mode_keyword, qvfile_class::make_ppd_keyword(mode.name), sizeof r.mode_keyword);
        g_support->safe_strcpy(r.description, ppd_text(mode.description, 1, "mode_descr", nullptr), sizeof r.description);
      }
      merged = 1;
    }
    if (merged) continue;
    // This test also protects the memmove below, which needs one free entry at the end.
    if (resolution_count >= PPD_MAX_RESOLUTIONS) {
      if (!logged_full) g_os->printlogfile("ppdfile::count_ppd_resolutions: more than %d resolutions, mode %d ignored\n",
                                           PPD_MAX_RESOLUTIONS, m);
      logged_full = 1;
      continue;
    }
    int at = resolution_count;
    for (int e = 0; e < resolution_count; ++e)
      if (resolutions[e].x > x || resolutions[e].y > y) {
        at = e;
        break;
      }
    memmove(&resolutions[at + 1], &resolutions[at], static_cast<size_t>(resolution_count - at) * sizeof(ppd_resolution));
    ++resolution_count;
    ppd_resolution &r = resolutions[at];
    // After the shift this slot still holds a copy of the entry that moved up, so it must be
    // cleared before the new mode is filled in.
    memset(&r, 0, sizeof r);
    r.flags = bits;
    r.x = x;
    r.y = y;
    r.quality = mode.quality_id;
    g_support->safe_strcpy(r.mode_keyword, qvfile_class::make_ppd_keyword(mode.name), sizeof r.mode_keyword);
    g_support->safe_strcpy(r.description, ppd_text(mode.description, 1, "mode_descr", nullptr), sizeof r.description);
    for (int c = cart_first; c >= 0 && c <= cart_last; ++c) {
      r.cartridges[c] = 1;
      r.mode_counts[c][paper_slot] = 1;
    }
    r.papers[paper_slot] = 1;
  }

  // The last entry with an exact match wins; only if there is none does the first general match
  // count.
  int found = -1;
  for (int e = 0; e < resolution_count; ++e)
    if (resolutions[e].flags == 3) found = e;
  if (found < 0)
    for (int e = 0; e < resolution_count; ++e)
      if (resolutions[e].flags == 1) {
        found = e;
        break;
      }
  for (int e = 0; e < resolution_count; ++e) {
    ppd_resolution &r = resolutions[e];
    // Neighbouring entries of equal dpi are numbered from 0 and the number is added to x in the
    // name: two entries of 600 by 600 become "600x600dpi" and "601x600dpi". The stored x keeps the
    // real value.
    r.duplicate = e > 0 && resolutions[e - 1].x == r.x && resolutions[e - 1].y == r.y ? resolutions[e - 1].duplicate + 1 : 0;
    orv_format(r.name, sizeof r.name, "%dx%ddpi", r.x + r.duplicate, r.y);
  }
  if (found < 0) {
    g_os->errormessage("ppdfile::count_ppd_resolutions: no default found");
    // Index 0 is used even if the table is empty, so a reader of the default must allow for
    // get_resolution returning null.
    found = 0;
  }
  default_resolution = found;
}

// The PPD writer of the system's Windows queues, the CUPS-style option string of a
// configuration and the reader of the settings that a PostScript job carries. An object
// is created zeroed for one operation and destroyed after it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/config/description.h"
#include "core/config/prefs.h"
#include "core/config/qvfile.h"
#include "core/os/ini.h"
#include "core/os/locale.h"

#define PPD_MAX_RESOLUTIONS 16
#define PPD_CARTRIDGE_SLOTS 8
#define PPD_PAPER_SLOTS 64
#define PPD_ANY_PAPER 63
#define PPD_TEXT_SIZE 64
#define PPD_OPTION_STRING_SIZE 3072

struct ppd_resolution {
  int32_t flags;  // bit 0 fits the configuration, bit 1 its paper exactly
  int32_t x, y;
  int32_t duplicate;
  int32_t quality;
  uint8_t cartridges[PPD_CARTRIDGE_SLOTS];
  uint8_t papers[PPD_PAPER_SLOTS];
  uint8_t mode_counts[PPD_CARTRIDGE_SLOTS][PPD_PAPER_SLOTS];
  char name[PPD_TEXT_SIZE];
  char mode_keyword[PPD_TEXT_SIZE];
  char description[PPD_TEXT_SIZE];
};

class ppdfile_class {
 public:
  ppdfile_class();
  ~ppdfile_class();

  int write_ppd_file(prefs_class *prefs, const char *path);
  int write_ppd_file_internal(const char *name, const char *path);
  void count_ppd_resolutions();
  const char *ppd_text(const char *key, int mode, const char *section, const char *preset);
  const char *cartridge_keyword(int id);
  const char *pagesize_keyword(int id);
  const char *paper_keyword(int id);

  // the settings of a PostScript job and the option string
  int read_ps_file(prefs_class *prefs, const char *path);
  int apply_options(prefs_class *prefs, ini_class *options);
  const char *get_cups_options(prefs_class *prefs);

  // the parts of the file
  void write_header();
  void write_pagesize_options();
  void write_custom_pagesize();
  void write_mediatype_option();
  void write_cartridge_option();
  void write_resolution_option();
  void write_inputslot_option();
  void write_outputbin_option();
  void write_duplex_option();
  void write_colormodel_option();
  void write_dithering_option();
  void write_color_groups();
  void write_printersettings_group();
  void write_screenprinting_group();
  void write_dtf_group();
  void write_information_group();
  void write_fonts();
  void write_range_option(const char *name, int a, int b, int c, const char *format, int dmin, int dmid, int dmax,
                          const char *lmin, const char *lmid, const char *lmax, int g, int h, int u, int m);

  // text inside a PostScript string of a choice code: "(", ")" and "\" escaped, and
  // every byte that would end the PPD's quoted value or line written in octal
  static const char *ps_string(const char *text, char *buffer, int size);

  // the state of the last write, for tests
  int get_resolution_count() const { return resolution_count; }
  int get_default_resolution() const { return default_resolution; }
  const ppd_resolution *get_resolution(int index) const {
    return index >= 0 && index < resolution_count ? &resolutions[index] : nullptr;
  }
  int get_gui_kind() const { return gui_kind; }
  const char *get_gui_mode() const { return gui_mode; }
  int get_group(char letter) const;
  int get_windows_description() const { return windows_description; }
  const char *get_option_string() const { return option_string ? option_string : ""; }

 private:
  void out(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void append_option(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void build_option_string();
  void cleanup();
  int config_id(int item, int fallback);
  int config_value(int item, int fallback);
  const char *label(const char *keyword) { return ppd_text(keyword, 1, "ppdoption", nullptr); }
  const char *translate(const char *text, const char *section) { return ppd_text(text, 1, section, nullptr); }
  const char *unique_choice(const char *keyword);
  void begin_choices() { choice_keyword_count = 0; }
  int pagesize_index(int id) const;
  // the range of offered papers; a scan that named no range offers all papers
  void offered_papers(int *first, int *last) const {
    *first = record->paper_first;
    *last = record->paper_count > 0 ? record->paper_first + record->paper_count : record->paper_total;
    if (*last > record->paper_total) *last = record->paper_total;
  }
  int paper_index(int id) const;
  int cartridge_index(int id) const;

  qvfile_class *reader;
  locale_class *locale;
  prefs_class *prefs;
  description_record *record;
  ppd_resolution resolutions[PPD_MAX_RESOLUTIONS];
  int32_t resolution_count;
  int32_t default_resolution;
  FILE *file;
  const char *printer_name;
  const char *output_path;
  char *option_string;
  int32_t option_size;
  int32_t option_length;
  int32_t gui_kind;
  char gui_mode[PPD_TEXT_SIZE];
  int32_t group_r, group_b, group_d, group_c, group_y, group_i, group_p, group_s, group_w;
  char cartridge_colors[PPD_TEXT_SIZE];
  int32_t windows_description;

  // shared buffers of the text and keyword operations
  char text_buffer[300];
  char cartridge_buffer[300];
  char pagesize_buffer[300];
  char paper_buffer[300];
  // the choice keywords of the option being written, to keep them unique
  int32_t choice_keyword_count;
  char choice_keywords[DESC_MAX_PAPERS + DESC_MAX_PAGESIZES][256];
  char unique_buffer[300];
};

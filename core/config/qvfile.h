// The printer description reader: finds and opens the ".qvp" description of a printer
// with the companion lists "profiles.lst", "pagesizes.lst" and "screens.lst", and scans
// it into a description_record. One reader and its records serve one thread.
#pragma once

#include <cstdint>

#include "core/config/description.h"
#include "core/config/qvfile_match.h"
#include "core/os/ini.h"
#include "core/os/os_class.h"

// built-in paper class numbers
#define PAPERCLASS_PLAIN 0
#define PAPERCLASS_INKJET 1
#define PAPERCLASS_GLOSSY 2
#define PAPERCLASS_TRANSPARENCY 3
#define PAPERCLASS_FINEART 4
#define PAPERCLASS_DEFAULT 6
#define PAPERCLASS_DTF 7
#define PAPERCLASS_CD 95

// numbers from here on are user entries of the configuration directory's lists
#define DESC_USER_NUMBER 1000

class qvfile_class {
 public:
  qvfile_class();
  ~qvfile_class();

  // opening
  int open_description_file(const char *name, char windows_printer);
  void close_description_file();
  int reopen_lists();

  // the whole scan and its steps
  int scan_description_file(description_record *record);
  int scan_defaults(description_record *record);
  int scan_gui(description_record *record);
  int scan_cartridges(description_record *record);
  int scan_feeds(description_record *record);
  int scan_trays(description_record *record);
  int scan_duplex(description_record *record);
  int scan_control(description_record *record);
  int scan_colorspaces(description_record *record);
  int scan_settings(description_record *record);
  int scan_screens(description_record *record);

  // page sizes
  int scan_pagesizes(description_record *record, ini_class *list, int32_t *count, int32_t *next_windows_number);
  int merge_media(description_record *record);
  int rescan_pagesizes(description_record *record);
  int next_pagesize_number();

  // paper classes, papers, print modes
  int scan_paperclass(description_record *record);
  int scan_papers(int cartridge, description_record *record, int check_match, const char *config);
  int scan_mode(int cartridge, int paper, description_record *record);
  int read_mode(mode_entry *entry, const char *printer_id);
  int parse_mode_name(const char *section_name, int *cartridge, int *paper, int *quality);

  // lookups
  int get_profile_info(int number, char *file, int *cartridge, int *quality, int *fixed, int *free, char *name);
  int classname2paper(const char *keyword);
  int paperclass_base(int class_number);

  // the colour-match file of a cartridge, as far as the paper scan needs it
  void colormatch_dir(char *buffer);
  int open_colormatch_file(const char *name);
  void close_match_files();

  // keyword and name tables
  static const char *colormodel_name(int number);
  static const char *dithering_name(int number);
  static const char *duplex_name(int number);
  static const char *duplexadvanced_name(int number);
  static const char *sides_name(int number);
  static const char *preview_name(int number);
  static const char *intent_name(int number);
  static const char *paperclass_name(int number);
  static const char *paperclass_label(int number);
  static int32_t channel_kind(const char *letter_code);
  static const char *channel_letter(int kind);
  static const char *channel_name(int kind);
  static const char *curve_kind_name(int kind);
  static int control_type_code(const char *keyword);
  static const char *roll_width_label(int width);
  static int paper_channel_mode(int paper, int channels);
  static const char *make_ppd_keyword(const char *display_name);
  static int match_ppd_keyword(const char *name, const char *display_name);

  // what the reader found when it opened
  const char *get_printer_name() const { return printer_name; }
  const char *get_oem_dir() const { return oem_dir; }
  int is_found_in_oem() const { return found_in_oem; }
  int is_windows_printer() const { return windows_printer; }
  const char *get_windows_driver() const { return windows_driver; }
  ini_class *get_description() const { return description; }

  static int description_file_callback(void *context, const char *name);

  // writes the description of a Windows printer's driver into ConfigDir: 0; -4 no memory;
  // -999 no name, or no such local printer or driver; 1 no device context; else the
  // file's error
  int gdi_options_to_qvp(const char *printer);

 private:
  int open_lists();
  int check_header();
  void open_size_list(const char *dir);
  static int has_list_header(ini_class *ini, const char *path, const char *header);
  void channel_summary(description_record *record);
  void dtf_channel_summary(description_record *record);

  ini_class *description;
  ini_class *profiles_list;
  ini_class *pagesizes_list;
  ini_class *screens_list;
  int32_t next_pagesize;
  char path[OS_PATH_SIZE];
  char printer_name[OS_PATH_SIZE];
  int32_t found_in_oem;
  char oem_dir[OS_PATH_SIZE];
  int32_t windows_printer;
  char windows_driver[OS_PATH_SIZE];

  // colour-match state
  ini_class *colormatch_file;
  char colormatch_path[OS_PATH_SIZE];

  // ------------------------------------------------------------------------------------
  // Completion of the access records, the colour-match table, curves and channel
  // information of a page, and the profile files (qvfile_complete.cpp,
  // qvfile_colormatch.cpp, qvfile_profiles.cpp).
 public:
  int complete_docinfo(docinfo *info);
  int complete_controlinfo(controlinfo *info);
  int complete_pageinfo(pageinfo *info);

  int open_colormatch_by_name(const char *name);
  int get_colormatch_table(colormatch_table **table);
  int load_mode_curves(const char *match_name, const char *curves_name);
  int load_colormatch_curves();
  int get_colormatch_curves(colormatch_curves **curves);
  int get_dither_info(channelinfo **info);
  void free_curves();
  void free_match_data();
  void free_devmode(void *devmode);

  int get_user_input_profile(int cmyk, int number, char *path_out);
  int get_input_profile(int cmyk, int number, char *name_out);
  int open_color_profile();
  int get_patchsample_table(colormatch_table *table);
  int get_windows_devmode(int number, unsigned char **devmode, int32_t *public_len, int32_t *private_len);
  // the "Devmode" section of a profile file read: 0, 1 without one, or a result < 0
  int read_devmode(ini_class *profile, unsigned char **devmode, int32_t *public_len, int32_t *private_len);
  int read_linearization(ini_class *ini, linearization_record *record, int section_flag);

  // the reader's copies of the records after their completion
  const docinfo *get_docinfo_copy() const { return &match.doc; }
  const pageinfo *get_pageinfo_copy() const { return &match.page; }
  // how often a colour-match file was parsed, for the per-page cache
  int32_t get_colormatch_loads() const { return match.cache_loads; }

 private:
  int complete_size(pageinfo *info, int id, const int32_t *overprint, int depth);
  int select_resolution(pageinfo *info);
  void prepare_scan_page(const char *name);
  int read_curve_keys(ini_class *ini, int channel, const char *suffix);

  qvfile_match_state match;
};

// The job filter of the Mosaicor's print job engine: one print job's options (from the
// PPD, the PostScript job and the command line), its pipeline records, its printer
// configuration, its job description and its output; and the job-argument record with
// the console print road that "--nogui" runs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/utility/job_output.h"
#include "core/config/description.h"
#include "core/config/job_options.h"
#include "core/config/prefs.h"
#include "core/config/qvfile.h"
#include "core/os/ini.h"
#include "core/os/winprinter.h"
#include "core/config/access.h"
#include "core/raster/pdrive.h"
#include "core/raster/table.h"

#define QVFILTER_PATH_SIZE 260

class pagerender_class;

// output modes
#define QVFILTER_OUT_STDOUT 1
#define QVFILTER_OUT_FILE 2
#define QVFILTER_OUT_QUEUE 3
#define QVFILTER_OUT_SOCKET 4
#define QVFILTER_OUT_SOCKET_QUEUE 5

// result codes beside the core's own
#define QVFILTER_NO_FURTHER_PAGE -21
#define QVFILTER_NO_CONFIGURATION -33
#define QVFILTER_NO_PAGES -34  // the job ended well but gave no page: nothing printed

// exit codes of the console road
#define QVFILTER_EXIT_PRINTED 0
#define QVFILTER_EXIT_NOT_STARTED 1  // the job's set-up or its output failed
#define QVFILTER_EXIT_USAGE 2        // the command line does not name a job
#define QVFILTER_EXIT_PRINT_FAILED 3 // the print itself failed or was refused

// The Mosaicor's job-argument record: the start-up's defaults, then the command line.
// Texts point into the argument vector or into the start-up's strings.
struct qvfilter_args {
  const char *printer;
  const char *outprinter;
  const char *output;
  int32_t outsocket;
  const char *queue;
  const char *jobname;
  const char *user;
  const char *ppdfile;
  const char *psfile;
  const char *options;
  int32_t jobid;
  int32_t copies;
  const char *logfile;
  int32_t logfile_flag;
  int32_t gui;
  int32_t use_stdin;
  int32_t output_mode;
  int32_t no_arguments;
  char *jobfile;  // buffer of QVFILTER_PATH_SIZE for the temporary XML job file
  prefs_class *configuration;  // the window's configuration, not owned; none in the console road
};

// The start-up's defaults of the record (jobfile points at a process buffer).
void qvfilter_default_args(qvfilter_args *args);

// The job's colour and screen adjustments, read from the options.
struct job_adjustments {
  int32_t duplex_variant;
  int32_t borderless_expand;
  int32_t color_bits;
  int32_t autorotate_on_roll;
  int32_t no_print;
  int32_t color_correction;
  int32_t brightness;
  int32_t contrast;
  int32_t gamut;
  int32_t gamma;
  int32_t intensity;
  int32_t screen_inksaturation;
  int32_t screen_mode;
  int32_t shadows;
  int32_t color_gamma;
  int32_t adjust_y, adjust_m, adjust_c, adjust_k;
  int32_t inklimit_y, inklimit_m, inklimit_c, inklimit_k;
  int32_t inklimit;
  int32_t bright_c, bright_m;
  int32_t ucr;
  int32_t tac;
  int32_t colorspace;
  int32_t cmykspace;
  int32_t intent;
  int32_t grey_tone_a, grey_tone_b;
  int32_t ref_light;
};

// The job description every print road works from. Lengths in thousandths of an inch.
struct JobInfo {
  char *job_name;
  char *user_name;
  char *printer_name;
  char *printer_number;
  char *output_queue;
  char *driver_name;
  int32_t copies;
  int32_t collate;
  int32_t orientation;
  int32_t rotation;
  int32_t roll_rotation_limit;
  int32_t created_by_acrobat;
  char *duplex_name;
  int32_t bits;
  char *rgb_profile;
  char *cmyk_space_profile;
  char *cmyk_profile;
  int32_t intent;
  char *color_model;  // "BW", "GREY", "GREYPHOTO", "RGB" or "CMYK"
  char *cartridge_name;
  char *pagesize_name;
  char *media_name;
  char *resolution_name;
  char *inputslot_name;
  char *outputbin_name;
  int32_t quality;
  int32_t xres, yres;
  int32_t custom_page;
  int32_t page_width, page_height;
  int32_t margin_left, margin_right, margin_top, margin_bottom;
  int32_t document_width, document_height;
  int32_t sheet_width, sheet_height;
  int32_t sheet_left, sheet_right, sheet_top, sheet_bottom;
  int32_t object_width, object_height;
  int32_t object_x, object_y;
  int32_t disc_center_x, disc_center_y;
  int32_t disc_inner, disc_outer;
  int32_t placement_scale_x, placement_scale_y;
  int32_t placement_offset_x, placement_offset_y;
  int32_t cmyk_screen;
};

// What the job's options set in the page info beyond the core's page record: the
// requested resolution and the screen values that the access takes at its open.
struct job_page_request {
  int32_t resolution_given;
  int32_t resolution_x, resolution_y;
  int32_t resolution_subcode;
  int32_t mode_values[2];
  int32_t no_color_management;
  int32_t rgb_paper;
  int32_t screen_printing;
  int32_t screen_channel_mask;
  int32_t dtf_white_mask;
  int32_t halftone_preset;
};

// The filter's copy of the pipeline's preview table, with its own three Lab arrays and
// the flags the soft proof reads.
struct job_preview_table {
  preview_table table;  // its lab pointers point at values
  int16_t *values[3];
  int32_t allocated;  // entries each array holds
  int32_t grey;
  int32_t grey_photo;
  int32_t negative;
};

// Pipeline write callbacks of the job's output (the queue and GDI ones are in
// core/utility/job_output.h).
int write_bytes(const void *data, uint32_t length, void *stream);
int discard_write_callback(const void *data, uint32_t length, void *user);

// Custom page sizes: "<w>x<h>" with an optional unit suffix (in, cm, mm; else points).
int parse_custom_pagesize(const char *text, int32_t *width, int32_t *height);
void parse_custom_number(const char *text, int32_t *value);

class qvfilter_class : public qvfilter_option_parser {
 public:
  qvfilter_class();
  ~qvfilter_class();
  qvfilter_class(const qvfilter_class &) = delete;
  qvfilter_class &operator=(const qvfilter_class &) = delete;

  // inputs and output
  void set_ppd_file(const char *path);
  void set_ps_file(const char *path);
  void set_job(int job_number, const char *job_name, const char *user, const char *printer, const char *queue,
               int copies);
  void set_output(int mode, const char *output_printer, const char *output_file, int socket);
  int set_output_queue();
  void set_options(const char *text);
  void set_option_string(const char *text);

  // the job's set-up; prepare_job is init_job up to the probe access: the option list
  // read and mapped onto the records
  int prepare_job();
  int init_job();
  int start_job();
  int init_new_job(prefs_class *configuration);
  int reinit_job();
  int init_job_for_config();
  int reinit_for_printer();
  int capture_queue_defaults();
  int free_job();

  // the option list
  int parse_ppd_file(ini_class *list);
  int parse_ps_file(ini_class *list);
  int parse_cmd_options(ini_class *list);
  int parse_option(const char *text, ini_class *list) { return qvfilter_option_parser::parse_option(this, text, list); }
  const char *get_job_option(const char *name, ini_class *list, const char *alternative);

  // the options onto the pipeline records
  int initialize_job_options(ini_class *list);
  void setup_color_params();

  // the job description and the output
  int open_printer_driver(int probe);
  void close_probe_driver();
  void fill_job_info();
  int setup_custom_page();
  JobInfo *get_job_info();
  int open_printer(int32_t *job_id);
  // failed: a failed print, whose spooled job is dropped rather than printed in part
  void close_output(bool failed = false);
  char *get_status_file_path();
  int get_proof_cmyk_profile(char *buffer);
  int get_cmyk_profile(char *buffer);
  int get_rgb_profile(char *buffer);
  int copy_previewtable(const preview_table *table);
  job_preview_table *update_preview_table();
  job_preview_table *get_preview_table() { return preview; }

  // the printer configuration of the job
  prefs_class *get_prefs_class();
  char *get_option_string();

  // the print loop (built with the page renderer)
  int print_job(pagerender_class *renderer, int (*progress)(void *user, int page, int value, uint64_t bytes),
                void *user);

  // for the print loop and the roads
  pdrive *get_pdrive() { return drive; }
  ini_class *get_option_list() { return options_list; }
  docinfo *get_docinfo() { return doc; }
  pageinfo *get_pageinfo() { return page; }
  color_params *get_color_params() { return colors; }
  job_adjustments *get_adjustments() { return adjust; }
  const job_page_request *get_page_request() const { return &request; }
  description_record *get_description() { return descr; }
  int get_output_mode() const { return output_mode; }
  FILE *get_output_stream() { return output_stream; }
  int get_output_job_id() const { return output_job_id; }
  int is_gdi_printer() const { return gdi_printer; }
  int get_negative() const { return negative; }
  const char *get_short_name() const { return short_name; }
  int get_copies() const { return copies; }
  int get_collate() const { return collate; }
  // for the print loop: page breaks on the output, the job's own configuration, texts of
  // the job description
  void *get_raw_handle() { return raw_handle; }
  winprinter *get_gdi() { return gdi; }
  int is_prefs_borrowed() const { return prefs_borrowed; }
  void set_info_text(char **field, const char *text) { set_text(field, text); }
  int preflight(pagerender_class *renderer);

 private:
  int alloc_job_options();
  // the option list as the "Defaults" section onto a configuration: CMD over PS over
  // PPD, names without their "kalm" prefix
  int apply_job_options(prefs_class *configuration);
  int map_options(ini_class *list);
  int refused(const char *option, const char *value);
  int check_custom_size(const char *option, int32_t width, int32_t height);
  int bounded_option(ini_class *list, const char *name, int32_t def, int32_t low, int32_t high, int32_t *value);
  void set_text(char **field, const char *text);

  ini_class *options_list;
  char *ps_file;
  char *options_text;
  char *option_string;
  char *ppd_file;
  char *driver_name;

  int32_t job_number;
  int32_t output_job_id;
  int32_t copies;
  int32_t collate;
  int32_t orientation;
  int32_t created_by_acrobat;
  int32_t negative;
  char *job_name;
  char *user_name;
  char *printer_name;
  char *queue;
  char short_name[32];

  int32_t output_mode;
  char *output_file;
  char *output_printer;
  int32_t socket_number;
  void *raw_handle;
  FILE *output_stream;
  int32_t gdi_printer;
  winprinter_settings win_settings;
  winprinter *gdi;

  qvfile_class *reader;
  description_record *descr;
  docinfo *doc;
  pageinfo *page;
  color_params *colors;
  job_adjustments *adjust;
  job_page_request request;
  prefs_class *prefs;
  int32_t prefs_borrowed;
  JobInfo info;
  pdrive *drive;
  job_preview_table *preview;
};

// The console print road.
int qvfilter_parse_command_line(int argc, char **argv, qvfilter_args *args);
int qvfilter_print(qvfilter_args *args);
void qvfilter_clear_stdin(qvfilter_args *args);
int qvfilter_exit();
// The console road's process exit code for a result of qvfilter_print.
int qvfilter_exit_code(int result);

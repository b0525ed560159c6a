// qvjob, the command-line print filter: prints raster files through the printer core,
// prints test pages and charts, copies raw jobs to a printer and answers PostScript
// feature queries for a PPD.
#pragma once

#include <cstdint>
#include <cstdio>

#define QVJOB_VERSION "3.0.7"
#define QVJOB_DATE "06-JUL-2026"
#define QVJOB_TEXT 260
#define QVJOB_FILE_NAME 128
#define QVJOB_KEEP_FLAGS 11

// keep flags: 1 keeps the command-line value, 0 takes the PPD's and description's
enum {
  KEEP_DRIVER, KEEP_COPIES, KEEP_DUPLEX, KEEP_FEED, KEEP_TRAY, KEEP_DITHERING, KEEP_COLOR, KEEP_MEDIUM,
  KEEP_FORMAT, KEEP_CARTRIDGE, KEEP_RESOLUTION
};

struct qvjob_args {
  int32_t port_device;
  int16_t ddd;
  int32_t raw_copy;
  int32_t no_print;
  int32_t size_width, size_height;
  int32_t size_width_px, size_height_px;
  int32_t pos_left, pos_top;
  int32_t pos_left_px, pos_top_px;
  int32_t section_left, section_top, section_width, section_height;
  int32_t keep_aspect;
  int32_t extend_margins;
  int32_t color_correction;
  int32_t brightness, contrast, saturation, screen_gamma, ink_volume, shadows;
  int32_t color_balance;
  int32_t balance_y, balance_m, balance_c, balance_k;
  int32_t inklimit_y, inklimit_m, inklimit_c, inklimit_k, inklimit;
  int32_t bright_c, bright_m;
  int32_t ucr, tac;
  int32_t colorspace, cmyk_space;
  int32_t intent;
  int32_t grey_tone_a, grey_tone_b;
  int32_t ref_light;
  int16_t h_align, v_align;
  int32_t cut_left, cut_top, cut_width, cut_height;
  int32_t print_width, print_height, print_left, print_top;
  char driver[40];
  int32_t cartridge;
  int32_t color_mode;
  int32_t color_bits;
  int32_t x_dpi, y_dpi;
  int32_t res_from_ppd;
  int32_t quality;
  int32_t medium;
  int32_t paper_format;
  int32_t input_feed;
  int32_t output_tray;
  int32_t duplex_mode;
  int32_t duplex_advanced;
  int32_t pages;
  int32_t duplex_pass;
  char duplex_job_id[30];
  int32_t borderless_expand;
  int32_t preview_mode;
  int32_t dithering;
  int32_t bv;
  int32_t mirror;
  int32_t flip;
  int32_t duplex_adjust;
  int32_t copies;
  int32_t settings[20];
  int32_t verbose;
  int32_t log_to_file;
  char log_file[QVJOB_TEXT];
  int32_t info_to_file;
  char info_file[QVJOB_TEXT];
  int32_t preview;
  char preview_file[QVJOB_TEXT];
  int32_t to_printer;
  char printer_name[QVJOB_TEXT];
  int32_t page_size_override;
  char page_size_text[QVJOB_TEXT];
  int32_t duplex_override;
  char duplex_text[QVJOB_TEXT];
  int32_t page_number;
  int32_t testpage;
  char testpage_name[QVJOB_TEXT];
  int32_t profile;
  char profile_file[QVJOB_TEXT];
  char job_id[30];
  char user_name[QVJOB_TEXT];
  char title[QVJOB_TEXT];
  int32_t report;
  char report_result[QVJOB_TEXT];
  char report_reason[QVJOB_TEXT];
  char order_number[QVJOB_TEXT];
  char customer_name[QVJOB_TEXT];
  char customer_email[QVJOB_TEXT];
  char ink_maker[QVJOB_TEXT];
  char ink_name[QVJOB_TEXT];
  char paper_maker[QVJOB_TEXT];
  char paper_name[QVJOB_TEXT];
  int32_t chart_inklimit, chart_hqmode, chart_paperclass;
  int32_t cd_inner, cd_outer, cd_width;
  int32_t document_begun, access_open, page_prepared, page_open;
  int32_t cups;
  int32_t ps_features;
  int argc;
  char **argv;
  int32_t ps_header;
  char ps_header_file[QVJOB_TEXT];
  int32_t ppd;
  char ppd_file[QVJOB_TEXT];
  char queue[QVJOB_TEXT];
  int32_t keep_flags[QVJOB_KEEP_FLAGS];
  char input_name[QVJOB_FILE_NAME];  // the raster file as messages name it ("-": standard input)
};

void qvjob_defaults(qvjob_args *job);

// The whole program; the result is the process exit code.
int qvjob_main(int argc, char **argv);

// The exit code of a run's result: 0 and positive results as they are, negative ones
// each to a code of its own (an exit code is one byte).
int qvjob_exit_code(int result);

// printing mode and raw copy
int print_file(FILE *input, FILE *output, qvjob_args *job);
int raw_copy(FILE *input, FILE *output, qvjob_args *job);

// PostScript feature scan and query
int interpret_ps(FILE *ppd_file, FILE *header_file, FILE *answer, qvjob_args *job);
int validate_features(qvjob_args *job);

// the information stream (standard error unless "--ll" names a file) and the abort flag
extern FILE *g_qvjob_info;
extern volatile int g_qvjob_abort;

// The driver of module "Epson": ESC/P 2 raster with remote mode and microweave head
// passes, or the tagged ESC/P-R raster language of newer models (command level 22 and
// above). The head model, the weave and the pass output live in epson_weave.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "core/os/support_class.h"
#include "core/raster/printer_class.h"

#define EPSON_MAX_ROWS 3200
#define EPSON_MAX_STEPS 130
#define EPSON_COLOUR_SLOTS 40

// Feature-set bits of the driver parameter.
#define EPSON_FEATURE_REMOTE 1
#define EPSON_FEATURE_EXTENDED 2
#define EPSON_FEATURE_HIGHRES 4
#define EPSON_FEATURE_IEEE 8
#define EPSON_FEATURE_NO_BUILDDOWN 16
#define EPSON_FEATURE_2880 32

// Model class bits.
#define EPSON_CLASS_R200 1
#define EPSON_CLASS_VARIABLE 2
#define EPSON_CLASS_R800 4

// Ink numbers of the channel entries and the head slots of second heads.
enum epson_colour {
  EPSON_RED = 0,
  EPSON_GREEN = 1,
  EPSON_BLUE = 2,
  EPSON_WHITE = 3,
  EPSON_BLACK = 4,
  EPSON_CYAN = 5,
  EPSON_MAGENTA = 6,
  EPSON_YELLOW = 7,
  EPSON_LIGHTCYAN = 8,
  EPSON_LIGHTMAGENTA = 9,
  EPSON_LIGHTYELLOW = 10,
  EPSON_GREY = 11,
  EPSON_LIGHTGREY = 12,
  EPSON_LIGHTLIGHTGREY = 13,
  EPSON_ORANGE = 14,
  EPSON_BLACK2 = 21,
  EPSON_BLACK3 = 22,
  EPSON_BLACK4 = 23,
  EPSON_YELLOW2 = 24,
  EPSON_MAGENTA2 = 25,
  EPSON_CYAN2 = 26,
};

struct epson_nozzle_row {
  uint8_t colour;     // colour number or head slot 21-26
  uint16_t position;  // rows of the nozzle pitch from the head's top
  uint16_t nozzle;    // index within its colour head
  uint16_t count;     // nozzles of that head
};

struct head_simple {
  uint16_t color_nozzles, color_pitch;
  uint16_t black_nozzles, black_pitch;
  int32_t dtf;
  uint16_t dtf_offset;
  uint16_t nozzle_pitch;  // of the modelled rows (a layout may multiply it)
  uint16_t weave_pitch;   // of one colour's nozzles
  uint16_t nozzles_per_color;
  uint16_t y_cover;
  uint16_t rows;
  epson_nozzle_row row[EPSON_MAX_ROWS];
  uint16_t nonstandard;
  uint16_t twin_heads;
  uint16_t quad_black, quad_count;
  uint16_t interleaved;
  uint16_t color_offset[EPSON_COLOUR_SLOTS];
  uint16_t color_max_offset;
  uint16_t y_multiplier;
  uint8_t split;
  uint16_t split_planes[20];
  uint16_t split_channel[20];
  uint16_t dtf_rows[EPSON_COLOUR_SLOTS];
  int32_t first_head;
  // where the rows of each colour start in the row list, and how many there are
  uint16_t colour_first_row[EPSON_COLOUR_SLOTS];
  uint16_t colour_rows[EPSON_COLOUR_SLOTS];
};

struct epson_info {
  uint16_t command_level, feature_set;
  int32_t pages_done;
  uint16_t duplex;
  uint16_t unit_x, unit_y;
  uint8_t family150;
  uint8_t escpr_mode;
  uint8_t escpr_resolution;
  uint16_t escpr_bytes_per_pixel;
  int32_t escpr_width;
  int32_t escpr_x, escpr_y;
  uint16_t escpr_paper_value3;
  uint16_t y_pixel_units;
  uint16_t half_step;
  int32_t top_feed;
  int32_t printable_height;
  int32_t top_offset;
  int32_t top_margin;
  int32_t escpr_top;
  int32_t left_margin;
  int32_t bottom_margin;
  int32_t paper_width, paper_length;
  int32_t line_width;
  int32_t max_height;
  uint16_t num_channels;
  uint16_t bits_per_pixel;
  uint16_t media_value1, media_value2;
  uint16_t paper_path;
  uint16_t borderless;
  uint16_t fp_flag;
  uint16_t roll;
  uint16_t roll_no_formfeed;
  uint16_t roll_cut;
  uint16_t nozzle_skip;
  int16_t driver_param3;
  uint16_t bl_top_first, bl_top_last, bl_bottom_first, bl_bottom_last;
  uint16_t color_mode;
  uint16_t direction;
  uint16_t speed_flag;
  uint16_t weave_code;
  uint16_t dot_size;
  uint16_t color_max_offset;
  int32_t model_class;
  uint16_t media;
  uint16_t paper_value3;
  uint16_t size_value;
  uint16_t esc_m_value;
  uint16_t no_builddown;
  uint16_t weave_ratio;
  uint16_t escpr_setting;
  int32_t first_head;
  int32_t grey_photo;
  int32_t grey_values[2];
  int32_t dtf;
  uint16_t dtf_offset;
};

struct weaveparam {
  uint16_t buildup_steps, builddown_steps;
  int32_t borderless_buildup;
  uint32_t borderless_builddown;
  uint16_t cycle_length;
  uint16_t head_buffers;
  uint32_t row_bytes_limit;
  uint16_t nozzle_spacing;
  uint16_t package;
  uint16_t unit_pixels;
  uint16_t horizontal_passes;
  uint16_t total_passes;
  uint16_t pass_resolution;
  uint16_t weave_nozzle_pitch;
  uint16_t feeds[4][EPSON_MAX_STEPS];  // regular, minimum, top, bottom
  int32_t feed_total[4];
  uint16_t pass_of_step[EPSON_MAX_STEPS];
  uint16_t modulo_of_step[EPSON_MAX_STEPS];
  const char *weave_string;
  uint32_t y_builddown;
  uint16_t package_count;
  uint16_t sequential;
  int32_t current_line;
  uint32_t y_nexthead;
  int32_t last_fed_line;
  uint16_t feed_index;
  int32_t half_step_remainder;
  uint16_t queue_count, queue_data_count;
  int32_t queue[EPSON_MAX_STEPS];
};

// Feed kinds of calculate_weave_parameters_sub.
#define EPSON_FEED_REGULAR 0
#define EPSON_FEED_MINIMUM 1
#define EPSON_FEED_TOP 2
#define EPSON_FEED_BOTTOM 3

struct epson_head_buffer {
  int16_t state;  // 2 normal, 4 build-down, 5 last build-down
  int16_t pass;   // -1 = not yet assigned
  int32_t top;
  int32_t first_line;
  int32_t last_line;
  int16_t top_pass;      // 0 a position of the weave, 1 a spare top pass, 2 a top pass in use
  uint8_t **row_data;    // one per nozzle row, from the pool; null when empty
  uint32_t *row_length;  // one per nozzle row
};

class epson_class : public printer_class {
 public:
  epson_class();
  ~epson_class() override;

  int32_t driver_control() override;
  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;
  int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length) override;

  // remote mode, also for the maintenance requests
  int32_t init_remote();
  int32_t exit_remote(int32_t form_feed);

  // ESC/P-R PackBits over whole pixels; *raw = 1 when the pixels were copied unpacked
  static uint32_t escpr_compress(const uint8_t *source, uint8_t *destination, uint32_t pixels,
                                 uint32_t bytes_per_pixel, int32_t *raw);

  // for inspection and tests
  const epson_info &info() const { return epson; }
  const head_simple &head() const { return *head_struct; }
  const weaveparam &weave() const { return wp; }
  static int32_t model_class_of(const char *model);
  // the alignment table of a model and Param 0 in its text form (null: the older
  // procedure), and the number of entries it gives (-1 on a fault in the text)
  static const char *alignment_phases(const char *model, int32_t n);
  static int32_t alignment_entry_count(const char *phases);
  // the ink words of a status reply (field or text form); 0, or -2 without ink data
  int32_t parse_ink_reply_for_test(const uint8_t *reply, int32_t n) { return parse_ink_reply(reply, n); }

 private:
  // epson_class.cpp
  int32_t is_model(const char *model) const;
  int32_t is_one_of(const char *const *models) const;
  int32_t setup_printer_info();
  int32_t setup_units();
  void append_remote_settings();
  void append_paper_setup();
  void append_ink_selection();
  void append_page_format();
  void append_feed(int32_t value);
  void append_job_text(const char *text, uint32_t most);
  int32_t escpr_page_start();
  int32_t escpr_print_line();
  int32_t alloc_escpr_buffers();
  void free_escpr_buffers();
  int32_t lines_from_units(int32_t units) const;

  // epson_control.cpp: the maintenance requests
  int32_t word(int32_t n) const;
  void set_word(int32_t n, int32_t v);
  int32_t get_ink_quantity(int32_t ieee1284);
  int32_t read_ink_reply(uint8_t *reply, uint32_t size);
  int32_t parse_ink_reply(const uint8_t *reply, int32_t n);
  int32_t nozzle_check();
  int32_t clean_heads();
  int32_t print_test_page();
  int32_t test_page_raster_setup();
  int32_t test_page_raster_line(int32_t code, const uint8_t *data);
  int32_t write_text(const char *text);
  int32_t change_cartridge();
  // epson_align.cpp: head alignment
  int32_t set_alignment_new();
  int32_t set_alignment();
  int32_t alignment_answer(int32_t question, int32_t step);
  int32_t plain_alignment_row() const;

  // epson_weave.cpp
  int32_t generate_head_struct();
  int32_t apply_head_layout();
  int32_t add_head_rows(uint8_t slot);
  void index_colour_rows();
  int32_t calculate_weave_parameters();
  int32_t calculate_weave_parameters_sub(int32_t kind, int32_t feed_value);
  int32_t alloc_head_buffers();
  void free_head_buffers();
  void free_pass_buffers();
  void place_head_buffer(int32_t i);
  void release_head_buffer(int32_t i);
  int32_t add_top_pass(int32_t y, int32_t colour, int32_t pass);
  void set_head_range(epson_head_buffer &b, int32_t top) const;
  int32_t add_line_passes(int32_t channel, const uint8_t *data, uint32_t n);
  int32_t head_addpass(int32_t channel, int32_t pass, const uint8_t *data, uint32_t n);
  int32_t find_head_buffer(int32_t y, int32_t colour, int32_t pass, int32_t *row);
  int32_t next_line();
  int32_t print_headbuffer(int32_t i);
  void smooth_overlap(int32_t i);
  int32_t send_package_mode(int32_t full);
  int32_t weave_print_line(int32_t with_data);
  int32_t colour_code(int32_t colour, int32_t *bits) const;
  int32_t shifted_range(const epson_head_buffer &b, int32_t colour, int32_t *top, int32_t *first,
                        int32_t *last) const;
  int32_t remap_colour(int32_t y, int32_t colour) const;

  epson_info epson;
  head_simple *head_struct;
  weaveparam wp;
  epson_head_buffer *head_buffers;
  int32_t head_buffer_count;
  int32_t weave_buffer_count;  // the weave's own positions; the top passes follow them
  uint8_t **row_pointer_block;
  uint32_t *row_length_block;
  buffer_list row_pool;
  int32_t pool_ready;
  uint8_t *pass_buffers[16];
  uint8_t *overlap_buffer;
  std::vector<uint8_t> band_buffer;  // a colour band's compressed rows, before its command
  // the nozzle row of each colour and head position (-1 none), made from the head's rows
  // at the first need after the head is laid out
  std::vector<int16_t> row_of_position;
  int32_t row_positions = 0;
  void index_rows();
  std::vector<int32_t> overlap_candidates;  // smooth_overlap's buffers that may overlap
  uint8_t *split_buffers[2];
  uint32_t line_buffer_size;
  uint8_t *escpr_buffer;
  uint8_t *escpr_comp_buffer;
  int32_t page_open;
  // the overlap smoothing's dot shuffle, started over at every page
  uint32_t shuffle_state;
};

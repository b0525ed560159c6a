// The driver of module "Canon": Canon BJ raster (ESC ( commands) for the Canon inkjet
// family, framed by BJL blocks or IVEC command documents on newer models. The model
// set-up and the page framing live in canon_class.cpp, the head channels and the line and
// band output in canon_raster.cpp, job control and maintenance in canon_control.cpp, the
// soft weave of the S200 and i320 families in canon_weave.cpp, the print-head alignment in
// canon_align.cpp.
#pragma once

#include <cstdint>

#include "core/raster/control_request.h"
#include "core/raster/printer_class.h"

#define CANON_COLOURS 20
#define CANON_MAX_HEADS 12
#define CANON_MAX_DELAY 337
#define CANON_TEXT_SIZE 1024
#define CANON_PACK_TABLE 1911
#define CANON_HEADS 4  // soft weave: K Y M C

// colour codes of the channel entries
enum canon_colour {
  CANON_R = 0,
  CANON_G = 1,
  CANON_B = 2,
  CANON_W = 3,
  CANON_K = 4,
  CANON_C = 5,
  CANON_M = 6,
  CANON_Y = 7,
  CANON_LC = 8,
  CANON_LM = 9,
  CANON_LY = 10,
  CANON_LK = 11,
  CANON_H = 12,
  CANON_D = 13,
  CANON_X = 16,
  CANON_B2 = 17,
  CANON_NONE = 255,
};

// the colour letters, by colour code ("KYMCkymcRGBWHDBX" in line order)
extern const char canon_line_letters[17];
extern const uint8_t canon_line_order[16];

struct canon_info {
  int16_t driver_mode;   // D1
  uint16_t model_level;  // D2
  uint16_t c_length, c_first, c_second, c_third;
  uint16_t c_extra[3];
  int16_t z_head;  // D3
  uint8_t z_zero;
  uint16_t l_length, t_length;
  int16_t ip6220_mode;
  uint16_t t_bytes[3];
  uint16_t l_first, l_second;
  uint16_t duplex;
  int32_t pages_done;
  int32_t unit_flag;  // 1 ESC ( p in 1/60 in, 0 ESC ( g in 1/10 in
  int32_t borderless;
  int16_t paper_black;  // P4
  uint16_t printable_length, printable_width;
  uint16_t size_value2;  // S2
  uint16_t margin_unit;
  uint16_t x_res, y_res;
  int32_t margins[8];
  int32_t head_pos;
  uint32_t line_width;
  uint16_t num_heads, active_heads;
  uint16_t bits_per_pixel;
  int32_t line_buffer_size;
  int32_t bjc7000_photo, bjc8200, photo_black, k_suppress;
  int16_t subsplit;
  int16_t extra_black;
  int32_t split_colours;
  int32_t packing;
  int16_t split_factor[CANON_COLOURS];
  int16_t subsplit_flag[CANON_COLOURS];
  int32_t light[CANON_COLOURS];
  int16_t sub_channel[CANON_COLOURS];
  int16_t brighter_channel[CANON_COLOURS];
  int16_t compression[CANON_COLOURS];
  int16_t bits[CANON_COLOURS];
  int16_t levels[CANON_COLOURS];
  int32_t delay_flag;
  int16_t delay[CANON_COLOURS];
  uint32_t delay_base;
  int16_t max_delay;
  int32_t band_mode;
  int32_t band_height;
  int32_t soft_weave;
};

struct canon_head_buffer {
  uint8_t colour;
  uint8_t letter;
  int16_t slots;
  int16_t write_slot, read_slot;
  uint8_t **line;
  int32_t *length;
};

// soft weave: one stored raster line
struct canon_weave_entry {
  int32_t number;
  int32_t in_use;
  int32_t all_empty;
  int32_t parity;
  uint8_t *data[CANON_HEADS];
  int32_t has_data[CANON_HEADS];
  int32_t empty[CANON_HEADS];
};

struct canon_weave_pass {
  int32_t line;
  int32_t width;
  int32_t black_only;
  int32_t parity;
  int32_t nozzles;
};

struct canon_weave {
  uint16_t n0, o0, nc, offset[CANON_HEADS], window;
  int32_t step;
  int32_t width;
  int32_t head_bytes;
  int32_t ring_size;
  canon_weave_entry *ring;
  int32_t head_pos;
  int32_t prev_pos, prev_pos2;
  int32_t prev_filled, prev_filled2;
  int32_t read_index, write_index, stored;
  canon_weave_pass pass;
  int32_t nozzle_count;
  uint8_t **nozzle[CANON_HEADS];  // nozzle line buffers per head
  uint8_t *any_dot[CANON_HEADS][2];
  int32_t dirty[CANON_HEADS];  // nozzle lines below this may hold dots of an earlier pass  // per head the dots of all even / odd nozzles of the pass
  uint8_t *block;                 // one allocation for all line buffers
};

struct canon_soft_state {
  int32_t i320_family, ip1500_family, ip2200, dpi300, high_res;
  int32_t small_drop, drop_mode, direction;
  int32_t line_counter;
  int32_t feed_div, feed_mul;
  int32_t last_fed;
  int32_t flush_count;
  uint8_t *columns;
  uint32_t columns_size;
  uint8_t *output;
  uint32_t output_size;
};

// One entry of an alignment table.
struct canon_align_entry {
  int32_t kind;  // 0 pattern, 1 value, 12 opening, 13 closing, 6 stop
  const char *text;
  int8_t label;
  int32_t minimum, maximum;
  int32_t format;  // 0 BJL line, 1 signed BJL line, 2 IVEC item
};

struct canon_align_table {
  const char *name;
  const canon_align_entry *entry;
  int32_t count;
};

class canon_class : public printer_class {
 public:
  canon_class();
  ~canon_class() override;

  int32_t driver_control() override;
  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;

  // for inspection and tests
  const canon_info &info() const { return canon; }
  const canon_soft_state &soft() const { return sw; }
  const canon_weave *weave_state() const { return weave; }
  static const canon_align_table *alignment_table(const char *model, int32_t param1);
  static const canon_align_table *alignment_table_named(const char *name);
  // CDATA-safe and control-character-free copy of an outside text
  static void clean_text(const char *in, char *out, uint32_t size, int32_t cdata);
  // the packing table of a packing type (3 and 2; 1 also stands for the BJC8200)
  static void build_packing_table(int32_t type, uint8_t *table);

 private:
  // canon_class.cpp
  int32_t is_model(const char *name) const;
  int32_t is_one_of(const char *const *names) const;
  int32_t setup_printer_info();
  void setup_colour_entries();
  void write_t_parameters();
  int32_t write_document_header();
  void write_page_header();
  void put16(uint32_t v);    // big-endian
  void put16le(uint32_t v);  // little-endian
  void put32(uint32_t v);    // big-endian
  void put_text(const char *text);
  void copy_document_values();
  void free_page_buffers();

  // canon_raster.cpp
  int32_t alloc_head_buffers();
  int32_t alloc_compress(int32_t length);
  uint8_t head_letter(int32_t head, uint8_t colour) const;
  int32_t head_addline(int32_t head, const uint8_t *data, uint32_t length);
  int32_t head_feed();
  int32_t head_feed_line(int32_t head, int32_t slot);
  int32_t write_feed(int32_t lines, int32_t most);
  uint32_t pack_three(const uint8_t *data, uint32_t length, uint8_t *out) const;
  uint32_t pack_five(const uint8_t *data, uint32_t length, uint8_t *out) const;

  // canon_control.cpp
  int32_t get_ink_quantity();
  int32_t nozzle_check();
  int32_t cleaning();
  int32_t change_part(int32_t type);
  int32_t ivec_start(int32_t mode);
  int32_t ivec_end(int32_t mode);
  void ivec_head(const char *operation, const char *service);
  void ivec_close();
  void ivec_date();
  void bjl_open();
  void bjl_set_time();
  void bjl_maintenance_header();
  void bjl_settings_block();
  void ivec_settings();
  int32_t send_i320_dump(const char *name);
  int32_t word(int32_t n) const;
  void set_word(int32_t n, int32_t v);

  // canon_weave.cpp
  int32_t init_weaving();
  void free_weaving();
  int32_t weave_line(int32_t with_data);
  int32_t weave_send_line(const uint8_t *const *data, const uint32_t *length, int32_t empty);
  int32_t weave_get_head(int32_t *has_pass);
  void clear_nozzles();
  int32_t weave_stored(int32_t y, int32_t head, canon_weave_entry **e);
  int32_t send_pass();
  int32_t head_print_s200();
  int32_t head_feed_i320();
  int32_t head_print_ip1500();
  void esc_z(uint32_t n, uint8_t klass, uint8_t letter);
  void esc_z_data(uint8_t klass, uint8_t letter, const uint8_t *data, uint32_t n);
  int32_t softweave_page_header();
  int32_t softweave_trailer();
  int32_t column_has(int32_t x, int32_t head) const;
  void gather_pass_dots();
  int32_t nozzle_dot(int32_t head, int32_t nozzle, int32_t x) const;
  int32_t horizontal_offset(int32_t head, int32_t nozzle) const;
  int32_t encode_sweep_block(int32_t x, int32_t width, int32_t d, int32_t h1, int32_t h2, uint32_t *n);
  int32_t weave_feed_value(int32_t line);

  // canon_align.cpp
  int32_t set_alignment();

  canon_info canon;
  canon_head_buffer *heads[CANON_MAX_HEADS];
  uint8_t *pack_buffer;
  uint8_t *pack_table;
  uint8_t *split_plane[4];
  char text[CANON_TEXT_SIZE];
  canon_weave *weave;
  canon_soft_state sw;
  int32_t page_open;
  uint32_t added_mask;  // head channels that got a line in this print call
};

// The colour and ink tables of one page of a print access: a copy of the page's
// colour-match table with its grid, the job's colour adjustments, and per output
// channel the ink curve, grey table, UCR table and light/dark split. Built once per
// page (set_colormatch_table, set_color_params, set_curves), read per pixel by
// convert_rgb_channels and by the line converter color_class.
// Colour components are 12-bit (0-4095), ink amounts 15-bit (0-32767 = 100 %).
#pragma once

#include <cstdint>

#include "core/colour/cmm_settings.h"
#include "core/config/access.h"

#define TABLE_CHANNELS ACCESS_MAX_CHANNELS
#define TABLE_GRID_ENTRIES 14641  // 11^4, also holds the 17^3 = 4913 RGB grid
#define TABLE_RGB_ENTRIES 4913
#define TABLE_CURVE_SIZE 4096
#define TABLE_SPLIT_SIZE 32768
#define TABLE_POINTERS 36  // 0-11 ink curves, 12-23 light/dark splits, 24-35 UCR tables
#define TABLE_INK_MAX 32767

// page flags of set_colormatch_table
#define TABLE_INPUT_MASK 0x0F      // 0 RGB, 1 CMYK
#define TABLE_DENSITY_CHART 0x10   // density measurement chart
#define TABLE_MIX_BLACK 0x20       // black mixed from cyan, magenta and yellow
#define TABLE_PROFILE_CHART 0x40   // profile chart: matching off, no grid copy
#define TABLE_INKVOLUME_CHART 0x80 // screen ink-volume chart
#define TABLE_OVERLAY_MASK 0xF0000 // overlay mode in bits 16-19

// The job's colour adjustments, copied into the table at every page.
struct color_params {
  int16_t match_on;  // 1: colour matching through the grid
  uint16_t brightness;  // percent, 100 neutral
  uint16_t contrast;
  uint16_t gamma;
  uint16_t ink;  // overall ink amount
  uint16_t yellow;  // colour balance, percent
  uint16_t magenta;
  uint16_t cyan;
  uint16_t black;
  uint8_t bw_threshold;  // percent
  uint8_t weight_red;    // luminance weights, percent
  uint8_t weight_green;
  uint8_t weight_blue;
  int16_t ucr_override;  // 1: ucr_value replaces the description's UCR points
  int16_t ucr_value;
  uint8_t enable_yellow;  // 0 suppresses the ink
  uint8_t enable_magenta;
  uint8_t enable_cyan;
  uint8_t enable_black;
  uint16_t extra_saturation;  // channels 4 and up of channel format 7
  uint16_t extra_gamma;
  profile_settings profile;
};

// What the soft-proof preview needs of the page's table.
struct table_preview {
  int32_t cmyk_input;
  void *reserved;  // always null
  int16_t grid_size;  // 11 or 17
  int32_t entries;    // 14641 or 4913
  int32_t capacity;   // 14641
  int32_t work;
  int16_t *lab[3];
  uint8_t tone_curve[256];
};

class table_class;

// The colour engine's grid generation (cmm_class::generate_memory_profiles on a fresh
// engine). The colour component installs it; without one, colour-matched pages whose
// grid must be generated fail as if no engine could be created.
typedef int (*table_profile_generator)(matchtable *table, profile_settings *settings);
void table_set_profile_generator(table_profile_generator generator);
table_profile_generator table_get_profile_generator();

// H value of hybrid linearisation data to a density on the 0-1000 scale.
int hval2dens(int value, int ink, int linclass);

class table_class {
 public:
  table_class();
  ~table_class();

  static void default_color_params(color_params *params);

  // per-page set-up, in this order
  int set_colormatch_table(const matchtable *header, uint32_t flags);
  void set_color_params(const color_params *params);
  void reset_color_params();  // a page without the job's record: the defaults
  int set_curves(channelcurves *curves);
  int generate_profile();
  void end_page();

  uint16_t **get_ink_curves() { return tables; }
  uint32_t get_flags() const { return flags; }
  int get_num_channels() const;
  int get_dtf_mode() const;
  int get_dtf_white_mode() const;
  int is_absolute_intent() const { return params.profile.intent == 5; }
  const table_preview *get_preview_record();
  matchtable *get_matchtable() { return &table; }
  const color_params *get_color_params() const { return &params; }

  // pixel conversion: components a (spare or black), b, c, d; one value per channel
  void convert_color8(int a, int b, int c, int d, uint16_t *out);
  void convert_color16(int a, int b, int c, int d, uint16_t *out);
  void convert_rgb_channels(int a, int b, int c, int d, uint16_t *out);
  void compute_dtf_white(int a, int b, int c, int d, uint16_t *out);
  // the same as convert_color8 / convert_color16 into an array of TABLE_CHANNELS values,
  // without copying: the line converter's cache misses
  void convert_color8_full(int a, int b, int c, int d, uint16_t *out);
  void convert_color16_full(int a, int b, int c, int d, uint16_t *out);
  // convert_color8_full / convert_color16_full for a run of pixels (four components
  // each), every result a full set of TABLE_CHANNELS values: the grid's lookups of the
  // run go through the vector kernel together
  void convert_color8_run(const uint8_t *const *pixels, uint32_t count, uint16_t (*out)[TABLE_CHANNELS]);
  void convert_color16_run(const uint16_t *const *pixels, uint32_t count, uint16_t (*out)[TABLE_CHANNELS]);

  // table builders of set_curves
  void build_user_tables();
  void build_gamma_table(int c, int g, int m, int s);
  void apply_grey_curve(int c);
  void build_ucr_table(int c, int up, int hold, int down, int add);
  int build_bright_table(int light, int dark, int level, int up, int hold, int down);

  // read-only views for the halftone set-up, the preview and tests
  const uint16_t *get_brightness_curve() const { return userbrightness; }
  const uint16_t *get_weight_table(int which) const { return weight[which]; }
  uint32_t get_bw_threshold() const { return bw_threshold; }
  const uint16_t *get_grey_table(int c) const { return grey_table[c]; }
  const uint16_t *get_grid(int c) const { return grid[c]; }
  int get_disable_switch() const { return static_cast<int>(disable_switch); }

 private:
  int alloc_storage();
  void fill_missing_levels();
  void free_storage();
  void convert_full(int a, int b, int c, int d, uint16_t *out);
  void grid_channels(int a, int b, int c, int d, int *e, int *type);
  template <typename P, int (*widen)(int)>
  void convert_run(const P *const *pixels, uint32_t count, uint16_t (*out)[TABLE_CHANNELS]);
  void map_three(int a, const int *e, uint16_t *out);
  void map_grid(int a, const int *e, int type, uint16_t *out);
  template <int F>
  void map_grid_f(int a, const int *e, int type, uint16_t *out);
  template <int F>
  void map_run_f(const int *a, const int16_t (*values)[8], uint32_t count, uint16_t (*out)[TABLE_CHANNELS]);
  void map_run(const int *a, const int16_t (*values)[8], uint32_t count, uint16_t (*out)[TABLE_CHANNELS]);
  void channel_switch(uint16_t *out);
  int choose_path();

  // 1. the page's colour-match header; its planes and preview point at our buffers
  matchtable table;
  // 2. per channel the grid and grey table
  uint16_t *grid[TABLE_CHANNELS];
  uint16_t *grey_table[TABLE_CHANNELS];
  int16_t *lab_preview[3];
  // 3. the page's curves (owned by the description reader)
  channelcurves *curves;
  // 4. the job's colour adjustments
  color_params params;
  // 5. 1 when an ink is switched off
  uint32_t disable_switch;
  // 6. luminance weights of red, green, blue
  uint16_t *weight[3];
  // 7. 12-bit black/white threshold
  uint32_t bw_threshold;
  // 8. user brightness curve
  uint16_t *userbrightness;
  // 9. ink curves, light/dark splits, UCR tables
  uint16_t *tables[TABLE_POINTERS];
  // 10. page flags
  uint32_t flags;
  // 11. table kind 4 seen
  int32_t kind4;
  table_preview preview;

  // the conversion path, chosen once per page in set_curves
  enum path_kind { PATH_NONE, PATH_GREY_CURVES, PATH_DIRECT, PATH_SIMPLE, PATH_GRID };
  enum grid_kind { GRID_CMYK, GRID_RGB, GRID_NONE };
  int path;
  int grid_mode;
  int cmyk;
  int format;
  int nchannels;
  int grid_nchannels;
  int logged_unsupported;  // unsupported formats are logged once per page
  uint32_t rgb_axis[TABLE_CURVE_SIZE];  // 12-bit RGB component to 16.16 grid position
  uint32_t rgb_axis8[256];              // the same for 8-bit components
  uint16_t *packed_grid;  // the grid with the channels of each point side by side
  const uint16_t *split[TABLE_CHANNELS];  // split tables, stand-ins where none was built
};

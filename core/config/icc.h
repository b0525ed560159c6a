// ICC profiles: the reader with its colour transforms, and the writer of the printer
// profiles with the private tag "kalm" (type "ui08": id, payload, zero byte).
// One object opens one profile (or writes one), converts, closes and is deleted.
#pragma once

#include <cstdint>
#include <cstdio>

#define ICC_TEXT_SIZE 1024
#define ICC_MAX_CHANNELS 16

struct icc_header {
  uint32_t size;
  char cmm[5];
  uint32_t version;
  char device_class[5];
  char colour_space[5];
  char connection_space[5];
  uint16_t date[6];  // year, month, day, hours, minutes, seconds
  char platform[5];
  uint32_t flags;
  char manufacturer[5];
  uint32_t model;
  uint32_t attributes[2];
  uint32_t intent;
  double illuminant[3];
  char creator[5];
};

// A tone curve of a matrix profile: a gamma, or a table of 16-bit values, or neither
// (the identity).
struct icc_tone_curve {
  double gamma;
  uint32_t count;
  uint16_t *table;
};

// One A2B or B2A table. For mAB the input curves are the A curves and the output curves
// the B curves; for mBA the other way round.
struct icc_lut {
  int layout;  // 0 mft1/mft2, 1 mAB/mBA
  int has_input_curves;
  int has_clut;
  int has_m_curves;
  int has_matrix;
  int has_output_curves;
  uint8_t inputs;
  uint8_t outputs;
  uint8_t grid[16];
  double matrix[9];  // row by row
  double offset[3];
  uint32_t input_count[ICC_MAX_CHANNELS];
  uint16_t *input_table[ICC_MAX_CHANNELS];
  uint32_t m_count[3];
  uint16_t *m_table[3];
  uint32_t output_count[ICC_MAX_CHANNELS];
  uint16_t *output_table[ICC_MAX_CHANNELS];
  uint32_t clut_count;
  uint16_t *clut;
};

struct icc_tag_entry {
  uint32_t offset;
  uint32_t size;
};

// Slots of the tag directory.
enum icc_tag_slot {
  ICC_TAG_WTPT,
  ICC_TAG_A2B,  // the selected pair: A2B0/B2A0, or the pair of the requested intent
  ICC_TAG_B2A,
  ICC_TAG_A2B1,
  ICC_TAG_B2A1,
  ICC_TAG_A2B2,
  ICC_TAG_B2A2,
  ICC_TAG_RXYZ,
  ICC_TAG_GXYZ,
  ICC_TAG_BXYZ,
  ICC_TAG_RTRC,
  ICC_TAG_GTRC,
  ICC_TAG_BTRC,
  ICC_TAG_DESC,
  ICC_TAG_CPRT,
  ICC_TAG_KALM,
  ICC_TAG_SLOTS
};

#define ICC_WRITE_ENTRIES 12

class icc {
 public:
  icc();
  ~icc();

  // reading
  int open(const char *path, int intent);
  int parse();
  void close();
  int datafile_info(int *length, const char **payload, char *id);
  int is_orvn_payload();
  int shares_colorimetric_b2a(int which);

  // transforms (device values 0..1, XYZ with Y = 1 for the connection-space white)
  void a2b_to_xyz(double c0, double c1, double c2, double c3, double *xyz);
  void xyz_to_b2a(double x, double y, double z, double *device);
  void rgb_to_xyz(double r, double g, double b, double *xyz);
  void xyz_to_rgb(double x, double y, double z, double *rgb);
  void bradford_adapt(const double *source_white, const double *destination_white, double *matrix);
  void xyz_to_lab(double x, double y, double z, double *lab);
  void curve_lookup(const uint16_t *table, uint32_t count, double value, double *result);
  void curve_inverse(const uint16_t *table, uint32_t count, double value, double *result);
  void interpolate_clut(const icc_lut *lut, double *in, double *out);

  // writing
  int create_file(const char *path);
  void set_date(uint16_t year, uint16_t month, uint16_t day, uint16_t hours, uint16_t minutes, uint16_t seconds);
  void set_description(const char *text);
  void set_copyright(const char *text);
  void set_white_point(double x, double y, double z);
  int write_header();
  void set_clut(int inputs, int outputs, int grid, const uint8_t *table);
  int write_lut_tag(int intent, int direction);
  int write_private_tag(int length, const char *payload, const char *id);
  int finish_file();
  int file_append_kalm_tag(const char *input, const char *output, int length, const char *payload);

  // what was read, for callers and tests
  icc_header header;
  char description[ICC_TEXT_SIZE];
  char copyright[ICC_TEXT_SIZE];
  int requested_intent;
  int lut_flag;
  int four_channel_flag;
  int lab_flag;
  icc_lut a2b;
  icc_lut b2a;
  icc_tone_curve tone[3];
  double media_white[3];
  double colorant[9];  // row by row; columns are the red, green and blue colorants
  double colorant_inverse[9];
  icc_tag_entry tags[ICC_TAG_SLOTS];
  unsigned char *kalm_buffer;
  uint32_t kalm_size;

 private:
  // readers over the profile in memory; each bounded by the tag being read
  int seek_tag(int slot);
  int read_uint8(uint8_t *value);
  int read_uint16(uint16_t *value);
  int read_uint32(uint32_t *value);
  int read_s15fixed16(double *value);
  int read_signature(char *text);
  int skip(uint32_t count);
  int read_xyz(int slot, double *xyz);
  int read_text(int slot, char *text);
  int alloc_curve(int slot, icc_tone_curve *curve);
  int read_v4_curve(uint32_t *count, uint16_t **table);
  int read_lut(int slot, icc_lut *lut);
  int read_lutab(icc_lut *lut, int is_mab);
  int alloc_lut(icc_lut *lut, uint32_t input_entries, uint32_t output_entries, uint64_t clut_entries);
  int read_clut_values(icc_lut *lut, int bytes);
  void free_lut(icc_lut *lut);
  void lab_to_xyz(const double *lab, double *xyz);

  // writers
  void write_uint32(uint32_t value);
  void write_uint16(uint16_t value);
  void write_uint8(uint8_t value);
  void write_signature(const char *text);
  void write_s15fixed16(double value);
  void write_zeros(uint32_t count);
  void write_tag_entry(int entry, const char *signature);
  void write_text_tag();
  void begin_tag(int entry);
  void end_tag(int entry);

  FILE *file;
  unsigned char *data;  // the whole profile while parsing
  uint32_t data_size;
  uint32_t pos;
  uint32_t limit;
  uint32_t tag_start;

  // writer state
  FILE *out;
  uint32_t tag_position[ICC_WRITE_ENTRIES];
  uint32_t tag_begin[ICC_WRITE_ENTRIES];
  uint32_t tag_length[ICC_WRITE_ENTRIES];
  uint16_t date[6];
  double white_point[3];
  int clut_inputs;
  int clut_outputs;
  int clut_grid;
  const uint8_t *clut_table;
};

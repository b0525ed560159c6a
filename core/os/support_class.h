// The process-wide support object: guarded memory with named blocks, the stack trace
// record, and (in later files) strings, encodings, matrices, curves and pixel lines.
// One instance per program, reached through g_support (see core/os/core.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/os/support_matrix.h"

#define SUPPORT_GUARD_SIZE 128
#define SUPPORT_NAME_SIZE 40

struct support_alloc_record {
  unsigned char *user;
  uint32_t size;
  char name[SUPPORT_NAME_SIZE];
  support_alloc_record *next;
};

class support_class {
 public:
  support_class();
  ~support_class();

  // guarded allocator
  void *newmem(uint32_t size, const char *name);
  void memfree(void *pointer);
  void release(void *pointer);
  void check_guards(const support_alloc_record *record);
  void memory_report(int detail);
  void set_trace(const char *name);

  // strings, Base64, checksum and the value scrambler
  char *safe_strcpy(char *dst, const char *src, size_t size);
  char *safe_strcat(char *dst, const char *src, size_t size);
  int stricmp(const char *a, const char *b);
  int strnicmp(const char *a, const char *b, unsigned n);
  int read_line(char *buf, int count, FILE *stream);
  char *load_file_into_buffer(FILE *stream, uint32_t *length);
  int url_escape(const char *text, char *out, int size);
  void base64_init();
  int base64_encode(const unsigned char *data, uint32_t length, char *out, uint32_t *out_size);
  int base64_decode(const char *text, uint32_t length, unsigned char *out, uint32_t *out_size);
  uint32_t checksum(const void *data, uint32_t length);
  char *cryptstring(const char *text);
  int uncryptstring(char *value);
  // the two passes of the scrambler, undone in place over a block of stored bytes
  void scramble_rotate(unsigned char *data, uint32_t length);
  void scramble_xor(unsigned char *data, uint32_t length);
  // turns count pairs of scrambler characters at text into bytes at out (may be text)
  void unhex(const char *text, unsigned char *out, uint32_t count);
  // (end of strings)

  // matrices, curves and lookup tables
  support_matrix *matrix_alloc(int columns, int rows);
  void matrix_free(support_matrix *matrix);
  double matrix_get(const support_matrix *matrix, int column, int row);
  void matrix_set(support_matrix *matrix, int column, int row, double value);
  void matrix_mult(const support_matrix *a, const support_matrix *b, support_matrix *c);
  void matrix_transpose(const support_matrix *a, support_matrix *t);
  double matrix_invert(const support_matrix *a, support_matrix *result);
  double matrix_fit(const support_matrix *x, const support_matrix *y, support_matrix *coefficients);
  int interpolate_curve(const int32_t *table, int n, int a, int b, int x);
  int invert_curve(const int16_t *curve, int n, uint16_t *out, int m);
  int smooth_curve(int16_t *values, int n, int divisor);
  int interpolate_lut3d(int in0, int in1, int in2, int max, const uint8_t *table, int grid);
  int interpolate_lut3d_16(int in0, int in1, int in2, int max, const int16_t *table, int grid);
  int interpolate_lut4d(int in0, int in1, int in2, int in3, int max, const uint8_t *table, int grid);
  // (end of matrices)

  // pixel-line operations
  void chunky2planar(int planes, int bits, int count, const uint8_t *source, uint8_t **plane);
  void chunky2planar_1bit(int planes, int count, const uint8_t *source, uint8_t **plane);
  void copy_bits(const uint8_t *source, uint32_t source_bit, uint8_t *destination, uint32_t destination_bit,
                 uint32_t count);
  int16_t *build_scale_array(int count, int target);
  int fill_pixels(uint8_t *line, int b0, int b1, int b2, int b3, int count);
  void shuffle_dots(int bits, int threshold, int bytes, uint8_t *first, uint8_t *second);
  // (end of pixel lines)

  // for inspection and tests
  const support_alloc_record *allocations() const { return alloc_list; }
  const char *trace_name() const { return trace_func; }

 private:
  support_alloc_record *alloc_list;
  unsigned char c2p_tables[4][256];
  int c2p_built[4];
  unsigned char base64_table[256];
  void *crypt_result;
  const void *trace_position;
  const char *trace_func;

  // state of the string services
  // (end of string state)

  // state of the matrix and curve services
  // (the grid step of the last lookup-table shape is kept per thread in support_math.cpp)
  // (end of matrix state)

  // state of the pixel-line services
  uint32_t shuffle_state = 0;
  const unsigned char *c2p_table(int which);
  // (end of pixel-line state)
};

// A pool of equal-sized buffers that recycles them through a free list.
class buffer_list {
 public:
  buffer_list();
  void set_size(uint32_t user_size, const char *name = "");
  void *alloc();
  void free(void *buffer);
  void delete_buffers();
  int32_t in_use() const { return used_count; }
  int32_t free_count() const { return freed_count; }

  struct node {
    node *prev;
    node *next;
    uint32_t magic;
    uint32_t pad;
  };

 private:
  node *used_list;
  node *free_list;
  int32_t used_count;
  int32_t freed_count;
  uint32_t user_size;
  uint32_t spare;
  uint32_t node_size;
  char name[SUPPORT_NAME_SIZE];
};

// A growable list of owned elements from the plain heap.
class pointer_list {
 public:
  pointer_list();
  ~pointer_list();
  void *add_item(uint32_t size);
  char *add_string(const char *text);
  void clear();
  int32_t get_count() const { return count; }
  int32_t get_capacity() const { return capacity; }
  void *get_item(int32_t index) const { return index >= 0 && index < count ? items[index] : nullptr; }

 private:
  bool grow();
  int32_t count;
  int32_t capacity;
  void **items;
};

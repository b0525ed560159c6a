// One source document rendered at one scale, rotation and crop, handed out page by page
// as scanlines: PostScript through a Ghostscript child with the "kalm" raster device
// (its stream read with pixmap_class), PDF and images through render objects. Also the
// conversion of PostScript and EPS to PDF with "pdfwrite".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/os/os_class.h"
#include "core/os/process_class.h"
#include "core/raster/pixmap.h"
#include "mosaicor/engine/renderobject.h"

class cmm_class;
class icc;

// page render formats
enum {
  RENDER_FORMAT_BW = 0,
  RENDER_FORMAT_GREY8 = 1,
  RENDER_FORMAT_GREY16 = 2,
  RENDER_FORMAT_RGB8 = 3,
  RENDER_FORMAT_RGB16 = 4,
  RENDER_FORMAT_CMYK8 = 5,
  RENDER_FORMAT_CMYK16 = 6,
  RENDER_FORMAT_RGBCMYK8 = 7,
  RENDER_FORMAT_RGBCMYK16 = 8
};

// document types
enum { RENDER_DOC_PS = 0, RENDER_DOC_PDF = 1, RENDER_DOC_IMAGE = 2, RENDER_DOC_EPS = 3 };

#define RENDER_PROFILE_SIZE 260

struct render_options {
  int stream_format;
  int render_format;
  int first_page;
  int last_page;
  int64_t source_width;
  int64_t source_height;
  double x_resolution;
  double y_resolution;
  int rotation;
  int crop_left, crop_right, crop_top, crop_bottom;
  int placed_width, placed_height;
  int render_id;
  int doc_id;
  int object_count;
  int last_object_page;
  int last_object_scanline;
  int opened, failed, finished;
  int object_source;
  int document_type;
  int output_mode_value;
  char rgb_input_profile[RENDER_PROFILE_SIZE];
  char cmyk_input_profile[RENDER_PROFILE_SIZE];
  char rgb_output_profile[RENDER_PROFILE_SIZE];
  char cmyk_output_profile[RENDER_PROFILE_SIZE];
};

// The mixed RGB/CMYK pixels of the tagged stream to pure RGB or pure CMYK, through 8-bit
// tables computed once from sRGB and a CMYK profile.
class rendercmm_class {
 public:
  rendercmm_class();
  ~rendercmm_class();
  int initialize_cmm(const char *cmyk_profile);
  void free_tables();
  void tagged_to_rgb(const unsigned char *source, unsigned char *dest, int count);
  void tagged_to_cmyk(const unsigned char *source, unsigned char *dest, int count);
  int is_valid() const { return valid; }

 private:
  cmm_class *cmm;
  icc *profile;
  uint8_t *rgb_tables[3];   // 11^4, C, M, Y, K in
  uint8_t *cmyk_tables[4];  // 17^3, R, G, B in
  int grid_cmyk;
  int grid_rgb;
  int valid;
};

// What the read callback works from.
struct render_read_block {
  class render_class *owner;
  process_class *child;
  int (*cancel)(void *user);
  void *user;
  unsigned char *buffer;  // 65,536 bytes
  int position;
  int left;
  int end;
};

// Child time-out: a Ghostscript that sends nothing for this long is ended (seconds).
#define RENDER_GS_TIMEOUT_DEFAULT 600

class render_class {
 public:
  render_class();
  ~render_class();

  render_options options;

  void set_source(const char *path);
  const char *get_source() const { return source; }
  int open(int (*cancel)(void *user), void *user);
  int open_page();
  int go_to_page(int page);
  int go_to_scanline(int line);
  unsigned char *get_scanline();
  int draw_scanline(unsigned char *line, int offset, int count);
  pixmap_info *get_info() { return page_info; }
  int close_page();
  int close();
  int convert_to_pdf(const char *input, const char *output);

  // Ghostscript's own result: 0 while it runs or after a clean end, else the exit code
  // of a Ghostscript that failed, died or was ended for its time-out (then -2).
  int get_gs_error() const { return gs_error; }
  const char *get_command() const { return command; }
  int get_current_page() const { return current_page; }
  static void set_timeout(int seconds);
  // The document pages (0-based, increasing) that the objects of this render object
  // show, when all are known before it opens: Ghostscript then renders only these.
  void set_needed_pages(const std::vector<int> &pages) { needed = pages; }

  // the parts of the start and the stream, public for the read callback
  int start_gs_process();
  int build_gs_command();
  void log_stderr();
  int read_stream(unsigned char *buffer, int wanted);

 private:
  int open_pixmap_image(int page);
  int stream_index(int page) const;
  void finish_child();
  int append(const char *text);
  int append_quoted(const char *text);

  char source[OS_PATH_SIZE];
  char ansi_path[OS_PATH_SIZE];
  int has_ansi_copy;
  process_class *child;
  char gs_exe[OS_PATH_SIZE];
  char *command;
  int command_size;
  pixmap_class pixmap;
  char stderr_buffer[1024];
  render_read_block block;
  int current_page;
  int next_page;
  int lines_read;
  pixmap_info *page_info;
  pixmap_info own_info;
  renderobject_class *object;
  unsigned char *expand_buffer;
  int expand_size;
  rendercmm_class cmm;
  int gs_error;
  std::vector<int> needed;
  timer_class gs_wait;  // the time spent waiting for Ghostscript's stream
  // the watchdog of the child: ends it when its stream stays silent too long
  void start_watchdog();
  void stop_watchdog();
  void watch();
  std::thread *watchdog;
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  std::atomic<int64_t> last_activity_ms;
  bool watchdog_stop;
  std::atomic<int> timed_out;
};

// The one object through which the Mosaicor's window, its worker threads and its page
// sources reach the print job engine: the job filter and the preview cache.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "mosaicor/engine/qvfilter.h"
#include "mosaicor/engine/qvpreview.h"

class printjob {
 public:
  printjob();
  ~printjob();
  printjob(const printjob &) = delete;
  printjob &operator=(const printjob &) = delete;

  int init_from_job_args(qvfilter_args *args);
  int init_from_prefs(prefs_class *configuration);
  void free_classes();

  int open_job_printer(qvfilter_args *args, int32_t *job_id);
  int open_named_printer(const char *job_name, int copies, int32_t *job_id);
  int print_layout(const char *xml_path, int (*progress)(void *user, int page, int value, uint64_t bytes), void *user);
  int select_printer();
  char *get_status_file_path();

  JobInfo *get_job_info();
  prefs_class *get_prefs_class();
  // The printer's CMYK colour-space profile, resolved; "" without a filter.
  std::string get_cmyk_profile_path();
  int get_num_pages();
  qvpreview_tile_info *get_tile_info();
  qvpreview_image *get_preview(qvpreview_request *request, int dpi);
  // the window's previews: every page at dpi, or one tile of one page (-1 without a cache)
  int create_all_previews(int dpi, qvpreview_callback callback, void *user);
  int create_page_preview(int page, int tile, int dpi, qvpreview_callback callback, void *user);
  void free_preview(qvpreview_image *image);
  // a preview cache of the caller's in place of the engine's own, taken over
  void adopt_preview_cache(qvpreview_class *cache);
  int get_color_warning();
  int convert_ps_to_pdf(const char *input, const char *output);

  // soft proof: the cache's display and soft-proof tables after the printer's profiles
  void setup_softproof_tables(int on, int no_black_scaling, int paper_white, int revision);
  // after a settings change: the job options re-read, the soft-proof tables rebuilt
  int reinit_softproof(int revision);
  void softproof_image(int width, int height, const uint8_t *pixels, uint8_t *destination, int variant);

  qvpreview_class *get_preview_cache() { return preview; }

 private:
  // the cache and the job info after the filter's set-up gave filter_result
  int start_engine(int filter_result);
  // the option string of the printer configuration onto the filter
  void refresh_option_string();
  // the filter's profile names for the soft proof, taken while the filter is held
  void remember_profiles();

  qvfilter_class *filter;
  qvpreview_class *preview;
  JobInfo *info;
  char *source_path;
  int redirected;
  // the filter is set up by the window, printed through by the refine thread and asked
  // for its preview table by the page sources
  std::mutex filter_mutex;
  // the proof CMYK and RGB profile names of the filter, so that the window's soft-proof
  // switch does not wait for a print that holds the filter
  std::mutex profile_mutex;
  std::string proof_cmyk_profile, rgb_profile;
};

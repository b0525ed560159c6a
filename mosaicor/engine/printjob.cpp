// The print job facade of the Mosaicor.
#include "mosaicor/engine/printjob.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/os_desktop.h"
#include "mosaicor/engine/layout.h"
#include "mosaicor/engine/pagerender.h"
#include "mosaicor/engine/render.h"
#include "platform/win32.h"

namespace {

// A printer or job name as part of a file name: no folders, no hidden names.
std::string safe_name(const char *text) {
  std::string out;
  // A null or empty text skips the loop and ends as "print" below. The limit of 64 counts bytes,
  // so a long job name is cut rather than refused.
  for (const char *c = text ? text : ""; *c && out.size() < 64; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    // The ranges are spelled out so that the result does not depend on the locale. Each byte
    // outside them becomes its own underscore: "a/b.pdf" gives "a_b_pdf", and a two-byte UTF-8
    // letter gives two underscores.
    bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-' || u == '_';
    out += plain ? static_cast<char>(u) : '_';
  }
  return out.empty() ? std::string("print") : out;
}

// The account's documents folder, or the temporary folder when it has none.
std::string documents_folder() {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK)
    return win_narrow_text(path);
  char temp[OS_PATH_SIZE];
  if (get_private_temp_directory(temp) == 0) return temp;
  // With an empty folder the caller proposes a bare file name, without a separator in front.
  return "";
}

// The model is compared as a whole word, so "GREYPHOTO" does not match "GREY" and takes the RGB
// format at the end, as do a null job and a null model. Only exactly 16 bits selects a deep
// format, and "BW" ignores the depth.
int render_format_of(const JobInfo *job) {
  const char *model = job && job->color_model ? job->color_model : "";
  int deep = job && job->bits == 16;
  if (strcmp(model, "BW") == 0) return RENDER_FORMAT_BW;
  if (strcmp(model, "GREY") == 0) return deep ? RENDER_FORMAT_GREY16 : RENDER_FORMAT_GREY8;
  if (strcmp(model, "CMYK") == 0) return deep ? RENDER_FORMAT_CMYK16 : RENDER_FORMAT_CMYK8;
  return deep ? RENDER_FORMAT_RGB16 : RENDER_FORMAT_RGB8;
}

}  // namespace

// source_path starts as an allocated empty string, so print_layout() has a text to pass on even
// when the job came from init_from_prefs(), which sets no source.
printjob::printjob() : filter(nullptr), preview(nullptr), info(nullptr), source_path(strdup("")), redirected(0) {}

printjob::~printjob() {
  free_classes();
  free(source_path);
}

// Takes filter_mutex itself, and std::mutex is not recursive, so a caller must not hold it
// already. info came from the filter and is cleared with it; source_path outlives this call and is
// freed by the destructor.
void printjob::free_classes() {
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (preview) {
    preview->close();
    delete preview;
    preview = nullptr;
  }
  if (filter) {
    filter->free_job();
    delete filter;
    filter = nullptr;
  }
  info = nullptr;
}

int printjob::init_from_job_args(qvfilter_args *args) {
  // Has to come before the lock below, because it locks the same mutex.
  free_classes();
  std::lock_guard<std::mutex> hold(filter_mutex);
  redirected = 0;
  filter = new (std::nothrow) qvfilter_class();
  preview = new (std::nothrow) qvpreview_class();
  // If just one allocation succeeded, that object stays in its member and the next free_classes()
  // or the destructor deletes it.
  if (!filter || !preview) return RES_NO_MEMORY;
  free(source_path);
  source_path = strdup(args->psfile ? args->psfile : "");
  if (!source_path) return RES_NO_MEMORY;
  filter->set_ps_file(source_path);
  filter->set_job(args->jobid, args->jobname, args->user, args->printer, args->queue, args->copies);
  filter->set_output(args->output_mode, args->outprinter, args->output, args->outsocket);
  preview->set_source(source_path);
  if (args->ppdfile && args->ppdfile[0]) filter->set_ppd_file(args->ppdfile);
  if (args->options && args->options[0]) filter->set_options(args->options);
  // The inputs and the output are set by now, as start_job() runs before start_engine() is entered
  // and only its result is passed in.
  int rc = start_engine(filter->start_job());
  if (rc == 0 && info) rc = preview->set_page_size(info->document_width, info->document_height);
  return rc;
}

// Needs filter_mutex held and both objects allocated. On an early return info is still null from
// free_classes(), and print_layout() answers that with RES_BAD_DATA.
int printjob::start_engine(int filter_result) {
  if (filter_result) return filter_result;
  int rc = preview->init();
  if (rc) return rc;
  rc = preview->set_preview_table(filter->get_preview_table());
  if (rc) return rc;
  info = filter->get_job_info();
  remember_profiles();
  return 0;
}

// Called with filter_mutex held, so the lock order is filter_mutex, then profile_mutex. The names
// are fetched into local buffers first, which keeps profile_mutex held just for the two
// assignments.
void printjob::remember_profiles() {
  char cmyk[OS_PATH_SIZE], rgb[OS_PATH_SIZE];
  filter->get_proof_cmyk_profile(cmyk);
  filter->get_rgb_profile(rgb);
  std::lock_guard<std::mutex> hold(profile_mutex);
  proof_cmyk_profile = cmyk;
  rgb_profile = rgb;
}

int printjob::init_from_prefs(prefs_class *configuration) {
  free_classes();
  std::lock_guard<std::mutex> hold(filter_mutex);
  filter = new (std::nothrow) qvfilter_class();
  preview = new (std::nothrow) qvpreview_class();
  if (!filter || !preview) return RES_NO_MEMORY;
  return start_engine(filter->init_new_job(configuration));
}

// The caller holds filter_mutex and has checked the filter. The text is the caller's to free; a
// null one leaves the filter's present option string in place.
void printjob::refresh_option_string() {
  char *text = filter->get_option_string();
  if (text) {
    filter->set_option_string(text);
    free(text);
  }
}

int printjob::open_job_printer(qvfilter_args *args, int32_t *job_id) {
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (!filter) return RES_BAD_DATA;
  // After select_printer() the chosen printer's queue wins over the output named in the job
  // arguments.
  if (redirected) {
    int rc = filter->set_output_queue();
    if (rc) return rc;
  } else {
    filter->set_output(args->output_mode, args->outprinter, args->output, args->outsocket);
  }
  refresh_option_string();
  int rc = filter->reinit_job();
  if (rc) return rc;
  // Fetched again after reinit_job(), so that info and the profile names follow the options just
  // applied.
  info = filter->get_job_info();
  remember_profiles();
  return filter->open_printer(job_id);
}

int printjob::open_named_printer(const char *job_name, int copies, int32_t *job_id) {
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (!filter) return RES_BAD_DATA;
  filter->set_job(0, job_name, g_os->get_user_name(), "", "", copies);
  int rc = filter->set_output_queue();
  if (rc) return rc;
  refresh_option_string();
  rc = filter->init_job_for_config();
  if (rc) return rc;
  info = filter->get_job_info();
  remember_profiles();
  // A driver whose name begins with "Image" writes to a file the user picks: "Image_TIFF" proposes
  // "tif", "Image_PPM" "ppm", any other "prn".
  if (info && info->driver_name && strncmp(info->driver_name, "Image", 5) == 0) {
    const char *ext = strcmp(info->driver_name, "Image_TIFF") == 0  ? "tif"
                      : strcmp(info->driver_name, "Image_PPM") == 0 ? "ppm"
                                                                    : "prn";
    std::string proposal = documents_folder();
    if (!proposal.empty() && proposal.back() != OS_PATH_SEP) proposal += OS_PATH_SEP;
    // Printer "Office 2" and job "a/b.pdf" with the TIFF driver propose "Office_2_a_b_pdf.tif".
    proposal += safe_name(info->printer_name) + "_" + safe_name(job_name) + "." + ext;
    char path[OS_PATH_SIZE];
    if (win_save_file_path_dialog(proposal.c_str(), ext, path, sizeof path) != 0 || !path[0]) {
      g_os->printlogfile("printjob::open_named_printer: file dialog cancelled");
      return RES_USER_ABORT;
    }
    // Replaces the queue output set above, so it must precede open_printer().
    filter->set_output(QVFILTER_OUT_FILE, "", path, 0);
  }
  return filter->open_printer(job_id);
}

int printjob::print_layout(const char *xml_path, int (*progress)(void *user, int page, int value, uint64_t bytes),
                           void *user) {
  std::lock_guard<std::mutex> hold(filter_mutex);
  int rc;
  if (!filter || !info) {
    rc = RES_BAD_DATA;
  } else {
    layout *builder = new (std::nothrow) layout();
    pagerender_class *renderer = new (std::nothrow) pagerender_class();
    if (!builder || !renderer) {
      rc = RES_NO_MEMORY;
    } else {
      // The layout fills the renderer from the XML file first; the print loop runs only if that
      // succeeded.
      rc = builder->xml_page_layout(info, renderer, render_format_of(info), source_path, xml_path);
      if (rc == 0) rc = filter->print_job(renderer, progress, user);
    }
    filter->close_output();
    delete renderer;
    delete builder;
  }
  // The XML file is used up by the call: it is deleted after failures too, even when there was no
  // filter.
  if (xml_path) g_os->delete_file(xml_path);
  return rc;
}

int printjob::select_printer() {
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (!filter) return RES_BAD_DATA;
  int rc = filter->reinit_for_printer();
  if (rc) return rc;
  // Set only once the filter has accepted the new printer; until then open_job_printer() keeps to
  // its arguments.
  redirected = 1;
  info = filter->get_job_info();
  remember_profiles();
  return filter->set_output_queue();
}

char *printjob::get_status_file_path() {
  std::lock_guard<std::mutex> hold(filter_mutex);
  return filter ? filter->get_status_file_path() : nullptr;
}

// The lock covers the fetch alone. Fetch the pointer again after a new set-up, since
// free_classes() deletes the filter it came from.
JobInfo *printjob::get_job_info() {
  std::lock_guard<std::mutex> hold(filter_mutex);
  return filter ? filter->get_job_info() : nullptr;
}

prefs_class *printjob::get_prefs_class() {
  std::lock_guard<std::mutex> hold(filter_mutex);
  return filter ? filter->get_prefs_class() : nullptr;
}

std::string printjob::get_cmyk_profile_path() {
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (!filter) return "";
  char name[OS_PATH_SIZE], path[OS_PATH_SIZE];
  filter->get_cmyk_profile(name);
  g_os->get_config_file(path, name);
  return path;
}

int printjob::get_num_pages() { return preview ? preview->get_num_pages() : -1; }

qvpreview_tile_info *printjob::get_tile_info() { return preview ? preview->get_tile_info() : nullptr; }

qvpreview_image *printjob::get_preview(qvpreview_request *request, int dpi) {
  if (!preview) {
    // The request must come from new: without a cache it is deleted here, and the caller must not
    // touch it afterwards.
    delete request;
    return nullptr;
  }
  {
    // a print holds the filter for its whole run; the cache works from its own copy of
    // the flags meanwhile
    std::unique_lock<std::mutex> hold(filter_mutex, std::try_to_lock);
    if (hold.owns_lock() && filter) preview->refresh_preview_flags(filter->update_preview_table());
  }
  // The lock ended with the block above, so making the preview does not keep a print waiting for
  // the filter.
  return preview->get_preview(request, dpi);
}

int printjob::create_all_previews(int dpi, qvpreview_callback callback, void *user) {
  return preview ? preview->create_all_previews(dpi, callback, user) : -1;
}

int printjob::create_page_preview(int page, int tile, int dpi, qvpreview_callback callback, void *user) {
  return preview ? preview->create_preview(page, tile, dpi, callback, user) : -1;
}

void printjob::free_preview(qvpreview_image *image) {
  if (preview) qvpreview_free_image(image);
}

// The cache must come from new, since it is deleted here or in free_classes(), and must not be the
// one already held. It gets no init() or preview table here, unlike in start_engine(). Null leaves
// the engine without a cache.
void printjob::adopt_preview_cache(qvpreview_class *cache) {
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (preview) {
    preview->close();
    delete preview;
  }
  preview = cache;
}

int printjob::get_color_warning() { return preview ? preview->get_color_warning() : 0; }

void printjob::setup_softproof_tables(int on, int no_black_scaling, int paper_white, int revision) {
  if (!preview) return;
  std::string cmyk, rgb;
  {
    // The names are copied so that profile_mutex is free again before the slow table building.
    std::lock_guard<std::mutex> hold(profile_mutex);
    cmyk = proof_cmyk_profile;
    rgb = rgb_profile;
  }
  // the three steps as one change for the threads that convert meanwhile
  preview->lock_tables();
  preview->build_cmyk_rgb_tables(cmyk.c_str());
  preview->set_printjob_rgb_profile(rgb.c_str());
  preview->setup_softproof(on, no_black_scaling, paper_white, revision);
  preview->unlock_tables();
}

int printjob::reinit_softproof(int revision) {
  g_os->printlogfile("printjob::reinit_softproof: called");
  std::lock_guard<std::mutex> hold(filter_mutex);
  if (!filter || !preview) return RES_BAD_DATA;
  refresh_option_string();
  int rc = filter->reinit_job();
  if (rc) return rc;
  info = filter->get_job_info();
  remember_profiles();
  // The preview table is taken after reinit_job(), so the soft proof is rebuilt from the new
  // settings.
  return preview->reinit_softproof(filter->get_preview_table(), revision);
}

void printjob::softproof_image(int width, int height, const uint8_t *pixels, uint8_t *destination, int variant) {
  if (!preview || width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    // Rows are packed at four bytes a pixel, without padding. The cast comes first so that the
    // product is not computed in int: at width 40000, row 19999 starts at byte 3199840000, beyond
    // a 32-bit int.
    size_t at = static_cast<size_t>(y) * width * 4;
    preview->softproof_image(pixels + at, destination + at, width, variant);
  }
}

// Works with a converter of its own and touches neither filter nor cache, so it needs no job set
// up and no lock.
int printjob::convert_ps_to_pdf(const char *input, const char *output) {
  render_class converter;
  return converter.convert_to_pdf(input, output);
}

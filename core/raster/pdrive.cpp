/*
 * Drives a print job from its settings to the printer driver: it opens the printer's description,
 * creates the driver and output port, works out the page geometry, and prepares colour conversion,
 * dithering and screening. The calls nest as access, document, page and back out; a control
 * session is a separate, shorter path that does without colour and dithering. The reader, port and
 * driver live for the whole access, while line buffers and screens belong to one page. Lines may
 * still be in work on the line stage, so the closing methods finish and stop it before they
 * release what it uses. Failures are mostly logged where they occur and returned as a nonzero
 * code.
 */
#include "core/raster/pdrive.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// For memory from newmem only; class objects are deleted instead. Setting the pointer to null lets
// the cleanup methods run more than once.
template <typename T>
void drop(T *&p) {
  if (p) g_support->memfree(p);
  p = nullptr;
}

void log_text(const char *format, const char *text) {
  char buffer[512];
  orv_format(buffer, sizeof buffer, format, text ? text : "");
  g_os->printlog_text(buffer);
}

}  // namespace

// Starts with no class and no buffer allocated, which the cleanup methods rely on when an access
// fails early. Stretch ratios start at 10000 / 10000, which is no scaling, and the scale sizes at
// -1, the value end_access also restores when it drops the scale array.
pdrive::pdrive()
    : reader(nullptr),
      port(nullptr),
      driver(nullptr),
      curves(nullptr),
      dither_info(nullptr),
      cmy_only(0),
      numchannels(0),
      dither_row(0),
      page_ink(0),
      line_buffer(nullptr),
      line_buffer_dots(0),
      scale_array(nullptr),
      scale_source(-1),
      scale_destination(-1),
      spare_buffer(nullptr),
      spare_dots(0),
      bitmap_buffer(nullptr),
      ink_line(nullptr),
      ink_lines{nullptr, nullptr},
      stage(nullptr),
      x_dot_offset(0),
      top_lines(0),
      line_dots(0),
      colour(nullptr),
      dither(nullptr),
      color_adjust(nullptr),
      last_converted(nullptr),
      last_info(),
      last_source(nullptr),
      last_source_count(0),
      turn_backs(0),
      print_at_end(0),
      spooling(0),
      copies_with_duplex(0),
      output_on(1),
      mirror(0),
      file_index(0),
      lines_spooled(0),
      read_position(0),
      next_length(0),
      spool_file(nullptr),
      read_buffer(nullptr),
      read_buffer_size(0),
      margin_diff_x(0),
      margin_diff_y(0),
      lines_sent(0),
      spool_error(0),
      input_mode(0),
      match_override(0),
      page_complete(0),
      page_open(0),
      document_open(0),
      choke_on(0),
      choke_rx(0),
      choke_ry(0),
      choke_w(0),
      choke_rows(0),
      choke_window(nullptr),
      choke_target(nullptr),
      choke_filled(0),
      choke_index(0),
      choke_limits_taken(0),
      stochastic(nullptr),
      stochastic_matrix(nullptr),
      halftone_buffer(nullptr),
      x_numerator(10000),
      x_denominator(10000),
      y_accumulator(0),
      y_step(10000),
      y_denominator(10000) {
  // The records are cleared as raw bytes, so they must stay plain data. The defaults that are not
  // zero have to be set after this.
  memset(&doc, 0, sizeof doc);
  memset(&control, 0, sizeof control);
  memset(&page, 0, sizeof page);
  memset(&request, 0, sizeof request);
  memset(&patches, 0, sizeof patches);
  memset(&preview, 0, sizeof preview);
  memset(channel_saturation, 0, sizeof channel_saturation);
  memset(counters, 0, sizeof counters);
  memset(spool_names, 0, sizeof spool_names);
  memset(bit_reverse, 0, sizeof bit_reverse);
  memset(&spooled_line, 0, sizeof spooled_line);
  memset(choke_offsets, 0, sizeof choke_offsets);
  memset(choke_sample_row, 0, sizeof choke_sample_row);
  memset(choke_limit, 0, sizeof choke_limit);
  for (auto &s : screens) s = nullptr;
  doc.copies = 1;
  for (int i = 0; i < 4; ++i) page.lpi[i] = 50000;
  page.angle[0] = 45000;
  page.angle[1] = 15000;
  page.angle[2] = 75000;
  page.angle[3] = 0;
  page.dot_shape = 3;
  page.screen_cartridge = -1;
  page.dtf_cartridge = -1;
  page.dtf_white_intensity = 100;
  page.dtf_black_intensity = 20;
  page.dtf_white_on_top = 1;
  page.min_drop_size = 1;
  page.screen_values[0] = 200;
  page.screen_values[1] = 20000;
  // label printers: brightness, contrast and the three colour adjustments at 100 %
  for (int i = 26; i <= 30; ++i) page.label_settings[i] = 100;
  request.pattern_max = 256;
}

// The caller has ended the access; what is left (an access that was never ended) is
// released here so that nothing leaks.
pdrive::~pdrive() {
  finish_line();
  stop_line_stage();
  // end_access sets these five pointers to null, so an access that was ended properly is not ended
  // a second time.
  if (reader || port || driver || colour || dither) end_access();
}

// Clears the names of the job only; with windows_printer at 0, access_printer opens the
// description by description_name.
void pdrive::init_access() {
  doc.job_name[0] = 0;
  doc.user_name[0] = 0;
  doc.windows_printer = 0;
  doc.windows_printer_name[0] = 0;
}

// Creates only what is missing. A missing reader is not an error here: access_printer checks for
// it and reports it as a missing description file.
int pdrive::alloc_classes() {
  if (!reader) reader = pdrive_new_description();
  if (!port) port = new (std::nothrow) port_class();
  if (!port) {
    g_os->fatal("pdrive::alloc_classes: out of memory");
    return RES_NO_MEMORY;
  }
  return 0;
}

// The order is fixed by what each step needs: the description completes doc, doc.module then
// selects the driver, and the port is opened last. On failure the objects made so far are kept,
// and end_access, end_control or the destructor releases them.
int pdrive::access_printer(FILE *stream, port_write_callback callback, void *user) {
  int rc = alloc_classes();
  if (rc) return rc;
  if (!reader) {
    g_os->fatal("pdrive::access_printer: can't open description file");
    log_text("%s", doc.description_name);
    g_os->printlogfile("");
    return RES_NO_FILE;
  }
  rc = doc.windows_printer ? reader->open_description_file(doc.windows_printer_name, 1)
                           : reader->open_description_file(doc.description_name, 0);
  if (rc) {
    g_os->fatal("pdrive::access_printer: can't open description file");
    log_text("%s", doc.description_name);
    g_os->printlogfile("");
    return rc;
  }
  rc = reader->complete_docinfo(&doc);
  if (rc) {
    g_os->fatal("pdrive::access_printer: can't complete docinfo");
    return rc;
  }
  // A driver left from an earlier call is used again, whatever module the document names now.
  if (!driver) {
    driver = pdrive_new_driver(doc.module, &rc);
    if (!driver) {
      g_os->fatal(rc == RES_NO_MEMORY ? "pdrive::access_printer: can't alloc driver module"
                                      : "pdrive::access_printer: unknown printer module");
      return rc;
    }
  }
  // A stream takes precedence; the callback is used only when the stream is null.
  rc = stream ? port->open(stream) : port->open_callback(callback, user);
  if (rc) {
    g_os->fatal("pdrive::access_printer: port->open failed");
    return rc;
  }
  return 0;
}

// Adds the colour converter and the ditherer to the plain printer access. They are made here and
// not in access_printer because a control session has no use for them.
int pdrive::begin_access(FILE *stream) {
  int rc = access_printer(stream, nullptr, nullptr);
  if (rc) {
    g_os->fatal("pdrive::begin_access: printer->begin_access failed");
    return rc;
  }
  if (!colour) colour = pdrive_new_colour();
  if (!dither) dither = new (std::nothrow) dither_class();
  if (!colour || !dither) {
    g_os->fatal("pdrive::begin_access: out of memory");
    return RES_NO_MEMORY;
  }
  return 0;
}

// The same as begin_access, with the output going to the callback instead of a stream.
int pdrive::begin_access_callback(port_write_callback callback, void *user) {
  int rc = access_printer(nullptr, callback, user);
  if (rc) {
    g_os->fatal("pdrive::begin_access_callback: printer->begin_access failed");
    return rc;
  }
  if (!colour) colour = pdrive_new_colour();
  if (!dither) dither = new (std::nothrow) dither_class();
  if (!colour || !dither) {
    g_os->fatal("pdrive::begin_access_callback: out of memory");
    return RES_NO_MEMORY;
  }
  return 0;
}

int pdrive::begin_document() {
  if (!driver || !port) {
    g_os->fatal("pdrive::begin_document: printer->begin_document failed");
    return RES_BAD_DATA;
  }
  int rc = driver->begin_document(port, &doc);
  if (rc) {
    g_os->fatal("pdrive::begin_document: printer->begin_document failed");
    return rc;
  }
  // Set only after the driver has accepted the document, so end_document does not end one that
  // never began.
  document_open = 1;
  spool_document_start();
  return 0;
}

// Sizes are in thousandths of an inch. A width or height below a nonzero minimum is raised to it,
// so 2500 with a minimum of 3000 becomes 3000; a minimum of 0 means no limit. Clearing the margins
// also clears the minimum margins, because the line geometry is calculated from both.
void pdrive::set_page_size(int32_t width, int32_t height, int32_t clear_margins) {
  page.width = page.min_width && width < page.min_width ? page.min_width : width;
  page.height = page.min_height && height < page.min_height ? page.min_height : height;
  if (clear_margins) {
    page.margin_left = page.margin_right = page.margin_top = page.margin_bottom = 0;
    page.min_margin_left = page.min_margin_right = page.min_margin_top = page.min_margin_bottom = 0;
  }
}

// The reader fills in the page once; end_page clears page_complete so that the next page is
// completed again. The geometry below is worked out on each call, so it follows sizes and margins
// changed in between.
int pdrive::complete_pageinfo() {
  if (!page_complete) {
    if (!reader) {
      g_os->fatal("pdrive::begin_page: can't complete pageinfo");
      return RES_BAD_DATA;
    }
    int rc = reader->complete_pageinfo(&page);
    if (rc) {
      g_os->fatal("pdrive::begin_page: can't complete pageinfo");
      return rc;
    }
    page_complete = 1;
  }
  x_dot_offset = 0;
  top_lines = 0;
  // Taken as 64-bit values so that the products of size and resolution below do not overflow
  // before the division by 1000.
  const int64_t dx = page.dither_dpi_x, dy = page.dither_dpi_y, px = page.printer_dpi_x, py = page.printer_dpi_y;
  const int64_t pw = page.width - page.margin_left - page.margin_right;
  const int64_t ph = page.height - page.margin_top - page.margin_bottom;
  page.printable_width = static_cast<int32_t>(pw * dx / 1000);
  page.printable_height = static_cast<int32_t>(ph * dy / 1000);
  // A line starts at the printer's minimum left margin, not at the page's own margin. With width
  // 8500, margins of 250, a minimum left margin of 125 and 600 dpi, line_width is 8125 * 600 /
  // 1000 = 4875 dots and printable_width is 4800; the 75 dots between them are x_dot_offset.
  const int64_t lw = page.width - page.margin_right - page.min_margin_left;
  const int64_t lh = page.height - page.min_margin_top - page.margin_bottom;
  page.printer_line_width = static_cast<int32_t>(lw * px / 1000);
  page.printer_page_height = static_cast<int32_t>(lh * py / 1000);
  page.line_width = static_cast<int32_t>(lw * dx / 1000);
  page.page_height = static_cast<int32_t>(lh * dy / 1000);
  // These offsets count from the paper's edge, unlike x_dot_offset and top_lines, which count from
  // the minimum margins. In the example above x_offset is 150 and x_dot_offset is 75.
  page.x_offset = static_cast<int32_t>(dx * page.margin_left / 1000);
  page.y_offset = static_cast<int32_t>(dy * page.margin_top / 1000);
  if (page.margin_left > page.min_margin_left)
    x_dot_offset = static_cast<int32_t>((page.margin_left - page.min_margin_left) * dx / 1000);
  if (page.margin_top > page.min_margin_top)
    top_lines = static_cast<int32_t>((page.margin_top - page.min_margin_top) * dy / 1000);
  return 0;
}

void pdrive::set_raster_size(int32_t width, int32_t height) {
  // the driver keeps its own copy of the page info; the access's copy follows it
  page.raster_width = width;
  page.raster_height = height;
  // Before access_printer there is no driver yet; the size then stays in page, which the driver
  // receives in begin_page.
  if (driver) driver->set_raster_size(width, height);
}

// Prepares a page in order of dependence: geometry, buffers, colour data, ditherer, screens,
// driver and finally the line stage. A failure returns at once and leaves what was allocated in
// place for end_page, or for the cleanup at the start of the next begin_page. Driver, colour,
// dither and reader must exist, so one of the begin_access methods has to come first.
int pdrive::begin_page() {
  for (auto &t : timers) t.reset();
  page_ink = 0;
  g_os->printlog_text("Printer=");
  g_os->printlog_text(doc.description_name);
  g_os->printlog_text("; Module=");
  g_os->printlog_text(doc.module);
  g_os->printlog_text("; Id=");
  g_os->printlog_text(doc.printer_id);
  g_os->printlogfile("");
  if (!driver || !colour || !dither || !reader) {
    g_os->fatal("pdrive::begin_page: printer->begin_page failed");
    return RES_BAD_DATA;
  }
  int rc = complete_pageinfo();
  if (rc) return rc;
  // Set before the allocations, so end_page cleans up fully after a failure further down. It then
  // also calls the driver's end_page, even if the driver's begin_page was not reached.
  page_open = 1;

  // stretch
  x_numerator = page.x_correction * 5 + 10000;
  x_denominator = 10000;
  // One step of x_correction is 5 / 10000 of the width. A correction of 20 gives 10100, and 4875
  // dots become (4875 * 10100 + 5000) / 10000 = 4924. A shrinking correction leaves line_dots at
  // the full line width.
  line_dots = page.line_width;
  if (x_numerator > 10000)
    line_dots = static_cast<int32_t>((static_cast<int64_t>(page.line_width) * x_numerator + 5000) / 10000);
  if (line_dots < 1) line_dots = 1;
  y_accumulator = 0;
  y_step = page.y_correction * 5 + 10000;
  y_denominator = 10000;

  // A page that was not ended may have left its buffers, so they are released before new ones are
  // assigned.
  free_page_buffers();
  line_buffer = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(line_dots) * 8, "pdrive::begin_page: temp_buffer"));
  if (!line_buffer) {
    g_os->fatal("pdrive::begin_page: no memory for temp_buffer");
    return RES_NO_MEMORY;
  }
  line_buffer_dots = line_dots;
  // One bit per dot, rounded up to whole bytes, plus one spare byte: 4875 dots need 610 + 1 = 611
  // bytes.
  bitmap_buffer = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(line_dots + 7) / 8 + 1,
                                                           "pdrive::begin_page: temp_bitmap_buffer"));
  if (!bitmap_buffer) {
    g_os->fatal("pdrive::begin_page: no memory for temp_bitmap_buffer");
    return RES_NO_MEMORY;
  }

  // the job
  g_os->printlog("Colormode=%d; Cartridge=%d=", page.color_mode, page.cartridge_id);
  g_os->printlog_text(page.cartridge_name);
  g_os->printlog("; Quality=%d=", page.quality_id);
  g_os->printlog_text(page.mode_name);
  g_os->printlog("; Paper=%d=", page.paper_id);
  g_os->printlog_text(page.paper_name);
  g_os->printlogfile("");
  g_os->printlog("Pagesize=%d=", page.pagesize_id);
  g_os->printlog_text(page.pagesize_name);
  g_os->printlog("; Paper Input=%d=", page.feed_id);
  g_os->printlog_text(page.feed_name);
  g_os->printlog("; Paper Output=%d=", page.tray_id);
  g_os->printlog_text(page.tray_name);
  g_os->printlogfile("");
  g_os->printlog("Duplex=%d=", doc.duplex_id);
  g_os->printlog_text(doc.duplex_name);
  g_os->printlog("; Copies=%d; ", doc.copies);
  g_os->printlog("Mirror=%d/%d; ", page.mirror, page.mirrorprint);
  g_os->printlog("Dithering=%d; ", page.dithering);
  g_os->printlog("Flip=%d", page.flip);
  if (page.halftone) {
    g_os->printlog("Halftone=%d; ", page.halftone);
    g_os->printlog("Cartr=%d; ", static_cast<int16_t>(page.screen_cartridge));
    g_os->printlog("LPI=%d; ", page.lpi[0]);
    g_os->printlog("Angle=%d; ", page.angle[0]);
    g_os->printlog("Shape=%d; ", page.dot_shape);
  }
  g_os->printlogfile("");
  g_os->printlog("Page x=%d y=%d; ", page.width, page.height);
  g_os->printlog("AppDpi x=%d y=%d; ", page.app_dpi_x, page.app_dpi_y);
  g_os->printlog("DitDpi x=%d y=%d; ", page.dither_dpi_x, page.dither_dpi_y);
  g_os->printlog("PrnDpi x=%d y=%d; ", page.printer_dpi_x, page.printer_dpi_y);
  g_os->printlog("Overlay=%d", page.overlay);
  if (color_adjust) {
    g_os->printlog("Adjust Bright=%d; ", color_adjust->brightness);
    g_os->printlog("Contrast=%d; ", color_adjust->contrast);
    g_os->printlog("Ink=%d; ", color_adjust->ink);
    g_os->printlog("K=%d; ", color_adjust->black);
    g_os->printlog("Y=%d; ", color_adjust->yellow);
    g_os->printlog("C=%d; ", color_adjust->cyan);
    g_os->printlog("M=%d; ", color_adjust->magenta);
  }
  g_os->printlogfile("");
  for (int s = 0; s < ACCESS_SETTINGS; ++s) {
    // Settings without a chosen value have an empty name and are left out of the log.
    if (!page.choice_names[s][0]) continue;
    g_os->printlog_text(page.setting_names[s]);
    g_os->printlog_text("=");
    g_os->printlog_text(page.choice_names[s]);
    g_os->printlog(" (%d:%d,%d,%d,%d); ", s, page.setting_values[s][0], page.setting_values[s][1],
                   page.setting_values[s][2], page.setting_values[s][3]);
  }
  g_os->printlogfile("");

  // colour-match data of the page
  rc = reader->open_color_profile(&page);
  if (rc) {
    g_os->fatal("pdrive::begin_page: can't open colormatch file");
    return rc;
  }
  matchtable *table = nullptr;
  rc = reader->get_colormatch_table(&page, &table);
  if (rc || !table) {
    g_os->fatal("pdrive::begin_page: can't get colormatch table");
    return rc ? rc : RES_BAD_DATA;
  }
  // the chart printers' total ink
  if (match_override) table->ink_limit = static_cast<uint16_t>(match_override);
  rc = reader->get_colormatch_curves(&page, &curves);
  if (rc || !curves) {
    g_os->fatal("pdrive::begin_page: can't get colormatch curves");
    return rc ? rc : RES_BAD_DATA;
  }
  cmy_only = curves->kind == 2 || curves->kind == 28;
  // Cleared early, so that get_ink_usage does not scale by the saturations of the previous page
  // when this one fails before its own are copied.
  memset(channel_saturation, 0, sizeof channel_saturation);
  rc = reader->get_dither_info(&dither_info);
  if (rc || !dither_info) {
    g_os->fatal("pdrive::begin_page: can't get dither information");
    return rc ? rc : RES_BAD_DATA;
  }
  numchannels = dither_info->numchannels;
  // The count is used as an index into arrays of ACCESS_MAX_CHANNELS entries, so it must be
  // checked before the loops below.
  if (numchannels < 1 || numchannels > ACCESS_MAX_CHANNELS) {
    g_os->fatal("pdrive::begin_page: can't get dither information");
    return RES_BAD_DATA;
  }

  // the direct-to-film choke
  choke_on = 0;
  if (curves->dtf_mode) {
    // The choke may be negative: any nonzero value switches it on, and only its magnitude sets the
    // radii. Adding 122, half of 245, rounds to the nearest dot, so a choke of 10 at 600 dpi gives
    // (6000 + 122) / 245 = 24.
    const int32_t c = page.dtf_choke;
    choke_on = c != 0;
    const int32_t a = abs(c);
    choke_rx = (a * page.dither_dpi_x + 122) / 245;
    choke_ry = (a * page.dither_dpi_y + 122) / 245;
    g_os->printlog("DTF WonW=%d; WonB=%d; Thr=%d; OnTop=%d; ", page.dtf_white_intensity, page.dtf_black_intensity,
                   page.dtf_threshold, page.dtf_white_on_top);
    g_os->printlogfile("Choke=%d (x=%d y=%d); Cartr=%d; ", c, choke_rx, choke_ry,
                       static_cast<int16_t>(page.dtf_cartridge));
  }

  // The size's flag is enough by itself; the paper's flag counts only when all four margins are 0.
  int32_t mix_black = page.size_mixblack ||
                      (page.paper_mixblack && !page.margin_left && !page.margin_right && !page.margin_top &&
                       !page.margin_bottom);
  if (mix_black) g_os->printlogfile("pdrive::begin_page: mixblack");

  timers[PDRIVE_TIMER_TOTAL].start();
  timers[PDRIVE_TIMER_PROFILE].start();
  // Packs three values into one word: the overlay from bit 16 up, mix black in bit 5, and the
  // input mode in the low bits. Overlay 1 with mix black and input mode 1 gives 0x10021.
  const uint32_t flags = static_cast<uint32_t>(page.overlay) << 16 | static_cast<uint32_t>(mix_black) << 5 |
                         static_cast<uint32_t>(input_mode);
  page.color_values[0] = page.color_values[1] = 0;
  if (color_adjust) {
    profile_settings &ps = color_adjust->profile;
    // A profile the caller supplied is kept. Otherwise an id above 999 names a user profile that
    // has to be loaded here, before colour->begin_page receives the settings; smaller ids are
    // passed on as they are. A CMYK profile is stored in rgb_profile as well, and own_rgb_profile
    // then marks it as present.
    if (!ps.own_rgb_profile) {
      const int cmyk = (input_mode & 0x0F) == 1;
      const int32_t id = cmyk ? ps.cmykspace : ps.colorspace;
      if (id > 999) {
        rc = reader->get_user_input_profile(cmyk, id, ps.rgb_profile);
        if (rc) {
          g_os->fatal("pdrive::begin_page: can't get user input profile");
          return rc;
        }
        ps.own_rgb_profile = 1;
      }
    }
    page.color_values[0] = ps.grey_a;
    page.color_values[1] = ps.grey_b;
  }
  // the tables, the job's record, the curves and the line converter; each failure is
  // logged where it happens
  rc = colour->begin_page(table, flags, color_adjust, curves, dither_info, static_cast<uint32_t>(page.x_offset),
                          static_cast<uint32_t>(line_dots));
  if (rc) return rc;
  timers[PDRIVE_TIMER_PROFILE].stop();
  for (int c = 0; c < ACCESS_MAX_CHANNELS && c < curves->numchannels; ++c)
    channel_saturation[c] = curves->channel[c].saturation;

  // the page line handed to the ditherer, and the spare buffer for caller-scaled lines
  const int32_t page_dots = line_dots > page.line_width ? line_dots : page.line_width;
  // Each of the two lines holds a 16-bit value per dot and channel; 4924 dots with 4 channels take
  // 39392 bytes.
  for (auto &l : ink_lines) {
    l = static_cast<uint16_t *>(g_support->newmem(static_cast<uint32_t>(page_dots) * static_cast<uint32_t>(numchannels) * 2,
                                                  "pdrive::begin_page(ink_line)"));
    if (!l) {
      g_os->fatal("pdrive::begin_page: no memory for temp_buffer");
      return RES_NO_MEMORY;
    }
  }
  ink_line = ink_lines[0];

  // each channel's maximum ink
  uint16_t top[ACCESS_MAX_CHANNELS] = {};
  // Converts a single colour through the finished tables and takes the result as each channel's
  // maximum, stored as a rounded percentage: 32767 becomes 100. This has to follow
  // colour->begin_page, which sets the tables up, and precede set_channelinfo, because the
  // ditherer works from its own copy.
  if (input_mode) colour->convert_color8(-1, 0, 0, 0, top);
  else colour->convert_color8(0, 0, 0, 0, top);
  for (int c = 0; c < numchannels; ++c)
    dither_info->channel[c].max_ink = static_cast<uint8_t>((top[c] * 100 + 16383) / 32767);

  rc = dither->set_channelinfo(dither_info, page.min_drop_size);
  if (rc) {
    g_os->fatal("pdrive::begin_page: dither->set_channelinfo failed");
    return rc;
  }
  dither_method method;
  method.dither_xres = page.dither_dpi_x;
  method.dither_yres = page.dither_dpi_y;
  // A colour resolution of 0 means that none is set, and the printer's resolution is used instead.
  method.input_xres = page.color_dpi_x ? page.color_dpi_x : page.printer_dpi_x;
  method.input_yres = page.color_dpi_y ? page.color_dpi_y : page.printer_dpi_y;
  // Dithering 0 selects error diffusion and 1 to 3 an ordered method; other values set neither
  // flag. Value 3 also needs the stochastic matrix that is built further down.
  method.ordered = page.dithering >= 1 && page.dithering <= 3;
  method.error_diffusion = page.dithering == 0;
  rc = dither->set_dithermethod(&method);
  if (rc) {
    g_os->fatal("pdrive::begin_page: dither->set_dithermethod failed");
    return rc;
  }
  // Comes after the channel info and the method have been set, and sizes the dither buffers for
  // the wider of the stretched and the plain line.
  rc = dither->begin_page(static_cast<uint32_t>(page.x_offset), static_cast<uint32_t>(page_dots));
  if (rc) {
    g_os->fatal("pdrive::begin_page: can't allocate dither buffers");
    return rc;
  }
  // the ditherer reads the maximum ink from its own copy of the channel info
  if (curves->dtf_mode) {
    g_os->printlogfile("DTF Info: channelcurves->numchannels=%d, channelinfo->numchannels=%d, channelinfo->orgchannels=%d",
                       curves->numchannels, dither_info->numchannels, dither_info->orgchannels);
    g_os->printlog("DTF mode is active for channels");
    for (int c = 0; c < numchannels && c < ACCESS_MAX_CHANNELS; ++c)
      if (dither_info->channel[c].dtf_channel)
        g_os->printlog(" i=%d/c=%d saturation=%d gamma=%d", c, dither_info->channel[c].ink,
                       curves->channel[c].saturation, curves->channel[c].gamma);
    g_os->printlogfile("");
  }
  if (choke_on) {
    rc = init_choke();
    if (rc) {
      g_os->fatal("pdrive::begin_page: init_choke failed");
      return rc;
    }
  }

  // Screens of a page that was not ended would otherwise be lost when the pointers are assigned
  // below.
  free_screens();
  if (page.dithering == 3) {
    g_os->printlogfile("pdrive::begin_page: setting up stochastic halftone class");
    stochastic = new (std::nothrow) halftone();
    if (!stochastic) {
      g_os->fatal("pdrive::begin_page: no memory for stochastic_halftone class");
      return RES_NO_MEMORY;
    }
    stochastic_matrix = static_cast<uint16_t *>(g_support->newmem(256 * 256 * 2, "stochastic_dither_matrix"));
    if (!stochastic_matrix) {
      g_os->fatal("pdrive::begin_page: no memory for stochastic_dither_matrix");
      return RES_NO_MEMORY;
    }
    if (stochastic->compute_stochastic_parameters(page.dither_dpi_x, page.dither_dpi_y, 0, 256, 256, 1, 1, 0x7fff,
                                                  stochastic_matrix, nullptr)) {
      g_os->fatal("pdrive::begin_page: computer_stochastic_tiles failed");
      return RES_BAD_DATA;
    }
  }
  if (page.halftone) {
    // Unlike the ink lines, this buffer also has room for the x_offset dots to the left of the
    // line.
    halftone_buffer = static_cast<uint16_t *>(g_support->newmem(
        static_cast<uint32_t>(page_dots + page.x_offset) * static_cast<uint32_t>(numchannels) * 2, "halftone_buffer"));
    if (!halftone_buffer) {
      g_os->fatal("pdrive::begin_page: no memory for halftone_buffer");
      return RES_NO_MEMORY;
    }
    for (int c = 0; c < numchannels; ++c) {
      screens[c] = new (std::nothrow) halftone();
      if (!screens[c]) {
        g_os->fatal("pdrive::begin_page: no memory for halftone_class");
        return RES_NO_MEMORY;
      }
      const int32_t max_ink = colour->get_ink_curve(c)[4095];
      // Selects the entry of lpi and angle. In simulation each channel uses its own index,
      // otherwise all channels share the screen group; anything outside 1 to 3 falls back to entry
      // 0. Channel 2 in simulation thus takes entry 2, and channel 5 takes entry 0.
      int pair = page.simulation ? c : page.screen_group;
      if (pair < 1 || pair > 3) pair = 0;
      g_os->printlog("pdrive::begin_page: channel=%d halftone->init(xdpi=%d ydpi=%d lpi=%d", c, page.dither_dpi_x,
                     page.dither_dpi_y, page.lpi[pair]);
      g_os->printlog(" angle=%d shape=%d max_ink_in=%d max_ink_out=%d)", page.angle[pair], page.dot_shape, max_ink,
                     max_ink);
      g_os->printlogfile(" separations=%d simulation=%d)", page.separations, page.simulation);
      // With dot shape 7 the screen is computed once, for channel 0, and copied to the others, so
      // their own lpi and angle have no effect. This relies on the loop starting at channel 0.
      rc = page.dot_shape == 7 && c > 0
               ? screens[c]->copy_from(*screens[0])
               : screens[c]->compute_parameters(static_cast<uint16_t>(page.dither_dpi_x),
                                                static_cast<uint16_t>(page.dither_dpi_y), page.lpi[pair],
                                                page.angle[pair], page.dot_shape, max_ink, max_ink);
      if (rc) {
        g_os->fatal("pdrive::begin_page: halftone->init failed");
        return RES_NO_MEMORY;
      }
    }
  }

  // The driver is called this late because page and dither_info, including the maximum ink, are
  // complete only now.
  rc = driver->begin_page(&page, dither_info);
  if (rc) {
    g_os->fatal("pdrive::begin_page: printer->begin_page failed");
    return rc;
  }
  g_os->printlog_text("Colormatch file=");
  g_os->printlog_text(page.matchtable);
  g_os->printlog_text("; Curves=");
  g_os->printlog_text(page.curves_name);
  g_os->printlog_text("; Table=");
  g_os->printlog_text(page.match_section);
  g_os->printlogfile("");
  g_os->printlogfile("Report at end of pdrive_class::begin_page");
  g_support->memory_report(0);
  memset(counters, 0, sizeof counters);
  last_converted = nullptr;
  // Started after the driver has begun its page and the buffers, tables and screens exist, since
  // lines can be processed from here on.
  start_line_stage();

  rc = spool_page_start();
  if (rc) return rc;

  if (top_lines > 0) {
    // The gap between the minimum top margin and the page's margin is sent as empty lines: 375
    // thousandths of an inch at 600 dpi make 225 lines. The caller may already have filled in its
    // request, so it is saved and put back, also when sending fails.
    pdrive_request saved = request;
    request.format = PDRIVE_EMPTY;
    request.x_offset = 0;
    request.width = 0;
    request.dest_width = 0;
    request.line_count = top_lines;
    rc = send_data();
    request = saved;
    if (rc) return rc;
  }
  return 0;
}

// Runs at the start and end of a page and at the end of the access, so it must cope with any mix
// of set and null pointers.
void pdrive::free_screens() {
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) {
    if (!screens[c]) continue;
    g_os->printlogfile("pdrive::end_page: deleting halftone for channel %d", c);
    delete screens[c];
    screens[c] = nullptr;
  }
  drop(halftone_buffer);
  delete stochastic;
  stochastic = nullptr;
  drop(stochastic_matrix);
}

void pdrive::free_page_buffers() {
  drop(line_buffer);
  line_buffer_dots = 0;
  drop(bitmap_buffer);
  drop(ink_lines[0]);
  drop(ink_lines[1]);
  // Points to one of the two lines just released, so it is only cleared and not freed.
  ink_line = nullptr;
  drop(spare_buffer);
  spare_dots = 0;
}

// Carries on through every step even when one fails and returns the first error, so that a failed
// page still releases its buffers and ends at the driver.
int pdrive::end_page() {
  int first = 0;
  auto keep = [&first](int rc) {
    if (rc && !first) first = rc;
  };
  // The line in progress is finished and the stage stopped before anything else, because the
  // buffers, screens and driver it may use are released or ended below.
  keep(finish_line());
  stop_line_stage();
  if (choke_on) keep(cleanup_choke());
  free_screens();
  // Remembered and then cleared, so a second end_page does not end the driver's page or its
  // spooling again.
  const int was_open = page_open;
  page_complete = 0;
  page_open = 0;
  dither_row = 0;
  if (was_open) keep(spool_page_end_before());
  timers[PDRIVE_TIMER_TOTAL].stop();
  timers[PDRIVE_TIMER_PROFILE].print("Profile");
  timers[PDRIVE_TIMER_COLOR].print("Color");
  if (page.halftone) timers[PDRIVE_TIMER_HALFTONE].print("Halftone");
  timers[PDRIVE_TIMER_DITHER].print("Dither");
  timers[PDRIVE_TIMER_PRINT].print("Print");
  timers[PDRIVE_TIMER_TOTAL].print("Total");
  g_os->printlog("Line counters: skip=%d; bitmap=%d; ", counters[PDRIVE_COUNT_SKIP], counters[PDRIVE_COUNT_BITMAP]);
  g_os->printlogfile("others=%d; 8bit=%d; white=%d; b/w=%d", counters[PDRIVE_COUNT_OTHERS], counters[PDRIVE_COUNT_8BIT],
                     counters[PDRIVE_COUNT_WHITE], counters[PDRIVE_COUNT_BW]);
  free_page_buffers();
  drop(color_adjust);  // callers set it again before each page
  // The spooling steps enclose the driver's own page end: one has run above, before it, and the
  // other follows it.
  if (was_open && driver) {
    keep(driver->end_page());
    keep(spool_page_end_after());
  }
  if (dither) dither->end_page();
  if (colour) colour->end_page();
  // The reader's match data goes last, after the driver, the ditherer and the colour converter
  // have ended their page.
  if (reader && was_open) reader->free_match_data();
  last_converted = nullptr;
  return first;
}

// Returns 0 when no document is open, so it can be called again without harm.
int pdrive::end_document() {
  if (!driver || !document_open) return 0;
  // after a page that failed and was not ended, the line threads may still be printing:
  // the driver is the caller's again only when they stopped (the page's failure is
  // already the caller's)
  finish_line();
  stop_line_stage();
  document_open = 0;
  // a replay cycle that could not finish leaves nothing behind
  if (spool_file) {
    fclose(spool_file);
    spool_file = nullptr;
  }
  // The driver's document is ended even when the spooling reports an error; that first error is
  // then the one returned.
  int first = spool_document_end();
  int rc = driver->end_document();
  return first ? first : rc;
}

// Releases everything the access holds and copes with parts that were never created. Only the
// result of closing the port is returned. The object can begin another access afterwards, since
// the pointers are null again.
int pdrive::end_access() {
  finish_line();
  stop_line_stage();
  delete colour;
  colour = nullptr;
  delete dither;
  dither = nullptr;
  drop(color_adjust);
  drop(scale_array);
  // The sizes are reset together with the array they describe, so they cannot be taken for those
  // of an array that is gone.
  scale_source = scale_destination = -1;
  free_page_buffers();
  free_screens();
  drop_choke();
  if (spool_file) {
    fclose(spool_file);
    spool_file = nullptr;
  }
  tumble_delete_files();
  drop(read_buffer);
  read_buffer_size = 0;
  if (reader) reader->close_description_file();
  // The driver was handed the port, so it is deleted while the port still exists; the port is
  // closed after that.
  delete driver;
  driver = nullptr;
  int rc = port ? port->close() : 0;
  delete reader;
  reader = nullptr;
  delete port;
  port = nullptr;
  return rc;
}

uint64_t pdrive::get_bytes_written() {
  // the line stage may be writing: its result stays for the next line to report
  wait_line();
  return port ? port->get_bytes_written(0) : 0;
}

// Takes a copy, so what begin_page changes in the profile settings does not reach the caller's
// record. Null leaves the current settings alone. Without memory the failure is only logged, and
// the page prints without adjustments. end_page drops the copy, so this has to be called between
// pages, before begin_page.
void pdrive::set_color_params(const color_params *params) {
  if (!params) return;
  if (!color_adjust) {
    color_adjust = static_cast<color_params *>(g_support->newmem(sizeof(color_params), "pdrive::set_color_params"));
    if (!color_adjust) {
      g_os->fatal("pdrive::set_color_params: out of memory");
      return;
    }
  }
  *color_adjust = *params;
}

// Needs the page table of the colour converter and returns null without it. The result is a member
// that the next call overwrites. The count is limited to 32, while the arrays are copied whole, so
// both records must keep the same array sizes.
const measured_patches_record *pdrive::get_measured_patches() {
  const matchtable *t = colour ? colour->get_page_table() : nullptr;
  if (!t) return nullptr;
  const uint16_t n = t->measured_refs.count < 32 ? t->measured_refs.count : 32;
  patches.count = n;
  memcpy(patches.measured, t->measured_refs.entry, sizeof patches.measured);
  memcpy(patches.printed, t->printed_refs.entry, sizeof patches.printed);
  return &patches;
}

const preview_table *pdrive::get_preview_table() {
  const table_preview *p = colour ? colour->get_preview_record() : nullptr;
  if (!p) return nullptr;
  preview.grid_size = p->grid_size;
  preview.entries = p->entries;
  preview.capacity = p->capacity;
  preview.valid = p->work;
  for (int k = 0; k < 3; ++k) preview.lab[k] = p->lab[k];
  preview.cmyk_input = p->cmyk_input;
  // Grey and proof are told apart by the colour mode alone; modes 0, 1 and 5 count as grey, 4 and
  // 6 as proof, and the remaining ones as neither.
  preview.grey = page.color_mode == 0 || page.color_mode == 1 || page.color_mode == 5;
  preview.proof = page.color_mode == 4 || page.color_mode == 6;
  preview.rgb_stream = (input_mode & 0x0F) == 0;
  memcpy(preview.tone_curve, p->tone_curve, sizeof preview.tone_curve);
  // Stays empty unless the input is CMYK and the reader finds the profile; a missing profile is
  // not an error for the preview. Without colour settings the lookup uses id 0.
  preview.cmyk_profile[0] = 0;
  if (p->cmyk_input && reader) {
    const int32_t id = color_adjust ? color_adjust->profile.cmykspace : 0;
    char name[OS_PATH_SIZE] = {};
    if (reader->get_input_profile(1, id, name) == 0) g_support->safe_strcpy(preview.cmyk_profile, name, sizeof preview.cmyk_profile);
  }
  return &preview;
}

// Cleared first, so without a colour converter the amounts are 0. When both application
// resolutions are at least 300 dpi, each amount is divided by its channel's saturation in per
// cent: 400 at a saturation of 80 becomes 400 * 100 / 80 = 500. A saturation of 0 leaves the
// amount as it is.
void pdrive::get_ink_usage(ink_usage_record *record) {
  if (!record) return;
  memset(record, 0, sizeof *record);
  if (colour) colour->get_ink_usage(record);
  if (dither_info) {
    record->black_code = dither_info->black_code;
    record->driver_flag = dither_info->driver_flag;
  }
  // the curves belong to the reader and are gone after the page end: their saturations were kept
  if (page.app_dpi_x >= 300 && page.app_dpi_y >= 300)
    for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c)
      if (channel_saturation[c]) record->channel[c] = record->channel[c] * 100 / channel_saturation[c];
}

// Opens the printer for control requests instead of pages. Duplex is cleared before the document
// info is completed. After a failure the objects made so far remain until end_control.
int pdrive::begin_control(FILE *stream) {
  doc.duplex_id = 0;
  int rc = access_printer(stream, nullptr, nullptr);
  if (rc) return rc;
  rc = reader->complete_controlinfo(&control);
  if (rc) {
    g_os->fatal("pdrive::printer_control: can't complete controlinfo");
    return rc;
  }
  rc = driver->begin_control(port, &doc, &control);
  if (rc) {
    g_os->fatal("pdrive::begin_control: printer->begin_control failed");
    return RES_NO_MEMORY;
  }
  return 0;
}

int pdrive::printer_control(control_request *req) { return driver ? driver->printer_control(req) : RES_BAD_DATA; }

// Ends what begin_control opened, in the same order as end_access: driver, then port, then reader.
// An error from the driver takes precedence over one from closing the port, but the port is closed
// in either case.
int pdrive::end_control() {
  int first = driver ? driver->end_control() : 0;
  if (reader) reader->close_description_file();
  delete driver;
  driver = nullptr;
  int rc = port ? port->close() : 0;
  if (!first) first = rc;
  delete reader;
  reader = nullptr;
  delete port;
  port = nullptr;
  return first;
}

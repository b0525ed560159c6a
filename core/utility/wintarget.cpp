/*
 * Prints a colour chart on a Windows printer, either as raw spooler data or as raster lines
 * through GDI. The caller stores the chart request first and then calls print_target, which opens
 * the progress stream, lets run do the work and reports its result. In run, cmmtarget draws the
 * page through pdrive, and pdrive hands its output to raw_write or gdi_write as a callback. The
 * first error is kept in rc, later steps are skipped because of it, and the closing steps still
 * take place.
 */
#include "core/utility/wintarget.h"

#include <cstring>
#include <new>

#include "core/utility/cmmtarget.h"
#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "core/os/winprinter.h"
#include "core/raster/pdrive.h"
#include "platform/win32.h"

namespace {

// the marker that leaves a DEVMODE setting as the stored one has it
const int32_t unchanged = 0xF10A;

// colour mode and halftone values of the screen-printing charts that the raster
// pipeline does not define, mapped to its nearest ones: multi-black screens print as
// grey photo (5), halftone 3 as screens per channel (1)
const int32_t screen_colour_mode_multiblack = 5;
const int32_t screen_halftone = 1;

}  // namespace

// Only the pointer to the pipe name is kept, so the caller's string has to stay valid until
// print_target has opened it. The request starts as zeros, which is what a run uses when no record
// is set.
wintarget::wintarget(const char *pipe, int32_t, int32_t) : progress_pipe(pipe), access(nullptr) {
  memset(&request, 0, sizeof request);
  memset(&gdi_lines, 0, sizeof gdi_lines);
}

wintarget::~wintarget() {
  delete access;
  if (gdi_lines.line) g_support->memfree(gdi_lines.line);
}

int wintarget::set_chart_request(const chart_request *record) {
  // A null record leaves the request as it was and still counts as success.
  if (record) request = *record;
  return 0;
}

int32_t wintarget::raw_write(const void *data, uint32_t length, void *handle) {
  if (!handle) return 0;
  return g_os->write_raw_printer(handle, data, length);
}

int32_t wintarget::gdi_write(const void *data, uint32_t length, void *handle) {
  wintarget_gdi_lines *lines = static_cast<wintarget_gdi_lines *>(handle);
  if (!lines || !lines->printer) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Before run knows the page's line width there is no line buffer, and a block goes to the
  // printer as it came.
  if (!lines->line_bytes || !lines->line)
    return lines->printer->print_line(p, static_cast<int>(length)) == 0 ? RES_OK : RES_WRITE_FAILED;
  // Blocks and lines need not match in size. With line_bytes 300, fill 250 and a block of 400, the
  // first 50 bytes complete a line, the next 300 make another and the last 50 wait in the buffer
  // for the next block.
  while (length > 0) {
    uint32_t take = lines->line_bytes - lines->fill;
    if (take > length) take = length;
    memcpy(lines->line + lines->fill, p, take);
    lines->fill += take, p += take, length -= take;
    if (lines->fill == lines->line_bytes) {
      lines->fill = 0;
      if (lines->printer->print_line(lines->line, static_cast<int>(lines->line_bytes)) != 0) return RES_WRITE_FAILED;
    }
  }
  return RES_OK;
}

int wintarget::print_target(const char *printer_name, int gdi) {
  // the dialog's pipe (or a file) by its name
  FILE *progress = progress_pipe && progress_pipe[0] ? g_os->open_pipe_stream(progress_pipe, "a") : nullptr;
  // Unbuffered, so that each progress line reaches the reading end when it is written and not only
  // when the stream is closed.
  if (progress) setvbuf(progress, nullptr, _IONBF, 0);
  const int rc = run(printer_name ? printer_name : "", gdi, progress);
  if (progress) {
    // the dialog's end-of-run line, for failures before the chart began as well
    fprintf(progress, "RESULT %d\n", rc);
    fclose(progress);
  }
  return rc;
}

// Owns everything it opens: the access, the chart, the spooler handle or GDI printer and the line
// buffer are all released before it returns. A null progress stream is passed on to the chart as
// it is.
int wintarget::run(const char *printer_name, int gdi, FILE *progress) {
  delete access;
  access = new (std::nothrow) pdrive();
  if (!access) {
    g_os->errormessage("wintarget::print_target: could not allocate classes");
    return RES_NO_MEMORY;
  }
  cmmtarget *chart = new (std::nothrow) cmmtarget(access, progress);
  if (!chart) {
    g_os->errormessage("wintarget::print_target: could not allocate cmmtarget class");
    delete access;
    access = nullptr;
    return RES_NO_MEMORY;
  }
  access->init_access();
  orv_format(access->doc.description_name, sizeof access->doc.description_name, "%s", request.driver_name);
  access->doc.copies = 1;
  access->doc.duplex_id = 0;
  access->doc.manual_duplex = 0;
  access->doc.windows_printer = gdi ? 1 : 0;

  void *raw = nullptr;
  winprinter *printer = nullptr;
  int rc = 0;
  if (!gdi) {
    raw = g_os->open_raw_printer(printer_name, WINTARGET_DOCUMENT, nullptr);
    if (!raw) {
      g_os->fatal("wintarget::print_target: could not open windows printer");
      g_os->printlog_text(printer_name);
      rc = RES_NO_FILE;
    } else {
      rc = access->begin_access_callback(raw_write, raw);
    }
  } else {
    orv_format(access->doc.windows_printer_name, sizeof access->doc.windows_printer_name, "%s", printer_name);
    unsigned char *devmode = nullptr;
    int32_t public_len = 0, private_len = 0;
    qvfile_class reader;
    if (reader.get_windows_devmode(request.paper_id, &devmode, &public_len, &private_len) != 0 || !devmode) {
      g_os->fatal("wintarget::print_target: pdrive->get_windows_devmode() failed");
      rc = RES_BAD_DATA;
    } else {
      printer = new (std::nothrow) winprinter();
      winprinter_settings settings;
      memset(&settings, 0, sizeof settings);
      settings.color = 1;
      settings.copies = 1;
      // With the marker these three settings keep what the paper's stored DEVMODE says; only
      // colour, copies, page size and input bin are given here.
      settings.color_management = settings.media_type = settings.quality = unchanged;
      settings.page_size = request.windows_ids[3];
      settings.input_bin = request.windows_ids[2];
      if (!printer) {
        rc = RES_NO_MEMORY;
      } else if (printer->set_printer_settings(printer_name, &settings, reinterpret_cast<const DEVMODEW *>(devmode), public_len,
                                               private_len) != 0) {
        g_os->fatal("wintarget::print_target: gdi_printer->set_printer_settings() failed");
        g_os->printlog_text(printer_name);
        rc = RES_NO_FILE;
      }
      // The reader allocated this block, and it is given back here whether or not the printer
      // object could be made and set up.
      g_support->memfree(devmode);
      if (rc == 0 && printer->start_document(printer_name, WINTARGET_DOCUMENT, nullptr) != 0) {
        g_os->fatal("wintarget::print_target: could not open gdi printer");
        g_os->printlog_text(printer_name);
        rc = RES_NO_FILE;
      }
      gdi_lines.printer = printer;
      // A zero line_bytes keeps gdi_write in its pass-through mode until the page has been worked
      // out below.
      gdi_lines.line_bytes = gdi_lines.fill = 0;
      if (rc == 0) rc = access->begin_access_callback(gdi_write, &gdi_lines);
    }
  }
  const bool opened = rc == 0;
  if (rc && (raw || printer)) g_os->fatal("wintarget::print_target: printer driver not found");
  if (rc == 0) {
    rc = access->begin_document();
    // The page record is filled even if begin_document failed; the tests of rc further down then
    // skip complete_pageinfo and the chart.
    pageinfo &pg = access->page;
    pg.page_number = 1;
    pg.color_mode = 2;
    pg.cartridge_id = request.cartridge_id;
    pg.paper_id = request.paper_id;
    pg.quality_id = request.quality_id;
    pg.feed_id = request.feed_id;
    pg.tray_id = request.tray_id;
    pg.dithering = request.dithering_id;
    pg.pagesize_id = request.page_size;
    pg.mirror = pg.flip = 0;
    // A screen request replaces the colour mode 2 set above: screen[6] nonzero gives mode 5, zero
    // gives mode 0. The remaining entries carry the screen's own values into the page.
    if (request.screen[0]) {
      pg.color_mode = request.screen[6] ? screen_colour_mode_multiblack : 0;
      pg.halftone = screen_halftone;
      pg.screen_values[0] = request.screen[1];
      pg.screen_values[1] = request.screen[2];
      pg.lpi[0] = request.screen[3];
      pg.angle[0] = request.screen[4];
      pg.dot_shape = request.screen[5];
      pg.screen_cartridge = request.screen[7];
    }
    if (gdi) {
      // For GDI the page is described by the request's geometry instead of by ids: resolution,
      // size and margins are set directly, and the quality and page size ids are cleared. This has
      // to precede complete_pageinfo, after which the line width is read. Each margin is also set
      // as its own minimum, so both agree.
      pg.quality_id = 0;
      pg.app_dpi_x = pg.printer_dpi_x = pg.dither_dpi_x = request.geometry[6];
      pg.app_dpi_y = pg.printer_dpi_y = pg.dither_dpi_y = request.geometry[7];
      pg.pagesize_id = 0;
      access->set_page_size(request.geometry[0], request.geometry[1], 0);
      pg.margin_left = pg.min_margin_left = request.geometry[2];
      pg.margin_right = pg.min_margin_right = request.geometry[3];
      pg.margin_top = pg.min_margin_top = request.geometry[4];
      pg.margin_bottom = pg.min_margin_bottom = request.geometry[5];
    }
    if (rc == 0) rc = access->complete_pageinfo();
    if (rc) g_os->fatal("wintarget::print_target: begin_document failed");
    if (rc == 0 && gdi) {
      const int32_t info[7] = {0, request.geometry[7], request.geometry[7], pg.x_offset, pg.y_offset, pg.line_width, pg.page_height};
      printer->set_page_info(info);
      // RGB lines of the page's width
      if (gdi_lines.line) g_support->memfree(gdi_lines.line);
      // Three bytes per pixel, so a line width of 2480 gives 7440 bytes. A width of zero or less
      // gives no buffer, and gdi_write goes on passing blocks unchanged.
      gdi_lines.line_bytes = pg.line_width > 0 ? static_cast<uint32_t>(pg.line_width) * 3 : 0;
      gdi_lines.line = gdi_lines.line_bytes
                           ? static_cast<uint8_t *>(g_support->newmem(gdi_lines.line_bytes, "wintarget::print_target(line)"))
                           : nullptr;
      gdi_lines.fill = 0;
      if (gdi_lines.line_bytes && !gdi_lines.line) rc = RES_NO_MEMORY;
    }
    if (rc == 0) {
      chart_options options;
      memset(&options, 0, sizeof options);
      // The order of these pointers must match the order of request.strings, since the loop pairs
      // them by index.
      char *fields[7] = {options.order_number, options.customer_name, options.customer_email, options.ink_maker,
                         options.ink_name,     options.paper_maker,   options.paper_name};
      for (int k = 0; k < 7; ++k) orv_format(fields[k], CMMTARGET_TEXT_SIZE, "%s", request.strings[k]);
      options.ink_limit = request.values[0];
      options.hq_mode = request.values[1];
      options.paper_class = request.paper_class_id;
      rc = chart->print_page(request.command, &options);
    }
    // The document is ended even after a failed chart, but its result counts only if nothing
    // failed earlier.
    const int end = access->end_document();
    if (rc == 0) rc = end;
  }
  // The access ends before the spooler handle is closed or the printer deleted, because its
  // callback writes to them.
  const int end_access = access->end_access();
  if (rc == 0 && opened) rc = end_access;
  // the spooler answers TRUE when the job was closed
  if (raw && !g_os->close_raw_printer(raw) && rc == 0) rc = RES_WRITE_FAILED;
  if (printer) {
    if (opened) printer->end_document();
    delete printer;
  }
  // The printer object is gone by now; with a null pointer gdi_write returns at once instead of
  // using it.
  gdi_lines.printer = nullptr;
  if (gdi_lines.line) g_support->memfree(gdi_lines.line);
  gdi_lines.line = nullptr;
  // The chart was built on the access pointer, so it is deleted first.
  delete chart;
  delete access;
  access = nullptr;
  return rc;
}

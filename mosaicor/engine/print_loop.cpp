// The print loop: copy passes and pages of the page renderer into the print access, with
// the delayed page open, the blank back page of odd duplex documents, progress and the
// ink statistics; and the colour preflight that picks the render format and profiles.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/core.h"
#include "core/raster/ink_statistics.h"
#include "mosaicor/engine/pagerender.h"
#include "mosaicor/engine/qvfilter.h"
#include "mosaicor/engine/renderpdf.h"

namespace {

// Result of the colour analysis that preflight branches on. It is zeroed before use, so after an
// early exit single_profile is 0 and profile_path is empty.
struct preflight_colors {
  // Set when at least one document was found to be CMYK and none was anything else, so a job
  // without an analysed document does not count as all CMYK.
  int all_cmyk;
  // One distinct profile description in the whole job, however many documents share it. It is set
  // only after the second analysis succeeded, so profile_path is filled whenever this is 1.
  int single_profile;
  int single_is_cmyk;
  char description[256];
  char profile_path[OS_PATH_SIZE];
};

// Works in two rounds: the first analyses every PDF and image document and collects the distinct
// profile descriptions, the second repeats the analysis of one document with an output path, and
// only if a single description was found. A document whose analysis fails is logged as unknown and
// enters neither list.
void preflight_analyse_colors(pagerender_class *renderer, preflight_colors *out) {
  memset(out, 0, sizeof *out);
  fputs("ICC profile list\n", stderr);
  std::vector<std::string> rgb_descs, cmyk_descs;
  int first = -1;
  int first_kind = 0;
  for (const auto &d : renderer->documents()) {
    if (d.type != RENDER_DOC_PDF && d.type != RENDER_DOC_IMAGE) continue;
    renderobject_class *object =
        d.type == RENDER_DOC_IMAGE ? new (std::nothrow) renderimage_class() : new_renderpdf();
    if (!object) {
      g_os->errormessage_text((std::string("document: ") + d.path + ": no render object for its colour analysis").c_str());
      continue;
    }
    object->set_input_profiles("srgb.icc", "");
    char desc[256] = "";
    int kind = 0;
    int rc = object->analyse_colors(d.path, desc, sizeof desc, &kind, nullptr);
    std::string line = std::string("document: ") + d.path + " icc profile description: ";
    if (rc != 0) {
      line += "unknown";
    } else {
      line += desc;
      line += " color mode: ";
      line += kind == 3 ? "CMYK" : kind == 2 ? "RGB" : "OTHER";
      // Kind 3 goes to the CMYK list and every other kind, also one logged as OTHER, to the second
      // list, so one such document is enough to keep all_cmyk at 0.
      auto &list = kind == 3 ? cmyk_descs : rgb_descs;
      // Descriptions are compared as text within their own list: three RGB images with the same
      // description leave one entry and still count as a single profile, while the same text in
      // both lists counts as two.
      bool seen = false;
      for (auto &s : list) seen |= s == desc;
      if (!seen) list.push_back(desc);
      if (first < 0) first = d.doc_id, first_kind = kind;
    }
    g_os->printlog_text(line.c_str());
    g_os->printlogfile("");
    delete object;
  }
  out->all_cmyk = !cmyk_descs.empty() && rgb_descs.empty();
  if (cmyk_descs.size() + rgb_descs.size() == 1 && first >= 0) {
    char temp[OS_PATH_SIZE];
    // Without a temporary name the function stops here; all_cmyk is already valid and
    // single_profile stays 0, so the caller keeps its standard profiles.
    if (g_os->get_temp_filename(temp) != 0) return;
    std::string path = std::string(temp) + ".icc";
    g_os->delete_file(temp);
    const auto &doc = renderer->documents()[first];
    renderobject_class *object =
        doc.type == RENDER_DOC_PDF ? new_renderpdf() : new (std::nothrow) renderimage_class();
    int kind = 0;
    // This call passes a path where the first round passed nullptr. The file name travels on in
    // profile_path, and preflight hands it to the renderer and to info, so the file has to outlive
    // this function.
    if (object && object->analyse_colors(doc.path, out->description, sizeof out->description, &kind, path.c_str()) == 0) {
      out->single_profile = 1;
      out->single_is_cmyk = first_kind == 3;
      snprintf(out->profile_path, sizeof out->profile_path, "%s", path.c_str());
    }
    delete object;
  }
}

// Maps the bits per pixel of a composed line to the format code of a print request. An unlisted
// depth keeps the previous code, which print_job sets to 0 at the start of each pass and carries
// from page to page.
int format_code(int bits, int previous) {
  switch (bits) {
    case 1: return PDRIVE_BITMAP;
    case 8: return PDRIVE_GREY;
    case 16: return PDRIVE_GREY16;
    case 32: return 11;
    case 64: return 17;
    default: return previous;
  }
}

}  // namespace

// Chooses one of four branches in order of priority: RGB paper, screen printing, a colour model
// with a colour cartridge, and the rest. It must run before the renderer is opened, because it
// sets the format and profiles the pages are composed with.
int qvfilter_class::preflight(pagerender_class *renderer) {
  renderer->set_rgb_stream(negative);
  // Without borrowed preferences only the CMYK input profile is cleared; the documents are not
  // analysed and info keeps its profiles.
  if (!prefs_borrowed) {
    renderer->set_cmyk_input_profile("");
    return 0;
  }
  // Starting values for all the branches below, which replace them only where a case calls for
  // another profile.
  set_text(&info.rgb_profile, "eciRGB_v2.icc");
  set_text(&info.cmyk_profile, "eciCMYK_v2.icc");
  preflight_colors colors;
  preflight_analyse_colors(renderer, &colors);
  const int sixteen = info.bits > 8;
  const int model = page->color_mode;
  if (request.rgb_paper) {
    if (request.no_color_management) renderer->set_output_mode_value(0);
    page->color_mode = 2;
    renderer->set_format(sixteen ? RENDER_FORMAT_RGB16 : RENDER_FORMAT_RGB8);
    renderer->set_rgb_output_profile("eciRGB_v2.icc");
    // In each branch that calls it, setup_color_params comes last, after color_mode and the
    // profiles in info have their final values.
    setup_color_params();
  } else if (request.screen_printing) {
    // Cleared first, so that the flag is 1 only for a job whose analysed documents are all CMYK;
    // any other screen job is rendered in grey with the sRGB profile.
    info.cmyk_screen = 0;
    renderer->set_eps_bitmap(adjust->screen_mode == 3 || adjust->screen_mode == 4);
    renderer->set_cmyk_input_profile("");
    if (colors.all_cmyk) {
      g_os->printlogfile("qvpfilter::preflight: screen printing only CMYK objects, switching to CMYK mode");
      renderer->set_format(sixteen ? RENDER_FORMAT_CMYK16 : RENDER_FORMAT_CMYK8);
      info.cmyk_screen = 1;
    } else {
      renderer->set_format(sixteen ? RENDER_FORMAT_GREY16 : RENDER_FORMAT_GREY8);
      set_text(&info.rgb_profile, "srgb.icc");
      renderer->set_rgb_output_profile("srgb.icc");
    }
    setup_color_params();
  } else if ((model == 2 || model == 3 || model == 4 || model == 6 || model > 7) && page->cartridge_color) {
    if (request.no_color_management) renderer->set_output_mode_value(0);
    // Models 3 and above 7 reach this branch but never switch. For model 2 with CMYK documents of
    // two different profiles, color_mode becomes 4 and the eciCMYK profile stays; with one shared
    // profile that profile replaces it as well. Model 4 with a single RGB profile goes the other
    // way, to color_mode 2.
    if ((colors.all_cmyk || colors.single_profile) && (model == 2 || model == 4 || model == 6)) {
      if (colors.all_cmyk) {
        if (model == 2) {
          g_os->printlogfile("qvpfilter::preflight: only CMYK objects, switching to CMYK mode");
          page->color_mode = 4;
          renderer->set_format(sixteen ? RENDER_FORMAT_CMYK16 : RENDER_FORMAT_CMYK8);
        }
        if (colors.single_profile) {
          g_os->printlog_text((std::string("qvpfilter::preflight: single object, switching to CMYK profile '") +
                               colors.description + "'")
                                  .c_str());
          g_os->printlogfile("");
          set_text(&info.cmyk_profile, colors.profile_path);
          renderer->set_cmyk_input_profile("");
          renderer->set_cmyk_output_profile(colors.profile_path);
        }
      } else if (colors.single_profile && !colors.single_is_cmyk) {
        g_os->printlog_text(
            (std::string("qvpfilter::preflight: single object, switching to RGB profile '") + colors.description + "'")
                .c_str());
        g_os->printlogfile("");
        page->color_mode = 2;
        set_text(&info.rgb_profile, colors.profile_path);
        renderer->set_format(sixteen ? RENDER_FORMAT_RGB16 : RENDER_FORMAT_RGB8);
        renderer->set_rgb_output_profile(colors.profile_path);
      }
      setup_color_params();
    }
  } else {
    set_text(&info.rgb_profile, "srgb.icc");
    renderer->set_rgb_output_profile("srgb.icc");
    setup_color_params();
  }
  return 0;
}

// The renderer stays the caller's, while the drive opened here is ended and deleted here. Once the
// drive is open there is no return inside the loops: failures break out with a code in result, so
// that the closing calls at the bottom are reached. The progress callback may be null.
int qvfilter_class::print_job(pagerender_class *renderer, int (*progress)(void *user, int page, int value, uint64_t bytes),
                              void *user) {
  if (!renderer) return RES_BAD_DATA;
  g_os->printlogfile("qvfilter::print_job: started, output_mode=%d collect_copies=%d", output_mode, collate);
  parse_cmd_options(options_list);
  int rc = initialize_job_options(options_list);
  if (rc) {
    g_os->printlogfile("qvfilter::print_job: initialize_job_options() failed");
    return rc;
  }
  int sequence = 0, stdin_flag = 0;
  renderer->get_modes(&sequence, &stdin_flag);
  // collated copies render the document once a copy; only a job read from standard input
  // cannot be read again, and one page needs no collating
  int collate_on = collate && copies > 1;
  if ((sequence && stdin_flag) || (!sequence && renderer->get_page_count() == 1)) collate_on = 0;
  if (preflight(renderer) != 0) g_os->printlogfile("qvfilter::print_job: preflight() failed");
  // The driver is opened with the effective collate value in the member. The job's own setting is
  // put back before rc is looked at, so it is restored after a failed open too.
  int saved_collate = collate;
  collate = collate_on;
  rc = open_printer_driver(0);
  collate = saved_collate;
  if (rc) return rc;
  if (output_job_id == -1) output_job_id = job_number;
  int passes = 1;
  if (collate_on) {
    passes = copies;
    g_os->printlogfile("copies=%d collect_copies=%d actual_copies=%d", copies, collate_on, copies);
  } else {
    g_os->printlogfile("copies=%d collect_copies=%d actual_copies=%d", copies, collate_on, 1);
  }
  int page_counter = 0;
  int aborted = 0;
  int result = 0;
  int failed_page = 0;
  int first_error = 0;
  const int instance = ink_instance_of(short_name);
  ink_job ink = {instance, user_name, adjust ? adjust->no_print : 0, 0};
  // With collating, 3 copies make 3 passes over the whole document, otherwise there is one. An
  // abort stops the remaining passes; a failed page ends only its own pass, and the next copy is
  // still tried.
  for (int pass = 0; pass < passes && !aborted; ++pass) {
    if (renderer->open() != 0) {
      g_os->errormessage("qvfilter::print_job: pagerender.open() failed");
      result = RES_BAD_DATA;
      break;
    }
    g_os->printlogfile("qvfilter::print_job: pagerender.open() success");
    int pass_pages = 0;
    // the last page's size in printer dots, for the blank back page
    int64_t last_height = 0, last_width = 0;
    int code = 0;
    result = 0;
    for (;;) {
      rc = renderer->open_page();
      if (rc) {
        if (rc != QVFILTER_NO_FURTHER_PAGE || !renderer->is_done())
          g_os->errormessage("qvfilter::print_job: pixmap.open() failed");
        result = rc;
        break;
      }
      pixmap_info *pi = renderer->get_info();
      unsigned char *palette = renderer->get_palette();
      g_os->printlogfile("qvfilter::print_job: pixmap info width=%d height=%d bpp=%d\n", pi->width, pi->height,
                         pi->bits_per_pixel);
      // The counter runs on through all passes and moves only for complete pages, so this is the
      // number of pages printed so far, starting at 0.
      drive->page.page_number = page_counter;
      if (drive->complete_pageinfo() != 0) g_os->printlogfile("qvfilter::print_job: pdrive->complete_pageinfo() failed");
      if (info.rotation == 90 || info.rotation == 270) {
        drive->page.pagesize_id = 0;
        // For a rotated page width and height change places, and the width grows by what the
        // bottom margin exceeds the larger side margin. With bottom 500, left 120 and right 100
        // that is 380; with bottom 100 the difference is negative and nothing is added.
        int extra = info.margin_bottom - (info.margin_left > info.margin_right ? info.margin_left : info.margin_right);
        drive->set_page_size(info.page_height, info.page_width + (extra > 0 ? extra : 0), 0);
      } else if (info.custom_page) {
        drive->page.pagesize_id = 0;
        drive->set_page_size(info.page_width, info.page_height, 0);
      }
      // the page's lines are composed at the job's resolution; the access takes dots at its
      // dither resolution: each line is stretched across and repeated down to fit
      const int64_t dot_x = drive->page.dither_dpi_x > 0 ? drive->page.dither_dpi_x : pi->xres;
      const int64_t dot_y = drive->page.dither_dpi_y > 0 ? drive->page.dither_dpi_y : pi->yres;
      const int64_t res_x = pi->xres > 0 ? pi->xres : dot_x, res_y = pi->yres > 0 ? pi->yres : dot_y;
      last_height = res_y > 0 ? pi->height * dot_y / res_y : pi->height;
      last_width = res_x > 0 ? pi->width * dot_x / res_x : pi->width;
      auto page_lines = [&](int64_t from, int64_t to) {  // dither lines of source lines [from, to)
        return static_cast<int32_t>(to * dot_y / res_y - from * dot_y / res_y);
      };
      int page_open = 0;
      int lines_taken = 0;
      int skipped = 0;
      int line_failed = 0;
      // the renderer rounds the page to whole lines, the access truncates: lines past the
      // access's printable height have no place on the paper
      int64_t line_limit = 0, lines_sent = 0, lines_beyond = 0;
      // Cuts a line count to the room left on the page and keeps the totals, so it must be called
      // once per block and only after begin_page. With a limit of 100 and 98 lines sent, a count
      // of 5 returns 2 and adds 3 to lines_beyond. A limit of 0 or less means no cut and no
      // counting.
      auto fit = [&](int32_t count) {
        line_limit = drive->page.printable_height;  // as the opened page has it
        if (line_limit <= 0) return count;
        const int64_t room = line_limit - lines_sent > 0 ? line_limit - lines_sent : 0;
        const int32_t taken = count < room ? count : static_cast<int32_t>(room);
        lines_beyond += count - taken;
        lines_sent += taken;
        return taken;
      };
      for (int y = 0; y < pi->height; ++y) {
        unsigned char *line = renderer->get_scanline();
        if (!line) {
          g_os->errormessage("qvfilter::print_job: pixmap.get_scanline() failed");
          line_failed = RES_BAD_DATA;
          break;
        }
        ++lines_taken;
        // a source that failed leaves the page incomplete: its remaining lines are not
        // walked through (a refused page can be hundreds of inches long)
        if (renderer->get_page_error()) break;
        // Lines before the first content are only counted. A page that stays empty to its end is
        // therefore never opened: it uses no paper and is not counted, not even for the duplex
        // check.
        if (!page_open && renderer->page_is_empty()) {
          ++skipped;
          continue;
        }
        if (!page_open) {
          g_os->printlogfile("qvfilter::print_job: delayed page open");
          // The first page needs no page change. As the counter is not reset between passes, the
          // first page of a later copy does get one.
          if (page_counter > 0) {
            if (output_mode == QVFILTER_OUT_QUEUE && raw_handle)
              g_os->new_raw_page(raw_handle);
            else if (gdi)
              gdi->new_page();
          }
          drive->set_color_params(colors);
          if (drive->begin_page() != 0) {
            g_os->errormessage("qvfilter::print_job: pdrive->begin_page() failed");
            g_os->printlogfile("qvfilter::print_job: page %d: %d lines successfully read", page_counter, lines_taken);
            line_failed = RES_BAD_DATA;
            break;
          }
          // Set as soon as begin_page succeeded, so that a failure from here on still leads to
          // end_page, while a failed begin_page does not.
          page_open = 1;
          if (skipped > 0) {
            memset(&drive->request, 0, sizeof drive->request);
            drive->request.format = PDRIVE_EMPTY;
            drive->request.width = 1;
            drive->request.dest_width = 1;
            // The leading blank lines go out as one empty block. At this point y equals skipped,
            // so the block ends exactly where page_lines(y, y + 1) goes on below, and the content
            // keeps its height on the paper.
            drive->request.line_count = fit(page_lines(0, skipped));
            if (drive->request.line_count > 0 && drive->send_data() != 0) {
              g_os->errormessage("qvfilter::print_job: pdrive->senddata() failed");
              g_os->printlogfile("qvfilter::print_job: page %d: %d lines successfully read", page_counter, lines_taken);
              line_failed = RES_WRITE_FAILED;
              break;
            }
          }
        }
        int width = pi->width;
        // Rounded to the nearest dot: 1000 pixels at 300 dpi become 1200 dots at 360 dpi. If the
        // access takes only 1100, the source width is cut to 916 pixels, so the right edge is
        // cropped and the scale stays the same.
        int dest = static_cast<int>((width * dot_x + res_x / 2) / res_x);
        if (drive->page.line_width > 0 && dest > drive->page.line_width) {
          dest = drive->page.line_width;
          width = static_cast<int>(dest * res_x / dot_x);
        }
        code = format_code(pi->bits_per_pixel, code);
        int32_t count = fit(page_lines(y, y + 1));
        // Changes the renderer's line in place, which is possible only because page_is_empty was
        // asked before. A 64-bit pixel has two bytes per sample, so two bytes are cleared there.
        if (!pi->cmyk && (pi->bits_per_pixel == 32 || pi->bits_per_pixel == 64)) {
          // the first sample of an RGB pixel marks where a source drew; to the access it
          // would be extra black ink
          if (pi->bits_per_pixel == 32)
            for (int i = 0; i < width; ++i) line[4 * i] = 0;
          else
            for (int i = 0; i < width; ++i) line[8 * i] = line[8 * i + 1] = 0;
        }
        // Every request starts from zero, so nothing of an earlier block, such as its data pointer
        // or offset, is carried into this one.
        memset(&drive->request, 0, sizeof drive->request);
        drive->request.format = code;
        drive->request.width = width;
        drive->request.dest_width = dest;
        drive->request.line_count = count;
        drive->request.x_offset = 0;
        drive->request.data = line;
        drive->request.palette = palette;
        // A count of 0 is normal, either because the access has a coarser resolution or because
        // the printable height is used up; the line is then dropped without an error.
        if (count > 0 && drive->send_data() != 0) {
          g_os->errormessage("qvfilter::print_job: pdrive->senddata() failed");
          // a line the printer did not get makes the page and the job fail
          line_failed = RES_WRITE_FAILED;
          break;
        }
        // Reports every 127th line and the last one, but not the blank lines skipped above. For a
        // page of 1000 lines, y = 127 reports 12 percent and y = 999 reports 100. A negative
        // answer aborts the job.
        if (progress && (y % 127 == 0 || y == pi->height - 1)) {
          if (progress(user, page_counter, 100 * (y + 1) / pi->height, drive->get_bytes_written()) < 0) {
            g_os->errormessage("qvfilter::print_job: callback aborted");
            aborted = 1;
            // the page stopped short: it is not counted as printed
            line_failed = RES_USER_ABORT;
            break;
          }
        }
      }
      g_os->printlogfile("qvfilter::print_job: page %d: %d lines successfully read", page_counter, lines_taken);
      if (lines_beyond > 0)
        g_os->printlogfile("qvfilter::print_job: page %d: %d lines below the printable height of %d lines not printed",
                           page_counter, static_cast<int>(lines_beyond), static_cast<int>(line_limit));
      // a source that failed while this page was drawn leaves it incomplete
      int page_error = renderer->get_page_error();
      // A failure already noted for this page keeps its own code; the source's error is taken only
      // when sending went well.
      if (page_error && !line_failed) {
        g_os->errormessage("qvfilter::print_job: the page is incomplete, its source failed (%d)", page_error);
        line_failed = page_error;
      }
      if (page_open) {
        if (!line_failed) {
          // Ink is booked before end_page and only for a page without a failure, so an incomplete
          // page does not enter the statistics.
          qvjob::update_ink(drive, 0, ink);
          qvjob::update_ink(drive, 1, ink);
        }
        int end = drive->end_page();
        if (end != 0) {
          result = end;
          break;
        }
        if (!line_failed) {
          ++page_counter;
          ++pass_pages;
        } else {
          ++failed_page;
        }
      }
      if (line_failed) result = line_failed;
      renderer->end_page();
      // When the renderer is done the pass ends here with result 0; otherwise the next open_page
      // reports the end with QVFILTER_NO_FURTHER_PAGE. Both count as success further down.
      if (line_failed || aborted || renderer->is_done()) break;
    }
    if (renderer->get_error() && (result == 0 || result == QVFILTER_NO_FURTHER_PAGE)) result = renderer->get_error();
    // Checked for each pass by itself, so that every collated copy fills its last sheet: 3 printed
    // pages get a blank fourth, 4 get none.
    if (doc->duplex_id != 0 && (pass_pages & 1) && !aborted) {
      g_os->errormessage("qvfilter::print_job: adding blank page to odd-page duplex doc");
      if (drive->begin_page() == 0) {
        static const unsigned char blank_palette[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
        static const unsigned char dot[1] = {0xC0};
        memset(&drive->request, 0, sizeof drive->request);
        drive->request.format = PDRIVE_EMPTY;
        drive->request.width = 1;
        drive->request.dest_width = 1;
        drive->request.line_count = static_cast<int32_t>(last_height / 2);
        // Moves down half the page with an empty block, for example 1800 of 3600 lines, then the
        // loop sends two small one-line bitmaps at half the width. The first failed send stops the
        // loop, but end_page still follows because the page is open.
        int brc = last_height / 2 > 0 ? drive->send_data() : 0;
        for (int i = 0; i < 2 && brc == 0; ++i) {
          memset(&drive->request, 0, sizeof drive->request);
          drive->request.format = PDRIVE_BITMAP;
          drive->request.width = 2;
          drive->request.dest_width = 2;
          drive->request.line_count = 1;
          drive->request.x_offset = static_cast<int32_t>(last_width / 2);
          drive->request.data = dot;
          drive->request.palette = blank_palette;
          brc = drive->send_data();
        }
        int end = drive->end_page();
        // The send error takes precedence over the code of end_page. If both are 0, result keeps
        // what the pass itself ended with.
        if (brc) end = brc;
        if (end) result = end;
      }
    }
    renderer->close();
    // a pass that failed is the job's failure even when a later pass went well
    if (result != 0 && result != QVFILTER_NO_FURTHER_PAGE && !first_error) first_error = result;
  }
  // Each pass resets result, so the failure of an early copy would be lost behind a good last copy
  // without this.
  if (first_error && (result == 0 || result == QVFILTER_NO_FURTHER_PAGE)) result = first_error;
  drive->end_document();
  drive->end_access();
  delete drive;
  drive = nullptr;
  g_os->printlogfile("qvfilter::print_job: %d pages successfully printed", page_counter);
  if (failed_page) g_os->errormessage("qvfilter::print_job: %d pages incomplete", failed_page);
  // An abort by the user outranks any other error, and it is returned only after the drive has
  // been closed and deleted.
  if (aborted) return RES_USER_ABORT;
  if (result == QVFILTER_NO_FURTHER_PAGE) result = 0;
  // a job without a page printed nothing, which is no success
  if (result == 0 && page_counter == 0 && !failed_page) {
    g_os->errormessage("qvfilter::print_job: the job has no pages, nothing printed");
    result = QVFILTER_NO_PAGES;
  }
  return result;
}

// The job description from a probe access, the pipeline access of a job and its output:
// standard output, a file, a raw job on a print queue or a GDI printer.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/utility/job_output.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/qvfilter.h"

// Without a stream the data is dropped and counts as written; a short write is reported as
// RES_WRITE_FAILED.
int write_bytes(const void *data, uint32_t length, void *stream) {
  if (!stream) return 0;
  return fwrite(data, 1, length, static_cast<FILE *>(stream)) == length ? 0 : RES_WRITE_FAILED;
}

// Reporting success lets a probe access run through the driver as usual without producing output.
int discard_write_callback(const void *, uint32_t, void *) { return 0; }

// Replaces any driver that is still open. For a real job open_printer must have run first, since
// the output stream, GDI object or queue handle it sets is picked up here; a probe needs none of
// them. The access is begun first, then the document, and only then are colours, page fields and
// input mode set.
int qvfilter_class::open_printer_driver(int probe) {
  delete drive;
  drive = new (std::nothrow) pdrive();
  if (!drive) {
    g_os->errormessage("qvfilter::open_printer_driver: could not allocate classes");
    return RES_NO_MEMORY;
  }
  docinfo &d = drive->doc;
  g_support->safe_strcpy(d.job_name, job_name ? job_name : "", sizeof d.job_name);
  g_support->safe_strcpy(d.user_name, user_name ? user_name : "", sizeof d.user_name);
  // A collated job asks the driver for one copy only, so 3 collated copies give 1 here. The full
  // count still goes out as info.copies. Without collation, a count of zero or less becomes 1.
  d.copies = collate ? 1 : (copies > 0 ? copies : 1);
  d.collate = collate;
  // A negative id means that no duplex mode was chosen and is passed as 0.
  d.duplex_id = doc->duplex_id < 0 ? 0 : doc->duplex_id;
  d.duplex_adjust = doc->duplex_adjust;
  d.manual_duplex = adjust->duplex_variant;
  g_support->safe_strcpy(d.description_name, doc->description_name, sizeof d.description_name);
  d.windows_printer = gdi_printer ? 1 : 0;
  g_support->safe_strcpy(d.windows_printer_name, gdi_printer && output_printer ? output_printer : "",
                         sizeof d.windows_printer_name);

  // The default serves standard output and files alike, as both write to output_stream. The probe
  // is tested first so that it cannot reach an open output.
  port_write_callback callback = write_bytes;
  void *user = output_stream;
  if (probe) {
    callback = discard_write_callback;
    // A GDI object goes before the raw handle, because open_printer returns without setting
    // raw_handle when it opens a GDI printer.
    user = nullptr;
  } else if (output_mode == QVFILTER_OUT_QUEUE && gdi) {
    callback = gdi_write_callback;
    user = gdi;
  } else if (output_mode == QVFILTER_OUT_QUEUE) {
    callback = queue_write_callback;
    user = raw_handle;
  } else if (output_mode == QVFILTER_OUT_SOCKET || output_mode == QVFILTER_OUT_SOCKET_QUEUE) {
    callback = discard_write_callback;
    user = reinterpret_cast<void *>(static_cast<intptr_t>(socket_number));
  }
  int rc = drive->begin_access_callback(callback, user);
  if (rc != 0) {
    g_os->fatal("qvfilter_class::open_printer_driver: begin_access_callback failed - printer driver not found?");
    return rc;
  }
  rc = drive->begin_document();
  if (rc != 0) {
    g_os->fatal("qvfilter_class::open_printer_driver: begin_document failed");
    return rc;
  }
  // Works on a copy, so the probe's changes do not reach the job's own colour settings.
  color_params params = *colors;
  if (probe) {
    params.profile.own_rgb_profile = 0;
    params.profile.colorspace = 5;
    g_os->get_monitor_profile(params.profile.rgb_profile);
    // Mirrors the value around 65: 50 becomes 80.
    params.profile.daylight = 130 - params.profile.daylight;
  }
  drive->set_color_params(&params);

  // the page fields the options set
  pageinfo &p = drive->page;
  p.mirror = page->mirror;
  p.color_mode = page->color_mode;
  // The probe then counts as RGB: cmyk below becomes 0 and fill_job_info reports the model as
  // "RGB", unless screen printing takes its choice from info.cmyk_screen.
  if (probe && prefs_borrowed && (p.color_mode == 4 || p.color_mode == 6)) p.color_mode = 2;
  p.dithering = page->dithering;
  p.cartridge_id = page->cartridge_id;
  p.cartridge_color = page->cartridge_color;
  p.paper_id = page->paper_id;
  p.pagesize_id = page->pagesize_id;
  p.quality_id = page->quality_id;
  p.select_by_resolution = request.resolution_given;
  // The resolution fields are written only when the request named a resolution; otherwise the
  // values already in the driver's page stay.
  if (request.resolution_given) {
    p.app_dpi_x = request.resolution_x;
    p.app_dpi_y = request.resolution_y;
    p.resolution_variant = request.resolution_subcode;
  }
  p.custom_geometry = page->custom_geometry;
  // Size and margins are taken over only for a custom geometry, so a standard page keeps those of
  // the driver.
  if (page->custom_geometry) {
    p.width = page->width;
    p.height = page->height;
    p.margin_left = page->margin_left;
    p.margin_right = page->margin_right;
    p.margin_top = page->margin_top;
    p.margin_bottom = page->margin_bottom;
  }
  p.feed_id = page->feed_id;
  p.tray_id = page->tray_id;
  p.screen_mode = page->screen_mode;
  p.halftone = request.screen_printing ? 1 : 0;
  memcpy(p.lpi, page->lpi, sizeof p.lpi);
  memcpy(p.angle, page->angle, sizeof p.angle);
  p.dot_shape = page->dot_shape;
  p.min_drop_size = page->min_drop_size;
  p.x_correction = page->x_correction;
  p.y_correction = page->y_correction;
  p.dtf_white_intensity = page->dtf_white_intensity;
  p.dtf_black_intensity = page->dtf_black_intensity;
  p.dtf_choke = page->dtf_choke;
  p.dtf_threshold = page->dtf_threshold;
  p.dtf_maskmode = page->dtf_maskmode;
  p.dtf_white_on_top = page->dtf_white_on_top;
  memcpy(p.setting_choices, page->setting_choices, sizeof p.setting_choices);

  int cmyk = (p.color_mode == 4 || p.color_mode == 6);
  // fill_job_info sets info.cmyk_screen to 0, so the flag must be set after that call to have an
  // effect here.
  if (prefs_borrowed && request.screen_printing) cmyk = info.cmyk_screen;
  drive->set_input_mode(cmyk ? 1 : 0);
  return 0;
}

// Ends the document before the access, the reverse of the opening order. Clearing the pointer
// makes a second call harmless and keeps open_printer_driver from deleting the object twice.
void qvfilter_class::close_probe_driver() {
  if (!drive) return;
  drive->end_document();
  drive->end_access();
  delete drive;
  drive = nullptr;
}

// Reads the driver's page and document fields without a null check, so it must run after a
// successful open_printer_driver and before close_probe_driver. descr, reader, adjust and colors
// must be set as well.
void qvfilter_class::fill_job_info() {
  const pageinfo &p = drive->page;
  info.copies = copies;
  info.collate = collate;
  info.orientation = orientation;
  info.created_by_acrobat = created_by_acrobat;
  set_text(&info.job_name, drive->doc.job_name);
  set_text(&info.user_name, drive->doc.user_name);
  set_text(&info.printer_name, printer_name);
  set_text(&info.printer_number, queue);
  set_text(&info.driver_name, drive->doc.description_name);
  set_text(&info.duplex_name, drive->doc.duplex_name);

  const char *model = "RGB";
  switch (p.color_mode) {
    case 0:
    case 7: {
      int sm = adjust->screen_mode;
      // With screen printing, some screen modes turn a black and white job into "GREY". The mode
      // is read from adjust, not from the page.
      model = request.screen_printing && (sm == 1 || sm == 2 || sm == 5 || sm == 6) ? "GREY" : "BW";
      break;
    }
    case 1: model = "GREY"; break;
    case 4:
    case 6: model = "CMYK"; break;
    case 5: model = "GREYPHOTO"; break;
    default: break;
  }
  set_text(&info.color_model, model);
  info.bits = adjust->color_bits;
  info.intent = colors->profile.intent;
  set_text(&info.cartridge_name, p.cartridge_name);
  set_text(&info.pagesize_name, p.pagesize_name);
  set_text(&info.media_name, p.paper_name);
  set_text(&info.resolution_name, p.mode_name);
  set_text(&info.inputslot_name, p.feed_name);
  set_text(&info.outputbin_name, p.tray_name);
  info.quality = p.quality_id;
  info.xres = p.app_dpi_x;
  info.yres = p.app_dpi_y;
  info.custom_page = p.pagesize_id == 0;
  info.page_width = p.width;
  info.page_height = p.height;
  info.margin_left = p.margin_left;
  info.margin_right = p.margin_right;
  info.margin_top = p.margin_top;
  info.margin_bottom = p.margin_bottom;

  // a page on a roll turns when it is narrower than high and fits the rotation limit
  int roll = 0;
  // The page must use exactly this feed and the feed must be a roll; otherwise the limit becomes
  // 0, which switches the automatic rotation off.
  for (int i = 0; i < descr->feed_count; ++i)
    if (descr->feeds[i].number == p.feed_id && descr->feeds[i].is_roll) roll = 1;
  info.roll_rotation_limit = roll ? adjust->autorotate_on_roll : 0;
  int rotation = 0;
  // The extra 1 absorbs a rounding difference: a page 11693 high still turns at a limit of 11692.
  if (info.roll_rotation_limit > 0 && p.width < p.height && p.height <= info.roll_rotation_limit + 1) rotation = 90;
  // The printer's fixed rotation comes on top: 90 with a rotate_page of 180 gives 270.
  if (descr->rotate_page) rotation += descr->rotate_page;
  if (rotation > 360) rotation -= 360;
  info.rotation = rotation;

  // A disc gets a fixed square sheet instead of the driver's page size; setup_custom_page centres
  // it using half of 5511.
  if (p.cd_outer > 0) {
    info.sheet_width = info.sheet_height = 5511;
    info.sheet_left = info.sheet_right = info.sheet_top = info.sheet_bottom = 393;
  } else {
    info.sheet_width = p.width;
    info.sheet_height = p.height;
    info.sheet_left = p.margin_left;
    info.sheet_right = p.margin_right;
    info.sheet_top = p.margin_top;
    info.sheet_bottom = p.margin_bottom;
  }
  // These are defaults for an unscaled page. setup_custom_page refines them and must run after
  // them; when it finds no matching entry, they stand.
  info.document_width = info.object_width = info.sheet_width;
  info.document_height = info.object_height = info.sheet_height;
  info.object_x = info.object_y = 0;
  // The middle of the area between the margins: margins 100 and 300 on a width of 5000 give 2400.
  info.disc_center_x = (p.margin_left + p.width - p.margin_right) / 2;
  info.disc_center_y = (p.margin_top + p.height - p.margin_bottom) / 2;
  info.disc_inner = p.cd_inner;
  info.disc_outer = p.cd_outer;
  info.placement_scale_x = info.placement_scale_y = 1000;
  info.placement_offset_x = info.placement_offset_y = 0;
  info.cmyk_screen = 0;
  setup_custom_page();

  char path[OS_PATH_SIZE];
  path[0] = 0;
  // Each profile is stored only if the lookup returns 0. The first argument selects RGB (0) or
  // CMYK (1).
  if (reader->get_input_profile(0, adjust->colorspace, path) == 0) set_text(&info.rgb_profile, path);
  path[0] = 0;
  if (reader->get_input_profile(1, adjust->cmykspace, path) == 0) set_text(&info.cmyk_profile, path);
}

// Fits sheet, document and object to the type of the page size entry. It builds on the sheet size
// and disc centre that fill_job_info has just set, and returns RES_BAD_DATA before changing any of
// them when the entry is missing.
int qvfilter_class::setup_custom_page() {
  const pageinfo &p = drive->page;
  const pagesize_entry *e = nullptr;
  for (int i = 0; i < descr->pagesize_count; ++i)
    if (descr->pagesizes[i].number == p.pagesize_id) e = &descr->pagesizes[i];
  if (!e) {
    g_os->errormessage("qvfilter::setup_custom_page: no pagesize description found");
    g_os->printlogfile("pdrive->pageinfo.pagesize_id = %d, prefs_descr->num_pagesizes = %d", p.pagesize_id,
                       descr->pagesize_count);
    return RES_BAD_DATA;
  }
  int sx, sy;
  if (e->type == 1 && e->number < 1000) {
    // Scales are in thousandths, so an expansion of 3 gives 1030.
    sx = sy = 1000 + 10 * adjust->borderless_expand;
  } else {
    // The entry's scale is ten times finer and is rounded: 9996 becomes 1000, 9994 becomes 999.
    sx = (e->scale_x + 5) / 10;
    sy = (e->scale_y + 5) / 10;
  }
  // A scale of zero or less counts as 1000, which also protects the divisions by sx and sy below.
  if (sx <= 0) sx = 1000;
  if (sy <= 0) sy = 1000;
  info.object_x = e->offset_x;
  info.object_y = e->offset_y;
  const int32_t *m = descr->overprint;  // module margins: left, right, top, bottom
  if (e->type == 1) {
    // Type 1 uses the page less the module margins and centres the scaled object on it. With uw
    // 8000 and sx 1030 the object is 8240 wide and starts at -120, so it hangs over by 120 on both
    // sides. The products are formed in 64 bits to avoid overflow.
    int uw = p.width - m[0] - m[1], uh = p.height - m[2] - m[3];
    info.sheet_width = info.document_width = uw;
    info.sheet_height = info.document_height = uh;
    info.object_x += static_cast<int32_t>(static_cast<int64_t>(1000 - sx) * uw / 2000);
    info.object_y += static_cast<int32_t>(static_cast<int64_t>(1000 - sy) * uh / 2000);
    info.placement_offset_x = m[0];
    info.placement_offset_y = m[2];
    info.object_width = static_cast<int32_t>(static_cast<int64_t>(sx) * uw / 1000);
    info.object_height = static_cast<int32_t>(static_cast<int64_t>(sy) * uh / 1000);
  } else if (e->type == 2) {
    info.object_x = info.object_y = 0;
    // 2755 is half the disc sheet of 5511, so the sheet's middle lands on the disc centre: a
    // centre at 4000 gives an offset of 1245.
    info.placement_offset_x = info.disc_center_x - 2755;
    info.placement_offset_y = info.disc_center_y - 2755;
  } else {
    // Here the document shrinks or grows against the sheet: a scale of 500 on a sheet 8000 wide
    // gives a document 16000 wide.
    info.document_width = static_cast<int32_t>(static_cast<int64_t>(info.sheet_width) * 1000 / sx);
    info.document_height = static_cast<int32_t>(static_cast<int64_t>(info.sheet_height) * 1000 / sy);
  }
  info.placement_scale_x = info.placement_scale_y = 1000;
  return 0;
}

// With borrowed preferences some fields are refreshed from them on each call; otherwise the stored
// values are returned as they are. The pointer refers to a member, so the caller must not free it
// and it lives no longer than this object.
JobInfo *qvfilter_class::get_job_info() {
  if (prefs_borrowed && prefs) {
    set_text(&printer_name, prefs->get_item_strval(9));
    const char *sn = prefs->get_item_strval(10);
    g_support->safe_strcpy(short_name, sn ? sn : "", sizeof short_name);
    info.bits = 16;
    set_text(&info.printer_name, printer_name);
    char number[16];
    // A leading "qv" is skipped and the number padded to four digits: "qv12" gives "0012". A name
    // without a number gives "0000". get_status_file_path builds its file name from the result.
    orv_format(number, sizeof number, "%04d", atoi(strncmp(short_name, "qv", 2) == 0 ? short_name + 2 : short_name));
    set_text(&info.printer_number, number);
    set_text(&info.rgb_profile, "eciRGB_v2.icc");
    set_text(&info.cmyk_profile, "eciCMYK_v2.icc");
    char path[OS_PATH_SIZE];
    if (get_cmyk_profile(path) == 0) set_text(&info.cmyk_space_profile, path);
  }
  return &info;
}

// Opens the output that open_printer_driver then writes to; close_output is its counterpart. The
// job id stays -1 for standard output, for a file and on failure, as only a printer or a queue
// supplies one.
int qvfilter_class::open_printer(int32_t *job_id) {
  *job_id = -1;
  if (gdi_printer) {
    gdi = new (std::nothrow) winprinter();
    if (!gdi) return RES_NO_MEMORY;
    winprinter_settings s = win_settings;
    s.collate = collate;
    s.copies = collate ? 1 : copies;
    // Modes 0, 1 and 7 are the ones fill_job_info reports as black and white or grey. Mode 5, the
    // grey photo mode, counts as colour here.
    s.color = !(page->color_mode == 0 || page->color_mode == 1 || page->color_mode == 7);
    s.duplex = doc->duplex_id < 0 ? 0 : doc->duplex_id;
    const char *name = output_printer ? output_printer : "";
    int rc;
    // Paper ids from 1000 up need a devmode from the printer's description file; below that the
    // plain settings are enough.
    if (page->paper_id < 1000) {
      rc = gdi->set_printer_settings(name, &s, nullptr, 0, 0);
    } else {
      unsigned char *devmode = nullptr;
      int32_t pub = 0, priv = 0;
      qvfile_class temp;
      if (temp.open_description_file(name, 1) != 0 ||
          temp.get_windows_devmode(page->paper_id, &devmode, &pub, &priv) != 0 || !devmode) {
        g_os->fatal("qvfilter_class::open_printer: pdrive->get_windows_devmode() failed");
        delete gdi;
        gdi = nullptr;
        return RES_BAD_DATA;
      }
      // Media type and quality are left to the devmode.
      s.media_type = s.quality = WINPT_KEEP;
      rc = gdi->set_printer_settings(name, &s, reinterpret_cast<const DEVMODEW *>(devmode), pub, priv);
      // The devmode belongs to temp, so it is freed through temp, and only after
      // set_printer_settings has used it.
      temp.free_devmode(devmode);
    }
    DWORD id = 0;
    // Both failures fall through to the shared clean-up below, which deletes the GDI object so
    // that close_output finds nothing to end.
    if (rc != 0) {
      g_os->fatal("qvfilter_class::open_printer: gdi_printer->set_printer_settings() failed");
    } else if (gdi->start_document(name, job_name ? job_name : "", &id) != 0) {
      g_os->fatal("qvfilter_class::open_printer: could not open gdi printer");
    } else {
      *job_id = static_cast<int32_t>(id);
      output_job_id = *job_id;
      return 0;
    }
    g_os->printlog_text(name);
    g_os->printlogfile("");
    delete gdi;
    gdi = nullptr;
    return RES_NO_FILE;
  }
  switch (output_mode) {
    case QVFILTER_OUT_STDOUT:
      output_stream = stdout;
      break;
    case QVFILTER_OUT_FILE:
      // An empty or missing name is treated like a file that cannot be opened. An existing file is
      // overwritten.
      output_stream = output_file && *output_file ? fopen(output_file, "wb") : nullptr;
      if (!output_stream) return RES_NO_FILE;
      break;
    case QVFILTER_OUT_QUEUE: {
      const char *name = output_printer ? output_printer : "";
      g_os->printlog_text("qvfilter::open_printer: os->open_print_job queue=");
      g_os->printlog_text(name);
      g_os->printlogfile("");
      uint32_t id = 0;
      // An empty queue name is not passed to the system; it ends in the same error as a failed
      // open.
      raw_handle = *name ? g_os->open_raw_printer(name, job_name ? job_name : "", &id) : nullptr;
      if (!raw_handle) {
        g_os->fatal("qvfilter_class::open_printer: could not open printer queue");
        g_os->printlog_text(name);
        g_os->printlogfile("");
        return RES_NO_FILE;
      }
      *job_id = static_cast<int32_t>(id);
      break;
    }
    default:
      // a socket output would drop the printer data: refused until it exists
      g_os->errormessage("qvfilter_class::open_printer: socket output is not available, the job is refused");
      return RES_NOT_SUPPORTED;
  }
  output_job_id = *job_id;
  return 0;
}

// The GDI object is tested first because it can exist under any output mode. Clearing all pointers
// makes a second call do nothing.
void qvfilter_class::close_output(bool failed) {
  if (gdi) {
    gdi->end_document();
    delete gdi;
    gdi = nullptr;
  } else if (output_mode == QVFILTER_OUT_STDOUT && output_stream) {
    // Standard output belongs to the process, so it is flushed but not closed.
    fflush(output_stream);
  } else if (output_mode == QVFILTER_OUT_FILE && output_stream) {
    fclose(output_stream);
  } else if (output_mode == QVFILTER_OUT_QUEUE && raw_handle) {
    // A failed job is aborted instead of closed normally.
    if (failed) g_os->abort_raw_printer(raw_handle);
    else g_os->close_raw_printer(raw_handle);
  }
  output_stream = nullptr;
  raw_handle = nullptr;
}

// For printer number "0012" the path ends in status and printer0012.sta. The string comes from
// strdup, so the caller must release it with free and expect null when memory runs out.
char *qvfilter_class::get_status_file_path() {
  char path[OS_PATH_SIZE];
  g_os->get_config_dir(path);
  g_os->append_path(path, "status");
  char name[64];
  orv_format(name, sizeof name, "printer%s.sta", info.printer_number ? info.printer_number : "");
  g_os->append_path(path, name);
  g_os->printlogfile("qvfilter_class::get_status_file_path:");
  g_os->printlog_text(path);
  g_os->printlogfile("");
  return strdup(path);
}

// Returns 1 with an empty buffer unless the preferences select mode 4 or 6, the two CMYK modes.
// The buffer must have room for a full path, as in the other profile getters.
int qvfilter_class::get_proof_cmyk_profile(char *buffer) {
  buffer[0] = 0;
  if (!prefs) return 1;
  int mode = prefs->get_item_id(38);
  if (mode != 4 && mode != 6) return 1;
  return get_cmyk_profile(buffer);
}

int qvfilter_class::get_cmyk_profile(char *buffer) {
  buffer[0] = 0;
  if (!prefs || !reader) return 1;
  return reader->get_input_profile(1, prefs->get_item_id(96), buffer);
}

int qvfilter_class::get_rgb_profile(char *buffer) {
  buffer[0] = 0;
  if (!prefs || !reader) return 1;
  int mode = prefs->get_item_id(38);
  // In the CMYK modes the RGB space is fixed at 5 and the user's choice in item 95 is not
  // consulted.
  return reader->get_input_profile(0, (mode == 4 || mode == 6) ? 5 : prefs->get_item_id(95), buffer);
}

// Makes a deep copy, so the caller's table may go away afterwards. The arrays only grow and are
// reused by later calls.
int qvfilter_class::copy_previewtable(const preview_table *table) {
  if (!table) return 0;  // a page without colour table has no preview to copy
  if (!preview) {
    preview = new (std::nothrow) job_preview_table();
    if (!preview) return RES_NO_MEMORY;
  }
  int32_t entries = table->entries > 0 ? table->entries : 0;
  // The capacity is never smaller than the entry count, so the copy below always fits.
  int32_t capacity = table->capacity > entries ? table->capacity : entries;
  if (capacity > preview->allocated) {
    for (int16_t *&v : preview->values) {
      delete[] v;
      v = new (std::nothrow) int16_t[static_cast<size_t>(capacity)];
      if (!v) {
        // Setting allocated to 0 makes the next call with entries allocate all three arrays again;
        // those still held are deleted then.
        preview->allocated = 0;
        return RES_NO_MEMORY;
      }
    }
    preview->allocated = capacity;
  }
  // The assignment also copies the caller's array pointers, so the loop must replace each of them
  // with the object's own array.
  preview->table = *table;
  for (int k = 0; k < 3; ++k) {
    if (table->lab[k] && entries > 0) memcpy(preview->values[k], table->lab[k], static_cast<size_t>(entries) * sizeof(int16_t));
    preview->table.lab[k] = preview->values[k];
  }
  update_preview_table();
  return 0;
}

// Derives the display flags afresh from the borrowed preferences or from the page. Without a page
// it assumes mode 2, a colour cartridge and no screen, which gives a colour preview. Returns null
// until copy_previewtable has created a table.
job_preview_table *qvfilter_class::update_preview_table() {
  if (!preview) return nullptr;
  int mode, colour_cartridge, screen;
  if (prefs_borrowed && prefs) {
    mode = prefs->get_item_id(38);
    colour_cartridge = prefs->get_item_value(40) != 0;
    screen = prefs->get_item_value(220) != 0;
  } else {
    mode = page ? page->color_mode : 2;
    colour_cartridge = page ? page->cartridge_color : 1;
    screen = page ? page->screen_mode != 0 : 0;
  }
  // One condition is enough for grey: a black or grey mode, no colour cartridge, or a screen mode.
  preview->grey = mode == 0 || mode == 1 || mode == 7 || !colour_cartridge || screen;
  preview->grey_photo = mode == 5;
  preview->negative = negative;
  return preview;
}

// The spool of dithered lines: copies, turned duplex backs and flipped pages are printed
// again from a private temporary file of the page's dithered line records.
// File: -1, then records (4, 4 for an empty line; N, 532-byte header, payload, N for a
// data line, N = 536 + payload), then -1; native 32-bit words.
#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/raster/pdrive.h"

namespace {

// Records a page's lines in a temporary file and replays them through the driver, forwards or
// backwards. The document start chooses the mode, and each page start toggles or sets the state
// that decides the file, the mirroring and whether lines also print live. Lines are then appended
// until the page end closes the file, replays a page that was held back and prints further copies.
// Writing and reading share spool_file, so the file must be closed before a replay; read_position
// and next_length carry the walk from one record to the next.
const int32_t kHeader = 532;
// The header is 4 bytes plus twelve of these: 4 + 12 * 44 = 532. Each one has 12 bytes of fixed
// fields and room for eight plane lengths.
const int32_t kDescriptor = 44;
// Cannot be mistaken for a record length, since those are 4 or at least 536.
const int32_t kMarker = -1;

int32_t payload_of(const z_pass_channel &c) {
  // With several planes the data lies in the plane buffers, so their lengths count and not the
  // channel's. The sum has to match what tumble_put_line writes.
  if (c.info.planes > 1) {
    int64_t n = 0;
    for (int p = 0; p < c.info.planes && p < ACCESS_MAX_PLANES; ++p) n += c.plane_length[p];
    return static_cast<int32_t>(n);
  }
  return static_cast<int32_t>(c.length);
}

int write_word(FILE *f, int32_t v) { return fwrite(&v, 4, 1, f) == 1 ? 0 : -1; }

}  // namespace

void pdrive::spool_document_start() {
  file_index = 0;
  spool_names[0][0] = spool_names[1][0] = 0;
  output_on = 1;
  spooling = 0;
  print_at_end = 0;
  turn_backs = 0;
  copies_with_duplex = 0;
  spool_file = nullptr;
  read_position = next_length = 0;
  // The spool makes copies only where the printer makes none itself.
  const int copies = doc.copies >= 2 && doc.printer_copies == 0;
  if (copies) {
    spooling = 1;
    print_at_end = page.flip;
  }
  if (doc.duplex_id && doc.duplex_params[3]) {
    // Index and print_at_end start as the opposite of what the first page needs, because
    // spool_page_start toggles both. Without flip the first page gets file 0 and prints live, and
    // the second gets file 1 and is held back.
    turn_backs = 1;
    file_index = 1;
    print_at_end = !page.flip;
  }
  if (copies && doc.duplex_id) {
    copies_with_duplex = 1;
    file_index = 1;
    print_at_end = !page.flip;
  }
}

int pdrive::spool_page_start() {
  lines_sent = 0;
  lines_spooled = 0;
  spool_error = 0;
  const int32_t dx = page.dither_dpi_x, dy = page.dither_dpi_y;
  // Margins are thousandths, each rounded to dots before the subtraction. At 600 dpi, 250 on the
  // left and 125 on the right give 150 - 75 = 75 dots.
  margin_diff_x = (page.margin_left * dx + 500) / 1000 - (page.margin_right * dx + 500) / 1000;
  margin_diff_y = (page.margin_top * dy + 500) / 1000 - (page.margin_bottom * dy + 500) / 1000;
  for (int i = 0; i < 256; ++i) {
    // Fills a table that reverses the bit order of a byte, for example 0x12 to 0x48.
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    bit_reverse[i] = static_cast<uint8_t>(r);
  }
  // The two mirror requests cancel each other when both are set.
  mirror = (page.mirror ? 1 : 0) ^ (page.mirrorprint ? 1 : 0);
  // Here both sides are recorded, as later copies need them, while print_at_end alternates between
  // printing live and holding the page back.
  if (copies_with_duplex) {
    spooling = 1;
    file_index ^= 1;
    if (print_at_end) {
      print_at_end = 0;
      output_on = 1;
    } else {
      print_at_end = 1;
      output_on = 0;
      mirror ^= turn_backs;
    }
  } else if (turn_backs) {
    const int32_t p = print_at_end;
    file_index ^= 1;
    // Only the held-back side is recorded; the other one prints live and needs no file.
    spooling = print_at_end = !p;
    output_on = p;
    if (!p) mirror ^= 1;
  } else if (page.flip) {
    spooling = 1;
    print_at_end = 1;
    output_on = 0;
    mirror ^= 1;
  }
  if (!spooling) return 0;
  return tumble_open_file();
}

int pdrive::tumble_open_file() {
  char *name = spool_names[file_index];
  // a file of this index left from the page before is replaced
  if (name[0]) g_os->delete_file(name);
  // The name is blanked so that a failure below leaves nothing for the replay or the clean-up to
  // act on.
  name[0] = 0;
  if (g_os->get_temp_filename(name) != 0) {
    name[0] = 0;
    spooling = 0;
    g_os->fatal("pdrive::tumble_open_file: can't open file");
    return RES_NO_FILE;
  }
  spool_file = fopen(name, "wb");
  if (!spool_file) {
    spooling = 0;
    g_os->fatal("pdrive::tumble_open_file: can't open file");
    return RES_NO_FILE;
  }
  // This opening marker stops a backward walk, and it puts the first record at offset 4.
  if (write_word(spool_file, kMarker)) {
    fclose(spool_file);
    spool_file = nullptr;
    spooling = 0;
    g_os->fatal("pdrive::tumble_open_file: can't write");
    return RES_WRITE_FAILED;
  }
  g_os->printlog_text("Duplex ON, spooling to ");
  g_os->printlog_text(name);
  g_os->printlogfile("");
  return 0;
}

int pdrive::tumble_put_line(const z_pass *line) {
  if (!spool_file) return RES_WRITE_FAILED;
  lines_spooled = 1;
  // Kept as the template for the replay, which overwrites only the fields that the file carries.
  spooled_line = *line;
  uint8_t header[kHeader];
  memset(header, 0, sizeof header);
  const int n = line->numchannels > ACCESS_MAX_CHANNELS ? ACCESS_MAX_CHANNELS : line->numchannels;
  memcpy(header, &line->numchannels, 2);
  // Starts with the header and the leading word, but not the trailing one. Two channels of 1000
  // bytes give a length of 2536, and the record takes 2540 bytes.
  int64_t total = 536;
  for (int c = 0; c < n; ++c) {
    const z_pass_channel &ch = line->channel[c];
    uint8_t *d = header + 4 + c * kDescriptor;
    d[0] = ch.info.ink;
    d[1] = ch.info.bits;
    d[2] = ch.info.planes;
    d[3] = ch.info.level_count;
    d[4] = ch.info.reserved;
    d[5] = ch.info.max_ink;
    memcpy(d + 8, &ch.length, 4);
    const int planes = ch.info.planes > 1 ? (ch.info.planes > ACCESS_MAX_PLANES ? ACCESS_MAX_PLANES : ch.info.planes) : 1;
    for (int p = 0; p < planes; ++p) memcpy(d + 12 + 4 * p, &ch.plane_length[p], 4);
    // For a single plane the channel length is what counts, so it replaces whatever the plane
    // field held.
    if (ch.info.planes <= 1) memcpy(d + 12, &ch.length, 4);
    total += payload_of(ch);
  }
  const int32_t length = static_cast<int32_t>(total);
  if (write_word(spool_file, length)) {
    g_os->fatal("pdrive::tumble_put_line: can't write 0");
    return RES_WRITE_FAILED;
  }
  if (fwrite(header, kHeader, 1, spool_file) != 1) {
    g_os->fatal("pdrive::tumble_put_line: can't write 1");
    return RES_WRITE_FAILED;
  }
  for (int c = 0; c < n; ++c) {
    const z_pass_channel &ch = line->channel[c];
    if (ch.info.planes > 1) {
      // Empty planes are skipped, because fwrite returns 0 for a size of 0 and that would look
      // like a failure.
      for (int p = 0; p < ch.info.planes && p < ACCESS_MAX_PLANES; ++p)
        if (ch.plane_length[p] && fwrite(ch.plane_data[p], ch.plane_length[p], 1, spool_file) != 1) {
          g_os->fatal("pdrive::tumble_put_line: can't write 3");
          return RES_WRITE_FAILED;
        }
    } else if (ch.length && fwrite(ch.data, ch.length, 1, spool_file) != 1) {
      g_os->fatal("pdrive::tumble_put_line: can't write 2 len = %d", static_cast<int>(ch.length));
      return RES_WRITE_FAILED;
    }
  }
  // The same length again lets a backward walk find the start of the record from its end.
  if (write_word(spool_file, length)) {
    g_os->fatal("pdrive::tumble_put_line: can't write 5");
    return RES_WRITE_FAILED;
  }
  return 0;
}

int pdrive::tumble_put_empty_line() {
  if (!spool_file) return RES_WRITE_FAILED;
  lines_spooled = 1;
  // The length of 4 counts just the leading word, so an empty line takes 8 bytes.
  if (write_word(spool_file, 4)) {
    g_os->fatal("pdrive::tumble_put_empty_line: can't write 0");
    return RES_WRITE_FAILED;
  }
  if (write_word(spool_file, 4)) {
    g_os->fatal("pdrive::tumble_put_empty_line: can't write 1");
    return RES_WRITE_FAILED;
  }
  return 0;
}

int pdrive::tumble_close_file() {
  if (!spool_file) return 0;
  int rc = 0;
  if (write_word(spool_file, kMarker)) {
    g_os->fatal("pdrive::tumble_close_file: can't write");
    rc = RES_WRITE_FAILED;
  }
  // Buffered data may reach the disk only now, so a failing fclose counts as a write error.
  if (fclose(spool_file) != 0 && !rc) {
    g_os->fatal("pdrive::tumble_close_file: can't write");
    rc = RES_WRITE_FAILED;
  }
  spool_file = nullptr;
  return rc;
}

// Reads the next record (forwards) or the one before (backwards); *out is null for an
// empty line. Every record takes N + 4 bytes: its leading word N, the body, its trailing
// word N. The reader stands at a length word: the next record's leading word
// (forwards) or the next record's trailing word (backwards); the marker ends the walk.
// Returns 0, 1 when the walk stands at the marker, or an error.
int pdrive::tumble_get_line(int reverse, z_pass **out) {
  *out = nullptr;
  if (!spool_file) return RES_END_OF_DATA;
  // Position 0 means that the walk has not begun. Forwards it starts behind the opening marker;
  // backwards 8 bytes before the end, on the last record's trailing word. With one empty line the
  // file has 16 bytes and that word lies at offset 8.
  if (read_position == 0) {
    if (fseek(spool_file, reverse ? -8 : 4, reverse ? SEEK_END : SEEK_SET) != 0) {
      g_os->fatal(reverse ? "pdrive::tumble_get_line: can't seek 1" : "pdrive::tumble_get_line: can't seek 1f");
      return RES_END_OF_DATA;
    }
    long at = ftell(spool_file);
    if (at < 4 || fread(&next_length, 4, 1, spool_file) != 1) {
      g_os->fatal(reverse ? "pdrive::tumble_get_line: can't read 1" : "pdrive::tumble_get_line: can't read 1f");
      return RES_END_OF_DATA;
    }
    read_position = static_cast<int32_t>(at);
  }
  const int32_t length = next_length;
  if (length == kMarker) return 1;
  if (length != 4 && length < 536) {
    g_os->fatal("pdrive::tumble_get_line: size mismatch %d", length);
    return RES_BAD_DATA;
  }
  // Backwards the reader stands on the trailing word, which lies one length behind the leading
  // one: 2540 - 2536 = 4 for a first record of that size.
  const long start = reverse ? static_cast<long>(read_position) - length : read_position;
  if (start < 4 || fseek(spool_file, start, SEEK_SET) != 0) {
    g_os->fatal(reverse ? "pdrive::tumble_get_line: can't seek 1" : "pdrive::tumble_get_line: can't seek 1f");
    return RES_END_OF_DATA;
  }
  const int64_t need = static_cast<int64_t>(length) + 4;
  // Half as much again is reserved, so slightly longer lines do not force a new buffer each time.
  // The old content is not kept.
  if (read_buffer_size < need) {
    drop_read_buffer();
    read_buffer_size = static_cast<int32_t>(need * 3 / 2);
    read_buffer = static_cast<uint8_t *>(
        g_support->newmem(static_cast<uint32_t>(read_buffer_size), "pdrive::tumble_get_line(buffer)"));
    if (!read_buffer) {
      read_buffer_size = 0;
      g_os->fatal("pdrive::tumble_get_line: out of memory");
      return RES_NO_MEMORY;
    }
  }
  if (fread(read_buffer, static_cast<size_t>(need), 1, spool_file) != 1) {
    g_os->fatal(reverse ? "pdrive::tumble_get_line: can't read 3" : "pdrive::tumble_get_line: can't read 2f");
    return RES_END_OF_DATA;
  }
  int32_t lead, trail;
  memcpy(&lead, read_buffer, 4);
  memcpy(&trail, read_buffer + length, 4);
  // Both words must agree with the length that led here, which catches a damaged file or a walk
  // that lost its step.
  if (lead != length || trail != length) {
    g_os->fatal("pdrive::tumble_get_line: size mismatch %d", length);
    return RES_BAD_DATA;
  }
  // the length word that comes next in the walk
  const long next_at = reverse ? start - 4 : start + length + 4;
  // The next length is read ahead, so tumble_print_lines can see the marker without asking for
  // another record.
  if (fseek(spool_file, next_at, SEEK_SET) != 0 || fread(&next_length, 4, 1, spool_file) != 1) {
    g_os->fatal(reverse ? "pdrive::tumble_get_line: can't read 2" : "pdrive::tumble_get_line: can't read 1f");
    return RES_END_OF_DATA;
  }
  read_position = static_cast<int32_t>(next_at);
  if (length == 4) return 0;

  // rebuild the record; fields the file does not carry keep the last spooled line's values
  const uint8_t *h = read_buffer + 4;
  z_pass *z = &spooled_line;
  uint16_t n;
  memcpy(&n, h, 2);
  if (n > ACCESS_MAX_CHANNELS) {
    g_os->fatal("pdrive::tumble_get_line: size mismatch %d", length);
    return RES_BAD_DATA;
  }
  z->numchannels = n;
  const uint8_t *payload = h + kHeader;
  int64_t used = 536;
  for (int c = 0; c < n; ++c) {
    const uint8_t *d = h + 4 + c * kDescriptor;
    z_pass_channel &ch = z->channel[c];
    ch.info.ink = d[0];
    ch.info.bits = d[1];
    ch.info.planes = d[2];
    ch.info.level_count = d[3];
    ch.info.reserved = d[4];
    ch.info.max_ink = d[5];
    memcpy(&ch.length, d + 8, 4);
    // The template still holds lengths and pointers of the line spooled last, so they are cleared
    // before the new ones go in.
    for (auto &p : ch.plane_length) p = 0;
    for (auto &p : ch.plane_data) p = nullptr;
    if (ch.info.planes > 1) {
      ch.data = nullptr;
      for (int p = 0; p < ch.info.planes && p < ACCESS_MAX_PLANES; ++p) {
        memcpy(&ch.plane_length[p], d + 12 + 4 * p, 4);
        if (used + ch.plane_length[p] > length) {
          g_os->fatal("pdrive::tumble_get_line: size mismatch %d", length);
          return RES_BAD_DATA;
        }
        // Points into read_buffer, so the returned line is valid only until the next
        // tumble_get_line or drop_read_buffer.
        ch.plane_data[p] = const_cast<uint8_t *>(payload + (used - 536));
        used += ch.plane_length[p];
      }
    } else {
      if (used + ch.length > length) {
        g_os->fatal("pdrive::tumble_get_line: size mismatch %d", length);
        return RES_BAD_DATA;
      }
      ch.data = const_cast<uint8_t *>(payload + (used - 536));
      used += ch.length;
    }
  }
  // The channel lengths must use up the record exactly.
  if (used != length) {
    g_os->fatal("pdrive::tumble_get_line: size mismatch %d", length);
    return RES_BAD_DATA;
  }
  *out = z;
  return 0;
}

void pdrive::drop_read_buffer() {
  if (read_buffer) g_support->memfree(read_buffer);
  read_buffer = nullptr;
  read_buffer_size = 0;
}

int pdrive::tumble_print_lines(int reverse, int index) {
  if (index < 0 || index > 1) return RES_BAD_DATA;
  int32_t shift = 0;
  int32_t printed = 0;
  if (reverse) {
    // A backward replay starts with the page's last line and has to be aligned again. With a
    // height of 7000, 6900 lines sent and a margin difference of 30, 70 empty lines go first; with
    // a difference of 130 the shift is -30 and the first 30 records are skipped.
    shift = doc.duplex_adjust == 1 ? 0 : page.page_height - lines_sent - margin_diff_y;
    g_os->printlogfile("vertical shift %d", shift);
    for (int32_t i = 0; i < shift && printed < page.page_height; ++i, ++printed) {
      int rc = driver->print_empty_line();
      if (rc) {
        g_os->fatal("pdrive::tumble_print_lines: error reading file");
        return RES_END_OF_DATA;
      }
    }
    // The padding is done, and from here on only a negative shift has a meaning.
    if (shift > 0) shift = 0;
  }
  if (!spool_names[index][0]) return 0;
  spool_file = fopen(spool_names[index], "rb");
  if (!spool_file) {
    g_os->fatal("pdrive::tumble_print_lines: can't open file");
    return RES_NO_FILE;
  }
  read_position = 0;
  next_length = 0;
  int result = 0;
  for (;;) {
    z_pass *z = nullptr;
    int rc = tumble_get_line(reverse, &z);
    if (rc == 1) break;  // the marker
    if (rc == 0) {
      // Records that are skipped or fall beyond the page height are still read, so the walk stays
      // in step and ends at the marker.
      if (shift < 0 || printed >= page.page_height) {
        ++shift;
      } else {
        timers[PDRIVE_TIMER_PRINT].start();
        rc = z ? driver->print_line(z) : driver->print_empty_line();
        timers[PDRIVE_TIMER_PRINT].stop();
        ++printed;
      }
    }
    if (rc) {
      g_os->fatal("pdrive::tumble_print_lines: error reading file");
      // A driver error ends up here as well and, unless it is RES_BAD_DATA, reaches the caller as
      // RES_END_OF_DATA.
      result = rc == RES_BAD_DATA ? RES_BAD_DATA : RES_END_OF_DATA;
      break;
    }
    // Needed for the backward walk: the opening marker lies at offset 0, and a read_position of 0
    // would make another call start over from the end of the file.
    if (next_length == kMarker) break;
  }
  fclose(spool_file);
  spool_file = nullptr;
  read_position = 0;
  return result;
}

void pdrive::tumble_delete_files() {
  for (auto &name : spool_names) {
    if (name[0]) g_os->delete_file(name);
    name[0] = 0;
  }
}

// Before the driver's page end: close the file and print a page that was only spooled.
int pdrive::spool_page_end_before() {
  // No open file means that the page was not spooled and has already been printed live.
  if (!spool_file) return 0;
  int rc = tumble_close_file();
  if (rc) return rc;
  // Otherwise the lines were printed while being recorded, and the file only waits for the copies.
  if (print_at_end) {
    rc = tumble_print_lines(turn_backs || page.flip, file_index);
  }
  return rc;
}

// After the driver's page end: the extra copies.
int pdrive::spool_page_end_after() {
  if (!lines_spooled) return 0;
  int first = 0;
  // Remembers the first error, so that end_page can still run after a failed step without hiding
  // it.
  auto keep = [&first](int rc) {
    if (rc && !first) first = rc;
  };
  if (copies_with_duplex) {
    // Copies wait for the back, when both files exist; after a front the files are simply kept.
    // The count starts at 1 because the first copy is already out, so 3 copies mean two more
    // rounds.
    if (file_index == 1) {
      for (int i = 1; i < doc.copies && !first; ++i) {
        keep(driver->begin_page(&page, dither_info));
        if (!first) keep(tumble_print_lines(page.flip != 0, 0));
        keep(driver->end_page());
        if (first) break;
        keep(driver->begin_page(&page, dither_info));
        // The back runs against the front when backs are turned: without flip the front goes
        // forwards and the back backwards, with flip it is the other way round.
        if (!first) keep(tumble_print_lines((page.flip != 0) != (turn_backs != 0), 1));
        keep(driver->end_page());
      }
      tumble_delete_files();
      drop_read_buffer();
    }
  } else if (spooling) {
    if (doc.printer_copies == 0 && doc.copies > 1)
      for (int i = 1; i < doc.copies && !first; ++i) {
        keep(driver->begin_page(&page, dither_info));
        // File 0 is the right one, since file_index moves only in duplex modes and duplex copies
        // take the branch above.
        if (!first) keep(tumble_print_lines(page.flip != 0, 0));
        keep(driver->end_page());
      }
    tumble_delete_files();
    drop_read_buffer();
  }
  return first;
}

// Copies of a duplex document whose last page is a front: each further copy of that
// page gets an empty back first, so that every copy starts on a sheet of its own.
int pdrive::spool_document_end() {
  int first = 0;
  // Index 0 with a name left means that a front was spooled and no back followed; after a back the
  // files are already deleted.
  if (copies_with_duplex && file_index == 0 && spool_names[0][0] && driver && dither_info) {
    for (int i = 1; i < doc.copies && !first; ++i) {
      // A page begun and ended without lines serves as the empty back.
      first = driver->begin_page(&page, dither_info);
      int rc = driver->end_page();
      if (!first) first = rc;
      if (first) break;
      first = driver->begin_page(&page, dither_info);
      if (!first) first = tumble_print_lines(page.flip != 0, 0);
      rc = driver->end_page();
      if (!first) first = rc;
    }
  }
  // Runs after errors too, so no temporary file outlives the document.
  tumble_delete_files();
  drop_read_buffer();
  return first;
}

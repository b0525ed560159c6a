// The driver base: records, command buffer, port wrappers, sub-line split, dump files.
#include "core/raster/printer_class.h"

#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"

// Runs a driver through a document or a maintenance session: the begin calls store the records and
// the port and get the command buffer before the driver's own start, and the end calls release it
// after the driver's end. In between, driver code fills the command buffer, and the port wrappers
// send and empty it. begin_page decides whether lines pass straight through or are split;
// print_line then calls the driver once per dithered line or once per sub-line. A command that
// does not fit sets overrun, which stays set until the next begin_document or begin_control.
printer_class::printer_class()
    : line(nullptr),
      request(nullptr),
      port_timeout(PRINTER_PORT_TIMEOUT),
      parity(1),
      port(nullptr),
      command_size(0),
      command_buffer(nullptr),
      write_position(nullptr),
      incoming(nullptr),
      subline(nullptr),
      x_ratio(1),
      y_ratio(1),
      subline_counter(0),
      overrun(0) {
  memset(&doc, 0, sizeof doc);
  memset(&control, 0, sizeof control);
  memset(&page, 0, sizeof page);
  memset(&channels, 0, sizeof channels);
  memset(path_buffer, 0, sizeof path_buffer);
  // free_sublines releases every pointer here that is not null, and begin_page calls it first
  // thing, so the table has to start out null.
  memset(subline_buffers, 0, sizeof subline_buffers);
  memset(subline_capacity, 0, sizeof subline_capacity);
}

printer_class::~printer_class() {
  free_sublines();
  if (command_buffer) g_support->memfree(command_buffer);
  command_buffer = write_position = nullptr;
}

// defaults of the driver interface
int32_t printer_class::driver_control_start() { return RES_OK; }
int32_t printer_class::driver_control() { return RES_OK; }
int32_t printer_class::driver_control_end() { return RES_OK; }
int32_t printer_class::driver_document_start() { return RES_OK; }
int32_t printer_class::driver_document_end() { return RES_OK; }
int32_t printer_class::driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) {
  return no_exit_sequence(dest, capacity, trailing);
}
int32_t printer_class::driver_page_start() { return RES_OK; }
int32_t printer_class::driver_page_end() { return RES_OK; }
int32_t printer_class::driver_print_line() { return RES_OK; }
int32_t printer_class::driver_print_empty_line() { return RES_OK; }
int32_t printer_class::driver_get_abort_sequence(uint8_t **block, uint32_t *length) {
  // The outputs are cleared before the refusal, so a caller that frees the block regardless of the
  // result finds null.
  if (block) *block = nullptr;
  if (length) *length = 0;
  return not_supported();
}

int32_t printer_class::not_supported() { return RES_NOT_SUPPORTED; }

int32_t printer_class::no_exit_sequence(uint8_t *, uint32_t, uint32_t *trailing) {
  if (trailing) *trailing = 0;
  return RES_OK;
}

// A command that did not fit is never sent in part; the document reports the loss.
int32_t printer_class::result_of(int32_t driver_result) const {
  // An error of the driver's own wins; the overrun is reported only where the driver claims
  // success.
  if (driver_result == RES_OK && overrun) return RES_BAD_DATA;
  return driver_result;
}

int32_t printer_class::begin_document(port_class *p, const docinfo *d) {
  if (d) doc = *d;
  port = p;
  // The overrun mark lasts for a whole document, so this is where a new one gets a clean start.
  overrun = 0;
  // The buffer must exist before the driver's start runs, since put_byte without a buffer counts
  // as an overrun.
  if (alloc_command_buffer(PRINTER_COMMAND_SIZE) != RES_OK) return RES_NO_MEMORY;
  return result_of(driver_document_start());
}

int32_t printer_class::begin_control(port_class *p, const docinfo *d, const controlinfo *c) {
  if (d) doc = *d;
  if (c) control = *c;
  port = p;
  overrun = 0;
  if (alloc_command_buffer(PRINTER_COMMAND_SIZE) != RES_OK) return RES_NO_MEMORY;
  return result_of(driver_control_start());
}

int32_t printer_class::printer_control(control_request *r) {
  request = r;
  return result_of(driver_control());
}

int32_t printer_class::end_control() {
  // The driver's end may still build commands, so it runs first and its result is kept while the
  // buffer is released.
  int32_t result = result_of(driver_control_end());
  if (command_buffer) g_support->memfree(command_buffer);
  command_buffer = write_position = nullptr;
  command_size = 0;
  return result;
}

int32_t printer_class::end_document() {
  int32_t result = result_of(driver_document_end());
  if (command_buffer) g_support->memfree(command_buffer);
  command_buffer = write_position = nullptr;
  command_size = 0;
  return result;
}

void printer_class::free_sublines() {
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) {
    for (int i = 0; i < PRINTER_MAX_SUBLINES; ++i) {
      if (subline_buffers[c][i]) g_support->memfree(subline_buffers[c][i]);
      subline_buffers[c][i] = nullptr;
    }
  }
  if (subline) g_support->memfree(subline);
  subline = nullptr;
  memset(subline_capacity, 0, sizeof subline_capacity);
}

int32_t printer_class::begin_page(const pageinfo *p, channelinfo *ch) {
  // Buffers of the page before are sized for its ratios and line width, so they go before the new
  // records are taken over.
  free_sublines();
  if (p) page = *p;
  if (ch) channels = *ch;
  // The per-channel tables have ACCESS_MAX_CHANNELS entries, and the loops below trust this count.
  if (channels.numchannels > ACCESS_MAX_CHANNELS) channels.numchannels = ACCESS_MAX_CHANNELS;
  // a missing dithering resolution means the printer's own
  x_ratio = page.dither_dpi_x > 0 ? page.printer_dpi_x / page.dither_dpi_x : 1;
  y_ratio = page.dither_dpi_y > 0 ? page.printer_dpi_y / page.dither_dpi_y : 1;
  // The division drops the remainder: 1200 over 600 gives 2, while 600 over 1200 gives 0 and is
  // raised to 1 here, so the ratios can serve as divisors and loop counts.
  if (x_ratio < 1) x_ratio = 1;
  if (y_ratio < 1) y_ratio = 1;
  subline_counter = 0;
  // With both ratios at 1 subline stays null, which is how print_line knows to hand the dithered
  // line on unsplit.
  if (x_ratio > 1 || y_ratio > 1) {
    // y_ratio indexes the sub-line table and the accumulators of split_line, so it may not exceed
    // their size.
    if (y_ratio > PRINTER_MAX_SUBLINES || x_ratio > PRINTER_MAX_SUBLINES || page.printer_line_width < 0) {
      g_os->errormessage("printer_class::begin_page: resolution ratio %d x %d not supported", x_ratio, y_ratio);
      return RES_BAD_DATA;
    }
    subline = static_cast<z_pass *>(g_support->newmem(sizeof(z_pass), "printer::alloc_temp_ditherchannels"));
    int failed = subline == nullptr;
    if (subline) {
      memset(subline, 0, sizeof(z_pass));
      subline->numchannels = channels.numchannels;
      for (int c = 0; c < channels.numchannels && !failed; ++c) {
        channelinfo_entry &e = channels.channel[c];
        z_pass_channel &z = subline->channel[c];
        // Modes 3 and 4 pack two bits per dot, the others one. The values are stored in the page's
        // own channel record as well as in the sub-line's, so the driver sees the packed format at
        // its page start.
        uint8_t bits = 1, levels = 2;
        if (e.pass_mode == 3) bits = 2, levels = 3;
        if (e.pass_mode == 4) bits = 2, levels = 4;
        e.bits = bits;
        e.level_count = levels;
        z.info.ink = e.ink;
        z.info.output_ink = e.output_ink;
        z.info.bits = bits;
        z.info.planes = 1;
        z.info.level_count = levels;
        z.info.reserved = e.reserved;
        z.info.max_ink = e.max_ink;
        z.info.pass_mode = e.pass_mode;
        z.info.dtf_channel = e.dtf_channel;
        z.info.level_values[0] = 0;
        z.info.level_values[1] = z.info.level_values[2] = z.info.level_values[3] = 100;
        for (int l = 0; l < 4; ++l) z.info.level_numbers[l] = static_cast<uint8_t>(l);
        // Bits of a full printer line rounded up to bytes: 2 bits, x_ratio 2 and a width of 5101
        // make 20404 bits, hence 2551 bytes. The 64-bit product keeps a wide line from wrapping
        // before the limit check.
        uint64_t len = (static_cast<uint64_t>(bits) * x_ratio * page.printer_line_width + 7) / 8;
        if (len > 0x7FFFFFFF) {
          failed = 1;
          break;
        }
        subline_capacity[c] = static_cast<uint32_t>(len);
        z.length = subline_capacity[c];
        for (int i = 0; i < y_ratio; ++i) {
          subline_buffers[c][i] =
              static_cast<uint8_t *>(g_support->newmem(subline_capacity[c], "printer::alloc_temp_ditherchannels(passbuffer)"));
          if (!subline_buffers[c][i]) {
            // The break leaves only the inner loop; the flag stops the channel loop, and
            // free_sublines then releases what was already obtained.
            failed = 1;
            break;
          }
          memset(subline_buffers[c][i], 0, subline_capacity[c]);
        }
      }
    }
    if (failed) {
      g_os->errormessage("printer_class::begin_page: could not alloc tempchannels");
      free_sublines();
      return RES_NO_MEMORY;
    }
  }
  // The driver starts its page with the sub-line format settled. It may change the channel record,
  // and two of its fields go back to the caller even when the start failed.
  int32_t result = driver_page_start();
  if (ch) {
    ch->black_code = channels.black_code;
    ch->driver_flag = channels.driver_flag;
  }
  return result_of(result);
}

// Deals the dot counts of one dithered line out over the y-ratio printer sub-lines.
void printer_class::split_line() {
  const int yr = y_ratio;
  const int xr = x_ratio;
  // Channels beyond the smaller count are left alone, because either the source or the buffers are
  // missing for them.
  int nch = incoming->numchannels < channels.numchannels ? incoming->numchannels : channels.numchannels;
  for (int c = 0; c < nch; ++c) {
    const z_pass_channel &src = incoming->channel[c];
    const channelinfo_entry &e = channels.channel[c];
    uint8_t **out = subline_buffers[c];
    const uint32_t cap = subline_capacity[c];
    for (int i = 0; i < yr; ++i) memset(out[i], 0, cap);
    // The starting sub-line depends on the channel and on a counter that runs on from line to
    // line, which spreads the dots of neighbouring channels and lines. With a y-ratio of 3 the
    // first line's channels 0, 1 and 2 start at 0, 2 and 1.
    int s = (subline_counter + c) % yr;
    subline_counter = (subline_counter + 1) % yr;
    if (!src.data) continue;
    uint8_t acc[PRINTER_MAX_SUBLINES] = {};
    uint32_t pos = 0;
    // One byte column is gathered for all sub-lines at once and then stored. Past the capacity it
    // is dropped, but pos still advances.
    auto emit = [&]() {
      if (pos < cap) {
        for (int i = 0; i < yr; ++i) out[i][pos] = acc[i];
      }
      ++pos;
      memset(acc, 0, sizeof acc);
    };
    if (e.pass_mode == 1 || e.pass_mode == 2) {
      uint8_t mask = 0x80;
      // Each source byte holds the dot count of one column and becomes one bit, so a buffer of cap
      // bytes takes eight times as many.
      uint64_t most = static_cast<uint64_t>(cap) * 8;
      uint32_t n = src.length < most ? src.length : static_cast<uint32_t>(most);
      for (uint32_t x = 0; x < n; ++x) {
        int v = src.data[x];
        if (v) {
          int k = s;
          if (e.pass_mode == 2) {
            for (int visit = 0; visit < yr; ++visit) {
              int unit = (k & 1) ? 16 : 1;
              int part = (k & 1) ? (v & 0xF0) : (v & 0x0F);
              if (part >= unit) {
                acc[k] |= mask;
                v -= unit;
              }
              k = (k + 1) % yr;
            }
          } else {
            int step = yr / v;
            for (int visit = 0; visit < yr && v; ++visit) {
              acc[k] |= mask;
              --v;
              k = (k + step) % yr;
            }
          }
        }
        mask >>= 1;
        s = (s + 1) % yr;
        if (!mask) {
          emit();
          mask = 0x80;
        }
      }
      // A line whose width is no multiple of eight leaves a started byte, which would be lost
      // without this.
      if (mask != 0x80) emit();
    } else {
      uint8_t large = 0xC0, medium = 0x80, small = 0x40;
      uint32_t n = src.length;
      // A byte holds four two-bit dots and each source value makes xr of them, so 100 bytes at an
      // x-ratio of 2 take 200 values.
      uint64_t limit = static_cast<uint64_t>(cap) * 4 / xr;
      if (n > limit) n = static_cast<uint32_t>(limit);
      for (uint32_t x = 0; x < n; ++x) {
        // The count is loaded once per source value and not per horizontal dot, so what one dot
        // column cannot place is carried into the next.
        int v = src.data[x];
        for (int sp = 0; sp < xr; ++sp) {
          if (e.pass_mode == 4) {
            int k = s;
            for (int visit = 0; visit < yr && v; ++visit) {
              if (v & 0xC0) {
                acc[k] |= large;
                v -= 0x40;
              } else if (v & 0x38) {
                acc[k] |= medium;
                v -= 8;
              } else if (v & 0x07) {
                acc[k] |= small;
                v -= 1;
              } else {
                break;
              }
              k = (k + 1) % yr;
            }
          }
          s = (s + 1) % yr;
          large >>= 2;
          medium >>= 2;
          small >>= 2;
          // The small mask runs 0x40, 0x10, 0x04, 0x01 and then 0, so zero means that four dots
          // have filled the byte.
          if (!small) {
            emit();
            large = 0xC0, medium = 0x80, small = 0x40;
          }
        }
      }
      if (small != 0x40) emit();
    }
  }
}

int32_t printer_class::print_line(z_pass *l) {
  if (!l) return RES_BAD_DATA;
  incoming = l;
  line = l;
  if (!subline) {
    int nch = l->numchannels < ACCESS_MAX_CHANNELS ? l->numchannels : ACCESS_MAX_CHANNELS;
    for (int c = 0; c < nch; ++c) {
      z_pass_channel &z = l->channel[c];
      // Copies length and data into plane 0 of the caller's record, so a driver can read the plane
      // fields for single-plane lines too.
      if (z.info.planes < 2) {
        z.plane_length[0] = z.length;
        z.plane_data[0] = z.data;
      }
    }
    parity = 1;
    return result_of(driver_print_line());
  }
  split_line();
  int nch = subline->numchannels;
  for (int i = 0; i < y_ratio; ++i) {
    for (int c = 0; c < nch; ++c) {
      z_pass_channel &z = subline->channel[c];
      // The length follows the incoming line, not the full width: 1001 values at 1 bit and an
      // x-ratio of 2 give 2002 bits, hence 251 bytes.
      uint64_t len = (static_cast<uint64_t>(incoming->channel[c].length) * z.info.bits * x_ratio + 7) / 8;
      if (len > subline_capacity[c]) len = subline_capacity[c];
      z.length = static_cast<uint32_t>(len);
      z.data = subline_buffers[c][i];
      z.plane_length[0] = z.length;
      z.plane_data[0] = z.data;
    }
    parity = (i & 1) ? 0 : 1;
    line = subline;
    int32_t result = driver_print_line();
    if (result != RES_OK) return result;
  }
  return result_of(RES_OK);
}

int32_t printer_class::print_empty_line() {
  // A blank dithered line covers y_ratio printer lines, so the driver must advance that many times
  // to stay level with the printed ones.
  for (int i = 0; i < y_ratio; ++i) {
    parity = (i & 1) ? 0 : 1;
    int32_t result = driver_print_empty_line();
    if (result != RES_OK) return result;
  }
  return result_of(RES_OK);
}

int32_t printer_class::end_page() {
  // The sub-line buffers are released before the driver's page end, which therefore must not use
  // the line pointer of a split page.
  free_sublines();
  int32_t result = driver_page_end();
  if (result != RES_OK) return result;
  return result_of(port ? port->flush(0) : RES_OK);
}

// command buffer

int32_t printer_class::alloc_command_buffer(uint32_t n) {
  // A buffer that is large enough is reused, but its content is discarded: the write position
  // returns to the start either way.
  if (command_buffer && command_size >= n) {
    write_position = command_buffer;
    return RES_OK;
  }
  if (command_buffer) g_support->memfree(command_buffer);
  // Cleared before the allocation so that a failure leaves size 0 together with the null buffer.
  command_size = 0;
  command_buffer = write_position = static_cast<uint8_t *>(g_support->newmem(n, "printer_c::alloc_b(command_buffer)"));
  if (!command_buffer) return RES_NO_MEMORY;
  command_size = n;
  return RES_OK;
}

void printer_class::put_byte(uint8_t b) {
  if (command_buffer && command_length() < command_size) {
    *write_position++ = b;
    return;
  }
  // Only the first lost byte is logged, as a long command would otherwise write a message per
  // byte.
  if (!overrun) g_os->errormessage("printer::put_byte: buffer overrun");
  overrun = 1;
}

void printer_class::buffers(const void *data, uint32_t n) {
  // Comparing with the space left avoids a sum that could wrap. With 2000 of 2048 bytes used, a
  // block of 48 fits and one of 49 is refused whole.
  if (!command_buffer || n > command_size - command_length()) {
    g_os->errormessage("printer::buffers: buffer overrun");
    overrun = 1;
    return;
  }
  if (n) memcpy(write_position, data, n);
  write_position += n;
}

uint32_t printer_class::command_length() const {
  return command_buffer ? static_cast<uint32_t>(write_position - command_buffer) : 0;
}

void printer_class::reset_command_buffer() { write_position = command_buffer; }

// port wrappers

int32_t printer_class::write_buffer(int32_t pass) {
  uint32_t used = command_length();
  // After an overrun the buffer may hold a truncated command, so it is dropped instead of sent.
  if (used > command_size || overrun) {
    g_os->errormessage("printer::write_buffer: buffer overrun");
    reset_command_buffer();
    return RES_BAD_DATA;
  }
  int32_t result = port ? port->write(pass, command_buffer, used) : RES_WRITE_FAILED;
  // The buffer is emptied even when the write failed, so a retry has to build the command again.
  reset_command_buffer();
  return result;
}

int32_t printer_class::write_buffer_direct() {
  uint32_t used = command_length();
  if (used > command_size || overrun) {
    g_os->errormessage("printer::write_buffer: buffer overrun");
    reset_command_buffer();
    return RES_BAD_DATA;
  }
  // Unlike write_buffer this bypasses the passes and uses a timeout of 0. Without a port it
  // reports RES_TIMEOUT, not RES_WRITE_FAILED.
  int32_t result = port ? port->write_timeout(command_buffer, used, 0) : RES_TIMEOUT;
  reset_command_buffer();
  return result;
}

int32_t printer_class::write_pass(int32_t pass, const void *data, uint32_t n) {
  return port ? port->write(pass, data, n) : RES_WRITE_FAILED;
}

int32_t printer_class::write_direct(const void *data, uint32_t n) {
  return port ? port->write_timeout(data, n, 0) : RES_TIMEOUT;
}

int32_t printer_class::write_timeout(const void *data, uint32_t n) {
  return port ? port->write_timeout(data, n, port_timeout) : RES_TIMEOUT;
}

int32_t printer_class::flush_pass(int32_t pass) { return port ? port->flush(pass) : RES_OK; }
int32_t printer_class::flush_port() { return RES_OK; }
int32_t printer_class::port_sync() { return RES_OK; }

int32_t printer_class::read_port(void *buffer, uint32_t n) {
  // Without a port the result is 0, the same as for nothing read, and not an error code.
  return port ? port->read_timeout(buffer, n, port_timeout) : 0;
}

int32_t printer_class::port_has_device() { return port ? port->has_device() : 0; }

// dump files

int32_t printer_class::get_dump_file(const char *name, uint8_t **buffer, uint32_t *length) {
  // Cleared first, so on every failure path below the caller holds null and a length of 0.
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  // the command name comes from a description: it may only name a file in "dump"
  bool safe = name && name[0] && name[0] != '.' && !strchr(name, '/') && !strchr(name, '\\');
  // The path is built even for a refused name, because the log message below prints it.
  g_os->get_data_dir(path_buffer);
  g_os->append_path(path_buffer, "dump");
  char file[OS_PATH_SIZE];
  orv_format(file, sizeof file, "%s.prn", name ? name : "");
  g_os->append_path(path_buffer, file);
  FILE *f = safe ? fopen(path_buffer, "rb") : nullptr;
  if (!f) {
    g_os->errormessage("printer::get_dump_file: file not found");
    g_os->printlog_text(path_buffer);
    g_os->printlogfile("");
    return RES_NO_FILE;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || size >= 0x7FFFFFFF || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    g_os->errormessage("printer::get_dump_file: could not read file: ");
    return 1;
  }
  // The extra byte takes a terminating zero that the reported length does not count. It also gives
  // an empty file a block of one byte.
  uint8_t *data = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(size) + 1, "printer::get_dump_file(buffer)"));
  if (!data) {
    fclose(f);
    g_os->errormessage("printer::get_dump_file: could not alloc input buffer");
    return RES_NO_MEMORY;
  }
  size_t got = size ? fread(data, 1, static_cast<size_t>(size), f) : 0;
  fclose(f);
  if (got != static_cast<size_t>(size)) {
    g_support->memfree(data);
    g_os->errormessage("printer::get_dump_file: could not read file: ");
    return 1;
  }
  data[size] = 0;
  // The block passes to the caller, who returns it through free_dump_buffer. Without a place to
  // put it, only the length is delivered.
  if (buffer) *buffer = data;
  else g_support->memfree(data);
  if (length) *length = static_cast<uint32_t>(size);
  return RES_OK;
}

void printer_class::free_dump_buffer(uint8_t *buffer) {
  if (buffer) g_support->memfree(buffer);
}

int32_t printer_class::send_dump_file(const char *name) {
  uint8_t *data = nullptr;
  uint32_t n = 0;
  int32_t result = get_dump_file(name, &data, &n);
  if (result != RES_OK) return result;
  result = write_direct(data, n);
  free_dump_buffer(data);
  return result;
}

// render_class: Ghostscript's raster stream, or a render object, page by page as lines.
#include "mosaicor/engine/render.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/os/ansi_path.h"
#include "core/os/core.h"
#include "core/os/files.h"
#include "mosaicor/engine/qvfilter.h"
#include "mosaicor/engine/renderpdf.h"

namespace {

// Delivers a document as scanlines, page by page, from one of two sources chosen in open(): a
// Ghostscript child whose standard output feeds the pixmap reader through a callback, or a render
// object that works in this process. After open(), open_page() or go_to_page() selects a page,
// get_scanline() and draw_scanline() hand out its lines strictly forwards, and close_page() and
// close() end the work. In a Ghostscript run a second thread watches for a child that has gone
// silent and ends it. Failures of the run are collected in gs_error. The time-out held here also
// governs convert_to_pdf(), which runs a Ghostscript of its own.
int g_gs_timeout = RENDER_GS_TIMEOUT_DEFAULT;

// The steady clock keeps a change of the system time from triggering or delaying a time-out.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A null source gives an empty string and a source that is too long is cut; the result is
// terminated either way. size must be at least 1, because size - 1 would wrap around at 0.
void bounded_copy(char *dst, size_t size, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n > size - 1) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// A double as the default stream formatting writes it, in the "C" locale.
std::string number_text(double v) {
  std::ostringstream s;
  // Under a locale with a decimal comma, 72.5 would otherwise reach the Ghostscript command line
  // as "72,5".
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}

bool file_exists(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// An absolute path of an existing file: a name that begins with '-' could otherwise be
// read as a switch by Ghostscript.
bool absolute_path(const char *path, char *out, size_t size) {
  if (path[0] == OS_PATH_SEP) {
    bounded_copy(out, size, path);
    return true;
  }
  char *full = realpath(path, nullptr);
  if (!full) return false;
  bounded_copy(out, size, full);
  free(full);
  // A result that fills the buffer up to its last character may have been cut, so it counts as a
  // failure.
  return strlen(out) < size - 1;
}

// Declared ahead of its definition because start_gs_process() attaches it to the pixmap reader.
int read_stream_callback(void *buffer, int length, void *user);

}  // namespace

// Zero or a negative number restores the default. The value is shared by all render objects and by
// convert_to_pdf().
void render_class::set_timeout(int seconds) { g_gs_timeout = seconds > 0 ? seconds : RENDER_GS_TIMEOUT_DEFAULT; }

render_class::render_class()
    : has_ansi_copy(0),
      child(nullptr),
      command(nullptr),
      command_size(0),
      current_page(-1),
      next_page(-1),
      lines_read(0),
      page_info(nullptr),
      object(nullptr),
      expand_buffer(nullptr),
      expand_size(0),
      gs_error(0),
      watchdog(nullptr),
      last_activity_ms(0),
      watchdog_stop(false),
      timed_out(0) {
  memset(&options, 0, sizeof options);
  options.x_resolution = options.y_resolution = 75;
  // -1 makes last_page + 1 zero, so build_gs_command() writes no page range until a last page is
  // set.
  options.last_page = -1;
  options.output_mode_value = 1;
  source[0] = ansi_path[0] = gs_exe[0] = 0;
  // An empty path marks Ghostscript as not found; start_gs_process() and convert_to_pdf() both
  // refuse to run with it.
  if (win_get_ghostscript_exe(gs_exe) != 0) gs_exe[0] = 0;
  memset(&block, 0, sizeof block);
  memset(&own_info, 0, sizeof own_info);
  stderr_buffer[0] = 0;
}

render_class::~render_class() {
  // The watchdog thread uses child, so it has to be joined before the child is deleted.
  stop_watchdog();
  if (child) {
    child->terminate(1);
    child->close_handles();
    delete child;
  }
  delete object;
  free(expand_buffer);
  free(command);
  free(block.buffer);
}

void render_class::set_source(const char *path) { bounded_copy(source, sizeof source, path); }

// ---------------------------------------------------------------- opening

int render_class::open(int (*cancel)(void *), void *user) {
  // -1 stands for "no page yet": open_page() and go_to_page() take it as the sign to start with
  // the first page.
  current_page = -1;
  next_page = -1;
  gs_error = 0;
  if (options.document_type == RENDER_DOC_PS && strcmp(source, "-_") != 0) {
    FILE *f = fopen(source, "rb");
    if (f) {
      char head[5] = {0};
      // A file announced as PostScript that begins with "%PDF-" is switched to the PDF render
      // object, if that is available. A file shorter than five bytes keeps its type.
      if (fread(head, 1, 5, f) == 5 && memcmp(head, "%PDF-", 5) == 0 && renderpdf_available()) {
        options.object_source = 1;
        options.document_type = RENDER_DOC_PDF;
        options.stream_format = 3;
        // The render object branch below rejects a cancel callback with RES_BAD_DATA, so the
        // callback is dropped along with the switch.
        cancel = nullptr;
        user = nullptr;
      }
      fclose(f);
    }
  }
  if (options.object_source && options.document_type == RENDER_DOC_PDF && !renderpdf_available()) {
    // without the PDF render object Ghostscript, which reads PDF as well, renders it
    g_os->printlogfile("render_class::open: PDF rendered by Ghostscript");
    options.object_source = 0;
  }
  if (options.object_source) {
    if (cancel || user) return RES_BAD_DATA;
    object = options.document_type == RENDER_DOC_PDF ? new_renderpdf() : new (std::nothrow) renderimage_class();
    if (!object) return RES_NO_MEMORY;
    // Only the name and the profiles are handed over here; open_image() is called with the first
    // page, in open_pixmap_image().
    object->set_filename(source);
    object->set_input_profiles(options.rgb_input_profile, options.cmyk_input_profile);
    object->set_output_profiles(options.rgb_output_profile, options.cmyk_output_profile);
    return 0;
  }
  block.cancel = cancel;
  block.user = user;
  if (strcmp(source, "-_") != 0) {
    char full[OS_PATH_SIZE];
    if (!file_exists(source) || !absolute_path(source, full, sizeof full)) return RES_NO_FILE;
    bounded_copy(source, sizeof source, full);
    char ansi[OS_PATH_SIZE];
    // When a substitute path is made, build_gs_command() passes it to Ghostscript instead of
    // source, and close() removes it again.
    if (win_make_ansi_path(source, ansi, sizeof ansi, false)) {
      bounded_copy(ansi_path, sizeof ansi_path, ansi);
      has_ansi_copy = 1;
    }
  }
  return start_gs_process();
}

int render_class::append(const char *text) {
  size_t used = command ? strlen(command) : 0;
  size_t n = strlen(text);
  if (used + n + 1 > static_cast<size_t>(command_size)) {
    // Room for twice the needed length plus 256 saves a reallocation on each small append: 100
    // characters in an empty buffer ask for 101 * 2 + 256 = 458 bytes.
    size_t size = (used + n + 1) * 2 + 256;
    char *p = static_cast<char *>(realloc(command, size));
    // After a failed realloc the old buffer is still valid and still belongs to command.
    if (!p) return RES_NO_MEMORY;
    if (!command) p[0] = 0;
    command = p;
    command_size = static_cast<int>(size);
  }
  memcpy(command + used, text, n + 1);
  return 0;
}

// A double-quoted argument that the process runner's argument rules read back as it is:
// quotes inside are escaped, as are the backslashes before them.
int render_class::append_quoted(const char *text) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == '\\') {
      // Backslashes are held back until the next character is known, since only those in front of
      // a quote need doubling.
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3 backslashes and the quote; one before a
    // letter stays single.
    out.append(*p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += *p;
  }
  // Backslashes at the very end stand before the closing quote and are doubled, or they would
  // escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return append(out.c_str());
}

int render_class::build_gs_command() {
  if (command) command[0] = 0;
  // the program name is taken up to its closing quote: a quote inside cannot be written
  if (strchr(gs_exe, '"')) return RES_BAD_DATA;
  std::string line = "\"";
  line += gs_exe;
  line += "\" -sDEVICE=kalm -r" + number_text(options.x_resolution) + "x" + number_text(options.y_resolution);
  // The crops go in negated: a left crop of 20 and a bottom crop of 10 give -sKOffset=-20x-10.
  line += " -sKOffset=" + std::to_string(-options.crop_left) + "x" + std::to_string(-options.crop_bottom);
  if (options.placed_width && options.placed_height) {
    line += " -g" + std::to_string(options.placed_width) + "x" + std::to_string(options.placed_height);
    // a page of another size keeps its proportions: fitted into the placed size and
    // centred, never drawn 1:1 and cut; a cropped object shows a part of the page as it is
    if (!options.crop_left && !options.crop_right && !options.crop_top && !options.crop_bottom)
      line += " -dFIXEDMEDIA -dFitPage";
  }
  if (!needed.empty()) {
    // only the pages the layout shows are rendered: the stream holds them in order
    line += " -sPageList=";
    // Page numbers count from 0 here and from 1 in Ghostscript: needed pages 0, 2 and 5 become
    // 1,3,6.
    for (size_t i = 0; i < needed.size(); ++i) line += (i ? "," : "") + std::to_string(needed[i] + 1);
  } else if (options.first_page + 1 && options.last_page + 1) {
    // A value of -1 in either option suppresses the range. A first page of 4 gives 5-9999: the end
    // stays open, and close() ends a child that is still rendering.
    line += " -sKRange=" + std::to_string(options.first_page + 1) + "-9999";
  }
  static const char *const bits[9] = {" -dKBits=1",  " -dKBits=8",  " -dKBits=16", " -dKBits=24", " -dKBits=48",
                                      " -dKBits=32", " -dKBits=64", " -dKBits=33", " -dKBits=65"};
  // stream_format is the index into this table, and get_scanline() picks its conversion by the
  // same number, so the order must not change. A value outside 0 to 8 adds no switch.
  if (options.stream_format >= 0 && options.stream_format <= 8) line += bits[options.stream_format];
  if (options.rotation == 90)
    line += " -dKOrient=1";
  else if (options.rotation == 180)
    line += " -dKFlip=1";
  else if (options.rotation == 270)
    line += " -dKOrient=1 -dKFlip=1";
  int threads = g_os->get_rendering_threads();
  if (threads > 1) line += " -dNumRenderingThreads=" + std::to_string(threads);
  // The raster itself goes to standard output, so -sstdout sends whatever the PostScript program
  // prints elsewhere; mixed in, it would corrupt the stream.
  line += " -dUseFastColor -dKCopies=1 -sstdout=nul -sOutputFile=- -dSAFER -dNOPAUSE -dBATCH -q ";
  int rc = append(line.c_str());
  if (rc == 0) {
    // The input comes last because Ghostscript works through its arguments in order. "-_" makes it
    // read from standard input.
    if (strcmp(source, "-_") == 0)
      rc = append("\"-_\"");
    else
      rc = append_quoted(has_ansi_copy ? ansi_path : source);
  }
  return rc;
}

int render_class::start_gs_process() {
  // Colour management is set up before the child starts, as get_scanline() needs it for tagged
  // pixels; an error here leaves no process behind.
  int rc = cmm.initialize_cmm(nullptr);
  if (rc) return rc;
  rc = build_gs_command();
  if (rc) return rc;
  g_os->printlog_text(command);
  g_os->printlogfile("");
  g_os->printlogfile("");
  child = new (std::nothrow) process_class();
  if (!child) return RES_NO_MEMORY;
  child->set_use_stdin(strcmp(source, "-_") == 0);
  // A missing Ghostscript path takes the same way out as a failed start, without trying to create
  // a process.
  if (gs_exe[0] == 0 || child->create_pipe(command, nullptr, nullptr, nullptr) != 0) {
    child->close_handles();
    delete child;
    child = nullptr;
    g_os->errormessage("render::start_gs_process: create ghostscript process failed");
    // no window in the console or the spooler: the text of the message goes to the log
    g_os->errormessage(
        "Orvantis Error: Could not execute Ghostscript. Please run the Orvantis installer once again and select "
        "the component \"Ghostscript\".");
    return RES_BAD_DATA;
  }
  g_os->printlogfile("render::start_gs_process: create ghostscript process successful");
  child->close_stdin();
  // The buffer is kept from one open() to the next and freed in the destructor. Its size must
  // match the 65536 bytes that read_stream() asks for.
  if (!block.buffer) block.buffer = static_cast<unsigned char *>(malloc(65536));
  if (!block.buffer) return RES_NO_MEMORY;
  block.owner = this;
  block.child = child;
  // Bytes left over from an earlier run must not appear at the start of the new stream.
  block.position = block.left = 0;
  block.end = 0;
  pixmap.attach_callback(read_stream_callback, &block);
  // Started last, because watch() uses child without checking it.
  start_watchdog();
  g_os->printlogfile("current_page=%d render_options.first_page =%d", 0, options.first_page);
  g_os->printlogfile("render::start_gs_process exit");
  return 0;
}

// ---------------------------------------------------------------- the child's watchdog

void render_class::start_watchdog() {
  stop_watchdog();
  watchdog_stop = false;
  timed_out = 0;
  // Zero means that no read is waiting, so the silence is not being timed.
  last_activity_ms = 0;
  watchdog = new std::thread([this] { watch(); });
}

// Calling this without a running watchdog does nothing, so finish_child(), close() and the
// destructor can each call it.
void render_class::stop_watchdog() {
  if (!watchdog) return;
  {
    // The lock is confined to this block: watch() needs the mutex to wake up and leave, so holding
    // it during join() would block both threads.
    std::lock_guard<std::mutex> lock(watch_mutex);
    watchdog_stop = true;
  }
  watch_wake.notify_all();
  watchdog->join();
  delete watchdog;
  watchdog = nullptr;
}

void render_class::watch() {
  std::unique_lock<std::mutex> lock(watch_mutex);
  while (!watchdog_stop) {
    // The wait ends after 100 ms at the latest, so a silent child is ended shortly after its
    // time-out rather than exactly on it.
    watch_wake.wait_for(lock, std::chrono::milliseconds(100));
    if (watchdog_stop) break;
    // Read once into a local, since the reader may set it back to zero between the two tests.
    int64_t since = last_activity_ms;
    if (since != 0 && now_ms() - since > static_cast<int64_t>(g_gs_timeout) * 1000) {
      // the reader is blocked on a silent child: ending it ends the stream
      timed_out = 1;
      child->terminate(1);
      break;
    }
  }
}

// ---------------------------------------------------------------- the stream

void render_class::log_stderr() {
  // Empties the child's standard error into the log. If nobody read it, a full pipe would block
  // Ghostscript and with it the raster stream.
  if (!child) return;
  for (;;) {
    // One byte of the buffer is kept free for the terminating zero.
    int n = child->read_stderr(stderr_buffer, sizeof stderr_buffer - 1, 0);
    if (n <= 0) break;
    stderr_buffer[n] = 0;
    g_os->printlog_text(stderr_buffer);
  }
}

namespace {
int read_stream_callback(void *buffer, int length, void *user) {
  render_read_block *b = static_cast<render_read_block *>(user);
  // close() clears block.child, so a read attempted after that gets -1 instead of reaching a
  // deleted process.
  if (!b || !b->child || !b->owner) return -1;
  return b->owner->read_stream(static_cast<unsigned char *>(buffer), length);
}
}  // namespace

// Serves what is left from the previous block first, then reads from the child until the request
// is filled. At the end of the stream it returns the bytes it still has, and -1 from the next call
// on.
int render_class::read_stream(unsigned char *out, int wanted) {
  log_stderr();
  if (block.end) return -1;
  // Asked once per request; a negative answer stops the stream. gs_error stays as it is, so a
  // cancelled job is not recorded as a Ghostscript failure.
  if (block.cancel && block.cancel(block.user) < 0) {
    g_os->printlogfile("render_class: stream cancelled");
    block.end = 1;
    return -1;
  }
  int given = 0;
  // With 30 bytes left and 100 wanted, 30 are copied here and the loop below fetches the other 70.
  if (block.left > 0) {
    int n = block.left < wanted ? block.left : wanted;
    memcpy(out, block.buffer + block.position, n);
    block.position += n;
    block.left -= n;
    given += n;
  }
  // When this loop is entered the leftover has been used up, so the block buffer may be
  // overwritten.
  while (given < wanted) {
    // only the time spent waiting for the child counts towards its time-out
    last_activity_ms = now_ms();
    gs_wait.start();
    int n = child->read_stdout(reinterpret_cast<char *>(block.buffer), 65536, 1);
    gs_wait.stop();
    last_activity_ms = 0;
    if (n < 0) {
      block.end = 1;
      finish_child();
      break;
    }
    int need = wanted - given;
    // What exceeds the request stays in the buffer: with 70 needed and 4096 read, position becomes
    // 70 and left 4026.
    if (n > need) {
      memcpy(out + given, block.buffer, need);
      block.position = need;
      block.left = n - need;
      given += need;
    } else {
      memcpy(out + given, block.buffer, n);
      given += n;
    }
  }
  return given;
}

// The stream has ended: Ghostscript's exit code decides whether the job went well.
void render_class::finish_child() {
  // Once the thread is joined, timed_out is final and nothing else can terminate the child during
  // the wait below.
  stop_watchdog();
  log_stderr();
  int code = 0;
  // A child that has not exited within ten seconds of closing its output is ended and counted as
  // failed.
  if (child->wait_exit(10000, &code) != 0) {
    child->terminate(1);
    code = -1;
  }
  log_stderr();
  // Tested before the exit code, because a child ended by the watchdog may also exit with an
  // error, which would hide the real cause.
  if (timed_out) {
    g_os->errormessage("render_class: Ghostscript sent nothing for %d seconds and was ended", g_gs_timeout);
    gs_error = RES_TIMEOUT;
  } else if (code != 0) {
    g_os->errormessage("render_class: Ghostscript failed with exit code %d", code);
    gs_error = code;
  }
}

// ---------------------------------------------------------------- pages

int render_class::open_page() {
  if (options.object_source) {
    lines_read = 0;
    // The first call opens the document at first_page; later calls move the open document on to
    // next_page.
    if (current_page < 0) {
      int rc = open_pixmap_image(options.first_page);
      current_page = options.first_page;
      next_page = options.first_page + 1;
      return rc;
    }
    int rc = go_to_page(next_page);
    ++next_page;
    return rc;
  }
  if (needed.empty()) {
    current_page = current_page < 0 ? options.first_page : current_page + 1;
  } else {
    // Finds the current page in the list and takes the entry after it: with needed pages 0, 2 and
    // 5, page 2 is followed by 5. Beyond the last entry the number just rises by one, and
    // pixmap.open() decides whether there is a page.
    int i = current_page < 0 ? -1 : stream_index(current_page);
    current_page = i + 1 < static_cast<int>(needed.size()) ? needed[i + 1] : current_page + 1;
  }
  lines_read = 0;
  // Cleared first, so that after a failed open get_scanline() returns null instead of using the
  // previous page's size.
  page_info = nullptr;
  int rc = pixmap.open();
  if (rc) {
    g_os->errormessage("render_class::open_page: pixmap.open failed");
    return rc;
  }
  page_info = pixmap.get_info();
  return 0;
}

// Returns 0 once the page is current. A render object is asked for the page directly; the
// Ghostscript stream can only move forwards, by reading through the pages in between.
int render_class::go_to_page(int page) {
  if (page == current_page) return 0;
  if (options.object_source) {
    // a PDF that cannot be opened or drawn is the job's error; the page after its last one
    // is the end of the document
    const bool pdf = options.document_type == RENDER_DOC_PDF;
    if (current_page < 0) {
      int rc = open_pixmap_image(page);
      if (rc) {
        if (pdf) gs_error = rc;
        return rc;
      }
    } else {
      if (pdf && page >= object->get_page_count()) return QVFILTER_NO_FURTHER_PAGE;
      int rc = object->go_to_page(page);
      if (rc) {
        g_os->errormessage("render_class::go_to_page(%d): renderobject->go_to_page failed", page);
        if (pdf) gs_error = rc;
        return rc;
      }
    }
    // Set only after success, so a failed move leaves the old page as the current one.
    current_page = page;
    lines_read = 0;
    return 0;
  }
  // The stream has to stand on its first page before distances can be counted; that page may
  // already be the wanted one.
  if (current_page < 0) {
    int rc = open_page();
    if (rc) return rc;
  }
  if (page == current_page) return 0;
  // Pages that have passed through the pipe cannot be fetched again.
  if (page < current_page) return 1;
  int n = page - current_page;
  if (!needed.empty()) {
    int to = stream_index(page);
    if (to < 0) {
      g_os->errormessage("render_class::go_to_page(%d): the page is not in the stream", page);
      return RES_BAD_DATA;
    }
    // The distance is counted in positions of the stream, not in page numbers: with needed pages
    // 0, 2 and 5, going from 0 to 5 takes two steps.
    n = to - stream_index(current_page);
  }
  if (n < 0) {
    g_os->errormessage("render_class::go_to_page: negative page offset (%d)", n);
    return RES_BAD_DATA;
  }
  for (int i = 0; i < n; ++i) {
    if (page_info) {
      // All pages share one pipe, so the remaining lines of this page are read and dropped before
      // the next page is opened.
      int rc = go_to_scanline(page_info->height);
      if (rc) return rc;
    }
    pixmap.close();
    int rc = open_page();
    if (rc) return rc;
  }
  return 0;
}

// Position of a page in the stream, or -1 if the list does not hold it.
int render_class::stream_index(int page) const {
  for (size_t i = 0; i < needed.size(); ++i)
    if (needed[i] == page) return static_cast<int>(i);
  return -1;
}

int render_class::go_to_scanline(int line) {
  // Lines cannot be read again. Otherwise lines are dropped until the requested one is the next to
  // be delivered.
  if (line < lines_read) return 1;
  while (lines_read < line) {
    if (!get_scanline()) {
      g_os->errormessage("render_class::go_to_scanline: get_scanline failed");
      return 1;
    }
  }
  return 0;
}

unsigned char *render_class::get_scanline() {
  // Counted before any check, so a failed read also moves the position on.
  ++lines_read;
  if (!page_info) return nullptr;
  const int sf = options.stream_format, rf = options.render_format;
  if (options.object_source) {
    unsigned char *line = object->get_scanline();
    // A missing line of a PDF is an error of the job, but an earlier error code is kept, as it is
    // nearer to the cause.
    if (!line && options.document_type == RENDER_DOC_PDF && !gs_error) gs_error = RES_BAD_DATA;
    if (line && sf == 3 && rf == RENDER_FORMAT_RGBCMYK8) {
      for (int i = 0; i < page_info->width; ++i) {
        unsigned char *p = line + 4 * i;
        unsigned char a = p[0], b = p[1], c = p[2], d = p[3];
        // The object's bytes 1, 2, 3, 4 become 4, 3, 2, 0. The Ghostscript stream has another byte
        // order and is rearranged separately below.
        p[0] = d, p[1] = c, p[2] = b, p[3] = 0;
        (void)a;
      }
    }
    return line;
  }
  unsigned char *line = pixmap.get_scanline();
  if (!line) return nullptr;
  const int w = page_info->width;
  if (sf == 0 && (rf == RENDER_FORMAT_GREY8 || rf == RENDER_FORMAT_GREY16)) {
    int size = rf == RENDER_FORMAT_GREY8 ? w : 2 * w;
    // The buffer only grows and is reused for each expanded line, so the caller must use a line
    // before fetching the next one.
    if (size > expand_size) {
      unsigned char *p = static_cast<unsigned char *>(realloc(expand_buffer, size));
      if (!p) return nullptr;
      expand_buffer = p;
      expand_size = size;
    }
    for (int i = 0; i < w; ++i) {
      // The leftmost pixel is the highest bit and a set bit is black: pixel 10 is bit 0x20 of byte
      // 1.
      bool black = line[i >> 3] & (0x80 >> (i & 7));
      if (rf == RENDER_FORMAT_GREY8) {
        expand_buffer[i] = black ? 0 : 255;
      } else {
        uint16_t v = black ? 0 : 0xFFFF;
        memcpy(expand_buffer + 2 * i, &v, 2);
      }
    }
    return expand_buffer;
  }
  if (sf == 3) {
    for (int i = 0; i < w; ++i) {
      unsigned char *p = line + 4 * i;
      // Moves the last three bytes to the front and clears the fourth: 1, 2, 3, 4 become 2, 3, 4,
      // 0. In the other formats only the first byte is overwritten.
      if (rf == RENDER_FORMAT_RGBCMYK8)
        p[0] = p[1], p[1] = p[2], p[2] = p[3], p[3] = 0;
      else
        p[0] = 255;
    }
  } else if (sf == 4) {
    for (int i = 0; i < w; ++i) {
      // Sixteen-bit pixels take 8 bytes; the first of their four values is set to full.
      uint16_t full = 0xFFFF;
      memcpy(line + 8 * i, &full, 2);
    }
  } else if (sf == 7 && rf == RENDER_FORMAT_RGB8) {
    // Converted in place: source and destination are the same line.
    cmm.tagged_to_rgb(line, line, w);
  } else if (sf == 7 && rf == RENDER_FORMAT_CMYK8) {
    cmm.tagged_to_cmyk(line, line, w);
  }
  return line;
}

// Copies part of the next line to dest, with offset and count in pixels. A negative offset cuts
// off the left of the line: offset -10 and count 100 on a page 80 wide skip 10 pixels and copy 70
// to the start of dest.
int render_class::draw_scanline(unsigned char *dest, int offset, int count) {
  if (!page_info) return 1;
  int bpp = (page_info->bits_per_pixel + 7) / 8;
  const int sf = options.stream_format, rf = options.render_format;
  // get_scanline() has expanded these lines, while page_info still describes the 1-bit stream. For
  // 16-bit grey the rounded value would be 1 byte per pixel and copy only half the data.
  if (!options.object_source && sf == 0 && rf == RENDER_FORMAT_GREY8) bpp = 1;
  if (!options.object_source && sf == 0 && rf == RENDER_FORMAT_GREY16) bpp = 2;
  int skip = 0;
  if (offset < 0) {
    skip = -offset;
    count -= skip;
    offset = 0;
  }
  if (count > page_info->width - skip) count = page_info->width - skip;
  // Returns before a line is consumed; a count of exactly 0 still reads one, which keeps the page
  // position in step.
  if (count < 0) return 1;
  unsigned char *line = get_scanline();
  if (!line) return 1;
  // Pixels of 1 bit need not start on a byte boundary, so they are copied by bit position.
  if (rf == RENDER_FORMAT_BW)
    g_support->copy_bits(line, static_cast<uint32_t>(skip), dest, static_cast<uint32_t>(offset),
                         static_cast<uint32_t>(count));
  else
    memcpy(dest + static_cast<size_t>(offset) * bpp, line + static_cast<size_t>(skip) * bpp,
           static_cast<size_t>(count) * bpp);
  return 0;
}

int render_class::open_pixmap_image(int page) {
  // Indexed by render_format; the second number is 1 for the formats with 16 bits per channel. A
  // format out of range is treated as 3.
  static const int modes[9][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {2, 0}, {2, 0}};
  int rf = options.render_format >= 0 && options.render_format <= 8 ? options.render_format : 3;
  if (object->set_output_mode(modes[rf][0], modes[rf][1], options.output_mode_value) != 0) {
    g_os->errormessage("render_class::open_pixmap_image: renderobject->set_output_mode failed");
  }
  // The document is opened only once; a call with a page already current just sets up the geometry
  // again.
  if (current_page < 0) {
    int rc = object->open_image();
    if (rc) {
      g_os->errormessage_text((std::string("render_class::open_pixmap_image: renderobject->open_image failed: ") + source).c_str());
      return rc;
    }
  }
  // The placed size describes the page after rotation, while the object is given sizes before it,
  // so a quarter turn swaps width and height.
  bool turned = options.rotation == 90 || options.rotation == 270;
  int64_t W = turned ? options.placed_height : options.placed_width;
  int64_t H = turned ? options.placed_width : options.placed_height;
  // A missing source size becomes 1, as it is the divisor below.
  int64_t sw = options.source_width > 0 ? options.source_width : 1;
  int64_t sh = options.source_height > 0 ? options.source_height : 1;
  // Scales the uncropped page so that its visible part fills the placed size; adding half the
  // divisor rounds to nearest. With crops of 50 on both sides, a source width of 100 and W = 300,
  // the full width is 600 and x0 is 150.
  int full_w = static_cast<int>(((options.crop_left + sw + options.crop_right) * W + sw / 2) / sw);
  int full_h = static_cast<int>(((options.crop_top + sh + options.crop_bottom) * H + sh / 2) / sh);
  int x0 = static_cast<int>((options.crop_left * W + sw / 2) / sw);
  int y0 = static_cast<int>((options.crop_top * H + sh / 2) / sh);
  memset(&own_info, 0, sizeof own_info);
  // These are the lines the caller receives, hence the placed size after rotation and not W and H.
  own_info.width = options.placed_width;
  own_info.height = options.placed_height;
  own_info.xres = own_info.yres = 100;
  own_info.planes = 1;
  own_info.copies = 1;
  const int w = own_info.width;
  switch (rf) {
    // Bits are rounded up to whole bytes: 10 pixels need 2 bytes.
    case 0: own_info.bits_per_pixel = 1, own_info.bytes_per_line = (w + 7) / 8; break;
    case 1: own_info.bits_per_pixel = 8, own_info.bytes_per_line = w; break;
    case 2: own_info.bits_per_pixel = 16, own_info.bytes_per_line = 2 * w; break;
    case 4: own_info.bits_per_pixel = 64, own_info.bytes_per_line = 8 * w, own_info.sixteen_bit = 1; break;
    case 5: own_info.bits_per_pixel = 32, own_info.bytes_per_line = 4 * w, own_info.cmyk = 1; break;
    case 6:
      own_info.bits_per_pixel = 64, own_info.bytes_per_line = 8 * w, own_info.cmyk = 1, own_info.sixteen_bit = 1;
      break;
    default: own_info.bits_per_pixel = 32, own_info.bytes_per_line = 4 * w; break;
  }
  if (options.document_type == RENDER_DOC_PDF) {
    pixmap_info *oi = object->get_image_info();
    if (oi) {
      own_info.count_gray = oi->count_gray;
      own_info.count_rgb = oi->count_rgb;
      own_info.count_cmyk = oi->count_cmyk;
    }
  }
  page_info = &own_info;
  int rc = object->set_original_size(options.crop_left + sw + options.crop_right, options.crop_top + sh + options.crop_bottom);
  if (rc) {
    g_os->errormessage("render_class::open_pixmap_image: renderobject->set_original_size failed");
    return rc;
  }
  // The object gets the size of the whole uncropped page here, and the visible rectangle within it
  // in the next call.
  rc = object->set_dest_size(full_w, full_h, options.rotation);
  if (rc) {
    g_os->errormessage("render_class::open_pixmap_image: renderobject->set_dest_size failed");
    return rc;
  }
  rc = object->set_dest_rect(x0, y0, static_cast<int>(W), static_cast<int>(H));
  if (rc) {
    g_os->errormessage("render_class::open_pixmap_image: renderobject->set_dest_rect failed");
    return rc;
  }
  rc = object->go_to_page(page);
  if (rc) {
    g_os->errormessage("render_class::open_pixmap_image: renderobject->go_to_page failed");
    return rc;
  }
  return 0;
}

// current_page is kept, so that the next open_page() moves on from it. A render object has nothing
// to close per page.
int render_class::close_page() {
  if (!options.object_source) pixmap.close();
  page_info = nullptr;
  return 0;
}

int render_class::close() {
  if (options.object_source) {
    int rc = object ? object->close() : 0;
    delete object;
    object = nullptr;
    page_info = nullptr;
    return rc;
  }
  // The thread must be gone before its child is deleted below.
  stop_watchdog();
  if (child) {
    gs_wait.print("Ghostscript");
    log_stderr();
    // a child still rendering pages nobody needs is ended
    if (!block.end) child->terminate(0);
    child->close_handles();
    delete child;
    child = nullptr;
  }
  // Cleared before the pixmap is closed, so that the stream callback no longer reaches the deleted
  // child.
  block.child = nullptr;
  pixmap.close();
  pixmap.detach();
  page_info = nullptr;
  cmm.free_tables();
  // Done after the child's handles are closed, since Ghostscript may have been reading from this
  // path.
  if (has_ansi_copy) {
    win_remove_ansi_path(source, ansi_path, false);
    has_ansi_copy = 0;
  }
  return 0;
}

// ---------------------------------------------------------------- PDF conversion

int render_class::convert_to_pdf(const char *input, const char *output) {
  if (!input || !output || gs_exe[0] == 0 || strchr(gs_exe, '"')) return RES_BAD_DATA;
  char full_in[OS_PATH_SIZE], full_out[OS_PATH_SIZE];
  if (!file_exists(input) || !absolute_path(input, full_in, sizeof full_in)) return RES_NO_FILE;
  if (output[0] == OS_PATH_SEP) {
    bounded_copy(full_out, sizeof full_out, output);
  } else {
    char dir[OS_PATH_SIZE];
    // The output file need not exist yet, which rules out realpath(); a relative name is appended
    // to the working directory instead.
    if (!getcwd(dir, sizeof dir)) return RES_NO_FILE;
    g_os->append_path(dir, output);
    bounded_copy(full_out, sizeof full_out, dir);
  }
  char ansi_in[OS_PATH_SIZE], ansi_out[OS_PATH_SIZE];
  bool copy_in = win_make_ansi_path(full_in, ansi_in, sizeof ansi_in, false);
  bool copy_out = win_make_ansi_path(full_out, ansi_out, sizeof ansi_out, true);
  // Ghostscript reads a per cent sign of the output name as a page-number field or a pipe:
  // doubled, it is the sign itself
  std::string out_name;
  // "50%.pdf" is passed as "50%%.pdf".
  for (const char *p = copy_out ? ansi_out : full_out; *p; ++p) out_name += *p == '%' ? "%%" : std::string(1, *p);
  // Each argument is passed as a separate string, so the quoting of the raster command line is not
  // needed here. The joined text below is only for the log.
  const std::vector<std::string> argv = {gs_exe, "-sDEVICE=pdfwrite", "-sOutputFile=" + out_name, "-dEPSCrop",
                                         "-dSAFER", "-dNOPAUSE", "-dBATCH", "-q", "-f", copy_in ? ansi_in : full_in};
  std::string shown;
  for (const std::string &a : argv) shown += (shown.empty() ? "" : " ") + a;
  g_os->printlog_text(shown.c_str());
  g_os->printlogfile("");
  process_class run;
  char dir[OS_PATH_SIZE];
  g_os->get_program_dir(dir);
  run.set_path(dir);
  int code;
  if (run.create_pipe_args(argv, nullptr, nullptr) != 0) {
    run.close_handles();
    code = RES_BAD_DATA;
  } else {
    run.close_stdin();
    // standard output and error are drained here, with the time-out of the raster runs
    char out_text[4096], err_text[256];
    int out_used = 0, err_used = 0;
    int64_t last = now_ms();
    bool out_end = false, err_end = false, killed = false;
    char piece[1024];
    // Both pipes are polled in turn until each reports its end; waiting on just one could leave
    // the child stuck on the other once that is full.
    while (!out_end || !err_end) {
      bool any = false;
      if (!out_end) {
        int n = run.read_stdout(piece, sizeof piece, 0);
        if (n < 0) out_end = true;
        if (n > 0) {
          any = true;
          // Only the first 4095 bytes are kept for the log; the rest is still read and dropped, so
          // that the child can go on writing.
          int take = n < static_cast<int>(sizeof out_text) - 1 - out_used ? n : static_cast<int>(sizeof out_text) - 1 - out_used;
          memcpy(out_text + out_used, piece, take);
          out_used += take;
        }
      }
      if (!err_end) {
        int n = run.read_stderr(piece, sizeof piece, 0);
        if (n < 0) err_end = true;
        if (n > 0) {
          any = true;
          int take = n < static_cast<int>(sizeof err_text) - 1 - err_used ? n : static_cast<int>(sizeof err_text) - 1 - err_used;
          memcpy(err_text + err_used, piece, take);
          err_used += take;
        }
      }
      if (any) {
        last = now_ms();
      } else {
        // Any output restarts the period of silence. The flag makes sure the child is ended once;
        // the loop then runs on until both pipes are at their end.
        if (!killed && now_ms() - last > static_cast<int64_t>(g_gs_timeout) * 1000) {
          run.terminate(1);
          killed = true;
        }
        // A short pause, so that waiting does not keep a processor busy.
        g_os->sleep(5);
      }
    }
    out_text[out_used] = 0;
    err_text[err_used] = 0;
    if (run.wait_exit(10000, &code) != 0) {
      run.terminate(1);
      code = 1;
    }
    if (killed) {
      g_os->errormessage("render_class::convert_to_pdf: Ghostscript sent nothing for %d seconds and was ended",
                         g_gs_timeout);
      // A run that was ended early must not pass for a success, even with exit code 0.
      if (code == 0) code = 1;
    }
    run.close_handles();
    if (code != 0) {
      g_os->printlogfile("gs failed with result=%d", code);
      g_os->printlog_text(out_text);
      g_os->printlogfile("");
      g_os->printlog_text(err_text);
      g_os->printlogfile("");
    }
  }
  if (copy_in) win_remove_ansi_path(full_in, ansi_in, false);
  if (copy_out) {
    if (code == 0) {
      // The result is complete only once this step has worked, so its failure turns a good
      // conversion into RES_WRITE_FAILED.
      if (win_remove_ansi_path(full_out, ansi_out, true) != 0) code = RES_WRITE_FAILED;
    } else {
      // After a failed run, whatever was written under the substitute name is deleted.
      g_os->delete_file(ansi_out);
    }
  }
  return code;
}

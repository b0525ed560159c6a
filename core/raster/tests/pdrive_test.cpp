// test-labels: pipeline threads
// Pages through the print access to the image-file driver, read back with libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

// Prints small pages into a string and checks where their ink landed. The fixture keeps a printer
// record that a test may change until open() installs it and starts the access and the document.
// The test then begins a page, sends grey or bitmap lines, ends the page and calls finish(). After
// that, pages() turns the collected bytes into rows of grey samples, which the small ink helpers
// measure. The output string only grows, so a test that runs several jobs clears it before each
// one.
typedef std::vector<std::vector<uint8_t>> image;  // rows of grey samples (0 = full ink)

// The port's write callback: user is the string passed to begin_access_callback, and 0 reports
// success.
int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

// One line of grey pixels: 0 where on is set, 255 elsewhere.
std::vector<uint8_t> grey_line(int width, int from, int to) {
  std::vector<uint8_t> v(static_cast<size_t>(width), 255);
  // The inked range is half-open and cut at the width, so equal bounds such as (72, 72, 72) give a
  // white line.
  for (int i = from; i < to && i < width; ++i) v[static_cast<size_t>(i)] = 0;
  return v;
}

// A sample counts as ink when it is darker than 128, so intermediate greys fall on one side or the
// other.
int ink_count(const std::vector<uint8_t> &row) {
  int n = 0;
  for (uint8_t v : row) n += v < 128;
  return n;
}

// Gives -1 for a row without ink, which cannot be mistaken for ink on dot 0.
int first_ink(const std::vector<uint8_t> &row) {
  for (size_t i = 0; i < row.size(); ++i)
    if (row[i] < 128) return static_cast<int>(i);
  return -1;
}

class pdrive_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // 1 x 2 inches at 72 dpi: 72 x 144 dots, one black 8-bit channel
    orvtest::fixture_default(&printer, "Image", "TIFF", 1000, 2000, 72, 1, 8);
  }
  void TearDown() override {
    orvtest::remove_fixture();
    machine_test::TearDown();
  }

  // Installs the printer record as it stands at this moment, so changes to it must come first. The
  // first code that is not 0 is returned and the later steps are left out.
  int open(pdrive &p) {
    orvtest::install_fixture(printer);
    strcpy(p.doc.description_name, "fixture");
    int rc = p.begin_access_callback(collect, &out);
    if (rc) return rc;
    return p.begin_document();
  }

  // Sends one source line. A negative dest keeps the line's own width, and count is the number of
  // page lines it covers. The request holds a bare pointer to the line's samples, so the vector
  // must live through send_data.
  int grey(pdrive &p, const std::vector<uint8_t> &line, int x, int dest = -1, int count = 1) {
    p.request.format = PDRIVE_GREY;
    p.request.data = line.data();
    p.request.width = static_cast<int32_t>(line.size());
    p.request.dest_width = dest < 0 ? static_cast<int32_t>(line.size()) : dest;
    p.request.x_offset = x;
    p.request.line_count = count;
    return p.send_data();
  }

  // The access is ended even when ending the document failed; the document's code is the one
  // reported first.
  int finish(pdrive &p) {
    int a = p.end_document();
    int b = p.end_access();
    return a ? a : b;
  }

  // Goes through a temporary file because TIFFOpen takes a path. If the file cannot be made,
  // written or opened, the result is empty, which the callers' page count checks catch.
  std::vector<image> pages() {
    std::vector<image> result;
    char path[] = "/tmp/pdrive_testXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return result;
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      close(fd);
      return result;
    }
    close(fd);
    TIFF *t = TIFFOpen(path, "r");
    if (t) {
      do {
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        image img(h, std::vector<uint8_t>(w));
        // A buffer of w bytes holds a scanline because the fixture prints one 8-bit channel; more
        // channels would overrun it.
        for (uint32_t r = 0; r < h; ++r) TIFFReadScanline(t, img[r].data(), r, 0);
        result.push_back(img);
      } while (TIFFReadDirectory(t));
      TIFFClose(t);
    }
    unlink(path);
    return result;
  }

  orvtest::fixture_printer printer;
  std::string out;
};

TEST_F(pdrive_test, margins_place_the_line) {
  pdrive p;
  ASSERT_EQ(open(p), 0);
  p.page.page_number = 1;
  p.page.width = 1000;
  p.page.height = 2000;
  p.page.margin_top = 500;   // 36 lines at 72 dpi
  p.page.margin_left = 250;  // 18 dots
  ASSERT_EQ(p.begin_page(), 0);
  EXPECT_EQ(p.get_top_lines(), 36);
  EXPECT_EQ(p.get_x_dot_offset(), 18);
  auto line = grey_line(10, 0, 10);
  ASSERT_EQ(grey(p, line, 5), 0);
  EXPECT_EQ(p.end_page(), 0);
  EXPECT_EQ(finish(p), 0);
  auto pg = pages();
  ASSERT_EQ(pg.size(), 1u);
  for (int r = 0; r < 36; ++r) EXPECT_EQ(ink_count(pg[0][r]), 0) << r;
  // The left margin and the request's offset add up: 18 + 5 = 23.
  EXPECT_EQ(first_ink(pg[0][36]), 23);
  EXPECT_EQ(ink_count(pg[0][36]), 10);
  EXPECT_EQ(ink_count(pg[0][37]), 0);
}

TEST_F(pdrive_test, mirror_right_aligns_and_reverses) {
  pdrive p;
  ASSERT_EQ(open(p), 0);
  p.page.mirror = 1;
  ASSERT_EQ(p.begin_page(), 0);
  auto line = grey_line(10, 0, 3);  // ink on the left three pixels
  ASSERT_EQ(grey(p, line, 5), 0);
  // a line wider than the page from x 0: only the pixels that fit are reversed
  auto wide = grey_line(80, 0, 4);
  ASSERT_EQ(grey(p, wide, 0, 80), 0);
  EXPECT_EQ(p.end_page(), 0);
  EXPECT_EQ(finish(p), 0);
  auto pg = pages();
  ASSERT_EQ(pg.size(), 1u);
  // span 72 - 5 = 67, shift 57: pixels 0-2 land on dots 64-66
  EXPECT_EQ(first_ink(pg[0][0]), 64);
  EXPECT_EQ(ink_count(pg[0][0]), 3);
  // Only 72 of the 80 pixels fit, so pixel i lands on dot 71 - i and the four inked ones on 68-71.
  // Reversing all 80 would put them on 76-79, outside the page.
  EXPECT_EQ(first_ink(pg[0][1]), 68);
  EXPECT_EQ(ink_count(pg[0][1]), 4);
}

TEST_F(pdrive_test, stretch_and_scaling) {
  struct {
    int x_correction, y_correction, width, dest, lines, want_dots, want_rows;
  } cases[] = {
      {0, 0, 20, 20, 3, 20, 3},       // one source line covering three page lines
      {0, 100, 20, 20, 20, 20, 21},   // 5 % taller: 21 printed lines for 20
      {100, 0, 20, 20, 1, 21, 1},     // 5 % wider
      {0, 0, 10, 30, 1, 30, 1},       // scaled up through the scale array
      {0, 0, 40, 20, 1, 20, 1},       // scaled down
  };
  for (auto &c : cases) {
    out.clear();
    pdrive p;
    ASSERT_EQ(open(p), 0);
    p.page.x_correction = c.x_correction;
    p.page.y_correction = c.y_correction;
    ASSERT_EQ(p.begin_page(), 0);
    auto line = grey_line(c.width, 0, c.width);
    // The case with 3 lines sends a single request with a line count of 3; the others send one
    // request per line.
    if (c.lines == 3) {
      ASSERT_EQ(grey(p, line, 0, c.dest, 3), 0);
    } else {
      for (int i = 0; i < c.lines; ++i) ASSERT_EQ(grey(p, line, 0, c.dest), 0);
    }
    EXPECT_EQ(p.end_page(), 0);
    EXPECT_EQ(finish(p), 0);
    auto pg = pages();
    ASSERT_EQ(pg.size(), 1u);
    int rows = 0;
    for (auto &r : pg[0]) rows += ink_count(r) > 0;
    EXPECT_EQ(rows, c.want_rows) << c.x_correction << " " << c.y_correction << " " << c.width;
    EXPECT_EQ(ink_count(pg[0][0]), c.want_dots) << c.x_correction << " " << c.width << " " << c.dest;
  }
}

TEST_F(pdrive_test, refused_requests) {
  pdrive p;
  ASSERT_EQ(open(p), 0);
  ASSERT_EQ(p.begin_page(), 0);
  auto line = grey_line(10, 0, 10);
  for (int format : {9, 18}) {
    p.request.format = format;
    EXPECT_EQ(p.send_data(), -999);
  }
  EXPECT_NE(log_text().find("pdrive_class::send_data: unknown command"), std::string::npos);
  EXPECT_EQ(grey(p, line, 73), -999);  // beyond the page line
  // Of the dots 68-77 only 68-71 are on the 72-dot line. The clipped width, 72 - 68 = 4, is
  // written back into the request, so a caller that reuses the record must set dest_width again,
  // as grey() does.
  EXPECT_EQ(grey(p, line, 68), 0);     // overhangs: clipped
  EXPECT_EQ(p.request.dest_width, 4);
  EXPECT_EQ(p.end_page(), 0);
  EXPECT_EQ(finish(p), 0);
}

TEST_F(pdrive_test, bitmap_polarity_follows_the_palette) {
  for (int swapped = 0; swapped < 2; ++swapped) {
    out.clear();
    pdrive p;
    ASSERT_EQ(open(p), 0);
    ASSERT_EQ(p.begin_page(), 0);
    uint8_t palette[1024] = {};
    uint8_t light = 255, dark = 0;
    // Palette entries are four bytes apart: bytes 1-3 colour the 0 bits, bytes 5-7 the 1 bits.
    palette[1] = palette[2] = palette[3] = swapped ? dark : light;
    palette[5] = palette[6] = palette[7] = swapped ? light : dark;
    const uint8_t bits[2] = {0xF0, 0x00};  // four 1 bits, then twelve 0 bits
    p.request.format = PDRIVE_BITMAP;
    p.request.data = bits;
    p.request.width = 16;
    p.request.dest_width = 16;
    p.request.x_offset = 0;
    p.request.line_count = 1;
    p.request.palette = palette;
    ASSERT_EQ(p.send_data(), 0);
    EXPECT_EQ(p.get_counter(PDRIVE_COUNT_BITMAP), 1);
    EXPECT_EQ(p.end_page(), 0);
    EXPECT_EQ(finish(p), 0);
    auto pg = pages();
    ASSERT_EQ(pg.size(), 1u);
    // With the entries swapped the twelve 0 bits print, from dot 4 on. A count of exactly 12 also
    // shows that the page beyond the 16 bitmap pixels stays white.
    EXPECT_EQ(ink_count(pg[0][0]), swapped ? 12 : 4);
    EXPECT_EQ(first_ink(pg[0][0]), swapped ? 4 : 0);
  }
}

// The sign of the choke picks the direction, negative shrinking and positive growing, while the
// radius is the same for both: 9 dots at 720 dpi for 3 and for -3.
TEST_F(pdrive_test, choke_shrinks_or_grows_white_ink) {
  printer.curves.dtf_mode = 1;
  printer.channels.channel[0].dtf_channel = 1;
  printer.channels.channel[0].ink = 3;  // the white ink
  struct {
    int dpi, choke, radius;
  } cases[] = {{72, -3, 1}, {720, 3, 9}, {720, -3, 9}};
  for (auto &c : cases) {
    out.clear();
    // All three resolutions change together, so that one sent pixel stays one dot.
    printer.page.printer_dpi_x = printer.page.printer_dpi_y = c.dpi;
    printer.page.dither_dpi_x = printer.page.dither_dpi_y = c.dpi;
    printer.page.color_dpi_x = printer.page.color_dpi_y = c.dpi;
    pdrive p;
    ASSERT_EQ(open(p), 0);
    p.page.dtf_choke = c.choke;
    ASSERT_EQ(p.begin_page(), 0);
    EXPECT_EQ(p.get_choke_radius_x(), c.radius);
    EXPECT_EQ(p.get_choke_radius_y(), c.radius);
    // a block of 40 x 40 dots at (100, 0), or 10 x 5 at 72 dpi
    const int size = c.dpi == 72 ? 10 : 40, rows_in = c.dpi == 72 ? 5 : 40, at = c.dpi == 72 ? 0 : 100;
    auto line = grey_line(size, 0, size);
    for (int i = 0; i < rows_in; ++i) ASSERT_EQ(grey(p, line, at), 0);
    auto white = grey_line(size, 0, 0);
    // Ten white lines are one more than the largest radius of 9, so the block's lower edge has
    // white within reach over the whole radius.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(grey(p, white, at), 0);
    EXPECT_EQ(p.end_page(), 0);
    EXPECT_EQ(finish(p), 0);
    auto pg = pages();
    ASSERT_EQ(pg.size(), 1u);
    int rows = 0, widest = 0, top = -1;
    for (size_t r = 0; r < pg[0].size(); ++r)
      if (int n = ink_count(pg[0][r])) {
        if (top < 0) top = static_cast<int>(r);
        ++rows;
        widest = n > widest ? n : widest;
      }
    if (c.choke < 0 && c.dpi == 72) {
      // radius 1: the sample offsets are truncated, only the right neighbour counts
      EXPECT_EQ(top, 0);
      EXPECT_EQ(rows, 5);
      EXPECT_EQ(widest, 9);
    } else if (c.choke < 0) {
      EXPECT_GT(top, 0);
      EXPECT_LT(rows, rows_in);
      EXPECT_LT(widest, size);
    } else {
      // every line leaves the window: the page end flushes the last ones
      EXPECT_EQ(top, 0);
      EXPECT_GT(rows, rows_in);
      EXPECT_GT(widest, size);
    }
  }
}

// A page of 144 lines with a marked top: rows 0-9 carry a 5-dot mark at x 0 on row 0,
// a full row at row 9.
void send_marked_page(pdrive &p, int (*grey)(pdrive &, const std::vector<uint8_t> &, int)) {
  // The marks differ from top to bottom and from left to right, so a half turn can be told from a
  // page with only its rows reversed.
  auto mark = grey_line(5, 0, 5);
  auto full = grey_line(72, 0, 72);
  auto white = grey_line(72, 72, 72);
  grey(p, mark, 0);
  for (int i = 1; i < 9; ++i) grey(p, white, 0);
  grey(p, full, 0);
}

// Does the work of the fixture's grey() as a free function, since the plain function pointer that
// send_marked_page takes cannot hold a member function.
int send_grey(pdrive &p, const std::vector<uint8_t> &line, int x) {
  p.request.format = PDRIVE_GREY;
  p.request.data = line.data();
  p.request.width = static_cast<int32_t>(line.size());
  p.request.dest_width = static_cast<int32_t>(line.size());
  p.request.x_offset = x;
  p.request.line_count = 1;
  return p.send_data();
}

bool is_upright(const image &img) { return first_ink(img[0]) == 0 && ink_count(img[0]) == 5 && ink_count(img[9]) == 72; }
// A half turn reverses rows and columns: the 5-dot mark moves from dot 0 of the first row to dot
// 72 - 5 = 67 of the last, and the full row 9 becomes row h - 10. With only the rows reversed the
// mark would still start at dot 0, and the page would count as neither.
bool is_turned(const image &img) {
  const size_t h = img.size();
  return first_ink(img[h - 1]) == 67 && ink_count(img[h - 1]) == 5 && ink_count(img[h - 10]) == 72;
}

// Duplex copies repeat sheet by sheet. Three pages in two copies give "utut" for the first sheet,
// then "ubu": a blank back keeps the second copy of page 3 on a front, and none follows the last
// copy.
TEST_F(pdrive_test, spool_replays_copies_flips_and_duplex_backs) {
  struct {
    const char *what;
    int copies, duplex, turn, flip, page_count;
    const char *want;  // per printed page: u upright, t turned, b blank
  } cases[] = {
      {"three copies", 3, 0, 0, 0, 2, "uuuuuu"},
      {"flipped", 1, 0, 0, 1, 2, "tt"},
      {"duplex turned backs", 1, 1, 1, 0, 2, "ut"},
      {"copies of duplex pairs, odd count", 2, 1, 1, 0, 3, "ututubu"},
      {"copies of plain duplex", 2, 1, 0, 0, 2, "uuuu"},
  };
  for (auto &c : cases) {
    out.clear();
    printer.duplex_params[3] = c.turn;
    pdrive p;
    p.doc.copies = c.copies;
    p.doc.duplex_id = c.duplex;
    p.page.flip = c.flip;
    ASSERT_EQ(open(p), 0) << c.what;
    std::vector<std::string> names;
    for (int n = 0; n < c.page_count; ++n) {
      p.page.page_number = n + 1;
      ASSERT_EQ(p.begin_page(), 0) << c.what;
      // An empty name means that slot has no spool file. The names are gathered while the page is
      // open, so that the files can be looked for once the job is over.
      for (int i = 0; i < 2; ++i)
        if (p.get_spool_name(i)[0]) names.push_back(p.get_spool_name(i));
      send_marked_page(p, send_grey);
      ASSERT_EQ(p.end_page(), 0) << c.what;
    }
    ASSERT_EQ(finish(p), 0) << c.what;
    for (auto &n : names) EXPECT_NE(access(n.c_str(), F_OK), 0) << c.what << " left " << n;
    auto pg = pages();
    std::string got;
    for (auto &img : pg) {
      int total = 0;
      for (auto &r : img) total += ink_count(r);
      // Blank is tested first; a page that fits none of the patterns gives '?', which no case
      // expects.
      got += total == 0 ? 'b' : is_upright(img) ? 'u' : is_turned(img) ? 't' : '?';
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(pdrive_test, driver_by_module_name) {
  struct {
    const char *module;
    int want;
  } cases[] = {{"image", 0}, {"IMAGE", 0}, {"Canon1", -999}, {"", -999}};
  for (auto &c : cases) {
    strcpy(printer.module, c.module);
    pdrive p;
    out.clear();
    orvtest::install_fixture(printer);
    strcpy(p.doc.description_name, "fixture");
    // This check does not stop the test on a mismatch, so end_access runs for refused modules too.
    EXPECT_EQ(p.begin_access_callback(collect, &out), c.want) << c.module;
    p.end_access();
  }
  EXPECT_NE(log_text().find("pdrive::access_printer: unknown printer module"), std::string::npos);
  // The module name is still the empty one of the last case, which gave -999 above. Getting -5 now
  // shows that the failure to open is reported ahead of the unknown module.
  printer.fail_open = 1;
  orvtest::install_fixture(printer);
  pdrive p;
  EXPECT_EQ(p.begin_access_callback(collect, &out), -5);
  p.end_access();
}

}  // namespace

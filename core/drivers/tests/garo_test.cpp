// test-labels: driver largeformat
// The Canon large-format driver: PWG Raster pages read back by libcups, the escape
// raster's line framing, and the IVEC documents checked by xmllint and byte for byte.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/drivers/garo_class.h"
#include "core/os/core.h"
#include "core/os/results.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Port callback: user is the std::string to append to, and returning 0 tells the port that the
// write succeeded. Appending by length keeps the NUL bytes of raster data.
int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

// sample (page, y, channel, x) of the input; y < 0 asks whether line y is empty
using sample_source = std::function<int(int page, int y, int c, int x)>;

// One XML document of the stream together with the binary block that follows it; data stays empty
// for documents without a datasize.
struct ivec_doc {
  std::string xml;
  std::string data;  // the raster bytes a SendData document announces
};

// Returns the text between the first open and the next close after it. A missing marker gives the
// same empty string as an empty element, so callers cannot tell the two apart.
std::string between(const std::string &s, const std::string &open, const std::string &close) {
  size_t a = s.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

// Splits the stream into documents; fails the test on anything between them.
std::vector<ivec_doc> split_stream(const std::string &out) {
  std::vector<ivec_doc> docs;
  size_t at = 0;
  while (at < out.size()) {
    // The check is repeated as a plain condition because EXPECT does not leave the function, and
    // without a document start there is no way to find the next boundary.
    EXPECT_EQ(out.compare(at, 5, "<?xml"), 0) << "at " << at;
    if (out.compare(at, 5, "<?xml") != 0) break;
    size_t end = out.find("</cmd>", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated document";
      break;
    }
    ivec_doc d;
    // The 6 is the length of "</cmd>", so the closing tag stays in the document and the position
    // moves to the byte right after it.
    d.xml = out.substr(at, end + 6 - at);
    at = end + 6;
    // Raster bytes may hold any value, including something that looks like XML, so they are
    // skipped by the announced size and not by searching for the next document.
    std::string size = between(d.xml, "<ivec:datasize>", "</ivec:datasize>");
    if (!size.empty()) {
      size_t n = std::stoull(size);
      d.data = out.substr(at, n);
      // substr cuts at the end of the stream without an error, so a block shorter than announced
      // shows up here as a smaller size.
      EXPECT_EQ(d.data.size(), n);
      at += n;
    }
    docs.push_back(d);
  }
  return docs;
}

std::string operation(const ivec_doc &d) { return between(d.xml, "<ivec:operation>", "</ivec:operation>"); }

// Returns the status of the shell command, 0 when the document is well formed. The same file is
// overwritten on each call, so after a run it holds the last document checked.
int xmllint(const std::string &dir, const std::string &xml) {
  std::string path = dir + "/doc.xml";
  orvtest::write_file(path, xml);
  return system(("xmllint --noout '" + path + "' 2>/dev/null").c_str());
}

// Fixture that holds one driver, its job records and the collected output. A test adjusts the
// records, calls run, then takes the stream apart with split_stream. The output string is appended
// to, so a test with several cases clears it between them.
class large_format : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    // The records are plain structs without defaults; zeroing them leaves each option unset until
    // a test fills it in.
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    strcpy(doc.module, "CanonL");
    strcpy(doc.printer_id, "PRO-1000");
    strcpy(doc.job_name, "plan");
    strcpy(doc.user_name, "anna");
    // Selects the raster form: 2 gives PWG Raster pages, 1 the escape raster that later tests
    // switch to.
    doc.driver_params[0] = 2;
    strcpy(page.paper_name, "Plain");
    strcpy(page.pagesize_name, "A4");
    strcpy(page.sizeid, "iso_a4_210x297mm");
    page.color_mode = 2;
    // 1 x 0.5 inch at 100 dpi, minimum margins 0.1 inch: 80 x 30 dots
    page.width = 1000, page.height = 500;
    // Lengths are in thousandths of an inch, so 100 is 10 dots at 100 dpi. The 100 x 50 dot sheet
    // less 10 dots on each side leaves the 80 x 30 dots set below.
    page.min_margin_left = page.min_margin_right = page.min_margin_top = page.min_margin_bottom = 100;
    page.printer_dpi_x = page.printer_dpi_y = page.dither_dpi_x = page.dither_dpi_y = 100;
    page.printer_line_width = 80;
    page.printer_page_height = 30;
    set_channels(3, 8);
  }
  // Sets the first n channels and leaves the others as they were; numchannels decides how many are
  // used.
  void set_channels(int n, int bits) {
    ch.numchannels = static_cast<uint16_t>(n);
    for (int c = 0; c < n; ++c) ch.channel[c].bits = static_cast<uint8_t>(bits), ch.channel[c].planes = 1;
  }
  // Prints pages of lines[p] lines with n pixels each from the source.
  int32_t run(const std::vector<int> &lines, int n, const sample_source &source) {
    port_class port;
    // -100 marks a port that did not open, so it can be told from a result of the driver.
    if (port.open_callback(collect, &out) != 0) return -100;
    int32_t r = d.begin_document(&port, &doc);
    // The sample size is taken from channel 0 and used for all channels, so a test must give them
    // the same depth.
    const int bytes = ch.channel[0].bits == 16 ? 2 : 1;
    for (size_t p = 0; p < lines.size() && r == 0; ++p) {
      page.page_number = static_cast<int>(p) + 1;
      r = d.begin_page(&page, &ch);
      // Declared outside the line loop because the pass record holds plain pointers into these
      // buffers, which have to stay valid until print_line returns.
      std::vector<std::vector<uint8_t>> data(ch.numchannels);
      for (int y = 0; y < lines[p] && r == 0; ++y) {
        if (source(static_cast<int>(p), -1 - y, 0, 0)) {
          r = d.print_empty_line();
          continue;
        }
        z_pass z{};
        z.numchannels = ch.numchannels;
        for (int c = 0; c < ch.numchannels; ++c) {
          data[c].assign(static_cast<size_t>(n) * bytes, 0);
          for (int x = 0; x < n; ++x) {
            int v = source(static_cast<int>(p), y, c, x);
            if (bytes == 2) {
              uint16_t s = static_cast<uint16_t>(v);
              memcpy(&data[c][2 * x], &s, 2);  // the dithered line's own order
            } else {
              data[c][x] = static_cast<uint8_t>(v);
            }
          }
          z.channel[c].info = ch.channel[c];
          z.channel[c].length = static_cast<uint32_t>(data[c].size());
          z.channel[c].data = data[c].data();
        }
        r = d.print_line(&z);
      }
      // The page is ended even after an earlier failure, so the driver's calls stay paired, but
      // the first error is the one kept.
      int32_t e = d.end_page();
      if (r == 0) r = e;
    }
    int32_t e = d.end_document();
    if (r == 0) r = e;
    // Closing the port can fail too, so its result counts when the driver reported no error.
    e = port.close();
    return r ? r : e;
  }

  garo_class d;
  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::string out;
};

struct raster_page {
  cups_page_header2_t header;
  std::vector<std::vector<uint8_t>> rows;
};

// Reads one page stream with libcups.
bool read_pwg(const std::string &dir, const std::string &stream, raster_page *page) {
  std::string path = dir + "/page.pwg";
  orvtest::write_file(path, stream);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  bool ok = r && cupsRasterReadHeader2(r, &page->header);
  for (unsigned y = 0; ok && y < page->header.cupsHeight; ++y) {
    // The row size comes from the header just read, so a wrong cupsBytesPerLine makes the reads
    // come up short or leaves bytes over for the check below.
    std::vector<uint8_t> row(page->header.cupsBytesPerLine);
    ok = cupsRasterReadPixels(r, row.data(), page->header.cupsBytesPerLine) == page->header.cupsBytesPerLine;
    page->rows.push_back(row);
  }
  // A second header must not be found. Leftover bytes or a further page would mean that the
  // announced data holds more than one page.
  cups_page_header2_t next;
  if (ok && cupsRasterReadHeader2(r, &next)) ok = false;  // one page per stream
  if (r) cupsRasterClose(r);
  // cupsRasterClose frees the reader but leaves the file descriptor open, so it is closed
  // separately.
  close(fd);
  return ok;
}

TEST_F(large_format, pwg_pages_read_back_by_libcups) {
  struct {
    const char *what;
    int color_mode, channels, bits;
    unsigned colour_space, bpc, bpl;
  } cases[] = {
      {"rgb 8", 2, 3, 8, CUPS_CSPACE_RGB, 8, 300},
      {"rgb 16", 3, 3, 16, CUPS_CSPACE_RGB, 16, 600},
      {"grey 8", 1, 1, 8, CUPS_CSPACE_K, 8, 100},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    page.color_mode = c.color_mode;
    set_channels(c.channels, c.bits);
    garo_class fresh;
    // 20 of 30 lines, 60 of 80 pixels: a gradient whose samples use the low byte too;
    // line 5 is empty; the page is completed with white
    const int big = c.bits == 16 ? 257 : 1;
    auto source = [&](int p, int y, int ch_, int x) {
      if (y < 0) return y == -1 - 5 ? 1 : 0;
      return ((x * 3 + y * 7 + ch_ * 50 + p * 11) % 255) * big + (c.bits == 16 ? x : 0);
    };
    // Each case starts with a newly built driver, so no state of the previous colour mode carries
    // over; the used one is destroyed at the end of the iteration.
    std::swap(d, fresh);
    ASSERT_EQ(run({20, 20}, 60, source), 0);
    std::vector<ivec_doc> docs = split_stream(out);
    std::vector<std::string> pages;
    for (auto &doc_ : docs)
      if (operation(doc_) == "SendData") pages.push_back(doc_.data);
    // Each page must arrive as one SendData document, also when it was completed with white.
    ASSERT_EQ(pages.size(), 2u);
    for (int p = 0; p < 2; ++p) {
      raster_page rp;
      ASSERT_TRUE(read_pwg(root, pages[p], &rp)) << p;
      const cups_page_header2_t &h = rp.header;
      // the raster covers the whole sheet of 1 x 0.5 inch
      EXPECT_EQ(h.cupsWidth, 100u);
      EXPECT_EQ(h.cupsHeight, 50u);
      EXPECT_EQ(h.cupsBitsPerColor, c.bpc);
      EXPECT_EQ(h.cupsBitsPerPixel, c.bpc * c.channels);
      // The expected line length covers the sheet's 100 pixels, not the 80 printable or 60
      // supplied ones: 100 * 3 * 2 = 600 bytes for 16-bit RGB.
      EXPECT_EQ(h.cupsBytesPerLine, c.bpl);
      EXPECT_EQ(static_cast<unsigned>(h.cupsColorSpace), c.colour_space);
      EXPECT_EQ(h.HWResolution[0], 100u);
      EXPECT_EQ(h.HWResolution[1], 100u);
      EXPECT_EQ(h.PageSize[0], 72u);  // 1 inch
      EXPECT_EQ(h.PageSize[1], 36u);
      EXPECT_EQ(h.NumCopies, 1u);
      EXPECT_STREQ(h.MediaType, "Plain");
      // imaging box: 0.1 inch margins, 0.8 x 0.3 inch printable
      EXPECT_EQ(h.ImagingBoundingBox[0], 7u);
      // The box is in points and measured from the bottom of the sheet. The left edge at 0.1 inch
      // is 7.2 points, given as 7; the top edge lies 0.4 inch above the bottom, 28.8 points, given
      // as 29.
      EXPECT_EQ(h.ImagingBoundingBox[3], 29u);
      // TotalPageCount, CrossFeedTransform, FeedTransform, the ImageBox in dots from the
      // sheet's top left corner, AlternatePrimary
      EXPECT_EQ(std::vector<unsigned>(h.cupsInteger, h.cupsInteger + 8),
                (std::vector<unsigned>{1, 1, 1, 10, 10, 90, 40, 0xFFFFFFu}));
      EXPECT_STREQ(h.cupsPageSizeName, "A4");
      // the printable area starts 10 dots from the sheet's left and top edges
      for (int y = 0; y < 50; ++y) {
        const std::vector<uint8_t> &row = rp.rows[y];
        for (int x = 0; x < 100; ++x)
          for (int k = 0; k < c.channels; ++k) {
            const int iy = y - 10, ix = x - 10;
            bool white = iy < 0 || iy >= 20 || iy == 5 || ix < 0 || ix >= 60;
            // The source values are amounts of ink and the raster holds light, so each sample is
            // subtracted from the maximum. For 8 bits an ink of 30 is expected as 225, and places
            // without data as 255.
            int want = white ? (c.bits == 16 ? 65535 : 255) : (c.bits == 16 ? 65535 : 255) - source(p, iy, k, ix);
            int got;
            if (c.bits == 16) {
              uint16_t v;  // libcups hands 16-bit samples over in host order
              memcpy(&v, &row[(x * c.channels + k) * 2], 2);
              got = v;
            } else {
              got = row[x * c.channels + k];
            }
            ASSERT_EQ(got, want) << "page " << p << " y " << y << " x " << x << " c " << k;
          }
      }
    }
  }
}

// An outside reader places the page as the job did: cups-filters' rastertopdf makes a
// PDF page of the job's sheet, and Ghostscript finds the picture at its place on it.
TEST_F(large_format, pwg_page_converted_by_rastertopdf_keeps_size_and_place) {
  // A missing filter makes the test fail rather than skip, so the machine that runs it needs
  // cups-filters, pdfinfo and Ghostscript.
  const char *filter = "/usr/lib/cups/filter/rastertopdf";
  ASSERT_EQ(access(filter, X_OK), 0) << "cups-filters is not installed";
  // A4 with the PRO-1000's margins at 100 dpi; a black box of 100 x 50 dots that starts
  // 100 dots right of and 200 dots below the printable area's corner
  page.width = 8268, page.height = 11693;
  page.min_margin_left = page.min_margin_right = 134;
  page.min_margin_top = page.min_margin_bottom = 118;
  // The printable area in dots: (8268 - 2 * 134) / 10 = 800 wide, and (11693 - 2 * 118) / 10 =
  // 1145.7, cut to 1145 lines.
  page.printer_line_width = 800, page.printer_page_height = 1145;
  // Full ink of 255 inside the box becomes 0 in the raster, which is black. The other dots are 0
  // and come out white.
  ASSERT_EQ(run({1145}, 800, [](int, int y, int, int x) {
              if (y < 0) return 0;
              return x >= 100 && x < 200 && y >= 200 && y < 250 ? 255 : 0;
            }),
            0);
  std::string stream;
  for (auto &doc_ : split_stream(out))
    if (operation(doc_) == "SendData") stream = doc_.data;
  const std::string pwg = root + "/page.pwg", pdf = root + "/page.pdf", pgm = root + "/page.pgm";
  orvtest::write_file(pwg, stream);
  // The arguments follow the CUPS filter convention of job number, user, title, copies, options
  // and file. The PDF is written to standard output and redirected.
  const std::string convert = std::string(filter) + " 1 anna plan 1 '' '" + pwg + "' > '" + pdf + "' 2>/dev/null";
  ASSERT_EQ(system(convert.c_str()), 0);
  // the page size in points, as the PDF's media box says it
  const std::string box = root + "/box.txt";
  // The status of a pipe is that of its last command, so this passes when grep has found the page
  // size line; the numbers are checked after that.
  ASSERT_EQ(system(("pdfinfo '" + pdf + "' | grep '^Page size' > '" + box + "'").c_str()), 0);
  double w = 0, h = 0;
  ASSERT_EQ(sscanf(orvtest::read_file(box).c_str(), "Page size: %lf x %lf", &w, &h), 2) << orvtest::read_file(box);
  // Thousandths of an inch become points by 72 / 1000: 8268 gives 595.3 and 11693 gives 841.9. The
  // tolerance of one point allows for rounding along the way.
  EXPECT_NEAR(w, 8268 * 0.072, 1.0);
  EXPECT_NEAR(h, 11693 * 0.072, 1.0);
  // Rendering at 100 dpi, the resolution of the job, makes one image pixel equal to one printed
  // dot, so the positions can be compared directly.
  ASSERT_EQ(system(("gs -q -dSAFER -dNOPAUSE -dBATCH -r100 -sDEVICE=pgmraw -sOutputFile='" + pgm + "' '" + pdf +
                    "' > /dev/null 2>&1").c_str()),
            0);
  // "P5", width, height and maximum, with Ghostscript's comment line among them
  std::string image = orvtest::read_file(pgm), header;
  size_t at = 0;
  // Header lines are read until four fields are found, counting one more than the spaces in a
  // line: "P5" is one, width and height are two, the maximum is one. Lines starting with # are
  // passed over but still move the position, so it ends at the first pixel byte.
  for (int fields = 0; fields < 4 && at < image.size();) {
    const size_t end = image.find('\n', at);
    if (end == std::string::npos) break;
    if (image[at] != '#') {
      header += image.substr(at, end - at) + " ";
      for (char ch : image.substr(at, end - at)) fields += ch == ' ' ? 1 : 0;
      ++fields;
    }
    at = end + 1;
  }
  int iw = 0, ih = 0, max = 0;
  ASSERT_EQ(sscanf(header.c_str(), "P5 %d %d %d", &iw, &ih, &max), 3) << header;
  const size_t data = at;
  // Checked before the pixel loop, which indexes the image without further bounds checks.
  ASSERT_GE(image.size(), data + static_cast<size_t>(iw) * ih);
  // The box starts inside out, so the first dark pixel sets all four edges. If no pixel is dark,
  // x0 stays at the image width and the checks below fail.
  int x0 = iw, y0 = ih, x1 = -1, y1 = -1;
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x)
      if (static_cast<uint8_t>(image[data + static_cast<size_t>(y) * iw + x]) < 128)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  // the margins are 13.4 and 11.8 dots
  EXPECT_NEAR(x0, 113, 1);
  // The expected corner is margin plus offset: 13.4 + 100 = 113.4 across and 11.8 + 200 = 211.8
  // down, each within one dot.
  EXPECT_NEAR(y0, 212, 1);
  EXPECT_NEAR(x1 - x0 + 1, 100, 1);
  EXPECT_NEAR(y1 - y0 + 1, 50, 1);
}

// A line the page's raster height leaves no room for is refused, in both raster forms.
TEST_F(large_format, lines_past_the_raster_height_are_refused) {
  for (int form : {2, 1}) {
    SCOPED_TRACE(form);
    doc.driver_params[0] = form;
    out.clear();
    garo_class fresh;
    std::swap(d, fresh);
    // The page has room for 30 lines, so the 31st must be refused. This run sends lines with dots,
    // the next one sends each line as an empty one, since a row without pixels takes up height as
    // well.
    EXPECT_EQ(run({31}, 80, [](int, int y, int, int) { return y < 0 ? 0 : 9; }), RES_BAD_DATA);
    EXPECT_EQ(run({31}, 80, [](int, int y, int, int) { return y < 0 ? 1 : 9; }), RES_BAD_DATA);
  }
}

TEST_F(large_format, pwg_line_repeats_are_counted_up_to_255) {
  // The page is made taller than 256 equal rows, the most that one repeat byte can cover, so the
  // printed rows must be split into two groups.
  page.height = 3200;  // 320 rows: 10 white, 300 printed, 10 white
  page.printer_page_height = 300;
  ASSERT_EQ(run({300}, 80, [](int, int y, int, int) { return y < 0 ? 0 : 9; }), 0);
  std::vector<ivec_doc> docs = split_stream(out);
  std::string stream;
  for (auto &doc_ : docs)
    if (operation(doc_) == "SendData") stream = doc_.data;
  // The stream begins with a 4-byte sync word and a page header of 1796 bytes; the compressed
  // lines start after them.
  ASSERT_GT(stream.size(), 4u + 1796u);
  std::string lines = stream.substr(4 + 1796);
  // the margin rows: repeat 9 of 100 white pixels; the printed rows, 80 pixels of F6 F6 F6
  // between 10 white ones: repeat 255, then repeat 43; the margin rows again
  const std::string white100("\x63\xff\xff\xff", 4), white10("\x09\xff\xff\xff", 4);
  // The counts in the stream are one less than what they stand for: 0x63 is 100 pixels, 0x4F is 80
  // and 0x09 is 10. Ink 9 gives the sample 255 - 9 = 0xF6.
  const std::string row = white10 + std::string("\x4f\xf6\xf6\xf6", 4) + white10;
  // FF stands for 256 rows and 2B for 44, together the 300 printed ones; 09 covers the 10 margin
  // rows above and below.
  EXPECT_EQ(lines, "\x09" + white100 + "\xff" + row + "\x2b" + row + "\x09" + white100);
}

TEST_F(large_format, two_page_job_documents) {
  // The job name holds the CDATA end mark and a control character that XML forbids. The user name
  // on the next line mixes a valid two-byte UTF-8 letter with a stray FF byte.
  strcpy(doc.job_name, "a]]>b<c>&\x01");
  strcpy(doc.user_name, "Zo\xc3\xab \xff");
  ASSERT_EQ(run({3, 3}, 80, [](int, int y, int, int) { return y < 0 ? 0 : 1; }), 0);
  std::vector<ivec_doc> docs = split_stream(out);
  std::vector<std::string> ops;
  for (auto &doc_ : docs) {
    ops.push_back(operation(doc_));
    // Well-formedness is checked separately from the byte comparison, and covers the documents
    // that are not compared in full.
    EXPECT_EQ(xmllint(root, doc_.xml), 0) << doc_.xml;
  }
  // The job is opened and configured once, then each page sends its own SetConfiguration before
  // its SendData.
  EXPECT_EQ(ops, (std::vector<std::string>{"StartJob", "SetJobConfiguration", "SetConfiguration", "SendData",
                                           "SetConfiguration", "SendData", "EndJob"}));
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><cmd xmlns:ivec=\"http://www.canon.com/ns/cmd/2008/07/common/\""
                           " xmlns:vcn=\"http://www.canon.com/ns/cmd/2008/07/canon/\"><ivec:contents><ivec:operation>";
  const std::string tail = "</ivec:param_set></ivec:contents></cmd>";
  // The end mark inside the job name is split over two CDATA sections, so it cannot close the
  // section early and a reader still gets the same text. The bytes 01 and FF become underscores,
  // while the valid UTF-8 letter passes unchanged.
  EXPECT_EQ(docs[0].xml, head + "StartJob</ivec:operation><ivec:param_set servicetype=\"print\"><ivec:jobID>00000001</ivec:jobID>"
                                "<ivec:bidi>0</ivec:bidi><vcn:forcepmdetection>OFF</vcn:forcepmdetection>"
                                "<ivec:jobname><![CDATA[a]]]]><![CDATA[>b<c>&_]]></ivec:jobname>"
                                "<ivec:username><![CDATA[Zo\xc3\xab _]]></ivec:username>"
                                "<ivec:computername><![CDATA[unknown]]></ivec:computername>"
                                "<ivec:job_description><![CDATA[(no job description)]]></ivec:job_description>"
                                "<vcn:jkey1>4F52564E</vcn:jkey1>" + tail);
  EXPECT_EQ(docs[2].xml,
            head + "SetConfiguration</ivec:operation><ivec:param_set servicetype=\"print\"><ivec:jobID>00000001</ivec:jobID>"
                   "<ivec:duplexprint>OFF</ivec:duplexprint><ivec:inputbin>auto</ivec:inputbin>"
                   "<ivec:papertype>stationery</ivec:papertype><ivec:printquality>0</ivec:printquality>"
                   "<ivec:printcolormode>color</ivec:printcolormode><ivec:printcolormode_intent>none</ivec:printcolormode_intent>"
                   "<ivec:color_adjustment><ivec:color_adjustment_item name=\"cyan\">0</ivec:color_adjustment_item>"
                   "<ivec:color_adjustment_item name=\"magenta\">0</ivec:color_adjustment_item>"
                   "<ivec:color_adjustment_item name=\"yellow\">0</ivec:color_adjustment_item>"
                   "<ivec:color_adjustment_item name=\"brightness\">0</ivec:color_adjustment_item>"
                   "<ivec:color_adjustment_item name=\"contrast\">0</ivec:color_adjustment_item>"
                   "<ivec:color_adjustment_item name=\"tone_x\">0</ivec:color_adjustment_item>"
                   "<ivec:color_adjustment_item name=\"tone_y\">0</ivec:color_adjustment_item></ivec:color_adjustment>"
                   "<ivec:papersize>iso_a4_210x297mm</ivec:papersize><ivec:borderlessprint>OFF</ivec:borderlessprint>"
                   "<ivec:papergap>auto</ivec:papergap><ivec:grayscale_through_mode>OFF</ivec:grayscale_through_mode>"
                   "<ivec:driverinfo><ivec:orientation>portrait</ivec:orientation><ivec:rotate180>OFF</ivec:rotate180>"
                   "<ivec:rotate90left>OFF</ivec:rotate90left><ivec:cancel_safety_paper_margin>ON</ivec:cancel_safety_paper_margin>"
                   "</ivec:driverinfo><ivec:manualduplexprint>OFF</ivec:manualduplexprint><ivec:impression_num>0</ivec:impression_num>" +
                   tail);
  EXPECT_EQ(between(docs[3].xml, "<ivec:format>", "</ivec:driverinfo>"),
            "PWGRaster</ivec:format><ivec:datasize>" + std::to_string(docs[3].data.size()) +
                "</ivec:datasize><ivec:continue>OFF</ivec:continue><ivec:driverinfo><ivec:page_end_num>0</ivec:page_end_num>");
  // Cut to 13 bytes, the sync word and the text "PwgRaster", leaving out the NUL that ends the
  // text in the header.
  EXPECT_EQ(docs[3].data.substr(0, 13), std::string("RaS2PwgRaster\0", 14).substr(0, 13));
  // The closing document reports the number of pages printed, two here.
  EXPECT_EQ(between(docs[6].xml, "<ivec:impression_num>", "</ivec:impression_num>"), "2");
}

TEST_F(large_format, configuration_by_page_and_options) {
  // custom size, duplex, media type, input bin, quality and the papergap option
  strcpy(page.sizeid, "UserDefinitionSize");
  strcpy(page.sizeid + 0, "UserDefinitionSize");
  doc.duplex_params[0] = 1;
  page.paper_params[0] = 7;
  page.paper_params[1] = 0x101;
  page.feed_params[0] = 2;
  page.mode_params[0] = 3;
  page.color_values[0] = 4, page.color_values[1] = 5;
  page.setting_values[0][0] = 3, page.setting_values[0][1] = 0x201;
  ASSERT_EQ(run({1}, 80, [](int, int y, int, int) { return y < 0 ? 0 : 1; }), 0);
  std::vector<ivec_doc> docs = split_stream(out);
  ASSERT_GE(docs.size(), 3u);
  // Document 2 is the page's SetConfiguration; StartJob and SetJobConfiguration come before it.
  const std::string &x = docs[2].xml;
  EXPECT_EQ(xmllint(root, x), 0);
  // The parts are searched one by one, so a failure names the missing one; elements inside a part
  // must still be adjacent and in this order. The custom size is given in hundredths of a
  // millimetre: 1000 thousandths of an inch are 2540, and 500 are 1270.
  for (const char *part : {"<ivec:duplexprint>ON</ivec:duplexprint><ivec:inputbin>inputbin_p2</ivec:inputbin>"
                           "<ivec:papertype>custom-media-type-canon-7</ivec:papertype><ivec:printquality>3</ivec:printquality>",
                           "<ivec:printcolormode_intent>correct</ivec:printcolormode_intent>",
                           "name=\"tone_x\">10<", "name=\"tone_y\">-4<",
                           "<ivec:papersize>UserDefinitionSize</ivec:papersize><ivec:papersize_custom_width>2540"
                           "</ivec:papersize_custom_width><ivec:papersize_custom_height>1270</ivec:papersize_custom_height>",
                           "<ivec:papergap>wide</ivec:papergap>"})
    EXPECT_NE(x.find(part), std::string::npos) << part;
}

TEST_F(large_format, maintenance_requests) {
  struct {
    int type, p0, p1;
    std::vector<std::string> ops;
    std::string body;
  } cases[] = {
      {2, 0, 0, {"StartJob", "TestPrint", "EndJob"}, "<ivec:type>nozzle_check</ivec:type>"},
      {3, 3, 4, {"StartJob", "Cleaning", "EndJob"}, "<ivec:bidi>0</ivec:bidi><ivec:type>choke</ivec:type><ivec:inkgroup>group3</ivec:inkgroup>"},
      {3, 2, 9, {"StartJob", "Cleaning", "EndJob"}, "<ivec:type>deep</ivec:type><ivec:inkgroup>all</ivec:inkgroup>"},
      {1, 0, 0, {}, ""},
  };
  // Control type 2 is the nozzle check and type 3 a cleaning, whose first parameter picks the kind
  // and second the ink group: 3 and 4 give choke on group3, 2 and 9 give deep on all.
  for (auto &c : cases) {
    out.clear();
    controlinfo ctl{};
    ctl.control_type = c.type;
    ctl.control_params[0] = c.p0, ctl.control_params[1] = c.p1;
    port_class port;
    ASSERT_EQ(port.open_callback(collect, &out), 0);
    garo_class g;
    ASSERT_EQ(g.begin_control(&port, &doc, &ctl), 0);
    // An unknown type passes begin_control and is refused here with -8. No document may have been
    // written by then, not even a StartJob, as the empty list of operations demands.
    EXPECT_EQ(g.printer_control(nullptr), c.ops.empty() ? -8 : 0) << c.type;
    g.end_control();
    port.close();
    std::vector<ivec_doc> docs = split_stream(out);
    ASSERT_EQ(docs.size(), c.ops.size());
    for (size_t i = 0; i < docs.size(); ++i) {
      EXPECT_EQ(operation(docs[i]), c.ops[i]);
      EXPECT_NE(docs[i].xml.find("servicetype=\"maintenance\""), std::string::npos);
      EXPECT_EQ(xmllint(root, docs[i].xml), 0);
    }
    // The refused case produced no documents, so the indexed checks below must not run for it.
    if (c.ops.empty()) continue;
    // The StartJob of a print job carries forcepmdetection; that of a maintenance job must leave
    // it out.
    EXPECT_EQ(docs[0].xml.find("forcepmdetection"), std::string::npos);
    EXPECT_NE(docs[0].xml.find(c.type == 2 ? "<![CDATA[nozzle check]]>" : "<![CDATA[printhead cleaning]]>"), std::string::npos);
    EXPECT_NE(docs[1].xml.find(c.body), std::string::npos);
    EXPECT_NE(docs[2].xml.find("<ivec:impression_num>1</ivec:impression_num>"), std::string::npos);
  }
}

// PackBits of one plane, for checking the escape raster's planes
std::string unpackbits(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    // The control byte is read as signed. From 0 up, the next c + 1 bytes are copied; below 0, the
    // next byte is repeated 1 - c times, so 0xB1 = -79 gives 80 copies. -128 produces nothing and
    // takes no further byte.
    int c = static_cast<int8_t>(in[i++]);
    if (c >= 0) out += in.substr(i, c + 1), i += c + 1;
    else if (c != -128) out += std::string(1 - c, in[i++]);
  }
  return out;
}

TEST_F(large_format, escape_raster_empty_runs_and_planes) {
  doc.driver_params[0] = 1;
  // Raised from 30 so that the 2501 lines of this test are not refused as too many.
  page.printer_page_height = 2600;
  // 2500 empty lines, then one line of ink 0x10 in channel 0
  ASSERT_EQ(run({2501}, 80, [](int, int y, int c, int) { return y < 0 ? (y > -1 - 2500) : c == 0 ? 0x10 : 0; }), 0);
  std::vector<ivec_doc> docs = split_stream(out);
  std::string raster;
  for (auto &doc_ : docs) {
    EXPECT_EQ(xmllint(root, doc_.xml), 0);
    if (operation(doc_) == "SendData") raster += doc_.data;
  }
  // The literal is split before the E because E is a hex digit and would otherwise become part of
  // the escape \x1b.
  const std::string start = "\x1b%-12345X\x1b%0A\x1b" "E\x1b$v8W" + std::string("\x02\x03\x02\x08\x03\x08\x04\x08", 8) +
                            "\x1b*t100R\x1b*p0x0Y\x1b*r1A";
  ASSERT_EQ(raster.substr(0, start.size()), start);
  std::string rest = raster.substr(start.size());
  // One skip command covers at most 1000 lines here, so 2500 empty lines become 1000 + 1000 + 500.
  // The compression command comes after them, just before the first printed line.
  const std::string runs = "\x1b*b1000Y\x1b*b1000Y\x1b*b500Y\x1b*b2M";
  ASSERT_EQ(rest.substr(0, runs.size()), runs);
  rest = rest.substr(runs.size());
  // three planes: complement of 0x10, then two white planes
  std::string planes[3];
  for (int p = 0; p < 3; ++p) {
    // The planes of a line are sent with V and the last one with W, which completes the line.
    const std::string tag = p < 2 ? "V" : "W";
    ASSERT_EQ(rest.substr(0, 3), "\x1b*b");
    // The first match is the command letter and not a data byte, because nothing but ESC * b and
    // the digits of the length stand before it.
    size_t end = rest.find(tag);
    int n = std::stoi(rest.substr(3, end - 3));
    planes[p] = unpackbits(rest.substr(end + 1, n));
    rest = rest.substr(end + 1 + n);
  }
  EXPECT_EQ(planes[0], std::string(80, '\xef'));
  EXPECT_EQ(planes[1], std::string(80, '\xff'));
  EXPECT_EQ(planes[2], std::string(80, '\xff'));
  // The whole remainder is compared, so a plane or line too many would fail here.
  EXPECT_EQ(rest, "\x1b*rC\x1b$E\x1b%-12345X");
}

TEST_F(large_format, escape_configuration_by_model) {
  doc.driver_params[0] = 1;
  page.mode_params[0] = 4;
  page.paper_params[0] = 0xAB;
  page.feed_params[1] = 1;  // cut
  // options: one-way (10), drying 3 min (8), vacuum off (9), scans 5 s (11), banner (12),
  // top margin 3 mm (13), cut speed slow (15), print purpose cad (16), clear coat (6)
  const int32_t options[][2] = {{10, 1}, {8, 4}, {9, 1}, {11, 4}, {12, 1}, {13, 1}, {15, 2}, {16, 2}, {6, 1}};
  // Each option is a pair of number and value, placed in consecutive slots; the slots after them
  // stay zero from SetUp.
  for (size_t i = 0; i < sizeof options / sizeof options[0]; ++i)
    page.setting_values[i][0] = options[i][0], page.setting_values[i][1] = options[i][1];
  struct {
    const char *id;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"Pro1000",
       {"<ivec:inputbin>auto</ivec:inputbin>", "<ivec:papergap>auto</ivec:papergap><ivec:paper_vacuum>OFF</ivec:paper_vacuum>"},
       {"paper_orient"}},
      {"Pro4000",
       {"<ivec:inputbin>roll_auto</ivec:inputbin>",
        "<ivec:paper_orient>longedge</ivec:paper_orient><ivec:rollfit>OFF</ivec:rollfit>"
        "<ivec:dryingtime_between_scans>5sec</ivec:dryingtime_between_scans><ivec:banner_print>ON</ivec:banner_print>"
        "<ivec:roll_paper_top_margin>3mm</ivec:roll_paper_top_margin><ivec:cutting_type>cut</ivec:cutting_type>"
        "<ivec:cutspeed>slow</ivec:cutspeed><ivec:paper_save>OFF</ivec:paper_save>"},
       {"paper_vacuum"}},
  };
  // The same options are given to both models, and the model decides which elements appear: the
  // vacuum setting for Pro1000, the roll, cutter and banner settings for Pro4000.
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    out.clear();
    strcpy(doc.printer_id, c.id);
    garo_class fresh;
    // The printer id has changed, so a new driver is used instead of one that began a job for the
    // other model.
    std::swap(d, fresh);
    ASSERT_EQ(run({1}, 80, [](int, int y, int, int) { return y < 0 ? 0 : 1; }), 0);
    std::vector<ivec_doc> docs = split_stream(out);
    ASSERT_GE(docs.size(), 3u);
    const std::string &x = docs[2].xml;
    EXPECT_EQ(xmllint(root, x), 0) << x;
    std::vector<std::string> present = c.present;
    // Expected from both models. The paper number 0xAB appears in hexadecimal as the last digits
    // of an identifier filled up with zeros.
    present.push_back("<ivec:papertype>custom-media-type-canon-custom</ivec:papertype><ivec:custom_papertype>"
                      "custom-media-type-canon-00000000-0000-0000-0000-0000000000AB</ivec:custom_papertype>"
                      "<ivec:printquality>4</ivec:printquality><ivec:printcolormode>color</ivec:printcolormode>"
                      "<ivec:printcolormode_intent>none</ivec:printcolormode_intent><ivec:print_purpose>cad</ivec:print_purpose>");
    // The print area is in hundredths of a millimetre: the 0.1 inch margins are 254, and the 0.8 x
    // 0.3 inch printable area is 2032 x 762.
    present.push_back("<ivec:printarea_left>254</ivec:printarea_left><ivec:printarea_top>254</ivec:printarea_top>"
                      "<ivec:printarea_width>2032</ivec:printarea_width><ivec:printarea_height>762</ivec:printarea_height>"
                      "<ivec:borderlessprint>OFF</ivec:borderlessprint><ivec:printhead_way>oneway</ivec:printhead_way>"
                      "<ivec:dryingtime_between_pages>3min</ivec:dryingtime_between_pages>");
    present.push_back("<ivec:calibration>auto</ivec:calibration><ivec:clearcoat>all</ivec:clearcoat>");
    for (auto &part : present) EXPECT_NE(x.find(part), std::string::npos) << part;
    // An element that belongs to the other model must be missing altogether, so just its name is
    // searched for.
    for (auto &part : c.absent) EXPECT_EQ(x.find(part), std::string::npos) << part;
  }
}

TEST_F(large_format, escape_raster_12_bit_planes) {
  // 16-bit input: 12-bit samples (v >> 4) ^ 0xFFF, two in three bytes, white 0xFFF after
  // the line's pixels
  doc.driver_params[0] = 1;
  page.color_mode = 3;
  // The line is 5 dots wide but the run supplies 3 pixels, so the driver has to fill in the last
  // two samples.
  page.printer_line_width = 5;
  set_channels(3, 16);
  // The low four bits are dropped and the rest is inverted: 0x1230 becomes 0x123 and then 0xEDC,
  // 0xFFF0 becomes 0x000, and 0x0000 becomes 0xFFF.
  const int v[3] = {0x1230, 0xFFF0, 0x0000};
  ASSERT_EQ(run({1}, 3, [&](int, int y, int c, int x) { return y < 0 ? 0 : c == 0 ? v[x] : 0; }), 0);
  // The input has 16 bits per sample, but the driver must report the 12 it sends.
  EXPECT_EQ(d.info().bits_per_colour, 12);
  std::string raster;
  for (auto &doc_ : split_stream(out))
    if (operation(doc_) == "SendData") raster += doc_.data;
  EXPECT_NE(raster.find(std::string("\x1b$v8W\x02\x03\x02\x0c\x03\x0c\x04\x0c", 12)), std::string::npos);
  size_t at = raster.find("\x1b*b2M");
  ASSERT_NE(at, std::string::npos);
  // Skips the five bytes of the compression command, so the rest starts with the command of the
  // first plane, the one that carries channel 0.
  std::string rest = raster.substr(at + 5);
  size_t end = rest.find('V');
  int n = std::stoi(rest.substr(3, end - 3));
  // samples EDC 000 FFF FFF FFF: ED C0 00 FF FF FF FF FF (eight bytes for five samples)
  EXPECT_EQ(unpackbits(rest.substr(end + 1, n)), std::string("\xed\xc0\x00\xff\xff\xff\xff\xff", 8));
}

}  // namespace

namespace {

// 5000000000 does not fit in 32 bits and would be announced as 705032704 if it were cut on the
// way. The size is announced without sending any data, so the output is searched directly instead
// of going through split_stream, which expects the bytes to follow.
TEST_F(large_format, sizes_above_2_gb_are_announced_whole) {
  port_class port;
  ASSERT_EQ(port.open_callback(collect, &out), 0);
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  ASSERT_EQ(d.ivec_send_data("PWGRaster", 5000000000ull, 0), 0);
  d.end_document();
  port.close();
  EXPECT_NE(out.find("<ivec:datasize>5000000000</ivec:datasize>"), std::string::npos);
}

}  // namespace

// test-labels: raster
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pixmap.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// A callback source over a string that hands out at most `chunk` bytes per call.
struct memory_feed {
  std::string data;
  // The position outlives a single image, so one feed can serve several open calls in a row. A
  // test that replaces the data must set it back to 0.
  size_t pos = 0;
  // The default of 7 is shorter than the headers used here, so a reader must join fields that are
  // split between calls.
  int chunk = 7;
  // Copies the smallest of the requested length, the chunk and what is left. With 10 bytes of
  // data, chunk 7 and a large request, the calls return 7, then 3, then -1. The end is reported as
  // -1, not 0.
  static int read(void *buffer, int length, void *user) {
    memory_feed *f = static_cast<memory_feed *>(user);
    if (f->pos >= f->data.size()) return -1;
    size_t n = std::min<size_t>({static_cast<size_t>(length), static_cast<size_t>(f->chunk), f->data.size() - f->pos});
    memcpy(buffer, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<int>(n);
  }
};

// Pixels as 0, R, G, B per pixel, read from a P6 file made by the oracle tool.
std::vector<unsigned char> ppm_pixels(const std::string &ppm, int *w, int *h) {
  int maxval = 0, off = 0;
  // %n stores how many characters were consumed, so off points just behind the maximum. For "P6 2
  // 1 255\n" it is 10, and the pixels start at 11, after the single white-space byte that ends the
  // header.
  sscanf(ppm.c_str(), "P6 %d %d %d%n", w, h, &maxval, &off);
  std::vector<unsigned char> out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(ppm.data()) + off + 1;
  for (int i = 0; i < *w * *h; ++i) {
    // The leading 0 gives each pixel the four-byte layout that the reader uses for RGB, so that
    // whole buffers can be compared directly.
    out.push_back(0);
    out.insert(out.end(), p + 3 * i, p + 3 * i + 3);
  }
  return out;
}

class pixmap_reader : public orvtest::machine_test {
 protected:
  std::string path(const std::string &name) { return root + "/" + name; }
  // ASSERT_EQ leaves only this helper, not the test that called it. A failed command marks the
  // test as failed, but the lines after the call still run.
  void run(const std::string &command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

  // Opens the file, reads every line and returns the concatenated lines.
  int read_all(const std::string &file, std::string *lines, pixmap_info *copy = nullptr) {
    // The result tells the stages apart: -5 if the file cannot be opened, the code from open() if
    // that is not 0, 2 if a line fails, and 0 when all lines were read. Lines read before a
    // failure stay in the output string.
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) return -5;
    pixmap_class pm;
    pm.attach_file(f);
    int r = pm.open();
    if (r == 0) {
      pixmap_info *inf = pm.get_info();
      // The info is copied while the image is open, so that the caller can inspect it after the
      // local pixmap_class is gone.
      if (copy) *copy = *inf;
      for (int y = 0; y < inf->height; ++y) {
        unsigned char *l = pm.get_scanline();
        if (!l) {
          r = 2;
          break;
        }
        lines->append(reinterpret_cast<char *>(l), inf->bytes_per_line);
      }
      // The image is closed only if open() succeeded. The file has to outlast both close() and
      // detach(), since the pixmap reads through it.
      pm.close();
    }
    pm.detach();
    fclose(f);
    return r;
  }
};

// One header and what open() should make of it. The size, bits and cmyk fields are compared only
// when result is 0, so refused headers carry zeros there.
struct header_case {
  const char *name;
  std::string stream;
  int result;
  int width, height, bits, cmyk;
};

TEST_F(pixmap_reader, pnm_and_pam_headers) {
  // Filler that stands in for pixel data. This test reads no lines, so its content does not
  // matter, only that bytes follow the header.
  std::string rows(64, '\x11');
  // The bits are those of the delivered line, not of the file: P6 with maximum 255 has 24 bits per
  // pixel in the file but 32 here, and 64 once the maximum exceeds 255. In the "P5\n2 1
  // 255\n300\n" case the header ends after 255, so 300 is already pixel data and the depth stays
  // 8.
  header_case cases[] = {
      {"P6 on three lines", "P6\n2 2\n255\n" + rows, 0, 2, 2, 32, 0},
      {"P6 all on the magic line", "P6 2 2 255\n" + std::string(12, 'x'), 0, 2, 2, 32, 0},
      {"one white-space byte ends the header", "P5\n2 1 255\n300\n" + rows, 0, 2, 1, 8, 0},
      {"tabs, blanks and a comment after a field", "P5\t3 \r\n 2# size\n\t65535 " + rows, 0, 3, 2, 16, 0},
      {"a field run into a letter refused", "P5\n3x 2\n255\n" + rows, 1, 0, 0, 0, 0},
      {"a header cut short refused", "P6\n2 2\n# a comment that the file ends in", 1, 0, 0, 0, 0},
      {"size on two lines", "P5\n# c\n3\n# d\n2\n255\n" + rows, 0, 3, 2, 8, 0},
      {"P4 needs no maximum", "P4\n9 2\n" + rows, 0, 9, 2, 1, 0},
      {"maximum 256 gives 16-bit samples", "P6\n1 1\n256\n" + rows, 0, 1, 1, 64, 0},
      {"PAM keys in any order",
       "P7\nTUPLTYPE CMYK\n# CountRGB=3\nMAXVAL 255\nHEIGHT 2\nDEPTH 4\nWIDTH 3\nENDHDR\n" + rows, 0, 3, 2, 32, 1},
      {"PAM RGB with a carriage return is grey",
       "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\r\nENDHDR\n" + rows, 0, 2, 1, 8, 0},
      {"PAM without TUPLTYPE never completes", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + rows, 1, 0,
       0, 0, 0},
      {"PAM with an empty line", "P7\nWIDTH 2\n\nHEIGHT 1\n" + rows, 1, 0, 0, 0, 0},
      {"PAM depth beyond the tuple type opens",
       "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + rows, 0, 2, 1, 32, 0},
      {"PAM tuple type other than the three is grey at any depth",
       "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + rows, 0, 2, 1, 8, 0},
      {"text magic refused", "P3\n1 1\n255\n1 2 3\n" + rows, 1, 0, 0, 0, 0},
      {"huge width refused", "P5\n99999999 1\n255\n" + rows, 1, 0, 0, 0, 0},
      {"zero size refused", "P5\n0 0\n255\n" + rows, 1, 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    memory_feed feed;
    feed.data = c.stream;
    pixmap_class pm;
    pm.attach_callback(memory_feed::read, &feed);
    EXPECT_EQ(pm.open(), c.result) << c.name;
    if (c.result == 0) {
      pixmap_info *inf = pm.get_info();
      EXPECT_STREQ(inf->name, "PBM Plus");
      EXPECT_EQ(inf->width, c.width) << c.name;
      EXPECT_EQ(inf->height, c.height) << c.name;
      EXPECT_EQ(inf->bits_per_pixel, c.bits) << c.name;
      EXPECT_EQ(inf->cmyk, c.cmyk) << c.name;
      // None of these headers states a resolution, so 300 is the value the reader fills in by
      // itself.
      EXPECT_EQ(inf->xres, 300);
      pm.close();
    }
  }
  // Checked after the loop, when each case's pixmap_class has been destroyed, including those
  // whose open() was refused and which were never closed.
  EXPECT_EQ(g_support->allocations(), nullptr);
}

// Samples a PAM pixel has beyond its tuple type (alpha) are dropped, so each row is cut
// where the file has it and the next image of the stream is found.
TEST_F(pixmap_reader, pam_samples_beyond_the_tuple_type_are_dropped) {
  // The want field is the start of the delivered line: RGB gains a leading 0, CMYK moves K to the
  // front, and 16-bit samples are swapped from the file's big-endian order to that of a
  // little-endian host. The first RGB string needs an explicit length because it begins with a
  // zero byte.
  struct {
    const char *tuple;
    int depth, maxval;
    std::string pixels;
    std::string want;
  } cases[] = {
      {"RGB", 4, 255, "\x01\x02\x03\xAA\x04\x05\x06\xBB", std::string("\0\x01\x02\x03\0\x04\x05\x06", 8)},
      {"CMYK", 5, 255, "\x01\x02\x03\x04\xAA\x05\x06\x07\x08\xBB", "\x04\x01\x02\x03\x08\x05\x06\x07"},
      {"GRAYSCALE_ALPHA", 2, 255, "\x10\xAA\x20\xBB", "\x10\x20"},
      {"GRAYSCALE_ALPHA", 2, 65535, "\x01\x02\xAA\xAA\x03\x04\xBB\xBB", "\x02\x01\x04\x03"},
  };
  for (auto &c : cases) {
    memory_feed feed;
    const std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH " + std::to_string(c.depth) + "\nMAXVAL " +
                               std::to_string(c.maxval) + "\nTUPLTYPE " + c.tuple + "\nENDHDR\n";
    // A second image follows directly, so a wrong row length shows up as a missing magic. For CMYK
    // at depth 5 the row takes 2 * 5 = 10 bytes in the file, although the line handed out has only
    // 8.
    feed.data = header + c.pixels + "P5\n4 4\n255\n" + std::string(16, 'Z');
    pixmap_class pm;
    pm.attach_callback(memory_feed::read, &feed);
    ASSERT_EQ(pm.open(), 0) << c.tuple;
    unsigned char *l = pm.get_scanline();
    ASSERT_TRUE(l != nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(l), c.want.size()), c.want) << c.tuple << " " << c.maxval;
    pm.close();
    ASSERT_EQ(pm.open(), 0) << "the next image after " << c.tuple;
    EXPECT_EQ(pm.get_scanline()[0], 'Z');
    pm.close();
    pm.detach();
  }
}

TEST_F(pixmap_reader, comment_keys_are_taken_and_logged) {
  memory_feed feed;
  // DocCopies appears twice and the later value, 3, wins. CountRGB is followed by a blank instead
  // of an equals sign and is still accepted.
  feed.data = "P5\n# DocCopies=0 CountGray=4 CountRGB 5 CountCMYK=6\n1 1\n# DocCopies=3\n255\nA";
  pixmap_class pm;
  pm.attach_callback(memory_feed::read, &feed);
  ASSERT_EQ(pm.open(), 0);
  pixmap_info *inf = pm.get_info();
  EXPECT_EQ(inf->copies, 3);
  EXPECT_EQ(inf->count_gray, 4);
  EXPECT_EQ(inf->count_rgb, 5);
  EXPECT_EQ(inf->count_cmyk, 6);
  pm.close();
  // The comment is logged with a carriage return and line feed, although the stream ends it with a
  // line feed only.
  EXPECT_NE(log_text().find("# DocCopies=0 CountGray=4 CountRGB 5 CountCMYK=6\r\n"), std::string::npos);
  feed.data = "P5\n# DocCopies=0\n1 1\n255\nA";
  feed.pos = 0;
  // The same object is opened again after copies was 3. Getting 0 shows that an explicit zero is
  // kept and that the earlier count does not carry over.
  ASSERT_EQ(pm.open(), 0);
  EXPECT_EQ(pm.get_info()->copies, 0);
  pm.close();
}

TEST_F(pixmap_reader, stream_of_pages_and_its_end) {
  // 16-bit samples come in host order; CMYK comes as K, C, M, Y
  std::string page1 = "P5\n2 3\n1023\n" + std::string("\x01\x02\x03\x04\x00\x05\x00\x06\x00\x07\x00\x08", 12);
  std::string page2 = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x0a\x0b\x0c\x0d";
  // A chunk of 1 splits every field, 5 cuts headers and rows at odd places, and 4096 is larger
  // than both pages together, so only the requested length limits a call. Bytes fetched beyond the
  // first page must not be lost to the second.
  for (int chunk : {1, 5, 4096}) {
    memory_feed feed;
    feed.data = page1 + page2;
    feed.chunk = chunk;
    pixmap_class pm;
    pm.attach_callback(memory_feed::read, &feed);
    ASSERT_EQ(pm.open(), 0);
    uint16_t *l = reinterpret_cast<uint16_t *>(pm.get_scanline());
    ASSERT_NE(l, nullptr);
    // The file stores the bytes 01 02, high byte first. Comparing as uint16_t makes the check
    // independent of the host's byte order.
    EXPECT_EQ(l[0], 0x0102);
    EXPECT_EQ(l[1], 0x0304);
    pm.close();  // drops the two unread lines
    ASSERT_EQ(pm.open(), 0);
    unsigned char *p = pm.get_scanline();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), 4), "\x0d\x0a\x0b\x0c");
    // The page has one line, so the second call returns null. That is the normal end of an image;
    // the log check after the loop confirms that no error is reported for it.
    EXPECT_EQ(pm.get_scanline(), nullptr);
    pm.close();
    EXPECT_EQ(pm.open(), RES_END_OF_DATA);
  }
  EXPECT_NE(log_text().find("pixmap_class::open: end of file reached\r\n"), std::string::npos);
  // This has to come before the streams below, which add messages of their own to the same log.
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos);
  // a source that ends inside the sniffed bytes
  memory_feed feed;
  feed.data = "P5\n1 1\n";
  pixmap_class pm;
  pm.attach_callback(memory_feed::read, &feed);
  EXPECT_EQ(pm.open(), RES_END_OF_DATA);
  // Long enough not to be taken for the end of data, so open() gives 1 instead. The logged
  // 38464947 is "GIF8", the bytes 47 49 46 38, read as a little-endian number.
  feed.data = "GIF89a0123456789abcdef";
  feed.pos = 0;
  pixmap_class other;
  other.attach_callback(memory_feed::read, &feed);
  EXPECT_EQ(other.open(), 1);
  EXPECT_NE(log_text().find("pixmap_class::open: unknown file format 38464947"), std::string::npos);
}

TEST_F(pixmap_reader, window_skips_lines_and_shifts_bits) {
  std::string rows;
  // Each two-byte row starts with its own number, so the delivered bits reveal which line was
  // read.
  for (int y = 0; y < 20; ++y) rows += std::string(1, static_cast<char>(y)) + "\xF0";
  memory_feed feed;
  feed.data = "P4\n16 20\n" + rows + "P5\n4 2\n255\nZ1234567";
  pixmap_class pm;
  pm.attach_callback(memory_feed::read, &feed);
  ASSERT_EQ(pm.open(), 0);
  ASSERT_EQ(pm.set_window(3, 10, 8, 2), 0);
  unsigned char *l = pm.get_scanline();
  ASSERT_NE(l, nullptr);
  // line 10: 0x0A 0xF0 from bit 3 for 8 bits: 0101 0111 1 -> 0x57 (high 8)
  EXPECT_EQ(l[0], 0x57);
  unsigned char *palette = nullptr;
  ASSERT_EQ(pm.get_palette(&palette), 0);
  // Palette entries take four bytes, an unused one followed by R, G and B. Index 1 is therefore
  // the red of entry 0, and index 5 the red of entry 1.
  EXPECT_EQ(palette[1], 255);  // 0 is white
  EXPECT_EQ(palette[5], 0);    // 1 is black
  ASSERT_NE(pm.get_scanline(), nullptr);
  EXPECT_EQ(pm.get_scanline(), nullptr);
  pm.close();
  ASSERT_EQ(pm.open(), 0);
  EXPECT_EQ(pm.get_scanline()[0], 'Z');
  pm.close();
}

// Images made by other tools read back to the pixels of the same picture as PPM.
TEST_F(pixmap_reader, files_from_other_tools) {
  std::string src = path("src.ppm");
  // An odd width exercises row padding: 37 RGB pixels take 111 bytes, which BMP fills up to 112.
  run("convert -size 37x23 gradient:red-blue -fill '#20e040' -draw 'rectangle 5,5 20,15' -depth 8 " + src);
  int w = 0, h = 0;
  std::vector<unsigned char> want = ppm_pixels(orvtest::read_file(src), &w, &h);
  ASSERT_EQ(w, 37);
  struct tool_case {
    const char *name;
    std::string command;  // %s: the source, %o: the output
    const char *format;
    int bottom_up;
  } cases[] = {
      {"bmp 24", "convert %s bmp3:%o", "BMP Windows", 1},
      {"bmp 32 with alpha", "convert %s -alpha on -define bmp:format=bmp4 bmp:%o", "BMP Windows", 1},
      {"pcx 24", "convert %s pcx:%o", "PCX", 0},
      {"tiff stored, directory at the end", "convert %s -compress none %o.tif && tiffcp -c none %o.tif %o", "TIFF", 0},
      {"tiff packbits", "convert %s -compress none %o.tif && tiffcp -c packbits -r 7 %o.tif %o", "TIFF", 0},
      {"tiff from netpbm", "pnmtotiff -truecolor %s > %o", "TIFF", 0},
      {"tiff lzw, strips of 3 rows", "convert %s -compress none %o.tif && tiffcp -c lzw -r 3 %o.tif %o", "TIFF", 0},
      {"tiff lzw with the predictor", "convert %s -compress none %o.tif && tiffcp -c lzw:2 %o.tif %o", "TIFF", 0},
      {"tiff deflate with the predictor, big-endian",
       "convert %s -compress none %o.tif && tiffcp -B -c zip:2 -r 4 %o.tif %o", "TIFF", 0},
      {"tiff lzw from convert", "convert %s -compress lzw tiff:%o", "TIFF", 0},
      {"tiff 16-bit samples", "convert %s -depth 16 -compress none tiff:%o", "TIFF", 0},
      {"tiff 16-bit lzw with the predictor, big-endian",
       "convert %s -depth 16 -compress none %o.tif && tiffcp -B -c lzw:2 -r 5 %o.tif %o", "TIFF", 0},
      {"ppm from netpbm", "pnmtopnm %s > %o", "PBM Plus", 0},
      {"pam from netpbm", "pamtopam < %s > %o", "PBM Plus", 0},
  };
  for (auto &c : cases) {
    std::string out = path(std::string("out_") + std::to_string(&c - cases));
    std::string cmd = c.command;
    // The placeholders are replaced until none is left, since a command may name %o several times.
    // In the TIFF commands %o.tif becomes an intermediate file beside the final output.
    for (size_t p; (p = cmd.find("%s")) != std::string::npos;) cmd.replace(p, 2, src);
    for (size_t p; (p = cmd.find("%o")) != std::string::npos;) cmd.replace(p, 2, out);
    // In a chain joined by && the redirection applies to the last command only, so messages from
    // the first one still appear.
    run(cmd + " 2>/dev/null");
    std::string lines;
    pixmap_info inf;
    ASSERT_EQ(read_all(out, &lines, &inf), 0) << c.name;
    EXPECT_STREQ(inf.name, c.format) << c.name;
    EXPECT_EQ(inf.cmyk, 0) << c.name;
    EXPECT_EQ(inf.bottom_up, c.bottom_up) << c.name;
    ASSERT_EQ(inf.width, w) << c.name;
    // The expected size is 37 * 23 * 4 = 3404 bytes for each case. The 16-bit TIFFs must meet it
    // too, so their samples have to arrive reduced to 8 bits.
    ASSERT_EQ(lines.size(), want.size()) << c.name;
    std::vector<unsigned char> got(lines.begin(), lines.end());
    if (c.bottom_up) {
      std::vector<unsigned char> flipped;
      // Rows of 4 * w bytes are copied from last to first: with 23 rows, row 22 of the delivered
      // data becomes the top row, as in the PPM.
      for (int y = h - 1; y >= 0; --y) flipped.insert(flipped.end(), got.begin() + y * 4 * w, got.begin() + (y + 1) * 4 * w);
      got = flipped;
    }
    // the TIFF reader hands on the extra sample in the first byte; the others give 0
    EXPECT_EQ(got, want) << c.name;
  }
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(pixmap_reader, palettes_grey_and_bitmaps_from_other_tools) {
  std::string src = path("g.pgm");
  run("convert -size 19x7 gradient:white-black -depth 8 " + src);
  std::string pgm = orvtest::read_file(src);
  // Counting 19 * 7 = 133 bytes back from the end finds the one-byte pixels without parsing the
  // header.
  std::string grey = pgm.substr(pgm.size() - 19 * 7);
  // 8-bit BMP with a colour table: index through the palette gives the grey
  run("convert " + src + " -type palette -colors 256 bmp3:" + path("g.bmp"));
  FILE *f = fopen(path("g.bmp").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  pixmap_class pm;
  pm.attach_file(f);
  ASSERT_EQ(pm.open(), 0);
  int bits = pm.get_info()->bits_per_pixel;
  // The converter may pick either depth for the colour table, so the loop below handles both.
  ASSERT_TRUE(bits == 4 || bits == 8) << bits;
  unsigned char *palette;
  ASSERT_EQ(pm.get_palette(&palette), 0);
  std::string got;
  for (int y = 0; y < 7; ++y) {
    unsigned char *l = pm.get_scanline();
    ASSERT_NE(l, nullptr);
    std::string line;
    for (int x = 0; x < 19; ++x) {
      // At 4 bits a byte holds two pixels, the left one in the high half. Pixel 5 is thus the low
      // half of l[2].
      int index = bits == 8 ? l[x] : (l[x / 2] >> (x % 2 ? 0 : 4)) & 15;
      line += static_cast<char>(palette[4 * index + 1]);
    }
    got = line + got;  // stored bottom line first
  }
  pm.close();
  pm.detach();
  fclose(f);
  EXPECT_EQ(got, grey);
  // bitmaps: PBM and 1-bit PCX give the same bits (PCX palette decides the colours)
  run("pamthreshold -simple " + src + " | pamtopnm > " + path("b.pbm"));
  std::string pbm_lines, pcx_lines;
  ASSERT_EQ(read_all(path("b.pbm"), &pbm_lines), 0);
  run("ppmtopcx " + path("b.pbm") + " > " + path("b.pcx") + " 2>/dev/null");
  pixmap_info inf;
  ASSERT_EQ(read_all(path("b.pcx"), &pcx_lines, &inf), 0);
  EXPECT_EQ(inf.bits_per_pixel, 1);
  // Each format is indexed with its own row length: 19 bits fit in 3 bytes for PBM, while PCX may
  // pad its rows, so there bytes_per_line is used.
  ASSERT_EQ(pcx_lines.size(), 7u * inf.bytes_per_line);
  for (int y = 0; y < 7; ++y) {
    // PCX: 1 is the colour of map entry 1 (white here), PBM: 1 is black
    for (int x = 0; x < 19; ++x) {
      int a = (pbm_lines[y * 3 + x / 8] >> (7 - x % 8)) & 1;
      int b = (pcx_lines[y * inf.bytes_per_line + x / 8] >> (7 - x % 8)) & 1;
      EXPECT_NE(a, b) << x << "," << y;
    }
  }
}

TEST_F(pixmap_reader, run_length_pcx_pages_follow_each_other) {
  // two encoded 8-bit pages with their 769-byte tables, then a 24-bit page
  run("convert -size 13x5 gradient:white-black -type palette pcx:" + path("a.pcx"));
  run("convert -size 11x3 plasma:fractal -seed 3 pcx:" + path("b.pcx"));
  run("cat " + path("a.pcx") + " " + path("a.pcx") + " " + path("b.pcx") + " > " + path("all.pcx"));
  std::string all = orvtest::read_file(path("all.pcx"));
  memory_feed feed;
  feed.data = all;
  feed.chunk = 4000;
  pixmap_class pm;
  pm.attach_callback(memory_feed::read, &feed);
  int sizes[3][2] = {{13, 5}, {13, 5}, {11, 3}};
  // The pages are left in different states: the first and third are closed with no line read, the
  // second after one line. close() must run through the remaining encoded data and any colour
  // table to reach the next header.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pm.open(), 0) << i;
    EXPECT_EQ(pm.get_info()->width, sizes[i][0]);
    EXPECT_EQ(pm.get_info()->height, sizes[i][1]);
    if (i == 1) {
      EXPECT_NE(pm.get_scanline(), nullptr);  // partly read
    }
    pm.close();
  }
  EXPECT_EQ(pm.open(), RES_END_OF_DATA);
}

TEST_F(pixmap_reader, unsupported_tiffs_are_refused) {
  std::string src = path("s.ppm");
  run("convert -size 9x4 gradient:red-blue -depth 8 " + src + " && convert " + src + " -compress none " +
      path("s.tif"));
  struct {
    const char *name;
    std::string command;
    const char *message;
  } cases[] = {
      {"jpeg", "tiffcp -c jpeg " + path("s.tif") + " %o", "tiff_class::open: compression 7 not supported"},
      {"32bit", "convert " + src + " -depth 32 -compress none %o",
       "tiff_class::open: 32 bits per sample not supported"},
      {"grey", "convert " + src + " -colorspace gray -compress none %o", "tiff_class::open: image format not supported"},
  };
  for (auto &c : cases) {
    std::string out = path(std::string("bad_") + c.name + ".tif");
    std::string cmd = c.command;
    cmd.replace(cmd.find("%o"), 2, out);
    run(cmd);
    std::string lines;
    // The result must be 1, from open(), and not 2, so an unsupported layout is noticed before any
    // line is requested.
    EXPECT_EQ(read_all(out, &lines), 1) << c.name;
    EXPECT_NE(log_text().find(c.message), std::string::npos) << c.name;
  }
  // damaged LZW and Deflate data: the line is refused, never read from a wrong place
  for (const char *c : {"lzw", "zip"}) {
    const std::string packed = path(std::string("packed_") + c + ".tif");
    run("tiffcp -c " + std::string(c) + " " + path("s.tif") + " " + packed);
    std::string bytes = orvtest::read_file(packed);
    // Bytes 12 to 47 are altered, which leaves the 8-byte TIFF header and the four bytes after it
    // intact. XOR with a nonzero value changes each byte it touches, and the size check covers
    // shorter files.
    for (size_t at = 8 + 4; at < 8 + 40 && at < bytes.size(); ++at) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    orvtest::write_file(packed, bytes);
    std::string lines;
    const int r = read_all(packed, &lines);
    // The damage may be noticed in open() or only when a line is unpacked. Both are accepted, but
    // the second must also leave its message in the log.
    EXPECT_TRUE(r == 1 || r == 2) << c;
    if (r == 2) {
      EXPECT_NE(log_text().find("tiff_class::get_scanline: uncompress failed"), std::string::npos) << c;
    }
  }
  // CMYK comes as K, C, M, Y
  run("convert " + src + " -colorspace cmyk -compress none " + path("c.tif"));
  run("convert " + path("c.tif") + " -depth 8 cmyk:" + path("c.raw"));
  std::string lines, raw = orvtest::read_file(path("c.raw"));
  pixmap_info inf;
  ASSERT_EQ(read_all(path("c.tif"), &lines, &inf), 0);
  EXPECT_EQ(inf.cmyk, 1);
  ASSERT_EQ(lines.size(), raw.size());
  for (size_t i = 0; i < raw.size(); i += 4) {
    // The raw file holds C, M, Y, K per pixel, so K at offset 3 is expected first in the line and
    // C at offset 0 second.
    EXPECT_EQ(lines[i], raw[i + 3]);
    EXPECT_EQ(lines[i + 1], raw[i]);
  }
}

// Headers that would size buffers wrongly or overrun them are refused without a crash.
TEST_F(pixmap_reader, hostile_headers) {
  auto le16 = [](int v) { return std::string{static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255)}; };
  // The parameter is unsigned, so a negative size passes as its two's complement: -5 is written as
  // FB FF FF FF.
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  // Builds a 14-byte file header and a 40-byte info header, followed by 64 zero bytes. Offset 54
  // therefore points right behind the headers, and 20 falls inside them.
  auto bmp = [&](int32_t w, int32_t h, int bits, uint32_t offset, uint32_t compression) {
    return "BM" + le32(1000) + le32(0) + le32(offset) + le32(40) + le32(w) + le32(h) + le16(1) + le16(bits) +
           le32(compression) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) + std::string(64, '\0');
  };
  // Builds the 128-byte PCX header with the window starting at 0,0. Its upper bounds are
  // inclusive, so xmax 99 means 100 pixels and the fixed ymax of 1 means two lines. At 8 bits, 10
  // bytes per plane line are then far too few.
  auto pcx = [&](int bits, int planes, int xmax, int bpl, int enc) {
    std::string h = std::string{10, 5, static_cast<char>(enc), static_cast<char>(bits)} + le16(0) + le16(0) +
                    le16(xmax) + le16(1) + le16(72) + le16(72) + std::string(48, '\0') + std::string(1, '\0') +
                    std::string(1, static_cast<char>(planes)) + le16(bpl) + le16(1) + std::string(58, '\0');
    return h;
  };
  struct {
    const char *name;
    std::string data;
  } cases[] = {
      {"bmp huge width", bmp(0x7FFFFFFF, 1, 24, 54, 0)},
      {"bmp negative width", bmp(-5, 1, 24, 54, 0)},
      {"bmp smallest height", bmp(4, INT32_MIN, 24, 54, 0)},
      {"bmp offset inside the header", bmp(4, 1, 24, 20, 0)},
      {"bmp run-length", bmp(4, 1, 8, 54, 1)},
      {"bmp 2 bits", bmp(4, 1, 2, 54, 0)},
      {"pcx plane line too short", pcx(8, 3, 99, 10, 1)},
      {"pcx two planes", pcx(8, 2, 9, 10, 1)},
      {"tiff loop", "II*\0" + le32(8) + le16(1) + le16(256) + le16(3) + le32(1) + le32(5) + le32(8)},
      {"tiff far directory", "MM\0*" + std::string("\x7f\xff\xff\xf0", 4) + std::string(16, '\0')},
  };
  for (auto &c : cases) {
    memory_feed feed;
    feed.data = c.data;
    pixmap_class pm;
    pm.attach_callback(memory_feed::read, &feed);
    EXPECT_NE(pm.open(), 0) << c.name;
    // A refused open() must leave no info behind, so callers cannot pick up sizes from a rejected
    // header.
    EXPECT_EQ(pm.get_info(), nullptr) << c.name;
  }
  // a run longer than the line: the line fails, close still works
  memory_feed feed;
  // The image is 4 pixels wide with 4 bytes per line. In C9 the two top bits mark a run and the
  // low six give its length, 9, so the run would write 5 bytes past the line.
  feed.data = pcx(8, 1, 3, 4, 1) + std::string("\xC9\x01", 2) + std::string(800, '\0');
  pixmap_class pm;
  pm.attach_callback(memory_feed::read, &feed);
  ASSERT_EQ(pm.open(), 0);
  EXPECT_EQ(pm.get_scanline(), nullptr);
  pm.close();
  EXPECT_NE(log_text().find("pcx::pcx_uncompress_line: error in decompression"), std::string::npos);
  // a short P6 row
  feed.data = "P6\n4 2\n255\n" + std::string(11, 'x');
  feed.pos = 0;
  pixmap_class short_rows;
  short_rows.attach_callback(memory_feed::read, &feed);
  ASSERT_EQ(short_rows.open(), 0);
  EXPECT_EQ(short_rows.get_scanline(), nullptr);
  short_rows.close();
  EXPECT_NE(log_text().find("pbm_class::get_scanline: fread failed 11 < 12"), std::string::npos);
  // Both objects are still in scope here, so they are detached explicitly before the allocation
  // check.
  pm.detach();
  short_rows.detach();
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(pixmap_reader, fixed_pcx_palette) {
  // An unencoded 8-bit image of 2 by 1 pixels, "ab". Only zeros follow it, so the byte 12 that
  // introduces a 256-colour table is absent and get_palette() has to supply the fixed palette.
  std::string h = std::string{10, 5, 0, 8} + std::string(4, '\0') + std::string{1, 0, 0, 0} + std::string(4, '\0') +
                  std::string(49, '\0') + std::string{1, 2, 0, 1, 0} + std::string(58, '\0') + "ab";
  memory_feed feed;
  feed.data = h + std::string(800, '\0');
  pixmap_class pm;
  pm.attach_callback(memory_feed::read, &feed);
  ASSERT_EQ(pm.open(), 0);
  unsigned char *p;
  ASSERT_EQ(pm.get_palette(&p), 0);
  // The checked entries fit a cube of 7 * 7 * 5 colours with index 35 * r + 5 * g + b. White is
  // the last one, 210 + 30 + 4 = 244, and entry 249 lies beyond the cube and is black.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p + 4 * 244), 4), std::string("\0\xff\xff\xff", 4));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p + 4 * 249), 4), std::string(4, '\0'));
  // Index 35 + 0 + 1 = 36. One step of red is 255 / 6, rounded to 43, and one step of blue is 255
  // / 4, rounded to 64.
  EXPECT_EQ(p[4 * 36 + 1], 43);  // r 1, g 0, b 1
  EXPECT_EQ(p[4 * 36 + 3], 64);
  pm.close();
}

}  // namespace

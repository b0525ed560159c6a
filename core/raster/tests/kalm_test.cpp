// test-labels: raster kalm
// The "kalm" device program renders multi-page PostScript; its stream, read back page by
// page through a pipe callback, must equal Ghostscript's own devices' renders.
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

const char *kDocument =
    "%!PS\n"
    "/Helvetica findfont 30 scalefont setfont\n"
    "1 0 0 setrgbcolor 72 72 144 72 rectfill\n"
    "0 0.2 1 0 setcmykcolor 100 300 50 50 rectfill\n"
    "0.5 setgray 200 500 100 100 rectfill\n"
    "0 setgray 72 600 moveto (Page one) show showpage\n"
    "0 0.6 0.3 setrgbcolor 20 30 60 90 rectfill 0 0 0 1 setcmykcolor 5 20 moveto (Two) show showpage\n"
    "0.2 setgray 40 40 moveto 500 700 lineto 8 setlinewidth stroke showpage\n";

struct page {
  pixmap_info info;
  std::string lines;
};

int pipe_read(void *buffer, int length, void *user) {
  size_t n = fread(buffer, 1, length, static_cast<FILE *>(user));
  return n == 0 ? -1 : static_cast<int>(n);
}

// A netpbm/PAM file written by Ghostscript or netpbm: header values and raw samples.
struct plain_image {
  int width = 0, height = 0, maxval = 0, depth = 1;
  std::string samples;
};

plain_image parse_netpbm(const std::string &data) {
  plain_image im;
  size_t pos = 0;
  auto line = [&]() {
    size_t e = data.find('\n', pos);
    std::string l = data.substr(pos, e - pos);
    pos = e + 1;
    return l;
  };
  std::string magic = line();
  if (magic == "P7") {
    for (std::string l; (l = line()) != "ENDHDR";) {
      if (!l.compare(0, 5, "WIDTH")) im.width = atoi(l.c_str() + 6);
      if (!l.compare(0, 6, "HEIGHT")) im.height = atoi(l.c_str() + 7);
      if (!l.compare(0, 5, "DEPTH")) im.depth = atoi(l.c_str() + 6);
    }
  } else {
    std::vector<int> v;
    size_t need = magic == "P4" ? 2 : 3;
    while (v.size() < need) {
      std::string l = line();
      if (l[0] == '#') continue;
      for (char *p = l.data(), *e; *p; p = e) {
        long n = strtol(p, &e, 10);
        if (e == p) break;
        v.push_back(static_cast<int>(n));
      }
    }
    im.width = v[0];
    im.height = v[1];
    im.depth = magic == "P6" ? 3 : 1;
  }
  im.samples = data.substr(pos);
  return im;
}

class kalm_device : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    const char *bin = getenv("ORV_BINARY_ROOT");
    program = std::string(bin ? bin : ".") + "/platform/kalm/kalmgs";
    document = root + "/job.ps";
    orvtest::write_file(document, kDocument);
  }

  // Runs the device and reads every page of its stream through the callback source.
  std::vector<page> render(const std::string &switches, const std::string &doc = "") {
    std::string cmd = "'" + program + "' -sDEVICE=kalm " + switches +
                      " -sPAPERSIZE=letter -dUseFastColor -sstdout=nul -sOutputFile=- -dSAFER -dNOPAUSE -dBATCH -q '" +
                      (doc.empty() ? document : doc) + "'";
    FILE *pipe = popen(cmd.c_str(), "r");
    std::vector<page> pages;
    if (!pipe) return pages;
    pixmap_class pm;
    pm.attach_callback(pipe_read, pipe);
    while (pm.open() == 0) {
      page p;
      p.info = *pm.get_info();
      for (int y = 0; y < p.info.height; ++y) {
        unsigned char *l = pm.get_scanline();
        if (!l) break;
        p.lines.append(reinterpret_cast<char *>(l), p.info.bytes_per_line);
      }
      pm.close();
      pages.push_back(p);
    }
    pm.detach();
    EXPECT_EQ(pclose(pipe), 0) << cmd;
    return pages;
  }

  // Ghostscript's own device: one file per page.
  std::vector<plain_image> oracle(const std::string &device, int dpi, const std::string &post = "") {
    std::string out = root + "/ref_" + device + "_%d";
    std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -dUseFastColor -sPAPERSIZE=letter -sDEVICE=" + device + " -r" + std::to_string(dpi) +
                      " -sOutputFile='" + out + "' '" + document + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<plain_image> pages;
    for (int i = 1;; ++i) {
      std::string file = root + "/ref_" + device + "_" + std::to_string(i);
      std::string data = orvtest::read_file(file);
      if (data.empty()) break;
      if (!post.empty()) {
        std::string c = post;
        for (size_t p; (p = c.find("%f")) != std::string::npos;) c.replace(p, 2, "'" + file + "'");
        EXPECT_EQ(system((c + " > '" + file + ".pnm'").c_str()), 0) << c;
        data = orvtest::read_file(file + ".pnm");
      }
      pages.push_back(parse_netpbm(data));
    }
    return pages;
  }

  std::string program, document;
};

// Oracle samples in the layout the reader delivers.
std::string delivered(const plain_image &im, int bits) {
  const std::string &s = im.samples;
  std::string out;
  size_t n = static_cast<size_t>(im.width) * im.height;
  auto wide = [&](unsigned char v) {
    uint16_t w = static_cast<uint16_t>(v * 257);
    out.append(reinterpret_cast<char *>(&w), 2);
  };
  switch (bits) {
    case 1:
    case 8:
      return s.substr(0, bits == 1 ? (im.width + 7) / 8 * im.height : n);
    case 16:
      for (size_t i = 0; i < n; ++i) wide(s[i]);
      break;
    case 24:
    case 48:
      for (size_t i = 0; i < n; ++i) {
        if (bits == 24) {
          out += '\0';
          out.append(s, 3 * i, 3);
        } else {
          out.append(2, '\0');
          for (int c = 0; c < 3; ++c) wide(s[3 * i + c]);
        }
      }
      break;
    case 32:
    case 64:
      for (size_t i = 0; i < n; ++i) {
        int order[4] = {3, 0, 1, 2};
        for (int c : order) {
          if (bits == 32)
            out += s[4 * i + c];
          else
            wide(s[4 * i + c]);
        }
      }
      break;
  }
  return out;
}

TEST_F(kalm_device, every_depth_equals_ghostscripts_own_render) {
  struct {
    int bits;
    const char *device;
    const char *post;  // turns the oracle file into netpbm
    int tolerance;
  } cases[] = {
      {1, "pbmraw", "", 0},
      {24, "ppmraw", "", 0},
      {32, "pamcmyk32", "", 0},
      {48, "ppmraw", "", 0},
      {64, "pamcmyk32", "", 0},
      // the display device's grey levels differ from pgmraw's mapping; PNG grey differs
      // by at most one level where CMYK is turned into grey
      {8, "pnggray", "pngtopnm %f", 1},
      {16, "pnggray", "pngtopnm %f", 1},
  };
  for (auto &c : cases) {
    std::vector<page> pages = render("-r20x20 -dKBits=" + std::to_string(c.bits) + " -dKCopies=1");
    std::vector<plain_image> want = oracle(c.device, 20, c.post);
    ASSERT_EQ(pages.size(), 3u) << c.bits;
    ASSERT_EQ(want.size(), 3u) << c.device;
    for (size_t i = 0; i < pages.size(); ++i) {
      const pixmap_info &inf = pages[i].info;
      EXPECT_EQ(inf.width, want[i].width);
      EXPECT_EQ(inf.height, want[i].height);
      EXPECT_EQ(inf.bits_per_pixel, c.bits == 24 ? 32 : c.bits == 48 ? 64 : c.bits);
      EXPECT_EQ(inf.cmyk, c.bits == 32 || c.bits == 64);
      EXPECT_EQ(inf.sixteen_bit, c.bits == 16 || c.bits == 48 || c.bits == 64);
      EXPECT_EQ(inf.copies, 1);
      std::string w = delivered(want[i], c.bits);
      ASSERT_EQ(pages[i].lines.size(), w.size()) << c.bits << " page " << i;
      if (c.tolerance == 0) {
        EXPECT_TRUE(pages[i].lines == w) << c.bits << " page " << i;
      } else {
        int worst = 0;
        size_t step = c.bits == 16 ? 2 : 1;
        for (size_t k = 0; k < w.size(); k += step) {
          int a = static_cast<unsigned char>(pages[i].lines[k + step - 1]);
          int b = static_cast<unsigned char>(w[k + step - 1]);
          worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, c.tolerance) << c.bits << " page " << i;
      }
    }
  }
  // the first page has red, yellow-ish CMYK and grey marks
  std::vector<page> rgb = render("-r20x20 -dKBits=24");
  ASSERT_FALSE(rgb.empty());
  EXPECT_GT(rgb[0].info.count_rgb, 1);
  EXPECT_GT(rgb[0].info.count_gray, 1);
  EXPECT_EQ(rgb[0].info.count_cmyk, 1);
}

TEST_F(kalm_device, offset_size_range_and_turns) {
  // 50 dpi: the page is 425 x 550; the offset (0.2 in, 0.1 in) is 10 x 5 pixels
  struct {
    const char *turn;
    const char *flip;  // netpbm turn of the oracle
  } cases[] = {
      {"", ""},
      // counter-clockwise, as the engine turns pages and images
      {"-dKOrient=1", " | pnmflip -ccw"},
      {"-dKFlip=1", " | pnmflip -r180"},
      {"-dKOrient=1 -dKFlip=1", " | pnmflip -cw"},
  };
  // in one band, and in bands of 7 rows with a short last one
  for (auto &c : cases)
    for (const char *band : {"", " -dKBand=7"}) {
      bool swap = strstr(c.turn, "Orient") != nullptr;
      int w = swap ? 60 : 80, h = swap ? 80 : 60;  // as placed; the document canvas is 80 x 60
      std::string g = "-g" + std::to_string(w) + "x" + std::to_string(h);
      std::vector<page> pages = render("-r50x50 -sKOffset=-200x-100 " + g + " -sKRange=2-9999 -dKBits=24 " + c.turn + band);
      std::vector<plain_image> want =
          oracle("ppmraw", 50, std::string("pnmcut -left 10 -top ") + std::to_string(550 - 5 - 60) +
                                   " -width 80 -height 60 %f" + c.flip);
      ASSERT_EQ(pages.size(), 2u) << c.turn;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pages[i].info.width, w);
        EXPECT_EQ(pages[i].info.height, h);
        EXPECT_TRUE(pages[i].lines == delivered(want[i + 1], 24)) << c.turn << band << " page " << i + 2;
      }
    }
}

// A page turned by a quarter goes through a spool file in blocks of stream rows: the
// bit and the widened formats, bands and blocks of 7 rows with short last ones, two
// images per page; a spool file that cannot be written fails the job.
TEST_F(kalm_device, turned_pages_in_blocks) {
  struct {
    int bits;
    const char *device;
    const char *turn, *flip;
  } cases[] = {
      {1, "pbmraw", "-dKOrient=1", " | pnmflip -ccw"},
      {48, "ppmraw", "-dKOrient=1 -dKFlip=1", " | pnmflip -cw"},
      {24, "ppmraw", "-dKOrient=1 -dKFlip=1", " | pnmflip -cw"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.turn);
    std::vector<page> pages = render("-r30x30 -dKCopies=2 -dKBand=7 -dKBits=" + std::to_string(c.bits) + " " + c.turn);
    std::vector<plain_image> want = oracle(c.device, 30, std::string("cat %f") + c.flip);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(pages.size(), 6u) << c.bits;
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].info.width, want[i / 2].width);
      EXPECT_EQ(pages[i].info.height, want[i / 2].height);
      EXPECT_TRUE(pages[i].lines == delivered(want[i / 2], c.bits)) << c.bits << " image " << i;
    }
  }
  // files may grow to 100 KiB only: Ghostscript's own scratch files fit, the spool
  // file of the page (250 KB) does not
  std::string cmd = "trap '' XFSZ; ulimit -f 100; '" + program +
                    "' -sDEVICE=kalm -r30x30 -dKOrient=1 -dKBits=24 -sOutputFile=- -dBATCH -dNOPAUSE -q '" + document +
                    "' 2>&1 >/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string said;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(said.find("spool file"), std::string::npos) << said;
}

TEST_F(kalm_device, tagged_pixels_copies_and_bad_switches) {
  // the tagged form: every pixel an RGB pixel with red b2, green b1, blue b0, b3 = 0
  std::vector<page> tagged = render("-r20x20 -dKBits=33");
  std::vector<plain_image> rgb = oracle("ppmraw", 20);
  ASSERT_EQ(tagged.size(), 3u);
  const std::string &s = rgb[0].samples;
  std::string want;
  for (size_t i = 0; i < static_cast<size_t>(rgb[0].width) * rgb[0].height; ++i)
    want += std::string{s[3 * i + 2], s[3 * i + 1], s[3 * i], '\0'};
  EXPECT_TRUE(tagged[0].lines == want);
  // the document's copies go into the comment; KCopies writes images per page
  std::string doc = root + "/copies.ps";
  orvtest::write_file(doc, "%!PS\n/#copies 3 def 0.5 setgray 0 0 30 30 rectfill showpage\n");
  std::vector<page> copies = render("-r10x10 -dKBits=8 -dKCopies=2", doc);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].info.copies, 3);
  EXPECT_TRUE(copies[0].lines == copies[1].lines);
  for (const char *bad : {"-dKBits=12", "-sKRange=5-2", "-g0x10", "-sKOffset=1y2"}) {
    std::string cmd = "'" + program + "' -sDEVICE=kalm " + bad + " -sOutputFile=- -dBATCH -dNOPAUSE -q '" +
                      document + "' >/dev/null 2>&1";
    EXPECT_NE(system(cmd.c_str()), 0) << bad;
  }
}

}  // namespace

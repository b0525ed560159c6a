// test-labels: pipeline epson canon
// Fixed pages through the whole print road (description reader, colour tables, line
// converter, dithering, driver) to the sample Epson and Canon printers; the printer data
// is decoded by the printer-language decoders of tools/ and the dots are hashed. The
// hashes were taken from the printer data as it was before the pipeline was made faster,
// and again when the sample Epson's levels and ink limits took the printer's own drops:
// any change to a dot, a drop size or a dot's place on the paper changes them.
// test-build: optimised
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/raster/pdrive.h"
#include "tools/canon/canon_decode.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

struct fnv {
  uint64_t h = 1469598103934665603ull;
  void add(int64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<uint64_t>(v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
};

// The test page, in bands down the page with white between them wider than the heads:
// a photo (smooth gradients with seeded noise, and a black corner), a grey ramp across
// the page, a second photo of the next seed; white from there to the page's end.
struct page_image {
  int width, height;
  uint32_t seed;

  struct band {
    int y0, y1, x0, x1, kind;  // kind 0 photo, 1 grey ramp
  };
  std::vector<band> bands() const {
    const int top = height / 20;
    return {{top, top + 300, width / 10, width * 3 / 10, 0},
            {top + 1500, top + 1700, width / 5, width * 3 / 5, 1},
            {top + 2600, top + 2850, width / 2, width * 3 / 4, 0}};
  }

  void line(std::vector<uint8_t> &out, int y) const {
    out.assign(static_cast<size_t>(width) * 3, 255);
    int k = 0;
    for (const band &b : bands()) {
      ++k;
      if (y < b.y0 || y >= b.y1) continue;
      uint32_t s = (seed + static_cast<uint32_t>(k)) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
      for (int x = b.x0; x < b.x1; ++x) {
        uint8_t *q = &out[3 * static_cast<size_t>(x)];
        const int u = (x - b.x0) * 255 / (b.x1 - b.x0), v = (y - b.y0) * 255 / (b.y1 - b.y0);
        if (b.kind == 1) {
          q[0] = q[1] = q[2] = static_cast<uint8_t>(u);
          continue;
        }
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        const int n = static_cast<int>(s % 17) - 8;
        auto clamp = [](int c) { return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
        q[0] = clamp(255 - u * 3 / 4 + n);
        q[1] = clamp(40 + v * 3 / 4 - n);
        q[2] = clamp(128 + (u - v) / 2 + n / 2);
        if (u > 200 && v > 180) q[0] = q[1] = q[2] = 0;
      }
    }
  }
};

class dot_hash : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors"});
  }

  int print(const char *description, int size, int paper, int quality, uint32_t seed,
            port_write_callback write = collect) {
    pdrive p;
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", description);
    int rc = p.begin_access_callback(write, &out);
    if (!rc) rc = p.begin_document();
    if (rc) return rc;
    p.page.page_number = 1;
    p.page.color_mode = 2;  // RGB
    p.page.pagesize_id = size;
    p.page.paper_id = paper;
    p.page.quality_id = quality;
    rc = p.begin_page();
    done = p.page;
    const page_image img{done.line_width, done.page_height, seed};
    return orvtest::send_rgb_page(p, rc, [&](std::vector<uint8_t> &line, int32_t y) { img.line(line, y); });
  }

  // the hash of the dots decoded from the printer data in out
  uint64_t epson_dots(size_t &dots);

  // The sample Epson's page on the print access's own road (line threads allowed) and the
  // hash of its dots; rc is the print's. A page is printed once in the program: the
  // recorded hashes and the road without line threads are held against the same print.
  struct epson_page {
    int rc;
    uint64_t hash;
    size_t dots;
  };
  epson_page epson_on_threads(int size, int paper, int quality, uint32_t seed) {
    static std::map<std::tuple<int, int, int, uint32_t>, epson_page> printed;
    const auto key = std::make_tuple(size, paper, quality, seed);
    if (const auto it = printed.find(key); it != printed.end()) return it->second;
    pdrive_allow_line_thread(1);
    out.clear();
    epson_page pg = {print("Epson_StylusPhoto1400", size, paper, quality, seed), 0, 0};
    if (pg.rc) return pg;  // not kept: its log belongs to the test that printed it
    pg.hash = epson_dots(pg.dots);
    if (!testing::Test::HasFailure()) printed[key] = pg;
    return pg;
  }

  pageinfo done = {};
  std::string out;
};

TEST_F(dot_hash, epson_pages_decode_to_the_recorded_dots) {
  struct {
    const char *what;
    int size, paper, quality;
    uint32_t seed;
    uint64_t hash;
  } cases[] = {
      {"glossy paper, A4 at 1440 x 720 dpi, 2-bit dots", 1, 2, 2, 1, 0xe562bdb43c181713ull},
      {"glossy paper, A4 at 1440 x 720 dpi, another seed", 1, 2, 2, 7, 0x53c9c27ef3172a88ull},
      {"plain paper, A4 at 720 x 720 dpi, microweave", 1, 0, 1, 3, 0x93fe3b5a3847ac80ull},
      {"glossy paper, borderless A4 at 1440 x 720 dpi", 2, 2, 2, 5, 0xbf6444c933ca0d7bull},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const epson_page pg = epson_on_threads(c.size, c.paper, c.quality, c.seed);
    ASSERT_EQ(pg.rc, 0) << log_text();
    EXPECT_EQ(pg.hash, c.hash) << std::hex << "0x" << pg.hash << " over " << std::dec << pg.dots << " dots";
    EXPECT_GT(pg.dots, 100000u);
  }
}

uint64_t dot_hash::epson_dots(size_t &dots) {
  const escp2::head_geometry head = escp2::stylus_photo_1400_head();
  escp2::result r;
  dots = 0;
  EXPECT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), r, head), 0)
      << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.pages.size(), 1u);
  if (r.pages.size() != 1) return 0;
  {
    const escp2::page &pg = r.pages[0];
    fnv h;
    for (int64_t v : {pg.page_length, pg.top_margin, pg.bottom_margin, pg.paper_width, pg.paper_length,
                      static_cast<int64_t>(pg.horizontal_unit), static_cast<int64_t>(pg.vertical_unit),
                      static_cast<int64_t>(pg.dot_size), static_cast<int64_t>(pg.page_unit)})
      h.add(v);
    for (const auto &[colour, pl] : pg.colours) {
      h.add(colour);
      h.add(pl.bits);
      EXPECT_EQ(pl.overprinted, 0) << "colour " << colour;
      for (const auto &[k, code] : pl.dots) {
        h.add(k.first), h.add(k.second), h.add(code);
        ++dots;
      }
    }
    EXPECT_EQ(pg.colours.size(), 6u);
    return h.h;
  }
}

TEST_F(dot_hash, canon_pages_decode_to_the_recorded_dots) {
  struct {
    const char *model;
    const char *description;
    int quality;
    uint32_t seed;
    uint64_t hash;
  } cases[] = {
      {"", "Canon_S900", 2, 11, 0xe7623640251218aeull},
      {"S200", "Canon_S200", 1, 13, 0xbc934145edd04f7dull},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.description);
    out.clear();
    ASSERT_EQ(print(c.description, 2, 0, c.quality, c.seed), 0) << log_text();
    canondec::result r = canondec::decode(out, canondec::printer_options(c.model, done.printer_dpi_y, -406));
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    fnv h;
    size_t dots = 0;
    for (const auto &[letter, ch] : r.pages[0].channels) {
      h.add(letter);
      h.add(ch.bits);
      for (const auto &[y, planes] : ch.lines)
        for (size_t p = 0; p < planes.size(); ++p)
          for (size_t b = 0; b < planes[p].size(); ++b)
            for (int k = 0; k < 8; ++k)
              if (planes[p][b] & (0x80 >> k)) {
                h.add(y), h.add(static_cast<int64_t>(p)), h.add(static_cast<int64_t>(b * 8 + k));
                ++dots;
              }
    }
    EXPECT_GT(dots, 10000u);
    EXPECT_EQ(h.h, c.hash) << std::hex << "0x" << h.h << " over " << std::dec << dots << " dots";
  }
}

// Where there is more than one processor the lines are dithered and printed on threads
// of their own; the road without them (one processor) prints the same dots, and a
// printer that stops taking data fails the page on both roads.
TEST_F(dot_hash, the_line_threads_print_the_dots_of_one_thread) {
  struct {
    int size, paper, quality;
    uint32_t seed;
  } cases[] = {{1, 2, 2, 7}, {1, 0, 1, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.paper);
    pdrive_allow_line_thread(0);
    out.clear();
    EXPECT_EQ(print("Epson_StylusPhoto1400", c.size, c.paper, c.quality, c.seed), 0) << log_text();
    size_t dots = 0;
    const uint64_t one_thread = epson_dots(dots);
    EXPECT_GT(dots, 100000u);
    const epson_page threads = epson_on_threads(c.size, c.paper, c.quality, c.seed);
    EXPECT_EQ(threads.rc, 0) << log_text();
    EXPECT_GT(threads.dots, 100000u);
    EXPECT_EQ(one_thread, threads.hash);
  }
  // the port fails once half a megabyte has gone out
  auto failing = [](const void *data, uint32_t n, void *user) -> int32_t {
    std::string *s = static_cast<std::string *>(user);
    if (s->size() > 500000) return -1;
    s->append(static_cast<const char *>(data), n);
    return 0;
  };
  for (int threads = 0; threads < 2; ++threads) {
    SCOPED_TRACE(threads ? "line threads" : "one thread");
    pdrive_allow_line_thread(threads);
    out.clear();
    EXPECT_NE(print("Epson_StylusPhoto1400", 1, 2, 2, 1, failing), 0);
  }
  pdrive_allow_line_thread(1);
}

}  // namespace

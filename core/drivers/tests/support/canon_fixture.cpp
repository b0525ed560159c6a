/*
 * Prints made-up dot pages through a Canon driver into a string and compares the decoded result
 * with the dots sent. make_records() fills the job records from a page_setup, and make_dots() must
 * get the same setup so that rows fits them. print_document() then sends rows line by line, and
 * the bytes gather in out through the port's callback. Once a test has decoded them,
 * expect_page_matches() holds the decoded page against rows, which therefore has to stay unchanged
 * after printing.
 */
#include "canon_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace canontest {

namespace {

// The string passed as user must outlive the port, because blocks are appended to it until the
// port closes.
int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

}  // namespace

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// Each value keeps its low 8 bits, and zeros are stored like other bytes, which a string literal
// would not allow without a length.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

void canon_test::SetUp() {
  orvtest::machine_test::SetUp();
  // The port stays open for the whole test, so documents printed one after another all end up in
  // out.
  ASSERT_EQ(port.open_callback(collect, &out), 0);
  memset(&doc, 0, sizeof doc);
  memset(&page, 0, sizeof page);
  memset(&ch, 0, sizeof ch);
}

void canon_test::TearDown() {
  port.close();
  orvtest::machine_test::TearDown();
}

void canon_test::make_records(const page_setup &s) {
  memset(&doc, 0, sizeof doc);
  memset(&page, 0, sizeof page);
  memset(&ch, 0, sizeof ch);
  strcpy(doc.module, "Canon");
  // Copying one byte less than the field holds leaves the final zero from memset in place, so a
  // long name is cut but still terminated.
  strncpy(doc.printer_id, s.model, sizeof doc.printer_id - 1);
  strcpy(doc.job_name, "test page");
  strcpy(doc.user_name, "tester");
  doc.copies = 1;
  doc.driver_params[0] = s.d1, doc.driver_params[1] = s.level, doc.driver_params[2] = s.d3;
  doc.duplex_params[0] = s.duplex;
  page.page_number = 1;
  page.width = s.width, page.height = s.height;
  page.min_margin_left = s.min_left, page.min_margin_right = s.min_right;
  page.min_margin_top = s.min_top, page.min_margin_bottom = s.min_bottom;
  page.printer_dpi_x = page.dither_dpi_x = s.dpi_x;
  page.printer_dpi_y = page.dither_dpi_y = s.dpi_y;
  page.printer_line_width = s.pixels;
  page.printer_page_height = s.lines;
  for (int i = 0; i < 4; ++i) page.mode_params[i] = s.mode[i], page.paper_params[i] = s.paper[i];
  for (int i = 0; i < 3; ++i) page.size_params[i] = s.size[i];
  strncpy(page.weave, s.weave, sizeof page.weave - 1);
  ch.numchannels = ch.orgchannels = static_cast<uint16_t>(s.inks.size());
  for (size_t c = 0; c < s.inks.size(); ++c) {
    ch.channel[c].ink = ch.channel[c].output_ink = s.inks[c].colour;
    ch.channel[c].bits = s.inks[c].bits;
    ch.channel[c].planes = 1;
    ch.channel[c].level_count = s.inks[c].levels;
  }
  pixels = s.pixels;
}

// Same seed, same dots. Each ink needs at least 2 levels, as values are drawn from 1 to levels -
// 1, and its bits must divide 8 so that no pixel spans two bytes.
void canon_test::make_dots(const page_setup &s, uint32_t seed, int32_t density) {
  std::mt19937 gen(seed);
  rows.assign(s.inks.size(), {});
  for (size_t c = 0; c < s.inks.size(); ++c) {
    const int bits = s.inks[c].bits, levels = s.inks[c].levels;
    // Rounded up to whole bytes: 10 pixels of 2 bits are 20 bits and take 3 bytes.
    const uint32_t n = static_cast<uint32_t>((bits * s.pixels + 7) / 8);
    rows[c].assign(static_cast<size_t>(s.lines), std::vector<uint8_t>(n, 0));
    for (int32_t y = 0; y < s.lines; ++y) {
      if (gen() % 7 == 0) continue;  // white stripes
      auto put = [&](int32_t x) {
        const int v = 1 + static_cast<int>(gen() % static_cast<unsigned>(levels - 1));
        const int bit = x * bits;
        // The old value is cleared first because a random position can be hit twice, and OR alone
        // would mix both values. Pixels fill a byte from its high end: pixel 5 at 2 bits starts at
        // bit 10, so it lies in byte 1, shifted by 4.
        rows[c][y][bit / 8] &= static_cast<uint8_t>(~(((1 << bits) - 1) << (8 - bits - bit % 8)));
        rows[c][y][bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
      };
      if (density < 10) {  // sparse pages: a few dots at random places
        // The extra 1 puts at least one dot on a line even at density 0; 1000 pixels at density 5
        // get 51 draws.
        for (int32_t k = 0; k < s.pixels * density / 100 + 1; ++k) put(static_cast<int32_t>(gen() % static_cast<unsigned>(s.pixels)));
        continue;
      }
      for (int32_t x = 0; x < s.pixels; ++x)
        if (static_cast<int32_t>(gen() % 100) < density) put(x);
    }
  }
}

void canon_test::clear_colour_channels() {
  // Starts at 1 to keep channel 0. The lines stay full length, zero-filled rather than removed.
  for (size_t c = 1; c < rows.size(); ++c)
    for (auto &l : rows[c]) std::fill(l.begin(), l.end(), 0);
}

int32_t canon_test::print_document(canon_class &driver, int32_t pages) {
  int32_t r = driver.begin_document(&port, &doc);
  if (r) return r;
  for (int32_t p = 0; p < pages; ++p) {
    page.page_number = p + 1;
    if ((r = driver.begin_page(&page, &ch)) != 0) return r;
    for (size_t y = 0; rows.size() && y < rows[0].size(); ++y) {
      z_pass z;
      memset(&z, 0, sizeof z);
      z.numchannels = ch.numchannels;
      bool empty = true;
      std::vector<std::vector<uint8_t>> copy(rows.size());
      for (int c = 0; c < ch.numchannels; ++c) {
        copy[c] = rows[c][y];  // the driver may work in the line
        z.channel[c].info = ch.channel[c];
        z.channel[c].length = static_cast<uint32_t>(copy[c].size());
        z.channel[c].data = copy[c].data();
        for (uint8_t b : rows[c][y]) empty = empty && b == 0;
      }
      // Blank lines take both routes: odd ones go through print_empty_line(), even ones are sent
      // as lines of zeros.
      r = empty && (y % 2) ? driver.print_empty_line() : driver.print_line(&z);
      if (r) return r;
    }
    if ((r = driver.end_page()) != 0) return r;
  }
  r = driver.end_document();
  int32_t f = port.flush(0);
  // The port is flushed even if ending the document failed, but the driver's error comes first.
  return r ? r : f;
}

// letters[c] names the decoded channel that belongs to rows[c]. With a delay of d, line y is
// looked for at y + d; channels without an entry in delay use 0.
void canon_test::expect_page_matches(const canondec::result &r, size_t p, const std::string &letters,
                                     const std::vector<int> &delay) const {
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_GT(r.pages.size(), p);
  const canondec::page &pg = r.pages[p];
  for (size_t c = 0; c < letters.size(); ++c) {
    const uint8_t letter = static_cast<uint8_t>(letters[c]);
    if (letter == ' ') continue;  // a channel the caller checks itself
    const int d = c < delay.size() ? delay[c] : 0;
    auto it = pg.channels.find(letter);
    int found = 0;
    for (size_t y = 0; y < rows[c].size(); ++y) {
      std::vector<uint8_t> want = rows[c][y];
      bool any = false;
      for (uint8_t b : want) any = any || b;
      std::vector<uint8_t> got;
      // If the channel was not decoded at all, got stays empty, so a line with dots fails and a
      // blank one passes.
      if (it != pg.channels.end()) got = it->second.chunky(static_cast<int>(y) + d, pixels);
      if (!any) {
        EXPECT_TRUE(got.empty()) << "channel " << letters[c] << " line " << y << " should be empty";
        continue;
      }
      ++found;
      ASSERT_EQ(got, want) << "channel " << letters[c] << " line " << y;
    }
    if (it != pg.channels.end()) {
      // The loop looks only at lines that were sent, so the total is compared as well to catch
      // decoded lines at other positions.
      EXPECT_EQ(static_cast<int>(it->second.lines.size()), found) << letters[c];
    }
  }
}

}  // namespace canontest

// test-labels: driver compress
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/raster/printer_class.h"
#include "tools/decoders/line_decoders.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

// Takes ints so that control bytes can be written signed: -2 becomes 0xFE.
bytes b(std::initializer_list<int> v) {
  bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// The 16 spare bytes let a result slightly over the promised bound show up as a failed expectation
// instead of a write past the vector.
bytes packbits(const bytes &in) {
  bytes out(printer_class::compress_buffer_size(static_cast<uint32_t>(in.size())) + 16, 0xEE);
  uint32_t n = printer_class::byterun1compress(static_cast<uint32_t>(in.size()), in.data(), out.data());
  EXPECT_LE(n, printer_class::compress_buffer_size(static_cast<uint32_t>(in.size())));
  out.resize(n);
  return out;
}

// A refused line comes back as the single byte 0xFF, not as an empty vector.
bytes unpack(const bytes &in, size_t cap) {
  bytes out(cap);
  long n = orvdec::packbits_decode(in.data(), in.size(), out.data(), cap);
  if (n < 0) return b({-1});
  out.resize(static_cast<size_t>(n));
  return out;
}

bytes pwg(const bytes &in, uint32_t g) {
  bytes out(printer_class::pwg_buffer_size(static_cast<uint32_t>(in.size())) + 16, 0xEE);
  uint32_t n = printer_class::pwg_compress(static_cast<uint32_t>(in.size()), g, in.data(), out.data());
  out.resize(n);
  return out;
}

// Lines of the kinds that printers see: blank, flat runs, noise, short dashes.
std::vector<bytes> sample_lines() {
  std::vector<bytes> lines;
  // The generator is seeded again on each call, so every test gets the same noise.
  srand(13);
  // The lengths lie on both sides of 128, the longest run one control byte can describe, and of
  // 256.
  for (size_t len : {1u, 2u, 3u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 5760u}) {
    bytes noise(len), runs(len), dashes(len), blank(len, 0);
    for (size_t i = 0; i < len; ++i) {
      noise[i] = static_cast<uint8_t>(rand());
      // Runs of 37 equal bytes; the cast wraps the value once it passes 255.
      runs[i] = static_cast<uint8_t>((i / 37) * 11);
      // Two bytes of 0xFF, then three small values that change from dash to dash.
      dashes[i] = static_cast<uint8_t>((i % 5) < 2 ? 0xFF : (i % 7));
    }
    lines.push_back(noise);
    lines.push_back(runs);
    lines.push_back(dashes);
    lines.push_back(blank);
  }
  return lines;
}

class compression : public orvtest::machine_test {};

TEST_F(compression, packbits_byte_examples) {
  const int A = 'A', B = 'B', C = 'C', X = 'X';
  // A pair that opens the line is expected as a repeat run, while a pair after a literal joins it.
  // The 200 equal bytes split into 128 and 72, hence the controls -127 and -71.
  struct {
    bytes in, out;
  } cases[] = {
      {b({A, A, B}), b({-1, A, 0, B})},
      {b({A, B, B, C}), b({3, A, B, B, C})},  // a pair stays literal
      {b({A, B, B, B, C}), b({0, A, -2, B, 0, C})},
      {bytes(200, X), b({-127, X, -71, X})},
      {b({A}), b({0, A})},
      {b({A, A}), b({-1, A})},
  };
  for (auto &c : cases) EXPECT_EQ(packbits(c.in), c.out);
  // 130 different bytes: a full literal run of 128, then one of 2
  bytes ramp(130);
  for (int i = 0; i < 130; ++i) ramp[i] = static_cast<uint8_t>(i);
  bytes out = packbits(ramp);
  // 132 is 1 + 128 for the first run and 1 + 2 for the second, whose control byte therefore sits
  // at index 129.
  ASSERT_EQ(out.size(), 132u);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[129], 1);

  // n different bytes, then three equal ones: the literal run ends where the three begin,
  // wherever that falls in the run's scan (the literal holds at most 128)
  for (int n : {15, 16, 17, 31, 126, 127, 128, 129}) {
    SCOPED_TRACE(n);
    // The ramp values reach 128 at most, so the 0xFF tail never merges with the byte before it.
    bytes in(static_cast<size_t>(n) + 3, 0xFF), want;
    for (int i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i);
    // For n = 129 this expects a literal of 128 (control 127) and a literal of 1 (control 0) ahead
    // of the repeat.
    for (int at = 0; at < n; at += 128) {
      const int k = std::min(128, n - at);
      want.push_back(static_cast<uint8_t>(k - 1));
      want.insert(want.end(), in.begin() + at, in.begin() + at + k);
    }
    want.push_back(static_cast<uint8_t>(-2));
    want.push_back(0xFF);
    EXPECT_EQ(packbits(in), want);
  }

  // runs of n equal bytes, then a different one: repeat runs of 128 and the rest
  for (int n : {3, 16, 17, 18, 33, 127, 128, 130, 131, 200, 300}) {
    SCOPED_TRACE(n);
    bytes in(static_cast<size_t>(n), X), want;
    in.push_back(A);
    // For n = 131 this gives -127 for 128 bytes and -2 for the other 3.
    for (int left = n; left; left -= std::min(128, left)) {
      want.push_back(static_cast<uint8_t>(1 - std::min(128, left)));
      want.push_back(static_cast<uint8_t>(X));
    }
    want.push_back(0);
    want.push_back(static_cast<uint8_t>(A));
    EXPECT_EQ(packbits(in), want);
  }

  // Null pointers are passed because a length of 0 must return before either buffer is touched.
  EXPECT_EQ(printer_class::byterun1compress(0, nullptr, nullptr), 0u);
  EXPECT_NE(log_text().find("printer::byterun1compress: length of 0"), std::string::npos);
}

TEST_F(compression, packbits_round_trips_within_the_bound) {
  for (const bytes &line : sample_lines()) {
    bytes packed = packbits(line);
    // The cap is the exact line length, so a packed line that expands to more is refused by the
    // decoder.
    EXPECT_EQ(unpack(packed, line.size()), line) << line.size();
  }
}

TEST_F(compression, zero_runs) {
  uint8_t out[16];
  // 300 zeros are 128 + 128 + 44, two bytes each. A single zero has no repeat form and is written
  // as a literal of one byte.
  ASSERT_EQ(printer_class::byterun1_zero_run(300, out), 6u);
  EXPECT_EQ(bytes(out, out + 6), b({-127, 0, -127, 0, -43, 0}));
  ASSERT_EQ(printer_class::byterun1_zero_run(1, out), 2u);
  EXPECT_EQ(bytes(out, out + 2), b({0, 0}));
  EXPECT_EQ(printer_class::byterun1_zero_run(0, out), 0u);
  for (uint32_t n : {1u, 2u, 128u, 129u, 1000u}) {
    // The division rounds up to the number of runs, and 4 bytes a run is twice what the runs need.
    bytes z(4 * ((n + 127) / 128));
    uint32_t k = printer_class::byterun1_zero_run(n, z.data());
    z.resize(k);
    EXPECT_EQ(unpack(z, n), bytes(n, 0)) << n;
  }
  // Only the tail is cut: the zero between 1 and 2 stays, which leaves a length of 3.
  EXPECT_EQ(printer_class::strip_trailing_zeros(5, b({1, 0, 2, 0, 0}).data()), 3u);
  EXPECT_EQ(printer_class::strip_trailing_zeros(3, b({0, 0, 0}).data()), 0u);
}

TEST_F(compression, delta_row_byte_examples) {
  bytes seed(50, 7), line(50, 7), out(100);
  // The first argument says whether the seed row counts. A line equal to a valid seed needs no
  // commands at all.
  EXPECT_EQ(printer_class::deltarow_compress(1, 50, seed.data(), line.data(), out.data()), 0u);
  EXPECT_EQ(seed, bytes(50, 7));

  line[40] = 9;
  uint32_t n = printer_class::deltarow_compress(1, 50, seed.data(), line.data(), out.data());
  // Offset 40 is 31 in the command plus 9 in the extension byte; the second 9 is the new value.
  // The encoder must also bring its seed up to date.
  EXPECT_EQ(bytes(out.begin(), out.begin() + n), b({31, 9, 9}));
  EXPECT_EQ(seed, line);

  bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, seed10(10, 0);
  n = printer_class::deltarow_compress(0, 10, seed10.data(), ten.data(), out.data());
  // One command replaces at most 8 bytes, so ten need two: 0xE0 is count 8 and 0x20 is count 2,
  // both at offset 0 from the current position.
  EXPECT_EQ(bytes(out.begin(), out.begin() + n), b({0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 0x20, 9, 10}));
  EXPECT_EQ(seed10, ten);

  // an offset of 31 + 255 + 4 needs two extension bytes
  bytes s(400, 0), l(400, 0);
  l[290] = 1;
  n = printer_class::deltarow_compress(1, 400, s.data(), l.data(), out.data());
  EXPECT_EQ(bytes(out.begin(), out.begin() + n), b({31, 255, 4, 1}));
}

TEST_F(compression, delta_row_round_trips_line_after_line) {
  std::vector<bytes> lines = sample_lines();
  // the encoder's seed follows the lines; the decoder's seed row is its own
  for (size_t len : {1u, 128u, 1000u, 5760u}) {
    bytes seed(len, 0), row(len, 0);
    // Stays false until the first line of this length is coded, so that line must decode from a
    // row of zeros.
    bool valid = false;
    for (const bytes &line : lines) {
      if (line.size() != len) continue;
      for (int variant = 0; variant < 2; ++variant) {
        bytes now = line;
        // The second variant changes every third byte of the line just sent, which gives many
        // short replacements.
        if (variant) for (size_t i = 0; i < len; i += 3) now[i] ^= 0x5A;
        bytes out(printer_class::deltarow_buffer_size(static_cast<uint32_t>(len)) + len);
        uint32_t n = printer_class::deltarow_compress(valid, static_cast<uint32_t>(len), seed.data(), now.data(), out.data());
        if (!valid) row.assign(len, 0);
        // Stops the test on failure, since each later line builds on this row.
        ASSERT_EQ(orvdec::deltarow_decode(out.data(), n, row.data(), len), 0);
        EXPECT_EQ(row, now) << len;
        // The next call codes against this seed, so it must match what the decoder now holds.
        EXPECT_EQ(seed, now);
        valid = true;
      }
    }
  }
}

TEST_F(compression, pwg_pixel_runs) {
  const int P = 0x10, Q = 0x20;
  // With 3-byte pixels the line is two equal pixels and a single one: control 1 repeats P twice,
  // control 0 sends Q once.
  EXPECT_EQ(pwg(b({P, P, P, P, P, P, Q, Q, Q}), 3), b({1, P, P, P, 0, Q, Q, Q}));
  // -3 is 253 as a byte, and 257 - 253 copies 4 pixels.
  EXPECT_EQ(pwg(b({1, 2, 3, 3}), 1), b({-3, 1, 2, 3, 3}));  // the pair stays in the literal run
  EXPECT_EQ(pwg(b({1, 2, 3, 4}), 1), b({-3, 1, 2, 3, 4}));
  EXPECT_EQ(pwg(bytes(200, 9), 1), b({127, 9, 71, 9}));

  uint8_t out[8];
  // A pixel of 16 bytes is the largest accepted; a larger one writes nothing, returns 0 and leaves
  // a message in the log.
  EXPECT_EQ(printer_class::pwg_compress(3, 17, out, out), 0u);
  EXPECT_NE(log_text().find("printer::pwg_compress: group 17 > max 16"), std::string::npos);
  EXPECT_EQ(printer_class::pwg_compress(0, 3, out, out), 0u);
  EXPECT_NE(log_text().find("printer::pwg_compress: length of 0"), std::string::npos);

  for (uint32_t g : {1u, 3u, 4u, 6u, 16u}) {
    for (const bytes &line : sample_lines()) {
      // A line must hold whole pixels: 1000 bytes are skipped for 3-byte pixels, while 5760 suits
      // every size here.
      if (line.size() % g) continue;
      bytes packed = pwg(line, g);
      EXPECT_LE(packed.size(), printer_class::pwg_buffer_size(static_cast<uint32_t>(line.size())));
      bytes back(line.size());
      long n = orvdec::pwg_line_decode(packed.data(), packed.size(), g, back.data(), back.size());
      ASSERT_EQ(n, static_cast<long>(line.size())) << g;
      EXPECT_EQ(back, line);
    }
  }
}

TEST(line_decoders, refuse_malformed_lines) {
  uint8_t out[4];
  // Control 5 announces 6 literal bytes, but only 2 follow.
  bytes cut = b({5, 1, 2});
  EXPECT_EQ(orvdec::packbits_decode(cut.data(), cut.size(), out, 4), -1);
  // Control -10 repeats its byte 11 times, too many for an output of 4.
  bytes wide = b({-10, 1});
  EXPECT_EQ(orvdec::packbits_decode(wide.data(), wide.size(), out, 4), -1);
  bytes past = b({0x1F, 0xFF});  // offset extension cut short
  EXPECT_EQ(orvdec::deltarow_decode(past.data(), past.size(), out, 4), -1);
  bytes outside = b({0x03, 1, 2});  // offset 3 + 1 byte fits, a second does not
  // Only the first two bytes are passed; the third would be read as another command.
  EXPECT_EQ(orvdec::deltarow_decode(outside.data(), 2, out, 4), 0);
  // The input is complete here, so the row limit alone refuses it: 2 bytes at offset 4 of a 4-byte
  // row.
  bytes beyond = b({0x24, 1, 2});
  EXPECT_EQ(orvdec::deltarow_decode(beyond.data(), beyond.size(), out, 4), -1);
  // 0x80 asks for 129 literal pixels with a single byte left.
  bytes pw = b({0x80, 1});
  EXPECT_EQ(orvdec::pwg_line_decode(pw.data(), pw.size(), 1, out, 4), -1);
}

}  // namespace

// test-labels: icc
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config/icc.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// ---------------------------------------------------------------- a small profile builder

std::string be32(uint32_t v) {
  std::string s(4, 0);
  // The highest byte goes first, as ICC files are big-endian: 0x02100000 becomes 02 10 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// Signed 15.16 fixed point: 0.9642 * 65536 rounds to 63190, which is 0xF6D6. Going through int32_t
// keeps the two's complement bits of a negative value.
std::string s15(double v) { return be32(static_cast<uint32_t>(static_cast<int32_t>(lround(v * 65536)))); }
// The casts to uint8_t stop a byte above 0x7F from being sign-extended into the higher bytes. The
// caller must make sure that four bytes exist at the position.
uint32_t get32(const std::string &s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}

// The signature must have exactly four characters, since build() copies it into a table entry of
// fixed size. The data starts with its own type signature and four reserved bytes.
struct tag {
  std::string sig, data;
};

// Puts together the 128-byte header, the tag count, one 12-byte entry per tag and then the data.
// Colour space and PCS must be four characters each, or every later header field moves; the
// refusal tests patch bytes at fixed positions such as 36 and 128.
std::string build(std::vector<tag> tags, const char *space = "RGB ", const char *pcs = "Lab ",
                  uint32_t version = 0x02100000) {
  std::string h = be32(0) + "test" + be32(version) + "prtr" + space + pcs + std::string(12, 0) + "acsp" + "APPL" +
                  be32(0) + "none" + be32(0) + be32(0) + be32(0) + be32(0) + be32(0xF6D6) + be32(0x10000) +
                  be32(0xD32D) + "test" + std::string(44, 0);
  std::string table = be32(static_cast<uint32_t>(tags.size()));
  std::string body;
  // Where the first tag's data lands: with three tags 128 + 4 + 36 = 168.
  uint32_t at = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
  for (auto &t : tags) {
    // The offset is taken before the data is appended, and the size is the one without padding.
    // The zeros added after each tag keep the next offset a multiple of four.
    table += t.sig + be32(at + static_cast<uint32_t>(body.size())) + be32(static_cast<uint32_t>(t.data.size()));
    body += t.data;
    while (body.size() % 4) body += '\0';
  }
  std::string all = h + table + body;
  std::string size = be32(static_cast<uint32_t>(all.size()));
  // The header began with a zero for the file size, which is known only now.
  all.replace(0, 4, size);
  return all;
}

std::string xyz(double x, double y, double z) { return std::string("XYZ ") + be32(0) + s15(x) + s15(y) + s15(z); }
// The number of entries decides the meaning: none is the identity, one is a gamma in 8.8 fixed
// point, more are a sampled curve.
std::string curv(std::vector<uint16_t> v) {
  std::string s = std::string("curv") + be32(0) + be32(static_cast<uint32_t>(v.size()));
  for (auto x : v) s += be16(x);
  return s;
}
// The stored count includes the terminating zero. The zero bytes at the end leave the other
// language forms of the text empty.
std::string desc(const std::string &t) {
  return std::string("desc") + be32(0) + be32(static_cast<uint32_t>(t.size() + 1)) + t + std::string(1, 0) +
         std::string(79, 0);
}
// One record for one language: its text starts at 28, after 16 bytes of header and the 12-byte
// record. The length is in bytes, two for each character, and characters are widened from single
// bytes, not decoded from UTF-8.
std::string mluc(const std::string &t) {
  std::string s = std::string("mluc") + be32(0) + be32(1) + be32(12) + "enUS" + be32(static_cast<uint32_t>(2 * t.size())) + be32(28);
  for (char c : t) s += be16(static_cast<uint8_t>(c));
  return s;
}
// The closing zero belongs to the tag, so a reader reports one byte more than the payload: "abc"
// makes 4 + 4 + 4 + 3 + 1 = 16 bytes of data.
std::string kalm(const std::string &type, const std::string &id, const std::string &payload) {
  return type + be32(0) + id + payload + std::string(1, 0);
}
// lut16 with identity curves of 2 entries; f gives the outputs of a grid point
template <typename F>
std::string lut16(int in, int out, int grid, F f, std::vector<uint16_t> out_curve = {}) {
  // Inputs, outputs and grid size are bytes 8, 9 and 10 of the tag; the refusal tests overwrite
  // them there.
  std::string s = std::string("mft2") + be32(0) + char(in) + char(out) + char(grid) + char(0);
  for (int i = 0; i < 9; ++i) s += s15(i % 4 == 0 ? 1 : 0);
  int oc = out_curve.empty() ? 2 : static_cast<int>(out_curve.size());
  // The 12 bytes before and the 36 of the matrix put these two entry counts at 48 and 50.
  s += be16(2) + be16(static_cast<uint16_t>(oc));
  for (int i = 0; i < in; ++i) s += be16(0) + be16(65535);
  int points = 1;
  for (int i = 0; i < in; ++i) points *= grid;
  for (int p = 0; p < points; ++p) {
    int idx[4] = {0, 0, 0, 0}, rest = p;
    // Splits the point number into grid indexes from the last input backwards, so the last input
    // varies fastest. With three inputs and a grid of 3, point 5 is 0, 1, 2.
    for (int i = in - 1; i >= 0; --i) {
      idx[i] = rest % grid;
      rest /= grid;
    }
    for (int o = 0; o < out; ++o) s += be16(f(idx, o));
  }
  // A given curve is used for all outputs but the first, which gets a constant 65535. In a Lab
  // table this holds L* at the top while the curve sets a* and b*.
  for (int o = 0; o < out; ++o) {
    if (out_curve.empty()) s += be16(0) + be16(65535);
    else
      for (auto v : out_curve) s += be16(o == 0 ? 65535 : v);
  }
  return s;
}
// Output o repeats input o across the full 16-bit range: index 1 on a grid of 3 gives 32767. The
// grid must have at least two points because of the division.
auto identity_of(int grid) {
  return [grid](const int *idx, int o) { return static_cast<uint16_t>(idx[o % 3] * 65535 / (grid - 1)); };
}

class icc_profiles : public orvtest::machine_test {
 protected:
  std::string put(const std::string &name, const std::string &bytes) {
    std::string p = root + "/" + name;
    orvtest::write_file(p, bytes);
    return p;
  }
  // Tests change these tags by position: 0 is the white point, 1 the A2B0 table, 2 the B2A0 table.
  // The grid size does not alter the identity mapping, so it can mark which table was chosen.
  std::vector<tag> lab_lut_tags(int grid = 2) {
    return {{"wtpt", xyz(0.9642, 1, 0.8249)}, {"A2B0", lut16(3, 3, grid, identity_of(grid))},
            {"B2A0", lut16(3, 3, grid, identity_of(grid))}};
  }
  // The positions matter here too: 1 to 3 are the colorants and 5 is the green curve. Red has a
  // single gamma, green an empty curve and blue a table, so one profile covers the three kinds of
  // curve.
  std::vector<tag> matrix_tags() {
    return {{"wtpt", xyz(0.9505, 1, 1.089)},  {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
            {"gXYZ", xyz(0.3851, 0.7169, 0.0971)}, {"bXYZ", xyz(0.1431, 0.0606, 0.7141)},
            {"rTRC", curv({0x0233})},           {"gTRC", curv({})},
            {"bTRC", curv({0, 20000, 65535})}};
  }
};

// ---------------------------------------------------------------- reading

TEST_F(icc_profiles, table_choice_by_intent) {
  auto base = lab_lut_tags();
  // With only the 0 tables present, all four intents must fall back to them. These objects are not
  // closed, so the allocation check at the end also covers their destruction.
  for (int intent = 0; intent < 4; ++intent) {
    icc p;
    ASSERT_EQ(p.open(put("lut.icc", build(base)).c_str(), intent), 0) << intent;
    EXPECT_EQ(p.lut_flag, 1);
    EXPECT_EQ(p.lab_flag, 1);
    EXPECT_EQ(p.four_channel_flag, 0);
  }
  // Each added table has its own grid size, and the grid found after opening tells which one was
  // taken. Intent 3 uses the colorimetric pair 1, and intent 2 returns to pair 0 when there is no
  // pair 2.
  struct {
    std::vector<tag> extra;
    int intent, grid;
  } cases[] = {
      {{{"A2B1", lut16(3, 3, 3, identity_of(3))}}, 1, 2},  // B2A1 missing: the pair stays
      {{{"A2B1", lut16(3, 3, 3, identity_of(3))}, {"B2A1", lut16(3, 3, 3, identity_of(3))}}, 1, 3},
      {{{"A2B1", lut16(3, 3, 3, identity_of(3))}, {"B2A1", lut16(3, 3, 3, identity_of(3))}}, 3, 3},
      {{{"A2B1", lut16(3, 3, 3, identity_of(3))}, {"B2A1", lut16(3, 3, 3, identity_of(3))}}, 2, 2},
      {{{"A2B2", lut16(3, 3, 4, identity_of(4))}, {"B2A2", lut16(3, 3, 4, identity_of(4))}}, 2, 4},
      {{{"A2B0", lut16(3, 3, 5, identity_of(5))}}, 0, 5},  // a later A2B0 replaces the first
  };
  for (auto &c : cases) {
    auto tags = base;
    tags.insert(tags.end(), c.extra.begin(), c.extra.end());
    icc p;
    ASSERT_EQ(p.open(put("lut.icc", build(tags)).c_str(), c.intent), 0);
    EXPECT_EQ(p.a2b.grid[0], c.grid) << c.intent;
    p.close();
  }
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(icc_profiles, matrix_profiles_and_their_curves) {
  icc p;
  ASSERT_EQ(p.open(put("m.icc", build(matrix_tags(), "RGB ", "XYZ ")).c_str(), 0), 0);
  EXPECT_EQ(p.lut_flag, 0);
  EXPECT_EQ(p.four_channel_flag, 0);
  EXPECT_EQ(p.lab_flag, 0);
  // 0x0233 is 563, and 563 / 256 is exactly 2.19921875, so an exact comparison is possible.
  EXPECT_EQ(p.tone[0].gamma, 2.19921875);
  // An empty curve is stored as gamma 0 without a table, and the lookup has to read this as the
  // identity, not as a power of 0.
  EXPECT_EQ(p.tone[1].gamma, 0);
  EXPECT_EQ(p.tone[1].table, nullptr);
  EXPECT_EQ(p.tone[2].count, 3u);
  double v[3];
  p.rgb_to_xyz(1, 1, 1, v);  // white: the sum of the colorants
  // The sums are 0.4361 + 0.3851 + 0.1431 = 0.9643 for X and 0.2225 + 0.7169 + 0.0606 = 1.0 for Y.
  EXPECT_NEAR(v[0], 0.9643, 2e-4);
  EXPECT_NEAR(v[1], 1.0, 2e-4);
  p.rgb_to_xyz(0, 0.5, 0, v);  // identity curve
  EXPECT_NEAR(v[1], 0.7169 / 2, 2e-4);
  double rgb[3];
  p.xyz_to_rgb(2, -1, 0.5, rgb);  // far outside the gamut
  for (double c : rgb) EXPECT_TRUE(c == 0 || c == 1) << c;
  // A round trip away from the end points passes each of the three curve kinds forwards and
  // backwards.
  p.rgb_to_xyz(0.3, 0.6, 0.9, v);
  p.xyz_to_rgb(v[0], v[1], v[2], rgb);
  EXPECT_NEAR(rgb[0], 0.3, 1e-3);
  EXPECT_NEAR(rgb[1], 0.6, 1e-3);
  EXPECT_NEAR(rgb[2], 0.9, 1e-3);
  p.close();
  auto tags = matrix_tags();
  tags.erase(tags.begin() + 5);  // gTRC
  EXPECT_EQ(p.open(put("m.icc", build(tags)).c_str(), 0), -999);
  EXPECT_NE(log_text().find("FATAL ERROR:\r\nicc::parse: unsupported icc profile\r\n"), std::string::npos);
  tags = matrix_tags();
  // Three equal colorants make a matrix of determinant 0. It has no inverse, so the way from XYZ
  // to RGB could not be computed.
  for (int i = 1; i <= 3; ++i) tags[i].data = xyz(0.5, 0.5, 0.5);  // singular
  EXPECT_EQ(p.open(put("m.icc", build(tags)).c_str(), 0), -999);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(icc_profiles, refusals) {
  auto lut = lab_lut_tags();
  std::string good = build(lut);
  std::string far = good;
  // The entry's offset is at 136. The white point takes 20 bytes but starts 8 before the end, so
  // 12 of them lie outside the file.
  far.replace(132 + 4, 4, be32(static_cast<uint32_t>(good.size() - 8)));  // wtpt behind the end
  std::string not_acsp = good;
  not_acsp.replace(36, 4, "xxxx");
  std::string big_table = good;
  // Twelve bytes for each of so many entries exceed 32 bits, so the size of the table must not be
  // computed in that width.
  big_table.replace(128, 4, be32(0x7FFFFFFF));
  auto no_wtpt = lut;
  no_wtpt.erase(no_wtpt.begin());
  auto wide = lut;
  wide[1].data[8] = 17;  // inputs beyond the table slots
  auto huge = lut;
  huge[1].data = lut16(3, 3, 2, identity_of(2));
  huge[1].data[8] = 4;
  // 255^4 is about 4.2 billion points, and times three outputs the count no longer fits in 32
  // bits. The tag still has the data of a grid of 2.
  huge[1].data[10] = static_cast<char>(255);  // 255^4 grid points in a small tag
  auto no_entries = lut;
  // Sets the number of input curve entries to zero, which leaves nothing to interpolate between.
  no_entries[1].data.replace(48, 2, be16(0));
  auto bad_curve = lut;
  // The five offsets end at byte 32, where the first one points. The B curves are therefore read
  // from the "sf32" type, which is no curve type; the other parts are marked absent by 0.
  bad_curve[1].data = std::string("mAB ") + be32(0) + char(3) + char(3) + be16(0) + be32(32) + be32(0) + be32(0) +
                      be32(0) + be32(0) + std::string("sf32") + be32(0);
  // The expected results tell the causes apart: 1 for a PCS that is not supported, -13 for the
  // missing file signature, -10 where data would lie beyond the end, and -999 for content the
  // reader cannot use.
  struct {
    std::string name, bytes;
    int result;
  } cases[] = {
      {"pcs", build(lut, "RGB ", "RGB "), 1},
      {"acsp", not_acsp, -13},
      {"short", good.substr(0, 100), -10},
      {"table", big_table, -10},
      {"behind", far, -10},
      {"no wtpt", build(no_wtpt), -999},
      {"channels", build(wide), -999},
      {"clut", build(huge), -10},
      {"entries", build(no_entries), -999},
      {"curve", build(bad_curve), -999},
      {"empty", "", -10},
  };
  for (auto &c : cases) {
    icc p;
    EXPECT_EQ(p.open(put("bad.icc", c.bytes).c_str(), 0), c.result) << c.name;
    // Checked while the object still exists and has not been closed, so the failed open itself
    // must have released what it had allocated.
    EXPECT_EQ(g_support->allocations(), nullptr) << c.name;
  }
  icc p;
  EXPECT_EQ(p.open((root + "/none.icc").c_str(), 0), -5);
  std::string log = log_text();
  EXPECT_NE(log.find("ERROR:\r\nicc::parse: not an ICC profile\r\n"), std::string::npos);
  EXPECT_NE(log.find("icc::read_a2b: unsupported icc file format i=17 o=3\r\n"), std::string::npos);
  EXPECT_NE(log.find("FATAL ERROR:\r\nicc::read_v4_curve: unsupported curve type:\r\nsf32\r\n"), std::string::npos);
}

TEST_F(icc_profiles, texts_and_private_tag) {
  // The info field is the result of datafile_info: 0 with a payload, 1 without one. A tag that
  // ends before its identifier, one of type "text" and a missing one all give 1, yet the profile
  // itself opens in every case.
  struct {
    std::vector<tag> extra;
    std::string desc, cprt;
    int info;
    std::string id, payload;
  } cases[] = {
      {{{"desc", desc("Printer A")}, {"cprt", std::string("text") + be32(0) + "Kalmoor" + std::string(1, 0)},
        {"kalm", kalm("ui08", "orvn", "[p]\nx=1\n")}},
       "Printer A", "Kalmoor", 0, "orvn", "[p]\nx=1\n"},
      {{{"desc", mluc("Unicode name")}, {"kalm", kalm("ui08", "iccx", "")}}, "Unicode name", "", 0, "iccx", ""},
      {{{"desc", std::string("zzzz") + be32(0)}, {"kalm", std::string("ui08") + be32(0)}}, "", "", 1, "", ""},
      {{{"kalm", kalm("text", "orvn", "abc")}}, "", "", 1, "", ""},
      {{}, "", "", 1, "", ""},
  };
  for (auto &c : cases) {
    auto tags = lab_lut_tags();
    tags.insert(tags.end(), c.extra.begin(), c.extra.end());
    icc p;
    ASSERT_EQ(p.open(put("t.icc", build(tags)).c_str(), 0), 0) << c.desc;
    // A text of unknown type is no error of the profile: the description stays empty and the type
    // goes to the log.
    EXPECT_EQ(std::string(p.description), c.desc);
    EXPECT_EQ(std::string(p.copyright), c.cprt);
    int length = -1;
    const char *payload = nullptr;
    char id[5] = "";
    EXPECT_EQ(p.datafile_info(&length, &payload, id), c.info) << c.desc;
    if (c.info == 0) {
      EXPECT_EQ(std::string(id), c.id);
      EXPECT_EQ(length, static_cast<int>(c.payload.size()) + 1);
      EXPECT_EQ(std::string(payload, c.payload.size()), c.payload);
      EXPECT_EQ(p.is_orvn_payload(), c.id == "orvn");
    }
    p.close();
  }
  EXPECT_NE(log_text().find("icc:read_text: unknown text field type:zzzz\r\n"), std::string::npos);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

// ---------------------------------------------------------------- transforms

TEST_F(icc_profiles, curves_and_tables) {
  icc p;
  const uint16_t two[2] = {0, 65535};
  double r;
  // The object has no profile open: the curve and table methods work on what they are passed.
  p.curve_lookup(two, 2, 0.25, &r);
  EXPECT_NEAR(r, 0.25, 1e-9);
  p.curve_inverse(two, 2, 0.25, &r);
  EXPECT_NEAR(r, 0.25, 1e-4);
  p.curve_lookup(two, 2, 1.5, &r);
  EXPECT_EQ(r, 1);
  // Without a table the value passes through unchanged, which is how an empty curve acts.
  p.curve_lookup(nullptr, 0, 0.7, &r);
  EXPECT_EQ(r, 0.7);
  const uint16_t flat[4] = {0, 30000, 30000, 65535};
  // Entries 1 and 2 are equal, so every position from 1/3 to 2/3 fits this value. The inverse must
  // settle on the lower end, even for a value a trace above the plateau.
  p.curve_inverse(flat, 4, 30000 / 65535.0 + 1e-9, &r);
  EXPECT_NEAR(r, 1.0 / 3, 1e-6);

  // identity CLUT with 2 points: every ordering of the fractions
  icc_lut l;
  memset(&l, 0, sizeof l);
  std::vector<uint16_t> id(8 * 3);
  // The bits of i are the grid indexes, input 0 the highest: point 6 is binary 110 and holds
  // 65535, 65535, 0.
  for (int i = 0; i < 8; ++i)
    for (int o = 0; o < 3; ++o) id[i * 3 + o] = ((i >> (2 - o)) & 1) ? 65535 : 0;
  l.inputs = l.outputs = 3;
  l.grid[0] = l.grid[1] = l.grid[2] = 2;
  l.clut = id.data();
  l.clut_count = 24;
  // The first six rows differ in which fraction is largest and which is smallest. The last two add
  // equal fractions and inputs of exactly 1, where the upper neighbour must not be read past the
  // grid.
  const double orders[][3] = {{.7, .5, .2}, {.7, .2, .5}, {.5, .2, .7}, {.5, .7, .2},
                              {.2, .7, .5}, {.2, .5, .7}, {.4, .4, .4}, {1, 1, 0}};
  for (auto &o : orders) {
    double in[3] = {o[0], o[1], o[2]}, out[3];
    p.interpolate_clut(&l, in, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], o[i], 1.5 / 65535) << o[0] << o[1] << o[2];
  }
  // interpolate_clut limits the inputs in the caller's own array, so a caller that still needs the
  // original values must pass a copy.
  double clipped[3] = {-1, 2, 0.5}, out[3];
  p.interpolate_clut(&l, clipped, out);
  EXPECT_EQ(clipped[0], 0);
  EXPECT_EQ(clipped[1], 1);

  // 3 x 5 x 9 points: output o reads back input o only when each input uses its own count
  const int g[3] = {3, 5, 9};
  std::vector<uint16_t> t(3 * 5 * 9 * 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 9; ++k) {
        // The position uses the count of each later input: point 1, 2, 3 starts at ((1 * 5 + 2) *
        // 9 + 3) * 3 = 198.
        uint16_t *e = &t[((i * 5 + j) * 9 + k) * 3];
        e[0] = static_cast<uint16_t>(i * 65535 / 2);
        e[1] = static_cast<uint16_t>(j * 65535 / 4);
        e[2] = static_cast<uint16_t>(k * 65535 / 8);
      }
  for (int i = 0; i < 3; ++i) l.grid[i] = static_cast<uint8_t>(g[i]);
  l.clut = t.data();
  // These fall between grid points in every direction: 0.3 * 2 = 0.6, 0.61 * 4 = 2.44 and 0.95 * 8
  // = 7.6.
  double in2[3] = {0.3, 0.61, 0.95}, out2[3];
  p.interpolate_clut(&l, in2, out2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out2[i], in2[i], 3.0 / 65535) << i;

  // Bradford with one white is the identity, to the rounding of the coefficients
  const double d50[3] = {0.9642, 1, 0.8249};
  double m[9];
  p.bradford_adapt(d50, d50, m);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 2e-5) << i;
}

TEST_F(icc_profiles, lab_tables_and_absolute_intent) {
  // output curves that give 1, 0.5, 0.5 whatever the input: L* 100, a* b* 0
  auto tags = lab_lut_tags();
  tags[1].data = lut16(3, 3, 2, identity_of(2), {32768, 32768});
  icc p;
  ASSERT_EQ(p.open(put("w.icc", build(tags)).c_str(), 1), 0);
  double v[3];
  p.a2b_to_xyz(0.2, 0.4, 0.9, 0, v);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], p.header.illuminant[i], 2e-4) << i;
  double lab[3];
  p.xyz_to_lab(v[0], v[1], v[2], lab);
  EXPECT_NEAR(lab[0], 100, 0.01);
  EXPECT_NEAR(lab[1], 0, 0.01);
  EXPECT_NEAR(lab[2], 0, 0.01);
  p.close();

  // absolute: the media white point comes out as the illuminant does under intent 1
  auto t2 = lab_lut_tags(9);
  // A white point clearly different from the header's illuminant; with equal ones the two intents
  // would give the same result and the test would show nothing.
  t2[0].data = xyz(0.90, 0.95, 0.70);
  icc rel, abs;
  ASSERT_EQ(rel.open(put("a.icc", build(t2)).c_str(), 1), 0);
  ASSERT_EQ(abs.open(put("a.icc", build(t2)).c_str(), 3), 0);
  double d1[4], d3[4];
  rel.xyz_to_b2a(rel.header.illuminant[0], rel.header.illuminant[1], rel.header.illuminant[2], d1);
  abs.xyz_to_b2a(0.90, 0.95, 0.70, d3);
  // The fourth value is compared as well, so xyz_to_b2a has to set it even for a profile with
  // three channels.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(d1[i], d3[i], 1e-9) << i;
  double back[3];
  abs.a2b_to_xyz(d3[0], d3[1], d3[2], 0, back);
  EXPECT_NEAR(back[1], 0.95, 0.01);
}

TEST_F(icc_profiles, four_channel_tables) {
  // CMYK: A2B with 4 inputs, B2A with 4 outputs
  auto a2b = [](const int *idx, int o) { return static_cast<uint16_t>(o == 0 ? 65535 - idx[3] * 65535 / 2 : 32896); };
  // Runs against the A2B table above: there more K lowers L*, here a higher L* lowers K. The way
  // back can therefore return the K it started from.
  auto b2a = [](const int *idx, int o) { return static_cast<uint16_t>(o == 3 ? 65535 - idx[0] * 65535 / 2 : 0); };
  std::vector<tag> tags = {{"wtpt", xyz(0.9642, 1, 0.8249)}, {"A2B0", lut16(4, 3, 3, a2b)}, {"B2A0", lut16(3, 4, 3, b2a)}};
  icc p;
  ASSERT_EQ(p.open(put("k.icc", build(tags, "CMYK")).c_str(), 0), 0);
  EXPECT_EQ(p.four_channel_flag, 1);
  double v[3], lab[3];
  p.a2b_to_xyz(0, 0, 0, 0.5, v);  // K at the middle point: L* 50 * 1.0039
  p.xyz_to_lab(v[0], v[1], v[2], lab);
  // The middle entry is 65535 - 32767 = 32768. In the lut16 encoding of Lab 65280 stands for L*
  // 100, so this is 32768 / 652.8 = 50.196 and not 50.
  EXPECT_NEAR(lab[0], 50.195, 0.01);
  double d[4];
  p.xyz_to_b2a(v[0], v[1], v[2], d);
  EXPECT_NEAR(d[3], 0.5, 0.01);
}

// ---------------------------------------------------------------- writing

class icc_writer : public icc_profiles {
 protected:
  // Returns out * g^in bytes. Tables with three inputs and three outputs are overwritten with a
  // smooth ramp, which A2B and B2A both get here; only the gamut table keeps the byte pattern.
  std::vector<uint8_t> table(int in, int out, int g) {
    size_t n = out;
    for (int i = 0; i < in; ++i) n *= g;
    std::vector<uint8_t> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>((i * 7 + i / 3) & 0xFF);
    if (in == 3 && out == 3)  // A2B: a smooth RGB to Lab
      for (int r = 0; r < g; ++r)
        for (int gg = 0; gg < g; ++gg)
          for (int b = 0; b < g; ++b) {
            uint8_t *e = &t[((r * g + gg) * g + b) * 3];
            e[0] = static_cast<uint8_t>(255 * (r + gg + b) / (3 * (g - 1)));
            // r - gg lies between -(g - 1) and g - 1, so the value stays from 88 to 168 and fits a
            // byte.
            e[1] = static_cast<uint8_t>(128 + 40 * (r - gg) / (g - 1));
            e[2] = static_cast<uint8_t>(128 + 40 * (gg - b) / (g - 1));
          }
    return t;
  }
  // Takes the writer through its whole sequence: create the file, set the texts and white point,
  // write the header, then the tables and the private tag, and finish. The checks are EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  std::string write(const std::string &name, const char *description, const std::string &payload) {
    std::string path = root + "/" + name;
    icc w;
    EXPECT_EQ(w.create_file(path.c_str()), 0);
    w.set_date(2024, 5, 17, 12, 30, 45);
    w.set_description(description);
    w.set_copyright("Copyright Kalmoor");
    w.set_white_point(0.95, 1.0, 0.82);
    EXPECT_EQ(w.write_header(), 0);
    auto a2b = table(3, 3, 17), b2a = table(3, 3, 9), gamut = table(3, 1, 9);
    for (int intent = 0; intent < 3; ++intent) {
      // set_clut chooses the table that the next write_lut_tag stores, so the two calls belong
      // together. The second argument of write_lut_tag is 0 for A2B, 1 for B2A and 2 for gamut.
      w.set_clut(3, 3, 17, a2b.data());
      EXPECT_EQ(w.write_lut_tag(intent, 0), 0);
      w.set_clut(3, 3, 9, b2a.data());
      EXPECT_EQ(w.write_lut_tag(intent, 1), 0);
    }
    w.set_clut(3, 1, 9, gamut.data());
    EXPECT_EQ(w.write_lut_tag(0, 2), 0);
    EXPECT_EQ(w.write_private_tag(static_cast<int>(payload.size()), payload.data(), "orvn"), 0);
    EXPECT_EQ(w.finish_file(), 0);
    return path;
  }
};

TEST_F(icc_writer, written_profile_reads_back_and_passes_the_oracles) {
  const std::string payload = "[Profile]\r\nPrinter=Photo 6\r\nPaper=Glossy\r\n";
  std::string path = write("printer.icc", "P", payload);
  std::string bytes = orvtest::read_file(path);
  ASSERT_GT(bytes.size(), 132u);
  EXPECT_EQ(get32(bytes, 0), bytes.size());
  EXPECT_EQ(bytes.substr(4, 4), "APPL");
  EXPECT_EQ(get32(bytes, 8), 0x02400000u);
  EXPECT_EQ(bytes.substr(12, 12), "prtrRGB Lab ");
  EXPECT_EQ(bytes.substr(24, 12), be16(2024) + be16(5) + be16(17) + be16(12) + be16(30) + be16(45));
  EXPECT_EQ(get32(bytes, 68), 0xF6D7u);
  EXPECT_EQ(get32(bytes, 128), 11u);
  // The table groups all A2B tags before the B2A tags, although write() stores them in turn for
  // each intent. The order of entries does not follow the order of the calls.
  const char *sigs[11] = {"desc", "cprt", "wtpt", "A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "gamt", "kalm"};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(bytes.substr(132 + 12 * i, 4), sigs[i]);
    uint32_t off = get32(bytes, 136 + 12 * i), size = get32(bytes, 140 + 12 * i);
    EXPECT_EQ(off % 4, 0u) << sigs[i];
    EXPECT_LE(off + size, bytes.size());
  }
  EXPECT_EQ(get32(bytes, 140), 92u);  // desc of one character
  // 48 bytes of header and matrix, three input curves of 256 bytes, 4913 grid points of three
  // bytes and three output curves: 16323 in all.
  EXPECT_EQ(get32(bytes, 140 + 12 * 3), 48u + 3 * 256 + 17 * 17 * 17 * 3 + 3 * 256);
  // The 13 are type, reserved bytes and identifier at four each, and the closing zero.
  EXPECT_EQ(get32(bytes, 140 + 12 * 10), payload.size() + 13);

  icc p;
  ASSERT_EQ(p.open(path.c_str(), 0), 0);
  EXPECT_EQ(std::string(p.description), "P");
  EXPECT_EQ(std::string(p.copyright), "Copyright Kalmoor");
  EXPECT_NEAR(p.media_white[0], 0.95, 1.0 / 65536);
  EXPECT_NEAR(p.media_white[2], 0.82, 1.0 / 65536);
  EXPECT_EQ(p.lut_flag, 1);
  EXPECT_EQ(p.lab_flag, 1);
  int length;
  const char *data;
  char id[5];
  ASSERT_EQ(p.datafile_info(&length, &data, id), 0);
  EXPECT_EQ(std::string(id), "orvn");
  EXPECT_EQ(length, static_cast<int>(payload.size()) + 1);
  // Reading the payload as a C string works only because of the zero stored after it.
  EXPECT_EQ(std::string(data), payload);
  EXPECT_EQ(p.shares_colorimetric_b2a(0), 0);
  EXPECT_EQ(p.shares_colorimetric_b2a(1), 0);

  // Little CMS reads it and converts as we do
  cmsHPROFILE lp = cmsOpenProfileFromFile(path.c_str(), "r");
  ASSERT_NE(lp, nullptr);
  EXPECT_TRUE(cmsIsTag(lp, static_cast<cmsTagSignature>(0x6B616C6D)));  // "kalm"
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(lp, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(t, nullptr);
  double worst = 0;
  for (int n = 0; n < 64; ++n) {
    // Two bits of n for each channel: n = 27 gives 1, 2/3 and 1/3.
    double rgb[3] = {(n & 3) / 3.0, ((n >> 2) & 3) / 3.0, (n >> 4) / 3.0}, theirs[3], x[3], ours[3];
    cmsDoTransform(t, rgb, theirs, 1);
    p.a2b_to_xyz(rgb[0], rgb[1], rgb[2], 0, x);
    p.xyz_to_lab(x[0], x[1], x[2], ours);
    for (int i = 0; i < 3; ++i) worst = std::max(worst, fabs(ours[i] - theirs[i]));
  }
  // the system reads the Lab of its lut8 tables with the lut16 scale of 1.0039, Little CMS
  // with the plain 8-bit encoding: up to 0.0039 x 255 apart in a* and b*
  EXPECT_LT(worst, 1.0);
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(lp);

  // argyll's checker reads every tag
  std::string cmd = "iccdump -v3 '" + path + "' 2>&1";
  FILE *f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string dump;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) dump.append(buf, n);
  // The status is also nonzero when the shell cannot find the tool, so the test needs iccdump
  // installed.
  EXPECT_EQ(pclose(f), 0) << dump;
  EXPECT_NE(dump.find("sig      'kalm'"), std::string::npos) << dump;
  EXPECT_NE(dump.find("UInt8Array"), std::string::npos) << dump;
  EXPECT_NE(dump.find("'mft1'"), std::string::npos) << dump;
  // Leaving out the first letter finds both "Error" and "error"; error output is part of the dump
  // because the command joins the two streams.
  EXPECT_EQ(dump.find("rror"), std::string::npos) << dump;
  p.close();
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(icc_writer, append_private_tag) {
  // 1001 bytes with 10 tags
  std::vector<tag> tags;
  for (int i = 0; i < 10; ++i) tags.push_back({"t00" + std::to_string(i), std::string(60, static_cast<char>('a' + i))});
  std::string base = build(tags);
  // The tags end at 252 + 600 = 852. The 149 bytes added after them give a length that is not a
  // multiple of four, so the new tag needs padding in front.
  base += std::string(1001 - base.size(), 'z');
  ASSERT_EQ(base.size(), 1001u);
  std::string in = put("in.icc", base), out = root + "/out.icc";
  const std::string payload(20, 'p');
  icc a;
  ASSERT_EQ(a.file_append_kalm_tag(in.c_str(), out.c_str(), 20, payload.data()), 0);
  std::string o = orvtest::read_file(out);
  // The new entry makes 1001 into 1013, alignment moves the tag to 1016, its 33 bytes end at 1049,
  // and padding gives 1052.
  EXPECT_EQ(o.size(), 1052u);
  EXPECT_EQ(get32(o, 0), 1052u);
  EXPECT_EQ(get32(o, 128), 11u);
  // The new table entry pushes all the old data back by its 12 bytes, so every old offset has to
  // grow by as much.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get32(o, 136 + 12 * i), get32(base, 136 + 12 * i) + 12);
  EXPECT_EQ(o.substr(252, 4), "kalm");
  EXPECT_EQ(get32(o, 256), 1016u);
  EXPECT_EQ(get32(o, 260), 33u);
  EXPECT_EQ(o.substr(264, 1001 - 252), base.substr(252));  // every old tag unchanged, 12 bytes on
  EXPECT_EQ(o.substr(1016, 12), std::string("ui08") + be32(0) + "iccx");
  EXPECT_EQ(o.substr(1028, 20), payload);
  // The closing zero of the tag and three bytes of padding.
  EXPECT_EQ(o.substr(1048), std::string(4, 0));

  // appending again replaces the tag at the end: same table, the new payload
  std::string again = root + "/again.icc";
  icc b;
  // The tag now takes 12 + 5 + 1 = 18 bytes, which padding extends to 20, so the file becomes
  // shorter than its input.
  ASSERT_EQ(b.file_append_kalm_tag(out.c_str(), again.c_str(), 5, "fresh"), 0);
  std::string g = orvtest::read_file(again);
  EXPECT_EQ(get32(g, 128), 11u);
  EXPECT_EQ(get32(g, 256), 1016u);
  EXPECT_EQ(get32(g, 260), 18u);
  EXPECT_EQ(g.size(), 1016u + 20);
  EXPECT_EQ(get32(g, 0), g.size());
  EXPECT_EQ(g.substr(1028, 6), std::string("fresh") + '\0');
  // The file size in the first four bytes differs and is left out. That shifts positions by four,
  // so 256 - 4 is the tag's offset and size in the table.
  EXPECT_EQ(g.substr(0, 1016).substr(4), o.substr(0, 1016).substr(4).replace(256 - 4, 8, be32(1016) + be32(18)));

  // a real profile: both readers take the result, ours finds the payload; the ID of a
  // version 4 profile is cleared
  std::string src = orvtest::read_file("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_GE(src[8], 4);
  // A visible pattern in the profile ID shows that it is really cleared. The ID is a checksum of
  // the profile and would no longer match after the change.
  src.replace(84, 16, std::string(16, '\x5A'));
  std::string v4 = put("v4.icc", src), v4out = root + "/v4out.icc";
  icc c;
  // The text has ten characters but nine are passed: the given length decides, and the last line
  // feed must be missing when it is read back.
  ASSERT_EQ(c.file_append_kalm_tag(v4.c_str(), v4out.c_str(), 9, "[x]\r\ny=2\r\n"), 0);
  std::string r = orvtest::read_file(v4out);
  EXPECT_EQ(r.substr(84, 16), std::string(16, 0));
  EXPECT_EQ(get32(r, 0), r.size());
  icc d;
  ASSERT_EQ(d.open(v4out.c_str(), 0), 0);
  int length;
  const char *data;
  char id[5];
  ASSERT_EQ(d.datafile_info(&length, &data, id), 0);
  EXPECT_EQ(std::string(id), "iccx");
  EXPECT_EQ(std::string(data, 9), "[x]\r\ny=2\r");
  EXPECT_EQ(d.is_orvn_payload(), 0);
  d.close();
  cmsHPROFILE lp = cmsOpenProfileFromFile(v4out.c_str(), "r");
  ASSERT_NE(lp, nullptr);
  EXPECT_NE(cmsReadTag(lp, cmsSigRedColorantTag), nullptr);
  cmsCloseProfile(lp);

  // failures
  icc e;
  // A missing input and an output that cannot be created both return -5; only the log messages
  // tell them apart.
  EXPECT_EQ(e.file_append_kalm_tag((root + "/missing.icc").c_str(), out.c_str(), 1, "x"), -5);
  EXPECT_EQ(e.file_append_kalm_tag(in.c_str(), (root + "/no/such/dir.icc").c_str(), 1, "x"), -5);
  EXPECT_EQ(e.file_append_kalm_tag(put("tiny.icc", "abc").c_str(), out.c_str(), 1, "x"), -10);
  std::string log = log_text();
  EXPECT_NE(log.find("icc:file_append_kalm_tag: could not open input file " + root + "/missing.icc\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("icc:file_append_kalm_tag: could not open output file " + root + "/no/such/dir.icc\r\n"),
            std::string::npos);
  // The objects used for appending still exist here, so the failed calls too must have released
  // their memory themselves.
  EXPECT_EQ(g_support->allocations(), nullptr);
}

}  // namespace

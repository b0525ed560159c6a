// test-labels: strings
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/os/core.h"
#include "core/os/scramble_keys.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the text helpers reached through g_support: bounded copies, case-folding comparisons,
// line and file reading, URL and base64 coding, a checksum and a scrambler for stored texts.
// Results are compared together with their return codes, and log_text() shows whether a failure
// left a message. The base64 tests call base64_init() before they encode or decode. The scrambler
// tests go both ways, cryptstring() to a stored form and uncryptstring() back in place, so they
// hand over writable copies.
class strings : public orvtest::machine_test {};

TEST_F(strings, bounded_copies_cut_and_zero_the_rest) {
  char buf[10];
  memset(buf, 'x', sizeof buf);
  // The size counts the terminator: with 4, three characters and the zero fit.
  g_support->safe_strcpy(buf, "abcdef", 4);
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  EXPECT_EQ(buf[4], 'x');  // nothing behind the given size
  memset(buf, 'x', sizeof buf);
  g_support->safe_strcpy(buf, "abcdef", sizeof buf);
  // Compared with an explicit length, because a C string comparison would stop at the first zero
  // and miss the padding up to the given size.
  EXPECT_EQ(std::string(buf, 10), std::string("abcdef\0\0\0\0", 10));

  char cat[8];
  memset(cat, 'x', sizeof cat);
  strcpy(cat, "abc");
  // The size is that of the whole destination, not the room left: "abc", "de" and the zero make 6,
  // so cat[6] keeps its 'x'.
  g_support->safe_strcat(cat, "defgh", 6);
  EXPECT_EQ(std::string(cat, 7), std::string("abcde\0x", 7));
  // a destination already full to the last byte gains nothing and is still ended
  char full[4] = {'a', 'b', 'c', 'd'};
  // The array holds no terminator, so the size has to bound the search for its end; the 'd' gives
  // way to the zero.
  g_support->safe_strcat(full, "zz", sizeof full);
  EXPECT_EQ(std::string(full, 4), std::string("abc\0", 4));
  // size 0 writes nothing at all
  char untouched[2] = {'q', 'q'};
  g_support->safe_strcpy(untouched, "abc", 0);
  g_support->safe_strcat(untouched, "abc", 0);
  EXPECT_EQ(untouched[0], 'q');
}

TEST_F(strings, comparisons_fold_ascii_only) {
  // A row with n = 0 goes to stricmp(), the others to strnicmp(). The pair 0xE4 and 0xC4 differs
  // just by the case bit 0x20, yet must stay unequal because it lies outside ASCII.
  struct {
    const char *a, *b;
    unsigned n;
    int sign;  // of the result
  } cases[] = {
      {"Paper", "PAPER", 0, 0},  {"Letter", "LETTERS", 6, 0}, {"Letter", "LETTERS", 7, -1},
      {"abc", "abd", 0, -1},     {"b", "A", 0, 1},            {"", "", 0, 0},
      {"x", "", 0, 1},           {"\xe4", "\xc4", 0, 1},      {"same", "SAMEx", 4, 0},
      {"a[", "A{", 0, -1},  // '[' is 0x5B, '{' stays 0x7B
  };
  for (auto &c : cases) {
    int r = c.n ? g_support->strnicmp(c.a, c.b, c.n) : g_support->stricmp(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as the table fixes the sign and not the size of the
    // difference.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b << " n=" << c.n;
  }
  // The result is the difference of the folded characters: 1 here, where the raw codes of 'b' and
  // 'A' are 33 apart.
  EXPECT_EQ(g_support->stricmp("b", "A"), 'B' - 'A');
  // A count of 0 means no limit rather than nothing to compare, so the third characters decide.
  EXPECT_EQ(g_support->strnicmp("abc", "ABD", 0), 'C' - 'D');
}

TEST_F(strings, read_line_splits_cr_lf_and_keeps_long_lines_whole) {
  FILE *f = tmpfile();
  fputs("ab\r\ncd\nlongline\nz", f);
  rewind(f);
  // Room for four characters and the terminator, so "longline" comes back as "long" and "line".
  char buf[5];
  std::string seen;
  // Six calls return the pieces and two more run at the end of the file. CR and LF each end a
  // line, so "\r\n" yields an extra empty one. An empty line and the end of the file both return
  // 0; feof() tells them apart.
  for (int i = 0; i < 8; ++i) {
    int n = g_support->read_line(buf, sizeof buf, f);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    seen += std::string(buf) + "|";
  }
  // a line longer than the buffer continues at the next call without losing a byte
  EXPECT_EQ(seen, "ab||cd|long|line|z|||");
  EXPECT_TRUE(feof(f));
  fclose(f);
}

TEST_F(strings, load_file_into_buffer_reads_all_and_reports_failures) {
  FILE *f = tmpfile();
  // The length is given because the data holds a zero byte, at which a plain literal would end.
  std::string data("one\0two\r\n", 9);
  fwrite(data.data(), 1, data.size(), f);
  // The file position stands at 3, yet the full 9 bytes are expected: loading must not depend on
  // where the stream stands.
  fseek(f, 3, SEEK_SET);
  uint32_t len = 0;
  char *buf = g_support->load_file_into_buffer(f, &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 9u);
  // The tenth byte is a zero placed behind the data, which len does not count.
  EXPECT_EQ(std::string(buf, 10), data + std::string(1, '\0'));
  // The buffer belongs to the caller. The check of allocations() below finds a block that was not
  // given back.
  g_support->memfree(buf);
  fclose(f);
  EXPECT_EQ(g_support->load_file_into_buffer(nullptr, &len), nullptr);
  EXPECT_EQ(log_text(), "ERROR:\r\nsupport::load_file_into_buffer: could not open input file:\r\n");
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(strings, url_escape_encodes_and_cuts) {
  char out[64];
  // Letters and digits pass, the rest becomes % and two lower-case hex digits, the hyphen
  // included.
  EXPECT_EQ(g_support->url_escape("Ab9 /\xc3-", out, sizeof out), 0);
  EXPECT_STREQ(out, "Ab9%20%2f%c3%2d");
  // cut: encoding goes on only while more than 4 bytes are left; 1 once fewer than 4 are
  char small[8];
  memset(small, 'x', sizeof small);
  // Room falls 8, 7, 6, 5 while a to d are written and the loop stops at 4. That is not fewer than
  // 4, so the result is 0 although the text was cut.
  EXPECT_EQ(g_support->url_escape("abcdefgh", small, sizeof small), 0);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(g_support->url_escape("a b", small, sizeof small), 0);
  EXPECT_STREQ(small, "a%20");
  // Two escapes take the room from 8 to 5 to 2; with 2 left the result is 1 and the third space is
  // lost.
  EXPECT_EQ(g_support->url_escape("   ", small, sizeof small), 1);
  EXPECT_STREQ(small, "%20%20");
}

TEST_F(strings, base64_matches_rfc4648_vectors) {
  struct {
    const char *plain, *coded;
  } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  g_support->base64_init();
  for (auto &v : vectors) {
    char out[32];
    // Goes in as the capacity of the buffer and comes back as the number of characters, without
    // the terminator.
    uint32_t size = sizeof out;
    uint32_t n = static_cast<uint32_t>(strlen(v.plain));
    ASSERT_EQ(g_support->base64_encode(reinterpret_cast<const unsigned char *>(v.plain), n, out, &size), 0);
    EXPECT_EQ(std::string(out, size), v.coded);
    EXPECT_EQ(out[size], 0);
    unsigned char back[32];
    uint32_t back_size = sizeof back;
    ASSERT_EQ(g_support->base64_decode(v.coded, static_cast<uint32_t>(strlen(v.coded)), back, &back_size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), back_size), v.plain);
  }
  // every byte value survives
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(255 - i);
  char coded[400];
  uint32_t size = sizeof coded;
  ASSERT_EQ(g_support->base64_encode(all, 256, coded, &size), 0);
  // 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters.
  EXPECT_EQ(size, 344u);
  unsigned char back[256];
  uint32_t back_size = sizeof back;
  ASSERT_EQ(g_support->base64_decode(coded, size, back, &back_size), 0);
  EXPECT_EQ(back_size, 256u);
  EXPECT_EQ(memcmp(all, back, 256), 0);
}

TEST_F(strings, base64_sizes_and_refusals) {
  g_support->base64_init();
  const unsigned char data[4] = {1, 2, 3, 4};
  char out[9];
  memset(out, 'x', sizeof out);
  uint32_t size = 8;  // exactly the 8 characters of four bytes: no terminator
  EXPECT_EQ(g_support->base64_encode(data, 4, out, &size), 0);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(out, 9), "AQIDBA==x");
  memset(out, 'x', sizeof out);
  size = 7;
  // Seven characters cannot hold the eight needed. A refusal must leave both the size and the
  // buffer as they were.
  EXPECT_EQ(g_support->base64_encode(data, 4, out, &size), -999);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(out[0], 'x');

  unsigned char back[8];
  uint32_t back_size = sizeof back;
  // Five characters are no multiple of four, so the text is refused and back_size keeps its value.
  EXPECT_EQ(g_support->base64_decode("AQIDB", 5, back, &back_size), -999);
  EXPECT_EQ(back_size, 8u);
  // a short output buffer cuts the bytes without notice and is never overrun
  memset(back, 0xEE, sizeof back);
  back_size = 2;
  EXPECT_EQ(g_support->base64_decode("AQIDBA==", 8, back, &back_size), 0);
  EXPECT_EQ(back_size, 2u);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 0xEE);
  back_size = sizeof back;
  EXPECT_EQ(g_support->base64_decode("", 0, back, &back_size), 0);
  EXPECT_EQ(back_size, 0u);
}

TEST_F(strings, checksum_known_values) {
  // values of an independent implementation of the same definition
  struct {
    std::string data;
    uint32_t sum;
  } cases[] = {{"", 0},
               {"a", 0x08000003},
               {"abcd", 0x0b131b23},
               {"abcde", 0x098d91b8},
               {"Orvantis printer driver suite 2026!", 0xbc805a75},
               {std::string(64, '\xff'), 0x9eb3e73a}};
  for (auto &c : cases)
    EXPECT_EQ(g_support->checksum(c.data.data(), static_cast<uint32_t>(c.data.size())), c.sum) << c.data;
}

TEST_F(strings, scrambler_round_trips_and_varies) {
  // A fixed seed makes the random part of the stored forms the same at each run.
  win_srand(7);
  const char *texts[] = {"x", "secret", "p@ss word, with \"quotes\"; and \\", "\xc3\xa4\xc3\xb6"};
  for (const char *t : texts) {
    // Copied at once, because the next call replaces the block that the result points to.
    std::string first = g_support->cryptstring(t);
    std::string second = g_support->cryptstring(t);
    size_t n = strlen(t);
    // Two characters for the marker, two for each byte of text and 16 more: "x" gives 20.
    EXPECT_EQ(first.size(), 2 * n + 18);
    EXPECT_EQ(first.substr(0, 2), "$&");
    EXPECT_NE(first, second);
    for (size_t i = 2; i < first.size(); ++i) EXPECT_NE(strchr(scramble_keys::alphabet, first[i]), nullptr);
    for (std::string stored : {first, second}) {
      EXPECT_EQ(g_support->uncryptstring(stored.data()), 0);
      // Decoding shortens the text in place while the std::string keeps its old size, so c_str()
      // is compared up to the zero.
      EXPECT_STREQ(stored.c_str(), t);
    }
  }
  EXPECT_EQ(log_text(), "");
  // an empty text has the shortest form, 18 characters, which reads back as empty
  std::string empty = g_support->cryptstring("");
  EXPECT_EQ(empty.size(), 18u);
  // The result is 1, the same as for a refused value; here the buffer just ends up empty.
  EXPECT_EQ(g_support->uncryptstring(empty.data()), 1);
  EXPECT_STREQ(empty.c_str(), "");
  // one result block, replaced at every call
  int blocks = 0;
  // The nine calls above, two for each of four texts and one for the empty text, must leave a
  // single block of this name.
  for (auto *r = g_support->allocations(); r; r = r->next) blocks += strcmp(r->name, "support::cryptstring") == 0;
  EXPECT_EQ(blocks, 1);
}

TEST_F(strings, scrambler_reads_forms_of_an_independent_implementation) {
  // with the runtime's generator seeded, the whole stored form is known
  win_srand(42);
  EXPECT_STREQ(g_support->cryptstring("Orvantis"), "$&QMMB4DK9DZKWBWRXWMQHBM4R7KQBK45Z");
  // made with random bytes 01 02 03 04 and de ad be ef
  char a[] = "$&RBR44Q74MFM9257MMWKWMWZDRRRW";
  EXPECT_EQ(g_support->uncryptstring(a), 0);
  EXPECT_STREQ(a, "secret");
  char b[] = "$&ZKFFBZZ4D9D7QHBRRMBRMZ5QH7QZHF4WMB5DBK2R";
  EXPECT_EQ(g_support->uncryptstring(b), 0);
  EXPECT_STREQ(b, "p@ss word,;\"");
}

TEST_F(strings, scrambler_refuses_damaged_and_leaves_foreign_values) {
  std::string good = g_support->cryptstring("secret");
  // every position changed to another alphabet character must fail the checksum
  for (size_t pos = 2; pos < good.size(); ++pos) {
    std::string bad = good;
    const char *at = strchr(scramble_keys::alphabet, bad[pos]);
    // A step of 5 within 16 characters cannot land on the same one: index 13 becomes 2, for
    // instance.
    bad[pos] = scramble_keys::alphabet[((at - scramble_keys::alphabet) + 5) % 16];
    EXPECT_EQ(g_support->uncryptstring(bad.data()), 1) << pos;
    EXPECT_STREQ(bad.c_str(), "");
  }
  EXPECT_NE(log_text().find("support::uncryptstring: wrong crc\r\n"), std::string::npos);
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos);

  os_reset_log_writer();
  orvtest::write_file(log_path(), "");
  struct {
    const char *value, *after, *log;
    int result;
  } cases[] = {
      {"plain", "plain", "", 1},
      {"$", "$", "", 1},
      {"&$KKKK", "&$KKKK", "", 1},
      {"$&", "", "support::uncryptstring: wrong length\r\n", 1},
      {"$&KKKKKKKKKKKKKKKKK", "", "support::uncryptstring: wrong length\r\n", 1},
      {"$&????????????????????", "", "support::uncryptstring: wrong crc\r\n", 1},
  };
  // A value without the full marker stays as it is and logs nothing. One with the marker is
  // emptied when it fails, with the length checked before the checksum. The log is cleared for
  // each row so that it holds just that row's message.
  for (auto &c : cases) {
    os_reset_log_writer();
    orvtest::write_file(log_path(), "");
    std::string v = c.value;
    EXPECT_EQ(g_support->uncryptstring(v.data()), c.result) << c.value;
    EXPECT_STREQ(v.c_str(), c.after) << c.value;
    EXPECT_EQ(log_text(), c.log) << c.value;
  }
}

}  // namespace

// test-labels: ini
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// The tree as one line per section or item: "[name]" and "name=v1|v2", with quoted
// values in angle brackets.
std::string dump(const inifile &f) {
  // Follows the three nested linked lists in list order, so the string pins the order of sections,
  // items and values too. An item without values and one with a single empty unquoted value both
  // come out as "name=", so this text cannot tell them apart.
  std::string out;
  for (inisection *s = f.first_section; s; s = s->next) {
    out += "[" + std::string(s->name) + "]\n";
    for (iniitem *it = s->first_item; it; it = it->next) {
      out += std::string(it->name) + "=";
      for (iniparam *p = it->first_param; p; p = p->next) {
        if (p != it->first_param) out += "|";
        // The brackets keep an empty quoted value, "<>", apart from an empty unquoted one.
        out += p->quoted ? "<" + std::string(p->text) + ">" : std::string(p->text);
      }
      out += "\n";
    }
  }
  return out;
}

// Builds the inverted form that load accepts: the complement of each byte, then four checksum
// bytes that are not inverted. The texts passed in start with a newline, 0x0A, so the result
// starts with 0xF5, the same byte the hand-made short inputs of inverted_form begin with.
std::string inverted(const std::string &plain) {
  std::string out = plain;
  for (char &c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  // The sum is taken over the plain text, not over the complemented bytes.
  uint32_t sum = g_support->checksum(plain.data(), static_cast<uint32_t>(plain.size()));
  // Low byte first: a sum of 0x11223344 is appended as 44 33 22 11.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((sum >> (8 * i)) & 0xFF);
  return out;
}

// Feeds load from memory. A case passes through expect, which compares the result code, the dumped
// tree and the complete log, then looks for blocks left behind.
class ini_parser : public orvtest::machine_test {
 protected:
  // loads data, checks the result, the tree and the log
  void expect(const std::string &data, int result, const std::string &tree, const std::string &log = "") {
    // The log is compared for equality below, so messages of an earlier table row have to be gone
    // before the load.
    os_reset_log_writer();
    orvtest::write_file(log_path(), "");
    {
      // The inner block ends the life of f before the allocation list is walked; otherwise its
      // text buffer would still be in the list.
      inifile f;
      EXPECT_EQ(f.load(data.data(), static_cast<uint32_t>(data.size()), "test (text)"), result) << data;
      // The tree is compared after a refused load as well, which pins how much of it had been
      // built by then.
      EXPECT_EQ(dump(f), tree) << data;
    }
    EXPECT_EQ(log_text(), log) << data;
    // the text buffer went with the file (the scrambler's result block may stay)
    for (auto *r = g_support->allocations(); r; r = r->next) EXPECT_STREQ(r->name, "support::cryptstring");
  }
};

// Blanks around names and values go, blanks inside a name stay. A quote opens a quoted value just
// at the value's start, so C:\dir\"file" keeps its quotes and backslashes. A last comma opens no
// further value: "1," gives one value and ",," gives two empty ones. An unclosed quote leaves an
// empty value. Carriage return, form feed and zero byte end a line too; the row with the zero byte
// passes its length of 27, or the string would stop there.
TEST_F(ini_parser, syntax_table) {
  struct {
    std::string data, tree;
  } cases[] = {
      {"[a]\nx = 1 , 2 ,3  \n", "[a]\nx=1|2|3\n"},
      {"  [a b]\n  name with blanks  =v\n", "[a b]\nname with blanks=v\n"},
      {"[a]\nx=1,\ny=\nz=,2\nw=,,\n", "[a]\nx=1\ny=\nz=|2\nw=|\n"},
      {"[a]\nx=\"1,2;3\",4\ny=1;2,3\n", "[a]\nx=<1,2;3>|4\ny=1\n"},
      {"[a]\nx=\"a\\\\b\\\"c\\n\\r\\t\"\n", "[a]\nx=<a\\b\"c\n\r\t>\n"},
      {"[a]\nx=C:\\dir\\\"file\"\n", "[a]\nx=C:\\dir\\\"file\"\n"},
      {"[a]\nx=\"q\" junk ,2\n", "[a]\nx=<q>|2\n"},
      {"[a]\nx=1,\"open\ny=2\n", "[a]\nx=1|\ny=2\n"},
      {"[a]\nx=\"\"\ny=1,\"\"\n", "[a]\nx=<>\ny=1|<>\n"},
      {"; head\n[a] ; c\n;x=1\nno equals\nx=1 ; c\n", "[a]\nx=1\n"},
      {std::string("[a]\r\nx=1\r\n\r\n[b]\fy=2\0[c]\rz=3", 27), "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n"},
      // bytes that cannot start a name belong to one that a later byte starts
      {"[a]\n]x=1\n,\"y=2\n]=3\n", "[a]\n]x=1\n,\"y=2\n"},
      {"[a]x=1\n", "[a]\n"},
      {"[unclosed\nx=1\n[;c]\n", "[]\nx=1\n[]\n"},
      {"[a]\n[A]\nx=1\n", "[a]\n[A]\nx=1\n"},
      {"", ""},
      {"\n\n   \n", ""},
      {"[a]\nx=1\n  y  = \"two\"", "[a]\nx=1\ny=<two>\n"},
  };
  // The default argument demands an empty log, so even the unclosed section and the unclosed quote
  // are accepted without a message.
  for (auto &c : cases) expect(c.data, 0, c.tree);
}

// An item needs a section to belong to, so load gives up with -999 and an empty tree although a
// section follows in the first case. Comments and blank lines in front make no difference, and
// nothing is logged.
TEST_F(ini_parser, item_before_any_section_is_refused) {
  expect("x=1\n[a]\n", -999, "");
  expect("; comment\n  \nx=1\n", -999, "");
  // a line without "=" before a section is merely skipped
  expect("junk\n[a]\nx=1\n", 0, "[a]\nx=1\n");
}

// The backslash stays and the character behind it is dropped, so a\qb becomes a\b. The load still
// succeeds.
TEST_F(ini_parser, unknown_escape_is_logged_and_loses_its_character) {
  expect("[a]\nx=\"a\\qb\"\n", 0, "[a]\nx=<a\\b>\n", "ERROR:\r\ninifile::un_backslash: unknown sequence \\q\r\n");
  // an escaped quote does not close the value
  expect("[a]\nx=\"a\\\";b\"\n", 0, "[a]\nx=<a\";b>\n");
}

TEST_F(ini_parser, scrambled_last_values_are_restored) {
  // The comma in the plain text would show up as "pass|word" if values were split after the
  // restoring.
  std::string stored = g_support->cryptstring("pass,word");
  std::string data = "[a]\nlast=1," + stored + "\nquoted=\"" + stored + "\"\nfirst=" + stored + ",1\n";
  // The scrambled text is restored where it is the last value of its item, quoted or not. In front
  // of another value it stays as stored.
  expect(data, 0, "[a]\nlast=1|pass,word\nquoted=<pass,word>\nfirst=" + stored + "|1\n");
}

// Marker 1 is followed by a count byte and that many bytes, which become decimal values. Marker 2
// has a two-byte count and two-byte values, high byte first: 00 02, 01 00, FF FF gives 256 and
// 65535. Marker 6 has a count byte and turns its bytes into one quoted hex text, so AB 01 gives
// <ab01>. The s suffix keeps the zero bytes in the strings.
TEST_F(ini_parser, binary_runs) {
  using namespace std::string_literals;
  struct {
    std::string data, tree;
  } cases[] = {
      {"[a]\nx=\x01\x03\x0a\xff\x00\ny=1\n"s, "[a]\nx=10|255|0\ny=1\n"},
      {"[a]\nx=\x02\x00\x02\x01\x00\xff\xff\ny=1\n"s, "[a]\nx=256|65535\ny=1\n"},
      {"[a]\nx=\x06\x02\xab\x01\ny=1\n"s, "[a]\nx=<ab01>\ny=1\n"},
      // runs behind other values and a hex run that the values go on after
      {"[a]\nx=7,\x01\x01\x05\n"s, "[a]\nx=7|5\n"},
      {"[a]\nx=\x06\x01\x0f, 3,\x06\x00\n"s, "[a]\nx=<0f>|3|<>\n"},
      // the byte behind a run is skipped whatever it is, so the next line starts there
      {"[a]\nx=\x01\x01\x05Xy=2\n"s, "[a]\nx=5\ny=2\n"},
      // an empty run keeps the open value
      {"[a]\nx=ab \x01\x00\n"s, "[a]\nx=ab\n"},
      // a run may end the text
      {"[a]\nx=\x01\x01\x05"s, "[a]\nx=5\n"},
      {"[a]\nx=\x06\x01\x05"s, "[a]\nx=<05>\n"},
      // markers inside quotes are plain bytes
      {"[a]\nx=\"\x01\x02\"\n"s, "[a]\nx=<\x01\x02>\n"},
  };
  for (auto &c : cases) expect(c.data, 0, c.tree);
}

// The tree keeps what came before the run: the item ok with its value, and x without one.
TEST_F(ini_parser, truncated_and_crafted_runs_are_refused_inside_the_text) {
  using namespace std::string_literals;
  const std::string past = "ERROR:\r\ninifile::open: binary run past the end of the text\r\n";
  const std::string head = "[a]\nok=1\nx=";
  // These stop before the count, within a two-byte count, before the announced values, or halfway
  // through the last value.
  const std::string bad[] = {
      "\x01"s, "\x01\x02\x05"s, "\x01\xff"s, "\x02"s, "\x02\x00"s, "\x02\x00\x02\x01\x00\xff"s,
      "\x02\xff\xff\x00"s, "\x06"s, "\x06\x03\xab\xcd"s,
  };
  for (auto &b : bad) {
    // The run stands at the very end of the data, so reading on for the announced count would
    // leave the text.
    expect(head + b, -999, "[a]\nok=1\nx=\n", past);
  }
  // 0x80 announces 128 bytes and 128 follow, so the run is complete and the limit of 127 alone
  // refuses it.
  expect(head + "\x06\x80"s + std::string(128, 'z'), -999, "[a]\nok=1\nx=\n",
         "ERROR:\r\ninifile::open: hex run longer than 127 bytes\r\n");
}

// A checksum failure gives 1 and an empty tree, unlike the -999 of a bad run, which leaves a
// partial tree.
TEST_F(ini_parser, inverted_form) {
  const std::string plain = "\n[a]\nx=1,\"two\"\n";
  expect(inverted(plain), 0, "[a]\nx=1|<two>\n");
  std::string damaged = inverted(plain);
  // Index 5 holds the inverted 'x' of the item name. With bit 0x04 flipped it is restored as '|',
  // and the length does not change.
  damaged[5] ^= 0x04;
  expect(damaged, 1, "", "ERROR:\r\ninifile::open: wrong crc\r\n");
  std::string bad_sum = inverted(plain);
  // The last byte belongs to the checksum, so here the text itself is intact.
  bad_sum.back() ^= 0x80;
  expect(bad_sum, 1, "", "ERROR:\r\ninifile::open: wrong crc\r\n");
  // too short to hold its checksum, or nothing but the checksum
  for (std::string s : {std::string("\xf5"), std::string("\xf5\x01\x02")})
    expect(s, 1, "", "ERROR:\r\ninifile::open: inverted file too short\r\n");
  // Four bytes get past the length check: they are the sum 0xF5 of an empty text, which does not
  // match. The length is given because of the zero bytes.
  expect(std::string("\xf5\x00\x00\x00", 4), 1, "", "ERROR:\r\ninifile::open: wrong crc\r\n");
}

// A leading minus is accepted, and a minus behind digits ends the number, so "1-2" gives 1. Other
// stray characters, a leading blank and a text without digits give -1. Both ends of the 32-bit
// range have to come through.
TEST_F(ini_parser, integer_view) {
  struct {
    const char *text;
    int value;
  } cases[] = {{"0", 0},           {"42", 42},          {"-17", -17}, {"", -1},     {"-", -1},
               {"1-2", 1},         {"12a", -1},         {" 1", -1},   {"--5", -1},  {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN}, {"007", 7}};
  for (auto &c : cases) {
    iniparam p;
    // The text points straight at a string literal, so neither get_int nor the end of p may write
    // to it or free it.
    p.text = const_cast<char *>(c.text);
    EXPECT_EQ(p.get_int(), c.value) << c.text;
  }
  iniparam p;
  // Starts from a one-character text, so set_int has to store a longer one in its place.
  p.set_text("x", 1);
  EXPECT_EQ(p.set_int(-5), 0);
  EXPECT_STREQ(p.text, "-5");
  EXPECT_EQ(p.quoted, 0);
}

// Covers open and write with real files below the fixture's root, where ini_parser stays in
// memory.
class ini_files : public orvtest::machine_test {
 protected:
  std::string path(const char *name) { return root + "/" + name; }
};

// A missing file is reported by the result alone; write logs a message with the same -5.
TEST_F(ini_files, open_reports_missing_files) {
  inifile f;
  EXPECT_EQ(f.open(path("missing.ini").c_str()), -5);
  EXPECT_EQ(log_text(), "");
}

TEST_F(ini_files, write_then_read_is_byte_identical_with_crlf) {
  // The bytes can match because the text already has the layout that write produces: CRLF, an
  // empty line before a section, no comments and no spare blanks.
  const std::string written =
      "\r\n[first]\r\nx=1,2,\"quoted, with \\\"escapes\\\" \\\\ \\t\\n\\r\"\r\nempty=\r\n"
      "\r\n[second]\r\ny=\"ab01\",,plain\\path\r\n\r\n[empty section]\r\n";
  orvtest::write_file(path("a.ini"), written);
  {
    inifile f;
    ASSERT_EQ(f.open(path("a.ini").c_str()), 0);
    // Checking the tree between reading and writing keeps two opposite escape mistakes from
    // cancelling out in the byte comparison.
    EXPECT_EQ(dump(f), "[first]\nx=1|2|<quoted, with \"escapes\" \\ \t\n\r>\nempty=\n[second]\ny=<ab01>||plain\\path\n"
                       "[empty section]\n");
    ASSERT_EQ(f.write(path("b.ini").c_str()), 0);
  }
  EXPECT_EQ(orvtest::read_file(path("b.ini")), written);
  // and once more through the written copy
  inifile g;
  ASSERT_EQ(g.open(path("b.ini").c_str()), 0);
  ASSERT_EQ(g.write(path("c.ini").c_str()), 0);
  EXPECT_EQ(orvtest::read_file(path("c.ini")), written);
}

// The tree holds just the values, so writing leaves no trace of the inversion or the runs: the hex
// run comes out as a quoted text, the byte run as decimal numbers.
TEST_F(ini_files, runs_and_inverted_files_are_written_as_plain_text) {
  orvtest::write_file(path("bin.ini"), inverted(std::string("\n[a]\nx=\x06\x02\xab\x01\ny=\x01\x02\x07\x08\n", 19)));
  inifile f;
  ASSERT_EQ(f.open(path("bin.ini").c_str()), 0);
  ASSERT_EQ(f.write(path("out.ini").c_str()), 0);
  EXPECT_EQ(orvtest::read_file(path("out.ini")), "\r\n[a]\r\nx=\"ab01\"\r\ny=7,8\r\n");
}

TEST_F(ini_files, write_failures_are_reported) {
  inifile f;
  std::string bad = path("no/such/folder/x.ini");
  EXPECT_EQ(f.write(bad.c_str()), -5);
  EXPECT_EQ(log_text(), "ERROR:\r\ninifile::write: could not open output file\r\n" + bad + "\r\n");
  os_reset_log_writer();
  orvtest::write_file(log_path(), "");
  // a device that takes nothing must not pass for a written file
  ASSERT_EQ(f.load("[a]\nx=1\n", 8, "t"), 0);
  // /dev/full can be opened, but writing to it fails for lack of space. With buffered output a
  // text this short may not fail until the flush or close, so that result counts too.
  EXPECT_EQ(f.write("/dev/full"), -9);
  EXPECT_EQ(log_text(), "ERROR:\r\ninifile::write: could not write output file\r\n");
}

// The name has 51 characters, so the 39 compared lie wholly within it and the folder in front does
// not matter.
TEST_F(ini_files, text_buffer_is_named_after_the_path_end) {
  std::string name = "a_rather_long_file_name_for_the_block_name_test.ini";
  orvtest::write_file(path(name.c_str()), "[a]\n");
  inifile f;
  ASSERT_EQ(f.open(path(name.c_str()).c_str()), 0);
  // f has to be alive here, since its buffer leaves the list together with it.
  ASSERT_NE(g_support->allocations(), nullptr);
  EXPECT_EQ(std::string(g_support->allocations()->name), name.substr(name.size() - 39));
}

}  // namespace

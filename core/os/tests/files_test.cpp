// test-labels: files
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/os/ansi_path.h"
#include "core/os/core.h"
#include "core/os/files.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::read_file;
using orvtest::write_file;
namespace fs = std::filesystem;

namespace {

// Checks the file, date, text, compression and path helpers by calling them on real files and
// comparing result codes, contents, modes and log text. Tests work below root from machine_test:
// work() creates a scratch folder on demand, and private_dir() asks where temporary names are
// placed. get_temp_filename and win_make_ansi_path draw on one counter, so expected names are
// worked out from an earlier call and not written as fixed numbers. Conversions, packed data and
// clock readings are checked against iconv, zlib and localtime_r. Where several cases share a test
// and a log, the log is emptied before each so that the whole text can be compared.
class files : public orvtest::machine_test {
 protected:
  std::string work() {
    std::string w = root + "/work";
    fs::create_directories(w);
    return w;
  }
  std::string private_dir() {
    char buf[OS_PATH_SIZE];
    // The ASSERT macros return without a value and so compile only in void functions; this one
    // returns a string, hence EXPECT.
    EXPECT_EQ(get_private_temp_directory(buf), 0);
    return buf;
  }
  // Gives the permission bits alone, without file type or set-id bits. A path that cannot be
  // examined gives -1, which matches no expected mode, so a missing file fails the comparison.
  static int mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  // counter of a name "...orvantis<pid>_<n>.<ext>"
  static int counter_of(const std::string &name) {
    // Searches from the end because folders earlier in the path may contain an underscore too.
    // atoi then stops at the dot: "_12.tmp" gives 12.
    size_t us = name.rfind('_');
    return atoi(name.c_str() + us + 1);
  }
};

// Builds repeatable test data. The i / 7 term keeps blocks of 4096 from being alike: byte 0 is 0,
// while byte 4096 is (4096 * 131 + 585) & 0xFF = 73. A copy that repeats or swaps such blocks
// therefore shows up.
std::string pattern_bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// ---------------------------------------------------------------- temporary names

TEST_F(files, temporary_names_count_up_and_are_created_privately) {
  char a[OS_PATH_SIZE], b[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_filename(a), 0);
  ASSERT_EQ(g_os->get_temp_filename(b), 0);
  std::string dir = private_dir();
  std::string prefix = dir + "/orvantis" + std::to_string(getpid()) + "_";
  std::string sa(a), sb(b);
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // test.
  ASSERT_EQ(sa.rfind(prefix, 0), 0u) << sa;
  EXPECT_EQ(sa.substr(sa.size() - 4), ".tmp");
  EXPECT_EQ(counter_of(sb), counter_of(sa) + 1);
  EXPECT_EQ(sa.substr(0, prefix.size()), sb.substr(0, prefix.size()));
  // the private folder lies in TempDir and only the account may enter it
  char temp[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_dir(temp), 0);
  EXPECT_EQ(fs::path(dir).parent_path().string(), std::string(temp));
  EXPECT_EQ(mode_of(dir), 0700);
  // the name is reserved: an empty file only the owner can read
  EXPECT_TRUE(fs::is_regular_file(sa));
  EXPECT_EQ(fs::file_size(sa), 0u);
  EXPECT_EQ(mode_of(sa), 0600);
}

TEST_F(files, temporary_names_skip_existing_files_and_links) {
  char a[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_filename(a), 0);
  // The last number handed out. The next three are occupied below by a regular file, a link to an
  // existing file and a dangling link, so the following call must arrive at n + 4.
  int n = counter_of(a);
  std::string prefix = private_dir() + "/orvantis" + std::to_string(getpid()) + "_";
  std::string target = work() + "/precious";
  write_file(target, "keep me");
  write_file(prefix + std::to_string(n + 1) + ".tmp", "left by an earlier process");
  fs::create_symlink(target, prefix + std::to_string(n + 2) + ".tmp");
  // A check that follows links would take this name for free, and creating the file through it
  // would make work()/dangling. The last expectation of the test rules that out.
  fs::create_symlink(work() + "/dangling", prefix + std::to_string(n + 3) + ".tmp");
  char b[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_filename(b), 0);
  EXPECT_EQ(std::string(b), prefix + std::to_string(n + 4) + ".tmp");
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(read_file(prefix + std::to_string(n + 1) + ".tmp"), "left by an earlier process");
  EXPECT_FALSE(fs::exists(work() + "/dangling"));
}

TEST_F(files, a_widened_private_folder_is_narrowed_and_a_planted_link_refused) {
  std::string dir = private_dir();
  // Opens the folder to everyone; the next request for a name must bring it back to 0700 and still
  // succeed.
  chmod(dir.c_str(), 0777);
  char a[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_filename(a), 0);
  EXPECT_EQ(mode_of(dir), 0700);
  // a link in place of the folder is not followed
  fs::remove_all(dir);
  std::string elsewhere = work() + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir);
  // The link leads to a usable folder, so only a check of the link itself can refuse it. The
  // caller gets an empty name, and nothing is created behind the link.
  EXPECT_EQ(g_os->get_temp_filename(a), RES_NO_FILE);
  EXPECT_STREQ(a, "");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// ---------------------------------------------------------------- copy

TEST_F(files, copy_of_sizes_around_the_buffer) {
  // Covers the empty file, one byte below, at and above 4096, an exact double and a size of many
  // blocks. The old target of 200000 bytes is longer than all of them, so a leftover tail would
  // spoil the comparison.
  for (size_t n : {0, 1, 4095, 4096, 4097, 8192, 100000}) {
    std::string src = work() + "/src" + std::to_string(n), dst = work() + "/dst" + std::to_string(n);
    write_file(src, pattern_bytes(n));
    write_file(dst, std::string(200000, 'x'));  // an existing, longer file is emptied first
    EXPECT_EQ(g_os->copyfile(src.c_str(), dst.c_str()), 0) << n;
    EXPECT_EQ(read_file(dst), pattern_bytes(n)) << n;
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(files, copy_failures_are_reported) {
  std::string good = work() + "/good";
  write_file(good, pattern_bytes(10000));
  struct {
    std::string source, dest;
    int result;
    std::string log;
  } cases[] = {
      {work() + "/missing", work() + "/out1", RES_NO_FILE, "os::copyfile: could not open source file " + work() + "/missing\r\n"},
      {good, work() + "/no/such/folder/out", RES_NO_FILE,
       "os::copyfile: could not open dest file " + work() + "/no/such/folder/out\r\n"},
      // a folder opens but fails at the first read
      {work(), work() + "/out2", RES_WRITE_FAILED, "os::copyfile: could not read source file " + work() + "\r\n"},
      // a copy onto itself would empty the file
      {good, good, RES_NO_FILE, "os::copyfile: could not open dest file " + good + "\r\n"},
  };
  // The log is emptied for each case because the comparison is with the whole text. Extra or
  // repeated messages fail as well as missing ones.
  for (auto &c : cases) {
    write_file(log_path(), "");
    EXPECT_EQ(g_os->copyfile(c.source.c_str(), c.dest.c_str()), c.result) << c.source;
    EXPECT_EQ(log_text(), c.log);
  }
  // The last case named this file as both source and target; its bytes must have survived the
  // refusal.
  EXPECT_EQ(read_file(good), pattern_bytes(10000));
  // with the log switch off the result alone reports
  write_file(log_path(), "");
  g_os->set_log_output(0);
  EXPECT_EQ(g_os->copyfile((work() + "/missing").c_str(), (work() + "/out3").c_str()), RES_NO_FILE);
  EXPECT_EQ(log_text(), "");
}

TEST_F(files, copy_onto_a_full_disk_fails) {
  // On Linux each write to this device fails as if the disk were full; systems without it skip the
  // test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string src = work() + "/src";
  // Ten bytes can wait in a stream buffer, so their error may surface only at a flush or close.
  // The larger sizes can fail while the copy is still running.
  for (size_t n : {10, 4096, 100000}) {
    write_file(src, pattern_bytes(n));
    write_file(log_path(), "");
    EXPECT_EQ(g_os->copyfile(src.c_str(), "/dev/full"), RES_WRITE_FAILED) << n;
    EXPECT_EQ(log_text(), "os::copyfile: could not write dest file /dev/full\r\n");
  }
}

TEST_F(files, copy_from_standard_input_leaves_it_open) {
  std::string src = work() + "/stdin", dst = work() + "/dst";
  write_file(src, pattern_bytes(9000));
  // Keeps the test runner's own standard input so that it can be put back after the copy.
  int saved = dup(0);
  int fd = open(src.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Descriptor 0 now refers to the source file and keeps it open, so the extra descriptor can be
  // closed.
  dup2(fd, 0);
  close(fd);
  EXPECT_EQ(g_os->copyfile("-", dst.c_str()), 0);
  // F_GETFD fails on a closed descriptor, so any other result proves that the copy left standard
  // input open.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  EXPECT_EQ(fileno(stdin), 0);
  dup2(saved, 0);
  close(saved);
  // Reading to the end may have set the end-of-file flag on stdin. It belongs to the stream and
  // not to the descriptor, so dup2 does not reset it.
  clearerr(stdin);
  EXPECT_EQ(read_file(dst), pattern_bytes(9000));
}

// ---------------------------------------------------------------- delete and grant

TEST_F(files, delete_file_also_takes_read_only_files) {
  std::string f = work() + "/f", ro = work() + "/ro";
  write_file(f, "x");
  write_file(ro, "x");
  chmod(ro.c_str(), 0444);
  EXPECT_EQ(g_os->delete_file(f.c_str()), 0);
  EXPECT_EQ(g_os->delete_file(ro.c_str()), 0);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_FALSE(fs::exists(ro));
  // The file is already gone, so a second delete reports 1. A folder gives the same result and
  // stays in place.
  EXPECT_EQ(g_os->delete_file(f.c_str()), 1);
  EXPECT_EQ(g_os->delete_file(work().c_str()), 1);
  EXPECT_TRUE(fs::is_directory(work()));
}

TEST_F(files, grant_gives_everyone_read_and_write) {
  std::string f = work() + "/shared.sta", dir = work() + "/shared", fresh = work() + "/fresh";
  write_file(f, "data");
  chmod(f.c_str(), 0600);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(g_os->grant_file_permissions(f.c_str()), 0);
  EXPECT_EQ(mode_of(f), 0666);
  EXPECT_EQ(read_file(f), "data");
  EXPECT_EQ(g_os->grant_file_permissions(dir.c_str()), 0);
  EXPECT_EQ(mode_of(dir), 0777);  // a folder that can be listed can be entered
  // a missing file is created
  EXPECT_EQ(g_os->grant_file_permissions(fresh.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(fresh));
  // With a umask such as 022, creation alone would leave 0644, so the mode has to be set
  // explicitly for a new file too.
  EXPECT_EQ(mode_of(fresh), 0666);
  // This failure is expected on stderr, hence the capture. The number 3 in the text is the Win32
  // code for a path not found, as the parent folders do not exist.
  testing::internal::CaptureStderr();
  EXPECT_EQ(g_os->grant_file_permissions((work() + "/no/such/file").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "AllocateAndInitializeSid (Everyone) failed, GLE=3.\n");
}

// ---------------------------------------------------------------- folder walk

struct walk_log {
  std::vector<std::string> names;
  std::string stop_at;
};

// Records the name before deciding, so the name that stops the walk is itself in the list. A
// result of -1 ends the walk and 0 continues it; an unset stop_at matches no entry.
int walk_callback(void *context, const char *name) {
  walk_log *w = static_cast<walk_log *>(context);
  w->names.push_back(name);
  return w->stop_at == name ? -1 : 0;
}

TEST_F(files, walk_lists_sub_folders_in_order_and_stops) {
  std::string top = work() + "/oem";
  // Created out of order on purpose. The expected list ignores case: by plain byte values "Grüße"
  // would come directly after "A", but it must follow "c".
  for (const char *d : {"b", "A", "c", "Grüße", "a2"}) fs::create_directories(top + "/" + d);
  write_file(top + "/aa.txt", "not a folder");
  walk_log all;
  EXPECT_EQ(g_os->scan_directories(top.c_str(), walk_callback, &all), 0);
  EXPECT_EQ(all.names, (std::vector<std::string>{".", "..", "A", "a2", "b", "c", "Grüße"}));
  walk_log stop;
  stop.stop_at = "a2";
  g_os->scan_directories(top.c_str(), walk_callback, &stop);
  EXPECT_EQ(stop.names, (std::vector<std::string>{".", "..", "A", "a2"}));
  walk_log none;
  // A missing folder counts as an empty one: the result is 0 and the callback is not called.
  EXPECT_EQ(g_os->scan_directories((top + "/missing").c_str(), walk_callback, &none), 0);
  EXPECT_TRUE(none.names.empty());
}

// ---------------------------------------------------------------- dates

TEST_F(files, date_texts_and_numbers) {
  char buf[64];
  g_os->format_date(2025, 3, 7, 14, 5, buf);
  EXPECT_STREQ(buf, "07-Mar-2025 14:05");
  g_os->format_date(1999, 12, 31, 23, 59, buf);
  EXPECT_STREQ(buf, "31-Dec-1999 23:59");
  g_os->format_date(2025, 13, 7, 14, 5, buf);  // no month 13: no read past the table
  EXPECT_STREQ(buf, "07-???" "-2025 14:05");
  // The number is year * 10000 + month * 100 + day, so 7 March 2025 gives 20250307. An unknown
  // month name counts as month 0 and leaves 20250007, while a text of the wrong shape gives 0
  // altogether.
  struct {
    const char *text;
    int number;
  } cases[] = {
      {"7-Mar-2025", 2025 * 10000 + 3 * 100 + 7},
      {"07-Mar-2025 14:05", 20250307},
      {"7-mar-2025", 2025 * 10000 + 7},  // months compare with case
      {"7-Xyz-2025", 20250007},
      {"0-Mar-2025", 0},
      {"7-Mar", 0},
      {"Mar-7-2025", 0},
      {"", 0},
      {"1-Jan-2147483647", 0},  // no date number that large
  };
  for (auto &c : cases) EXPECT_EQ(g_os->parse_date(c.text), c.number) << c.text;
  for (int m = 1; m <= 12; ++m) {
    g_os->format_date(2024, m, 28, 0, 0, buf);
    // The time that format_date appends must not disturb the parse. For m = 12 the expected number
    // is 20240028 + 1200 = 20241228.
    EXPECT_EQ(g_os->parse_date(buf), 20240028 + m * 100) << buf;
  }
}

TEST_F(files, current_date_and_time_follow_the_clock) {
  static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // the minute may turn between the reading and the oracle: try again then
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    char text[64];
    g_os->get_date_string(text);
    int d, mo, y, h, mi, s;
    g_os->get_date_time(&d, &mo, &y, &h, &mi, &s);
    int secs, ms;
    g_os->get_time_ms(&secs, &ms);
    time_t after = time(nullptr);
    struct tm t;
    localtime_r(&before, &t);
    // The texts carry minutes only, so the readings can be compared with before just when both
    // ends lie in the same minute. Otherwise the attempt is dropped and all the clocks are read
    // again.
    if (before / 60 != after / 60) continue;
    char expect[64];
    snprintf(expect, sizeof expect, "%02d-%s-%d %02d:%02d", t.tm_mday, months[t.tm_mon], t.tm_year + 1900, t.tm_hour,
             t.tm_min);
    EXPECT_STREQ(text, expect);
    EXPECT_EQ(d, t.tm_mday);
    EXPECT_EQ(mo, t.tm_mon + 1);
    EXPECT_EQ(y, t.tm_year + 1900);
    EXPECT_EQ(h, t.tm_hour);
    EXPECT_EQ(mi, t.tm_min);
    EXPECT_GE(secs, static_cast<int>(before));
    EXPECT_LE(secs, static_cast<int>(after));
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);
    return;
  }
  FAIL() << "the clock kept turning the minute";
}

// ---------------------------------------------------------------- text conversions

std::string iconv_convert(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  std::vector<char> out(in.size() * 4 + 4);
  char *ip = const_cast<char *>(in.data());
  char *op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<iconv failed>";
  return std::string(out.data(), static_cast<size_t>(op - out.data()));
}

TEST_F(files, cp1252_conversions_both_ways) {
  // every byte that Windows-1252 assigns, checked against iconv
  std::string ansi;
  for (int c = 0x20; c <= 0xFF; ++c)
    if (c != 0x7F && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) ansi += static_cast<char>(c);
  std::string utf8 = iconv_convert("UTF-8", "WINDOWS-1252", ansi);
  // The input starts at 0x20, so a real conversion begins with a space and '<' can only be a
  // failure marker.
  ASSERT_NE(utf8[0], '<');
  std::vector<char> buf(2048);
  EXPECT_EQ(win_ansi_to_utf8(ansi.c_str(), buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_EQ(std::string(buf.data()), utf8);
  EXPECT_EQ(win_utf8_to_ansi(utf8.c_str(), buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_EQ(std::string(buf.data()), ansi);

  // Literals are split before "e" because a hex escape swallows every hex digit that follows; \x9F
  // and e would otherwise run together.
  struct {
    const char *utf8;
    const char *ansi;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},
      {"\xE2\x82\xAC 5", "\x80 5"},
      {"plain", "plain"},
      {"", ""},
  };
  char out[64];
  for (auto &c : cases) {
    win_utf8_to_ansi(c.utf8, out, sizeof out);
    EXPECT_STREQ(out, c.ansi);
    win_ansi_to_utf8(c.ansi, out, sizeof out);
    EXPECT_STREQ(out, c.utf8);
  }
  // characters outside the code page become the default character
  win_utf8_to_ansi("\xE6\x97\xA5\xE6\x9C\xAC", out, sizeof out);
  // Six bytes of UTF-8 make two characters, so there is one '?' per character and not per byte.
  EXPECT_STREQ(out, "??");
}

TEST_F(files, conversions_that_do_not_fit_are_cut_at_a_whole_character) {
  char out[8];
  memset(out, 'z', sizeof out);
  // The size includes the terminator. "Gr" and the two bytes of ü need 5, so size 4 must drop the
  // whole ü and size 5 just holds it. The result 1 reports the cut.
  EXPECT_EQ(win_ansi_to_utf8("Gr\xFC\xDF" "e", out, 4), 1);
  EXPECT_STREQ(out, "Gr");  // "Gr" and half an umlaut would not be text
  EXPECT_EQ(win_ansi_to_utf8("Gr\xFC\xDF" "e", out, 5), 1);
  EXPECT_STREQ(out, "Gr\xC3\xBC");
  EXPECT_EQ(win_utf8_to_ansi("abcdefgh", out, 4), 1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(win_utf8_to_ansi("abc", out, 4), 0);
  EXPECT_STREQ(out, "abc");
}

// ---------------------------------------------------------------- compression

TEST_F(files, compress_bound) {
  // The values fit n + 6 plus 5 for each started block of 16384 bytes: 1 + 5 + 6 = 12, 16384 + 5 +
  // 6 = 16395, and 16385 + 10 + 6 = 16401.
  EXPECT_EQ(zip_compress_bound(0), 6);
  EXPECT_EQ(zip_compress_bound(1), 12);
  EXPECT_EQ(zip_compress_bound(16384), 16395);
  EXPECT_EQ(zip_compress_bound(16385), 16401);
}

TEST_F(files, compress_round_trip_within_the_bound) {
  // A fixed seed keeps the data the same in each run, so a failing size can be reproduced.
  std::mt19937 rng(7);
  for (int n : {1, 100, 16383, 16384, 16385, 32768, 65537, 1 << 20}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<unsigned char> src(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        src[i] = kind == 0 ? static_cast<unsigned char>(rng())        // incompressible
                 : kind == 1 ? static_cast<unsigned char>(i / 300)    // runs
                             : static_cast<unsigned char>(i % 7 ? rng() : 0);  // mixed
      // Exactly the promised bound, with no spare room: a bound that is too small makes the
      // compression below fail.
      std::vector<unsigned char> dst(static_cast<size_t>(zip_compress_bound(n)));
      int packed = zip_compress_buffer(src.data(), n, dst.data(), static_cast<int>(dst.size()));
      ASSERT_GT(packed, 0) << n << " kind " << kind;
      // zlib's own one-call inflate as the oracle
      std::vector<unsigned char> back(static_cast<size_t>(n));
      // Holds the room on entry and the real length on return. uncompress also verifies the zlib
      // header and checksum, so the packed data must be a complete zlib stream.
      uLongf back_len = static_cast<uLongf>(n);
      ASSERT_EQ(uncompress(back.data(), &back_len, dst.data(), static_cast<uLong>(packed)), Z_OK);
      EXPECT_EQ(back, src);
      std::vector<unsigned char> mine(static_cast<size_t>(n));
      EXPECT_EQ(zip_uncompress_buffer(dst.data(), packed, mine.data(), n), n);
      EXPECT_EQ(mine, src);
      if (kind == 0) {
        // One byte less than the packed size needs must give -1, not a shortened stream.
        EXPECT_EQ(zip_compress_buffer(src.data(), n, dst.data(), packed - 1), -1);
        if (n > 1) {
          EXPECT_EQ(zip_uncompress_buffer(dst.data(), packed, mine.data(), n - 1), -1);
        }
        EXPECT_EQ(zip_uncompress_buffer(dst.data(), packed / 2, mine.data(), n), -1);  // stream cut short
      }
    }
  }
  unsigned char junk[64] = {1, 2, 3, 4, 5}, out[64];
  // A zlib header read as a 16-bit number must be a multiple of 31; here 1 * 256 + 2 = 258 is not,
  // so the data is refused at once.
  EXPECT_EQ(zip_uncompress_buffer(junk, sizeof junk, out, sizeof out), -1);
}

// ---------------------------------------------------------------- ANSI-safe paths

TEST_F(files, an_ascii_path_is_used_as_it_is) {
  std::string p = work() + "/job_1.ps";
  write_file(p, "%!PS");
  char out[OS_PATH_SIZE];
  EXPECT_FALSE(win_make_ansi_path(p.c_str(), out, sizeof out, false));
  EXPECT_EQ(std::string(out), p);
  EXPECT_TRUE(fs::is_empty(private_dir()));
  // Both names are the same file here. Even with the copy-back flag set, the call must neither
  // copy nor delete, or the user's own file would be lost.
  EXPECT_EQ(win_remove_ansi_path(p.c_str(), out, true), 0);
  EXPECT_EQ(read_file(p), "%!PS");
}

TEST_F(files, a_non_ascii_path_gets_a_temporary_copy_and_the_copy_back) {
  fs::create_directories(work() + "/Br\xC3\xBC" "cke");
  // Both characters exist in the ANSI code page, yet a temporary copy is still expected: the
  // deciding question is whether the path is pure ASCII.
  std::string in = work() + "/Br\xC3\xBC" "cke/M\xC3\xBCller \xE2\x82\xAC.pdf";  // ü and € are in CP1252
  std::string data = pattern_bytes(20000);
  write_file(in, data);
  char a[OS_PATH_SIZE], b[OS_PATH_SIZE];
  ASSERT_TRUE(win_make_ansi_path(in.c_str(), a, sizeof a, false));
  std::string prefix = private_dir() + "/orvantis" + std::to_string(getpid()) + "_";
  ASSERT_EQ(std::string(a).rfind(prefix, 0), 0u) << a;
  EXPECT_EQ(std::string(a).substr(strlen(a) - 4), ".lnk");
  EXPECT_EQ(read_file(a), data);
  for (const char *c = a; *c; ++c) EXPECT_LT(static_cast<unsigned char>(*c), 0x80) << a;
  // an output file only gets its name; the program writes it and it is copied back
  std::string out = work() + "/Br\xC3\xBC" "cke/Ausgabe \xC3\xA4.prn";
  ASSERT_TRUE(win_make_ansi_path(out.c_str(), b, sizeof b, true));
  // Input and output names come from the same counter, so the second request gets the next number.
  EXPECT_EQ(counter_of(b), counter_of(a) + 1);
  EXPECT_FALSE(fs::exists(out));
  write_file(b, "printer data");
  EXPECT_EQ(win_remove_ansi_path(out.c_str(), b, true), 0);
  EXPECT_EQ(read_file(out), "printer data");
  EXPECT_FALSE(fs::exists(b));
  // With the flag false the temporary file is only deleted; nothing is written back to the input.
  EXPECT_EQ(win_remove_ansi_path(in.c_str(), a, false), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(read_file(in), data);
  EXPECT_TRUE(fs::is_empty(private_dir()));
}

TEST_F(files, a_failed_temporary_copy_falls_back_to_the_path) {
  std::string missing = work() + "/f\xC3\xA9" "e.ps";
  char out[OS_PATH_SIZE];
  EXPECT_FALSE(win_make_ansi_path(missing.c_str(), out, sizeof out, false));
  EXPECT_EQ(std::string(out), missing);
  std::string log = log_text();
  // The log is searched in two pieces because the counter between them is not known here. Error 2
  // is the Win32 code for a file not found.
  EXPECT_NE(log.find("CreateSymbolicLink('" + private_dir() + "/orvantis"), std::string::npos) << log;
  EXPECT_NE(log.find(".lnk','" + missing + "') failed GetLastError()=2\r\n"), std::string::npos) << log;
  // The name reserved for the copy must be released again when the copy fails.
  EXPECT_TRUE(fs::is_empty(private_dir()));
}

TEST_F(files, a_failed_copy_back_keeps_the_output) {
  std::string out = work() + "/gone/\xC3\xA4.prn";
  char tmp[OS_PATH_SIZE];
  // The folder "gone" does not exist, but an output file only needs a name at this point, so the
  // call succeeds and the failure comes with the copy back.
  ASSERT_TRUE(win_make_ansi_path(out.c_str(), tmp, sizeof tmp, true));
  write_file(tmp, "pages");
  EXPECT_EQ(win_remove_ansi_path(out.c_str(), tmp, true), 1);
  // The temporary file is the only place that holds the pages now, so it must outlive the failed
  // copy.
  EXPECT_EQ(read_file(tmp), "pages");
  EXPECT_NE(log_text().find("win_remove_ansi_path: could not copy back"), std::string::npos);
}

}  // namespace

// test-labels: port driver
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/os/core.h"
#include "core/raster/port_class.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// The tests drive the port's write cache and its outputs: a callback, a caller's stream and the
// default file. Blocks handed to write gather in a 16384-byte cache and go out when the next block
// does not fit, on flush or on close, while write_timeout bypasses the cache. The callback cases
// open the port on collect, which keeps a copy of each block in a sink, so a test sees both the
// bytes and where the port cut them. One stream case reads the bytes back to check their order.
struct sink {
  std::vector<std::vector<uint8_t>> calls;
  int32_t answer = 0;
};

int32_t collect(const void *data, uint32_t length, void *user) {
  sink *s = static_cast<sink *>(user);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  s->calls.emplace_back(p, p + length);
  return s->answer;
}

// The values step by 7 and wrap at 256, so they repeat only after 256 bytes and a shifted block
// shows up; the seed tells blocks apart. pattern(99, 3) starts 3, 10, 17.
std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

class port : public orvtest::machine_test {};

TEST_F(port, cache_boundaries_on_a_callback) {
  sink s;
  port_class p;
  ASSERT_EQ(p.open_callback(collect, &s), 0);
  auto full = pattern(16384, 1);
  EXPECT_EQ(p.write(0, full.data(), 16384), 0);
  EXPECT_TRUE(s.calls.empty());  // exactly one cache full stays cached
  // 16384 + 1 does not fit, so the full cache goes out as one block and the new byte alone stays
  // behind.
  uint8_t one = 9;
  EXPECT_EQ(p.write(0, &one, 1), 0);
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0], full);
  EXPECT_EQ(p.cache_fill(0), 1u);

  // a block larger than the cache goes straight through after the cached bytes
  auto small = pattern(99, 3);
  EXPECT_EQ(p.write(0, small.data(), 99), 0);
  auto big = pattern(20000, 5);
  uint64_t before = p.get_bytes_written(0);
  EXPECT_EQ(p.write(0, big.data(), 20000), 0);
  EXPECT_EQ(p.get_bytes_written(0), before + 20000);
  // The 99 bytes joined the single cached byte, so call 1 carries 100 bytes and call 2 the 20000
  // uncut.
  ASSERT_EQ(s.calls.size(), 3u);
  EXPECT_EQ(s.calls[1].size(), 100u);
  EXPECT_EQ(s.calls[2], big);
  EXPECT_EQ(p.cache_fill(0), 0u);

  EXPECT_EQ(p.write(0, &one, 1), 0);
  EXPECT_EQ(p.close(), 0);
  ASSERT_EQ(s.calls.size(), 4u);
  EXPECT_EQ(s.calls[3].size(), 1u);
  EXPECT_EQ(p.close(), 0);  // nothing left to do
  EXPECT_EQ(s.calls.size(), 4u);
}

TEST_F(port, bad_pass_numbers) {
  sink s;
  port_class p;
  ASSERT_EQ(p.open_callback(collect, &s), 0);
  uint8_t b = 1;
  EXPECT_EQ(p.write(1, &b, 1), -999);
  EXPECT_EQ(p.write(-1, &b, 1), -999);
  EXPECT_EQ(p.get_bytes_written(1), 0u);
  EXPECT_NE(log_text().find("port_class::write wrong pass number"), std::string::npos);
  p.close();
  EXPECT_EQ(p.write(0, &b, 1), -999);  // a closed port takes nothing
}

TEST_F(port, callback_failures_are_reported) {
  sink s;
  s.answer = 5;
  port_class p;
  ASSERT_EQ(p.open_callback(collect, &s), 0);
  auto full = pattern(16000, 1);
  EXPECT_EQ(p.write(0, full.data(), 16000), 0);
  // 16000 + 1000 exceeds 16384, so this write first hands the 16000 cached bytes to the callback
  // and returns its answer, 5.
  EXPECT_EQ(p.write(0, full.data(), 1000), 5);  // the flush failed
  EXPECT_EQ(p.cache_fill(0), 1000u);          // the new block is cached all the same
  EXPECT_EQ(p.write_timeout(full.data(), 10, 250), -2);
  EXPECT_NE(log_text().find("port_class::write_timeout: write failed (timeout=250)"), std::string::npos);
  EXPECT_EQ(p.close(), 5);  // the lost last block is not a success
}

TEST_F(port, caller_stream_stays_open_and_gets_every_byte) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    port_class p;
    ASSERT_EQ(p.open(f), 0);
    auto a = pattern(5000, 1), b = pattern(30000, 2);
    EXPECT_EQ(p.write(0, a.data(), 5000), 0);
    EXPECT_EQ(p.write_timeout("DIRECT", 6, 0), 0);  // bypasses the cache
    EXPECT_EQ(p.write(0, b.data(), 30000), 0);
    EXPECT_EQ(p.close(), 0);
  }
  EXPECT_EQ(fseek(f, 0, SEEK_END), 0);  // still open
  // 5000 + 6 + 30000 bytes. DIRECT comes first in the file because the 5000 bytes were still
  // cached when it was written; the 30000, too large for the cache, follow them.
  EXPECT_EQ(ftell(f), 35006);
  rewind(f);
  std::vector<uint8_t> got(35006);
  ASSERT_EQ(fread(got.data(), 1, got.size(), f), got.size());
  EXPECT_EQ(std::string(got.begin(), got.begin() + 6), "DIRECT");
  EXPECT_EQ(got[6], pattern(5000, 1)[0]);
  EXPECT_EQ(got[35005], pattern(30000, 2)[29999]);
  fclose(f);
}

TEST_F(port, default_file_out_prn) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The default name is relative, so the test moves into its own folder first and goes back at the
  // end.
  ASSERT_EQ(chdir(root.c_str()), 0);
  {
    port_class p;
    ASSERT_EQ(p.open(nullptr), 0);
    EXPECT_EQ(p.write(0, "hello", 5), 0);
    EXPECT_EQ(p.close(), 0);
  }
  EXPECT_EQ(orvtest::read_file(root + "/out.prn"), "hello");
  // a folder where the file should be makes the open fail
  orvtest::remove_tree(root + "/out.prn");
  ASSERT_EQ(mkdir((root + "/out.prn").c_str(), 0700), 0);
  port_class q;
  EXPECT_EQ(q.open(nullptr), -3);
  EXPECT_NE(log_text().find("port_class::open could not open file"), std::string::npos);
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(port, failing_stream_write) {
  // On Linux, writing to /dev/full fails with no space left. write still answers 0, as the bytes
  // are only cached; flush and close give -9.
  FILE *f = fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  port_class p;
  ASSERT_EQ(p.open(f), 0);
  EXPECT_EQ(p.write(0, "abc", 3), 0);  // cached
  EXPECT_EQ(p.flush(0), -9);
  EXPECT_EQ(p.write_timeout("abc", 3, 0), -2);
  EXPECT_EQ(p.write(0, "abc", 3), 0);
  EXPECT_EQ(p.close(), -9);
  fclose(f);
}

TEST_F(port, reads) {
  sink s;
  port_class cb;
  ASSERT_EQ(cb.open_callback(collect, &s), 0);
  char buf[16];
  EXPECT_EQ(cb.read_timeout(buf, sizeof buf, 100), 0);
  EXPECT_NE(log_text().find("port_class::read_timeout: not supported for callback"), std::string::npos);
  EXPECT_EQ(cb.has_device(), 0);

  FILE *f = tmpfile();
  fputs("answer", f);
  // The stream was last written, and C requires a repositioning before it may be read.
  rewind(f);
  port_class p;
  ASSERT_EQ(p.open(f), 0);
  EXPECT_EQ(p.read_timeout(buf, sizeof buf, 100), 6);
  EXPECT_EQ(std::string(buf, 6), "answer");
  EXPECT_EQ(p.read_timeout(buf, sizeof buf, 100), 0);
  EXPECT_NE(log_text().find("port_class::read_timeout: nothing read (timeout=100"), std::string::npos);
  p.close();
  fclose(f);
}

}  // namespace

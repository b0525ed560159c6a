// test-labels: os memory
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the allocator behind g_support, then the buffer_list and pointer_list containers. Cases
// provoke a condition and compare the log text with an exact string, so an extra message fails
// them just as a missing one does. The log and the list of live allocations are shared state: a
// case that reads the log repeatedly has to reset the writer and empty the file in between.
class guarded_memory : public orvtest::machine_test {};

TEST_F(guarded_memory, fresh_block_reads_ff_and_frees_silently) {
  unsigned char *p = static_cast<unsigned char *>(g_support->newmem(16, "test::block (data)"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0xFF);
  g_support->memfree(p);
  // A request for zero bytes still yields a non-null pointer, which has to be given back like any
  // other block.
  void *z = g_support->newmem(0, "zero");
  ASSERT_NE(z, nullptr);
  g_support->release(z);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(guarded_memory, overruns_are_reported_with_their_distance) {
  // The user bytes are 0 to 9, so offset 10 is 1 byte past the end and offset 137 is 137 - 9 = 128
  // past it. Damage is thus noticed up to 128 bytes away on either side.
  struct {
    int offset;  // relative to the user area of a 10-byte block
    const char *expect;
  } cases[] = {
      {10, "memfree: 1 bytes after allocation blk (size 10) hit"},
      {10 + 127, "memfree: 128 bytes after allocation blk (size 10) hit"},
      {-1, "memfree: 1 bytes before allocation blk (size 10) hit"},
      {-128, "memfree: 128 bytes before allocation blk (size 10) hit"},
  };
  for (auto &c : cases) {
    os_reset_log_writer();
    orvtest::write_file(log_path(), "");
    unsigned char *p = static_cast<unsigned char *>(g_support->newmem(10, "blk"));
    p[c.offset] = 0;
    g_support->memfree(p);
    EXPECT_EQ(log_text(), std::string("ERROR:\r\n") + c.expect + "\r\n");
    // Damage is reported, but the block still leaves the allocation list.
    EXPECT_EQ(g_support->allocations(), nullptr);
  }
}

TEST_F(guarded_memory, wrong_frees_change_nothing) {
  char *p = static_cast<char *>(g_support->newmem(32, "kept"));
  g_support->memfree(p + 4);
  g_support->memfree(nullptr);
  ASSERT_NE(g_support->allocations(), nullptr);
  g_support->memfree(p);
  // A second free finds no such block any more and gets the same message as the inner pointer p +
  // 4.
  g_support->memfree(p);
  EXPECT_EQ(log_text(),
            "ERROR:\r\nmemfree: wrong free adr\r\n"
            "ERROR:\r\nmemfree: free adr of NULL\r\n"
            "ERROR:\r\nmemfree: wrong free adr\r\n");
}

TEST_F(guarded_memory, report_names_leaks_and_sums) {
  std::string longname(50, 'n');
  void *a = g_support->newmem(10, longname.c_str());
  void *b = g_support->newmem(20, "two");
  void *c = g_support->newmem(30, "three%d");
  g_support->memory_report(0);
  EXPECT_EQ(log_text(), "Total memory usage=60\r\n");
  os_reset_log_writer();
  orvtest::write_file(log_path(), "");
  g_support->memory_report(1);
  // The newest block comes first, and the 50-character name is cut to 39. The "%d" comes out
  // unchanged, so the name was not used as a format.
  EXPECT_EQ(log_text(), "30 three%d\r\n20 two\r\n10 " + std::string(39, 'n') + "\r\nTotal memory usage=60\r\n");
  g_support->memfree(a);
  g_support->memfree(b);
  g_support->memfree(c);
}

TEST_F(guarded_memory, sizes_that_would_wrap_fail_cleanly) {
  EXPECT_EQ(g_support->newmem(0xFFFFFFFFu, "huge"), nullptr);
  // 0xFFFFFF80 + 128 is 2^32, which becomes 0 in 32 bits. Such a request has to fail instead of
  // returning a tiny block.
  EXPECT_EQ(g_support->newmem(0xFFFFFF80u, "huge"), nullptr);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(guarded_memory, buffer_pool_recycles_and_checks_its_nodes) {
  buffer_list pool;
  pool.set_size(64, "heads");
  void *a = pool.alloc();
  void *b = pool.alloc();
  void *c = pool.alloc();
  ASSERT_TRUE(a && b && c);
  // a is the oldest: the tail of the used list, with a previous node
  pool.free(c);  // head
  EXPECT_EQ(pool.in_use(), 2);
  EXPECT_EQ(pool.free_count(), 1);
  void *again = pool.alloc();
  EXPECT_EQ(again, c);
  EXPECT_EQ(pool.free_count(), 0);
  pool.free(again);
  pool.free(b);
  pool.free(a);
  EXPECT_EQ(pool.in_use(), 0);
  EXPECT_EQ(pool.free_count(), 3);
  pool.delete_buffers();
  EXPECT_EQ(log_text(), "");

  buffer_list damaged;
  damaged.set_size(8);
  void *x = damaged.alloc();
  // The node header lies directly before the user pointer, so index -1 reaches it.
  static_cast<buffer_list::node *>(x)[-1].magic = 0;
  damaged.free(x);
  // The refused node still counts as in use.
  EXPECT_EQ(damaged.in_use(), 1);
  damaged.delete_buffers();
  EXPECT_NE(log_text().find("buffer_list::free: damaged node freed"), std::string::npos);
  static_cast<buffer_list::node *>(x)[-1].magic = 0xF10A57EF;
  ::free(static_cast<buffer_list::node *>(x) - 1);  // the pool left it behind
}

TEST_F(guarded_memory, pointer_list_grows_by_1000) {
  pointer_list list;
  std::vector<char *> first;
  for (int i = 0; i < 1000; ++i) first.push_back(list.add_string(std::to_string(i).c_str()));
  EXPECT_EQ(list.get_capacity(), 1000);
  list.add_string("1001st");
  EXPECT_EQ(list.get_capacity(), 2000);
  EXPECT_EQ(list.get_count(), 1001);
  // Comparing pointers, not text, shows that growing the list leaves the strings where they were.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(list.get_item(i), first[i]);
  EXPECT_STREQ(static_cast<char *>(list.get_item(1000)), "1001st");
  list.clear();
  EXPECT_EQ(list.get_count(), 0);
  EXPECT_EQ(list.get_capacity(), 0);
}

}  // namespace

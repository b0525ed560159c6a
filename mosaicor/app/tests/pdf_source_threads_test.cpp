// test-labels: pdfsource threads
// Tiles of two documents drawn from two threads, each thread drawing pages of both, while
// a third opens a document and reads its pages: every tile arrives, and a race checker
// finds nothing.
#include <gtest/gtest.h>

#include "support/pdf_fixture.h"

#include <atomic>
#include <thread>

namespace {

struct tile_count {
  std::atomic<int> tiles{0}, wrong{0};
};

// every delivered tile carries its image
int count_tile(int, int, void *user, page_tile *tile) {
  auto *c = static_cast<tile_count *>(user);
  if (!tile || !tile->image || tile->image->isNull()) ++c->wrong;
  else ++c->tiles;
  return 1;
}

using PdfSourceThreads = pdf_machine;

TEST_F(PdfSourceThreads, TwoRenderWhileAThirdOpens) {
  const QString page = "%%MediaBox 0 0 144 108\n0 0 0 rg 20 20 100 60 re f\n";
  QString a = make_pdf("a.pdf", {page, page, page}), b = make_pdf("b.pdf", {page, page, page}),
          c = make_pdf("c.pdf", {page, page});
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(a, &doc), 0);
  ASSERT_EQ(src->slot_read_pdf_document(1, 1, 3, 0), 0);
  ASSERT_EQ(open(b, &doc), 0);
  ASSERT_EQ(src->slot_read_pdf_document(2, 1, 3, 0), 0);
  const tile_info levels = src->entry_at(0)->tiles;

  tile_count counts[2];
  // the one thread goes through the six pages forwards, the other backwards
  auto render = [&](bool backwards, tile_count *count) {
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 6; ++i)
        for (int level = 0; level < levels.num_levels; ++level)
          for (int t = 0; t < levels.num_tiles; ++t)
            if (src->create_page_tile(backwards ? 5 - i : i, t, levels.level_dpi[level], count_tile, count) != 0)
              ++count->wrong;
  };
  std::atomic<int> opened{-1}, read{-1};
  std::thread one(render, false, &counts[0]), two(render, true, &counts[1]);
  std::thread three([&] {
    pdf_document *d = nullptr;
    opened = src->slot_open_document(c, nullptr, nullptr, 0x1000, &d, this);
    read = d ? src->slot_read_pdf_document(d->doc_id, 1, 2, 0x4) : -1;
  });
  one.join();
  two.join();
  three.join();

  EXPECT_EQ(opened, 0);
  EXPECT_EQ(read, 0);
  const int each = 2 * 6 * levels.num_levels * levels.num_tiles;
  for (tile_count &count : counts) {
    EXPECT_EQ(count.tiles, each);
    EXPECT_EQ(count.wrong, 0);
  }
  EXPECT_EQ(src->entry_at(7) != nullptr, true);
  auto got = announced();
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[7].doc_id, 3);
  EXPECT_EQ(got[7].flags, 0x4);
}

}  // namespace

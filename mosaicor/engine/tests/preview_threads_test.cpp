// test-labels: preview threads
// The print job facade from the threads of the window: two page sources asking for one
// page while the soft proof is rebuilt and a print runs.
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/os/core.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvpreview.h"
#include "mosaicor/engine/tests/preview_fixture.h"

namespace {

using previewtest::keep;
using previewtest::kept;
using previewtest::k_page;
using previewtest::preview_test;

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(preview_test, two_threads_asking_for_one_page_render_it_once_while_the_proof_rebuilds_and_a_print_runs) {
  std::string ps = file("page.ps", k_page);
  rendertest::flat_tiff(root + "/grey.tif", 50, 50, 40, 40, 40);
  std::string xml = image_job("job.xml", root + "/grey.tif");
  printjob job;
  qvfilter_args args = job_args(ps, root + "/out.tif");
  ASSERT_EQ(job.init_from_job_args(&args), 0) << log_text();
  // the window shows the job's printer configuration first, which the prints then use
  ASSERT_NE(job.get_prefs_class(), nullptr);
  qvpreview_class *cache = job.get_preview_cache();
  ASSERT_NE(cache, nullptr);

  // a page source: the page at 120 dpi, read back and shown through the soft proof
  struct source {
    kept k;
    int rc = 1;
    qvpreview_image *image = nullptr;
    std::vector<uint8_t> proofed;
  } a, b;
  auto page_source = [&](source *s) {
    s->rc = cache->create_preview(0, -1, 120, keep, &s->k);
    if (s->rc != 0 || !s->k.request) return;
    s->image = job.get_preview(s->k.request, 120);
    s->k.request = nullptr;
    if (!s->image) return;
    s->proofed.resize(static_cast<size_t>(s->image->bytes_per_line) * s->image->height);
    job.softproof_image(s->image->width, s->image->height, s->image->display, s->proofed.data(), 0);
  };
  int print_rc = 1, open_rc = 1, proof_rc = 1;
  std::thread first(page_source, &a), second(page_source, &b);
  std::thread print([&] {
    int32_t id = -1;
    open_rc = job.open_job_printer(&args, &id);
    if (open_rc == 0) print_rc = job.print_layout(xml.c_str(), nullptr, nullptr);
  });
  std::thread proof([&] {
    // the window's switch and a settings change of the input thread, as they come
    for (int revision = 1; revision <= 3; ++revision) {
      job.setup_softproof_tables(revision != 2, 0, 0, revision);
      std::vector<uint8_t> pixels(64 * 4, 128);
      job.softproof_image(8, 8, pixels.data(), pixels.data(), 1);
    }
    proof_rc = job.reinit_softproof(4);
  });
  first.join();
  second.join();
  print.join();
  proof.join();

  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(b.rc, 0);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  std::string log = log_text();
  EXPECT_EQ(count_of(log, "create_preview(page 0, dpi 120) : creating new"), 1u);
  EXPECT_EQ(count_of(log, "create_preview(page 0, dpi 120) : using existing"), 1u);
  ASSERT_EQ(a.image->height, b.image->height);
  ASSERT_EQ(a.image->bytes_per_line, b.image->bytes_per_line);
  // both read the one rendering
  EXPECT_EQ(memcmp(a.image->display, b.image->display, a.proofed.size()), 0);
  qvpreview_free_image(a.image);
  qvpreview_free_image(b.image);

  EXPECT_EQ(open_rc, 0) << log;
  EXPECT_TRUE(print_rc == 0 || print_rc == QVFILTER_NO_FURTHER_PAGE) << print_rc;
  EXPECT_FALSE(std::filesystem::exists(xml));
  TIFF *t = TIFFOpen((root + "/out.tif").c_str(), "r");
  EXPECT_NE(t, nullptr);
  if (t) TIFFClose(t);
  EXPECT_EQ(proof_rc, 0) << log;
  EXPECT_EQ(cache->get_softproof_revision(), 4);
}

}  // namespace

// test-labels: preview
// The print job facade and the preview cache: an XML job printed to the image printer,
// the tile layout and cached preview levels against Ghostscript's own renders.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/files.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvpreview.h"
#include "mosaicor/engine/tests/preview_fixture.h"
#include "platform/answers.h"
#include "platform/win32.h"

namespace {

using previewtest::keep;
using previewtest::kept;
using previewtest::k_page;
using previewtest::preview_test;

TEST_F(preview_test, an_xml_job_prints_to_the_image_printer_and_its_job_file_is_removed) {
  std::string ps = file("job.ps", k_page);
  rendertest::flat_tiff(root + "/grey.tif", 50, 50, 40, 40, 40);
  printjob job;
  qvfilter_args a = job_args(ps, root + "/out.tif");
  ASSERT_EQ(job.init_from_job_args(&a), 0) << log_text();
  // the window shows the job's printer configuration before anything prints
  ASSERT_NE(job.get_prefs_class(), nullptr);
  int32_t id = -1;
  ASSERT_EQ(job.open_job_printer(&a, &id), 0) << log_text();
  std::string xml = image_job("job.xml", root + "/grey.tif");
  int rc = job.print_layout(xml.c_str(), nullptr, nullptr);
  EXPECT_TRUE(rc == 0 || rc == QVFILTER_NO_FURTHER_PAGE) << rc << log_text();
  EXPECT_FALSE(std::filesystem::exists(xml));
  JobInfo *j = job.get_job_info();
  ASSERT_NE(j, nullptr);
  TIFF *t = TIFFOpen((root + "/out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr) << log_text();
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(t);
  auto dots = [](int length, int dpi) { return static_cast<uint32_t>(std::lround(length * dpi / 1000.0)); };
  EXPECT_EQ(w, dots(j->page_width - j->margin_left - j->margin_right, j->xres)) << j->page_width << " " << j->xres;
  // the page builder cuts the last part row
  EXPECT_NEAR(h, dots(j->page_height - j->margin_top - j->margin_bottom, j->yres), 1) << j->page_height;

  // a job file that cannot be read fails the print and is removed all the same
  ASSERT_EQ(job.open_job_printer(&a, &id), 0);
  std::string bad = file("bad.xml", "<document/>");
  EXPECT_EQ(job.print_layout(bad.c_str(), nullptr, nullptr), RES_BAD_DATA);
  EXPECT_FALSE(std::filesystem::exists(bad));
  job.free_classes();
  EXPECT_EQ(job.get_job_info(), nullptr);
  EXPECT_EQ(job.get_num_pages(), -1);
  EXPECT_EQ(job.get_cmyk_profile_path(), "");
}

TEST_F(preview_test, an_image_printer_without_a_job_asks_for_a_file_and_a_cancel_ends_the_print) {
  prefs_class window;
  ASSERT_EQ(window.open(1, 0, 0), 0);
  int found = -1;
  for (int i = 0; i < window.get_config_count(); ++i)
    if (window.get_config_strval(i, 9) && std::string(window.get_config_strval(i, 9)) == "Image Out") found = i;
  ASSERT_GE(found, 0);
  ASSERT_EQ(window.select_config(found), 0);
  printjob job;
  ASSERT_EQ(job.init_from_prefs(&window), 0) << log_text();
  platform::question seen;
  int choice = 0;
  platform::set_answer_provider([&](const platform::question &q, platform::answer &a) {
    seen = q;
    a.choice = choice;
    a.value = root + "/named";
    return true;
  });
  int32_t id = -1;
  EXPECT_EQ(job.open_named_printer("../my job", 1, &id), RES_USER_ABORT);
  EXPECT_EQ(seen.kind, "savefile");
  wchar_t docs[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, docs), S_OK);
  // the proposal lies in the documents folder, the names made safe
  EXPECT_EQ(seen.proposal, win_narrow_text(docs) + "/Image_Out____my_job.tif") << seen.proposal;
  choice = IDOK;
  ASSERT_EQ(job.open_named_printer("named", 1, &id), 0) << log_text();
  std::string xml = file("job.xml", "<?xml version=\"1.0\"?>\n<Dokument>\n<Page>\n"
                                    "<PaperDimensions><width>827</width><height>1169</height></PaperDimensions>\n"
                                    "</Page>\n</Dokument>\n");
  int rc = job.print_layout(xml.c_str(), nullptr, nullptr);
  EXPECT_TRUE(rc == 0 || rc == QVFILTER_NO_FURTHER_PAGE) << rc;
  TIFF *t = TIFFOpen((root + "/named.tif").c_str(), "r");
  EXPECT_NE(t, nullptr);
  if (t) TIFFClose(t);
  platform::set_answer_provider(nullptr);
  job.free_classes();
}

TEST_F(preview_test, preview_resolutions_and_tiles_follow_the_document_size) {
  struct row {
    int width, height;
    std::vector<int> dpis;
    int tiles, pixel_width, tile_rows;
  } rows[] = {{8268, 11693, {30, 60, 120, 240}, 1, 1984, 2806}, {100000, 100000, {30, 60, 120}, 8, 12000, 1500}};
  for (const row &r : rows) {
    qvpreview_class cache;
    ASSERT_EQ(cache.set_page_size(r.width, r.height), 0);
    qvpreview_tile_info *t = cache.get_tile_info();
    ASSERT_EQ(t->num_resolutions, static_cast<int>(r.dpis.size()));
    for (size_t i = 0; i < r.dpis.size(); ++i) EXPECT_EQ(t->dpi[i], r.dpis[i]);
    EXPECT_EQ(t->num_tiles, r.tiles);
    EXPECT_EQ(t->width, r.pixel_width);
    for (int i = 0; i < t->num_tiles; ++i) {
      EXPECT_EQ(t->tile_height[i], r.tile_rows) << i;
      EXPECT_EQ(t->tile_start[i], i * r.tile_rows);
    }
  }
}

// Peak signal-to-noise ratio of a screen preview (B, G, R, 255) against an RGB image, over
// the area both cover, at the best placement within one pixel: the preview fits the page
// into whole pixels, Ghostscript's own render does not.
double psnr(const qvpreview_image *p, const rendertest::image &want) {
  double best = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      int w = std::min(p->width, want.width) - 2, h = std::min(p->height, want.height) - 2;
      double sum = 0;
      for (int y = 1; y < h; ++y)
        for (int x = 1; x < w; ++x) {
          const uint8_t *s = p->display + static_cast<size_t>(y) * p->bytes_per_line + 4 * x;
          const uint8_t *g = want.at(x + dx, y + dy);
          for (int c = 0; c < 3; ++c) {
            double d = static_cast<double>(s[2 - c]) - g[c];
            sum += d * d;
          }
        }
      double mse = sum / (3.0 * (w - 1) * (h - 1));
      best = std::max(best, mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse));
    }
  return best;
}

TEST_F(preview_test, every_cached_level_matches_ghostscripts_own_render) {
  std::string ps = file("page.ps", k_page);
  qvpreview_class cache;
  open_cache(cache, ps);
  ASSERT_EQ(cache.create_all_previews(30, nullptr, nullptr), 0) << log_text();
  ASSERT_EQ(cache.create_all_previews(60, nullptr, nullptr), 0) << log_text();
  EXPECT_EQ(cache.get_num_pages(), 1);
  struct stat st;
  ASSERT_EQ(stat(cache.get_folder(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (int dpi : {30, 60, 120, 240}) {
    kept k;
    ASSERT_EQ(cache.get_preview_from_callback(0, -1, dpi, keep, &k), 0) << dpi;
    ASSERT_NE(k.request, nullptr) << dpi;
    qvpreview_image *img = cache.get_preview(k.request, dpi);
    ASSERT_NE(img, nullptr) << dpi << log_text();
    rendertest::image want = gs_render(ps, dpi);
    ASSERT_GT(want.width, 0);
    // the reduced levels average blocks where Ghostscript samples each pixel: their
    // edges differ, their areas not
    EXPECT_GT(psnr(img, want), 24.0) << dpi;
    qvpreview_free_image(img);
  }
  // the preview files are private to this process
  kept k;
  ASSERT_EQ(cache.get_preview_from_callback(0, -1, 240, keep, &k), 0);
  ASSERT_EQ(stat(k.request->file, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // a tile beyond the page's tiles
  k.request->tile = 3;
  EXPECT_EQ(cache.get_preview(k.request, 240), nullptr);
  std::string folder = cache.get_folder();
  cache.close();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

int stop_at_first_question(int, int progress, void *user, qvpreview_request *q) {
  if (progress >= 0) {
    delete q;
    return 1;
  }
  ++*static_cast<int *>(user);
  return -1;
}

TEST_F(preview_test, a_rendering_asks_once_per_tile_and_a_record_cannot_inflate_past_its_size) {
  std::string ps = file("page.ps", k_page);
  qvpreview_class cache;
  open_cache(cache, ps);
  int asked = 0;
  EXPECT_EQ(cache.create_preview(0, -1, 60, stop_at_first_question, &asked), RES_USER_ABORT);
  EXPECT_EQ(asked, 1);
  // the cancelled resolution renders again on the next request
  kept k;
  ASSERT_EQ(cache.create_preview(0, -1, 60, keep, &k), 0) << log_text();
  ASSERT_NE(k.request, nullptr);
  qvpreview_image *img = nullptr;
  qvpreview_page rec = k.request->record;
  ASSERT_EQ(cache.read_thumbnail_from_file(k.request->file, -1, 60, &rec, &img), 0);
  qvpreview_free_image(img);
  rec.bitmap_during_callback = nullptr;
  rec.tile_size[0] += 4;  // a tile that would fill more than its image
  EXPECT_EQ(cache.read_thumbnail_from_file(k.request->file, -1, 60, &rec, &img), RES_END_OF_DATA);
  rec = k.request->record;
  rec.compressed_size[0] /= 2;  // a cut tile
  EXPECT_EQ(cache.read_thumbnail_from_file(k.request->file, -1, 60, &rec, &img), RES_END_OF_DATA);
  EXPECT_EQ(cache.read_thumbnail_from_file(k.request->file, 1, 60, &rec, &img), RES_BAD_DATA);
  EXPECT_EQ(img, nullptr);
  delete k.request;
}

}  // namespace

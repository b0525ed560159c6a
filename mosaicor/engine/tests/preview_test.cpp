// test-labels: preview
// The print job facade and the preview cache: an XML job printed to the image printer,
// the tile layout, cached preview levels against Ghostscript's own renders, and two
// threads asking for one page.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/os/core.h"
#include "core/os/files.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvpreview.h"
#include "mosaicor/engine/tests/render_fixture.h"
#include "platform/answers.h"
#include "platform/spooler.h"
#include "platform/win32.h"

namespace {

// An A4 page of flat colour areas and a disc, the shapes a preview has to keep.
const char *k_page =
    "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
    "1 0 0 setrgbcolor 60 500 200 250 rectfill\n"
    "0 0.6 0.2 setrgbcolor 300 120 240 300 rectfill\n"
    "0.1 0.2 0.9 setrgbcolor 200 620 120 0 360 arc fill\n"
    "0.3 setgray 0 0 595 60 rectfill\n"
    "showpage\n";

class preview_test : public rendertest::render_test {
 protected:
  void SetUp() override {
    render_test::SetUp();
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer("name=Image Out\ndriver=Image_TIFF_Orvantis14000009\nport=FILE:", &error), 0)
        << error;
  }
  // the window's job record of a command-line job on the image printer
  qvfilter_args job_args(const std::string &ps, const std::string &output) {
    qvfilter_args a;
    qvfilter_default_args(&a);
    ps_path = ps;
    out_path = output;
    a.psfile = ps_path.c_str();
    a.options = "PrinterDriver=Image_TIFF Resolution=150x150dpi";
    a.output_mode = QVFILTER_OUT_FILE;
    a.output = out_path.c_str();
    a.jobname = "job";
    a.user = "user";
    a.printer = "Image Out";
    a.queue = "0009";
    a.copies = 1;
    return a;
  }
  // a cache of the sample page
  void open_cache(qvpreview_class &cache, const std::string &ps) {
    ASSERT_EQ(cache.init(), 0);
    cache.set_source(ps.c_str());
    ASSERT_EQ(cache.set_page_size(8264, 11694), 0);
    ASSERT_EQ(cache.set_preview_table(nullptr), 0);
  }
  std::string ps_path, out_path;
};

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
  std::string xml = file("job.xml",
                         "<?xml version=\"1.0\"?>\n<Dokument>\n<Page>\n"
                         "<PaperDimensions><width>827</width><height>1169</height></PaperDimensions>\n"
                         "<PageElement><Type>TIFF</Type><SourceFilePath>" + root + "/grey.tif</SourceFilePath>"
                         "<ImageDimensions><Basewidth>100</Basewidth><Baseheight>100</Baseheight><Width>100</Width>"
                         "<Height>100</Height><XPos>100</XPos><YPos>100</YPos></ImageDimensions></PageElement>\n"
                         "</Page>\n</Dokument>\n");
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

struct kept {
  qvpreview_request *request = nullptr;
  int waits = 0;
};
int keep(int, int progress, void *user, qvpreview_request *q) {
  kept *k = static_cast<kept *>(user);
  if (progress < 0) {
    ++k->waits;
    return 1;
  }
  delete k->request;
  k->request = q;
  return 1;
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

TEST_F(preview_test, two_threads_asking_for_one_page_render_it_once_and_both_read_it) {
  std::string ps = file("page.ps", k_page);
  qvpreview_class cache;
  open_cache(cache, ps);
  kept a, b;
  int ra = 1, rb = 1;
  std::thread first([&] { ra = cache.create_preview(0, -1, 120, keep, &a); });
  std::thread second([&] { rb = cache.create_preview(0, -1, 120, keep, &b); });
  first.join();
  second.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  ASSERT_NE(a.request, nullptr);
  ASSERT_NE(b.request, nullptr);
  std::string log = log_text();
  size_t created = 0;
  for (size_t at = log.find(": creating new"); at != std::string::npos; at = log.find(": creating new", at + 1)) ++created;
  EXPECT_EQ(created, 1u);
  EXPECT_NE(log.find("create_preview(page 0, dpi 120) : using existing"), std::string::npos);
  qvpreview_image *ia = cache.get_preview(a.request, 120), *ib = cache.get_preview(b.request, 120);
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  ASSERT_EQ(ia->height, ib->height);
  EXPECT_EQ(memcmp(ia->display, ib->display, static_cast<size_t>(ia->bytes_per_line) * ia->height), 0);
  qvpreview_free_image(ia);
  qvpreview_free_image(ib);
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

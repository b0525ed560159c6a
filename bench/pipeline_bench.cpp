// An A4 page at 1440 x 720 dpi with six inks, from RGB lines through the print access
// to printer data (counted, not stored): the sample Epson photo printer of data/ on
// premium glossy paper (2-bit dots, microweave). Reports the page time and the peak
// memory of the process; the memory is bounded by the line and driver buffers, not by
// the page. The colour tables come from the real colour engine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

struct core_env {
  core_env() {
    root = orvtest::fresh_root();
    setenv("PLATFORM_ADMIN", "1", 1);
    platform::install_machine(platform::install_options());
    core_startup("bench.log");
    g_os->set_log_output(0);
    char dir[OS_PATH_SIZE];
    g_os->get_data_dir(dir);
    orvtest::copy_data(std::string(dir), {"printers", "colors"});
  }
  ~core_env() {
    core_shutdown(nullptr);
    orvtest::remove_tree(root);
  }
  std::string root;
};

// the printer data's length and a hash of it (FNV-1a), to see that a change left the
// data as it was
struct data_sum {
  uint64_t bytes = 0;
  uint32_t hash = 2166136261u;
};

int32_t count_bytes(const void *data, uint32_t n, void *user) {
  data_sum *d = static_cast<data_sum *>(user);
  d->bytes += n;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (uint32_t i = 0; i < n; ++i) d->hash = (d->hash ^ p[i]) * 16777619u;
  return 0;
}

// lines: the page's lines that are sent (0: all); the rest of the page stays white
void print_photo_page(benchmark::State &state, int lines) {
  static core_env env;
  // a photo-like page: smooth gradients in all three components
  std::vector<uint8_t> line;
  data_sum sum;
  for (auto _ : state) {
    pdrive p;
    strcpy(p.doc.description_name, "Epson_StylusPhoto1400");
    int rc = p.begin_access_callback(count_bytes, &sum);
    if (!rc) rc = p.begin_document();
    p.page.page_number = 1;
    p.page.color_mode = 2;   // RGB
    p.page.pagesize_id = 1;  // A4
    p.page.paper_id = 2;     // premium glossy photo paper
    p.page.quality_id = 2;   // photo, 1440 x 720 dpi
    // sRGB input, relative colorimetric with black-point compensation; the colour
    // engine builds the page's table from the sample's patch data (in this one
    // iteration: the page time holds the table's generation)
    color_params adjust;
    table_class::default_color_params(&adjust);
    adjust.profile.colorspace = 5;
    adjust.profile.intent = 7;
    p.set_color_params(&adjust);
    if (!rc) rc = p.begin_page();
    if (rc || p.page.dither_dpi_x != 1440 || p.page.dither_dpi_y != 720) {
      state.SkipWithError("page start failed");
      break;
    }
    const int width = p.page.line_width, height = p.page.page_height;
    const int sent = lines > 0 && lines < height ? lines : height;
    line.resize(static_cast<size_t>(width) * 3);
    for (int y = 0; y < sent; ++y) {
      for (int x = 0; x < width; ++x) {
        line[3 * x] = static_cast<uint8_t>(x * 255 / width);
        line[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
        line[3 * x + 2] = static_cast<uint8_t>((x + y) & 0xFF);
      }
      p.request.format = PDRIVE_RGB;
      p.request.data = line.data();
      p.request.width = width;
      p.request.dest_width = width;
      p.request.x_offset = 0;
      p.request.line_count = 1;
      if (p.send_data()) {
        state.SkipWithError("line failed");
        break;
      }
    }
    p.end_page();
    p.end_document();
    p.end_access();
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["bytes"] = static_cast<double>(sum.bytes) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["data_hash"] = static_cast<double>(sum.hash);
  state.SetLabel("Epson_StylusPhoto1400");
}

void BM_page_a4_1440x720_six_inks(benchmark::State &state) { print_photo_page(state, 0); }
BENCHMARK(BM_page_a4_1440x720_six_inks)->Unit(benchmark::kSecond)->Iterations(1);

// The page's top 360 lines (half an inch) only: a run short enough for an instruction
// count under valgrind --tool=callgrind (--benchmark_filter=band).
void BM_band_a4_1440x720_six_inks(benchmark::State &state) { print_photo_page(state, 360); }
BENCHMARK(BM_band_a4_1440x720_six_inks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// An A4 page at 1440 x 720 dpi with six inks, from RGB lines through the print access
// to printer data (counted, not stored). Reports the page time and the peak memory of
// the process; the memory is bounded by the line and driver buffers, not by the page.
// The driver is the Epson one when the core has it, else the image-file driver (whose
// 8-bit channels skip the dot dithering).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

struct core_env {
  core_env() {
    root = orvtest::fresh_root();
    platform::install_machine(platform::install_options());
    core_startup("bench.log");
    g_os->set_log_output(0);
  }
  ~core_env() {
    core_shutdown(nullptr);
    orvtest::remove_tree(root);
  }
  std::string root;
};

int32_t count_bytes(const void *, uint32_t n, void *user) {
  *static_cast<uint64_t *>(user) += n;
  return 0;
}

void BM_page_a4_1440x720_six_inks(benchmark::State &state) {
  static core_env env;
  int rc = 0;
  printer_class *probe = pdrive_new_driver("Epson", &rc);
  const bool epson = probe != nullptr;
  delete probe;
  orvtest::fixture_printer printer;
  orvtest::fixture_default(&printer, epson ? "Epson" : "Image", epson ? "SP-R2400" : "RAW", 8268, 11693, 720, 6,
                           epson ? 2 : 8);
  printer.page.printer_dpi_x = printer.page.dither_dpi_x = printer.page.color_dpi_x = 1440;
  printer.page.app_dpi_x = 1440;
  orvtest::install_fixture(printer);
  const int width = 8268 * 1440 / 1000, height = 11693 * 720 / 1000;
  // a photo-like page: smooth gradients in all three components
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
  uint64_t bytes = 0;
  for (auto _ : state) {
    pdrive p;
    strcpy(p.doc.description_name, "bench");
    if (p.begin_access_callback(count_bytes, &bytes) || p.begin_document() || p.begin_page()) {
      state.SkipWithError("page start failed");
      break;
    }
    for (int y = 0; y < height; ++y) {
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
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetLabel(epson ? "Epson" : "Image (8-bit channels, no dot dithering)");
  orvtest::remove_fixture();
}
BENCHMARK(BM_page_a4_1440x720_six_inks)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

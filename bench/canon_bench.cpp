// Lines per second of the Canon driver on a letter-wide page: line mode, band mode and
// the S200 and i320 soft weaves, 1 bit a dot at 20 % coverage.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/drivers/canon_class.h"
#include "core/os/core.h"

namespace {

// Times whole small jobs through canon_class with synthetic 1-bit data for four inks, while the
// port callback drops the output and returns 0. The dot patterns are built once before timing.
// Each iteration then uses a fresh driver in the order begin_document, begin_page, 600 print_line
// calls, end_page, end_document, so set-up and closing count too.
int32_t discard(const void *, uint32_t, void *) { return 0; }

void bm_canon_page(benchmark::State &state) {
  static const struct {
    const char *model;
    int level, dpi;
  } modes[] = {{"BJC-GENERIC", 2, 600}, {"iP4500", 4, 600}, {"S200", 2, 720}, {"i320", 3, 600}};
  const auto &m = modes[state.range(0)];
  if (!g_os) {
    g_os = new os_class();
    g_support = new support_class();
    g_os->set_log_output(0);
  }
  // 8.5 inches in dots: 5100 at 600 dpi, 6120 at 720. The line count stays at 600 whatever the
  // resolution.
  const int pixels = 85 * m.dpi / 10, lines = 600;
  docinfo doc = {};
  pageinfo page = {};
  channelinfo ch = {};
  strcpy(doc.module, "Canon");
  strcpy(doc.printer_id, m.model);
  doc.driver_params[0] = 2, doc.driver_params[1] = m.level;
  page.width = 8500, page.height = 11000;
  page.min_margin_left = page.min_margin_right = page.min_margin_top = page.min_margin_bottom = 125;
  page.printer_dpi_x = page.printer_dpi_y = page.dither_dpi_x = page.dither_dpi_y = m.dpi;
  page.printer_line_width = pixels;
  ch.numchannels = ch.orgchannels = 4;
  const uint8_t inks[4] = {CANON_K, CANON_C, CANON_M, CANON_Y};
  for (int c = 0; c < 4; ++c) ch.channel[c].ink = inks[c], ch.channel[c].bits = 1, ch.channel[c].planes = 1, ch.channel[c].level_count = 2;
  // Rounds up to whole bytes: 5100 dots need 638 bytes, whose last 4 bits are padding.
  const size_t bytes = static_cast<size_t>(pixels + 7) / 8;
  std::vector<std::vector<uint8_t>> data(4 * 64, std::vector<uint8_t>(bytes));
  std::mt19937 gen(3);
  for (auto &l : data)
    for (size_t x = 0; x < bytes * 8; ++x)
      if (gen() % 100 < 20) l[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  port_class port;
  port.open_callback(discard, nullptr);
  for (auto _ : state) {
    canon_class d;
    d.begin_document(&port, &doc);
    d.begin_page(&page, &ch);
    for (int y = 0; y < lines; ++y) {
      z_pass z;
      memset(&z, 0, sizeof z);
      z.numchannels = 4;
      // print_line gets writable pointers, so each line hands over copies and the shared patterns
      // stay unchanged between iterations. The copying is part of the measured time.
      std::vector<uint8_t> copy[4];
      for (int c = 0; c < 4; ++c) {
        copy[c] = data[static_cast<size_t>((y % 64) * 4 + c)];
        z.channel[c].info = ch.channel[c];
        z.channel[c].length = static_cast<uint32_t>(bytes);
        z.channel[c].data = copy[c].data();
      }
      d.print_line(&z);
    }
    d.end_page();
    d.end_document();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
  state.SetLabel(m.model);
}
// Each Arg is an index into modes, so a new entry there needs its own Arg here.
BENCHMARK(bm_canon_page)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

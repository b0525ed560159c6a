// Throughput of the line encoders and the port cache on printer-sized lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/raster/printer_class.h"

namespace {

// A 13-inch line at 1440 dpi, 2 bits per dot: dashes, flat runs and noise.
std::vector<uint8_t> sample_line(int kind) {
  // 13 inches x 1440 dots x 2 bits are 37440 bits, so 4680 bytes.
  std::vector<uint8_t> v(4680);
  // The fixed seed gives the same noise on each call, so figures of different runs compare.
  srand(7);
  for (size_t i = 0; i < v.size(); ++i) {
    if (kind == 0) v[i] = static_cast<uint8_t>(rand());
    // Flat runs of 40 bytes: bytes 0 to 39 are 0x55, 40 to 79 are 0, and so on.
    if (kind == 1) v[i] = static_cast<uint8_t>((i / 40) & 1 ? 0 : 0x55);
    // Seven-byte period: three 0xFF, then i % 5; bytes 3 to 6 are 3, 4, 0, 1.
    if (kind == 2) v[i] = static_cast<uint8_t>((i % 7) < 3 ? 0xFF : (i % 5));
  }
  return v;
}

void bm_packbits(benchmark::State &state) {
  auto line = sample_line(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(printer_class::compress_buffer_size(static_cast<uint32_t>(line.size())));
  for (auto _ : state) {
    benchmark::DoNotOptimize(printer_class::byterun1compress(static_cast<uint32_t>(line.size()), line.data(), out.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
}
BENCHMARK(bm_packbits)->Arg(0)->Arg(1)->Arg(2);

void bm_deltarow(benchmark::State &state) {
  auto a = sample_line(2), b = sample_line(1);
  std::vector<uint8_t> seed = a, out(printer_class::deltarow_buffer_size(static_cast<uint32_t>(a.size())));
  int flip = 0;
  for (auto _ : state) {
    // flip becomes 1 first, so the passes take b, a, b, a. The seed stays equal to a: every second
    // row is identical to it, the others differ.
    const auto &now = (flip ^= 1) ? b : a;
    benchmark::DoNotOptimize(
        printer_class::deltarow_compress(1, static_cast<uint32_t>(now.size()), seed.data(), now.data(), out.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * a.size());
}
BENCHMARK(bm_deltarow);

void bm_pwg(benchmark::State &state) {
  auto line = sample_line(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(printer_class::pwg_buffer_size(static_cast<uint32_t>(line.size())));
  for (auto _ : state) {
    // Rounds down to whole 3-byte pixels; 4680 divides evenly, so no byte is left out.
    benchmark::DoNotOptimize(printer_class::pwg_compress(static_cast<uint32_t>(line.size() / 3 * 3), 3, line.data(), out.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
}
BENCHMARK(bm_pwg)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

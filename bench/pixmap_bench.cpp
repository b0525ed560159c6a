// Reading a 100-Mpx page stream (10000 x 10000, 8-bit RGB and CMYK) through the callback
// source, as the job engine reads Ghostscript's pipe in 64 KB pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

namespace {

// A synthetic page is kept as one header and one row, and feed hands it out piece by piece as if
// all rows existed, so a page of up to 400 MB needs little memory. read_page attaches feed to a
// pixmap_class, opens it and pulls every scanline, which makes the pixmap call back for more
// bytes. The position in the stream is the state that links the calls, and it has to return to 0
// before each pass. A plain memcpy benchmark gives the cost of the copying for comparison.
struct stream {
  std::string header;
  std::vector<unsigned char> row;  // every row of the page is the same
  int rows;
  size_t pos;  // bytes handed out
  size_t total() const { return header.size() + row.size() * static_cast<size_t>(rows); }
};

int feed(void *buffer, int length, void *user) {
  stream *s = static_cast<stream *>(user);
  // The end of the stream is reported as -1; up to then a call returns at least one byte for a
  // positive length.
  if (s->pos >= s->total()) return -1;
  if (length > 65536) length = 65536;
  unsigned char *out = static_cast<unsigned char *>(buffer);
  int done = 0;
  // One piece may cross from the header into the first row and over row ends, so the loop copies
  // up to the next boundary each time.
  while (done < length && s->pos < s->total()) {
    size_t at;
    const unsigned char *src;
    size_t left;
    if (s->pos < s->header.size()) {
      at = s->pos;
      src = reinterpret_cast<const unsigned char *>(s->header.data()) + at;
      left = s->header.size() - at;
    } else {
      // Wraps the position into the single stored row. With the 19-byte RGB header and 30000-byte
      // rows, position 30029 is byte 10 of the second row.
      at = (s->pos - s->header.size()) % s->row.size();
      src = s->row.data() + at;
      left = s->row.size() - at;
    }
    size_t n = std::min(left, static_cast<size_t>(length - done));
    memcpy(out + done, src, n);
    done += static_cast<int>(n);
    s->pos += n;
  }
  return done;
}

// The samples must agree with the header, since they set the row length that the reader expects: 3
// for P6, 4 for DEPTH 4, 1 for P5.
void read_page(benchmark::State &state, const char *header, int samples) {
  if (!g_os) {
    g_os = new os_class();
    g_support = new support_class();
    g_os->set_log_output(0);
  }
  const int w = 10000, h = 10000;
  stream s;
  s.header = header;
  s.rows = h;
  s.row.resize(static_cast<size_t>(w) * samples);
  for (size_t i = 0; i < s.row.size(); ++i) s.row[i] = static_cast<unsigned char>(i * 7);
  size_t bytes = 0;
  for (auto _ : state) {
    // Without the rewind a second iteration would meet the end of the stream at once.
    s.pos = 0;
    pixmap_class pm;
    pm.attach_callback(feed, &s);
    if (pm.open() != 0) {
      state.SkipWithError("open failed");
      break;
    }
    unsigned sum = 0;
    // One byte of each line goes into the sum so that the reads have a visible result. The index
    // stays below 10000, which even the one-sample row holds.
    for (int y = 0; y < h; ++y) sum += pm.get_scanline()[y % w];
    benchmark::DoNotOptimize(sum);
    pm.close();
    pm.detach();
    bytes += s.total();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_pixmap_stream_rgb_100mpx(benchmark::State &state) { read_page(state, "P6\n10000 10000\n255\n", 3); }
void BM_pixmap_stream_cmyk_100mpx(benchmark::State &state) {
  read_page(state, "P7\nWIDTH 10000\nHEIGHT 10000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", 4);
}
void BM_pixmap_stream_grey_100mpx(benchmark::State &state) { read_page(state, "P5\n10000 10000\n255\n", 1); }

// the cost of the producer alone: one copy of every byte into a line
void BM_copy_only_rgb_100mpx(benchmark::State &state) {
  std::vector<unsigned char> row(30000), line(30000);
  for (auto _ : state) {
    for (int y = 0; y < 10000; ++y) memcpy(line.data(), row.data(), row.size());
    benchmark::DoNotOptimize(line.data());
  }
  // 10000 rows of 30000 bytes each.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 300000000);
}

}  // namespace

BENCHMARK(BM_pixmap_stream_rgb_100mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixmap_stream_cmyk_100mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixmap_stream_grey_100mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_only_rgb_100mpx)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

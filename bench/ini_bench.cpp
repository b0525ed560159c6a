// Parsing and writing of a large ini-syntax file, the checksum and the scrambler.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/ini.h"

namespace {

// Measures loading and writing an inifile, the checksum, and a cryptstring and uncryptstring round
// trip. Every benchmark calls start_core first: the first call creates the global g_os and
// g_support with error and log output off, and later calls return at once, so any subset can run
// in any order.
void start_core() {
  if (g_os) return;
  g_os = new os_class;
  g_support = new support_class;
  g_os->set_error_output(0);
  g_os->set_log_output(0);
}

// about 1.3 MB: 500 sections of 40 items with numbers, texts and a byte run
std::string big_file() {
  std::string text;
  for (int s = 0; s < 500; ++s) {
    text += "[Section" + std::to_string(s) + "]\r\n";
    for (int i = 0; i < 40; ++i) {
      // For s = 3 and i = 2 the line reads Item2 = 6, "text, with \"quotes\"", plain; the
      // backslashes are in the file itself.
      text += "Item" + std::to_string(i) + " = " + std::to_string(s * i) + ", \"text, with \\\"quotes\\\"\", plain\r\n";
    }
    text += "Curve=\x01\x08";
    // The explicit length is needed because the run starts with a zero byte, where a plain C
    // string would end.
    text += std::string("\x00\x20\x40\x60\x80\xa0\xc0\xff", 8);
    text += "\r\n";
  }
  return text;
}

void BM_ini_parse(benchmark::State &state) {
  start_core();
  std::string text = big_file();
  for (auto _ : state) {
    // A new object for each pass, so no parse meets earlier contents; its construction and
    // destruction are timed too.
    inifile f;
    benchmark::DoNotOptimize(f.load(text.data(), static_cast<uint32_t>(text.size()), "bench (text)"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ini_parse);

void BM_ini_write(benchmark::State &state) {
  start_core();
  std::string text = big_file();
  inifile f;
  f.load(text.data(), static_cast<uint32_t>(text.size()), "bench (text)");
  // The process id keeps runs at the same time from writing to one file.
  std::string path = "/tmp/ini_bench_" + std::to_string(getpid()) + ".ini";
  for (auto _ : state) benchmark::DoNotOptimize(f.write(path.c_str()));
  unlink(path.c_str());
  // Counts the bytes of the source text, not of the file written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ini_write);

void BM_checksum(benchmark::State &state) {
  start_core();
  std::string data(1 << 20, 'q');
  for (auto _ : state) benchmark::DoNotOptimize(g_support->checksum(data.data(), static_cast<uint32_t>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_checksum);

void BM_scramble_round_trip(benchmark::State &state) {
  start_core();
  for (auto _ : state) {
    // uncryptstring gets a writable buffer, so each pass scrambles a fresh string.
    std::string stored = g_support->cryptstring("a password of some length");
    benchmark::DoNotOptimize(g_support->uncryptstring(stored.data()));
  }
}
BENCHMARK(BM_scramble_round_trip);

}  // namespace
BENCHMARK_MAIN();

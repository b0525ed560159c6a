// qvjob printing an A4 RGB TIFF (300 dpi, 2480 x 3508) to the sample Epson photo printer
// at 1440 x 720 dpi on premium glossy paper: the program as users start it, timed from
// start to exit, with the child's peak memory. The memory is bounded by the lines and the
// driver's buffers, not by the image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

// Measures the qvjob program from outside: a fixture sets up a machine root and writes a test
// TIFF, then each iteration spawns the program, waits for its exit and reads its resource usage.
// The fixture must come first, because the environment it sets is handed to the child through
// environ. A failed start or a non-zero exit turns the result into an error; otherwise the peak
// memory and the size of the output file are reported.
extern char **environ;

namespace {

// The benchmark holds this as a static object: it is set up once, outside the timed loop, and the
// directory tree is removed when the process exits.
struct qvjob_env {
  qvjob_env() {
    root = orvtest::fresh_root();
    setenv("PLATFORM_ADMIN", "1", 1);
    platform::install_machine(platform::install_options());
    const std::string install = root + "/Program Files/Kalmoor/Orvantis";
    orvtest::copy_data(install, {"printers", "colors", "locale"});
    image = root + "/a4.tif";
    TIFF *t = TIFFOpen(image.c_str(), "w");
    const uint32_t w = 2480, h = 3508;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A strip is 16 rows of 7440 bytes, 119040 bytes, so a reader can take the image in small
    // pieces.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The product stays far below the 32-bit limit; the last column gives 2479 * 255 / 2480 =
        // 254.
        row[3 * x] = static_cast<uint8_t>(x * 255 / w);
        row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h);
        row[3 * x + 2] = static_cast<uint8_t>((x + y) & 0xFF);
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing writes the TIFF directory; the child could not read the file before that.
    TIFFClose(t);
  }
  ~qvjob_env() { orvtest::remove_tree(root); }
  std::string root, image;
};

void BM_qvjob_a4_tiff_to_epson_1440x720(benchmark::State &state) {
  static qvjob_env env;
  const std::string out = env.root + "/a4.prn";
  std::vector<std::string> args = {QVJOB_PROGRAM, "-dEpson_StylusPhoto1400", "-q2", "-m2", "-f1", "-v0", env.image, out};
  std::vector<char *> argv;
  // argv points into the strings of args, so args must not change or go out of scope before the
  // spawn. The closing null pointer is required by posix_spawn.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  long peak_kb = 0;
  for (auto _ : state) {
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard error is discarded; its standard output stays that of the benchmark.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("qvjob cannot be started");
      break;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    struct rusage usage;
    // wait4 reports the usage of this one child, so the benchmark's own memory does not enter the
    // figure.
    wait4(pid, &status, 0, &usage);
    // Death by a signal counts as a failure too, not just a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("qvjob failed");
      break;
    }
    if (usage.ru_maxrss > peak_kb) peak_kb = usage.ru_maxrss;
  }
  // Zeroed first, so a missing output file shows as 0 bytes.
  struct stat st = {};
  stat(out.c_str(), &st);
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["bytes"] = static_cast<double>(st.st_size);
  state.SetLabel("Epson_StylusPhoto1400, 2480 x 3508 RGB TIFF");
}
// The child's work appears in the real time, not in the CPU time of the benchmark's own thread.
BENCHMARK(BM_qvjob_a4_tiff_to_epson_1440x720)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

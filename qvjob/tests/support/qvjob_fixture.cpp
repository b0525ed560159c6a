/*
 * Runs the qvjob executable for a test and turns what it leaves behind into values a test can
 * compare. The child's standard error goes through a file under the test's root, read back once
 * the child has ended; its standard output stays the test's own. TIFF pages are decoded separately
 * into packed RGB bytes.
 */
#include "qvjob/tests/support/qvjob_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char **environ;

namespace qvjobtest {

// Pages are appended, so those decoded before a failure stay in the vector; with several pages,
// dpi ends as the last resolution found.
bool read_tiff(const std::string &path, std::vector<rgb_image> &pages, double *dpi) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    float xres = 0;
    if (dpi && TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres)) *dpi = xres;
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // Top-left orientation makes row 0 the top row, as at() expects: in a 10-pixel-wide page,
    // pixel (2, 1) starts at byte 36.
    if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      TIFFClose(t);
      return false;
    }
    rgb_image page;
    page.width = static_cast<int>(w), page.height = static_cast<int>(h);
    page.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
      page.rgb[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
      page.rgb[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
      page.rgb[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return true;
}

void qvjob_test::SetUp() {
  machine_test::SetUp();
  orvtest::copy_data(install_dir(), {"printers", "colors", "locale"});
}

run_result qvjob_test::run(const std::vector<std::string> &args, const std::string &stdin_path) {
  run_result r;
  const char *bin = getenv("ORV_BINARY_ROOT");
  const std::string program = std::string(bin ? bin : ".") + "/qvjob/qvjob";
  const std::string err_path = root + "/qvjob.err";
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Without a file, the child reads end-of-file at once instead of the test's own input.
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
  // the sanitizers' reports of the child go to its standard error like everything else
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit status 3 gives 3; death by a signal gives -1, the same code as a failed spawn.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = orvtest::read_file(err_path);
  return r;
}

std::string qvjob_test::program_log() { return orvtest::read_file(config_dir() + "/log/orvantis.log"); }

}  // namespace qvjobtest

/*
 * Gives the rendering tests their image files, pixel operations and child processes. Images are
 * held as rows of interleaved 8-bit samples; TIFF and binary PPM files are read into that form,
 * and it can be written back as RGB TIFF, cropped or turned. A reference page is made by running
 * Ghostscript through the process helper and reading the PPM it leaves in the test's root.
 * Failures come back as empty images, false or a nonzero status, so callers have to check the
 * result.
 */
#include "mosaicor/engine/tests/render_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace rendertest {

// Always writes three samples a pixel. If the file cannot be opened it returns without a report,
// and no image is written.
void write_tiff(const std::string &path, const image &img, int dpi) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // With a dpi of 0 or less the file carries no resolution tags.
  if (dpi > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  std::vector<uint8_t> row(static_cast<size_t>(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
    // A one-sample image has its grey value repeated in R, G and B; any other image must have at
    // least three samples.
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = img.at(x, y)[img.samples == 1 ? 0 : c];
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

void flat_tiff(const std::string &path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  image img;
  img.width = w, img.height = h, img.samples = 3;
  img.data.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < img.data.size(); i += 3) img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b;
  write_tiff(path, img);
}

// Reads pages until one is not 8-bit with three samples; the pages before it are kept. A file that
// cannot be opened gives an empty list.
std::vector<image> read_tiff_pages(const std::string &path) {
  std::vector<image> pages;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  do {
    image img;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter fills in 1 when the tag is absent, so such a page fails the test below.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    if (spp != 3 || bps != 8) break;
    img.width = static_cast<int>(w), img.height = static_cast<int>(h), img.samples = 3;
    img.data.resize(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, img.data.data() + static_cast<size_t>(y) * w * 3, y, 0);
    pages.push_back(std::move(img));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

bool read_ppm(const std::string &path, image *out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  f >> magic;
  if (magic != "P6") return false;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    f >> std::ws;
    // Comment lines may stand before each of the three header numbers.
    while (f.peek() == '#') {
      std::string comment;
      std::getline(f, comment);
      f >> std::ws;
    }
    f >> values[i];
  }
  out->width = values[0], out->height = values[1];
  int maxval = values[2];
  // Exactly one whitespace byte separates the header from the samples. Skipping more would swallow
  // a first sample whose value happens to be 10 or 32.
  f.get();
  out->samples = 3;
  out->data.resize(static_cast<size_t>(out->width) * out->height * 3);
  f.read(reinterpret_cast<char *>(out->data.data()), static_cast<std::streamsize>(out->data.size()));
  // False for a short file or a maximum other than 255, though the image has been filled by then.
  return static_cast<bool>(f) && maxval == 255;
}

// Nothing is clipped: the rectangle must lie wholly inside the source image.
image crop(const image &in, int x, int y, int width, int height) {
  image o;
  o.width = width, o.height = height, o.samples = in.samples;
  o.data.resize(static_cast<size_t>(width) * height * in.samples);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i)
      std::copy(in.at(x + i, y + j), in.at(x + i, y + j) + in.samples,
                o.data.begin() + (static_cast<size_t>(j) * width + i) * in.samples);
  return o;
}

// Takes 0, 90, 180 or 270 degrees counter-clockwise. In a 3 by 2 image the top right pixel (2, 0)
// goes to (0, 0) for 90, to (0, 1) for 180 and to (1, 2) for 270.
image turn(const image &in, int rotation) {
  if (rotation == 0) return in;
  image o;
  bool swap = rotation == 90 || rotation == 270;
  o.width = swap ? in.height : in.width;
  o.height = swap ? in.width : in.height;
  o.samples = in.samples;
  o.data.resize(in.data.size());
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      int nx, ny;
      if (rotation == 90) {
        // counter-clockwise: the top right corner comes to the top left
        nx = y, ny = in.width - 1 - x;
      } else if (rotation == 180) {
        nx = in.width - 1 - x, ny = in.height - 1 - y;
      } else {
        nx = in.height - 1 - y, ny = x;
      }
      std::copy(in.at(x, y), in.at(x, y) + in.samples, o.data.begin() + (static_cast<size_t>(ny) * o.width + nx) * in.samples);
    }
  return o;
}

// Returns the exit status, 128 plus the signal number for a killed program (signal 9 gives 137),
// or -1 when it could not be started. The first argument must be a path, as posix_spawn does not
// search PATH.
int run(const std::vector<std::string> &argv, std::string *out, const std::string &input) {
  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  // If the program kept the write end of its own input, it would never see the end of that input.
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The read loop below ends only when no process holds this write end any more, so the parent
  // gives up its copy.
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(in_pipe[1]);
    return -1;
  }
  // the input goes in from a thread of its own while the output is read here
  std::string data = input;
  // A forked child does the writing. With one process doing both, a large input and a large output
  // could fill both pipes and leave each side waiting for the other.
  pid_t writer = fork();
  if (writer == 0) {
    close(out_pipe[0]);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(in_pipe[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // With the parent's copy closed, the program sees the end of its input once the writer exits.
  close(in_pipe[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(writer, nullptr, 0);
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string build_program(const std::string &relative) {
  const char *b = getenv("ORV_BINARY_ROOT");
  return std::string(b ? b : ".") + "/" + relative;
}

// The base class comes first because the directories used here are its own; the core is restarted
// last, when Ghostscript and the profile are in place.
void render_test::SetUp() {
  engine_test::SetUp();
  namespace fs = std::filesystem;
  orvtest::install_ghostscript(install_dir());
  // the CMYK soft-proof profile the installation puts into ConfigDir
  fs::copy_file("/usr/share/color/icc/ghostscript/default_cmyk.icc", config_dir() + "/ISOcoated_v2_eci.icc",
                fs::copy_options::overwrite_existing);
  restart_core();
}

// First and last page are the same, so one page is rendered. Each call overwrites the same
// reference file, and a failed run returns an empty image without reading it.
image render_test::gs_render(const std::string &ps, int dpi, int page) {
  std::string out = root + "/reference.ppm";
  std::vector<std::string> argv = {"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-dUseFastColor",
                                   "-sDEVICE=ppmraw", "-r" + std::to_string(dpi), "-dFirstPage=" + std::to_string(page),
                                   "-dLastPage=" + std::to_string(page), "-sOutputFile=" + out, ps};
  image img;
  if (run(argv) == 0) read_ppm(out, &img);
  return img;
}

}  // namespace rendertest

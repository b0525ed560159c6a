// test-labels: engine integrity
// A job's output: a page of the image-file printer to a file, standard output and a raw
// job on the emulated spooler, each read back by libtiff; refused outputs; and the
// console road's exit codes, run as the program.
#include <fcntl.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mosaicor/engine/tests/engine_fixture.h"
#include "mosaicor/engine/tests/render_fixture.h"
#include "platform/spooler.h"

namespace {

using enginetest::engine_test;

const char *const tiff_job = "PrinterDriver=Image_TIFF CustomPageSize=1000x1500 Resolution=150x150dpi";

struct tiff_page {
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0;
  std::vector<uint8_t> first_line;
};

bool read_tiff(const std::string &path, tiff_page *out) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out->width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out->height);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &out->samples);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &out->bits);
  out->first_line.resize(static_cast<size_t>(TIFFScanlineSize(t)));
  bool ok = TIFFReadScanline(t, out->first_line.data(), 0, 0) == 1;
  TIFFClose(t);
  return ok;
}

// Runs the Mosaicor of the build with its arguments and the given standard input (kept
// in a file below root), its standard error into err; its exit code.
int run_mosaicor(const std::string &root, const std::vector<std::string> &args, const std::string &input,
                 std::string *err) {
  std::string program = std::string(getenv("ORV_BINARY_ROOT")) + "/mosaicor/app/OrvantisMosaicor";
  std::string in_path = root + "/stdin.bin", err_path = root + "/stderr.txt";
  orvtest::write_file(in_path, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY), e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(e, 2);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *err = orvtest::read_file(err_path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class output_test : public engine_test {
 protected:
  // opens the output, prints one page of a mid grey through the pipeline and closes it
  int print_grey_page(qvfilter_class *f) {
    int32_t id = -1;
    int rc = f->open_printer(&id);
    if (rc != 0) return rc;
    rc = f->open_printer_driver(0);
    pdrive *p = f->get_pdrive();
    if (rc == 0) {
      p->page.page_number = 1;
      rc = p->begin_page();
    }
    std::vector<uint8_t> line(p && rc == 0 ? static_cast<size_t>(p->page.line_width) * 4 : 0, 0x80);
    for (int y = 0; rc == 0 && y < p->page.page_height; ++y) {
      p->request.format = PDRIVE_RGB;
      p->request.data = line.data();
      p->request.width = p->request.dest_width = p->page.line_width;
      p->request.x_offset = 0;
      p->request.line_count = 1;
      rc = p->send_data();
    }
    if (rc == 0) rc = p->end_page();
    f->close_probe_driver();
    f->close_output();
    return rc;
  }
  void expect_grey_page(const std::string &path) {
    tiff_page page;
    ASSERT_TRUE(read_tiff(path, &page)) << path;
    EXPECT_EQ(page.width, 150u);
    EXPECT_EQ(page.height, 225u);
    EXPECT_EQ(page.bits, 8);
    ASSERT_GE(page.first_line.size(), 3u);
    // the colour tables may move a mid grey, but it stays a grey between black and white
    EXPECT_GT(page.first_line[0], 30);
    EXPECT_LT(page.first_line[0], 230);
  }
  int run_program(const std::vector<std::string> &args, const std::string &input, std::string *err) {
    return run_mosaicor(root, args, input, err);
  }
};

TEST_F(output_test, a_page_reaches_a_file) {
  std::string out = root + "/page.tif";
  qvfilter_class *f = make(tiff_job);
  f->set_output(QVFILTER_OUT_FILE, "", out.c_str(), 0);
  ASSERT_EQ(f->init_job(), 0) << log_text();
  ASSERT_EQ(print_grey_page(f), 0) << log_text();
  expect_grey_page(out);
}

TEST_F(output_test, a_page_reaches_standard_output) {
  std::string out = root + "/stdout.tif";
  qvfilter_class *f = make(tiff_job);
  f->set_output(QVFILTER_OUT_STDOUT, "", "", 0);
  ASSERT_EQ(f->init_job(), 0) << log_text();
  fflush(stdout);
  int saved = dup(1);
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  int rc = print_grey_page(f);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  ASSERT_EQ(rc, 0) << log_text();
  expect_grey_page(out);
}

TEST_F(output_test, a_page_reaches_a_raw_job_on_the_spooler_queue) {
  std::string error;
  ASSERT_EQ(platform::add_emulated_printer("name=Photo Queue\ndriver=Orvantis\n", &error), 0) << error;
  qvfilter_class *f = make(tiff_job);
  f->set_output(QVFILTER_OUT_QUEUE, "Photo Queue", "", 0);
  ASSERT_EQ(f->init_job(), 0) << log_text();
  ASSERT_EQ(print_grey_page(f), 0) << log_text();
  platform::spool_state state = platform::spool_load();
  ASSERT_EQ(state.jobs.size(), 1u);
  EXPECT_EQ(state.jobs[0].document, "job");
  EXPECT_EQ(state.jobs[0].datatype, "RAW");
  EXPECT_EQ(state.jobs[0].id, static_cast<DWORD>(f->get_output_job_id()));
  expect_grey_page(state.jobs[0].spool_file);
}

TEST_F(output_test, outputs_that_cannot_take_the_job_are_refused) {
  int32_t id = 0;
  qvfilter_class *f = make(tiff_job);
  f->set_output(QVFILTER_OUT_QUEUE, "No Such Queue", "", 0);
  ASSERT_EQ(f->init_job(), 0);
  EXPECT_EQ(f->open_printer(&id), RES_NO_FILE);
  EXPECT_EQ(id, -1);
  EXPECT_NE(log_text().find("could not open printer queue"), std::string::npos);
  for (int mode : {QVFILTER_OUT_SOCKET, QVFILTER_OUT_SOCKET_QUEUE}) {
    f = make(tiff_job);
    f->set_output(mode, "", "", 9100);
    ASSERT_EQ(f->init_job(), 0);
    EXPECT_EQ(f->open_printer(&id), RES_NOT_SUPPORTED) << mode;
  }
  f = make(tiff_job);
  f->set_output(QVFILTER_OUT_FILE, "", (root + "/no/such/dir/x.tif").c_str(), 0);
  ASSERT_EQ(f->init_job(), 0);
  EXPECT_EQ(f->open_printer(&id), RES_NO_FILE);
}

TEST_F(output_test, a_short_write_is_a_failure_of_the_callback) {
  FILE *full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(write_bytes("abc", 3, full), RES_WRITE_FAILED);
  fclose(full);
  EXPECT_EQ(write_bytes("abc", 3, nullptr), 0);
  EXPECT_EQ(discard_write_callback("abc", 3, nullptr), 0);
}

TEST_F(output_test, the_status_file_path_names_the_printer_number) {
  ASSERT_EQ(init(tiff_job), 0);
  char *path = filter->get_status_file_path();
  EXPECT_EQ(std::string(path), config_dir() + "/status/printer0007.sta");
  free(path);
}

TEST_F(output_test, console_road_exit_codes_and_an_untouched_output) {
  std::string out = file("earlier.tif", "an earlier print");
  std::string ps = file("job.ps", "%!PS\nshowpage\n");
  std::string err;
  struct row {
    std::vector<std::string> args;
    int code;
    const char *message;
  } rows[] = {
      // nothing stands in for a missing job
      {{"--nogui", "--output=" + out}, QVFILTER_EXIT_USAGE, "no print job given"},
      // a bad option value ends the job before the output is opened
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--options=PrinterDriver=Image_TIFF ColorModel=rgb"},
       QVFILTER_EXIT_NOT_STARTED, "print_job returned 1"},
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--options=PageSize=A4"}, QVFILTER_EXIT_NOT_STARTED,
       "print_job returned 1"},
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--copies=0", "--options=PrinterDriver=Image_TIFF"},
       QVFILTER_EXIT_USAGE, "--copies=0"},
      // a window for a print job needs the job as well
      {{"--output=" + out}, QVFILTER_EXIT_USAGE, "no print job given"},
      // a number that does not parse or lies outside its range, and an unknown option
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--copies=99999999999"}, QVFILTER_EXIT_USAGE,
       "--copies=99999999999 is not"},
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--copies=abc"}, QVFILTER_EXIT_USAGE, "--copies=abc is not"},
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--jobid=12x"}, QVFILTER_EXIT_USAGE, "--jobid=12x is not"},
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--outsocket=-3"}, QVFILTER_EXIT_USAGE, "--outsocket=-3 is not"},
      {{"--nogui", "--psfile=" + ps, "--output=" + out, "--frobnicate"}, QVFILTER_EXIT_USAGE,
       "unknown option '--frobnicate'"},
  };
  for (const row &r : rows) {
    EXPECT_EQ(run_program(r.args, "", &err), r.code) << r.args.back() << err;
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(orvtest::read_file(out), "an earlier print");
  }
}

// with the installation's Ghostscript: the whole job prints, the same job cut off fails
class console_render_test : public rendertest::render_test {};

TEST_F(console_render_test, a_job_cut_off_before_its_end_fails_with_the_print_exit_code) {
  std::string whole = "%!PS\n0.5 setgray 72 72 200 200 rectfill showpage\n";
  std::string out = root + "/out.tif", text;
  std::vector<std::string> args{rendertest::build_program("mosaicor/app/OrvantisMosaicor"), "--nogui", "--stdin",
                                "--output=" + out, "--options=PrinterDriver=Image_TIFF Resolution=150x150dpi"};
  EXPECT_EQ(rendertest::run(args, &text, whole), QVFILTER_EXIT_PRINTED) << text;
  tiff_page page;
  EXPECT_TRUE(read_tiff(out, &page));
  EXPECT_EQ(page.width, 1240u);
  EXPECT_EQ(rendertest::run(args, &text, whole + "0.2 setgray 72 72 200 200 rectf"), QVFILTER_EXIT_PRINT_FAILED)
      << text;
}

// A PDF of one page with the MediaBox given, its cross-reference table at the offsets.
std::string one_page_pdf(const std::string &media_box) {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + media_box + " /Contents 4 0 R >>",
      "<< /Length 26 >>\nstream\n0.5 g 10 10 50 50 re f\n\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < 4; ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t o : at) {
    char line[24];
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Jobs that hold no page, or a page box that is no page, or no PostScript at all: each
// ends at once with an error that names the file and the cause, never as a print.
TEST_F(console_render_test, jobs_without_a_printable_page_are_errors_naming_the_file) {
  const std::string out = root + "/out.tif", options = "--options=PrinterDriver=Image_TIFF Resolution=150x150dpi";
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 251);
  const struct {
    const char *name;
    std::string data;
    int code;
    const char *why;
  } cases[] = {
      {"empty.ps", "", QVFILTER_EXIT_PRINT_FAILED, "has no pages: nothing printed"},
      {"no_pages.ps", "%!PS\n0.5 setgray 72 72 200 200 rectfill\n", QVFILTER_EXIT_PRINT_FAILED,
       "has no pages: nothing printed"},
      {"missing.ps", "<missing>", QVFILTER_EXIT_NOT_STARTED, "cannot be opened"},
      {"garbage.ps", garbage, QVFILTER_EXIT_PRINT_FAILED, "was not printed: render_class: Ghostscript failed"},
      {"zero_box.pdf", one_page_pdf("[0 0 0 0]"), QVFILTER_EXIT_PRINT_FAILED, "the page's MediaBox has no area"},
      {"huge_box.pdf", one_page_pdf("[0 0 14400000 14400000]"), QVFILTER_EXIT_PRINT_FAILED,
       "the page's MediaBox is larger than 14400 x 14400 units"},
      {"nan_box.pdf", one_page_pdf("[0 0 nan 792]"), QVFILTER_EXIT_PRINT_FAILED,
       "the page's MediaBox holds a value that is no number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string job = c.data == "<missing>" ? root + "/" + c.name : file(c.name, c.data);
    std::string text;
    EXPECT_EQ(run_mosaicor(root, {"--nogui", "--psfile=" + job, "--output=" + out, options}, "", &text), c.code) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_NE(text.find(job), std::string::npos) << text;
  }
  // an empty job on standard input is named as such
  std::string text;
  EXPECT_EQ(run_mosaicor(root, {"--nogui", "--stdin", "--output=" + out, options}, "", &text), QVFILTER_EXIT_PRINT_FAILED);
  EXPECT_NE(text.find("the print job on standard input has no pages: nothing printed"), std::string::npos) << text;
  // a box with its corners the other way round is the same page, as PDF readers take it
  EXPECT_EQ(run_mosaicor(root, {"--nogui", "--psfile=" + file("turned_box.pdf", one_page_pdf("[612 792 0 0]")),
                                "--output=" + out, options},
                         "", &text),
            QVFILTER_EXIT_PRINTED)
      << text;
}

TEST_F(output_test, standard_input_is_drained_to_its_end_when_a_job_fails) {
  std::string input(300000, 'x');
  std::string err;
  EXPECT_EQ(run_program({"--nogui", "--stdin", "--stdout", "--options=PrinterDriver=Image_TIFF Dithering=Bad"}, input,
                        &err),
            QVFILTER_EXIT_NOT_STARTED)
      << err;
  std::string log = orvtest::read_file(config_dir() + "/log/mosaicor.log");
  EXPECT_NE(log.find("qvfilter_print: 300000 bytes of standard input kept"), std::string::npos) << log;
}

}  // namespace

// test-labels: psprint
// The PostScript driver: the job of a document carries the PPD's defaults and the DEVMODE's
// choices as feature code, the setting comments and the document itself; PDF comes in
// through Ghostscript; the job is spooled under the calling account.
#include <gtest/gtest.h>

#include <cups/ppd.h>
#include <spawn.h>
// libcups's PPD functions are the oracle of the PPD's defaults
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/machine.h"
#include "platform/psprint/psprint.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tools/testsupport/machine_fixture.h"

// Drives the PostScript driver through its public functions with a small PPD and a two-page
// document, both held as strings. The fixture sets up a queue named Office and takes its DEVMODE;
// a test then changes choices in that DEVMODE, has a job written to a file and searches the job's
// text. The expected defaults come from libcups, and Ghostscript makes the PDF input and renders a
// finished job. The last test prints through the queue instead and reads the result from the spool
// state.
extern char **environ;

using namespace orvtest;

namespace {

// Most choices carry a marker such as kalmPageSize(A4), so finding it in a job shows which
// choice's code was written. Smooth belongs to the Prolog and Stamp to PageSetup, while the other
// options are AnySetup. Glossy, the default MediaType, excludes 360dpi, so choosing 360dpi alone
// is a conflict.
const char *const k_ppd =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Kalmoor\"\n*Product: \"(Test)\"\n"
    "*ModelName: \"Test\"\n*ShortNickName: \"Test\"\n*NickName: \"Test\"\n*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
    "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</kalmPageSize(A4)>>pop <</PageSize[595 842]>>setpagedevice\"\n"
    "*PageSize Letter/Letter: \"<</kalmPageSize(Letter)>>pop <</PageSize[612 792]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n*ImageableArea Letter/Letter: \"0 0 612 792\"\n"
    "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n*PaperDimension Letter/Letter: \"612 792\"\n"
    "*OpenUI *Resolution/Resolution: PickOne\n*OrderDependency: 20 AnySetup *Resolution\n"
    "*DefaultResolution: 720dpi\n*Resolution 360dpi/360 dpi: \"<</kalmResolution(360dpi)>>pop\"\n"
    "*Resolution 720dpi/720 dpi: \"<</kalmResolution(720dpi)>>pop\"\n*CloseUI: *Resolution\n"
    "*OpenUI *MediaType/MediaType: PickOne\n*OrderDependency: 10 AnySetup *MediaType\n*DefaultMediaType: Glossy\n"
    "*MediaType Glossy/Glossy: \"<</kalmMediaType(Glossy)>>pop\"\n"
    "*MediaType Plain/Plain: \"<</kalmMediaType(Plain)>>pop\"\n*CloseUI: *MediaType\n"
    "*UIConstraints: *MediaType Glossy *Resolution 360dpi\n*UIConstraints: *Resolution 360dpi *MediaType Glossy\n"
    "*OpenUI *kalmPreview/Preview: PickOne\n*OrderDependency: 15 AnySetup *kalmPreview\n*DefaultkalmPreview: 1\n"
    "*kalmPreview 0/preview-off: \"<</kalmPreview(preview-off)>>pop\"\n"
    "*kalmPreview 1/preview-on: \"<</kalmPreview(preview-on)>>pop\"\n*CloseUI: *kalmPreview\n"
    "*OpenUI *Stamp/Stamp: PickOne\n*OrderDependency: 30 PageSetup *Stamp\n*DefaultStamp: None\n"
    "*Stamp None/None: \"\"\n*Stamp Draft/Draft: \"<</kalmStamp(Draft)>>pop\"\n*CloseUI: *Stamp\n"
    "*OpenUI *Smooth/Smooth: Boolean\n*OrderDependency: 5 Prolog *Smooth\n*DefaultSmooth: True\n"
    "*Smooth True/On: \"/orvsmooth true def\"\n*Smooth False/Off: \"/orvsmooth false def\"\n*CloseUI: *Smooth\n"
    "*DefaultFont: Courier\n*Font Courier: Standard \"(002.004S)\" Standard ROM\n";

// The tests look for this text byte for byte in the job, and its two showpage calls fix the page
// count that Ghostscript must report.
const char *const k_document =
    "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n/Helvetica findfont 20 scalefont setfont\n"
    "%%Page: 1 1\n72 72 moveto (one) show showpage\n%%Page: 2 2\n72 72 moveto (two) show showpage\n%%EOF\n";

// Runs a program with stdout and stderr joined in one pipe and returns its exit code, or -1 when
// the pipe or the start fails or a signal ends it. The first argument must be a path, as
// posix_spawn does not search PATH.
int run(const std::vector<std::string> &args, std::string *out = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go before the read loop; while it is open, read would never see
  // the end of the output.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  // Drains the pipe before waiting, even when the caller wants no output, since a child blocked on
  // a full pipe would never exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Tested only here so that both pipe ends are closed on a failed start too; there is then no
  // child to wait for.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The features of a job, keyword to choice, as "%%BeginFeature:" lines name them, and how
// many there were.
std::map<std::string, std::string> features(const std::string &job, int *count) {
  std::map<std::string, std::string> out;
  static const std::string mark = "%%BeginFeature: *";
  *count = 0;
  for (size_t at = job.find(mark); at != std::string::npos; at = job.find(mark, at + 1)) {
    // In "%%BeginFeature: *PageSize Letter", key points at the P, blank at the space after
    // PageSize and end at the newline, which gives PageSize and Letter.
    const size_t key = at + mark.size(), end = job.find('\n', key);
    const size_t blank = job.find(' ', key);
    // A blank beyond the end belongs to a later line, so this feature names no choice and is not
    // counted.
    if (end == std::string::npos || blank == std::string::npos || blank > end) continue;
    const std::string keyword = job.substr(key, blank - key), choice = job.substr(blank + 1, end - blank - 1);
    // one word each, as the line is written
    if (keyword.empty() || choice.empty() || choice.find_first_of(" \t") != std::string::npos) continue;
    // A repeated keyword overwrites its map entry but still raises the count, which is how a
    // feature written twice shows up.
    out[keyword] = choice;
    ++*count;
  }
  return out;
}

class psprint : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    ppd = root + "/test.ppd";
    document = root + "/doc.ps";
    write_file(ppd, k_ppd);
    write_file(document, k_document);
    std::string dir = platform::root_path("Windows/System32/spool/drivers/x64/3");
    std::filesystem::create_directories(dir);
    // The same PPD under the name the queue's data_file gives; make() passes the copy in root
    // directly, while printing goes through the queue.
    write_file(dir + "/Test.ppd", k_ppd);
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer("name=Office\ndriver=Test PS\nport=FILE:\ndata_file=Test.ppd\n", &error), 0)
        << error;
    devmode = platform::psdriver_devmode(L"Office", &error);
    ASSERT_FALSE(devmode.empty()) << error;
  }
  // Fetch this anew after each psdriver_set_option, which gets the string itself and may move its
  // storage.
  DEVMODEW *dm() { return reinterpret_cast<DEVMODEW *>(devmode.data()); }
  // Writes a job with the fixture's PPD and current DEVMODE; an empty doc stands for the fixture's
  // document. On failure the job is left empty, so an older job.ps is not mistaken for a new one.
  int make(std::string *job, std::string *error, const std::string &doc = "", const std::string &title = "doc") {
    std::string out = root + "/job.ps";
    int rc = platform::psdriver_write_job(ppd, dm(), doc.empty() ? document : doc, title, out, error);
    *job = rc == 0 ? read_file(out) : "";
    return rc;
  }
  std::string ppd, document, devmode;
};

TEST_F(psprint, the_job_carries_the_ppd_defaults_and_the_devmode_choices_once_each_around_the_document) {
  std::string job, error;
  ASSERT_EQ(make(&job, &error), 0) << error;
  int count = 0;
  auto f = features(job, &count);
  // libcups reads the PPD's defaults as the oracle
  ppd_file_t *p = ppdOpenFile(ppd.c_str());
  ASSERT_NE(p, nullptr);
  ppdMarkDefaults(p);
  int marked = 0;
  for (ppd_option_t *o = ppdFirstOption(p); o; o = ppdNextOption(p))
    if (ppd_choice_t *c = ppdFindMarkedChoice(p, o->keyword)) {
      // A missing feature reads as an empty string here and so fails the comparison.
      EXPECT_EQ(f[o->keyword], c->choice) << o->keyword;
      ++marked;
    }
  ppdClose(p);
  // Together with the loop above, equal counts rule out repeated and surplus features.
  EXPECT_EQ(count, marked);
  EXPECT_NE(job.find("%%BeginProlog\n[{\n%%BeginFeature: *Smooth True\n/orvsmooth true def"), std::string::npos);
  // The setting comment names the option kalmPreview without its first four letters.
  EXPECT_NE(job.find("%%OrvantisSetting: *Preview 1\n"), std::string::npos);
  // the document follows the setup unchanged
  std::string doc = std::string("%%EndSetup\n%%BeginDocument: (doc)\n") + k_document + "\n%%EndDocument\n%%Trailer\n%%EOF\n";
  ASSERT_GE(job.size(), doc.size());
  // Comparing the whole tail also shows that nothing stands between the setup and the document or
  // after the final %%EOF.
  EXPECT_EQ(job.substr(job.size() - doc.size()), doc);

  // the DEVMODE's choices replace the defaults; a later choice of a keyword wins
  for (auto [k, c] : {std::pair{"PageSize", "A4"}, {"Resolution", "360dpi"}, {"MediaType", "Plain"},
                      {"kalmPreview", "0"}, {"PageSize", "Letter"}, {"Stamp", "Draft"}})
    ASSERT_TRUE(platform::psdriver_set_option(&devmode, k, c));
  // Six calls leave five choices, because Letter replaced A4 under PageSize. Plain is among them
  // because 360dpi conflicts with the default Glossy.
  EXPECT_EQ(platform::psdriver_options(dm()).size(), 5u);
  dm()->dmCopies = 3;
  // dmFields tells which DEVMODE members are valid, so the copy count needs its flag as well.
  dm()->dmFields |= DM_COPIES;
  ASSERT_EQ(make(&job, &error), 0) << error;
  f = features(job, &count);
  EXPECT_EQ(count, marked);
  EXPECT_EQ(f["PageSize"], "Letter");
  EXPECT_EQ(f["Resolution"], "360dpi");
  EXPECT_EQ(f["Stamp"], "Draft");
  size_t setup = job.find("%%BeginSetup\n"), end = job.find("%%EndSetup\n");
  for (const char *line : {"%%OrvantisSetting: *Copies 3\n", "%%OrvantisSetting: *Preview 0\n",
                           "<</kalmPageSize(Letter)>>pop", "<</kalmStamp(Draft)>>pop"}) {
    size_t at = job.find(line);
    // A line that is not found gives npos, which is not below end, so absence fails too. Stamp's
    // code is expected here although the PPD puts it in PageSetup.
    EXPECT_TRUE(at > setup && at < end) << line;
  }
}

TEST_F(psprint, options_and_documents_the_driver_cannot_take_are_refused_with_a_message) {
  write_file(root + "/image.png", "\x89PNG\r\n");
  struct {
    const char *keyword, *choice, *doc, *message;
  } cases[] = {
      {"Colour", "Red", "", "the PPD has no option *Colour"},
      {"PageSize", "A0", "", "the option *PageSize has no choice A0"},
      {"Resolution", "360dpi", "", "the chosen options conflict: *MediaType Glossy, *Resolution 360dpi"},
      {nullptr, nullptr, "image.png", "is neither PostScript nor PDF"},
      {nullptr, nullptr, "missing.ps", "cannot be read"},
  };
  for (const auto &c : cases) {
    std::string saved = devmode, job, error;
    if (c.keyword) {
      // Setting a choice succeeds even for an unknown keyword or choice; the refusal comes when
      // the job is written against the PPD.
      ASSERT_TRUE(platform::psdriver_set_option(&devmode, c.keyword, c.choice));
    }
    EXPECT_EQ(make(&job, &error, *c.doc ? root + "/" + c.doc : ""), 1) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Undoes the refused choice, which would otherwise make the following cases fail with the
    // wrong message.
    devmode = saved;
  }
  std::string job, error;
  write_file(ppd, "not a PPD\n");
  EXPECT_EQ(make(&job, &error), 1);
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  // the option part holds no more than it has room for
  std::string big(3000, 'x');
  // Takes 3003 bytes: "A" and 3000 characters, each with its terminator. A second such pair would
  // need 6006 of the 4080 available.
  EXPECT_TRUE(platform::psdriver_set_option(&devmode, "A", big));
  EXPECT_FALSE(platform::psdriver_set_option(&devmode, "B", big));
  // The refused choice leaves the first one in place.
  EXPECT_EQ(platform::psdriver_options(dm()).size(), 1u);
}

TEST_F(psprint, a_title_cannot_end_its_comment_and_a_pdf_document_arrives_as_postscript) {
  ASSERT_EQ(run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                 "-sOutputFile=" + root + "/doc.pdf", document}),
            0);
  std::string job, error;
  ASSERT_EQ(make(&job, &error, root + "/doc.pdf", "a)\n%%EOF\\"), 0) << error;
  // The parenthesis and the backslash are escaped and the newline becomes octal 012, so the title
  // stays inside its string on one line.
  EXPECT_NE(job.find("%%Title: (a\\)\\012%%EOF\\\\)\n"), std::string::npos);
  size_t begin = job.find("%%BeginDocument: ");
  ASSERT_NE(begin, std::string::npos);
  std::string body = job.substr(job.find('\n', begin) + 1);
  EXPECT_EQ(body.rfind("%!PS", 0), 0u) << body.substr(0, 40);
  // Ghostscript finds both pages in the job
  write_file(root + "/job.ps", job);
  std::string out;
  ASSERT_EQ(run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", root + "/job.ps"}, &out), 0)
      << out;
  // The bbox device prints two lines for a page, %%BoundingBox and %%HiResBoundingBox, so two
  // pages make four. They arrive on stderr, which run() also captures.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

TEST_F(psprint, the_job_is_spooled_on_the_queue_under_the_calling_account) {
  ASSERT_TRUE(platform::psdriver_set_option(&devmode, "PageSize", "Letter"));
  std::string error;
  DWORD id = platform::psdriver_print_document(L"Office", dm(), document, L"Report", &error);
  ASSERT_NE(id, 0u) << error;
  platform::spool_state st = platform::spool_load();
  const platform::spool_job *j = st.find_job(id);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->owner, platform::account());
  EXPECT_EQ(j->document, "Report");
  std::string data = read_file(j->spool_file);
  EXPECT_NE(data.find("%%BeginFeature: *PageSize Letter\n"), std::string::npos);
  EXPECT_NE(data.find(k_document), std::string::npos);

  // a queue whose driver names no PPD prints nothing
  ASSERT_EQ(platform::add_emulated_printer("name=Plain\ndriver=Plain\nport=FILE:\n", &error), 0) << error;
  std::string plain = platform::psdriver_devmode(L"Plain", &error);
  EXPECT_EQ(platform::psdriver_print_document(L"Plain", reinterpret_cast<DEVMODEW *>(plain.data()), document, L"x",
                                              &error),
            0u);
  EXPECT_NE(error.find("names no PPD"), std::string::npos) << error;
  // Only the Office job is there, so the refused print left nothing in the spool.
  EXPECT_EQ(platform::spool_load().jobs.size(), 1u);
}

}  // namespace

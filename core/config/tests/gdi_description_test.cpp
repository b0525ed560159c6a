// test-labels: configtool-extra
// The printer description of a foreign Windows printer's own driver: from its print
// capabilities (resolutions per quality, papers and their borderless test, the custom
// size, margins), from GDI device capabilities when the driver has no print tickets, and
// every written file read back by the description reader.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/prefs.h"
#include "core/config/tests/desc_fixture.h"
#include "core/os/files.h"
#include "core/os/winprinter.h"
#include "platform/spooler.h"

using desctest::str;

namespace {

// A print capabilities document. Papers are "option width_um height_um" (a "!" after the
// name: the driver cannot print that paper without borders).
struct caps_doc {
  std::vector<std::string> papers;
  std::vector<std::pair<int, int>> resolutions;
  bool no_resolution_feature = false;
  std::vector<std::string> qualities = {"psk:Draft", "psk:Normal", "psk:High"};
  std::vector<std::string> media = {"psk:Plain", "psk:PhotographicGlossy"};
  std::vector<std::string> bins = {"psk:AutoSelect", "psk:Manual"};
  bool borderless = true;
  // imageable size (micrometres): width, height, origin x, y, extent x, y; empty: none
  std::vector<int> imageable;
  // the custom size's parameter limits (micrometres): min w, max w, min h, max h
  std::vector<int> custom;

  static std::string value(const std::string &name, const std::string &v, const char *element = "psf:ScoredProperty") {
    return std::string("<") + element + " name=\"" + name + "\"><psf:Value>" + v + "</psf:Value></" + element + ">";
  }
  static std::string display(const std::string &name) { return value("psk:DisplayName", name, "psf:Property"); }

  std::string text() const {
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintCapabilities xmlns:psf=\"x\" xmlns:psk=\"y\" version=\"1\">\n";
    o << "<psf:Feature name=\"psk:PageMediaSize\">";
    for (const std::string &p : papers) {
      std::istringstream in(p);
      std::string name;
      int w = 0, h = 0;
      in >> name >> w >> h;
      const bool no_border = name.back() == '!';
      if (no_border) name.pop_back();
      o << "<psf:Option name=\"" << name << "\">";
      if (name == "psk:CustomMediaSize") {
        o << "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>"
          << "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/></psf:ScoredProperty>";
      } else {
        o << value("psk:MediaSizeWidth", std::to_string(w)) << value("psk:MediaSizeHeight", std::to_string(h))
          << display(name.substr(4) + " paper");
      }
      if (no_border) o << value("orv:Borderless", "false", "psf:Property");
      o << "</psf:Option>";
    }
    o << "</psf:Feature>\n";
    auto feature = [&](const char *name, const std::vector<std::string> &options) {
      o << "<psf:Feature name=\"" << name << "\">";
      for (const std::string &opt : options) o << "<psf:Option name=\"" << opt << "\">" << display(opt.substr(4)) << "</psf:Option>";
      o << "</psf:Feature>\n";
    };
    feature("psk:PageMediaType", media);
    feature("psk:PageInputBin", bins);
    feature("psk:PageOutputQuality", qualities);
    if (!no_resolution_feature) {
      o << "<psf:Feature name=\"psk:PageResolution\">";
      for (size_t i = 0; i < resolutions.size(); ++i)
        o << "<psf:Option name=\"r" << i << "\">" << value("psk:ResolutionX", std::to_string(resolutions[i].first))
          << value("psk:ResolutionY", std::to_string(resolutions[i].second)) << "</psf:Option>";
      o << "</psf:Feature>\n";
    }
    if (borderless) o << "<psf:Feature name=\"psk:PageBorderless\"><psf:Option name=\"psk:None\"/><psf:Option name=\"psk:Borderless\"/></psf:Feature>\n";
    if (!imageable.empty()) {
      o << "<psf:Property name=\"psk:PageImageableSize\">" << value("psk:ImageableSizeWidth", std::to_string(imageable[0]), "psf:Property")
        << value("psk:ImageableSizeHeight", std::to_string(imageable[1]), "psf:Property")
        << "<psf:Property name=\"psk:ImageableArea\">" << value("psk:OriginWidth", std::to_string(imageable[2]), "psf:Property")
        << value("psk:OriginHeight", std::to_string(imageable[3]), "psf:Property")
        << value("psk:ExtentWidth", std::to_string(imageable[4]), "psf:Property")
        << value("psk:ExtentHeight", std::to_string(imageable[5]), "psf:Property") << "</psf:Property></psf:Property>\n";
    }
    if (!custom.empty()) {
      const char *names[2] = {"psk:PageMediaSizeMediaSizeWidth", "psk:PageMediaSizeMediaSizeHeight"};
      for (int k = 0; k < 2; ++k)
        o << "<psf:ParameterDef name=\"" << names[k] << "\">" << value("psf:MinValue", std::to_string(custom[k * 2]), "psf:Property")
          << value("psf:MaxValue", std::to_string(custom[k * 2 + 1]), "psf:Property") << "</psf:ParameterDef>\n";
    }
    o << "</psf:PrintCapabilities>\n";
    return o.str();
  }
};

class gdi_description_test : public desctest::desc_test {
 protected:
  // a foreign queue on the emulated spooler with its driver's capabilities
  void add_printer(const std::string &name, const std::string &driver, const caps_doc &caps, const std::string &extra = "") {
    const std::string path = root + "/caps-" + std::to_string(++printers) + ".xml";
    orvtest::write_file(path, caps.text());
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer("name=" + name + "\ndriver=" + driver + "\ncapabilities=" + path + "\n" + extra, &err), 0)
        << err;
  }
  int write(const std::string &printer) {
    qvfile_class writer;
    return writer.gdi_options_to_qvp(printer.c_str());
  }
  // the written description, opened and scanned as a configuration on the Windows entry
  int read_back(const std::string &printer) { return open_scan(printer, 1); }
  std::string qvp(const std::string &driver) {
    std::string text = orvtest::read_file(config_dir() + "/" + driver + ".qvp");
    std::erase(text, '\r');
    return text;
  }
  std::vector<std::string> size_names() const {
    std::vector<std::string> out;
    for (int i = 0; i < record->pagesize_count; ++i) out.push_back(str(record->pagesizes[i].name));
    return out;
  }
  const mode_entry *mode(const char *name) const {
    for (int i = 0; i < record->mode_count; ++i)
      if (str(record->modes[i].name) == name) return &record->modes[i];
    return nullptr;
  }
  int printers = 0;
};

// Draft takes the smallest resolution, Normal the standard one (600 or 720 square, else
// the largest below 1201 dpi or the smallest), every other quality the largest.
TEST_F(gdi_description_test, each_quality_gets_its_resolution) {
  struct row {
    std::vector<std::pair<int, int>> resolutions;
    bool feature;
    std::pair<int, int> draft, normal, high;
  } rows[] = {
      {{{600, 600}, {1200, 1200}}, true, {600, 600}, {600, 600}, {1200, 1200}},
      {{{300, 300}, {1440, 720}}, true, {300, 300}, {300, 300}, {1440, 720}},
      {{}, false, {300, 300}, {300, 300}, {300, 300}},
      {{{360, 360}, {720, 720}, {1440, 1440}}, true, {360, 360}, {720, 720}, {1440, 1440}},
  };
  int n = 0;
  for (const row &r : rows) {
    caps_doc caps;
    caps.papers = {"psk:ISOA4 210000 297000"};
    caps.resolutions = r.resolutions;
    caps.no_resolution_feature = !r.feature;
    const std::string printer = "Office " + std::to_string(++n);
    add_printer(printer, "Res Driver " + std::to_string(n), caps);
    winprinter w;
    const gdi_options *o = w.get_gdi_options(printer.c_str(), 0);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->quality_count, 3);
    EXPECT_EQ(std::make_pair(o->qualities[0].x_dpi, o->qualities[0].y_dpi), r.draft) << printer;
    EXPECT_EQ(std::make_pair(o->qualities[1].x_dpi, o->qualities[1].y_dpi), r.normal) << printer;
    EXPECT_EQ(std::make_pair(o->qualities[2].x_dpi, o->qualities[2].y_dpi), r.high) << printer;
    EXPECT_EQ(o->quality_default, 2);  // psk:High
  }
}

// The custom size is no paper of its own; each paper's borderless test asks the driver
// for that paper; the written file reads back with the same papers, sizes, modes, feeds.
TEST_F(gdi_description_test, a_ticket_driver_reads_back_as_it_was_written) {
  caps_doc caps;
  caps.papers = {"psk:NorthAmericaLetter 215900 279400", "psk:CustomMediaSize", "psk:ISOA4 210000 297000",
                 "psk:ISOA6! 105000 148000", "psk:ISOA4Borderless 210000 297000"};
  caps.resolutions = {{300, 300}, {600, 600}, {1200, 1200}};
  caps.imageable = {215900, 279400, 3175, 4233, 209550, 270934};  // 1/8", 1/6", 1/8" and 1/6"
  caps.custom = {76200, 330200, 127000, 1117600};                  // 3 to 13 by 5 to 44 inches
  add_printer("Photo Studio", "Kalmoor PhotoJet Driver", caps, "duplex=1\ndriver_extra=96\n");
  ASSERT_EQ(write("Photo Studio"), 0) << log_text();
  ASSERT_EQ(read_back("Photo Studio"), 0) << log_text();
  const description_record &r = *record;
  EXPECT_EQ(r.has_gdi_driver, 1);
  EXPECT_EQ(str(r.gdi_driver), "Kalmoor PhotoJet Driver");
  EXPECT_EQ(r.private_devmode_len, 96);
  EXPECT_EQ(r.public_devmode_len, 220);
  // A4 is the default; Letter and A4 have the template margins (one eighth and one sixth of
  // an inch), the borderless-named A4 none, and A6 cannot be printed without borders
  EXPECT_EQ(size_names(), (std::vector<std::string>{"Custom", "Letter", "A4", "psk:ISOA6", "psk:ISOA4Borderless",
                                                    "Letter Borderless", "A4 Borderless"}));
  EXPECT_EQ(r.default_pagesize, 2);
  const pagesize_entry &a4 = r.pagesizes[2];
  EXPECT_EQ(str(a4.display_name), "ISOA4 paper");
  EXPECT_EQ(a4.devmode_id, 2);  // its place in the option list, the custom size counted
  EXPECT_EQ(a4.width, 8268);
  EXPECT_EQ(a4.height, 11693);
  EXPECT_EQ(std::vector<int>({a4.margin_left, a4.margin_right, a4.margin_top, a4.margin_bottom}),
            (std::vector<int>{125, 125, 167, 167}));
  EXPECT_EQ(r.pagesizes[1].width, 8500);
  EXPECT_EQ(r.pagesizes[1].height, 11000);
  // the custom size's limits come from its parameters
  EXPECT_EQ(r.pagesizes[0].min_width, 3000);
  EXPECT_EQ(r.pagesizes[0].min_height, 5000);
  EXPECT_EQ(r.pagesizes[0].width, 13000);
  EXPECT_EQ(r.pagesizes[0].height, 44000);
  // a paper borderless by name keeps no margin but the bottom one the file needs, and no
  // variant of its own; the variants are borderless sizes
  const pagesize_entry &named = r.pagesizes[4];
  EXPECT_EQ(std::vector<int>({named.margin_left, named.margin_right, named.margin_top, named.margin_bottom}),
            (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(r.pagesizes[5].type, 1);
  EXPECT_EQ(r.pagesizes[6].type, 1);
  EXPECT_EQ(r.pagesizes[6].devmode_id, 2);
  // papers are the media types, the glossy one the default; three modes; two feeds
  ASSERT_GE(r.paper_count, 2);
  EXPECT_EQ(str(r.papers[1].name), "psk:PhotographicGlossy");
  EXPECT_EQ(r.default_paper, 1);
  ASSERT_NE(mode("psk:Normal"), nullptr);
  EXPECT_EQ(mode("psk:Normal")->printer_dpi_x, 600);
  EXPECT_EQ(str(mode("psk:Normal")->description), "600x600dpi Normal");
  EXPECT_EQ(mode("psk:High")->printer_dpi_x, 1200);
  EXPECT_EQ(mode("psk:Draft")->app_dpi_y, 300);
  ASSERT_EQ(r.feed_count, 2);
  EXPECT_EQ(str(r.feeds[0].name), "psk:AutoSelect");
  EXPECT_EQ(str(r.feeds[1].display_name), "Manual");
  EXPECT_EQ(r.duplex_count, 3);
  // the log names every step's time and the custom size's two readings
  const std::string log = log_text();
  for (const char *step : {"Time for CreateDC=", "Time for open_ticket()=", "Time for after all borderless=",
                           "Time for after close_ticket()=", "custom page size (ticket) min 3000 5000  max 13000 44000"})
    EXPECT_NE(log.find(step), std::string::npos) << step;
}

// More papers and borderless variants than the description holds: the sizes stop at
// Size79 and the log says so; a bottom margin of 0 is written as 1.
TEST_F(gdi_description_test, sizes_stop_at_number_79_and_no_margin_set_reads_as_borderless) {
  caps_doc caps;
  for (int i = 0; i < 50; ++i) caps.papers.push_back("orv:Size" + std::to_string(i) + " " + std::to_string(100000 + i * 1000) + " 150000");
  caps.resolutions = {{600, 600}};
  caps.imageable = {100000, 150000, 0, 0, 100000, 150000};  // no margin at all
  add_printer("Label Printer", "Label Driver", caps);
  ASSERT_EQ(write("Label Printer"), 0);
  const std::string text = qvp("Label Driver");
  EXPECT_NE(text.find("[Size79]"), std::string::npos);
  EXPECT_EQ(text.find("[Size80]"), std::string::npos);
  EXPECT_NE(text.find("[Size1]\nName=\"orv:Size0\"\nDisplayName=\"Size0 paper\"\nDevmodeID=0\nSize=3937,5906\nMargins=0,0,0,1\n"),
            std::string::npos)
      << text.substr(0, 2000);
  EXPECT_NE(text.find("Name=\"orv:Size28 Borderless\""), std::string::npos);
  EXPECT_EQ(text.find("Name=\"orv:Size29 Borderless\""), std::string::npos);
  EXPECT_NE(log_text().find("21 papers and borderless variants beyond Size79 are not written"), std::string::npos);
  ASSERT_EQ(read_back("Label Printer"), 0) << log_text();
  EXPECT_EQ(record->pagesize_count, 80);
  EXPECT_EQ(record->pagesizes[1].type, 0);   // margins 0 0 0 1: a sheet with margins
  EXPECT_EQ(record->pagesizes[51].type, 1);  // the first borderless variant
}

// A driver without print tickets answers through GDI: names from the ANSI lists (64 and 24
// bytes), numbers and sizes in tenths of a millimetre, margins per paper from the device
// context, resolutions as qualities of their own.
TEST_F(gdi_description_test, a_driver_without_print_tickets_goes_the_gdi_way) {
  caps_doc caps;
  caps.papers = {"psk:NorthAmericaLetter 215900 279400", "psk:ISOA4 210000 297000"};
  caps.media = {"psk:Plain", "orv:FotopapierGl\xc3\xa4nzendUndNochEinSehrLangerNameDerNichtInVierundsechzigBytesPasstAbc"};
  caps.bins = {"psk:AutoSelect", "orv:UntereKassetteMitLangemNamen"};
  caps.resolutions = {{300, 300}, {600, 1200}};
  add_printer("Old Laser", "Old Laser Driver", caps, "print_tickets=0\ndpi=600\nmargin_left=250\nmargin_top=200\nmargin_right=150\nmargin_bottom=0\ncolor=0\n");
  ASSERT_EQ(write("Old Laser"), 0) << log_text();
  ASSERT_EQ(read_back("Old Laser"), 0) << log_text();
  const description_record &r = *record;
  // GDI has no display names: the names are the driver's own
  EXPECT_EQ(size_names(), (std::vector<std::string>{"Custom", "NorthAmericaLetter paper", "ISOA4 paper"}));
  EXPECT_EQ(r.pagesizes[2].devmode_id, 9);  // DMPAPER_A4, the default
  EXPECT_EQ(r.default_pagesize, 2);
  EXPECT_EQ(r.pagesizes[2].width, 8268);  // 2100 tenths of a millimetre
  EXPECT_EQ(r.pagesizes[1].height, 11000);
  EXPECT_EQ(std::vector<int>({r.pagesizes[2].margin_left, r.pagesizes[2].margin_right, r.pagesizes[2].margin_top,
                              r.pagesizes[2].margin_bottom}),
            (std::vector<int>{250, 150, 200, 1}));
  // the media name keeps 63 bytes of ANSI text, the umlaut one of them, as UTF-8
  ASSERT_GE(r.paper_count, 2);
  const std::string photo = str(r.papers[1].name);
  EXPECT_EQ(photo, "FotopapierGl\xc3\xa4nzendUndNochEinSehrLangerNameDerNichtInVierundsech");
  EXPECT_EQ(str(r.feeds[1].name), "UntereKassetteMitLangem");  // 23 bytes of a 24-byte slot
  ASSERT_NE(mode("1 - 600x1200dpi"), nullptr);
  EXPECT_EQ(mode("1 - 600x1200dpi")->printer_dpi_y, 1200);
  EXPECT_EQ(mode("1 - 600x1200dpi")->devmode_id, 0);
  EXPECT_EQ(r.default_colormode, 0);
  EXPECT_EQ(r.duplex_count, 1);
  const std::string log = log_text();
  EXPECT_NE(log.find("Time for after all ResetDC()="), std::string::npos);
  EXPECT_NE(log.find("paper 1 name='ISOA4 paper' id=9 width=8268 height=11693 margins l=250 r=150 t=200 b=0"), std::string::npos) << log;
  EXPECT_NE(log.find("resolution 1 name='1 - 600x1200dpi'"), std::string::npos);
}

// The file: a safe name inside ConfigDir, replaced whole, no grant to other accounts;
// one file for two printers of one driver; the refusals write nothing.
TEST_F(gdi_description_test, the_file_and_the_refusals) {
  caps_doc caps;
  caps.papers = {"psk:ISOA4 210000 297000"};
  caps.resolutions = {{600, 600}};
  add_printer("Left", "../Evil/Driver:1", caps);
  ASSERT_EQ(write("Left"), 0) << log_text();
  const std::string file = config_dir() + "/.._Evil_Driver_1.qvp";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(read_back("Left"), 0) << log_text();
  // a second queue of the same driver replaces the file
  caps.papers = {"psk:ISOA5 148000 210000"};
  add_printer("Right", "../Evil/Driver:1", caps);
  ASSERT_EQ(write("Right"), 0);
  EXPECT_NE(orvtest::read_file(file).find("psk:ISOA5"), std::string::npos);
  EXPECT_EQ(orvtest::read_file(file).find("\"A4\""), std::string::npos);
  for (const auto &e : std::filesystem::directory_iterator(config_dir()))
    EXPECT_EQ(e.path().extension() == ".new", false) << e.path();

  EXPECT_EQ(write(""), -999);
  EXPECT_EQ(write("No Such Printer"), -999);
  EXPECT_NE(log_text().find("qvfile::gdi_options_to_qvp: could not get driver for gdi printer No Such Printer"), std::string::npos);
  // in user mode the background service writes descriptions
  prefs_class prefs;
  const char *admin = getenv("PLATFORM_ADMIN");
  const std::string saved = admin ? admin : "";
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  ASSERT_TRUE(g_os->is_user_mode());
  std::filesystem::remove(file);
  EXPECT_EQ(prefs.create_gdi_description("Left"), -8);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NE(log_text().find("the background service must write the description of Left"), std::string::npos);
  g_os->set_user_mode(0);
  if (admin)
    setenv("PLATFORM_ADMIN", saved.c_str(), 1);
  else
    unsetenv("PLATFORM_ADMIN");
  EXPECT_EQ(prefs.create_gdi_description("Left"), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The three tickets of each paper's borderless test are kept only when asked for, in the
// account's private temporary folder.
TEST_F(gdi_description_test, the_borderless_tickets_are_kept_only_when_asked_for) {
  caps_doc caps;
  caps.papers = {"psk:ISOA4 210000 297000"};
  caps.resolutions = {{600, 600}};
  add_printer("Debug", "Debug Driver", caps);
  char dir[OS_PATH_SIZE];
  ASSERT_EQ(get_private_temp_directory(dir), 0);
  const std::string names[3] = {"devmode_to_ticket_current.xml", "ticket_to_devmodecopy_current.xml",
                                "devmodecopy_to_ticketcurrent.xml"};
  ASSERT_EQ(write("Debug"), 0);
  for (const std::string &n : names) EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/" + n)) << n;
  // a link planted under a dump's name is replaced, not followed
  const std::string target = root + "/elsewhere.xml";
  orvtest::write_file(target, "keep");
  std::filesystem::create_symlink(target, std::string(dir) + "/" + names[0]);
  setenv("ORVANTIS_DEBUG_TICKETS", "1", 1);
  const int rc = write("Debug");
  unsetenv("ORVANTIS_DEBUG_TICKETS");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(orvtest::read_file(target), "keep");
  for (const std::string &n : names) {
    const std::string path = std::string(dir) + "/" + n;
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << n;
    EXPECT_NE(orvtest::read_file(path).find("psf:PrintTicket"), std::string::npos) << n;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(orvtest::read_file(std::string(dir) + "/" + names[2]).find("psk:Borderless"), std::string::npos);
}

TEST(gdi_text, ansi_names_become_utf8_cut_at_a_whole_character) {
  char text[16] = "Gl\xe4nzend";
  EXPECT_STREQ(winprinter::ansi_to_utf8(text, sizeof text), "Gl\xc3\xa4nzend");
  char small[4] = "ab\xe4";
  EXPECT_STREQ(winprinter::ansi_to_utf8(small, sizeof small), "ab");
}

}  // namespace

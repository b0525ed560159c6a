// test-labels: printing
// The XML job file: its text, checked by xmllint against a schema of the format; the
// engine's reader rebuilds the layout from it; the sheets chosen and their order; the
// number forms; a new private file that never follows or replaces what is there; names
// XML cannot carry and a file that cannot take the text refused with a reason.
#include <gtest/gtest.h>

#include "support/print_fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <filesystem>
#include <regex>

#include "mosaicor/app/print/job_xml_writer.h"
#include "mosaicor/engine/layout.h"
#include "mosaicor/engine/pagerender.h"

namespace {

using printtest::layout;
using printtest::print_test;

class job_file_test : public print_test {
 protected:
  // the file of the layout: written whole, or empty with the writer's reason in *why
  std::string write(layout &l, const signed char *selection = nullptr, int count = 0, bool reversed = false,
                    QString *why = nullptr) {
    const QString path = QString::fromStdString(root + "/job" + std::to_string(++files) + ".xml");
    job_xml_writer w(&l.doc);
    bool ok = w.open_job_file(path) && w.writeDocument(selection, count, reversed);
    ok = w.close_job_file() && ok;
    if (why) *why = w.error_text();
    return ok ? path.toStdString() : std::string();
  }
  // the print-job pages the file names, in its order
  static std::vector<int> sheet_order(const std::string &path) {
    const std::string text = orvtest::read_file(path);
    static const std::regex page("<SourcePage>([0-9]+)</SourcePage>");
    std::vector<int> order;
    for (std::sregex_iterator it(text.begin(), text.end(), page), end; it != end; ++it) order.push_back(std::stoi((*it)[1]));
    return order;
  }
  int files = 0;
};

// One A4-letter sheet with a cropped, turned image and a PDF page whose name needs escaping.
TEST_F(job_file_test, the_file_follows_the_format_and_the_engine_rebuilds_the_layout) {
  layout l;
  page *sheet = l.sheet();
  pageobject *tiff = l.place(sheet, l.source(SOURCE_IMAGES, "/data/photo.tif", 400, 300), 100, 200, 150, 200, 90);
  tiff->crop_top = 0.5;
  tiff->crop_left = 0.25;
  tiff->visible_width = 2.0;
  tiff->visible_height = 1.5;
  l.place(sheet, l.source(SOURCE_PDF, "/data/a&b<c>.pdf", 850, 1100, 2), 0, 0, 850, 1100);
  // an EPS page and a page of the print job on a second sheet
  page *second = l.sheet(826.772, 1169.29, 0);
  l.place(second, l.source(SOURCE_PDF, "/data/logo.eps", 200, 100, 0, "/cache/logo_000.pdf"), 10, 20, 200, 100, 270);
  l.place(second, l.source(SOURCE_PRINTJOB, "", 826.8, 1169.3, 1), 0, 0, 826.8, 1169.3);

  const std::string path = write(l);
  ASSERT_FALSE(path.empty());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE kalmpreview>\n"
      "<dokument version=\"1.0\">\n"
      "    <Page>\n"
      "        <PaperDimensions>\n"
      "            <width>850</width>\n"
      "            <height>1100</height>\n"
      "            <top>25</top>\n"
      "            <left>25</left>\n"
      "            <right>25</right>\n"
      "            <bottom>25</bottom>\n"
      "        </PaperDimensions>\n"
      "        <PageElement>\n"
      "            <Type>TIFF</Type>\n"
      "            <SourceFilePath>/data/photo.tif</SourceFilePath>\n"
      "            <ImageDimensions>\n"
      "                <Basewidth>400.0</Basewidth>\n"
      "                <Baseheight>300.0</Baseheight>\n"
      "                <Width>150.0</Width>\n"
      "                <Height>200.0</Height>\n"
      "                <XPos>100.0</XPos>\n"
      "                <YPos>200.0</YPos>\n"
      "                <Rotation>90.0</Rotation>\n"
      "                <CropTop>50.0</CropTop>\n"
      "                <CropLeft>25.0</CropLeft>\n"
      "                <CropRight>175.0</CropRight>\n"
      "                <CropBottom>100.0</CropBottom>\n"
      "            </ImageDimensions>\n"
      "        </PageElement>\n"
      "        <PageElement>\n"
      "            <Type>PDF</Type>\n"
      "            <SourceFilePath>/data/a&amp;b&lt;c&gt;.pdf</SourceFilePath>\n"
      "            <DocID>1</DocID>\n"
      "            <PageIdx>2</PageIdx>\n"
      "            <ImageDimensions>\n"
      "                <Basewidth>850.0</Basewidth>\n"
      "                <Baseheight>1100.0</Baseheight>\n"
      "                <Width>850.0</Width>\n"
      "                <Height>1100.0</Height>\n"
      "                <XPos>0.0</XPos>\n"
      "                <YPos>0.0</YPos>\n"
      "                <Rotation>0.0</Rotation>\n"
      "                <CropTop>0.0</CropTop>\n"
      "                <CropLeft>0.0</CropLeft>\n"
      "                <CropRight>0.0</CropRight>\n"
      "                <CropBottom>0.0</CropBottom>\n"
      "            </ImageDimensions>\n"
      "        </PageElement>\n"
      "    </Page>\n";
  const std::string text = orvtest::read_file(path);
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  // the second sheet: the EPS page with both of its files, the job's page by its number
  for (const char *part : {"<width>826.772</width>", "<height>1169.29</height>", "<Type>EPS</Type>",
                           "<SourceFilePath>/data/logo.eps</SourceFilePath>\n            <PDFFilePath>/cache/logo_000.pdf</PDFFilePath>\n"
                           "            <DocID>2</DocID>\n            <PageIdx>0</PageIdx>",
                           "<Rotation>270.0</Rotation>", "<Type>PS</Type>\n            <SourcePage>1</SourcePage>"})
    EXPECT_NE(text.find(part), std::string::npos) << part;

  EXPECT_EQ(rendertest::run({"/usr/bin/xmllint", "--noout", path}), 0);
  const std::string schema = orvtest::source_path("mosaicor/app/print/tests/data/jobfile.rng");
  EXPECT_EQ(rendertest::run({"/usr/bin/xmllint", "--noout", "--relaxng", schema, path}), 0);

  // the engine's reader: the objects in thousandths of an inch, turned in its own sense
  ASSERT_EQ(init("PrinterDriver=Image_TIFF"), 0) << log_text();
  JobInfo job = *filter->get_job_info();
  job.page_width = 8500;
  job.page_height = 11000;
  job.custom_page = 0;
  pagerender_class r;
  ::layout builder;
  ASSERT_EQ(builder.xml_page_layout(&job, &r, RENDER_FORMAT_RGB8, "", path.c_str()), 0) << log_text();
  ASSERT_EQ(r.objects().size(), 4u);
  const pagerender_object &t = r.objects()[0];
  EXPECT_EQ(t.rotation, 270);
  // the reader swaps the turned object's sides back
  EXPECT_EQ(t.width, 2000);
  EXPECT_EQ(t.height, 1500);
  EXPECT_EQ(t.x, 1000);
  EXPECT_EQ(t.y, 2000);
  EXPECT_EQ(t.crop_top, 500);
  EXPECT_EQ(t.crop_left, 250);
  EXPECT_EQ(t.crop_right, 1750);
  EXPECT_EQ(t.crop_bottom, 1000);
  EXPECT_EQ(r.objects()[1].doc_page, 2);
  EXPECT_EQ(r.objects()[3].doc_page, 1);
  ASSERT_GE(r.documents().size(), 3u);
  std::vector<std::string> docs;
  for (const auto &d : r.documents()) docs.push_back(d.path);
  EXPECT_NE(std::find(docs.begin(), docs.end(), "/data/a&b<c>.pdf"), docs.end());
}

TEST_F(job_file_test, the_chosen_sheets_in_their_order) {
  layout l;
  for (int i = 0; i < 3; ++i) l.place(l.sheet(), l.source(SOURCE_PRINTJOB, "", 850, 1100, i), 0, 0, 850, 1100);
  l.sheet();  // a sheet without objects
  const signed char all[] = {1, 1, 1, 1};
  const signed char some[] = {1, 0, -1, 1};
  struct row {
    const signed char *selection;
    bool reversed;
    std::vector<int> pages;
    int sheets;
  } rows[] = {
      {all, true, {2, 1, 0}, 4},
      {nullptr, false, {0, 1, 2}, 4},
      {some, false, {0}, 2},
  };
  for (const row &r : rows) {
    std::string path = write(l, r.selection, r.selection ? 4 : 0, r.reversed);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(sheet_order(path), r.pages) << r.reversed;
    const std::string text = orvtest::read_file(path);
    int sheets = 0;
    for (size_t at = text.find("<Page>"); at != std::string::npos; at = text.find("<Page>", at + 1)) ++sheets;
    EXPECT_EQ(sheets, r.sheets);
  }
  // the empty sheet, first when reversed: its paper only
  const std::string text = orvtest::read_file(write(l, all, 4, true));
  EXPECT_LT(text.find("</PaperDimensions>\n    </Page>"), text.find("<PageElement>"));
  // nothing chosen: the document's frame alone
  const signed char none[] = {0, 0, 0, 0};
  EXPECT_EQ(orvtest::read_file(write(l, none, 4)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE kalmpreview>\n<dokument version=\"1.0\"/>\n");
}

TEST_F(job_file_test, numbers_in_tenths_and_the_papers_short_form) {
  layout l;
  job_xml_writer w(&l.doc);
  struct tenths_row {
    double value;
    const char *text;
  } tenths[] = {{12.34, "12.3"}, {12.35, "12.4"},  {1234567.8, "1234567.8"}, {-0.04, "0.0"}, {-2.34, "-2.3"},
                {-2.35, "-2.4"}, {-0.06, "-0.1"}, {270, "270.0"},           {0, "0.0"},     {0.05, "0.1"}};
  for (const tenths_row &r : tenths) EXPECT_EQ(w.tenths(r.value).toStdString(), r.text) << r.value;
  struct paper_row {
    double value;
    const char *text;
  } papers[] = {{850, "850"}, {826.772, "826.772"}, {4.5, "4.5"}, {1234.5678, "1234.57"}, {1e6, "1e+06"}, {0, "0"}};
  for (const paper_row &r : papers) EXPECT_EQ(job_xml_writer::paper_number(r.value).toStdString(), r.text) << r.value;
  // an uncropped image: no crop, its base the visible size in hundredths
  page *sheet = l.sheet();
  l.place(sheet, l.source(SOURCE_IMAGES, "/data/x.tif", 412.5, 300), 0, 0, 100, 100);
  const std::string text = orvtest::read_file(write(l));
  for (const char *part : {"<Basewidth>412.5</Basewidth>", "<CropTop>0.0</CropTop>", "<CropLeft>0.0</CropLeft>",
                           "<CropRight>0.0</CropRight>", "<CropBottom>0.0</CropBottom>"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // an image file names no page
  for (const char *none : {"<SourcePage>", "<PageIdx>", "<DocID>"}) EXPECT_EQ(text.find(none), std::string::npos) << none;
}

TEST_F(job_file_test, a_job_file_is_made_new_and_private_never_through_what_is_there) {
  layout l;
  l.place(l.sheet(), l.source(SOURCE_PRINTJOB, "", 850, 1100, 0), 0, 0, 850, 1100);
  const QDir folder(QString::fromStdString(root));
  const QString a = new_job_file_path(folder), b = new_job_file_path(folder);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.endsWith(".xml"));
  // a link planted where the file goes: not followed, its target unchanged
  const std::string target = root + "/target.txt", link = root + "/planted.xml";
  orvtest::write_file(target, "the target");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  job_xml_writer w(&l.doc);
  EXPECT_FALSE(w.open_job_file(QString::fromStdString(link)));
  EXPECT_FALSE(w.writeDocument(nullptr, 0, false));
  EXPECT_FALSE(w.close_job_file());
  EXPECT_NE(w.error_text().toStdString().find("planted.xml"), std::string::npos) << w.error_text().toStdString();
  EXPECT_EQ(orvtest::read_file(target), "the target");
  // a file already there is not replaced
  const std::string old = root + "/old.xml";
  orvtest::write_file(old, "kept");
  job_xml_writer w2(&l.doc);
  EXPECT_FALSE(w2.open_job_file(QString::fromStdString(old)));
  EXPECT_EQ(orvtest::read_file(old), "kept");
}

TEST_F(job_file_test, a_name_xml_cannot_carry_or_a_full_disk_fails_with_its_reason) {
  const QString names[] = {QString("/data/bell\x07.tif"), QString("/data/") + QChar(0xD800) + ".tif",
                           QString("/data/") + QChar(0xFFFD) + ".tif"};
  for (const QString &name : names) {
    layout l;
    l.place(l.sheet(), l.source(SOURCE_IMAGES, name, 100, 100), 0, 0, 100, 100);
    QString why;
    EXPECT_TRUE(write(l, nullptr, 0, false, &why).empty());
    EXPECT_TRUE(why.contains("sheet 1")) << why.toStdString();
  }
  // a disk that takes 100 bytes: the writer says the file could not be written
  layout l;
  for (int i = 0; i < 20; ++i) l.place(l.sheet(), l.source(SOURCE_PRINTJOB, "", 850, 1100, i), 0, 0, 850, 1100);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  sighandler_t before = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  QString why;
  std::string path = write(l, nullptr, 0, false, &why);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, before);
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(why.contains("could not be written")) << why.toStdString();
}

}  // namespace

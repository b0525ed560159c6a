/*
 * Builds what a print test starts from: a spooler queue filled with jobs, and a layout of sheets,
 * images and placed objects made without window or workers. In a layout, the calls that make a
 * sheet and an image come first, and place() then joins the two in an object. Pages and images are
 * plain heap records that the docstate frees, a page frees its objects, and the file and PDF
 * records stay in the layout's own vectors while images point at them. The fixture sets the
 * environment before it asks for the Qt application and removes the scripted answers at the end.
 */
#include "print_fixture.h"


#include <QTest>

#include "platform/spooler.h"
#include "tools/testsupport/qt_application.h"
#include "tools/testsupport/scripted_answers.h"

namespace printtest {

bool wait_for(const std::function<bool()> &done, int ms) { return QTest::qWaitFor(done, ms); }

bool set_queue(const std::string &printer, DWORD printer_status, DWORD attributes, const std::vector<DWORD> &jobs) {
  return platform::spool_modify([&](platform::spool_state &s) -> DWORD {
           platform::spool_printer *p = s.find_printer(printer);
           if (!p) return ERROR_INVALID_PRINTER_NAME;
           p->status = printer_status;
           p->attributes = attributes;
           // Empties the whole job list, including jobs of other printers, so the ids given below
           // from 1 upwards are unique.
           s.jobs.clear();
           for (size_t i = 0; i < jobs.size(); ++i) {
             platform::spool_job j;
             j.id = DWORD(i + 1);
             j.printer = printer;
             j.document = "Mosaicor Print Job";
             j.status = jobs[i];
             s.jobs.push_back(j);
           }
           return ERROR_SUCCESS;
         }) == ERROR_SUCCESS;
}

page *layout::sheet(double width, double height, double margin) {
  auto *p = new page();
  p->width = width;
  p->height = height;
  p->top = p->left = p->right = p->bottom = margin;
  p->doc = &doc;
  doc.pages.append(p);
  return p;
}

image *layout::source(int source_id, const QString &path, double base_width, double base_height, int page_number,
                      const QString &converted) {
  auto *img = new image();
  img->source_id = source_id;
  img->base_width = base_width;
  img->base_height = base_height;
  img->x_resolution = img->y_resolution = 150;
  if (source_id == SOURCE_PRINTJOB) {
    img->source_page = page_number;
  } else {
    // Held by unique_ptr, so the address stored in the image stays valid when the vector grows.
    entries.push_back(std::make_unique<imagefile_entry>());
    entries.back()->path = path;
    img->file_entry = entries.back().get();
  }
  if (source_id == SOURCE_PDF) {
    documents.push_back(std::make_unique<pdf_document>());
    pdf_document *d = documents.back().get();
    d->file_path = path;
    d->converted_path = converted;
    // Taken after the push, so the first PDF gets id 1 and the second id 2.
    d->doc_id = int(documents.size());
    img->document = d;
    img->document_id = d->doc_id;
    img->pdf_page = page_number;
  }
  // Read before the append, which makes the index equal to the image's position in the list.
  img->index = doc.images.size();
  doc.images.append(img);
  return img;
}

pageobject *layout::place(page *sheet, image *img, double x, double y, double width, double height, int rotation) {
  auto *o = new pageobject();
  o->img = img;
  o->pg = sheet;
  o->visible_width = img->base_width / 100;
  o->visible_height = img->base_height / 100;
  o->x = o->placed_x = x;
  o->y = o->placed_y = y;
  o->width = o->placed_width = width;
  o->height = o->placed_height = height;
  o->rotation = rotation;
  sheet->objects.append(o);
  return o;
}

void print_test::SetUp() {
  render_test::SetUp();
  // Qt reads this when the application object is constructed, so it has to be set before
  // qt_application().
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root + "/home/data"));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(root + "/home/cache"));
  orvtest::qt_application();
  orvtest::script_answers(questions, choices);
}

void print_test::TearDown() {
  platform::set_answer_provider(nullptr);
  render_test::TearDown();
}

void print_test::answer_with(std::vector<int> c) { choices = std::move(c); }

}  // namespace printtest

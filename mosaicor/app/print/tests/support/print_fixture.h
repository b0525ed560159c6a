// The print tests' machine (the sample printers, Ghostscript's device program), the one
// application, scripted answers, and layouts built as the workers and the canvas leave
// them: sheets with objects showing print-job pages, image files and PDF pages.
#pragma once

#include "mosaicor/engine/tests/render_fixture.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mosaicor/app/sources/docstate.h"
#include "mosaicor/app/sources/image_file_source.h"
#include "mosaicor/app/sources/pdf_source.h"
#include "platform/answers.h"
#include "platform/win32.h"

namespace printtest {

// Runs the event loop until done() holds or the time runs out.
bool wait_for(const std::function<bool()> &done, int ms = 60000);

// Gives the spooler's queue this printer status and attributes and the jobs 1, 2, 3, ...
// with these statuses, in queue order; false when the queue is missing.
bool set_queue(const std::string &printer, DWORD printer_status, DWORD attributes, const std::vector<DWORD> &jobs);
constexpr DWORD k_queued = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;

// A document of sheets, the images its objects show and their source records.
struct layout {
  docstate doc;
  std::vector<std::unique_ptr<imagefile_entry>> entries;
  std::vector<std::unique_ptr<pdf_document>> documents;

  // a sheet in hundredths of an inch
  page *sheet(double width = 850, double height = 1100, double margin = 25);
  // a page of a source (0 print job, 1 image file, 2 PDF page; converted: the PDF made
  // from a PostScript file) with its uncropped size
  image *source(int source_id, const QString &path, double base_width, double base_height, int page_number = 0,
                const QString &converted = QString());
  // the image placed on the sheet, uncropped
  pageobject *place(page *sheet, image *img, double x, double y, double width, double height, int rotation = 0);
};

class print_test : public rendertest::render_test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // every question is recorded and answered with the next scripted choice (then IDOK)
  void answer_with(std::vector<int> choices);
  std::vector<platform::question> questions;

 private:
  std::vector<int> choices;
};

}  // namespace printtest

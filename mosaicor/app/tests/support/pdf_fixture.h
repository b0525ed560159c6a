// The PDF source tests' machine: the core with the build's Ghostscript, a cache folder, a
// PDF source whose page announcements are recorded, and fixture documents made by
// MuPDF's own tools.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <vector>

#include "mosaicor/app/sources/pdf_source.h"
#include "tools/testsupport/machine_fixture.h"

// Runs a program to its end; true when it exited with 0.
bool run_tool(const QString &program, const QStringList &args, QString *out = nullptr, QString *err = nullptr);

// One page the source announced.
struct announced_page {
  int code = 0;
  QSize tile;
  int flags = 0;
  QString name, profile;
  int doc_id = 0, page_number = 0;
  double margins[4] = {};  // left, top, right, bottom
};

struct pdf_machine : orvtest::machine_test {
  QTemporaryDir dir;
  QString cache;
  std::unique_ptr<PDFSource> src;
  std::mutex m;
  std::vector<announced_page> pages;

  void SetUp() override;
  void TearDown() override;
  QString file(const QString &name) const { return dir.path() + "/" + name; }
  // a PDF from mutool create, one content text (with its "%%MediaBox" line) per page
  QString make_pdf(const QString &name, const QStringList &page_texts);
  // a script of mutool run on the document (arguments: in, out, extra...), in place
  void run_script(const QString &pdf, const QString &script, const QStringList &extra = {});
  // opens the document through the source; the source's result
  int open(const QString &path, pdf_document **doc, int mode = 0x1000);
  // MuPDF's own rendering of page 1 at a width, in bands of band_rows when given, as
  // 32-bit RGB
  QImage mutool_draw(const QString &pdf, int width, int band_rows = 0);
  std::vector<announced_page> announced();
};

// the page callback that records into the pdf_machine given as user data
int record_page(int code, int percent, void *user, page_tile *tile);

// The PDF source tests' machine.
#include "pdf_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "worker_fixture.h"

// Builds documents with mutool, opens them through a PDFSource and gathers what the source
// announces. SetUp registers record_page before a test reads pages, so each announcement lands in
// the pages list, and announced hands out a copy of it. Both take the mutex because a test may
// read pages on another thread.
bool run_tool(const QString &program, const QStringList &args, QString *out, QString *err) {
  QProcess p;
  p.start(program, args);
  p.closeWriteChannel();
  // Also false when the program could not be started; out and err then keep their old values.
  if (!p.waitForFinished(60000)) return false;
  if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
  if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void pdf_machine::SetUp() {
  machine_test::SetUp();
  ensure_application();
  orvtest::install_ghostscript(install_dir());
  restart_core();
  cache = dir.path() + "/cache";
  ASSERT_TRUE(QDir().mkpath(cache));
  src = std::make_unique<PDFSource>(nullptr, cache.toLatin1().constData(), QString());
  src->create_all_pages(false, record_page, this);
}

void pdf_machine::TearDown() {
  // The source goes first, while the base machine and the cache folder still stand.
  src.reset();
  machine_test::TearDown();
}

QString pdf_machine::make_pdf(const QString &name, const QStringList &page_texts) {
  QStringList args = {"create", "-o", file(name)};
  for (int i = 0; i < page_texts.size(); ++i) {
    // The document's name is part of the text's name, as in a.pdf.page0.txt, so documents of one
    // test keep separate texts.
    QString text = file(QString("%1.page%2.txt").arg(name).arg(i));
    QFile f(text);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(page_texts[i].toUtf8());
    f.close();
    args << text;
  }
  QString err;
  EXPECT_TRUE(run_tool("mutool", args, nullptr, &err)) << err.toStdString();
  return file(name);
}

void pdf_machine::run_script(const QString &pdf, const QString &script, const QStringList &extra) {
  QString js = file("script.js");
  QFile f(js);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(script.toUtf8());
  f.close();
  // The script saves to a second file, as its input is still open; extra arguments start at
  // scriptArgs[2].
  QString out = pdf + ".new.pdf", err;
  EXPECT_TRUE(run_tool("mutool", QStringList{"run", js, pdf, out} + extra, nullptr, &err)) << err.toStdString();
  // QFile::rename does not overwrite, so the old document has to go first.
  QFile::remove(pdf);
  EXPECT_TRUE(QFile::rename(out, pdf));
}

int pdf_machine::open(const QString &path, pdf_document **doc, int mode) {
  return src->slot_open_document(path, nullptr, nullptr, mode, doc, this);
}

QImage pdf_machine::mutool_draw(const QString &pdf, int width, int band_rows) {
  QString out = file("mutool.pnm"), err;
  // Without this, a failed run would leave the previous drawing to be compared.
  QFile::remove(out);
  QStringList args = {"draw", "-q", "-c", "rgb", "-w", QString::number(width), "-F", "pnm", "-o", out};
  if (band_rows > 0) args << "-B" << QString::number(band_rows);
  EXPECT_TRUE(run_tool("mutool", args << pdf << "1", nullptr, &err)) << err.toStdString();
  return QImage(out).convertToFormat(QImage::Format_RGB32);
}

std::vector<announced_page> pdf_machine::announced() {
  std::lock_guard<std::mutex> hold(m);
  return pages;
}

int record_page(int code, int, void *user, page_tile *tile) {
  auto *t = static_cast<pdf_machine *>(user);
  announced_page a;
  a.code = code;
  if (tile && tile->image) a.tile = tile->image->size();
  if (tile) a.flags = tile->flags;
  // Fetched and copied before the lock is taken, which then covers only the append; the page data
  // is handed back through free_pagedata once copied.
  source_page_info *sp = tile ? t->src->get_page_from_callback(tile, code & PAGE_CODE_INDEX_MASK) : nullptr;
  if (sp) {
    a.name = sp->name;
    a.profile = sp->profile;
    a.doc_id = sp->doc_id;
    a.page_number = sp->page_number;
    a.margins[0] = sp->margin_left;
    a.margins[1] = sp->margin_top;
    a.margins[2] = sp->margin_right;
    a.margins[3] = sp->margin_bottom;
    t->src->free_pagedata(sp);
  }
  std::lock_guard<std::mutex> hold(t->m);
  t->pages.push_back(a);
  return 1;
}

// The writer of the XML job file.
#include "mosaicor/app/print/job_xml_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "mosaicor/app/sources/docstate.h"
#include "mosaicor/app/sources/image_file_source.h"
#include "mosaicor/app/sources/pdf_source.h"

namespace {

// Turns a page layout into the XML text of a print job. open_job_file() has to succeed first;
// writeDocument() then walks the chosen sheets, write_job_page() writes each one's paper and hands
// its objects to write_object(), and close_job_file() brings the text to the disk. They share the
// file, the stream writer on it and the error state: fail() sets it, and from then on
// writeDocument() and close_job_file() return false.
const char *const k_types[] = {"PS", "TIFF", "PDF", "EPS"};

// XML 1.0 carries tabs, line ends and the characters from the blank on, without lone
// surrogates and the two non-characters; U+FFFD is where a name's bytes were no UTF-8.
bool xml_text_ok(const QString &text) {
  for (int i = 0; i < text.size(); ++i) {
    ushort c = text.at(i).unicode();
    // A high surrogate must be followed by a low one; the pair is then skipped as one character.
    // D83D DE00 passes, while D83D at the end of the text is refused.
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode())) return false;
      ++i;
      continue;
    }
    if (QChar::isLowSurrogate(c)) return false;
    if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return false;
    if (c == 0xFFFE || c == 0xFFFF || c == 0xFFFD) return false;
  }
  return true;
}

}  // namespace

// The fixed English locale keeps the decimal point whatever the user's language is, and without
// group separators 1234.5 is written as 1234.5, not 1,234.5.
job_xml_writer::job_xml_writer(docstate *doc) : document(doc), numbers(QLocale::English, QLocale::AnyCountry) {
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(4);
}

// Closes a file left open after an early return. No error is reported here, so a caller that needs
// the result calls close_job_file() itself.
job_xml_writer::~job_xml_writer() {
  if (file.isOpen()) file.close();
}

// Keeps the first reason, since later failures are mostly its consequences, and returns false so
// that callers can write "return fail(...)".
bool job_xml_writer::fail(const QString &why) {
  if (!failed) error = why;
  failed = true;
  return false;
}

bool job_xml_writer::open_job_file(const QString &path) {
  file.setFileName(path);
  // a name that is there already (a file, or a link planted in its place) is never
  // replaced or followed: the layout names the files to print
  int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is turned into text at once, before another call can change it.
    const QString why = QString::fromLocal8Bit(strerror(errno));
    qWarning("Open-error! %s", qPrintable(why));
    return fail(QCoreApplication::translate("job_xml_writer", "The print job file %1 could not be created: %2")
                    .arg(path, why));
  }
  // With AutoCloseHandle the descriptor belongs to the file object once this succeeds; when it
  // fails, the descriptor is still ours to close.
  if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    qWarning("Open-error! %s", qPrintable(file.errorString()));
    return fail(QCoreApplication::translate("job_xml_writer", "The print job file %1 could not be created: %2")
                    .arg(path, file.errorString()));
  }
  return true;
}

// The six digits count on both sides of the point: 297.0394 becomes 297.039, and 210 stays 210
// without trailing zeros.
QString job_xml_writer::paper_number(double value) { return QString::number(value, 'g', 6); }

QString job_xml_writer::tenths(double value) const {
  // +0.0 turns a negative zero into a plain one
  return numbers.toString(std::round(value * 10) / 10 + 0.0, 'f', 1);
}

bool job_xml_writer::writeDocument(const signed char *selection, int count, bool reversed) {
  qDebug("writeDocument");
  // After a failed open_job_file() its reason is passed on instead of the general text.
  if (!file.isOpen()) return fail(error.isEmpty() ? QStringLiteral("the print job file is not open") : error);
  xml.setDevice(&file);
  xml.writeStartDocument();
  xml.writeDTD("<!DOCTYPE kalmpreview>");
  xml.writeStartElement("dokument");
  xml.writeAttribute("version", "1.0");
  const int n = document ? document->pages.size() : 0;
  for (int k = 0; k < n; ++k) {
    int i = reversed ? n - 1 - k : k;
    // The selection is indexed by the sheet's place in the document, not by the print order: with
    // three sheets reversed, k = 0 looks at selection[2]. The count is tested first so that
    // nothing past the array is read.
    bool chosen = !selection || (i < count && selection[i] > 0);
    if (chosen && !write_job_page(document->pages[i])) return false;
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  if (xml.hasError()) return fail(QCoreApplication::translate("job_xml_writer", "The print job file %1 could not be written: %2")
                                      .arg(file.fileName(), file.errorString()));
  return !failed;
}

bool job_xml_writer::write_job_page(page *sheet) {
  if (!sheet) return true;
  // the numbers first: a sheet that cannot be written leaves no half element behind
  for (double v : {sheet->width, sheet->height, sheet->top, sheet->left, sheet->right, sheet->bottom})
    if (!std::isfinite(v)) return fail(QCoreApplication::translate("job_xml_writer", "A sheet has no valid paper size."));
  // The sheet's place in the whole document, so a message names the same sheet number whatever was
  // selected or reversed.
  const int index = document ? document->pages.indexOf(sheet) : 0;
  xml.writeStartElement("Page");
  xml.writeStartElement("PaperDimensions");
  xml.writeTextElement("width", paper_number(sheet->width));
  xml.writeTextElement("height", paper_number(sheet->height));
  xml.writeTextElement("top", paper_number(sheet->top));
  xml.writeTextElement("left", paper_number(sheet->left));
  xml.writeTextElement("right", paper_number(sheet->right));
  xml.writeTextElement("bottom", paper_number(sheet->bottom));
  xml.writeEndElement();
  for (pageobject *o : sheet->objects)
    if (!write_object(o, index + 1)) return false;
  xml.writeEndElement();
  return true;
}

// Makes every check before the first element is written, so a refused object leaves no half
// PageElement. The refusal still ends the whole document, as the callers return false with their
// own elements open.
bool job_xml_writer::write_object(pageobject *o, int sheet) {
  image *img = o ? o->img : nullptr;
  auto refuse = [&](const QString &what) {
    return fail(QCoreApplication::translate("job_xml_writer", "An object on sheet %1 cannot be printed: %2").arg(sheet).arg(what));
  };
  if (!img) return refuse(QCoreApplication::translate("job_xml_writer", "it shows no page"));
  if (img->source_id < 0 || img->source_id > 2)
    return refuse(QCoreApplication::translate("job_xml_writer", "its source is unknown"));
  // Brings the object's resolution in line with its image. This changes the layout object itself,
  // not a copy made for the file.
  if (o->x_resolution != img->x_resolution || std::isnan(o->x_resolution) || std::isnan(img->x_resolution)) {
    o->x_resolution = img->x_resolution;
    o->y_resolution = img->y_resolution;
  }
  QString source, converted;
  if (img->source_id != 0) {
    source = img->file_entry ? img->file_entry->path : QString();
    if (source.isEmpty()) return refuse(QCoreApplication::translate("job_xml_writer", "it names no file"));
    if (img->source_id == 2 && img->document) converted = img->document->converted_path;
  }
  // a name XML cannot carry would make a file no reader takes
  if (!xml_text_ok(source) || !xml_text_ok(converted))
    return refuse(QCoreApplication::translate("job_xml_writer", "its file name %1 holds characters an XML file cannot carry")
                      .arg(source));
  // In the order of names[] below. The crops and visible sizes are scaled by 100 to match the base
  // size, and the right and bottom crops are what remains: base width 210, left crop 0.5 and
  // visible width 1.2 give 210 - 50 - 120 = 40.
  const double values[] = {img->base_width,
                           img->base_height,
                           o->placed_width,
                           o->placed_height,
                           o->placed_x,
                           o->placed_y,
                           double(o->rotation),
                           o->crop_top * 100,
                           o->crop_left * 100,
                           img->base_width - o->crop_left * 100 - o->visible_width * 100,
                           img->base_height - o->crop_top * 100 - o->visible_height * 100};
  for (double v : values)
    if (!std::isfinite(v)) return refuse(QCoreApplication::translate("job_xml_writer", "its size or place is no number"));
  // An index into k_types. Source 2 is written as "PDF", or as "EPS" when a converted file exists,
  // whose path then goes out beside the source's.
  const int type = img->source_id == 2 && !converted.isEmpty() ? 3 : img->source_id;
  xml.writeStartElement("PageElement");
  xml.writeTextElement("Type", k_types[type]);
  if (img->source_id == 1 || img->source_id == 2) {
    xml.writeTextElement("SourceFilePath", source);
    if (type == 3) xml.writeTextElement("PDFFilePath", converted);
  }
  if (img->source_id == 2) {
    xml.writeTextElement("DocID", QString::number(img->document_id));
    xml.writeTextElement("PageIdx", QString::number(img->pdf_page));
  } else if (img->source_id == 0) {
    xml.writeTextElement("SourcePage", QString::number(img->source_page));
  }
  static const char *const names[] = {"Basewidth", "Baseheight", "Width",   "Height",    "XPos",      "YPos",
                                      "Rotation",  "CropTop",    "CropLeft", "CropRight", "CropBottom"};
  xml.writeStartElement("ImageDimensions");
  for (int i = 0; i < 11; ++i) xml.writeTextElement(names[i], tenths(values[i]));
  xml.writeEndElement();
  qDebug("xml_objwidthi=%f", o->visible_width * 100);
  xml.writeEndElement();
  return true;
}

bool job_xml_writer::close_job_file() {
  if (!file.isOpen()) return !failed;
  // The order matters: flush() hands Qt's buffer to the system, and only then can fsync() bring it
  // to the disk.
  bool ok = file.flush() && file.error() == QFileDevice::NoError;
  // the text is on the disk before the print thread reads it
  ok = ok && ::fsync(file.handle()) == 0;
  // Read before close(), which clears the error text.
  const QString why = file.errorString();
  file.close();
  if (!ok) fail(QCoreApplication::translate("job_xml_writer", "The print job file %1 could not be written: %2")
                    .arg(file.fileName(), why));
  return !failed;
}

QString new_job_file_path(const QDir &folder) {
  // Atomic, so that calls from several threads get different numbers: the third call in process
  // 4211 gives orvantis4211_2.xml.
  static std::atomic<int> counter{0};
  return folder.absoluteFilePath(
      QString("orvantis%1_%2.xml").arg(QCoreApplication::applicationPid()).arg(counter.fetch_add(1)));
}

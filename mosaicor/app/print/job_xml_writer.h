// The XML job file: the window's page layout as the print job engine reads it (root
// "dokument", one Page per printed sheet with its paper, one PageElement per placed
// object with its source, place, size, turn and crop).
#pragma once

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QXmlStreamWriter>

struct docstate;
struct page;
struct pageobject;

class job_xml_writer {
 public:
  explicit job_xml_writer(docstate *doc);
  ~job_xml_writer();
  job_xml_writer(const job_xml_writer &) = delete;
  job_xml_writer &operator=(const job_xml_writer &) = delete;

  // Creates the file new (never replacing a file, never through a link), readable by
  // its owner only. False with error_text() when it cannot be made.
  bool open_job_file(const QString &path);
  // The selected sheets (a byte above 0 in selection, which may be null: every sheet;
  // sheets past count are not selected), first to last or last to first. False when an
  // object cannot be written or the file cannot take the text.
  bool writeDocument(const signed char *selection, int count, bool reversed);
  bool write_job_page(page *sheet);
  // False when what was written did not all reach the file.
  bool close_job_file();
  // what went wrong, for the user
  QString error_text() const { return error; }

  // The number forms of the file: the paper's shortest form of six digits, and tenths
  // rounded half away from zero.
  static QString paper_number(double value);
  QString tenths(double value) const;

 private:
  bool write_object(pageobject *object, int sheet);
  bool fail(const QString &why);

  QXmlStreamWriter xml;
  docstate *document;
  QFile file;
  QLocale numbers;
  QString error;
  bool failed = false;
};

// A new job file name in the folder (the process id and a count of this process).
QString new_job_file_path(const QDir &folder);

// The PDF, PostScript and EPS source over the platform's PDF library.
#include "mosaicor/engine/printjob.h"

#include "mosaicor/app/sources/pdf_source.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/pdf/pdflib.h"

namespace {

// points to 1/100 inch
constexpr double POINTS_PER_100 = 0.72;

// PDF coordinates grow upwards, so the height is top minus bottom. A box of 612 by 792 points
// gives about 850 by 1100.
void box_size(const pdf_rect &box, double *w, double *h) {
  *w = (box.right - box.left) / POINTS_PER_100;
  *h = (box.top - box.bottom) / POINTS_PER_100;
}

// The display name of a hot-folder file loses the "_NNN" its cache copy was given.
QString without_number(const QString &name) {
  // The four characters before the last dot are cut without a look at what they are:
  // "scan_001.pdf" has its dot at 8 and becomes "scan.pdf". With the dot at 4 or lower nothing
  // would be left of the name, so "_001.pdf" stays as it is, as does a name without a dot.
  const int dot = name.lastIndexOf('.');
  if (dot < 0 || name.size() <= name.size() - dot + 4) return name;
  return name.left(dot - 4) + name.mid(dot);
}

}  // namespace

PDFSource::PDFSource(printjob *job_, const char *cache_folder, const QString &display_profile)
    : gfxFileSource(cache_folder), job(job_), display_profile_path(display_profile) {
  source_id = SOURCE_PDF;
}

// A document whose file could not be opened stays in the list with a null handle, so just its
// record is freed. For an open one the file is closed first, and the rasterizer, which was created
// on the handle, goes before the handle itself.
PDFSource::~PDFSource() {
  std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
  qDebug("delete pdfFilesource");
  for (pdf_document *d : documents) {
    qDebug("delete pdf entry");
    if (d->handle) {
      if (pdfCloseFile(d->handle) < 0) qDebug("closing PDF '%s' failed", qPrintable(d->converted_path));
      if (d->rasterizer) rasDeleteRasterizer(&d->rasterizer);
      pdfDeletePDF(d->handle);
    }
    delete d;
  }
  documents.clear();
  qDebug("PDFsource deleted!");
}

// The result is 1 whatever the base class returns, so worker::createAllPreviews reports -1 for
// this source. InputThread::run does not use that value.
int PDFSource::create_all_pages(bool hires, page_callback fn, void *user) {
  if (hires || fn || user) qDebug("PDFSource::create_all_pages");
  gfxFileSource::create_all_pages(hires, fn, user);
  return 1;
}

int PDFSource::get_num_pages() {
  qDebug("prntJob:get_numPages");
  return 0;
}

// Ids start at 1: id 1 is documents[0], while 0 or an id past the end gives null. The pointer
// stays valid after the lock is released, because a listed document is deleted only in the
// destructor.
pdf_document *PDFSource::document_at(int doc_id) {
  std::lock_guard<std::mutex> hold(list_mutex);
  return doc_id >= 1 && doc_id <= int(documents.size()) ? documents[size_t(doc_id - 1)] : nullptr;
}

int PDFSource::document_count() {
  std::lock_guard<std::mutex> hold(list_mutex);
  return int(documents.size());
}

// Opens a document and gathers its page sizes but adds no pages; slot_read_pdf_document does that.
// Returns 0, -3 without memory, -222 when the conversion fails, or the negative result of opening
// or gathering. In that last case the document stays listed and *pdf_doc is set all the same, and
// load_image may try to open it again.
int PDFSource::slot_open_document(const QString &path, loadimage_callback progress, errormessage_callback error,
                                  int modeflags, pdf_document **pdf_doc, void *user) {
  set_load_callbacks(progress, error, user);
  if (pdf_doc) *pdf_doc = nullptr;
  auto *doc = new (std::nothrow) pdf_document();
  if (!doc) return -3;
  doc->file_path = path;
  QString opened = path;
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("ps") || suffix == QLatin1String("eps")) {
    // PostScript is a program from outside: Ghostscript runs it with -dSAFER into a file
    // of the cache folder that was created for it alone
    const QString target = unique_cache_path(path, "pdf");
    const QString shown = QFileInfo(path).fileName();
    if (progress) progress(shown, 1, user);
    int r = target.isEmpty() ? -1 : 0;
    if (r == 0) {
      // A source made without a print job borrows a temporary one for the conversion.
      printjob own;
      r = (job ? job : &own)->convert_ps_to_pdf(path.toUtf8().constData(), target.toUtf8().constData());
    }
    if (progress) progress(shown, 100, user);
    if (r != 0) {
      qWarning("PDFSource::slot_open_document: '%s' could not be converted to PDF (%d)", qPrintable(path), r);
      if (!target.isEmpty()) QFile::remove(target);
      // The record has not reached the list yet, so it is freed here; from the push_back below on,
      // the source owns it.
      delete doc;
      return -222;
    }
    doc->converted_path = target;
    opened = target;
  }
  doc->name = QFileInfo(opened).fileName();
  if (modeflags & 0x2) doc->name = without_number(doc->name);
  // The last entry before this document's pages; -1 when the list is still empty.
  doc->last_image = entry_count() - 1;
  qDebug("createPreviews-PDF");
  {
    std::lock_guard<std::mutex> hold(list_mutex);
    documents.push_back(doc);
    // Set after the push_back, so the id is the 1-based position that document_at looks up.
    doc->doc_id = int(documents.size());
  }
  if (pdf_doc) *pdf_doc = doc;
  // list_mutex is released by now: opening takes pdf_mutex and can be slow, and lookups in the
  // document list need not wait for it.
  int r = pdfOpenImportFile(opened, doc);
  if (r >= 0) r = collect_page_statistics(doc);
  return r;
}

// The handle is stored in the document only once the file is open. A failure before that deletes
// the new instance and leaves doc->handle as it was, and a null handle makes load_image try again.
int PDFSource::pdfOpenImportFile(const QString &path, pdf_document *doc) {
  std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
  pdf_instance *h = pdfNewPDF();
  if (!h) {
    qWarning("PDFSource::pdfOpenImportFile: pdfNewPDF failed");
    return -1;
  }
  // the default CMYK profile of the image side, when it is a file the library can read
  QString cmyk;
  {
    // The profile path is copied under its own lock, which ends before the library is called.
    QMutexLocker profile(&mutex);
    cmyk = cmyk_profile_path;
  }
  // A path starting with ':' names a Qt resource, not a file on disk. The two byte arrays must
  // outlive the call that takes the profiles, since the structure holds bare pointers into them.
  const QByteArray cmyk_file = QFileInfo(cmyk).isFile() && !cmyk.startsWith(':') ? QFile::encodeName(cmyk) : QByteArray();
  const QByteArray display_file = QFile::encodeName(display_profile_path);
  pdf_color_profiles profiles;
  memset(&profiles, 0, sizeof profiles);
  profiles.struct_size = sizeof profiles;
  profiles.cmyk_input = cmyk_file.isEmpty() ? nullptr : cmyk_file.constData();
  profiles.output = display_file.isEmpty() ? nullptr : display_file.constData();
  // A failure here is logged and the document is opened all the same.
  if (pdfInitColorManagement(h, &profiles, 0, 1) < 0)
    qWarning("PDFSource::pdfOpenImportFile: no colour management: %s", pdfGetErrorMessage(h));
  pdfCreateNewPDFW(h, nullptr);
  // QString stores UTF-16, so its 16-bit units are passed on without conversion.
  int r = pdfOpenImportFileW(h, reinterpret_cast<const uint16_t *>(path.utf16()), 2, nullptr);
  if (r < 0) {
    if (r == PDF_ERR_ENCRYPTED) qDebug("pdfOpenImportFile failed because of wrong password!");
    else qDebug("worker::pdfOpenImportFile returned an erro: %s", pdfGetErrorMessage(h));
    pdfDeletePDF(h);
    return -1;
  }
  // The catalogue is imported with flags 0; the flags for the page imports are set only after it,
  // so keep this order.
  pdfSetImportFlags(h, 0);
  pdfImportCatalogObjects(h);
  pdfSetImportFlags(h, 0x8FFFFFFE);
  pdfSetImportFlags2(h, 0x24);
  doc->handle = h;
  doc->page_count = pdfGetInPageCount(h);
  qDebug("workerthread:getPDFInPageCount =%d", doc->page_count);
  // Must come before the profile is read, because that may import page 1 and store its object
  // here. A negative page count would turn into a huge size_t, hence the qMax.
  doc->page_objects.assign(size_t(qMax(0, doc->page_count)), nullptr);
  int mode = 0;
  if (read_output_intent_name(doc, doc->intent_profile_name, sizeof doc->intent_profile_name, &mode) == 0)
    qDebug("workerthread:getPDF_ICCProfileName =%s mode=%d", doc->intent_profile_name, mode);
  return 0;
}

// The caller holds pdf_mutex, has opened page index + 1 with pdfEditPage and ends it afterwards,
// also when this fails. The index counts from 0 and must lie within page_objects; the library
// counts from 1.
int PDFSource::import_page(pdf_document *doc, int index, int32_t *orientation) {
  // the library keeps an imported page; importing it again takes it back
  if (pdfImportPageEx(doc->handle, index + 1, 1.0, 1.0) < 0) {
    qDebug("PDFSource: page %d cannot be imported: %s", index + 1, pdfGetErrorMessage(doc->handle));
    return -1;
  }
  doc->page_objects[size_t(index)] = pdfGetPageObject(doc->handle, index + 1);
  const int turned = pdfGetPageOrientation(doc->handle);
  if (orientation) *orientation = turned;
  // The turn is handed to the caller and then cleared on the page itself.
  if (turned != 0) {
    qDebug("PageOrientation is %d", turned);
    pdfSetOrientation(doc->handle, 0);
  }
  return doc->page_objects[size_t(index)] ? 0 : -1;
}

int PDFSource::read_output_intent_name(pdf_document *doc, char *buffer, int size, int *mode) {
  // pdfOpenImportFile already holds this mutex when it calls here, which works because the mutex
  // is recursive.
  std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
  if (size < 1) return -4;
  buffer[0] = 0;
  if (!doc->handle) return 1;
  cmsHPROFILE profile = nullptr;
  // An output intent takes precedence: when there is one but its profile cannot be read, the
  // colour spaces are not searched and the result is 1.
  if (pdfGetOutputIntentCount(doc->handle) > 0) {
    pdf_output_intent intent;
    if (pdfGetOutputIntent(doc->handle, 0, &intent) == 0 && intent.profile)
      profile = cmsOpenProfileFromMem(intent.profile, intent.profile_length);
  } else if (doc->page_count > 0 && pdfEditPage(doc->handle, 1) == 0) {
    int r = import_page(doc, 0, nullptr);
    pdfEndPage(doc->handle);
    // exactly one ICC-based colour space names the document's profile
    int icc = 0;
    pdf_color_space first = {};
    for (int i = 0, n = r == 0 ? pdfGetColorSpaceCount(doc->handle) : 0; i < n; ++i) {
      pdf_color_space space;
      if (pdfGetColorSpaceObj(doc->handle, i, &space) != 0 || space.type != PDF_CS_ICC_BASED) continue;
      // The loop counts on after the first match, since a second ICC-based space makes the choice
      // ambiguous: with two of them icc ends at 2 and no profile is opened.
      if (icc++ == 0) first = space;
    }
    if (icc == 1 && first.profile) profile = cmsOpenProfileFromMem(first.profile, first.profile_length);
  }
  if (!profile) return 1;
  wchar_t text[256] = {};
  // The size is in bytes and one character short of the array, so the last element stays zero and
  // ends the text.
  cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, text, sizeof text - sizeof(wchar_t));
  // 0 stands for an RGB profile, 1 for one of another colour space such as CMYK or grey.
  if (mode) *mode = cmsGetColorSpace(profile) != cmsSigRgbData ? 1 : 0;
  cmsCloseProfile(profile);
  QByteArray name = QString::fromWCharArray(text).toUtf8();
  int r = name.isEmpty() ? -4 : 0;
  if (name.size() > size - 1) {
    // cut at a character's start, so that the name stays UTF-8
    int cut = size - 1;
    while (cut > 0 && (uchar(name[cut]) & 0xC0) == 0x80) --cut;
    name.truncate(cut);
    r = -4;
  }
  memcpy(buffer, name.constData(), size_t(name.size()));
  buffer[name.size()] = 0;
  return r;
}

// Fills left, top, right, bottom; on false the array is untouched. Content starting 36 points
// inside the left edge gives about 50, and content reaching past the box gives a negative margin.
bool PDFSource::content_margins(pdf_document *doc, const pdf_rect &box, double margins[4]) {
  pdf_rect drawn;
  if (pdfComputeBBox(doc->handle, &drawn, 0) != 0) return false;
  // measured from the MediaBox's edges, wherever its corner lies
  margins[0] = (drawn.left - box.left) / POINTS_PER_100;
  margins[1] = (box.top - drawn.top) / POINTS_PER_100;
  margins[2] = (box.right - drawn.right) / POINTS_PER_100;
  margins[3] = (drawn.bottom - box.bottom) / POINTS_PER_100;
  return true;
}

int PDFSource::collect_page_statistics(pdf_document *doc) {
  std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
  if (!doc->handle) return -5;
  // The counts start over, so a second call does not add the same pages twice.
  memset(doc->size_groups, 0, sizeof doc->size_groups);
  for (int n = 1; n <= doc->page_count; ++n) {
    // An error here ends the count; the groups gathered so far stay in the document.
    if (pdfEditPage(doc->handle, n) != 0) return -1;
    pdf_rect box;
    double w = 0, h = 0, m[4];
    if (import_page(doc, n - 1, nullptr) != 0) {
      pdfEndPage(doc->handle);
      continue;  // it fails again, and is reported, when it is loaded
    }
    if (pdfGetBBox(doc->handle, PDF_BOX_MEDIA, &box) != 0) {
      qDebug("Have no Boundings for MediaBox!");
    } else {
      box_size(box, &w, &h);
      qDebug("Have MediaBox Boundings for page: %d %f %f %f %f", n, box.left, box.bottom, box.right, box.top);
      // a page that draws nothing says nothing about the margins of its size
      if (content_margins(doc, box, m)) {
        // The groups fill from the front, so the first one with count 0 means that this size is
        // new. Two 850 by 1100 pages with left margins of 50 and 30 share one group with count 2
        // and left 30. A fourth size finds no free group and is left out; load_image then measures
        // such pages one by one.
        for (pdf_size_group &g : doc->size_groups) {
          if (g.count == 0) {
            g = pdf_size_group{w, h, 1, m[0], m[1], m[2], m[3]};
            break;
          }
          // Exact comparison works because equal boxes pass through the same division in box_size,
          // here and in load_image.
          if (g.width == w && g.height == h) {
            ++g.count;
            g.left = qMin(g.left, m[0]);
            g.top = qMin(g.top, m[1]);
            g.right = qMin(g.right, m[2]);
            g.bottom = qMin(g.bottom, m[3]);
            break;
          }
        }
      }
    }
    pdfEndPage(doc->handle);
  }
  return 0;
}

// Fills in the entry's sizes and margins; the pixels are drawn later by render_page_to_buffer.
// Entries without a document belong to the base class.
int PDFSource::load_image(imagefile_entry *e, int index) {
  pdf_document *doc = e->document;
  if (!doc) return gfxFileSource::load_image(e, index);
  std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
  e->premultiplied = false;
  if (!doc->handle) {
    // Reached when the first opening failed. A PostScript or EPS document is reopened from its
    // converted PDF, not from the original.
    int r = pdfOpenImportFile(doc->converted_path.isEmpty() ? doc->file_path : doc->converted_path, doc);
    if (r < 0) return r;
  }
  if (index < 0 || index >= doc->page_count || pdfEditPage(doc->handle, index + 1) != 0) return -1;
  if (doc->page_objects[size_t(index)]) qDebug("Page was already loaded: %d", index);
  if (import_page(doc, index, &e->orientation) != 0) {
    pdfEndPage(doc->handle);
    return -1;
  }
  double w_pt = pdfGetPageWidth(doc->handle), h_pt = pdfGetPageHeight(doc->handle);
  qDebug("dw=%f dh=%f", w_pt, h_pt);
  // The pixel size is the page at 300 dpi: 612 points / 72 * 300 = 2550. A side below 0.24 points
  // comes out as 0 and is refused below.
  e->width = e->file_width = int(w_pt / 72 * 300);
  e->height = e->file_height = int(h_pt / 72 * 300);
  if (e->width < 1 || e->height < 1) {
    pdfEndPage(doc->handle);
    return -1;
  }
  pdf_rect box, crop;
  const bool media = pdfGetBBox(doc->handle, PDF_BOX_MEDIA, &box) == 0;
  double w_100 = w_pt / POINTS_PER_100, h_100 = h_pt / POINTS_PER_100;
  if (media) box_size(box, &w_100, &h_100);
  else qDebug("Have no Boundings for MediaBox!");
  e->width_100 = e->file_width_100 = w_100;
  e->height_100 = e->file_height_100 = h_100;
  if (pdfGetBBox(doc->handle, PDF_BOX_CROP, &crop) == 0)
    qDebug("Have CropBox Boundings for page: %f %f %f %f", crop.left, crop.bottom, crop.right, crop.top);
  double m[4] = {0, 0, 0, 0};
  // A page whose size has a group takes the group's smallest margins, so pages of one size share
  // the same borders. Otherwise its own content is measured, which needs the MediaBox; without
  // that the margins are 0.
  const pdf_size_group *group = nullptr;
  for (const pdf_size_group &g : doc->size_groups)
    if (g.count > 0 && g.width == w_100 && g.height == h_100) group = &g;
  if (group) {
    qDebug("Found statistic boders for page #%d", index);
    m[0] = group->left, m[1] = group->top, m[2] = group->right, m[3] = group->bottom;
  } else if (media && content_margins(doc, box, m)) {
    qDebug("individual calculated Boundings for page: %f %f %f %f", m[0], m[1], m[2], m[3]);
  } else {
    m[0] = m[1] = m[2] = m[3] = 0;
  }
  e->margin_left = m[0];
  e->margin_top = m[1];
  e->margin_right = m[2];
  e->margin_bottom = m[3];
  pdfEndPage(doc->handle);
  e->band_rows = 0;
  e->tile_width = 0;
  return 0;
}

// Draws one horizontal band of a page into the caller's buffer of 4-byte BGRA pixels. The
// rasterizer is created at the first band and kept in the document, later bands just attach their
// buffer to it, and release drops it. Returns 0, 1 when drawing failed, or -5 when no document is
// open.
int PDFSource::render_page_to_buffer(imagefile_entry *e, uint8_t *buffer, int, int width, int, int y_offset,
                                     int band_height, bool release) {
  std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
  pdf_document *doc = e->document;
  if (!doc || !doc->handle) return -5;
  int r = 0;
  if (!doc->rasterizer) {
    doc->rasterizer = rasCreateRasterizer(doc->handle, nullptr, buffer, width, band_height, width * 4, PDF_PIXEL_BGRA);
    if (!doc->rasterizer) r = PDF_ERR_ARGUMENT;
  } else {
    r = rasAttachImageBuffer(doc->rasterizer, nullptr, buffer, width, band_height, width * 4);
  }
  const int index = e->page_number;
  if (r == 0 && (index < 0 || index >= doc->page_count || pdfEditPage(doc->handle, index + 1) != 0)) r = PDF_ERR_PAGE;
  if (r == 0) {
    if (import_page(doc, index, &e->orientation) != 0) r = PDF_ERR_PAGE;
    const double page_width = pdfGetPageWidth(doc->handle);
    if (r == 0 && page_width > 0) {
      // the page scaled to the width; rows y_offset on land in the buffer
      pdf_render_options o;
      memset(&o, 0, sizeof o);
      o.struct_size = sizeof o;
      o.flags = 0x00200800;
      o.filter = 0;
      o.init_white = 1;
      o.clip[2] = width;
      o.clip[3] = band_height;
      const double s = width / page_width;
      o.matrix[0] = s;
      o.matrix[3] = s;
      // s scales points to pixels: a 612-point page at width 1224 gives 2. The shift is in pixels,
      // so with y_offset 512 row 512 of the scaled page becomes row 0 of the buffer.
      o.matrix[5] = -y_offset;
      r = pdfRenderPage(doc->handle, doc->page_objects[size_t(index)], doc->rasterizer, &o);
    } else if (r == 0) {
      // Without a positive width there is no scale to compute.
      r = PDF_ERR_PAGE;
    }
    pdfEndPage(doc->handle);
  }
  // Also done after a failure, so the caller's last band frees the rasterizer either way.
  if (release && doc->rasterizer) rasDeleteRasterizer(&doc->rasterizer);
  if (r < 0) {
    qWarning("PDF read error: page %d of '%s': %s", index + 1, qPrintable(doc->name), pdfGetErrorMessage(doc->handle));
    return 1;
  }
  return 0;
}

int PDFSource::slot_read_pdf_document(int doc_id, int first_page, int last_page, int import_flags) {
  pdf_document *doc = document_at(doc_id);
  if (!doc) return -1;
  int pages;
  {
    std::lock_guard<std::recursive_mutex> hold(pdf_mutex);
    // the window's choice for this document, passed with the order
    doc->import_flags = import_flags;
    // Copied under the lock, which is not held while the pages are announced.
    pages = doc->page_count;
  }
  const source_callbacks cb = callbacks();
  const int end = qMin(pages, last_page);
  // The 1-based range becomes a 0-based one clipped to the document: pages 2 to 5 of a 4-page
  // document run from 1 to 3.
  for (int page = qMax(first_page - 1, 0); page < end; ++page) {
    int index = -1, answer = 0;
    int r = addImage(doc->file_path, doc, true, page, 0, &index);
    if (r == 0) {
      qDebug("Pagenum=%d", page);
      r = announce_entry(index, import_flags, &answer);
    }
    if (r != 0) {
      // the other pages still come; this one is said to be missing
      const QByteArray text = QString("page %1 of '%2' cannot be loaded (%3)").arg(page + 1).arg(doc->name).arg(r).toLocal8Bit();
      qWarning("PDFSource::slot_read_pdf_document: %s", text.constData());
      if (cb.error) cb.error("PDFSource::slot_read_pdf_document", text.constData(), cb.user);
      continue;
    }
    // Answers 0 and 1 go on with the next page. The cast turns a negative answer into a large
    // number, so -1 ends the reading just as 2 does, and the answer is returned.
    if (unsigned(answer) > 1) return answer;
  }
  qDebug("!!PDF_DOCUMENT_LOADED!!");
  return 0;
}

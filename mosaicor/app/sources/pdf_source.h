// The page source of PDF documents, and of PostScript and EPS files converted to PDF by
// Ghostscript. Pages join the image list of the image file source they derive from, and
// every tile of them is drawn by the PDF library when it is wanted.
#pragma once

#include <QString>

#include <mutex>
#include <vector>

#include "mosaicor/app/sources/image_file_source.h"

struct pdf_instance;
struct pdf_rasterizer;
struct pdf_rect;
class printjob;

// Pages of one size in a document and the smallest white margins found among them, all in
// 1/100 inch.
struct pdf_size_group {
  double width, height;
  int32_t count;
  double left, top, right, bottom;
};
static_assert(sizeof(pdf_size_group) == 56);

// One opened document.
struct pdf_document {
  QString converted_path;  // the PDF made from a PostScript or EPS file, else empty
  QString file_path;       // the file the user opened
  QString name;            // display name
  pdf_instance *handle = nullptr;
  pdf_rasterizer *rasterizer = nullptr;
  std::vector<void *> page_objects;  // by page, once imported
  int32_t page_count = 0;
  int32_t last_image = -1;
  int32_t doc_id = 0;
  int32_t import_flags = 0;
  pdf_size_group size_groups[3] = {};
  char intent_profile_name[128] = "";
};

class PDFSource : public gfxFileSource {
 public:
  PDFSource(printjob *job, const char *cache_folder, const QString &display_profile);
  ~PDFSource() override;

  int create_all_pages(bool hires, page_callback fn, void *user) override;
  int get_num_pages() override;
  int slot_open_document(const QString &path, loadimage_callback progress, errormessage_callback error, int modeflags,
                         pdf_document **document, void *user) override;
  // The pages first_page to last_page (from 1) of document doc_id join the list and are
  // announced with the import flags the window chose for them.
  int slot_read_pdf_document(int doc_id, int first_page, int last_page, int import_flags) override;

  int load_image(imagefile_entry *entry, int page_index) override;
  int render_page_to_buffer(imagefile_entry *entry, uint8_t *buffer, int bytes_per_pixel, int width, int page_height,
                            int y_offset, int band_height, bool release_rasterizer) override;

  // the library's file of the document opened from path: 0, or -1 when it cannot be opened
  int pdfOpenImportFile(const QString &path, pdf_document *document);
  // the description of the document's output intent, or of the one ICC-based colour space
  // of its first page: 0, 1 without a single profile, -4 when it is empty or was cut
  int read_output_intent_name(pdf_document *document, char *buffer, int size, int *mode);
  // the sizes of the pages and their smallest margins: 0, -5 not open, -1 a page cannot be
  // edited
  int collect_page_statistics(pdf_document *document);

  pdf_document *document_at(int doc_id);
  int document_count();

 private:
  // the page imported into the library's edited page; null when it cannot be
  int import_page(pdf_document *document, int page_index, int32_t *orientation);
  // the page's white margins in 1/100 inch, from its MediaBox and what it draws
  bool content_margins(pdf_document *document, const pdf_rect &box, double margins[4]);

  printjob *job;
  // every call of the PDF library: its contexts and documents serve one thread at a time
  std::recursive_mutex pdf_mutex;
  std::vector<pdf_document *> documents;
  QString display_profile_path;
};

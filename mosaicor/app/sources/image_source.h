// The page sources: one interface through which the worker threads ask for rendered
// pages and tiles, and the source of the print job's pages.
#pragma once

#include <QObject>
#include <QString>

#include <mutex>

#include "mosaicor/app/sources/source_records.h"

class printjob;
struct qvpreview_tile_info;

// A page source; its default operations log their own name and report nothing. Nothing
// shows a source, so it is a plain QObject.
class imageSource : public QObject {
 public:
  imageSource();
  ~imageSource() override;

  virtual int create_all_pages(bool hires, page_callback fn, void *user);
  virtual int create_page_tile(int page, int tile, int dpi, page_callback fn, void *user);
  virtual int get_num_pages();
  virtual void free_pagedata(void *info);
  virtual source_page_info *get_page_from_callback(page_tile *tile, int page);
  virtual tile_info *get_thumbnailinfo(int page);

  // Loading files: an image file (the image source), a PDF, PostScript or EPS document
  // (the PDF source) and the chosen pages of an opened document with the import flags the
  // window chose for them. The new pages arrive through the page callback the source
  // keeps from its last create_all_pages.
  virtual int slot_addExternalImage(const QString &path, loadimage_callback progress, errormessage_callback error,
                                    int modeflags, void *user);
  virtual int slot_open_document(const QString &path, loadimage_callback progress, errormessage_callback error,
                                 int modeflags, pdf_document **document, void *user);
  virtual int slot_read_pdf_document(int doc_id, int first_page, int last_page, int import_flags);

 protected:
  // held around every change and lookup of a source's list of entries
  std::mutex list_mutex;
};

// The print job's pages, through the print job facade and its preview cache.
class printjobSource : public imageSource {
 public:
  explicit printjobSource(printjob *job);
  ~printjobSource() override;

  int create_all_pages(bool hires, page_callback fn, void *user) override;
  int create_page_tile(int page, int tile, int dpi, page_callback fn, void *user) override;
  int get_num_pages() override;
  void free_pagedata(void *info) override;
  source_page_info *get_page_from_callback(page_tile *tile, int page) override;
  tile_info *get_thumbnailinfo(int page) override;

 private:
  printjob *job;
  bool has_tiles;
  tile_info tiles;
};

// The preview cache's tile description as the sources describe tiles.
tile_info tile_info_from_preview(const qvpreview_tile_info &from);

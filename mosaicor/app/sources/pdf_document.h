// One PDF, PostScript or EPS file opened by the PDF source; its pages are entries of the
// image list, and the XML job file names the converted PDF of a PostScript or EPS file.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct pdf_instance;
struct pdf_rasterizer;

// The pages of one size: their size and the smallest white margins around the content
// (hundredths of an inch).
struct pdf_size_group {
  double width = 0, height = 0;
  int32_t count = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct pdf_document {
  QString converted_path;  // the PDF made from a PostScript or EPS file; empty for PDF files
  QString file_path;       // the file the user opened
  QString name;            // display name
  pdf_instance *handle = nullptr;
  pdf_rasterizer *rasterizer = nullptr;
  std::vector<void *> page_objects;  // one per page, filled when a page is first imported
  int32_t page_count = 0;
  int32_t last_image = -1;
  int32_t doc_id = 0;  // 1-based
  int32_t import_flags = 0;
  pdf_size_group size_groups[3];
  char intent_profile_name[128] = {};
};

// The page layout builder: a plain PostScript job (console road, sequence mode) or the
// Mosaicor's XML job file (root "dokument") into the page renderer.
#pragma once

#include "mosaicor/engine/pagerender.h"
#include "mosaicor/engine/qvfilter.h"

class TiXmlElement;

class layout {
 public:
  layout();
  int create_page_layout(JobInfo *job, pagerender_class *renderer, int format, const char *ps_path);
  int xml_page_layout(JobInfo *job, pagerender_class *renderer, int format, const char *source_path,
                      const char *xml_path);
  int xml_add_page(TiXmlElement *page);
  int xml_add_object(TiXmlElement *element);

  int get_document_index() const { return doc_index; }

 private:
  void add_layout_page();

  JobInfo *info;
  pagerender_class *renderer;
  int render_format;
  int doc_index;
  int page_width, page_height;
};

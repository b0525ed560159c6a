// The sample page, the image printer and the request keeper of the preview tests.
#pragma once

#include <string>

#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvpreview.h"
#include "mosaicor/engine/tests/render_fixture.h"
#include "platform/spooler.h"

namespace previewtest {

// An A4 page of flat colour areas and a disc, the shapes a preview has to keep.
inline const char *k_page =
    "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
    "1 0 0 setrgbcolor 60 500 200 250 rectfill\n"
    "0 0.6 0.2 setrgbcolor 300 120 240 300 rectfill\n"
    "0.1 0.2 0.9 setrgbcolor 200 620 120 0 360 arc fill\n"
    "0.3 setgray 0 0 595 60 rectfill\n"
    "showpage\n";

class preview_test : public rendertest::render_test {
 protected:
  void SetUp() override {
    render_test::SetUp();
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer("name=Image Out\ndriver=Image_TIFF_Orvantis14000009\nport=FILE:", &error), 0)
        << error;
  }
  // the window's job record of a command-line job on the image printer
  qvfilter_args job_args(const std::string &ps, const std::string &output) {
    qvfilter_args a;
    qvfilter_default_args(&a);
    ps_path = ps;
    out_path = output;
    a.psfile = ps_path.c_str();
    a.options = "PrinterDriver=Image_TIFF Resolution=150x150dpi";
    a.output_mode = QVFILTER_OUT_FILE;
    a.output = out_path.c_str();
    a.jobname = "job";
    a.user = "user";
    a.printer = "Image Out";
    a.queue = "0009";
    a.copies = 1;
    return a;
  }
  // a cache of the sample page
  void open_cache(qvpreview_class &cache, const std::string &ps) {
    ASSERT_EQ(cache.init(), 0);
    cache.set_source(ps.c_str());
    ASSERT_EQ(cache.set_page_size(8264, 11694), 0);
    ASSERT_EQ(cache.set_preview_table(nullptr), 0);
  }
  // an XML job file of one A4 page with a 100 x 100 image of the TIFF file
  std::string image_job(const std::string &name, const std::string &tiff) {
    return file(name, "<?xml version=\"1.0\"?>\n<Dokument>\n<Page>\n"
                      "<PaperDimensions><width>827</width><height>1169</height></PaperDimensions>\n"
                      "<PageElement><Type>TIFF</Type><SourceFilePath>" + tiff + "</SourceFilePath>"
                      "<ImageDimensions><Basewidth>100</Basewidth><Baseheight>100</Baseheight><Width>100</Width>"
                      "<Height>100</Height><XPos>100</XPos><YPos>100</YPos></ImageDimensions></PageElement>\n"
                      "</Page>\n</Dokument>\n");
  }
  std::string ps_path, out_path;
};

struct kept {
  qvpreview_request *request = nullptr;
  int waits = 0;
};
inline int keep(int, int progress, void *user, qvpreview_request *q) {
  kept *k = static_cast<kept *>(user);
  if (progress < 0) {
    ++k->waits;
    return 1;
  }
  delete k->request;
  k->request = q;
  return 1;
}

}  // namespace previewtest

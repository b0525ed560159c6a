// The print access's description reader over qvfile_class: the default of
// pdrive_new_description. The reader keeps its copies of the completed document and
// page records, so the page argument of the colour-match calls is not needed here.
#include <new>

#include "core/config/qvfile.h"
#include "core/raster/pdrive_services.h"

namespace {

class pdrive_qvfile : public pdrive_description {
 public:
  ~pdrive_qvfile() override { close_description_file(); }

  int open_description_file(const char *name, char windows_printer) override {
    return reader.open_description_file(name, windows_printer);
  }
  void close_description_file() override {
    reader.close_match_files();
    reader.close_description_file();
  }
  int complete_docinfo(docinfo *doc) override { return reader.complete_docinfo(doc); }
  int complete_pageinfo(pageinfo *page) override { return reader.complete_pageinfo(page); }
  int complete_controlinfo(controlinfo *control) override { return reader.complete_controlinfo(control); }
  int open_color_profile(pageinfo *) override { return reader.open_color_profile(); }
  int get_colormatch_table(pageinfo *, matchtable **table) override { return reader.get_colormatch_table(table); }
  int get_colormatch_curves(pageinfo *, channelcurves **curves) override {
    return reader.get_colormatch_curves(curves);
  }
  int get_dither_info(channelinfo **info) override { return reader.get_dither_info(info); }
  void free_match_data() override { reader.free_match_data(); }
  int get_user_input_profile(int cmyk, int id, char *path) override {
    return reader.get_user_input_profile(cmyk, id, path);
  }
  int get_input_profile(int cmyk, int id, char *name) override { return reader.get_input_profile(cmyk, id, name); }

 private:
  qvfile_class reader;
};

}  // namespace

pdrive_description *pdrive_new_qvfile_description() { return new (std::nothrow) pdrive_qvfile(); }

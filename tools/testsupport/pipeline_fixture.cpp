/*
 * Stands in for the printer description that the print access reads, serving it from memory.
 * install_fixture copies the caller's record into one file-wide record and registers the
 * factories; each description made later takes its own copy of that record, from which it fills
 * document and page records and lends out its tables. send_rgb_page then drives a begun page
 * through to the end of the access, and remove_fixture clears both factories again.
 */
#include "tools/testsupport/pipeline_fixture.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/raster/pdrive_services.h"
#include "core/raster/table.h"

namespace orvtest {
namespace {

fixture_printer g_fixture;

class fixture_description : public pdrive_description {
 public:
  fixture_description() : p(g_fixture) {}
  // A nonzero fail_open plays the missing description: the open returns -5 and no other method
  // here looks at the flag.
  int open_description_file(const char *, char) override { return p.fail_open ? -5 : 0; }
  void close_description_file() override {}
  int complete_docinfo(docinfo *doc) override {
    snprintf(doc->module, sizeof doc->module, "%s", p.module);
    snprintf(doc->printer_id, sizeof doc->printer_id, "%s", p.id);
    doc->printer_copies = p.printer_copies;
    memcpy(doc->duplex_params, p.duplex_params, sizeof doc->duplex_params);
    return 0;
  }
  int complete_pageinfo(pageinfo *page) override {
    const pageinfo &f = p.page;
    // Width 0 means the caller chose no page size. The six values go together: a caller with its
    // own width keeps its height and margins too, even zeros.
    if (!page->width) {
      page->width = f.width;
      page->height = f.height;
      page->margin_left = f.margin_left;
      page->margin_right = f.margin_right;
      page->margin_top = f.margin_top;
      page->margin_bottom = f.margin_bottom;
    }
    page->min_margin_left = f.min_margin_left;
    page->min_margin_right = f.min_margin_right;
    page->min_margin_top = f.min_margin_top;
    page->min_margin_bottom = f.min_margin_bottom;
    page->app_dpi_x = f.app_dpi_x;
    page->app_dpi_y = f.app_dpi_y;
    page->printer_dpi_x = f.printer_dpi_x;
    page->printer_dpi_y = f.printer_dpi_y;
    page->dither_dpi_x = f.dither_dpi_x;
    page->dither_dpi_y = f.dither_dpi_y;
    page->color_dpi_x = f.color_dpi_x;
    page->color_dpi_y = f.color_dpi_y;
    return 0;
  }
  int complete_controlinfo(controlinfo *) override { return 0; }
  int open_color_profile(pageinfo *) override { return 0; }
  // Lends a pointer into this object's own copy, valid only while the description lives; nothing
  // is allocated, so free_match_data has nothing to do.
  int get_colormatch_table(pageinfo *, matchtable **t) override {
    *t = &p.table;
    return 0;
  }
  int get_colormatch_curves(pageinfo *, channelcurves **c) override {
    *c = &p.curves;
    return 0;
  }
  int get_dither_info(channelinfo **i) override {
    *i = &p.channels;
    return 0;
  }
  void free_match_data() override {}

 private:
  fixture_printer p;
};

pdrive_description *make_fixture() { return new (std::nothrow) fixture_description(); }

}  // namespace

void fixture_default(fixture_printer *p, const char *module, const char *id, int32_t width, int32_t height,
                     int32_t dpi, int channels, int bits) {
  // Besides clearing every count and table, this ends the strings: strncpy below fills at most 19
  // of the 20 bytes and leaves the last one zero.
  memset(p, 0, sizeof *p);
  strncpy(p->module, module, sizeof p->module - 1);
  strncpy(p->id, id, sizeof p->id - 1);
  p->page.width = width;
  p->page.height = height;
  p->page.app_dpi_x = p->page.app_dpi_y = dpi;
  p->page.printer_dpi_x = p->page.printer_dpi_y = dpi;
  p->page.dither_dpi_x = p->page.dither_dpi_y = dpi;
  p->page.color_dpi_x = p->page.color_dpi_y = dpi;
  static const uint8_t inks[12] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0};
  p->channels.numchannels = p->channels.orgchannels = static_cast<uint16_t>(channels);
  p->curves.numchannels = static_cast<uint16_t>(channels);
  p->curves.kind = 3;
  for (int c = 0; c < channels; ++c) {
    channelinfo_entry &e = p->channels.channel[c];
    e.ink = e.output_ink = inks[c];
    e.bits = static_cast<uint8_t>(bits);
    e.planes = 1;
    // Two bits give levels 0, 33, 66, 100 numbered 0 to 3. Other depths give two levels, and level
    // 0 keeps the zeros of the memset.
    e.level_count = bits == 2 ? 4 : 2;
    if (bits == 2) {
      const uint8_t values[4] = {0, 33, 66, 100};
      for (int l = 0; l < 4; ++l) {
        e.level_values[l] = values[l];
        e.level_numbers[l] = static_cast<uint8_t>(l);
      }
    } else {
      e.level_values[1] = 100;
      e.level_numbers[1] = 1;
    }
    p->curves.channel[c].color = inks[c];
  }
}

void install_fixture(const fixture_printer &p) {
  g_fixture = p;
  pdrive_set_description_factory(make_fixture);
  pdrive_set_colour_factory(pdrive_new_basic_colour);
}

void remove_fixture() {
  pdrive_set_description_factory(nullptr);
  pdrive_set_colour_factory(nullptr);
}

int send_rgb_page(pdrive &p, int rc, const std::function<void(std::vector<uint8_t> &, int32_t)> &line) {
  const int32_t width = p.page.line_width, height = p.page.page_height;
  std::vector<uint8_t> buffer;
  for (int32_t y = 0; !rc && y < height; ++y) {
    line(buffer, y);
    p.request.format = PDRIVE_RGB;
    // Taken anew for each row, since the callback may resize the buffer and so move its bytes.
    p.request.data = buffer.data();
    p.request.width = p.request.dest_width = width;
    p.request.x_offset = 0;
    p.request.line_count = 1;
    rc = p.send_data();
  }
  // A failed page is not ended, but the document and the access are ended in either case, and the
  // earliest error wins.
  const int e = rc ? 0 : p.end_page();
  const int f = p.end_document();
  const int g = p.end_access();
  return rc ? rc : e ? e : f ? f : g;
}

}  // namespace orvtest

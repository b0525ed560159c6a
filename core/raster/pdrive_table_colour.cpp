// The print access's colour conversion over the page's tables (table_class) and the
// line converter (color_class): the default of pdrive_new_colour.
#include <new>

#include "core/colour/cmm_cache.h"
#include "core/os/core.h"
#include "core/raster/color.h"
#include "core/raster/pdrive_services.h"
#include "core/raster/table.h"

namespace {

// Adapts a table_class, which holds the page's tables and curves, and a color_class, which
// converts lines through them, to the pdrive_colour interface. begin_page loads the table first
// and then hands its address to the converter, so lines can be converted only after it has
// returned 0. Each line conversion also refreshes the line info kept here, and end_page closes
// both objects. The functions at the end create the adapter and manage the process-wide profile
// generator, which is in place before an adapter is created.
int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

class pdrive_table_colour : public pdrive_colour {
 public:
  // The body runs before the members are destroyed, so a page left open is still closed on live
  // objects.
  ~pdrive_table_colour() override { end_page(); }

  int begin_page(const matchtable *match, uint32_t flags, const color_params *params, channelcurves *curves,
                 const channelinfo *, uint32_t x_offset, uint32_t capacity) override {
    // Closes a page the caller left open, so a second begin_page needs no end_page before it.
    end_page();
    // Set before the first step that can fail: end_page does nothing while this is 0, so the error
    // paths below rely on it to undo a half-built page.
    page_open = 1;
    // a page without the job's record runs on the defaults, not on the last page's record
    if (!params) table.reset_color_params();
    int rc = table.set_colormatch_table(match, flags);
    if (rc) {
      g_os->fatal("pdrive::begin_page: can't allocate colormatch table");
      end_page();
      return rc;
    }
    if (params) table.set_color_params(params);
    rc = table.set_curves(curves);
    if (rc) {
      g_os->fatal("pdrive::begin_page: can't allocate colormatch curves");
      end_page();
      return rc;
    }
    rc = color.set_table(&table);
    if (rc) {
      g_os->fatal("pdrive::begin_page: color->set_table failed");
      end_page();
      return rc;
    }
    rc = color.begin_page(x_offset, capacity);
    if (rc) {
      g_os->fatal("pdrive::begin_page: color->begin_page failed");
      end_page();
    }
    return rc;
  }

  const matchtable *get_page_table() const override { return page_open ? const_cast<table_class &>(table).get_matchtable() : nullptr; }
  const table_preview *get_preview_record() override { return page_open ? table.get_preview_record() : nullptr; }
  void get_ink_usage(ink_usage_record *record) const override { color.get_ink_usage(record); }

  int get_num_channels() const override { return table.get_num_channels(); }

  void convert_color8(int a, int b, int c, int d, uint16_t *out) override {
    // a negative a asks for the strongest value (the byte -1)
    table.convert_color8(a < 0 ? 255 : clamp8(a), clamp8(b), clamp8(c), clamp8(d), out);
  }

  const uint16_t *get_ink_curve(int channel) const override {
    uint16_t *const *curves = const_cast<table_class &>(table).get_ink_curves();
    // An index outside 0 to TABLE_CHANNELS - 1 and a channel with a null curve both end at the
    // zero-filled array, so the caller never receives null.
    const uint16_t *curve = channel >= 0 && channel < TABLE_CHANNELS ? curves[channel] : nullptr;
    return curve ? curve : flat;
  }

  uint16_t *convert_line(const void *pixels, uint32_t count, int sixteen) override {
    uint16_t *v = color.convert_line(pixels, count, sixteen);
    // Copied after every conversion, so the info describes the latest line; scale_line leaves it
    // as it was.
    copy_info();
    return v;
  }

  uint16_t *convert_line_scaled(const void *pixels, uint32_t count, uint32_t width, const int16_t *repeat,
                                int sixteen) override {
    uint16_t *v = color.convert_line_scaled(pixels, count, width, repeat, sixteen);
    copy_info();
    return v;
  }

  uint16_t *scale_line(uint32_t count, uint32_t width, const int16_t *repeat) override {
    return color.scale_line(count, width, repeat);
  }

  const pdrive_line_info *get_line_info() const override { return &info; }

  void count_bitmap_dots(const uint8_t *bits, uint32_t count) override { color.count_bitmap_dots(bits, count); }

  void end_page() override {
    if (!page_open) return;
    // Cleared first, which makes a repeated call harmless, as happens when the destructor follows
    // an explicit end_page.
    page_open = 0;
    color.end_page();
    table.end_page();
  }

 private:
  void copy_info() {
    const color_line_info *c = color.get_line_info();
    info.all_white = c->all_white;
    info.white_or_black = c->white_or_black;
    info.start = c->span_start;
    info.length = c->span_length;
  }

  // Declared before color, and so destroyed after it, because color was given this object's
  // address.
  table_class table;
  color_class color;
  pdrive_line_info info = {};
  int page_open = 0;
  uint16_t flat[TABLE_CURVE_SIZE] = {};  // a channel without a curve: no ink
};

}  // namespace

void pdrive_install_colour_engine() {
  core_lock();
  // Test and installation happen under one core lock, so two threads cannot both install. The
  // shut-down hook is registered only when the generator was set here.
  if (!table_get_profile_generator()) {
    table_set_profile_generator(cmm_install_profile_generator());
    core_at_shutdown(pdrive_remove_colour_engine);
  }
  core_unlock();
}

void pdrive_remove_colour_engine() {
  // the generator's cached tables stay for a core started again in this process
  table_set_profile_generator(nullptr);
}

pdrive_colour *pdrive_new_table_colour() {
  pdrive_install_colour_engine();
  // Returns null when memory runs out; the generator stays installed even then.
  return new (std::nothrow) pdrive_table_colour();
}

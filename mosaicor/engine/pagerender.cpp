// pagerender_class: the layout, the render objects of its sources and the composition of
// every page line.
#include "mosaicor/engine/pagerender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/os/core.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

// Names longer than the field are cut and always terminated; null gives an empty name.
void copy_name(char *dst, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n > RENDER_PROFILE_SIZE - 1) n = RENDER_PROFILE_SIZE - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Bits per pixel, indexed by the render format code. A code outside the table counts as 32 bits.
int bits_of(int format) {
  static const int bits[9] = {1, 8, 16, 32, 64, 32, 64, 64, 128};
  return format >= 0 && format <= 8 ? bits[format] : 32;
}

void log_line(const std::string &text) { g_os->printlog_text(text.c_str()); }

}  // namespace

// Lengths are thousandths of an inch: 8500 at 600 dpi gives 5100 pixels, and 125 at 300 dpi gives
// 37.5, rounded to 38. The product is formed in double, so it cannot overflow an int.
int pagerender_class::to_pixels(int64_t length, int dpi) {
  return static_cast<int>(static_cast<double>(length) * dpi / 1000 + 0.5);
}

// The layout calls fill docs, page_list and object_list. After that open() requests a restart,
// open_page() selects a page and allocates the line, get_scanline() delivers one line per call,
// and end_page() releases the page's hold on its render objects. A current of -1 means that no
// page is open.
pagerender_class::pagerender_class()
    : next_render_id(0),
      sequence_mode(0),
      stdin_mode(0),
      eps_bitmap(0),
      rgb_stream(0),
      output_mode_value(1),
      forward(0),
      cycle(1),
      backward(0),
      spare(0),
      current(-1),
      restart(0),
      pages_finished(0),
      current_line(0),
      has_content(0),
      open_renders(0),
      line(nullptr),
      line_length(0),
      render_error(0),
      page_error(0) {
  rgb_in[0] = cmyk_in[0] = rgb_out[0] = cmyk_out[0] = 0;
  memset(&info, 0, sizeof info);
  static const unsigned char bw[8] = {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  memcpy(palette, bw, 8);
}

// The render objects are owned here and are closed before they are deleted. The line buffer comes
// from malloc and therefore goes back through free.
pagerender_class::~pagerender_class() {
  for (render_class *r : renders) {
    if (r && r->options.opened) r->close();
    delete r;
  }
  free(line);
}

// ---------------------------------------------------------------- building

int pagerender_class::add_document(const char *path, int64_t width, int64_t height, int *index, int type) {
  // The same path with the same type is registered once, so its objects can share a render object.
  // The entry found keeps its first size; the width and height of the repeated call are not taken
  // over.
  for (const auto &d : docs)
    if (d.type == type && strcmp(d.path, path ? path : "") == 0) {
      if (index) *index = d.doc_id;
      return 0;
    }
  pagerender_document d{};
  size_t n = path ? strlen(path) : 0;
  // A path that does not fit is refused rather than cut, since a cut path would name a different
  // file.
  if (n >= sizeof d.path) return RES_BAD_DATA;
  if (n) memcpy(d.path, path, n);
  d.path[n] = 0;
  // The id is the position in docs and is used as a subscript later, so entries must not be
  // removed or reordered.
  d.doc_id = static_cast<int>(docs.size());
  d.width = width;
  d.height = height;
  d.type = type;
  // Only PDF and image documents count as placed object sources. get_scanline treats their read
  // failures differently and gives them no list of needed pages.
  d.object_flag = type == RENDER_DOC_PDF || type == RENDER_DOC_IMAGE;
  try {
    docs.push_back(d);
  } catch (...) {
    return RES_NO_MEMORY;
  }
  if (index) *index = d.doc_id;
  return 0;
}

void pagerender_class::set_document_optional(int doc, int on) {
  if (doc >= 0 && doc < static_cast<int>(docs.size())) docs[doc].optional = on;
}

void pagerender_class::set_document_size(int doc, int64_t width, int64_t height) {
  if (doc < 0 || doc >= static_cast<int>(docs.size())) return;
  docs[doc].width = width;
  docs[doc].height = height;
}

// The margins are taken off before the conversion to pixels: a width of 8500 with 250 on each side
// leaves 8000, which is 4800 pixels at 600 dpi. Print position and print size are therefore
// rounded separately.
int pagerender_class::add_page(int left, int right, int top, int bottom, int width, int height, int xdpi, int ydpi,
                               int format) {
  pagerender_page p{};
  p.index = static_cast<int>(page_list.size());
  p.xdpi = xdpi;
  p.ydpi = ydpi;
  p.render_format = format;
  p.margin_left = left, p.margin_right = right, p.margin_top = top, p.margin_bottom = bottom;
  p.paper_width = width, p.paper_height = height;
  // Scales are in thousandths, so 1000 is the original size.
  p.scale_x = p.scale_y = 1000;
  p.print_x = to_pixels(left, xdpi);
  p.print_y = to_pixels(top, ydpi);
  p.print_width = to_pixels(width - left - right, xdpi);
  p.print_height = to_pixels(height - top - bottom, ydpi);
  try {
    page_list.push_back(std::move(p));
  } catch (...) {
    return RES_NO_MEMORY;
  }
  return 0;
}

// Also returns the page counters to their defaults, so set_sequence has to be called afterwards.
void pagerender_class::set_mode(int sequence, int stdin_flag) {
  sequence_mode = sequence;
  stdin_mode = stdin_flag;
  forward = 0;
  backward = 0;
  cycle = 1;
}

void pagerender_class::set_sequence(int f, int c, int b, int s) {
  forward = f;
  cycle = c;
  backward = b;
  spare = s;
}

// Affects only the page added last, and only objects added after this call, because add_object
// works the offset and scale into the stored position.
void pagerender_class::set_placement(int x, int y, int sx, int sy) {
  if (page_list.empty()) return;
  auto &p = page_list.back();
  p.place_x = x, p.place_y = y, p.scale_x = sx, p.scale_y = sy;
}

// Takes diameters and stores radii. Each radius is converted separately for the two directions,
// since the resolutions may differ: an outer diameter of 4800 gives radius 2400, which is 1440
// pixels across at 600 dpi and 2880 down at 1200 dpi.
void pagerender_class::set_disc(int cx, int cy, int inner_diameter, int outer_diameter) {
  if (page_list.empty()) return;
  auto &p = page_list.back();
  p.disc_x = cx, p.disc_y = cy;
  p.disc_inner = inner_diameter / 2;
  p.disc_outer = outer_diameter / 2;
  p.disc_px = to_pixels(cx, p.xdpi);
  p.disc_py = to_pixels(cy, p.ydpi);
  p.inner_rx = to_pixels(p.disc_inner, p.xdpi);
  p.outer_rx = to_pixels(p.disc_outer, p.xdpi);
  p.inner_ry = to_pixels(p.disc_inner, p.ydpi);
  p.outer_ry = to_pixels(p.disc_outer, p.ydpi);
}

// Turns the margins with the paper and recomputes the printable area. At 90 degrees paper of 8000
// x 11000 becomes 11000 x 8000, and the old top margin is now the left one. It starts from the
// current values, so a second call would turn the page again. It must precede add_object, whose
// rotate_object relies on the turned paper size.
void pagerender_class::set_page_rotation(int angle) {
  if (page_list.empty()) return;
  auto &p = page_list.back();
  p.rotation = angle;
  int l = p.margin_left, r = p.margin_right, t = p.margin_top, b = p.margin_bottom;
  if (angle == 90) {
    p.margin_left = t, p.margin_top = r, p.margin_right = b, p.margin_bottom = l;
    std::swap(p.paper_width, p.paper_height);
  } else if (angle == 180) {
    p.margin_left = r, p.margin_top = b, p.margin_right = l, p.margin_bottom = t;
  } else if (angle == 270) {
    p.margin_left = b, p.margin_top = l, p.margin_right = t, p.margin_bottom = r;
    std::swap(p.paper_width, p.paper_height);
  } else {
    // With another angle, such as 0 or 360, the geometry from add_page still holds.
    return;
  }
  p.print_x = to_pixels(p.margin_left, p.xdpi);
  p.print_y = to_pixels(p.margin_top, p.ydpi);
  p.print_width = to_pixels(p.paper_width - p.margin_left - p.margin_right, p.xdpi);
  p.print_height = to_pixels(p.paper_height - p.margin_top - p.margin_bottom, p.ydpi);
}

// Moves an object from the unturned page to the turned one. Example at 90 degrees, with paper now
// 11000 x 8000: an unrotated object at 1000, 2000 with size 3000 x 4000 covers 4000 across and
// 3000 down, so x becomes 2000 and y becomes 8000 - 3000 - 1000 = 4000. Its width and height keep
// their values from before the turn.
void pagerender_class::rotate_object(pagerender_page *page, pagerender_object *o) {
  int t = page->rotation;
  o->rotation += t;
  if (o->rotation >= 360) o->rotation -= 360;
  bool turned = o->rotation == 90 || o->rotation == 270;
  int across = turned ? o->height : o->width, down = turned ? o->width : o->height;
  int x = o->x, y = o->y;
  if (t == 90) {
    o->x = y;
    o->y = page->paper_height - down - x;
  } else if (t == 180) {
    o->x = page->paper_width - across - x;
    o->y = page->paper_height - down - y;
  } else if (t == 270) {
    o->x = page->paper_width - across - y;
    o->y = x;
  } else {
    return;
  }
  o->px = to_pixels(o->x, page->xdpi);
  o->first_line = to_pixels(o->y, page->ydpi);
  o->pwidth = to_pixels(across, page->xdpi);
  o->pheight = to_pixels(down, page->ydpi);
}

// Places an object on the page added last; without a page it fails. Scaling rounds to the nearest
// thousandth, so width 2000 at scale 1050 gives 2100, and the products are 64 bits wide to avoid
// overflow.
int pagerender_class::add_object(int doc, int doc_page, int rotation, int crop_left, int crop_right, int crop_top,
                                 int crop_bottom, int x, int y, int width, int height) {
  if (page_list.empty()) return RES_BAD_DATA;
  pagerender_page &p = page_list.back();
  bool turned = rotation == 90 || rotation == 270;
  pagerender_object o{};
  if (turned) {
    // The width of a quarter-turned object runs down the page, so it takes the vertical scale and
    // its height the horizontal one.
    o.width = static_cast<int>((static_cast<int64_t>(width) * p.scale_y + 500) / 1000);
    o.height = static_cast<int>((static_cast<int64_t>(height) * p.scale_x + 500) / 1000);
  } else {
    o.width = static_cast<int>((static_cast<int64_t>(width) * p.scale_x + 500) / 1000);
    o.height = static_cast<int>((static_cast<int64_t>(height) * p.scale_y + 500) / 1000);
  }
  o.x = p.place_x + static_cast<int>((static_cast<int64_t>(x) * p.scale_x + 500) / 1000);
  o.y = p.place_y + static_cast<int>((static_cast<int64_t>(y) * p.scale_y + 500) / 1000);
  o.px = to_pixels(o.x, p.xdpi);
  o.first_line = to_pixels(o.y, p.ydpi);
  o.pwidth = to_pixels(turned ? o.height : o.width, p.xdpi);
  o.pheight = to_pixels(turned ? o.width : o.height, p.ydpi);
  o.index = static_cast<int>(object_list.size());
  o.doc_id = doc;
  o.doc_page = doc_page;
  o.rotation = rotation;
  o.crop_left = crop_left, o.crop_right = crop_right, o.crop_top = crop_top, o.crop_bottom = crop_bottom;
  // No render object is assigned yet; assign_render does that when printing begins.
  o.render_id = -1;
  rotate_object(&p, &o);
  {
    // a placement larger than the printable area (a borderless expansion, a scale or a
    // position of the layout) is cut at its edges: said in the log
    const int left = p.print_x - o.px, top = p.print_y - o.first_line;
    // Positive values are pixels beyond the edge. An object from 100 to 5100 on a printable area
    // from 150 to 4950 overhangs by 50 on the left and 150 on the right.
    const int right = o.px + o.pwidth - (p.print_x + p.print_width),
              bottom = o.first_line + o.pheight - (p.print_y + p.print_height);
    if (left > 0 || top > 0 || right > 0 || bottom > 0)
      log_line("pagerender_class::add_object: object " + std::to_string(o.index) + " cut at the printable area by " +
               std::to_string(left > 0 ? left : 0) + " " + std::to_string(top > 0 ? top : 0) + " " +
               std::to_string(right > 0 ? right : 0) + " " + std::to_string(bottom > 0 ? bottom : 0) +
               " pixels (left, top, right, bottom)\n");
  }
  try {
    object_list.push_back(o);
    // by_line is kept sorted by first line, with equal lines in the order of adding, because
    // assign_render needs the objects from top to bottom. drawing keeps the order of adding, so a
    // later object is drawn after an earlier one. Both hold indices, which stay valid when
    // object_list grows.
    auto pos = p.by_line.begin();
    while (pos != p.by_line.end() && object_list[*pos].first_line <= o.first_line) ++pos;
    p.by_line.insert(pos, o.index);
    p.drawing.push_back(o.index);
  } catch (...) {
    return RES_NO_MEMORY;
  }
  return 0;
}

void pagerender_class::set_rgb_input_profile(const char *name) { copy_name(rgb_in, name); }
void pagerender_class::set_cmyk_input_profile(const char *name) { copy_name(cmyk_in, name); }
void pagerender_class::set_rgb_output_profile(const char *name) { copy_name(rgb_out, name); }
void pagerender_class::set_cmyk_output_profile(const char *name) { copy_name(cmyk_out, name); }

// Has to be called before open_page, which derives the line size and the render options from the
// format.
void pagerender_class::set_format(int code) {
  for (auto &p : page_list) p.render_format = code;
}

// ---------------------------------------------------------------- render objects

int pagerender_class::document_page(const pagerender_object *o) const {
  int d = o->doc_page;
  // Page numbers from 0 up move forward through the source and negative ones move backward: with a
  // cycle of 1, page 0 becomes 0, 1, 2 and page -1 becomes -1, -2, -3 on successive rounds.
  if (sequence_mode) d += d >= 0 ? forward : backward;
  return d;
}

void pagerender_class::make_render_options(const pagerender_object *o, const pagerender_page *p, render_options *r) {
  memset(r, 0, sizeof *r);
  const pagerender_document &doc = docs[o->doc_id];
  r->render_format = p->render_format;
  r->stream_format = p->render_format;
  if (p->render_format == RENDER_FORMAT_RGB8 || p->render_format == RENDER_FORMAT_CMYK8) r->stream_format = rgb_stream ? 3 : 7;
  if (doc.type == RENDER_DOC_EPS && eps_bitmap) r->stream_format = 0;
  r->doc_id = o->doc_id;
  r->rotation = o->rotation;
  r->crop_left = o->crop_left, r->crop_right = o->crop_right, r->crop_top = o->crop_top, r->crop_bottom = o->crop_bottom;
  r->source_width = doc.width - o->crop_left - o->crop_right;
  r->source_height = doc.height - o->crop_bottom - o->crop_top;
  // An empty page range; assign_render sets the real one.
  r->first_page = 0;
  r->last_page = -1;
  copy_name(r->rgb_input_profile, rgb_in);
  copy_name(r->cmyk_input_profile, cmyk_in);
  copy_name(r->rgb_output_profile, rgb_out);
  copy_name(r->cmyk_output_profile, cmyk_out);
  // The resolution carries the scaling: a source 8000 wide placed at 4000 on a 600 dpi page is
  // rendered at 300 dpi. A source size that cropping has brought to 0 or less gives resolution 0
  // instead of a division by it.
  double fx = r->source_width > 0 ? static_cast<double>(o->width) / r->source_width : 0;
  double fy = r->source_height > 0 ? static_cast<double>(o->height) / r->source_height : 0;
  // After a quarter turn the source height lies along the page's x axis, so the two factors change
  // places before they meet the page resolutions.
  if (o->rotation == 90 || o->rotation == 270) std::swap(fx, fy);
  r->x_resolution = fx * p->xdpi;
  r->y_resolution = fy * p->ydpi;
  r->placed_width = o->pwidth;
  r->placed_height = o->pheight;
  r->object_source = doc.object_flag;
  r->document_type = doc.type;
  r->output_mode_value = output_mode_value;
}

// Finds a render object that can supply this object, or makes one. A render object is read forward
// only, so it is shared only if source, crop, rotation and resolution agree, the wanted page comes
// after its last one, and its last object ends above this one. Showing pages 0 and 1 on successive
// sheets shares one; showing page 0 twice needs two. If several fit, the newest is taken.
int pagerender_class::assign_render(pagerender_object *o, pagerender_page *p) {
  int d = document_page(o);
  render_options cand;
  make_render_options(o, p, &cand);
  render_class *use = nullptr;
  for (render_class *r : renders) {
    const render_options &ro = r->options;
    if (ro.doc_id == cand.doc_id && ro.rotation == cand.rotation && ro.crop_left == cand.crop_left &&
        ro.crop_right == cand.crop_right && ro.crop_top == cand.crop_top && ro.crop_bottom == cand.crop_bottom &&
        ro.x_resolution == cand.x_resolution && ro.y_resolution == cand.y_resolution && ro.last_page < d &&
        (ro.last_object_page < p->index || (ro.last_object_page == p->index && ro.last_object_scanline < o->first_line)))
      use = r;
  }
  if (!use) {
    use = new (std::nothrow) render_class();
    if (!use) return RES_NO_MEMORY;
    use->set_source(stdin_mode ? "-_" : docs[o->doc_id].path);
    use->options = cand;
    use->options.render_id = next_render_id++;
    use->options.first_page = use->options.last_page = d;
    use->options.object_count = 0;
    try {
      renders.push_back(use);
    } catch (...) {
      delete use;
      return RES_NO_MEMORY;
    }
  }
  o->render_id = use->options.render_id;
  use->options.last_object_page = p->index;
  use->options.last_object_scanline = o->first_line + o->pheight - 1;
  use->options.object_count += 1;
  if (d < use->options.first_page) use->options.first_page = d;
  if (d > use->options.last_page) use->options.last_page = d;
  return 0;
}

int pagerender_class::setup_page_render(int page) {
  pagerender_page &p = page_list[page];
  for (int idx : p.by_line) {
    int rc = assign_render(&object_list[idx], &p);
    if (rc) return rc;
  }
  return 0;
}

// In page mode all pages are assigned before the first line is drawn, so each render object's last
// use and the pages it needs are known when it is opened.
int pagerender_class::setup_all_render() {
  for (size_t i = 0; i < page_list.size(); ++i) {
    int rc = setup_page_render(static_cast<int>(i));
    if (rc) return rc;
  }
  g_os->printlogfile("pagerender_class::setup_all_render: list of render objects");
  for (render_class *r : renders) {
    const render_options &o = r->options;
    log_line("render_id " + std::to_string(o.render_id) + "  doc_id " + std::to_string(o.doc_id) + "  pages [" +
             std::to_string(o.first_page) + ".." + std::to_string(o.last_page) + "]   object_count " +
             std::to_string(o.object_count) + "  last_object_page " + std::to_string(o.last_object_page) +
             "  last_object_scanline " + std::to_string(o.last_object_scanline) + "\n");
  }
  return 0;
}

// ---------------------------------------------------------------- reading

void pagerender_class::get_modes(int *sequence, int *stdin_flag) const {
  if (sequence) *sequence = sequence_mode;
  if (stdin_flag) *stdin_flag = stdin_mode;
}

// 0 stands for an unknown number: in sequence mode the end shows only when the source runs out.
int pagerender_class::get_page_count() const { return sequence_mode ? 0 : static_cast<int>(page_list.size()); }

int pagerender_class::open() {
  // Only marks the restart; open_page does the work that can fail.
  restart = 1;
  pages_finished = 0;
  current = -1;
  if (sequence_mode && !renders.empty()) {
    // a further pass (a collated copy) reads the job again from its first page
    for (render_class *r : renders) {
      if (r && r->options.opened) r->close();
      delete r;
    }
    renders.clear();
    next_render_id = 0;
    open_renders = 0;
    forward = 0;
    backward = 0;
    // The old ids belong to deleted render objects, and assign_render hands out new ones from 0.
    for (auto &o : object_list) o.render_id = -1;
  }
  return 0;
}

// Moves to the next page and prepares its line buffer. It returns -21 when there is no page left;
// in sequence mode that happens only with an empty layout, because the page list starts over.
int pagerender_class::open_page() {
  if (page_list.empty()) return -21;
  page_error = 0;
  if (restart) {
    current = 0;
    if (!sequence_mode) {
      int rc = setup_all_render();
      if (rc) return rc;
    }
    restart = 0;
  } else {
    ++current;
  }
  if (sequence_mode) {
    // One round of the layout is complete, so the source pages move on by cycle: a layout of two
    // pages with a cycle of 2 shows pages 0 and 1, then 2 and 3.
    if (current >= static_cast<int>(page_list.size())) {
      current = 0;
      forward += cycle;
      backward -= cycle;
    }
    // Layout pages are used again, so the index has to be the running page number. With an
    // unchanged index, assign_render would take the earlier use for one on the same page and start
    // a new render object at each round.
    page_list[current].index = pages_finished;
    int rc = setup_page_render(current);
    if (rc) return rc;
  } else if (current >= static_cast<int>(page_list.size())) {
    return -21;
  }
  // Must follow the setup above. end_page may have brought a render object's count to 0 although
  // this page goes on with it; the setup has just raised the count again, so only those really out
  // of use are closed.
  cleanup_render();
  const pagerender_page &p = page_list[current];
  // Lines are counted from the top of the paper, so the first one delivered is the top of the
  // printable area.
  current_line = p.print_y;
  memset(&info, 0, sizeof info);
  strcpy(info.name, "pagerender");
  info.planes = 1;
  info.copies = 1;
  info.xres = p.xdpi;
  info.yres = p.ydpi;
  info.width = p.print_width;
  info.height = p.print_height;
  info.bits_per_pixel = bits_of(p.render_format);
  // Rounded up to whole bytes: 5100 pixels of 1 bit take 638 bytes.
  info.bytes_per_line = static_cast<int>((static_cast<int64_t>(info.bits_per_pixel) * info.width + 7) / 8);
  info.cmyk = p.render_format == RENDER_FORMAT_CMYK8 || p.render_format == RENDER_FORMAT_CMYK16;
  info.sixteen_bit = p.render_format == RENDER_FORMAT_GREY16 || p.render_format == RENDER_FORMAT_RGB16 ||
                     p.render_format == RENDER_FORMAT_CMYK16 || p.render_format == RENDER_FORMAT_RGBCMYK16;
  static const unsigned char bw[8] = {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  memcpy(palette, bw, 8);
  free(line);
  line = nullptr;
  line_length = info.bytes_per_line;
  // Asks for at least one byte, so that a null result means a lack of memory and not an empty
  // line.
  line = static_cast<unsigned char *>(malloc(line_length > 0 ? line_length : 1));
  if (!line) return RES_NO_MEMORY;
  // In sequence mode a page counts as empty until an object has drawn on it, which is_done uses to
  // notice the end of the source.
  has_content = !sequence_mode;
  return 0;
}

unsigned char *pagerender_class::get_palette(unsigned char **out) {
  if (out) *out = palette;
  return palette;
}

void pagerender_class::close_render(render_class *r, int at_line) {
  g_os->printlog_text(("pagerender_class::get_scanline: closing render #" + std::to_string(r->options.render_id) +
                       " at scanline " + std::to_string(at_line) + "\n")
                          .c_str());
  r->close();
  --open_renders;
  r->options.opened = 0;
  r->options.failed = 0;
  // get_scanline skips finished render objects, so this one is not opened again and the rest of
  // its area keeps the background.
  r->options.finished = 1;
}

// A source that ended in a failure makes the page and the job fail; the normal end of a
// Ghostscript stream (all pages delivered, exit code 0) is no failure.
void pagerender_class::note_failure(render_class *r, int code) {
  // Ghostscript's own error takes precedence over the caller's code.
  int gs = r->get_gs_error();
  int err = gs ? gs : code;
  if (err == 0) return;
  // The first error is kept in both fields. open_page clears page_error for each page but leaves
  // render_error, which stands for the whole job.
  if (!page_error) page_error = err;
  if (!render_error) render_error = err;
}

// Builds one line: background first, then each object that crosses it, then the disc mask. The
// returned buffer belongs to this class; the next call overwrites it and open_page frees it. Null
// means that no page is open or that a second source was wanted from standard input.
unsigned char *pagerender_class::get_scanline() {
  if (!line || current < 0) return nullptr;
  const pagerender_page &p = page_list[current];
  const int format = p.render_format;
  // Unprinted area is 0 in the BW and CMYK formats and 255 in the others.
  const int fill = format == RENDER_FORMAT_BW || format == RENDER_FORMAT_CMYK8 || format == RENDER_FORMAT_CMYK16 ? 0 : 255;
  memset(line, fill, line_length);
  // The first byte of a 4-byte RGB pixel, or the first two of an 8-byte one, stay 0 instead of
  // taking the fill value; mask_disc writes the same pattern.
  if (format == RENDER_FORMAT_RGB8)
    for (int i = 0; i < info.width; ++i) line[4 * i] = 0;
  if (format == RENDER_FORMAT_RGB16)
    for (int i = 0; i < info.width; ++i) line[8 * i] = line[8 * i + 1] = 0;
  const int bpp = bits_of(format) / 8;
  bool drew = false;
  for (int idx : p.drawing) {
    const pagerender_object &o = object_list[idx];
    if (current_line < o.first_line || current_line >= o.first_line + o.pheight) continue;
    int start = o.px;
    int end = o.px + o.pwidth;
    // Only the right edge is cut here. An object that begins left of the printable area keeps its
    // start, so draw_scanline receives a negative offset: start 100 with print_x 150 gives -50.
    if (end > p.print_x + p.print_width) end = p.print_x + p.print_width;
    if (end <= start || end <= p.print_x) continue;
    render_class *r = get_render(o.render_id);
    if (!r || r->options.finished) continue;
    // Render objects are opened at the first line that needs them, not when the page is opened.
    if (!r->options.opened && !r->options.failed) {
      g_os->printlog_text(("pagerender_class::get_scanline: opening render #" + std::to_string(r->options.render_id) + "\n").c_str());
      ++open_renders;
      // Standard input can be read only once, so a second render object open beside the first
      // would have no data of its own.
      if (stdin_mode && open_renders > 1) {
        g_os->errormessage("page_render_class::get_scanline: only one render possible with stdin_mode");
        if (!render_error) render_error = RES_BAD_DATA;
        return nullptr;
      }
      if (!sequence_mode && !r->options.object_source) {
        // every page the render object's objects show is known: only those are rendered
        std::vector<int> pages;
        for (const auto &other : object_list)
          if (other.render_id == r->options.render_id) pages.push_back(document_page(&other));
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        r->set_needed_pages(pages);
      }
      int rc = r->open(nullptr, nullptr);
      if (rc) {
        g_os->errormessage("page_render_class::get_scanline: open_doc failed");
        r->options.failed = 1;
        // a Ghostscript that cannot start is the job's error, as is a placed file that
        // cannot be read unless the layout marks it optional
        const pagerender_document &doc = docs[o.doc_id];
        if (r->options.object_source)
          log_line(std::string("pagerender_class::get_scanline: the source '") + doc.path + "' cannot be read\n");
        if (!r->options.object_source || !doc.optional) note_failure(r, rc);
      } else {
        r->options.opened = 1;
      }
    }
    if (r->options.failed) {
      if (format >= 1 && format <= 6) {
        // The area of a source that did not open gets a flat tint. It is limited to the line
        // first, since a negative start would write in front of the buffer.
        int a = start - p.print_x, b = end - p.print_x;
        if (a < 0) a = 0;
        if (b > info.width) b = info.width;
        if (b > a) memset(line + static_cast<size_t>(a) * bpp, format <= 4 ? 224 : 32, static_cast<size_t>(b - a) * bpp);
      }
      continue;
    }
    int d = document_page(&o);
    // Taken before go_to_page changes it: it tells a source that never delivered a page, and so
    // counts as unreadable, from one that stops later.
    const int opened_before = r->get_current_page() >= 0;
    int rc = r->go_to_page(d);
    if (rc && r->options.object_source && !opened_before && rc != QVFILTER_NO_FURTHER_PAGE) {
      // a placed file that cannot be read fails the job, unless the layout marks it optional
      const pagerender_document &doc = docs[o.doc_id];
      log_line(std::string("pagerender_class::get_scanline: the source '") + doc.path + "' cannot be read" +
               (doc.optional ? ", its optional area stays empty\n" : "\n"));
      if (!doc.optional) note_failure(r, rc > 0 ? RES_NO_FILE : rc);
      r->options.failed = 1;
      // As a finished render object it is skipped on the following lines, so its area keeps the
      // background and not the tint.
      close_render(r, current_line);
      continue;
    }
    if (rc == 0) rc = r->go_to_scanline(current_line - o.first_line);
    if (rc == 0) rc = r->draw_scanline(line, start - p.print_x, end - start);
    if (rc == 0) {
      drew = true;
      // Closes the render object right after its last line instead of waiting for the next page.
      // In sequence mode a later page may still extend its use, so it stays open there.
      if (!sequence_mode && p.index == r->options.last_object_page && current_line == r->options.last_object_scanline)
        close_render(r, current_line);
    } else {
      close_render(r, current_line);
      // the end of a stream is no fault (the rest stays blank); a Ghostscript that failed is
      note_failure(r, 0);
    }
  }
  if (drew) has_content = 1;
  // Runs after the objects, to cut what they drew outside the ring, and before current_line moves
  // on, because the mask is computed from it.
  if (p.disc_outer > 0) mask_disc(fill);
  ++current_line;
  return line;
}

// Blanks everything outside the printable ring on the current line. BW lines are left as they are.
void pagerender_class::mask_disc(int fill) {
  const pagerender_page &p = page_list[current];
  const int format = p.render_format;
  if (format == RENDER_FORMAT_BW) return;
  if (format == RENDER_FORMAT_RGBCMYK8) {
    g_os->errormessage("pagerender::get_scanline: RENDER_FORMAT_RGBCMYK8 not yet implemented");
    return;
  }
  if (format == RENDER_FORMAT_RGBCMYK16) {
    g_os->errormessage("pagerender::get_scanline: RENDER_FORMAT_RGBCMYK16 not yet implemented");
    return;
  }
  double dy = current_line - p.disc_py;
  int o = 0, i = 0;
  if (p.outer_ry > 0 && fabs(dy / p.outer_ry) < 1) o = static_cast<int>(sqrt(1 - pow(dy / p.outer_ry, 2)) * p.outer_rx + 0.5);
  if (p.inner_ry > 0 && fabs(dy / p.inner_ry) < 1) i = static_cast<int>(sqrt(1 - pow(dy / p.inner_ry, 2)) * p.inner_rx + 0.5);
  const int W = info.width;
  int g = p.disc_px - p.print_x;
  auto bound = [W](int v) { return v < 0 ? 0 : v > W ? W : v; };
  // Left of the ring, the centre hole, and right of the ring. With the centre at 1200, o = 800 and
  // no hole on this line, the runs are 0 to 400, an empty one at 1200, and 2000 to the end. bound
  // keeps each within the line.
  int runs[3][2] = {{0, g - o}, {g - i, g + i}, {g + o, W}};
  for (auto &run : runs) {
    int a = bound(run[0]), b = bound(run[1]);
    for (int x = a; x < b; ++x) {
      switch (format) {
        case RENDER_FORMAT_GREY8: line[x] = static_cast<unsigned char>(fill); break;
        case RENDER_FORMAT_GREY16: line[2 * x] = line[2 * x + 1] = static_cast<unsigned char>(fill); break;
        case RENDER_FORMAT_RGB8:
        case RENDER_FORMAT_CMYK8: {
          unsigned char *q = line + 4 * x;
          q[0] = 0, q[1] = q[2] = q[3] = static_cast<unsigned char>(fill);
          break;
        }
        default: {
          unsigned char *q = line + 8 * x;
          q[0] = q[1] = 0;
          for (int k = 2; k < 8; ++k) q[k] = static_cast<unsigned char>(fill);
          break;
        }
      }
    }
  }
}

// Gives back the object counts that assign_render raised for this page; the render objects
// themselves are closed later by cleanup_render. pages_finished becomes the index of the next page
// in sequence mode.
int pagerender_class::end_page() {
  if (current < 0 || current >= static_cast<int>(page_list.size())) return 0;
  for (int idx : page_list[current].drawing) {
    render_class *r = get_render(object_list[idx].render_id);
    if (r) r->options.object_count -= 1;
  }
  ++pages_finished;
  return 0;
}

// In page mode the number of pages decides. In sequence mode the job is over when the last page
// drew nothing or all render objects are finished. A white source page does not end it, since a
// successful draw counts as content whatever its colour.
bool pagerender_class::is_done() const {
  if (!sequence_mode) return current < 0 || current + 1 >= static_cast<int>(page_list.size());
  if (!has_content) return true;
  for (const render_class *r : renders)
    if (!r->options.finished) return false;
  return true;
}

// Closes open render objects that no object of a current or assigned page still needs. They stay
// in the list, marked finished, because objects refer to them by id.
void pagerender_class::cleanup_render() {
  for (render_class *r : renders) {
    if (r->options.object_count <= 0 && r->options.opened) {
      g_os->printlog_text(("pagerender_class::cleanup_render: closing render #" + std::to_string(r->options.render_id) + "\n").c_str());
      r->close();
      --open_renders;
      r->options.opened = 0;
      r->options.failed = 0;
      r->options.finished = 1;
    }
  }
}

// Closes only what is out of use; a render object with objects still outstanding stays open until
// the destructor or, in sequence mode, the next open().
int pagerender_class::close() {
  cleanup_render();
  return 0;
}

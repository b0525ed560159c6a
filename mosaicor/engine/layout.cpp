// layout: the page layouts of the console road and of the XML job file.
#include "mosaicor/engine/layout.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/os/core.h"

namespace {

// A null name matches nothing, so callers can pass an element's value without checking it first.
bool same_name(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// A missing element, an empty one and text that is no number all give 0, because sscanf leaves v
// untouched when it fails.
double element_number(TiXmlElement *e) {
  double v = 0;
  const char *t = e ? e->GetText() : nullptr;
  if (t) sscanf(t, "%lf", &v);
  return v;
}

// The number of the first child element with that name (any case), 0 when none.
double child_number(TiXmlElement *parent, const char *name) {
  for (TiXmlElement *c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
    if (same_name(c->Value(), name)) return element_number(c);
  return 0;
}

int thousandths(double hundredths) { return static_cast<int>(hundredths * 10 + 0.5); }

std::string num(double v) {
  char b[64];
  snprintf(b, sizeof b, "%g", v);
  return b;
}

}  // namespace

layout::layout() : info(nullptr), renderer(nullptr), render_format(0), doc_index(0), page_width(0), page_height(0) {}

// Builds a layout of one page with one object. In sequence mode the renderer replays that page for
// each page of the job, so the object's document page 0 stands for the first page and moves on
// with the renderer's forward counter.
int layout::create_page_layout(JobInfo *job, pagerender_class *r, int format, const char *ps_path) {
  info = job;
  renderer = r;
  render_format = format;
  page_width = job->page_width;
  page_height = job->page_height;
  // A cycle of 1 advances the source by one page each time the single layout page has been used.
  renderer->set_sequence(0, 1, 0, 0);
  int rc = renderer->add_document(ps_path, job->document_width, job->document_height, &doc_index, RENDER_DOC_PS);
  if (rc) return rc;
  rc = renderer->add_page(job->margin_left, job->margin_right, job->margin_top, job->margin_bottom, job->page_width,
                          job->page_height, job->xres, job->yres, format);
  if (rc) return rc;
  // These calls change the page added last, and add_object reads its scale, offset and rotation at
  // once, so they have to stand between add_page and add_object. On a disc the page rotation is
  // left at 0.
  if (job->disc_outer > 0) {
    renderer->set_disc(job->disc_center_x, job->disc_center_y, job->disc_inner, job->disc_outer);
    renderer->set_placement(job->placement_offset_x, job->placement_offset_y, job->placement_scale_x,
                            job->placement_scale_y);
  } else {
    renderer->set_placement(job->placement_offset_x, job->placement_offset_y, job->placement_scale_x,
                            job->placement_scale_y);
    renderer->set_page_rotation(job->rotation);
  }
  rc = renderer->add_object(doc_index, 0, 0, 0, 0, 0, 0, job->object_x, job->object_y, job->object_width,
                            job->object_height);
  if (rc) return rc;
  g_os->printlogfile("layout::create_page_layout: auto_rotation is %d", job->rotation);
  return 0;
}

// Page mode: the XML lists the pages, so their number is known before printing starts. The
// renderer's mode, profiles and intent are set here too, while the console road sets them in
// console_render_prepare. A failure leaves the pages added so far in the renderer.
int layout::xml_page_layout(JobInfo *job, pagerender_class *r, int format, const char *source_path,
                            const char *xml_path) {
  info = job;
  renderer = r;
  render_format = format;
  page_width = job->page_width;
  page_height = job->page_height;
  renderer->set_mode(0, 0);
  renderer->set_rgb_input_profile("srgb.icc");
  renderer->set_cmyk_input_profile(job->cmyk_space_profile);
  renderer->set_rgb_output_profile(job->rgb_profile);
  renderer->set_cmyk_output_profile(job->cmyk_profile);
  renderer->set_output_mode_value(job->intent);
  // The print stream is registered first, and its index stays in doc_index, which xml_add_object
  // uses for each object of the default type.
  int rc = renderer->add_document(source_path ? source_path : "", job->document_width, job->document_height,
                                  &doc_index, RENDER_DOC_PS);
  if (rc) return rc;
  TiXmlDocument doc;
  // This TinyXML setting is static and works during parsing, so it has to precede LoadFile. It
  // keeps runs of spaces in the text, which a file path may contain.
  TiXmlBase::SetCondenseWhiteSpace(false);
  if (!xml_path || !doc.LoadFile(xml_path, TIXML_ENCODING_UNKNOWN)) {
    g_os->errormessage("layout::xml_page_layout: could not load xml file");
    g_os->printlog_text(xml_path ? xml_path : "");
    g_os->printlogfile("");
    return RES_NO_FILE;
  }
  TiXmlElement *root = doc.RootElement();
  if (!root || !same_name(root->Value(), "dokument")) {
    g_os->printlogfile("layout::xml_page_layout: wrong xml file contents");
    return RES_BAD_DATA;
  }
  for (TiXmlElement *e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!same_name(e->Value(), "Page")) continue;
    g_os->printlogfile("layout::xml_add_object: new page");
    rc = xml_add_page(e);
    if (rc) return rc;
  }
  return 0;
}

// The order matters: disc, placement and rotation apply to the page that add_page has just
// appended. The values come from the job, including a size or rotation that xml_add_page has
// changed.
void layout::add_layout_page() {
  renderer->add_page(info->margin_left, info->margin_right, info->margin_top, info->margin_bottom, info->page_width,
                     info->page_height, info->xres, info->yres, render_format);
  if (info->disc_outer > 0) renderer->set_disc(info->disc_center_x, info->disc_center_y, info->disc_inner, info->disc_outer);
  renderer->set_placement(info->placement_offset_x, info->placement_offset_y, info->placement_scale_x,
                          info->placement_scale_y);
  renderer->set_page_rotation(info->rotation);
}

// Reads the children in document order. PaperDimensions creates the renderer page and the
// PageElements after it are placed there; a PageElement that comes earlier is skipped, since it
// would land on the preceding page.
int layout::xml_add_page(TiXmlElement *page) {
  bool have_page = false;
  for (TiXmlElement *e = page->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (same_name(e->Value(), "PaperDimensions")) {
      double w = child_number(e, "width"), h = child_number(e, "height"), top = child_number(e, "top"),
             left = child_number(e, "left"), right = child_number(e, "right"), bottom = child_number(e, "bottom");
      g_os->printlog_text(("layout::xml_add_object: page dimensions " + num(w) + " x " + num(h) + " margins lrtb " +
                           num(top) + " " + num(left) + " " + num(right) + " " + num(bottom))
                              .c_str());
      g_os->printlogfile("");
      int xw = thousandths(w), xh = thousandths(h);
      if (xw != page_width || xh != page_height) {
        g_os->printlogfile("layout::xml_add_page: xml has different page size: job: %d x %d, xml: %d x %d custom: %d",
                           page_width, page_height, xw, xh, info->custom_page);
        // Only a custom page follows the XML. Otherwise the difference is logged and the job's own
        // size is kept.
        if (info->custom_page) {
          if (xw < xh && info->roll_rotation_limit + 1 >= xh) {
            info->rotation += 90;
            if (info->rotation > 360) info->rotation -= 360;
          }
          // The size can only shrink. It is written to the job as well, because add_layout_page
          // reads it there, and later pages are compared with the reduced size.
          if (xw < page_width) page_width = info->page_width = xw;
          if (xh < page_height) page_height = info->page_height = xh;
        }
      }
      add_layout_page();
      have_page = true;
    } else if (same_name(e->Value(), "PageElement")) {
      if (!have_page) continue;
      int rc = xml_add_object(e);
      if (rc) return rc;
    }
  }
  return 0;
}

// Collects the values of all children first and converts them afterwards, so the order of the tags
// does not matter; when a tag is repeated, the last one wins. Sizes that are not given stay 0 and
// are caught by the check below.
int layout::xml_add_object(TiXmlElement *element) {
  int page_index = 0;
  std::string source;
  int type = RENDER_DOC_PS;
  bool optional = false;
  double base_w = 0, base_h = 0, width = 0, height = 0, xpos = 0, ypos = 0, rotation = 0, crop_top = 0, crop_left = 0,
         crop_right = 0, crop_bottom = 0;
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char *name = e->Value();
    const char *text = e->GetText();
    if (same_name(name, "SourcePage") || same_name(name, "PageIdx")) {
      page_index = 0;
      if (text) sscanf(text, "%d", &page_index);
    } else if (same_name(name, "SourceFilePath")) {
      source = text ? text : "";
    } else if (same_name(name, "Optional")) {
      // a file the print may go without: when it cannot be read its area stays empty
      optional = text && (!strcmp(text, "1") || !strcasecmp(text, "true"));
    } else if (same_name(name, "DocID")) {
      // read and not used
    } else if (same_name(name, "Type")) {
      // A type that is absent or not recognised means a page of the print stream. These names are
      // compared with exact case, unlike the tag names.
      type = RENDER_DOC_PS;
      if (text && !strcmp(text, "TIFF")) type = RENDER_DOC_IMAGE;
      if (text && !strcmp(text, "PDF")) type = RENDER_DOC_PDF;
      if (text && !strcmp(text, "EPS")) type = RENDER_DOC_EPS;
    } else if (same_name(name, "ImageDimensions")) {
      base_w = child_number(e, "Basewidth");
      base_h = child_number(e, "Baseheight");
      width = child_number(e, "Width");
      height = child_number(e, "Height");
      xpos = child_number(e, "XPos");
      ypos = child_number(e, "YPos");
      rotation = child_number(e, "Rotation");
      crop_top = child_number(e, "CropTop");
      crop_left = child_number(e, "CropLeft");
      crop_right = child_number(e, "CropRight");
      crop_bottom = child_number(e, "CropBottom");
    }
  }
  if (crop_top < 0) crop_top = 0;
  if (crop_left < 0) crop_left = 0;
  if (crop_right < 0) crop_right = 0;
  if (crop_bottom < 0) crop_bottom = 0;
  g_os->printlog_text(("layout::xml_add_object: object source " + std::to_string(page_index) + " position " + num(xpos) +
                       " x " + num(ypos) + " size " + num(width) + " x " + num(height) + " crop lrtb " + num(crop_top) +
                       " " + num(crop_left) + " " + num(crop_right) + " " + num(crop_bottom))
                          .c_str());
  g_os->printlogfile("");
  int bw = thousandths(base_w), bh = thousandths(base_h), w = thousandths(width), h = thousandths(height);
  int x = thousandths(xpos), y = thousandths(ypos);
  int cl = thousandths(crop_left), cr = thousandths(crop_right), ct = thousandths(crop_top), cb = thousandths(crop_bottom);
  int r = static_cast<int>(rotation + 0.5);
  // The XML angle and the renderer's angle run in opposite directions: 90 becomes 270, and 0 stays
  // 0.
  int internal = r > 0 ? 360 - r : -r;
  // The XML gives the area as it appears on the page, while add_object expects the size before the
  // turn. An area 2000 wide and 1000 high is passed as 1000 x 2000, and add_object turns it back.
  if (internal == 90 || internal == 270) std::swap(w, h);
  // An object without a usable size is logged and left out, and the page goes on. Base sizes of 0
  // are refused too, since the render resolution is the placed size divided by the source size.
  if (!(page_index >= 0 || !source.empty()) || w == 0 || h == 0 || bw == 0 || bh == 0) {
    g_os->errormessage("layout::xml_add_object: wrong object parameters: source %d, size: %d x %d", page_index, w, h);
    return 0;
  }
  int doc = doc_index;
  if (type != RENDER_DOC_PS) {
    int rc = renderer->add_document(source.c_str(), bw, bh, &doc, type);
    if (rc) {
      // an object that cannot be placed is an error of the job, not a silent gap
      g_os->errormessage("layout::xml_add_object: could not add the document");
      return rc;
    }
    if (optional) renderer->set_document_optional(doc, 1);
  } else {
    // The print stream is already registered, so only its size is updated; make_render_options
    // later reads it from the shared document entry.
    renderer->set_document_size(doc_index, bw, bh);
  }
  int rc = renderer->add_object(doc, page_index, internal, cl, cr, ct, cb, x, y, w, h);
  if (rc) {
    g_os->errormessage("layout::xml_add_object: could not add the object");
    return rc;
  }
  return 0;
}

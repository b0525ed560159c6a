// The PDF library over MuPDF. Each instance has a context of its own, cloned from one
// process-wide context whose locks are real mutexes: the instances share MuPDF's resource
// store, font context and glyph cache, and MuPDF serialises what they share (an
// independent context per instance would still race on the little state MuPDF keeps in
// globals). Colour management is done here with Little CMS on the drawn band, since the
// MuPDF build of the platform has no ICC support of its own.
#include "platform/pdf/pdflib.h"

#include <lcms2.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// One imported page: MuPDF's page, its bounds as MuPDF shows it (before the turn) and the
// further turn set for it.
struct imported_page {
  pdf_page *page = nullptr;
  fz_rect bounds = fz_empty_rect;
  int turn = 0;
};

struct pdf_instance {
  fz_context *ctx = nullptr;
  pdf_document *doc = nullptr;
  uint32_t import_flags = 0, import_flags2 = 0;
  int edited = 0;           // page number from 1 being edited, 0 none
  int current = 0;          // page number from 1 that the page queries are about
  std::vector<imported_page> pages;  // by page number - 1, once imported
  int spaces_page = 0;      // the page whose colour spaces are listed
  cmsHTRANSFORM transform = nullptr;       // of ARGB bands
  cmsHTRANSFORM transform_bgra = nullptr;  // of BGRA bands
  int transform_format = 0;
  std::vector<std::vector<unsigned char>> profiles;  // profile data handed out
  std::vector<pdf_color_space> spaces;               // of the imported page
  std::vector<pdf_output_intent> intents;
  char error[512] = "";
};

struct pdf_rasterizer {
  pdf_instance *pdf;
  unsigned char *buffer;
  int width, height, bytes_per_line, format;
};

namespace {

void set_error(pdf_instance *pdf, const char *text) { snprintf(pdf->error, sizeof pdf->error, "%s", text); }

void on_error(void *user, const char *message) { set_error(static_cast<pdf_instance *>(user), message); }
void on_warning(void *, const char *) {}  // repairs and font substitutions are not the caller's errors

std::string utf16_to_utf8(const uint16_t *s) {
  std::string out;
  for (; s && *s; ++s) {
    uint32_t c = *s;
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::mutex g_locks[FZ_LOCK_MAX];
void lock_one(void *, int n) { g_locks[n].lock(); }
void unlock_one(void *, int n) { g_locks[n].unlock(); }

// The context every instance is cloned from; it lives as long as the process.
fz_context *base_context() {
  static fz_context *base = [] {
    fz_locks_context locks = {nullptr, lock_one, unlock_one};
    return fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
  }();
  return base;
}

void drop_pages(pdf_instance *pdf) {
  for (imported_page &p : pdf->pages)
    if (p.page) fz_drop_page(pdf->ctx, &p.page->super);
  pdf->pages.clear();
  pdf->current = 0;
  pdf->spaces_page = 0;
  pdf->spaces.clear();
}

// the page the queries are about, null when it is not imported
imported_page *current_page(pdf_instance *pdf) {
  if (!pdf || pdf->current < 1 || pdf->current > static_cast<int>(pdf->pages.size())) return nullptr;
  imported_page *p = &pdf->pages[static_cast<size_t>(pdf->current - 1)];
  return p->page ? p : nullptr;
}

imported_page *page_of_object(pdf_instance *pdf, const void *object) {
  if (!object) return nullptr;
  for (imported_page &p : pdf->pages)
    if (p.page == object) return &p;
  return nullptr;
}

void drop_transform(pdf_instance *pdf) {
  if (pdf->transform) cmsDeleteTransform(pdf->transform);
  if (pdf->transform_bgra) cmsDeleteTransform(pdf->transform_bgra);
  pdf->transform = pdf->transform_bgra = nullptr;
  pdf->transform_format = 0;
}

// The stream's bytes, kept by the instance; null when it cannot be read.
const std::vector<unsigned char> *keep_stream(pdf_instance *pdf, pdf_obj *stream) {
  fz_buffer *buf = nullptr;
  fz_var(buf);
  fz_try(pdf->ctx) buf = pdf_load_stream(pdf->ctx, stream);
  fz_catch(pdf->ctx) return nullptr;
  unsigned char *data = nullptr;
  size_t n = fz_buffer_storage(pdf->ctx, buf, &data);
  pdf->profiles.emplace_back(data, data + n);
  fz_drop_buffer(pdf->ctx, buf);
  return &pdf->profiles.back();
}

int space_type(fz_context *ctx, pdf_obj *cs, int *components, pdf_obj **icc) {
  *icc = nullptr;
  *components = 0;
  if (pdf_is_name(ctx, cs)) {
    if (pdf_name_eq(ctx, cs, PDF_NAME(DeviceRGB)) || pdf_name_eq(ctx, cs, PDF_NAME(RGB))) return *components = 3, PDF_CS_DEVICE_RGB;
    if (pdf_name_eq(ctx, cs, PDF_NAME(DeviceCMYK)) || pdf_name_eq(ctx, cs, PDF_NAME(CMYK))) return *components = 4, PDF_CS_DEVICE_CMYK;
    if (pdf_name_eq(ctx, cs, PDF_NAME(DeviceGray)) || pdf_name_eq(ctx, cs, PDF_NAME(G))) return *components = 1, PDF_CS_DEVICE_GRAY;
    if (pdf_name_eq(ctx, cs, PDF_NAME(Pattern))) return PDF_CS_PATTERN;
    return -1;
  }
  if (!pdf_is_array(ctx, cs)) return -1;
  pdf_obj *family = pdf_array_get(ctx, cs, 0);
  if (pdf_name_eq(ctx, family, PDF_NAME(ICCBased))) {
    *icc = pdf_array_get(ctx, cs, 1);
    *components = pdf_dict_get_int(ctx, *icc, PDF_NAME(N));
    return PDF_CS_ICC_BASED;
  }
  if (pdf_name_eq(ctx, family, PDF_NAME(CalGray))) return *components = 1, PDF_CS_CAL_GRAY;
  if (pdf_name_eq(ctx, family, PDF_NAME(CalRGB))) return *components = 3, PDF_CS_CAL_RGB;
  if (pdf_name_eq(ctx, family, PDF_NAME(Lab))) return *components = 3, PDF_CS_LAB;
  if (pdf_name_eq(ctx, family, PDF_NAME(Separation))) return *components = 1, PDF_CS_SEPARATION;
  if (pdf_name_eq(ctx, family, PDF_NAME(DeviceN))) return PDF_CS_DEVICE_N;
  if (pdf_name_eq(ctx, family, PDF_NAME(Indexed)) || pdf_name_eq(ctx, family, PDF_NAME(I))) return *components = 1, PDF_CS_INDEXED;
  if (pdf_name_eq(ctx, family, PDF_NAME(Pattern))) return PDF_CS_PATTERN;
  return -1;
}

struct space_walk {
  pdf_instance *pdf;
  std::vector<std::string> seen;  // object numbers or names of the spaces counted
  int visited_forms = 0;
};

void add_space(space_walk &w, pdf_obj *cs) {
  fz_context *ctx = w.pdf->ctx;
  if (!cs) return;
  std::string key = pdf_is_indirect(ctx, cs) ? "#" + std::to_string(pdf_to_num(ctx, cs)) : "";
  pdf_obj *resolved = pdf_resolve_indirect(ctx, cs);
  if (key.empty()) {
    if (pdf_is_name(ctx, resolved)) key = pdf_to_name(ctx, resolved);
    else if (pdf_is_array(ctx, resolved) && pdf_is_indirect(ctx, pdf_array_get(ctx, resolved, 1)))
      key = std::string(pdf_to_name(ctx, pdf_array_get(ctx, resolved, 0))) + "#" +
            std::to_string(pdf_to_num(ctx, pdf_array_get(ctx, resolved, 1)));
  }
  for (auto &s : w.seen)
    if (!key.empty() && s == key) return;
  pdf_obj *icc = nullptr;
  pdf_color_space space = {};
  space.type = space_type(ctx, resolved, &space.components, &icc);
  if (space.type < 0) return;
  if (icc) {
    const std::vector<unsigned char> *data = keep_stream(w.pdf, icc);
    if (data) space.profile = data->data(), space.profile_length = static_cast<uint32_t>(data->size());
  }
  w.seen.push_back(key);
  w.pdf->spaces.push_back(space);
}

// The colour spaces named by a resource dictionary, its images and, a few levels deep,
// its forms.
void walk_resources(space_walk &w, pdf_obj *res, int depth) {
  fz_context *ctx = w.pdf->ctx;
  if (!res || depth > 8) return;
  pdf_obj *spaces = pdf_dict_get(ctx, res, PDF_NAME(ColorSpace));
  for (int i = 0, n = pdf_dict_len(ctx, spaces); i < n; ++i) add_space(w, pdf_dict_get_val(ctx, spaces, i));
  pdf_obj *xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    pdf_obj *x = pdf_dict_get_val(ctx, xobjects, i);
    pdf_obj *subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
      if (!pdf_dict_get_bool(ctx, x, PDF_NAME(ImageMask))) add_space(w, pdf_dict_get(ctx, x, PDF_NAME(ColorSpace)));
    } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && ++w.visited_forms < 256) {
      pdf_obj *inner = pdf_dict_get(ctx, x, PDF_NAME(Resources));
      if (inner != res) walk_resources(w, inner, depth + 1);
    }
  }
}

cmsHPROFILE open_profile(const char *path) { return path && *path ? cmsOpenProfileFromFile(path, "r") : nullptr; }

}  // namespace

pdf_instance *pdfNewPDF() {
  fz_context *base = base_context();
  if (!base) return nullptr;
  pdf_instance *pdf = new (std::nothrow) pdf_instance;
  if (!pdf) return nullptr;
  pdf->ctx = fz_clone_context(base);
  if (!pdf->ctx) {
    delete pdf;
    return nullptr;
  }
  fz_set_error_callback(pdf->ctx, on_error, pdf);
  fz_set_warning_callback(pdf->ctx, on_warning, pdf);
  return pdf;
}

void pdfDeletePDF(pdf_instance *pdf) {
  if (!pdf) return;
  pdfCloseFile(pdf);
  drop_transform(pdf);
  fz_drop_context(pdf->ctx);
  delete pdf;
}

int pdfCreateNewPDFA(pdf_instance *pdf, const char *) { return pdf ? PDF_OK : PDF_ERR_ARGUMENT; }
int pdfCreateNewPDFW(pdf_instance *pdf, const uint16_t *) { return pdf ? PDF_OK : PDF_ERR_ARGUMENT; }

int pdfOpenImportFileW(pdf_instance *pdf, const uint16_t *file_name, int, const char *password) {
  if (!pdf || !file_name) return PDF_ERR_ARGUMENT;
  pdfCloseFile(pdf);
  std::string name = utf16_to_utf8(file_name);
  pdf_document *doc = nullptr;
  fz_var(doc);
  fz_try(pdf->ctx) doc = pdf_open_document(pdf->ctx, name.c_str());
  fz_catch(pdf->ctx) {
    std::string why = pdf->error;
    snprintf(pdf->error, sizeof pdf->error, "not a readable PDF file (%s)", why.c_str());
    return PDF_ERR_OPEN;
  }
  if (pdf_needs_password(pdf->ctx, doc) &&
      (!password || !pdf_authenticate_password(pdf->ctx, doc, password))) {
    pdf_drop_document(pdf->ctx, doc);
    set_error(pdf, "the PDF file is encrypted");
    return PDF_ERR_ENCRYPTED;
  }
  int pages = -1;
  fz_var(pages);
  fz_try(pdf->ctx) pages = pdf_count_pages(pdf->ctx, doc);
  fz_catch(pdf->ctx) pages = -1;
  if (pages <= 0) {
    pdf_drop_document(pdf->ctx, doc);
    set_error(pdf, pages < 0 ? "the PDF file is damaged: its page tree cannot be read" : "the PDF file is damaged: it has no pages");
    return PDF_ERR_OPEN;
  }
  pdf->doc = doc;
  pdf->error[0] = 0;
  return PDF_OK;
}

int pdfCloseFile(pdf_instance *pdf) {
  if (!pdf) return PDF_ERR_ARGUMENT;
  drop_pages(pdf);
  pdf->intents.clear();
  pdf->profiles.clear();
  if (pdf->doc) pdf_drop_document(pdf->ctx, pdf->doc);
  pdf->doc = nullptr;
  pdf->edited = 0;
  return PDF_OK;
}

int pdfSetImportFlags(pdf_instance *pdf, uint32_t flags) {
  if (!pdf) return PDF_ERR_ARGUMENT;
  pdf->import_flags = flags;
  return PDF_OK;
}

int pdfSetImportFlags2(pdf_instance *pdf, uint32_t flags) {
  if (!pdf) return PDF_ERR_ARGUMENT;
  pdf->import_flags2 = flags;
  return PDF_OK;
}

// Reads the document-level objects the queries use: the output intents.
int pdfImportCatalogObjects(pdf_instance *pdf) {
  if (!pdf || !pdf->doc) return PDF_ERR_ARGUMENT;
  pdf->intents.clear();
  fz_context *ctx = pdf->ctx;
  int rc = PDF_OK;
  fz_var(rc);
  fz_try(ctx) {
    pdf_obj *list = pdf_dict_get(ctx, pdf_trailer(ctx, pdf->doc), PDF_NAME(Root));
    list = pdf_dict_get(ctx, list, PDF_NAME(OutputIntents));
    for (int i = 0, n = pdf_array_len(ctx, list); i < n; ++i) {
      pdf_obj *intent = pdf_array_get(ctx, list, i);
      pdf_obj *stream = pdf_dict_get(ctx, intent, PDF_NAME(DestOutputProfile));
      pdf_output_intent oi = {};
      if (stream) {
        const std::vector<unsigned char> *data = keep_stream(pdf, stream);
        if (data) oi.profile = data->data(), oi.profile_length = static_cast<uint32_t>(data->size());
        oi.components = pdf_dict_get_int(ctx, stream, PDF_NAME(N));
      }
      snprintf(oi.condition, sizeof oi.condition, "%s",
               pdf_to_text_string(ctx, pdf_dict_get(ctx, intent, PDF_NAME(OutputConditionIdentifier))));
      pdf->intents.push_back(oi);
    }
  }
  fz_catch(ctx) rc = PDF_ERR_OPEN;
  return rc;
}

int pdfGetInPageCount(pdf_instance *pdf) {
  if (!pdf || !pdf->doc) return 0;
  int n = 0;
  fz_var(n);
  fz_try(pdf->ctx) n = pdf_count_pages(pdf->ctx, pdf->doc);
  fz_catch(pdf->ctx) n = 0;
  return n;
}

const char *pdfGetErrorMessage(pdf_instance *pdf) { return pdf ? pdf->error : "no PDF instance"; }

int pdfInitColorManagement(pdf_instance *pdf, const pdf_color_profiles *profiles, int cmyk_output, int) {
  if (!pdf) return PDF_ERR_ARGUMENT;
  drop_transform(pdf);
  if (!profiles || profiles->struct_size != static_cast<int32_t>(sizeof(pdf_color_profiles))) return PDF_ERR_ARGUMENT;
  if (!profiles->output || !*profiles->output) return PDF_OK;  // no colour management
  cmsHPROFILE out = open_profile(profiles->output);
  if (!out) {
    snprintf(pdf->error, sizeof pdf->error, "the output profile %s cannot be opened", profiles->output);
    return PDF_ERR_PROFILE;
  }
  cmsHPROFILE in = nullptr;
  int rc = PDF_OK;
  if (cmyk_output) {
    // drawn as DeviceCMYK: from the CMYK input profile, when there is one, to the output
    in = open_profile(profiles->cmyk_input);
    if (!in && profiles->cmyk_input && *profiles->cmyk_input) {
      snprintf(pdf->error, sizeof pdf->error, "the CMYK input profile %s cannot be opened", profiles->cmyk_input);
      rc = PDF_ERR_PROFILE;
    }
    if (in && (cmsGetColorSpace(in) != cmsSigCmykData || cmsGetColorSpace(out) != cmsSigCmykData)) {
      set_error(pdf, "the CMYK profiles are not CMYK profiles");
      rc = PDF_ERR_PROFILE;
      cmsCloseProfile(in);
      in = nullptr;
    }
    if (in) {
      pdf->transform = cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
      pdf->transform_format = PDF_PIXEL_CMYK;
    }
  } else if (cmsGetColorSpace(out) == cmsSigRgbData) {
    // drawn as sRGB, in either byte order
    in = cmsCreate_sRGBProfile();
    pdf->transform = cmsCreateTransform(in, TYPE_ARGB_8, out, TYPE_ARGB_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    pdf->transform_bgra = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (!pdf->transform_bgra) drop_transform(pdf);
    pdf->transform_format = PDF_PIXEL_ARGB;
  } else {
    set_error(pdf, "the RGB output profile is not an RGB profile");
    rc = PDF_ERR_PROFILE;
  }
  if (in && !pdf->transform) {
    set_error(pdf, "no colour transform between the profiles");
    rc = PDF_ERR_PROFILE;
  }
  if (in) cmsCloseProfile(in);
  cmsCloseProfile(out);
  return rc;
}

int pdfEditPage(pdf_instance *pdf, int page) {
  if (!pdf || !pdf->doc || page < 1 || page > pdfGetInPageCount(pdf)) return PDF_ERR_PAGE;
  pdf->edited = page;
  pdf->current = page;
  return PDF_OK;
}

// Where a page's MediaBox is given, it must be one: four finite numbers whose sides
// (corners in either order) lie within the PDF's own limits of 1 to 14400 units. MuPDF
// would print a box that is none as a Letter page.
static const char *not_a_page(fz_context *ctx, pdf_obj *page) {
  pdf_obj *box = pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox));
  if (!box) return nullptr;
  if (!pdf_is_array(ctx, box) || pdf_array_len(ctx, box) != 4) return "the page's MediaBox is no rectangle";
  double v[4];
  for (int i = 0; i < 4; ++i) {
    pdf_obj *n = pdf_array_get(ctx, box, i);
    if (!pdf_is_number(ctx, n)) return "the page's MediaBox holds a value that is no number";
    v[i] = pdf_to_real(ctx, n);
    if (!std::isfinite(v[i])) return "the page's MediaBox holds a value that is no number";
  }
  const double w = std::fabs(v[2] - v[0]), h = std::fabs(v[3] - v[1]);
  if (w < 1 || h < 1) return "the page's MediaBox has no area";
  if (w > 14400 || h > 14400) return "the page's MediaBox is larger than 14400 x 14400 units";
  return nullptr;
}

// Imports the page (once; a later import takes the kept page back), turned as MuPDF shows
// it, and lists the colour spaces it uses.
int pdfImportPageEx(pdf_instance *pdf, int page, double, double) {
  if (!pdf || !pdf->doc || page < 1 || page > pdfGetInPageCount(pdf)) return PDF_ERR_PAGE;
  if (pdf->pages.size() < static_cast<size_t>(page)) pdf->pages.resize(static_cast<size_t>(page));
  imported_page &slot = pdf->pages[static_cast<size_t>(page - 1)];
  if (!slot.page) {
    pdf_page *p = nullptr;
    const char *refused = nullptr;
    fz_rect bounds = fz_empty_rect;
    fz_var(p);
    fz_var(refused);
    fz_var(bounds);
    fz_try(pdf->ctx) {
      p = pdf_load_page(pdf->ctx, pdf->doc, page - 1);
      refused = not_a_page(pdf->ctx, p->obj);
      bounds = pdf_bound_page(pdf->ctx, p);
    }
    fz_catch(pdf->ctx) {
      if (p) fz_drop_page(pdf->ctx, &p->super);
      return PDF_ERR_PAGE;
    }
    if (refused) {
      fz_drop_page(pdf->ctx, &p->super);
      set_error(pdf, refused);
      return PDF_ERR_PAGE;
    }
    slot.page = p;
    slot.bounds = bounds;
  }
  // an import starts unturned, as the reader shows the page
  slot.turn = 0;
  pdf->current = page;
  if (pdf->spaces_page != page) {
    pdf->spaces.clear();
    pdf->spaces_page = page;
    space_walk w{pdf, {}, 0};
    fz_try(pdf->ctx) walk_resources(w, pdf_page_resources(pdf->ctx, slot.page), 0);
    fz_catch(pdf->ctx) {}  // a broken resource is left out of the colour analysis
  }
  return PDF_OK;
}

void *pdfGetPageObject(pdf_instance *pdf, int page) {
  if (!pdf || page < 1 || page > static_cast<int>(pdf->pages.size())) return nullptr;
  return pdf->pages[static_cast<size_t>(page - 1)].page;
}

double pdfGetPageWidth(pdf_instance *pdf) {
  imported_page *p = current_page(pdf);
  if (!p) return 0;
  double w = p->bounds.x1 - p->bounds.x0, h = p->bounds.y1 - p->bounds.y0;
  return p->turn == 90 ? h : w;
}

double pdfGetPageHeight(pdf_instance *pdf) {
  imported_page *p = current_page(pdf);
  if (!p) return 0;
  double w = p->bounds.x1 - p->bounds.x0, h = p->bounds.y1 - p->bounds.y0;
  return p->turn == 90 ? w : h;
}

int pdfGetPageOrientation(pdf_instance *pdf) {
  imported_page *p = current_page(pdf);
  if (!p) return 0;
  int rotate = 0;
  fz_try(pdf->ctx) rotate = pdf_to_int(pdf->ctx, pdf_dict_get_inheritable(pdf->ctx, p->page->obj, PDF_NAME(Rotate)));
  fz_catch(pdf->ctx) rotate = 0;
  // MuPDF's own reading: multiples of 90 only, any sign
  rotate = rotate % 360;
  if (rotate < 0) rotate += 360;
  return rotate - rotate % 90;
}

int pdfSetOrientation(pdf_instance *pdf, int degrees) {
  imported_page *p = current_page(pdf);
  if (!p) return PDF_ERR_PAGE;
  if (degrees != 0 && degrees != 90) return PDF_ERR_ARGUMENT;
  p->turn = degrees;
  return PDF_OK;
}

int pdfEndPage(pdf_instance *pdf) {
  if (!pdf) return PDF_ERR_ARGUMENT;
  pdf->edited = 0;
  return PDF_OK;
}

namespace {

// From the page's points (MuPDF's page space, y down) to the band's frame before the
// caller's matrix: the further turn, and the turned page moved back to the origin.
fz_matrix turn_matrix(const imported_page &p) {
  fz_matrix ctm = fz_rotate(static_cast<float>(p.turn));
  fz_rect turned = fz_transform_rect(p.bounds, ctm);
  return fz_concat(ctm, fz_translate(-turned.x0, -turned.y0));
}

// The page's clockwise turn as shown: its /Rotate and the further turn.
int shown_turn(pdf_instance *pdf, const imported_page &p) { return (pdfGetPageOrientation(pdf) + p.turn) % 360; }

// A rectangle of the file's user space (y up) turned clockwise as the page is shown.
pdf_rect shown_rect(fz_rect r, int turn) {
  double x[2] = {r.x0, r.x1}, y[2] = {r.y0, r.y1};
  double l = HUGE_VAL, b = HUGE_VAL, rr = -HUGE_VAL, t = -HUGE_VAL;
  for (double px : x)
    for (double py : y) {
      double sx = px, sy = py;
      if (turn == 90) sx = py, sy = -px;
      else if (turn == 180) sx = -px, sy = -py;
      else if (turn == 270) sx = -py, sy = px;
      l = fmin(l, sx), rr = fmax(rr, sx), b = fmin(b, sy), t = fmax(t, sy);
    }
  return pdf_rect{l, b, rr, t};
}

// The page's MediaBox, which MuPDF takes as Letter when it is missing.
bool media_box(pdf_instance *pdf, const imported_page &p, fz_rect *box) {
  bool found = false;
  fz_var(found);
  fz_try(pdf->ctx) {
    pdf_obj *o = pdf_dict_get_inheritable(pdf->ctx, p.page->obj, PDF_NAME(MediaBox));
    if (pdf_is_array(pdf->ctx, o)) {
      *box = pdf_to_rect(pdf->ctx, o);
      found = true;
    }
  }
  fz_catch(pdf->ctx) found = false;
  return found;
}

}  // namespace

int pdfGetBBox(pdf_instance *pdf, int box, pdf_rect *rect) {
  imported_page *p = current_page(pdf);
  if (!p || !rect) return PDF_ERR_PAGE;
  pdf_obj *key = box == PDF_BOX_MEDIA   ? PDF_NAME(MediaBox)
                 : box == PDF_BOX_CROP  ? PDF_NAME(CropBox)
                 : box == PDF_BOX_TRIM  ? PDF_NAME(TrimBox)
                 : box == PDF_BOX_BLEED ? PDF_NAME(BleedBox)
                 : box == PDF_BOX_ART   ? PDF_NAME(ArtBox)
                                        : nullptr;
  if (!key) return PDF_ERR_ARGUMENT;
  fz_rect r = fz_empty_rect;
  bool found = false;
  fz_var(key);
  fz_var(r);
  fz_var(found);
  fz_try(pdf->ctx) {
    // only the MediaBox and the CropBox are inherited from the page tree
    pdf_obj *o = box == PDF_BOX_MEDIA || box == PDF_BOX_CROP ? pdf_dict_get_inheritable(pdf->ctx, p->page->obj, key)
                                                             : pdf_dict_get(pdf->ctx, p->page->obj, key);
    if (pdf_is_array(pdf->ctx, o) && pdf_array_len(pdf->ctx, o) == 4) {
      r = pdf_to_rect(pdf->ctx, o);
      found = true;
    }
  }
  fz_catch(pdf->ctx) found = false;
  if (!found) return PDF_ERR_NONE;
  *rect = shown_rect(r, shown_turn(pdf, *p));
  return PDF_OK;
}

int pdfComputeBBox(pdf_instance *pdf, pdf_rect *rect, int) {
  imported_page *p = current_page(pdf);
  if (!p || !rect) return PDF_ERR_PAGE;
  fz_context *ctx = pdf->ctx;
  const fz_matrix turn = turn_matrix(*p);
  fz_rect drawn = fz_empty_rect, box = fz_empty_rect;
  fz_device *dev = nullptr;
  fz_matrix page_ctm = fz_identity;
  fz_var(dev);
  int rc = PDF_OK;
  fz_var(rc);
  fz_try(ctx) {
    dev = fz_new_bbox_device(ctx, &drawn);
    pdf_run_page(ctx, p->page, dev, turn, nullptr);
    fz_close_device(ctx, dev);
    fz_rect ignored;
    pdf_page_transform(ctx, p->page, &ignored, &page_ctm);
  }
  fz_always(ctx) fz_drop_device(ctx, dev);
  fz_catch(ctx) rc = PDF_ERR_RENDER;
  if (rc) return rc;
  // what lies outside the page as shown is not drawn
  fz_rect page = fz_transform_rect(p->bounds, turn);
  drawn = fz_intersect_rect(drawn, page);
  if (fz_is_empty_rect(drawn) || !media_box(pdf, *p, &box)) return PDF_ERR_NONE;
  // The drawing's frame (y down) and the shown user space (y up) differ by the flip and a
  // shift only: both are found from where the MediaBox lies in each.
  const fz_rect in_frame = fz_transform_rect(box, fz_concat(page_ctm, turn));
  const pdf_rect shown = shown_rect(box, shown_turn(pdf, *p));
  rect->left = drawn.x0 - in_frame.x0 + shown.left;
  rect->right = drawn.x1 - in_frame.x0 + shown.left;
  rect->top = shown.top - (drawn.y0 - in_frame.y0);
  rect->bottom = shown.top - (drawn.y1 - in_frame.y0);
  return PDF_OK;
}

pdf_rasterizer *rasCreateRasterizer(pdf_instance *pdf, void *, unsigned char *buffer, int width, int height,
                                    int bytes_per_line, int pixel_format) {
  if (!pdf || !buffer || width <= 0 || height <= 0) return nullptr;
  int bpp = pixel_format == PDF_PIXEL_GREY ? 1
            : pixel_format == PDF_PIXEL_ARGB || pixel_format == PDF_PIXEL_CMYK || pixel_format == PDF_PIXEL_BGRA ? 4
                                                                                                                 : 0;
  if (!bpp || static_cast<int64_t>(width) * bpp > bytes_per_line) return nullptr;
  return new (std::nothrow) pdf_rasterizer{pdf, buffer, width, height, bytes_per_line, pixel_format};
}

int rasAttachImageBuffer(pdf_rasterizer *ras, void *, unsigned char *buffer, int width, int height, int bytes_per_line) {
  int bpp = ras && ras->format == PDF_PIXEL_GREY ? 1 : 4;
  if (!ras || !buffer || width <= 0 || height <= 0 || static_cast<int64_t>(width) * bpp > bytes_per_line)
    return PDF_ERR_ARGUMENT;
  ras->buffer = buffer, ras->width = width, ras->height = height, ras->bytes_per_line = bytes_per_line;
  return PDF_OK;
}

void rasDeleteRasterizer(pdf_rasterizer **ras) {
  if (!ras) return;
  delete *ras;
  *ras = nullptr;
}

int pdfRenderPage(pdf_instance *pdf, void *page_object, pdf_rasterizer *ras, const pdf_render_options *options) {
  imported_page *page = pdf ? page_of_object(pdf, page_object) : nullptr;
  if (!pdf || !ras || !options || options->struct_size != static_cast<int32_t>(sizeof(pdf_render_options)) || !page)
    return PDF_ERR_ARGUMENT;
  fz_var(page);
  fz_context *ctx = pdf->ctx;
  const int format = ras->format;
  const size_t size = static_cast<size_t>(ras->bytes_per_line) * ras->height;
  // grey and BGRA pages lie on white paper, ARGB and CMYK bands start blank
  memset(ras->buffer, format == PDF_PIXEL_GREY || format == PDF_PIXEL_BGRA ? 0xFF : 0, size);
  // the turn, with the turned page moved back to the origin, then the caller's matrix
  fz_matrix ctm = turn_matrix(*page);
  const double *m = options->matrix;
  ctm = fz_concat(ctm, fz_make_matrix(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]),
                                      static_cast<float>(m[3]), static_cast<float>(m[4]), static_cast<float>(m[5])));
  // Whole pixels of the offset move the bitmap instead of the drawing, so that a band
  // holds exactly the pixels of the same place drawn as one page.
  int ox = static_cast<int>(lround(ctm.e)), oy = static_cast<int>(lround(ctm.f));
  ctm.e -= static_cast<float>(ox);
  ctm.f -= static_cast<float>(oy);
  fz_irect clip = fz_make_irect(options->clip[0] - ox, options->clip[1] - oy, options->clip[2] - ox, options->clip[3] - oy);
  fz_pixmap *pix = nullptr;
  fz_device *dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  int rc = PDF_OK;
  fz_var(rc);
  fz_try(ctx) {
    fz_colorspace *cs = format == PDF_PIXEL_GREY   ? fz_device_gray(ctx)
                        : format == PDF_PIXEL_CMYK ? fz_device_cmyk(ctx)
                        : format == PDF_PIXEL_BGRA ? fz_device_bgr(ctx)
                                                   : fz_device_rgb(ctx);
    pix = fz_new_pixmap_with_data(ctx, cs, ras->width, ras->height, nullptr,
                                  format == PDF_PIXEL_ARGB || format == PDF_PIXEL_BGRA, ras->bytes_per_line, ras->buffer);
    pix->x = -ox;
    pix->y = -oy;
    dev = fz_new_draw_device_with_bbox(ctx, fz_identity, pix, &clip);
    pdf_run_page(ctx, page->page, dev, ctm, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) rc = PDF_ERR_RENDER;
  if (rc) return rc;
  if (format == PDF_PIXEL_ARGB) {
    // premultiplied R, G, B, A -> coverage, R, G, B
    for (int y = 0; y < ras->height; ++y) {
      unsigned char *p = ras->buffer + static_cast<size_t>(y) * ras->bytes_per_line;
      for (int x = 0; x < ras->width; ++x, p += 4) {
        unsigned a = p[3];
        unsigned r = a ? (p[0] * 255u + a / 2) / a : 255, g = a ? (p[1] * 255u + a / 2) / a : 255,
                 b = a ? (p[2] * 255u + a / 2) / a : 255;
        p[0] = static_cast<unsigned char>(a);
        p[1] = static_cast<unsigned char>(r > 255 ? 255 : r);
        p[2] = static_cast<unsigned char>(g > 255 ? 255 : g);
        p[3] = static_cast<unsigned char>(b > 255 ? 255 : b);
      }
    }
  }
  cmsHTRANSFORM t = pdf->transform_format == format                                 ? pdf->transform
                    : pdf->transform_format == PDF_PIXEL_ARGB && format == PDF_PIXEL_BGRA ? pdf->transform_bgra
                                                                                        : nullptr;
  if (t)
    for (int y = 0; y < ras->height; ++y) {
      unsigned char *p = ras->buffer + static_cast<size_t>(y) * ras->bytes_per_line;
      cmsDoTransform(t, p, p, static_cast<cmsUInt32Number>(ras->width));
    }
  return PDF_OK;
}

int pdfGetOutputIntentCount(pdf_instance *pdf) { return pdf ? static_cast<int>(pdf->intents.size()) : 0; }

int pdfGetOutputIntent(pdf_instance *pdf, int index, pdf_output_intent *intent) {
  if (!pdf || !intent || index < 0 || index >= static_cast<int>(pdf->intents.size())) return PDF_ERR_ARGUMENT;
  *intent = pdf->intents[index];
  return PDF_OK;
}

int pdfGetColorSpaceCount(pdf_instance *pdf) { return pdf ? static_cast<int>(pdf->spaces.size()) : 0; }

int pdfGetColorSpaceObj(pdf_instance *pdf, int index, pdf_color_space *space) {
  if (!pdf || !space || index < 0 || index >= static_cast<int>(pdf->spaces.size())) return PDF_ERR_ARGUMENT;
  *space = pdf->spaces[index];
  return PDF_OK;
}

// The PDF library of the job engine and the page sources: document import, page import
// and turning, page boxes and the bounds of what a page draws, band rasterising into a
// caller's bitmap, colour management and the colour queries of a document. Built on MuPDF;
// the rest of the code calls only these functions. An instance is used by one thread at
// a time; instances on different threads share MuPDF's caches under its own locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct pdf_instance;     // one document import, its page and its colour set-up
struct pdf_rasterizer;   // a caller's band bitmap the page is drawn into

// pixel formats of the rasterizer
enum {
  PDF_PIXEL_GREY = 1,   // one grey byte, white background
  PDF_PIXEL_BGRA = 5,   // B, G, R, A of the page drawn on white paper (A always 255)
  PDF_PIXEL_ARGB = 6,   // coverage, R, G, B (not premultiplied), transparent background
  PDF_PIXEL_CMYK = 9,   // C, M, Y, K, blank background
};

// colour space types of pdfGetColorSpaceObj
enum {
  PDF_CS_DEVICE_RGB = 0,
  PDF_CS_DEVICE_CMYK = 1,
  PDF_CS_DEVICE_GRAY = 2,
  PDF_CS_CAL_GRAY = 3,
  PDF_CS_CAL_RGB = 4,
  PDF_CS_LAB = 5,
  PDF_CS_ICC_BASED = 6,
  PDF_CS_PATTERN = 7,
  PDF_CS_SEPARATION = 8,
  PDF_CS_DEVICE_N = 9,
  PDF_CS_INDEXED = 10,
};

// page boxes of pdfGetBBox
enum {
  PDF_BOX_ART = 0,
  PDF_BOX_BLEED = 1,
  PDF_BOX_CROP = 2,
  PDF_BOX_TRIM = 3,
  PDF_BOX_MEDIA = 4,
};

// results
enum {
  PDF_OK = 0,
  PDF_ERR_ARGUMENT = -1,
  PDF_ERR_OPEN = -2,       // missing, unreadable or damaged beyond repair
  PDF_ERR_ENCRYPTED = -3,  // needs a password
  PDF_ERR_NO_MEMORY = -4,
  PDF_ERR_PAGE = -5,       // no such page or it cannot be loaded
  PDF_ERR_RENDER = -6,
  PDF_ERR_PROFILE = -7,
  PDF_ERR_NONE = -8,       // the page has no such box, or draws nothing
};

// A rectangle of a page in points, in the page's own units as it is shown: y up, turned
// by the page's /Rotate and the orientation set, so that an unturned page gives the
// values of the file.
struct pdf_rect {
  double left, bottom, right, top;
};

// The rasterizer options record (240 bytes).
struct pdf_render_options {
  int32_t struct_size;   // 240
  uint32_t flags;
  int32_t filter;
  int32_t init_white;
  int32_t clip[4];       // left, top, right, bottom in band pixels
  double matrix[6];      // page points (y down, origin top left of the turned page) -> band pixels
  unsigned char reserved[160];
};
static_assert(sizeof(pdf_render_options) == 240);
static_assert(offsetof(pdf_render_options, matrix) == 32);

// The colour profile record (88 bytes); the unnamed slots are unused.
struct pdf_color_profiles {
  int32_t struct_size;    // 88
  int32_t reserved_0;
  const char *reserved_1[4];
  const char *cmyk_input; // profile of DeviceCMYK content
  const char *reserved_2;
  const char *output;     // profile of the rendered pixels
  const char *reserved_3[3];
};
static_assert(sizeof(pdf_color_profiles) == 88);
static_assert(offsetof(pdf_color_profiles, cmyk_input) == 40);
static_assert(offsetof(pdf_color_profiles, output) == 56);

// An output intent of the document; the profile stays valid until the file is closed.
struct pdf_output_intent {
  const unsigned char *profile;
  uint32_t profile_length;
  int32_t components;
  char condition[128];    // OutputConditionIdentifier
};

// A colour space of the imported page; the profile (ICC-based spaces) stays valid until
// the file is closed.
struct pdf_color_space {
  int32_t type;
  int32_t components;
  const unsigned char *profile;
  uint32_t profile_length;
};

pdf_instance *pdfNewPDF();
void pdfDeletePDF(pdf_instance *pdf);
// The output document lives in memory; the file name is not used.
int pdfCreateNewPDFA(pdf_instance *pdf, const char *file_name);
int pdfCreateNewPDFW(pdf_instance *pdf, const uint16_t *file_name);
// UTF-16 file name; negative when the file cannot be opened (pdfGetErrorMessage says why)
int pdfOpenImportFileW(pdf_instance *pdf, const uint16_t *file_name, int type, const char *password);
int pdfCloseFile(pdf_instance *pdf);
int pdfSetImportFlags(pdf_instance *pdf, uint32_t flags);
int pdfSetImportFlags2(pdf_instance *pdf, uint32_t flags);
int pdfImportCatalogObjects(pdf_instance *pdf);
int pdfGetInPageCount(pdf_instance *pdf);
const char *pdfGetErrorMessage(pdf_instance *pdf);

int pdfInitColorManagement(pdf_instance *pdf, const pdf_color_profiles *profiles, int cmyk_output, int flags);

// Pages are numbered from 1. An imported page stays imported, and its page object valid,
// until the file is closed. The page queries below are about the page last edited or
// imported.
int pdfEditPage(pdf_instance *pdf, int page);
int pdfImportPageEx(pdf_instance *pdf, int page, double scale_x, double scale_y);
void *pdfGetPageObject(pdf_instance *pdf, int page);
// the size of the page as it is shown (its CropBox, turned)
double pdfGetPageWidth(pdf_instance *pdf);
double pdfGetPageHeight(pdf_instance *pdf);
// the page's /Rotate (0, 90, 180 or 270); its sizes, boxes and drawing already follow it
int pdfGetPageOrientation(pdf_instance *pdf);
// a further turn of the page, 0 or 90 degrees clockwise
int pdfSetOrientation(pdf_instance *pdf, int degrees);
// one of the page's boxes (PDF_BOX_...); PDF_ERR_NONE when the page has none
int pdfGetBBox(pdf_instance *pdf, int box, pdf_rect *rect);
// the bounds of what the page draws, within the page as shown; PDF_ERR_NONE when it draws
// nothing there
int pdfComputeBBox(pdf_instance *pdf, pdf_rect *rect, int flags);
int pdfEndPage(pdf_instance *pdf);

pdf_rasterizer *rasCreateRasterizer(pdf_instance *pdf, void *reserved, unsigned char *buffer, int width, int height,
                                    int bytes_per_line, int pixel_format);
int rasAttachImageBuffer(pdf_rasterizer *ras, void *reserved, unsigned char *buffer, int width, int height,
                         int bytes_per_line);
void rasDeleteRasterizer(pdf_rasterizer **ras);
int pdfRenderPage(pdf_instance *pdf, void *page_object, pdf_rasterizer *ras, const pdf_render_options *options);

int pdfGetOutputIntentCount(pdf_instance *pdf);
int pdfGetOutputIntent(pdf_instance *pdf, int index, pdf_output_intent *intent);
int pdfGetColorSpaceCount(pdf_instance *pdf);
int pdfGetColorSpaceObj(pdf_instance *pdf, int index, pdf_color_space *space);

// GDI printing on the emulated spooler: a device context draws into an RGB page at the
// device resolution of the queue's emulated printer; every ended page becomes a PNG page
// image of the job in the spool.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <png.h>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "platform/spool_device.h"
#include "platform/spool_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

// Draws print pages in memory and hands them to the spooler as PNG files. CreateDCW and CreateDCA
// build a context from a printer's default settings and register it in g_dcs, where dc_of finds it
// again for the other context calls. The order is StartDocW or StartDocA, then StartPage, drawing
// and EndPage for each page, then EndDoc, or AbortDoc to delete the job. An open document is
// marked by a spooler handle and an open page by in_page; page and drawing calls out of order
// fail. DeviceCapabilitiesW needs no context and answers from the printer's option lists.
struct platform_hdc {
  uint32_t magic;
  platform::spool_printer printer;
  std::string devmode;
  // Derived from devmode; recompute it whenever devmode changes.
  platform::device_geometry geo;
  HANDLE spooler;  // printer handle while a document is open
  bool in_page;
  int icm_mode;
  std::vector<uint8_t> page;  // physical page, RGB
};

namespace {

constexpr uint32_t kDcMagic = 0x48444331;  // "HDC1"
std::mutex g_dc_mutex;
std::set<platform_hdc *> g_dcs;

// Tests membership before reading magic, so an unknown pointer is not followed. The lock ends on
// return: a context must not be deleted on one thread while another still uses it.
platform_hdc *dc_of(HDC dc) {
  std::lock_guard<std::mutex> lock(g_dc_mutex);
  if (!dc || g_dcs.count(dc) == 0 || dc->magic != kDcMagic) return nullptr;
  return dc;
}

// Success includes the last flush in fclose, so a full disk is noticed. The resolution is stored
// in dots per metre: 600 dpi gives 600 * 10000 / 254 = 23622.
bool write_png(const std::string &path, const platform_hdc *dc) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  // With no error handlers given, libpng reports errors by jumping back here, so the clean-up for
  // the calls below is in this branch.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 3);
  const int w = dc->geo.physical_width, h = dc->geo.physical_height;
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // the device resolution travels with the image (dots per metre)
  png_set_pHYs(png, info, static_cast<png_uint_32>(dc->geo.dpi_x * 10000 / 254),
               static_cast<png_uint_32>(dc->geo.dpi_y * 10000 / 254), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(dc->page.data() + static_cast<size_t>(y) * w * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

// Clips first, then shifts into the page: x = -5 with w = 20 fills columns 0 to 14 of the
// printable area. value goes into all three channels, so the result is a grey.
void fill_rect(platform_hdc *dc, int x, int y, int w, int h, uint8_t value) {
  // device coordinates start at the printable origin; nothing lands outside the printable area
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > dc->geo.horz_res ? dc->geo.horz_res : x + w;
  int y1 = y + h > dc->geo.vert_res ? dc->geo.vert_res : y + h;
  for (int yy = y0; yy < y1; ++yy) {
    // The buffer is the whole sheet, so the printable origin is added: with offset_x 100, device
    // column 0 is page column 100.
    uint8_t *row = dc->page.data() + (static_cast<size_t>(yy + dc->geo.offset_y) * dc->geo.physical_width +
                                      static_cast<size_t>(dc->geo.offset_x)) * 3;
    if (x1 > x0) memset(row + static_cast<size_t>(x0) * 3, value, static_cast<size_t>(x1 - x0) * 3);
  }
}

platform_hdc *create_dc(const std::string &device, const DEVMODEW *devmode) {
  platform::spool_printer pr;
  if (device.empty() || !platform::lookup_printer(device, pr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  auto *dc = new platform_hdc();
  dc->magic = kDcMagic;
  dc->printer = pr;
  // Defaults first, then the caller's settings on top, then the geometry, which depends on both.
  dc->devmode = platform::devmode_default(pr);
  if (devmode) platform::devmode_merge(pr, reinterpret_cast<DEVMODEW *>(dc->devmode.data()), devmode);
  dc->geo = platform::device_geometry_of(pr, reinterpret_cast<const DEVMODEW *>(dc->devmode.data()));
  dc->spooler = nullptr;
  dc->in_page = false;
  dc->icm_mode = ICM_OFF;
  // Registered last, once its fields are set, since dc_of hands out whatever is in the set.
  std::lock_guard<std::mutex> lock(g_dc_mutex);
  g_dcs.insert(dc);
  return dc;
}

// Opens a spooler handle of its own for the document and keeps it in the context until EndDoc or
// AbortDoc closes it. The job number is the result. On failure spooler stays null, so the caller
// can try again.
int start_doc(platform_hdc *dc, const std::string &document, const std::string &output) {
  if (dc->spooler) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return SP_ERROR;
  }
  std::wstring name = platform::utf8_to_wide(dc->printer.name);
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return SP_ERROR;
  platform::printer_handle *ph = platform::handle_of(h);
  DWORD rc = platform::spool_start_job(ph, document, "NT EMF 1.008", output);
  if (rc != ERROR_SUCCESS) {
    ClosePrinter(h);
    SetLastError(rc);
    return SP_ERROR;
  }
  dc->spooler = h;
  return static_cast<int>(ph->job_id);
}

}  // namespace

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *devmode) {
  (void)driver;
  (void)output;
  return create_dc(device ? platform::wide_to_utf8(device) : "", devmode);
}

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *devmode) {
  (void)driver;
  (void)output;
  if (devmode) {  // the narrow DEVMODE is not offered on this platform
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::wstring w = platform::utf8_to_wide(device ? device : "");
  std::string narrow = device ? platform::wide_to_utf8(w) : "";
  return create_dc(narrow, nullptr);
}

namespace platform {
bool delete_memory_dc(HDC dc);
}

BOOL DeleteDC(HDC hdc) {
  if (platform::delete_memory_dc(hdc)) return TRUE;
  platform_hdc *dc = dc_of(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a context in mid-document discards the job. This must come before the erase, because
  // AbortDoc looks the context up in g_dcs.
  if (dc->spooler) AbortDoc(hdc);
  {
    std::lock_guard<std::mutex> lock(g_dc_mutex);
    g_dcs.erase(dc);
  }
  dc->magic = 0;
  delete dc;
  return TRUE;
}

// Changes settings between pages; the next StartPage allocates by the new geometry. During a page
// it is refused, since the buffer was sized by the old one. The same handle comes back, and a null
// devmode changes nothing.
HDC ResetDCW(HDC hdc, const DEVMODEW *devmode) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || dc->in_page) {
    SetLastError(dc ? ERROR_INVALID_PRINTER_STATE : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (devmode) {
    platform::devmode_merge(dc->printer, reinterpret_cast<DEVMODEW *>(dc->devmode.data()), devmode);
    dc->geo = platform::device_geometry_of(dc->printer, reinterpret_cast<const DEVMODEW *>(dc->devmode.data()));
  }
  return hdc;
}

// HORZRES and VERTRES give the printable area, the PHYSICAL values the whole sheet and the
// printable origin on it. A bad handle and an unknown index both give 0.
int GetDeviceCaps(HDC hdc, int index) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc) return 0;
  switch (index) {
    case HORZRES: return dc->geo.horz_res;
    case VERTRES: return dc->geo.vert_res;
    case BITSPIXEL: return 24;
    case PLANES: return 1;
    case LOGPIXELSX: return dc->geo.dpi_x;
    case LOGPIXELSY: return dc->geo.dpi_y;
    case PHYSICALWIDTH: return dc->geo.physical_width;
    case PHYSICALHEIGHT: return dc->geo.physical_height;
    case PHYSICALOFFSETX: return dc->geo.offset_x;
    case PHYSICALOFFSETY: return dc->geo.offset_y;
    default: return 0;
  }
}

int SetICMMode(HDC hdc, int mode) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc) return 0;
  // ICM_QUERY reports the present mode without changing it; after a set the new mode is returned,
  // and 0 means failure.
  if (mode == ICM_QUERY) return dc->icm_mode;
  if (mode != ICM_ON && mode != ICM_OFF) return 0;
  dc->icm_mode = mode;
  return mode;
}

int StartDocA(HDC hdc, const DOCINFOA *info) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  return start_doc(dc, info->lpszDocName ? info->lpszDocName : "", info->lpszOutput ? info->lpszOutput : "");
}

int StartDocW(HDC hdc, const DOCINFOW *info) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  return start_doc(dc, info->lpszDocName ? platform::wide_to_utf8(info->lpszDocName) : "",
                   info->lpszOutput ? platform::wide_to_utf8(info->lpszOutput) : "");
}

int StartPage(HDC hdc) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !dc->spooler || dc->in_page) return SP_ERROR;
  // Letter paper at 600 dpi, 5100 by 6600 pixels, takes 100980000 bytes; EndPage gives them back.
  size_t bytes = static_cast<size_t>(dc->geo.physical_width) * dc->geo.physical_height * 3;
  // White paper; the margins stay white because drawing is clipped to the printable area.
  dc->page.assign(bytes, 0xFF);
  dc->in_page = true;
  return 1;
}

int EndPage(HDC hdc) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !dc->spooler || !dc->in_page) return SP_ERROR;
  platform::printer_handle *ph = platform::handle_of(dc->spooler);
  // Cleared before the steps that can fail, so a failed page is not left open.
  dc->in_page = false;
  if (!ph || !ph->job_id) return SP_ERROR;
  // job_pages counts finished pages, so the first file is page 1. A failed write leaves the count
  // alone and the next page takes the same number.
  std::string file = platform::spool_page_file(ph->job_id, ph->job_pages + 1);
  bool ok = write_png(file, dc);
  dc->page.clear();
  dc->page.shrink_to_fit();
  if (!ok) {
    SetLastError(ERROR_WRITE_FAULT);
    return SP_ERROR;
  }
  struct stat st;
  if (stat(file.c_str(), &st) == 0) ph->job_size += static_cast<DWORD>(st.st_size);
  ++ph->job_pages;
  platform::spool_update_job(ph, false);
  return 1;
}

int EndDoc(HDC hdc) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !dc->spooler) return SP_ERROR;
  // A page left open is finished and kept rather than lost.
  if (dc->in_page) EndPage(hdc);
  ClosePrinter(dc->spooler);  // ends the job
  dc->spooler = nullptr;
  return 1;
}

int AbortDoc(HDC hdc) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !dc->spooler) return SP_ERROR;
  platform::printer_handle *ph = platform::handle_of(dc->spooler);
  // Read before ClosePrinter, after which ph must not be used.
  DWORD id = ph ? ph->job_id : 0;
  dc->in_page = false;
  dc->page.clear();
  ClosePrinter(dc->spooler);
  dc->spooler = nullptr;
  if (id) {
    // Closing the document's handle ended the job, so its deletion goes through a new handle to
    // the same queue.
    HANDLE h = nullptr;
    std::wstring name = platform::utf8_to_wide(dc->printer.name);
    if (OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) {
      SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE);
      ClosePrinter(h);
    }
  }
  return 1;
}

// Scales by nearest pixel into the page. Returns 0 when the input is refused, otherwise
// src_height, even if everything falls outside the printable area. Uncompressed 24-bit and 32-bit
// images copied with SRCCOPY are taken, and the source rectangle must lie inside the image.
int StretchDIBits(HDC hdc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src, int y_src,
                  int src_width, int src_height, const void *bits, const BITMAPINFO *info, UINT usage, DWORD rop) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !dc->in_page || !bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
  const BITMAPINFOHEADER &bh = info->bmiHeader;
  if (bh.biSize < sizeof(BITMAPINFOHEADER) || bh.biPlanes != 1 || bh.biCompression != BI_RGB ||
      (bh.biBitCount != 24 && bh.biBitCount != 32) || bh.biWidth <= 0 || bh.biHeight == 0 ||
      bh.biWidth > 1000000 || bh.biHeight > 1000000 || bh.biHeight < -1000000)
    return 0;
  if (dest_width <= 0 || dest_height <= 0 || src_width <= 0 || src_height <= 0) return 0;
  const int img_w = bh.biWidth;
  const int img_h = bh.biHeight < 0 ? -bh.biHeight : bh.biHeight;
  if (x_src < 0 || y_src < 0 || x_src + src_width > img_w || y_src + src_height > img_h) return 0;
  const int bpp = bh.biBitCount / 8;
  // DIB rows are padded to 4 bytes: 5 pixels of 24 bits make 120 bits, (120 + 31) / 32 * 4 = 16
  // bytes.
  const size_t stride = (static_cast<size_t>(img_w) * bh.biBitCount + 31) / 32 * 4;
  const uint8_t *src = static_cast<const uint8_t *>(bits);
  // the visible part of the destination inside the printable area
  int dx0 = x_dest < 0 ? -x_dest : 0;
  // dx and dy count from the destination's own corner: y_dest = -10 starts at row 10.
  int dy0 = y_dest < 0 ? -y_dest : 0;
  int dx1 = dest_width, dy1 = dest_height;
  if (x_dest + dx1 > dc->geo.horz_res) dx1 = dc->geo.horz_res - x_dest;
  if (y_dest + dy1 > dc->geo.vert_res) dy1 = dc->geo.vert_res - y_dest;
  if (dx1 <= dx0 || dy1 <= dy0) return src_height;
  std::vector<int> xmap(static_cast<size_t>(dx1 - dx0));
  for (int dx = dx0; dx < dx1; ++dx)
    xmap[static_cast<size_t>(dx - dx0)] =
        x_src + static_cast<int>(static_cast<int64_t>(dx) * src_width / dest_width);
  for (int dy = dy0; dy < dy1; ++dy) {
    // Scaled by the full dest_height, not the clipped part, so clipping does not shift the image:
    // with 50 rows onto 100, row 3 reads source row 1. The 64-bit product avoids overflow.
    int sy = y_src + static_cast<int>(static_cast<int64_t>(dy) * src_height / dest_height);
    // sy counts from the top; in a bottom-up image of 10 rows, row 0 is stored as row 9.
    int mem_row = bh.biHeight < 0 ? sy : img_h - 1 - sy;
    const uint8_t *srow = src + static_cast<size_t>(mem_row) * stride;
    uint8_t *drow = dc->page.data() + (static_cast<size_t>(y_dest + dy + dc->geo.offset_y) * dc->geo.physical_width +
                                       static_cast<size_t>(x_dest + dx0 + dc->geo.offset_x)) * 3;
    for (size_t i = 0; i < xmap.size(); ++i) {
      const uint8_t *s = srow + static_cast<size_t>(xmap[i]) * bpp;
      drow[0] = s[2];  // DIB pixels are B, G, R
      drow[1] = s[1];
      drow[2] = s[0];
      drow += 3;
    }
  }
  return src_height;
}

// Marks where text would stand instead of drawing glyphs. length counts bytes, so no terminator is
// needed.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  platform_hdc *dc = dc_of(hdc);
  if (!dc || !dc->in_page || (!text && length > 0) || length < 0) return FALSE;
  // 12-point cells; each visible character is drawn as a solid block of the cell
  int cell_h = dc->geo.dpi_y * 12 / 72, cell_w = dc->geo.dpi_x * 7 / 72;
  // At 600 dpi a cell is 58 by 100 pixels and its block 43 by 75, set in by 7 and 12.
  for (int i = 0; i < length; ++i) {
    if (text[i] != ' ')
      fill_rect(dc, x + i * cell_w + cell_w / 8, y + cell_h / 8, cell_w * 3 / 4, cell_h * 3 / 4, 0);
  }
  return TRUE;
}

// ---------------------------------------------------------------- DeviceCapabilitiesW

namespace {

// Returns the count even when output is null, so a caller can size the buffer first: count * width
// characters. Longer names are cut to width - 1, which keeps the terminating zero from memset.
int put_names(LPWSTR output, const std::vector<platform::caps_option> &opts, size_t width) {
  if (output)
    for (size_t i = 0; i < opts.size(); ++i) {
      std::wstring w = platform::utf8_to_wide(opts[i].display);
      WCHAR *slot = output + i * width;
      memset(slot, 0, width * sizeof(WCHAR));
      for (size_t k = 0; k < w.size() && k < width - 1; ++k) slot[k] = w[k];
    }
  return static_cast<int>(opts.size());
}

}  // namespace

// output is typed by capability: WORD, DWORD, POINT, LONG pairs or fixed-width names. With a null
// output the list queries just return the count. Codes, sizes and names of papers come from the
// same list, so entry i means the same paper in each.
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW *devmode) {
  (void)port;
  platform::spool_printer pr;
  if (!device || !platform::lookup_printer(platform::wide_to_utf8(device), pr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  platform::caps_model caps = platform::caps_of(pr);
  std::string dm = platform::devmode_default(pr);
  if (devmode) platform::devmode_merge(pr, reinterpret_cast<DEVMODEW *>(dm.data()), devmode);
  using platform::FEAT_INPUTBIN;
  using platform::FEAT_MEDIASIZE;
  using platform::FEAT_MEDIATYPE;
  using platform::FEAT_RESOLUTION;
  const auto &papers = caps.options[FEAT_MEDIASIZE];
  switch (capability) {
    case DC_PAPERS:
      if (output)
        for (size_t i = 0; i < papers.size(); ++i)
          reinterpret_cast<WORD *>(output)[i] =
              static_cast<WORD>(platform::caps_devmode_code(FEAT_MEDIASIZE, caps, static_cast<int>(i)));
      return static_cast<int>(papers.size());
    case DC_PAPERSIZE:
      if (output)
        for (size_t i = 0; i < papers.size(); ++i) {
          // Micrometres to tenths of a millimetre, rounded: 98425 gives 984, 215900 gives 2159.
          POINT p{(papers[i].width_um + 50) / 100, (papers[i].height_um + 50) / 100};
          memcpy(reinterpret_cast<BYTE *>(output) + i * sizeof(POINT), &p, sizeof p);
        }
      return static_cast<int>(papers.size());
    case DC_PAPERNAMES: return put_names(output, papers, 64);
    case DC_BINS:
    case DC_MEDIATYPES: {
      int f = capability == DC_BINS ? FEAT_INPUTBIN : FEAT_MEDIATYPE;
      if (output)
        for (size_t i = 0; i < caps.options[f].size(); ++i) {
          int code = platform::caps_devmode_code(f, caps, static_cast<int>(i));
          if (capability == DC_BINS) reinterpret_cast<WORD *>(output)[i] = static_cast<WORD>(code);
          else reinterpret_cast<DWORD *>(output)[i] = static_cast<DWORD>(code);
        }
      return static_cast<int>(caps.options[f].size());
    }
    case DC_BINNAMES: return put_names(output, caps.options[FEAT_INPUTBIN], 24);
    case DC_MEDIATYPENAMES: return put_names(output, caps.options[FEAT_MEDIATYPE], 64);
    case DC_ENUMRESOLUTIONS: {
      std::vector<std::pair<LONG, LONG>> res;
      for (const auto &o : caps.options[FEAT_RESOLUTION])
        if (o.res_x > 0 && o.res_y > 0) res.push_back({o.res_x, o.res_y});
      if (res.empty()) res.push_back({pr.dpi_x, pr.dpi_y});
      if (output) memcpy(output, res.data(), res.size() * sizeof(LONG) * 2);
      return static_cast<int>(res.size());
    }
    case DC_MINEXTENT:
    case DC_MAXEXTENT: {
      // Width and height are tracked apart, so the result may combine two papers.
      int w = capability == DC_MINEXTENT ? 0x7FFF : 0, h = w;
      for (const auto &p : papers) {
        int pw = (p.width_um + 50) / 100, ph = (p.height_um + 50) / 100;
        if (pw <= 0 || ph <= 0) continue;
        if (capability == DC_MINEXTENT) {
          if (pw < w) w = pw;
          if (ph < h) h = ph;
        } else {
          if (pw > w) w = pw;
          if (ph > h) h = ph;
        }
      }
      if (w == 0x7FFF) w = h = 0;
      // Height in the high word, width in the low: 2100 by 2970 gives 194644020.
      return static_cast<int>((static_cast<DWORD>(h) << 16) | static_cast<DWORD>(w & 0xFFFF));
    }
    case DC_COLORDEVICE: return pr.color ? 1 : 0;
    case DC_DUPLEX: return pr.duplex ? 1 : 0;
    case DC_COLLATE: return 1;
    case DC_COPIES: return 999;
    case DC_SIZE: return static_cast<int>(sizeof(DEVMODEW));
    case DC_EXTRA: return static_cast<int>(platform::devmode_size(pr) - sizeof(DEVMODEW));
    case DC_VERSION: return DM_SPECVERSION;
    case DC_DRIVER: return 0x0100;
    case DC_FIELDS: return static_cast<int>(reinterpret_cast<const DEVMODEW *>(dm.data())->dmFields);
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return -1;
  }
}

// Text lists are fetched in wide form and converted slot by slot; width 0 marks the other
// capabilities, whose output has no characters and goes straight to the wide call.
int DeviceCapabilitiesA(LPCSTR device, LPCSTR port, WORD capability, LPSTR output, const DEVMODEW *devmode) {
  (void)port;
  if (!device) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  WCHAR wdevice[512];
  if (MultiByteToWideChar(CP_ACP, 0, device, -1, wdevice, 512) <= 0) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  size_t width = capability == DC_PAPERNAMES || capability == DC_MEDIATYPENAMES ? 64
                 : capability == DC_BINNAMES                                   ? 24
                                                                               : 0;
  if (width == 0) return DeviceCapabilitiesW(wdevice, nullptr, capability, reinterpret_cast<LPWSTR>(output), devmode);
  // The first call gives the count that sizes the temporary buffer, the second fills it.
  int count = DeviceCapabilitiesW(wdevice, nullptr, capability, nullptr, devmode);
  if (count <= 0 || !output) return count;
  std::vector<WCHAR> names(static_cast<size_t>(count) * width);
  DeviceCapabilitiesW(wdevice, nullptr, capability, names.data(), devmode);
  for (int i = 0; i < count; ++i) {
    char *slot = output + static_cast<size_t>(i) * width;
    memset(slot, 0, width);
    // the wide name is terminated within its slot; one byte per character in this code page
    char ansi[64];
    // A character outside the code page becomes "?"; if conversion fails, the slot stays an empty
    // string. Copying at most width - 1 bytes keeps the terminator.
    if (WideCharToMultiByte(CP_ACP, 0, names.data() + static_cast<size_t>(i) * width, -1, ansi,
                            static_cast<int>(sizeof ansi), "?", nullptr) > 0)
      memcpy(slot, ansi, strnlen(ansi, width - 1));
  }
  return count;
}

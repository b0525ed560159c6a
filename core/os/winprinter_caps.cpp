// What a Windows printer's own driver offers, for a printer description of it: from the
// driver's print capabilities when it has a print-ticket provider, else from GDI device
// capabilities. Every step's duration goes to the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/ticket.h"
#include "core/os/winprinter.h"
#include "platform/text.h"

namespace {

// Gathers what one printer driver offers into the gdi member: lists of media, bins, papers and
// qualities plus size limits, with lengths in thousandths of an inch. get_gdi_options is the
// entry: it asks for the simple capabilities first, then tries get_ticket_capabilities, and turns
// to gdi_device_caps only if that returns nonzero. The GDI route resets caps_dc for each paper, so
// that context must stay open until both routes are done. Whichever route runs expects gdi to have
// been cleared by free_gdi_options, which also releases the lists. Callers get a pointer to the
// member itself, so the next get_gdi_options call invalidates what they hold.
template <typename... A>
void log_line(const char *format, A... args) {
  char buf[3072];
  orv_format(buf, sizeof buf, format, args...);
  write_logfile(buf);
}

// tenths of a millimetre and micrometres to thousandths of an inch
int32_t from_tenth_mm(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) * 1000 + 127) / 254); }
// An inch is 254 tenths of a millimetre or 25400 micrometres, and adding 127, half the divisor,
// rounds non-negative lengths to nearest. An A4 width of 210000 micrometres gives 2100127 / 254 =
// 8268. The product is formed in 64 bits so that a large length cannot overflow.
int32_t from_um(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) * 10 + 127) / 254); }

// A null name becomes an empty string, so option lists with gaps can be copied without a check at
// the caller.
void copy_name(char *out, const char *in) { g_support->safe_strcpy(out, in ? in : "", GDI_NAME_SIZE); }

// A GDI name list of fixed-width slots; each name is cut to its slot and terminated there.
std::vector<std::string> gdi_names(const char *printer, WORD capability, size_t width) {
  std::vector<std::string> out;
  // With no output buffer the call only returns the number of names, which sizes the buffer for
  // the second call. Failure is -1, so anything not above 0 means an empty list.
  int n = DeviceCapabilitiesA(printer, nullptr, capability, nullptr, nullptr);
  if (n <= 0) return out;
  std::vector<char> buf(static_cast<size_t>(n) * width + 1, 0);
  n = DeviceCapabilitiesA(printer, nullptr, capability, buf.data(), nullptr);
  for (int i = 0; i < n; ++i) {
    char name[GDI_NAME_SIZE];
    // The width must not exceed GDI_NAME_SIZE, since the whole slot is copied into name. A name
    // that fills its slot has no terminator in the driver's data, hence the forced zero in the
    // last byte.
    memcpy(name, buf.data() + static_cast<size_t>(i) * width, width);
    name[width - 1] = 0;
    // Conversion can lengthen the text, which is why the full 256-byte buffer is passed and not
    // just the slot width: 63 ANSI bytes may need up to 189 in UTF-8.
    out.push_back(winprinter::ansi_to_utf8(name, sizeof name));
  }
  return out;
}

// A GDI value list, as long as the driver says it is, read only as far as count.
template <typename T>
std::vector<T> gdi_values(const char *printer, WORD capability, size_t count, size_t per_entry = 1) {
  // T must match the element type Windows writes for this capability. The returned number counts
  // entries, not elements: with per_entry 2, three resolutions need room for six LONGs.
  int n = DeviceCapabilitiesA(printer, nullptr, capability, nullptr, nullptr);
  if (n <= 0) return {};
  std::vector<T> out(static_cast<size_t>(n) * per_entry);
  n = DeviceCapabilitiesA(printer, nullptr, capability, reinterpret_cast<LPSTR>(out.data()), nullptr);
  size_t have = n > 0 ? static_cast<size_t>(n) : 0;
  // The second call's result decides the length, so a failure there yields an empty vector instead
  // of zeros that look like values. The result may be shorter than count, and callers must check
  // the index.
  out.resize((have < count ? have : count) * per_entry);
  return out;
}

// Null comes back both for a count of 0 and for a failed allocation, so callers compare with the
// count to tell them apart. Entries start zeroed, which makes 0 the value of any field left unset.
// The list belongs to g_support and is released with its memfree.
template <typename T>
T *new_list(int count, const char *name) {
  if (count <= 0) return nullptr;
  auto *list = static_cast<T *>(g_support->newmem(static_cast<uint32_t>(count * sizeof(T)), name));
  if (list) memset(list, 0, static_cast<size_t>(count) * sizeof(T));
  return list;
}

// Sizes and offsets are in device pixels, and the offsets run from the paper's edge to the
// printable area. Only together with the dpi of the same axis do they become lengths.
struct page_geometry {
  int dpi_x, dpi_y, width, height, offset_x, offset_y, printable_x, printable_y;
};

// The figures describe the paper the context is set to at this moment, so a change of paper has to
// reach the context before this is called.
page_geometry geometry_of(HDC dc) {
  page_geometry g;
  g.dpi_x = GetDeviceCaps(dc, LOGPIXELSX);
  g.dpi_y = GetDeviceCaps(dc, LOGPIXELSY);
  g.printable_x = GetDeviceCaps(dc, HORZRES);
  g.printable_y = GetDeviceCaps(dc, VERTRES);
  g.width = GetDeviceCaps(dc, PHYSICALWIDTH);
  g.height = GetDeviceCaps(dc, PHYSICALHEIGHT);
  g.offset_x = GetDeviceCaps(dc, PHYSICALOFFSETX);
  g.offset_y = GetDeviceCaps(dc, PHYSICALOFFSETY);
  return g;
}

// left, right, top, bottom in units of one inch divided by unit; false without a resolution
bool margins_of(const page_geometry &g, int unit, int32_t out[4]) {
  if (g.dpi_x <= 0 || g.dpi_y <= 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return false;
  }
  // Fractions are dropped, not rounded: an offset of 100 pixels at 600 dpi with unit 1000 gives
  // 166.
  auto scale = [unit](int v, int dpi) { return static_cast<int32_t>(static_cast<int64_t>(v) * unit / dpi); };
  out[0] = scale(g.offset_x, g.dpi_x);
  out[2] = scale(g.offset_y, g.dpi_y);
  // The far margin is what remains after the near offset and the printable width. For 5100 pixels
  // of paper, an offset of 100 and 4900 printable, 100 pixels are left on the right.
  out[1] = scale(g.width - g.offset_x - g.printable_x, g.dpi_x);
  out[3] = scale(g.height - g.offset_y - g.printable_y, g.dpi_y);
  return true;
}

// Null or text without a leading number reads as 0, so a caller cannot tell a missing value from a
// real 0.
int scan_int(const char *text) {
  int v = 0;
  return text && sscanf(text, "%d", &v) == 1 ? v : 0;
}

}  // namespace

char *winprinter::ansi_to_utf8(char *text, int size) {
  if (!text || size <= 0) return text;
  // The source is copied out first because the result is written over the same buffer. strnlen
  // keeps the read inside size even when the text has no terminator.
  std::string ansi(text, strnlen(text, static_cast<size_t>(size)));
  win_ansi_to_utf8(ansi.c_str(), text, size);
  return text;
}

// Returns 0 on failure as well as for a property that is really 0. Without an open ticket it takes
// the failure path with result -1 and logs that too.
int winprinter::get_ticket_property_int(const char *feature, const char *option, const char *property) {
  const char *value = nullptr;
  int rc = ticket_object ? ticket_object->getCapOptionScoredProperty(feature, option, property, &value) : -1;
  if (rc != 0 || !value) {
    log_line("winprinter:get_ticket_property_int: getCapOptionScoredProperty(%s, %s, %s) failed with result %d\n",
             feature, option, property, rc);
    return 0;
  }
  return scan_int(value);
}

// Clearing the whole struct also resets counts, defaults and flags, so a repeated call finds null
// pointers and frees nothing twice. The two capability routes rely on paper_count and the default
// positions starting at 0.
void winprinter::free_gdi_options() {
  for (void *list : {static_cast<void *>(gdi.media), static_cast<void *>(gdi.bins), static_cast<void *>(gdi.papers),
                     static_cast<void *>(gdi.qualities)})
    if (list) g_support->memfree(list);
  memset(&gdi, 0, sizeof gdi);
}

// Returns null when no device context can be made or both routes fail. borderless_test matters
// only on the print-ticket route. The caller must not free the result, because the lists stay
// owned by this object.
gdi_options *winprinter::get_gdi_options(const char *printer, int borderless_test) {
  winprinter_time start;
  winprinter_now(&start);
  free_gdi_options();
  if (caps_dc) DeleteDC(caps_dc);
  std::wstring name = platform::utf8_to_wide(printer ? printer : "");
  caps_dc = printer ? CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr) : nullptr;
  log_time(&start, "CreateDC");
  if (!caps_dc) return nullptr;
  LPCWSTR device = name.c_str();
  gdi.color = DeviceCapabilitiesW(device, nullptr, DC_COLORDEVICE, nullptr, nullptr) > 0;
  log_time(&start, "DeviceCapabilities(DC_COLORDEVICE)");
  gdi.duplex = DeviceCapabilitiesW(device, nullptr, DC_DUPLEX, nullptr, nullptr) > 0;
  int min = DeviceCapabilitiesW(device, nullptr, DC_MINEXTENT, nullptr, nullptr);
  int max = DeviceCapabilitiesW(device, nullptr, DC_MAXEXTENT, nullptr, nullptr);
  // A failed query returns -1, which would otherwise unpack as 65535 in both halves; 0 stands for
  // no limit known.
  if (min == -1) min = 0;
  if (max == -1) max = 0;
  // The extent packs the width in the low word and the height in the high word, in tenths of a
  // millimetre. 0x0B9A0834 holds 2100 by 2970, which becomes 8268 by 11693. The mask after the
  // shift removes sign extension from a negative int.
  gdi.custom_min_width = from_tenth_mm(min & 0xFFFF);
  gdi.custom_min_height = from_tenth_mm((min >> 16) & 0xFFFF);
  gdi.custom_max_width = from_tenth_mm(max & 0xFFFF);
  gdi.custom_max_height = from_tenth_mm((max >> 16) & 0xFFFF);
  log_line("custom page size (devcaps) min %d %d  max %d %d\n", gdi.custom_min_width, gdi.custom_min_height,
           gdi.custom_max_width, gdi.custom_max_height);
  gdi.public_devmode_len = 220;
  // Only the driver's private part of the DEVMODE is asked for; a failed query counts as no
  // private data.
  int extra = DeviceCapabilitiesW(device, nullptr, DC_EXTRA, nullptr, nullptr);
  gdi.private_devmode_len = extra > 0 ? extra : 0;

  // The order matters: a ticket route that returns 0 ends the search even if its lists came out
  // empty. When both fail, partly filled lists and the simple capabilities read above are dropped
  // together.
  if (get_ticket_capabilities(printer, borderless_test) != 0 && gdi_device_caps(printer) != 0) {
    DeleteDC(caps_dc);
    caps_dc = nullptr;
    free_gdi_options();
    return nullptr;
  }
  DeleteDC(caps_dc);
  caps_dc = nullptr;
  return &gdi;
}

// The GDI way, for a driver without a print-ticket provider: names, numbers and sizes
// from the device capabilities, each paper's margins from the device context set to it.
int winprinter::gdi_device_caps(const char *printer) {
  winprinter_time start;
  winprinter_now(&start);
  char ansi[GDI_NAME_SIZE];
  win_utf8_to_ansi(printer, ansi, sizeof ansi);
  // One ANSI byte can grow to three bytes in UTF-8, hence the threefold size. Comparing the round
  // trip with the original shows whether the name survived the code page; a difference is logged
  // and the queries still run.
  char back[GDI_NAME_SIZE * 3];
  win_ansi_to_utf8(ansi, back, sizeof back);
  if (strcmp(back, printer) != 0)
    log_line("winprinter::get_gdi_options: the printer name '%s' has no ANSI form, its GDI lists stay empty\n",
             printer);

  // The name lists set the counts, and the id and size lists are read only as far as the names go.
  // The widths 64 and 24 are the slot sizes Windows uses for these lists.
  std::vector<std::string> paper_names = gdi_names(ansi, DC_PAPERNAMES, 64);
  std::vector<WORD> paper_ids = gdi_values<WORD>(ansi, DC_PAPERS, paper_names.size());
  std::vector<POINT> paper_sizes = gdi_values<POINT>(ansi, DC_PAPERSIZE, paper_names.size());
  std::vector<std::string> media_names = gdi_names(ansi, DC_MEDIATYPENAMES, 64);
  std::vector<DWORD> media_ids = gdi_values<DWORD>(ansi, DC_MEDIATYPES, media_names.size());
  std::vector<std::string> bin_names = gdi_names(ansi, DC_BINNAMES, 24);
  std::vector<WORD> bin_ids = gdi_values<WORD>(ansi, DC_BINS, bin_names.size());
  std::vector<LONG> res = gdi_values<LONG>(ansi, DC_ENUMRESOLUTIONS, 4096, 2);
  log_time(&start, "after all DeviceCapabilities()");

  gdi.paper_count = static_cast<int32_t>(paper_names.size());
  gdi.media_count = static_cast<int32_t>(media_names.size());
  gdi.bin_count = static_cast<int32_t>(bin_names.size());
  gdi.quality_count = static_cast<int32_t>(res.size() / 2);
  gdi.papers = new_list<gdi_paper>(gdi.paper_count, "winprinter::get_gdi_options (papers)");
  gdi.media = new_list<gdi_option>(gdi.media_count, "winprinter::get_gdi_options (media)");
  gdi.bins = new_list<gdi_option>(gdi.bin_count, "winprinter::get_gdi_options (bins)");
  gdi.qualities = new_list<gdi_quality>(gdi.quality_count, "winprinter::get_gdi_options (qualities)");
  // A null list is an error only where its count is above 0. Returning here leaves counts without
  // lists, which the caller clears through free_gdi_options.
  if ((gdi.paper_count && !gdi.papers) || (gdi.media_count && !gdi.media) || (gdi.bin_count && !gdi.bins) ||
      (gdi.quality_count && !gdi.qualities))
    return RES_NO_MEMORY;
  for (int i = 0; i < gdi.paper_count; ++i) {
    gdi_paper &p = gdi.papers[i];
    copy_name(p.name, paper_names[static_cast<size_t>(i)].c_str());
    copy_name(p.display, p.name);
    // A driver may report fewer ids than names; the surplus papers then get id 0, and those beyond
    // the size list keep a width and height of 0.
    p.id = static_cast<size_t>(i) < paper_ids.size() ? paper_ids[static_cast<size_t>(i)] : 0;
    if (static_cast<size_t>(i) < paper_sizes.size()) {
      p.width = from_tenth_mm(paper_sizes[static_cast<size_t>(i)].x);
      p.height = from_tenth_mm(paper_sizes[static_cast<size_t>(i)].y);
    }
    // Without an A4 entry the default stays at position 0, the first paper.
    if (p.id == DMPAPER_A4) gdi.paper_default = i;
  }
  for (int i = 0; i < gdi.media_count; ++i) {
    copy_name(gdi.media[i].name, media_names[static_cast<size_t>(i)].c_str());
    copy_name(gdi.media[i].display, gdi.media[i].name);
    gdi.media[i].id = static_cast<size_t>(i) < media_ids.size() ? static_cast<int32_t>(media_ids[static_cast<size_t>(i)]) : 0;
  }
  for (int i = 0; i < gdi.bin_count; ++i) {
    copy_name(gdi.bins[i].name, bin_names[static_cast<size_t>(i)].c_str());
    copy_name(gdi.bins[i].display, gdi.bins[i].name);
    gdi.bins[i].id = static_cast<size_t>(i) < bin_ids.size() ? bin_ids[static_cast<size_t>(i)] : 0;
  }
  for (int i = 0; i < gdi.quality_count; ++i) {
    gdi_quality &q = gdi.qualities[i];
    // The resolutions lie as x, y pairs in one flat vector, so entry 1 is found at elements 2 and
    // 3.
    q.x_dpi = res[static_cast<size_t>(i) * 2];
    q.y_dpi = res[static_cast<size_t>(i) * 2 + 1];
    q.id = 0;
    // These modes have no driver name, so one is made from position and resolution, such as "0 -
    // 600x600dpi". The position keeps entries with equal resolutions distinct.
    snprintf(q.name, sizeof q.name, "%d - %dx%ddpi", i, static_cast<int>(q.x_dpi), static_cast<int>(q.y_dpi));
    copy_name(q.display, q.name);
  }

  // each paper's margins from the device context with that paper
  DEVMODEW *dm = get_default_devmode_w(printer);
  // Without a default DEVMODE the loop does not run and the margins keep the zeros from new_list.
  for (int i = 0; i < gdi.paper_count && dm; ++i) {
    gdi_paper &p = gdi.papers[i];
    dm->dmPaperSize = static_cast<SHORT>(p.id);
    dm->dmFields |= DM_PAPERSIZE;
    // An explicit paper width or length in the DEVMODE overrides dmPaperSize, so both flags are
    // cleared to let the paper number decide.
    dm->dmFields &= ~static_cast<DWORD>(DM_PAPERWIDTH | DM_PAPERLENGTH);
    int32_t m[4] = {0, 0, 0, 0};
    // The geometry is read only after the reset succeeded; otherwise the context would still
    // describe the preceding paper and its margins would land on this one.
    if (!ResetDCW(caps_dc, dm) || !margins_of(geometry_of(caps_dc), 1000, m))
      log_line("winprinter::get_gdi_options: no resolution for paper %d '%s', margins 0\n", i, p.name);
    p.left = m[0];
    p.right = m[1];
    p.top = m[2];
    p.bottom = m[3];
  }
  if (dm) g_support->memfree(dm);
  log_time(&start, "after all ResetDC()");
  log_gdi_lists();
  return 0;
}

void winprinter::log_gdi_lists() {
  for (int i = 0; i < gdi.media_count; ++i)
    log_line("mediatype %d name='%s' display='%s' id=%d\n", i, gdi.media[i].name, gdi.media[i].display, gdi.media[i].id);
  for (int i = 0; i < gdi.bin_count; ++i)
    log_line("inputbin %d name='%s' display='%s' id=%d\n", i, gdi.bins[i].name, gdi.bins[i].display, gdi.bins[i].id);
  for (int i = 0; i < gdi.paper_count; ++i) {
    const gdi_paper &p = gdi.papers[i];
    log_line("paper %d name='%s' id=%d width=%d height=%d margins l=%d r=%d t=%d b=%d\n", i, p.name, p.id, p.width,
             p.height, p.left, p.right, p.top, p.bottom);
  }
  for (int i = 0; i < gdi.quality_count; ++i) {
    const gdi_quality &q = gdi.qualities[i];
    log_line("resolution %d name='%s' display='%s' x_dpi=%d y_dpi=%d\n", i, q.name, q.display, q.x_dpi, q.y_dpi);
  }
}

// The margins every paper of the print capabilities gets, in micrometres: from the
// capabilities' imageable size, else from the device context.
void winprinter::ticket_margins(const char *printer, int32_t m[4]) {
  // The order is left, right, top, bottom, as in margins_of. Sides that cannot be found stay 0.
  m[0] = m[1] = m[2] = m[3] = 0;
  int32_t width = 0, height = 0, extent_w = 0, extent_h = 0;
  tinyxml2::XMLElement *size = ticket_object->getProperty(nullptr, "psk:PageImageableSize");
  if (size) {
    const char *v = nullptr;
    if (ticket_object->getPropertyValue(size, "psk:ImageableSizeWidth", &v) == 0) width = scan_int(v);
    if (ticket_object->getPropertyValue(size, "psk:ImageableSizeHeight", &v) == 0) height = scan_int(v);
    tinyxml2::XMLElement *area = ticket_object->getProperty(size, "psk:ImageableArea");
    // Tells whether the property was there and leaves the target untouched if not, so the far
    // margins are computed only from an extent that was really read.
    auto value = [&](const char *name, int32_t *out) {
      const char *t = nullptr;
      if (area && ticket_object->getPropertyValue(area, name, &t) == 0) {
        *out = scan_int(t);
        return true;
      }
      return false;
    };
    // The origins must be read before the extents, since the right and bottom margins subtract
    // them. A width of 215900 with an extent of 203200 and an origin of 6350 leaves 6350 on the
    // right.
    value("psk:OriginWidth", &m[0]);
    value("psk:OriginHeight", &m[2]);
    // a missing extent leaves that side at 0
    if (value("psk:ExtentWidth", &extent_w)) m[1] = width - extent_w - m[0];
    if (value("psk:ExtentHeight", &extent_h)) m[3] = height - extent_h - m[2];
  } else {
    std::wstring name = platform::utf8_to_wide(printer);
    // A separate context, deleted below, so caps_dc is not touched here. It is created without a
    // DEVMODE and thus describes the printer's default paper.
    HDC dc = CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr);
    if (dc) {
      page_geometry g = geometry_of(dc);
      // The unit 25400 yields micrometres, matching the ticket branch: 150 pixels at 600 dpi
      // become 6350. Success also means both dpi values are above 0, which the divisions below
      // need.
      if (margins_of(g, 25400, m)) {
        width = static_cast<int32_t>(static_cast<int64_t>(g.width) * 25400 / g.dpi_x);
        height = static_cast<int32_t>(static_cast<int64_t>(g.height) * 25400 / g.dpi_y);
        extent_w = static_cast<int32_t>(static_cast<int64_t>(g.printable_x) * 25400 / g.dpi_x);
        extent_h = static_cast<int32_t>(static_cast<int64_t>(g.printable_y) * 25400 / g.dpi_y);
      } else {
        log_line("winprinter::get_ticket_capabilities: the device context has no resolution, margins 0\n");
      }
      DeleteDC(dc);
    }
  }
  log_line("template page size %d %d  printable %d %d  margins %d %d %d %d\n", width, height, extent_w, extent_h, m[0],
           m[1], m[2], m[3]);
}

int winprinter::get_ticket_capabilities(const char *printer, int borderless_test) {
  winprinter_time start;
  winprinter_now(&start);
  int opened = open_ticket(printer);
  log_time(&start, "open_ticket()");
  // This is the only path that returns nonzero and so sends the caller to the GDI route. Later
  // gaps in the capabilities merely leave lists empty or values at 0.
  if (opened != 0) return 1;
  // A single option leaves nothing to choose, so borderless counts as offered only from two
  // options up.
  gdi.borderless_capable = get_ticket_options("psk:PageBorderless", nullptr) > 1;

  // the options of the features, each as positions, names and display names
  struct option_list {
    int32_t count = 0;
    int32_t *index = nullptr;
    char **names = nullptr, **display = nullptr;
    char *strings = nullptr;
    // Frees the option blocks when the function returns. Names that must outlive it are copied
    // into the gdi lists, while paper_options only borrows pointers from sizes, which lasts
    // through the borderless test.
    ~option_list() {
      for (void *b : {static_cast<void *>(index), static_cast<void *>(names), static_cast<void *>(display),
                      static_cast<void *>(strings)})
        if (b) g_support->memfree(b);
    }
  } media, bins, qualities, resolutions, sizes;
  auto store = [this](const char *feature, option_list &l) {
    l.count = store_ticket_options(feature, &l.index, &l.names, &l.display, &l.strings);
  };
  store("psk:PageMediaType", media);
  store("psk:PageInputBin", bins);
  store("psk:PageOutputQuality", qualities);
  store("psk:PageResolution", resolutions);

  // the standard, smallest and largest resolution
  int32_t std_x = 0, std_y = 0, small_x = 0, small_y = 0, large_x = 0, large_y = 0;
  bool have_std = false;
  for (int i = 0; i < resolutions.count; ++i) {
    int32_t x = get_ticket_property_int("psk:PageResolution", resolutions.names[i], "psk:ResolutionX");
    int32_t y = get_ticket_property_int("psk:PageResolution", resolutions.names[i], "psk:ResolutionY");
    // If both 600 and 720 dpi are offered, the later one in the list wins.
    if ((x == 600 && y == 600) || (x == 720 && y == 720)) {
      std_x = x;
      std_y = y;
      have_std = true;
    }
    // The first entry seeds the smallest; after that both axes must be no larger to replace it,
    // and no smaller for the largest. With 300, 600 and 1200 dpi, small is 300, standard 600 and
    // large 1200. Mixed pairs such as 600x1200 and 1200x600 do not replace each other.
    if (i == 0 || (x <= small_x && y <= small_y)) {
      small_x = x;
      small_y = y;
    }
    if (x >= large_x && y >= large_y) {
      large_x = x;
      large_y = y;
    }
  }
  if (!have_std) {
    // Stands in for a missing 600 or 720 dpi mode. With 360 and 1440 dpi the smallest, 360, is
    // taken, as 1440 is above 1200 and 360 is not below 300. With 300 and 1200 it is 1200, and
    // with 180 and 1440 it is 1440.
    bool largest = large_x < 1201 || small_x < 300;
    std_x = largest ? large_x : small_x;
    std_y = largest ? large_y : small_y;
  }

  gdi.media = new_list<gdi_option>(media.count, "winprinter::get_ticket_capabilities (media)");
  gdi.bins = new_list<gdi_option>(bins.count, "winprinter::get_ticket_capabilities (bins)");
  gdi.qualities = new_list<gdi_quality>(qualities.count, "winprinter::get_ticket_capabilities (qualities)");
  // a list that could not be had counts as empty
  gdi.media_count = gdi.media ? media.count : 0;
  gdi.bin_count = gdi.bins ? bins.count : 0;
  gdi.quality_count = gdi.qualities ? qualities.count : 0;
  for (int i = 0; i < gdi.media_count; ++i) {
    gdi.media[i].id = media.index[i];
    copy_name(gdi.media[i].name, media.names[i]);
    copy_name(gdi.media[i].display, media.display[i]);
    // The last matching glossy medium becomes the default; without one it remains the first entry.
    if (strcmp(media.names[i], "psk:PhotographicGlossy") == 0 || strcmp(media.names[i], "psk:PhotographicHighGloss") == 0)
      gdi.media_default = i;
  }
  for (int i = 0; i < gdi.bin_count; ++i) {
    gdi.bins[i].id = bins.index[i];
    copy_name(gdi.bins[i].name, bins.names[i]);
    copy_name(gdi.bins[i].display, bins.display[i]);
    if (strcmp(bins.names[i], "psk:AutoSelect") == 0) gdi.bin_default = i;
  }
  for (int i = 0; i < gdi.quality_count; ++i) {
    gdi_quality &q = gdi.qualities[i];
    q.id = qualities.index[i];
    copy_name(q.name, qualities.names[i]);
    copy_name(q.display, qualities.display[i]);
    const bool draft = strcmp(q.name, "psk:Draft") == 0, normal = strcmp(q.name, "psk:Normal") == 0;
    // Draft gets the smallest resolution, normal the standard one, and every other quality the
    // largest.
    q.x_dpi = draft ? small_x : normal ? std_x : large_x;
    q.y_dpi = draft ? small_y : normal ? std_y : large_y;
    // Catches an empty resolution list as well as properties that could not be read, both of which
    // arrive here as 0.
    if (q.x_dpi == 0) q.x_dpi = 300;
    if (q.y_dpi == 0) q.y_dpi = 300;
    if (strcmp(q.name, "psk:High") == 0) gdi.quality_default = i;
  }

  int32_t template_um[4];
  ticket_margins(printer, template_um);

  // the papers: every size but the custom one
  store("psk:PageMediaSize", sizes);
  gdi.papers = new_list<gdi_paper>(sizes.count, "winprinter::get_ticket_capabilities (papers)");
  std::vector<const char *> paper_options;
  int32_t min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  // paper_count trails i once the custom size is skipped: with custom at position 2, the size at
  // position 3 goes to papers[2], while its id still holds the option's own position. A failed
  // allocation skips the loop and leaves the count at 0.
  for (int i = 0; i < sizes.count && gdi.papers; ++i) {
    if (strcmp(sizes.names[i], "psk:CustomMediaSize") == 0) continue;
    gdi_paper &p = gdi.papers[gdi.paper_count];
    p.id = sizes.index[i];
    const char *option = sizes.names[i];
    // Only the stored name is shortened. The lookups below and the borderless test need the
    // option's full name, which paper_options keeps.
    copy_name(p.name, strcmp(option, "psk:ISOA4") == 0 ? "A4" : strcmp(option, "psk:NorthAmericaLetter") == 0 ? "Letter" : option);
    copy_name(p.display, sizes.display[i]);
    int32_t w = get_ticket_property_int("psk:PageMediaSize", option, "psk:MediaSizeWidth");
    int32_t h = get_ticket_property_int("psk:PageMediaSize", option, "psk:MediaSizeHeight");
    p.width = from_um(w);
    p.height = from_um(h);
    // An empty paper_options marks the first paper, whose size seeds all four extremes. The
    // push_back must therefore stay after these comparisons.
    if (paper_options.empty() || w < min_w) min_w = w;
    if (paper_options.empty() || h < min_h) min_h = h;
    if (paper_options.empty() || w > max_w) max_w = w;
    if (paper_options.empty() || h > max_h) max_h = h;
    if (strstr(option, "Borderless")) {
      p.left = p.right = p.top = p.bottom = 0;
      p.borderless = 0;
    } else {
      p.left = from_um(template_um[0]);
      p.right = from_um(template_um[1]);
      p.top = from_um(template_um[2]);
      p.bottom = from_um(template_um[3]);
      // A printer-wide first answer, which the borderless test may replace with one for this
      // paper.
      p.borderless = gdi.borderless_capable;
    }
    // The position is taken in papers, not in sizes, and before the count goes up, so it points at
    // this entry.
    if (strcmp(option, "psk:ISOA4") == 0) gdi.paper_default = gdi.paper_count;
    paper_options.push_back(option);
    ++gdi.paper_count;
  }

  // the custom size's limits from its parameters, else the papers' extremes
  if (!paper_options.empty()) {
    gdi.custom_min_width = from_um(min_w);
    gdi.custom_min_height = from_um(min_h);
    gdi.custom_max_width = from_um(max_w);
    gdi.custom_max_height = from_um(max_h);
  }
  // Each bound is replaced only if the parameter definition has it, so a driver that gives just a
  // maximum keeps the minimum found above.
  auto limits = [this](const char *property, int32_t *low, int32_t *high) {
    const char *param = nullptr;
    if (ticket_object->getCapOptionScoredProperty("psk:PageMediaSize", "psk:CustomMediaSize", property, &param) != 0)
      return;
    tinyxml2::XMLElement *def = ticket_object->getParameterDef(param);
    const char *v = nullptr;
    if (def && ticket_object->getPropertyValue(def, "psf:MinValue", &v) == 0) *low = from_um(scan_int(v));
    if (def && ticket_object->getPropertyValue(def, "psf:MaxValue", &v) == 0) *high = from_um(scan_int(v));
  };
  limits("psk:MediaSizeWidth", &gdi.custom_min_width, &gdi.custom_max_width);
  limits("psk:MediaSizeHeight", &gdi.custom_min_height, &gdi.custom_max_height);
  log_line("custom page size (ticket) min %d %d  max %d %d\n", gdi.custom_min_width, gdi.custom_min_height,
           gdi.custom_max_width, gdi.custom_max_height);

  // paper_options runs parallel to gdi.papers, as both grow in the same pass. The test works on
  // the open ticket and so must come before close_ticket.
  if (borderless_test) ticket_borderless_test(printer, paper_options.data(), static_cast<int>(paper_options.size()));
  log_time(&start, "after all borderless");
  for (int i = 0; i < gdi.paper_count; ++i) {
    const gdi_paper &p = gdi.papers[i];
    log_line("paper %d name='%s' borderless=%d width=%d height=%d margins l=%d r=%d t=%d b=%d\n", i, p.name,
             p.borderless, p.width, p.height, p.left, p.right, p.top, p.bottom);
  }
  close_ticket();
  log_time(&start, "after close_ticket()");
  return 0;
}

// Each paper with borderless printing asked of the driver: what the ticket keeps of it
// after a round through the driver's DEVMODE is the paper's borderless flag.
void winprinter::ticket_borderless_test(const char *printer, const char *const *options, int count) {
  DEVMODEW *dm = get_default_devmode_w(printer);
  if (!dm) {
    log_line("winprinter::get_ticket_capabilities: no default DEVMODE, no borderless test\n");
    return;
  }
  auto dump = [this](const char *prefix) {
    if (debug_tickets) write_ticket_file("current", prefix, 0);
  };
  // The driver's private data follows the public part, and the conversion needs the length of
  // both.
  const int length = dm->dmSize + dm->dmDriverExtra;
  for (int i = 0; i < gdi.paper_count && i < count; ++i) {
    gdi_paper &p = gdi.papers[i];
    // a paper borderless by name needs no borderless variant of its own
    if (strstr(options[i], "Borderless")) continue;
    // Loading the default DEVMODE anew for each paper keeps the previous paper's size and
    // borderless setting out of this test. If it fails, the paper keeps its printer-wide flag.
    if (ticket_object->DevmodeToTicket(dm, length) != 0) continue;
    dump("devmode_to_ticket_");
    ticket_object->setTicketFeature("psk:PageMediaSize", options[i]);
    ticket_object->setTicketFeature("psk:PageBorderless", "psk:Borderless");
    DEVMODEW *copy = nullptr;
    ULONG copy_len = 0;
    BSTR error = nullptr;
    // This conversion is where the driver can drop a borderless setting it does not support for
    // the paper. If it fails, the flag is left as it was.
    int rc = ticket_object->TicketToDevmodeCopy(&copy, &copy_len, &error);
    if (error) SysFreeString(error);
    dump("ticket_to_devmodecopy_");
    if (rc == 0 && copy) {
      const char *option = nullptr;
      // The converted DEVMODE must be loaded back first, because getFeatureOption then reads the
      // option from that ticket. A failure in this chain sets the flag to 0.
      p.borderless = ticket_object->DevmodeToTicket(copy, static_cast<int>(copy_len)) == 0 &&
                     ticket_object->getFeatureOption("psk:PageBorderless", &option) == 0 && option &&
                     strcmp(option, "psk:Borderless") == 0;
      dump("devmodecopy_to_ticket");
    }
    // The copy is released with the print-ticket library's own function, unlike dm, which goes
    // back to g_support. It stands outside the success branch so that a copy left by a failed
    // conversion is released too.
    if (copy) PTReleaseMemory(copy);
  }
  g_support->memfree(dm);
}

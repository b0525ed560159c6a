/*
 * Prints on Windows in two ways: through a GDI device context that takes RGB lines gathered into
 * bands, and as raw bytes handed to the spooler. Settings live in a DEVMODE; what its plain fields
 * do not carry goes through a print ticket, whose options are chosen by index in lists read from
 * the printer. For a document, set_printer_settings prepares print_devmode, start_document opens
 * the context with it, set_page_info may describe the source page, and print_line and new_page
 * follow until end_document. A raw job is opened, written and closed; a failed write turns the
 * close into an abort.
 */
#include "core/os/winprinter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/ticket.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace {

void logf_text(const char *text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  write_logfile(line.c_str());
}

template <typename... A>
void logf(const char *format, A... args) {
  char buf[3072];
  orv_format(buf, sizeof buf, format, args...);
  logf_text(buf);
}

std::wstring wide(const char *utf8) { return platform::utf8_to_wide(utf8 ? utf8 : ""); }

// The raw jobs of which a write failed: such a job is never ended as a whole one.
std::mutex g_failed_mutex;
// Keyed by printer handle. Windows may give out the same value again after ClosePrinter, so an
// entry has to be removed before its handle is closed; one left behind would make a later job
// abort.
std::set<HANDLE> g_failed_jobs;

void mark_failed(HANDLE printer) {
  std::lock_guard<std::mutex> lock(g_failed_mutex);
  g_failed_jobs.insert(printer);
}

bool take_failed(HANDLE printer) {
  std::lock_guard<std::mutex> lock(g_failed_mutex);
  return g_failed_jobs.erase(printer) != 0;
}

HANDLE open_printer(const char *printer) {
  std::wstring name = wide(printer);
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return nullptr;
  return h;
}

// The two arrays run in parallel: the same index gives the log name and the ticket feature.
// get_ticket_settings and set_ticket_settings address them by the fixed numbers 0 to 5, so the
// order cannot be changed here alone.
const char *const k_feature_ids[6] = {"WINPT_CMM",    "WINPT_BORDERLESS", "WINPT_PAGESIZE",
                                      "WINPT_QUALITY", "WINPT_MEDIATYPE", "WINPT_INPUTBIN"};
const char *const k_features[6] = {"psk:PageColorManagement", "psk:PageBorderless", "psk:PageMediaSize",
                                   "psk:PageOutputQuality",   "psk:PageMediaType",  "psk:PageInputBin"};
// ticket_options[i] is filled from entry i and read through the OPT_ constants, so this order has
// to follow theirs.
const char *const k_stored_features[winprinter::OPT_COUNT] = {"psk:PageMediaType", "psk:PageInputBin",
                                                              "psk:PageOutputQuality", "psk:PageMediaSize"};

}  // namespace

void winprinter_now(winprinter_time *time) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time->seconds = ts.tv_sec;
  time->milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
}

// The caller owns the result and frees it through g_support. The memory also covers the driver's
// private part behind the public DEVMODEW, which is why the size is asked from the driver first.
DEVMODEW *get_default_devmode_w(const char *printer) {
  HANDLE h = open_printer(printer);
  if (!h) return nullptr;
  std::wstring name = wide(printer);
  LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name.c_str()), nullptr, nullptr, 0);
  DEVMODEW *dm = nullptr;
  if (size >= static_cast<LONG>(sizeof(DEVMODEW))) {
    dm = static_cast<DEVMODEW *>(g_support->newmem(static_cast<uint32_t>(size), "get_default_devmode_w (devmode)"));
    if (dm && DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name.c_str()), dm, nullptr, DM_OUT_BUFFER) != IDOK) {
      g_support->memfree(dm);
      dm = nullptr;
    }
  }
  ClosePrinter(h);
  return dm;
}

winprinter::winprinter()
    : page_info{}, device_info{}, dc(nullptr), print_devmode(nullptr), band(nullptr), band_line_bytes(0),
      band_height(WINPRINTER_BAND_LINES), band_lines(0), band_y(0), ticket_object(nullptr), cap_features(nullptr),
      gdi{}, caps_dc(nullptr) {
  printer_name[0] = 0;
  memset(ticket_options, 0, sizeof ticket_options);
  const char *debug = getenv("ORVANTIS_DEBUG_TICKETS");
  debug_tickets = debug && strcmp(debug, "1") == 0;
}

// An open document is ended properly, so its last partial band is still drawn. The later steps
// accept what end_document has already freed, because each release leaves a null pointer.
winprinter::~winprinter() {
  if (dc) end_document();
  free_band();
  if (print_devmode) g_support->memfree(print_devmode);
  print_devmode = nullptr;
  free_ticket_options();
  close_ticket();
  free_gdi_options();
  if (caps_dc) DeleteDC(caps_dc);
}

void winprinter::log_time(const winprinter_time *start, const char *label) {
  winprinter_time now;
  winprinter_now(&now);
  int ms = static_cast<int>((now.seconds * 1000 + now.milliseconds) - (start->seconds * 1000 + start->milliseconds));
  logf("Time for %s=%d", label, ms);
}

void winprinter::apply_basic_settings(DEVMODEW *dm, const winprinter_settings *s) {
  dm->dmColor = s->color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  dm->dmDuplex = s->duplex == 1 ? DMDUP_HORIZONTAL : s->duplex == 2 ? DMDUP_VERTICAL : DMDUP_SIMPLEX;
  dm->dmCollate = s->collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
  dm->dmCopies = static_cast<SHORT>(s->copies);
  // the fields set here count only when dmFields names them
  dm->dmFields |= DM_COLOR | DM_DUPLEX | DM_COLLATE | DM_COPIES;
}

void winprinter::read_basic_settings(const DEVMODEW *dm, winprinter_settings *s) {
  s->color = dm->dmColor == DMCOLOR_COLOR;
  s->duplex = dm->dmDuplex == DMDUP_HORIZONTAL ? 1 : dm->dmDuplex == DMDUP_VERTICAL ? 2 : 0;
  s->collate = dm->dmCollate == DMCOLLATE_TRUE;
  s->copies = dm->dmCopies;
}

// Builds print_devmode in layers, each overriding the one before: the printer's default, the
// stored DEVMODE, the ticket options, the basic fields and a custom paper size. Only a missing
// default DEVMODE gives 1; a rejected stored one or a ticket that cannot be opened leaves the
// earlier layers in force and still returns 0.
int winprinter::set_printer_settings(const char *printer, const winprinter_settings *settings, const DEVMODEW *stored,
                                     int stored_public, int stored_private) {
  DEVMODEW *dm = get_default_devmode_w(printer);
  if (!dm) {
    logf("winprinter::set_printer_settings get_default_devmode failed for printer %s", printer ? printer : "");
    return 1;
  }
  if (print_devmode) g_support->memfree(print_devmode);  // a second call replaces the first
  print_devmode = dm;
  int length = dm->dmSize + dm->dmDriverExtra;
  if (stored) {
    // Both lengths must equal the driver's present ones. The private part has the driver's own
    // layout, and the copy takes length bytes, so a stored block of another size would be read
    // past its end or misread.
    if (stored_public == dm->dmSize && stored_private == dm->dmDriverExtra)
      memcpy(dm, stored, static_cast<size_t>(length));
    else if (stored_public != dm->dmSize)
      logf("winprinter::set_printer_settings wrong devmode length %d != dmSize %d", stored_public, dm->dmSize);
    else
      logf("winprinter::set_printer_settings wrong private devmode length %d != dmDriverExtra %d", stored_private,
           dm->dmDriverExtra);
  }
  if (!settings) return 0;
  if (open_ticket(printer) == 0) {
    store_all_ticket_options();
    set_ticket_settings(dm, length, settings);
    free_ticket_options();
    close_ticket();
  }
  apply_basic_settings(dm, settings);
  if (settings->page_size == WINPT_CUSTOM_SIZE) {
    // dmPaperSize 0 leaves the size to the width and length, which a DEVMODE holds in tenths of a
    // millimetre. The input counts 1000 to the inch, and 500 is added for rounding: 8500 gives
    // (2159000 + 500) / 1000 = 2159, that is 215.9 mm.
    dm->dmPaperSize = 0;
    dm->dmPaperWidth = static_cast<SHORT>((settings->custom_width * 254 + 500) / 1000);
    dm->dmPaperLength = static_cast<SHORT>((settings->custom_height * 254 + 500) / 1000);
    dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  }
  return 0;
}

int winprinter::get_default_settings(const char *printer, DEVMODEW *devmode, int length,
                                     winprinter_settings *settings) {
  HANDLE h = open_printer(printer);
  if (!h) {
    logf("winprinter::get_default_settings: OpenPrinter(%s) failed", printer ? printer : "");
    return 1;
  }
  std::wstring name = wide(printer);
  LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name.c_str()), nullptr, nullptr, 0);
  // The driver writes as many bytes as it reported, so a buffer of another length is refused
  // instead of being overrun or left half filled.
  if (!devmode || size != length) {
    logf("winprinter::get_default_settings: wrong devmode len devmode_len=%d actual_len=%d", length, size);
    ClosePrinter(h);
    return 1;
  }
  DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name.c_str()), devmode, nullptr, DM_OUT_BUFFER);
  if (settings) {
    if (open_ticket(printer) == 0) {
      store_all_ticket_options();
      get_ticket_settings(devmode, length, settings);
      free_ticket_options();
      close_ticket();
    }
    read_basic_settings(devmode, settings);
  }
  ClosePrinter(h);
  return 0;
}

// Returns 0 for OK, -1 when the dialog was cancelled or failed, and 1 when it was never shown.
// With fill_default 0 the dialog starts from what devmode holds, so that must then be a valid
// DEVMODE of this driver.
int winprinter::printer_settings_dialog(const char *printer, DEVMODEW *devmode, int length, int fill_default,
                                        winprinter_settings *settings) {
  HANDLE h = open_printer(printer);
  if (!h) return 1;
  std::wstring name = wide(printer);
  LPWSTR wname = const_cast<LPWSTR>(name.c_str());
  LONG size = DocumentPropertiesW(nullptr, h, wname, nullptr, nullptr, 0);
  if (!devmode || size != length) {
    logf("winprinter::printer_settings_dialog: wrong devmode len devmode_len=%d actual_len=%d", length, size);
    ClosePrinter(h);
    return 1;
  }
  if (fill_default) DocumentPropertiesW(nullptr, h, wname, devmode, nullptr, DM_OUT_BUFFER);
  // The ticket and its lists stay open across the dialog, because the choices made there are read
  // back through the same provider and lists.
  bool ticket_open = false;
  if (settings) {
    if (open_ticket(printer) == 0) {
      ticket_open = true;
      store_all_ticket_options();
      set_ticket_settings(devmode, length, settings);
    }
    // after the ticket, whose conversion starts from the printer default and would undo them
    apply_basic_settings(devmode, settings);
  }
  LONG rc = DocumentPropertiesW(nullptr, h, wname, devmode, devmode, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  if (settings) {
    if (ticket_open) {
      get_ticket_settings(devmode, length, settings);
      free_ticket_options();
      close_ticket();
    }
    read_basic_settings(devmode, settings);
  }
  ClosePrinter(h);
  return rc == IDOK ? 0 : -1;
}

// Looks the printer up among the local ones by its exact UTF-8 name. A printer without a driver
// name gives "n/a" in driver but still false, and number is then not set.
bool winprinter::get_driver_name(const char *printer, char *driver, int size, int *number) {
  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0 || !printer) return false;
  auto *buf = static_cast<BYTE *>(g_support->newmem(needed, "winprinter::get_driver_name (printers)"));
  if (!buf) return false;
  bool found = false;
  if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf, needed, &needed, &count)) {
    auto *info = reinterpret_cast<PRINTER_INFO_2W *>(buf);
    for (DWORD i = 0; i < count && !found; ++i) {
      if (!info[i].pPrinterName || platform::wide_to_utf8(info[i].pPrinterName) != printer) continue;
      std::string name = info[i].pDriverName && info[i].pDriverName[0] ? platform::wide_to_utf8(info[i].pDriverName) : "";
      if (name.empty()) {
        if (driver && size > 0) snprintf(driver, static_cast<size_t>(size), "%s", "n/a");
        continue;
      }
      if (driver && size > 0) snprintf(driver, static_cast<size_t>(size), "%s", name.c_str());
      // zlib's stream checksum of the name gives a stable number for the driver
      uint32_t a = 1, b = 0;
      // The remainder brings the checksum into 1000 to 9999, so two drivers may share a number.
      // For the name "A" both a and b are 66, the checksum is 4325442, its remainder by 9000 is
      // 5442 and the number 6442.
      for (unsigned char c : name) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
      }
      if (number) *number = static_cast<int>(((b << 16) | a) % 9000 + 1000);
      found = true;
    }
  }
  g_support->memfree(buf);
  return found;
}

void winprinter::free_band() {
  if (band) g_support->memfree(band);
  band = nullptr;
  band_lines = 0;
}

// Rows of a DIB start on 4-byte boundaries, so the row length is rounded up: 5 pixels take 15
// bytes and get 16. Lines waiting in the old band are discarded. If the allocation fails, band is
// null and print_line returns 1.
void winprinter::alloc_band() {
  free_band();
  int width = page_info[5] > 0 ? page_info[5] : 1;
  band_line_bytes = (width * 3 + 3) & ~3;
  band_height = WINPRINTER_BAND_LINES;
  band = static_cast<uint8_t *>(
      g_support->newmem(static_cast<uint32_t>(band_line_bytes * band_height), "winprinter::alloc_band (band)"));
  band_lines = 0;
}

int winprinter::start_document(const char *printer, const char *document, DWORD *job_id) {
  snprintf(printer_name, sizeof printer_name, "%s", printer ? printer : "");
  std::wstring name = wide(printer);
  dc = CreateDCW(L"WINSPOOL", name.c_str(), nullptr, print_devmode);
  if (!dc) return 1;
  device_info[0] = GetDeviceCaps(dc, LOGPIXELSX);
  device_info[1] = GetDeviceCaps(dc, LOGPIXELSY);
  device_info[2] = GetDeviceCaps(dc, PHYSICALOFFSETX);
  device_info[3] = GetDeviceCaps(dc, PHYSICALOFFSETY);
  device_info[4] = GetDeviceCaps(dc, HORZRES);
  device_info[5] = GetDeviceCaps(dc, VERTRES);
  page_info[0] = 0;
  page_info[1] = device_info[0];
  page_info[2] = device_info[1];
  page_info[3] = device_info[2];
  page_info[4] = device_info[3];
  page_info[5] = device_info[4];
  page_info[6] = device_info[5];
  alloc_band();
  DOCINFOA info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.lpszDocName = document ? document : "";
  int job = StartDocA(dc, &info);
  if (job <= 0) {
    DeleteDC(dc);
    dc = nullptr;
    return 1;
  }
  if (job_id) *job_id = static_cast<DWORD>(job);
  SetICMMode(dc, ICM_OFF);
  if (StartPage(dc) <= 0) {
    EndPage(dc);
    DeleteDC(dc);
    dc = nullptr;
    return 1;
  }
  band_lines = 0;
  band_y = 0;
  return 0;
}

// info must hold as many values as page_info. Call it after start_document, which overwrites
// page_info, and before the first line of a page, as the new band drops lines not yet drawn.
int winprinter::set_page_info(const int32_t *info) {
  memcpy(page_info, info, sizeof page_info);
  alloc_band();
  return 0;
}

int winprinter::draw_band() {
  if (band_lines == 0) return 0;
  BITMAPINFO bmi;
  memset(&bmi, 0, sizeof bmi);
  bmi.bmiHeader.biSize = 40;
  bmi.bmiHeader.biWidth = page_info[5];
  // The negative height marks the image as top-down, matching the order in which print_line fills
  // the rows.
  bmi.bmiHeader.biHeight = -band_lines;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 24;
  bmi.bmiHeader.biCompression = BI_RGB;
  bmi.bmiHeader.biSizeImage = 0;
  bmi.bmiHeader.biXPelsPerMeter = 1000;
  bmi.bmiHeader.biYPelsPerMeter = 1000;
  int xres = page_info[1] > 0 ? page_info[1] : 1, yres = page_info[2] > 0 ? page_info[2] : 1;
  // The band is scaled from page to device resolution: with a page of 300 dpi on a device of 600
  // dpi, 100 lines cover 200 device rows. The product is taken in 64 bits, which keeps large
  // values from overflowing before the division.
  int dest_w = static_cast<int>(static_cast<int64_t>(page_info[5]) * device_info[0] / xres);
  int dest_h = static_cast<int>(static_cast<int64_t>(band_lines) * device_info[1] / yres);
  int rc = StretchDIBits(dc, 0, band_y, dest_w, dest_h, 0, 0, page_info[5], band_lines, band, &bmi, DIB_RGB_COLORS,
                         SRCCOPY);
  // The next band starts where this one ends, using the same rounded height, so no gap opens
  // between them. The band counts as used up even when drawing failed, which keeps it from being
  // drawn twice.
  band_y += dest_h;
  band_lines = 0;
  return rc <= 0 ? 1 : 0;
}

// The count is in bytes. Pixels beyond the page width are cut off, and the rest are swapped from
// RGB to the BGR order of a 24-bit DIB. The line is only copied here, so an error in drawing shows
// at the call that fills the band, or in new_page.
int winprinter::print_line(const uint8_t *rgb, int count) {
  if (!band || !dc) return 1;
  int width = page_info[5];
  int pixels = count / 3 < width ? count / 3 : width;
  if (pixels < 0) pixels = 0;
  uint8_t *line = band + static_cast<size_t>(band_lines) * band_line_bytes;
  for (int i = 0; i < pixels; ++i) {
    line[i * 3] = rgb[i * 3 + 2];
    line[i * 3 + 1] = rgb[i * 3 + 1];
    line[i * 3 + 2] = rgb[i * 3];
  }
  memset(line + pixels * 3, 0, static_cast<size_t>(band_line_bytes - pixels * 3));
  if (++band_lines == band_height) return draw_band();
  return 0;
}

// Draws the partly filled band first, because it belongs to the page that EndPage finishes. Line
// count and position start again from 0 even after an error.
int winprinter::new_page() {
  int rc = draw_band();
  if (EndPage(dc) <= 0) rc = 1;
  else if (StartPage(dc) <= 0) rc = 1;
  band_lines = 0;
  band_y = 0;
  return rc;
}

// Frees print_devmode too, so the settings must be set again before the next document; otherwise
// start_document passes null and the printer's default applies. It may be called with no document
// open, and returns 0 whatever happens while drawing.
int winprinter::end_document() {
  if (dc && band_lines) draw_band();
  free_band();
  if (dc) {
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    dc = nullptr;
  }
  if (print_devmode) g_support->memfree(print_devmode);
  print_devmode = nullptr;
  return 0;
}

int winprinter::test_print(const char *printer, const char *output_file) {
  std::wstring name = wide(printer);
  HDC tdc = CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr);
  if (!tdc) return 1;
  DOCINFOA info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.lpszDocName = "Test print for default settings";
  info.lpszOutput = output_file;
  if (StartDocA(tdc, &info) <= 0) {
    DeleteDC(tdc);
    return 1;
  }
  StartPage(tdc);
  TextOutA(tdc, 100, 100, "TEST", 4);
  EndPage(tdc);
  EndDoc(tdc);
  DeleteDC(tdc);
  return 0;
}

// ---------------------------------------------------------------- print tickets

int winprinter::open_ticket(const char *printer) {
  winprinter_time start;
  winprinter_now(&start);
  // The DEVMODE is fetched only to see that the printer answers and is freed at once; without it
  // no provider is opened.
  DEVMODEW *dm = get_default_devmode_w(printer);
  log_time(&start, "open_ticket() after get_default_devmode_w()");
  if (!dm) return 1;
  g_support->memfree(dm);
  close_ticket();
  ticket_object = new ticket_class();
  std::wstring name = wide(printer);
  if (ticket_object->openPrinter(name.c_str()) != 0) {
    close_ticket();
    return 1;
  }
  log_time(&start, "open_ticket() after ticket->after openPrinter()");
  // The result is not tested: if the capabilities cannot be read, cap_features stays null,
  // get_ticket_options finds nothing and store_ticket_options uses its standard names. The list
  // itself belongs to ticket_object, so close_ticket has to clear this pointer as well.
  cap_features = nullptr;
  ticket_object->getCapabilitiesFeatureList(&cap_features);
  log_time(&start, "open_ticket() after ticket->getCapabilitiesFeatureList()");
  write_ticket_file(printer, "cap_", 1);
  return 0;
}

void winprinter::close_ticket() {
  if (ticket_object) {
    ticket_object->close();
    delete ticket_object;
  }
  ticket_object = nullptr;
  cap_features = nullptr;
}

// The list is a run of strings: a feature, its options, an empty string, and one more empty string
// at the very end. From F, A, B, "", "" a search for F returns 2 with first_option at A; B lies
// directly behind A's terminator. An unknown feature or a missing list gives 0.
int winprinter::get_ticket_options(const char *feature, const char **first_option) {
  if (first_option) *first_option = nullptr;
  const char *p = cap_features;
  if (!p || !feature) return 0;
  while (*p) {
    bool match = strcmp(p, feature) == 0;
    p += strlen(p) + 1;
    int count = 0;
    const char *first = p;
    while (*p) {
      ++count;
      p += strlen(p) + 1;
    }
    ++p;  // the empty string behind the options
    if (match) {
      if (first_option) *first_option = count ? first : nullptr;
      return count;
    }
  }
  return 0;
}

// Copies the options of a feature into four blocks the caller frees: indexes, name pointers,
// display pointers and the text both point into. As the text is copied, the lists outlast the
// ticket. When the capabilities list none, one standard name stands in, so the count is at least 1
// unless memory runs out, and then the outputs are left alone.
int winprinter::store_ticket_options(const char *feature, int32_t **index, char ***names, char ***display,
                                     char **strings) {
  const char *first = nullptr;
  int count = get_ticket_options(feature, &first);
  logf("winprinter:store_ticket_options: get_ticket_options(%s) = %d", feature, count);
  const char *fallback = nullptr;
  if (count == 0) {
    if (strcmp(feature, "psk:PageMediaSize") == 0) fallback = "psk:ISOA4";
    else if (strcmp(feature, "psk:PageOutputQuality") == 0 || strcmp(feature, "psk:PageResolution") == 0)
      fallback = "psk:Normal";
    else if (strcmp(feature, "psk:PageInputBin") == 0) fallback = "psk:AutoSelect";
    else if (strcmp(feature, "psk:PageMediaType") == 0) fallback = "psk:Plain";
    else fallback = "Standard";
    first = fallback;
    count = 1;
  }
  // first pass: the size of the string block
  const char **opt = static_cast<const char **>(g_support->newmem(static_cast<uint32_t>(count * 2 * sizeof(char *)),
                                                                  "winprinter::store_ticket_options (temp)"));
  if (!opt) return 0;
  size_t total = 0;
  const char *p = first;
  // opt holds the names in its first half and the display names in its second: with 3 options,
  // entries 0 to 2 and 3 to 5. The 2 added to total is for both terminators.
  for (int i = 0; i < count; ++i) {
    opt[i] = p;
    const char *disp = nullptr;
    int rc = fallback ? -1 : ticket_object ? ticket_object->getCapOptionProperty(feature, p, "psk:DisplayName", &disp) : -1;
    if (rc != 0 || !disp) {
      logf("winprinter:store_ticket_options: getCapOptionProperty(%s, %s) failed result=%d", feature, p, rc);
      disp = "Normal";
    }
    opt[count + i] = disp;
    total += strlen(p) + strlen(disp) + 2;
    if (!fallback) p += strlen(p) + 1;
  }
  char *block = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(total), "winprinter::store_ticket_options (strings)"));
  auto *idx = static_cast<int32_t *>(g_support->newmem(static_cast<uint32_t>(count * sizeof(int32_t)), "winprinter::store_ticket_options (index)"));
  auto **nlist = static_cast<char **>(g_support->newmem(static_cast<uint32_t>(count * sizeof(char *)), "winprinter::store_ticket_options (names)"));
  auto **dlist = static_cast<char **>(g_support->newmem(static_cast<uint32_t>(count * sizeof(char *)), "winprinter::store_ticket_options (display)"));
  if (!block || !idx || !nlist || !dlist) {
    for (void *b : {static_cast<void *>(block), static_cast<void *>(idx), static_cast<void *>(nlist), static_cast<void *>(dlist)})
      if (b) g_support->memfree(b);
    g_support->memfree(opt);
    return 0;
  }
  char *w = block;
  for (int i = 0; i < count; ++i) {
    idx[i] = i;
    size_t n = strlen(opt[i]) + 1, d = strlen(opt[count + i]) + 1;
    memcpy(w, opt[i], n);
    nlist[i] = w;
    w += n;
    memcpy(w, opt[count + i], d);
    dlist[i] = w;
    w += d;
  }
  g_support->memfree(opt);
  *index = idx;
  *names = nlist;
  *display = dlist;
  *strings = block;
  return count;
}

int winprinter::store_all_ticket_options() {
  free_ticket_options();
  for (int i = 0; i < OPT_COUNT; ++i) {
    winprinter_options &o = ticket_options[i];
    o.count = store_ticket_options(k_stored_features[i], &o.index, &o.names, &o.display, &o.strings);
  }
  return 0;
}

void winprinter::free_ticket_options() {
  for (auto &o : ticket_options) {
    if (o.index) g_support->memfree(o.index);
    if (o.names) g_support->memfree(o.names);
    if (o.display) g_support->memfree(o.display);
    if (o.strings) g_support->memfree(o.strings);
    memset(&o, 0, sizeof o);
  }
}

int winprinter::option_index(int which, const char *name) {
  int found = -1;
  for (int i = 0; i < ticket_options[which].count; ++i)
    if (strcmp(ticket_options[which].names[i], name) == 0) found = i;  // the last match wins
  return found;
}

// Converts the DEVMODE to a ticket and reads six features out of it. A feature that is missing, or
// an option not in the stored lists, leaves its field as it was, so s should hold usable values
// before the call. store_all_ticket_options must have run for the last four.
int winprinter::get_ticket_settings(DEVMODEW *devmode, int length, winprinter_settings *s) {
  if (!ticket_object) return -1;
  int rc = ticket_object->DevmodeToTicket(devmode, length);
  if (rc != 0) {
    logf("winprinter::get_ticket_settings: DevmodeToTicket failed result=%d", rc);
    return rc;
  }
  write_ticket_file("current", "get_ticket_", 0);
  static const int k_list_of[6] = {-1, -1, OPT_PAGESIZE, OPT_QUALITY, OPT_MEDIATYPE, OPT_INPUTBIN};
  int32_t *fields[6] = {&s->color_management, &s->borderless, &s->page_size, &s->quality, &s->media_type,
                        &s->input_bin};
  for (int f = 0; f < 6; ++f) {
    const char *option = nullptr;
    int r = ticket_object->getFeatureOption(k_features[f], &option);
    if (r != 0 || !option) {
      char text[128];
      orv_format(text, sizeof text, "winprinter::get_ticket_settings: getFeatureOption(%s) failed result=%d",
                 k_feature_ids[f], r);
      logf_text(text);
      continue;
    }
    // Colour management is stored as 1, 2 or 4 for the three names tested here and as 3 for
    // anything else; set_ticket_settings uses the same numbers the other way round.
    if (f == 0) {
      *fields[f] = strcmp(option, "psk:None") == 0 ? 1 : strcmp(option, "psk:System") == 0 ? 2
                   : strcmp(option, "psk:Device") == 0 ? 4 : 3;
    } else if (f == 1) {
      *fields[f] = strcmp(option, "psk:Borderless") == 0 ? 1 : 0;
    } else {
      int pos = option_index(k_list_of[f], option);
      if (pos >= 0) *fields[f] = pos;
    }
  }
  return 0;
}

// Problems are logged and the result is 0 in any case; devmode changes only when a converted copy
// of exactly the same length comes back. Fields with WINPT_KEEP leave the ticket as it is.
int winprinter::set_ticket_settings(DEVMODEW *devmode, int length, const winprinter_settings *s) {
  if (!ticket_object) return 0;
  int rc = ticket_object->DevmodeToTicket(devmode, length);
  if (rc != 0) logf("winprinter::set_ticket_settings: DevmodeToTicket returned %d", rc);
  auto set = [&](int f, const char *option) {
    int r = ticket_object->setTicketFeature(k_features[f], option);
    if (r != 0) {
      char text[128];
      orv_format(text, sizeof text, "winprinter::set_ticket_settings: setTicketFeature(%s) returned %d",
                 k_feature_ids[f], r);
      logf_text(text);
    }
  };
  // indexes outside the printer's lists are passed over
  auto entry = [&](int which, int32_t index) -> const char * {
    return index >= 0 && index < ticket_options[which].count ? ticket_options[which].names[index] : nullptr;
  };
  if (s->color_management != WINPT_KEEP) {
    int v = s->color_management;
    set(0, v == 1 ? "psk:None" : v == 2 ? "psk:System" : v == 4 ? "psk:Device" : "psk:Driver");
  }
  if (s->borderless != WINPT_KEEP) set(1, s->borderless == 1 ? "psk:Borderless" : "psk:None");
  if (s->page_size != WINPT_KEEP && s->page_size != WINPT_CUSTOM_SIZE)
    if (const char *o = entry(OPT_PAGESIZE, s->page_size)) set(2, o);
  if (s->quality != WINPT_KEEP)
    if (const char *o = entry(OPT_QUALITY, s->quality)) set(3, o);
  if (s->media_type != WINPT_KEEP)
    if (const char *o = entry(OPT_MEDIATYPE, s->media_type)) set(4, o);
  if (s->input_bin != WINPT_KEEP && ticket_options[OPT_INPUTBIN].count > 0)
    if (const char *o = entry(OPT_INPUTBIN, s->input_bin)) set(5, o);
  write_ticket_file("current", "set_ticket_", 0);
  DEVMODEW *copy = nullptr;
  ULONG copy_len = 0;
  BSTR error = nullptr;
  rc = ticket_object->TicketToDevmodeCopy(&copy, &copy_len, &error);
  if (error) {
    char text[1024];
    orv_format(text, sizeof text, "winprinter::set_ticket_settings: TicketToDevmodeCopy() failed with error message '%ws'",
               static_cast<const wchar_t *>(error));
    logf_text(text);
    SysFreeString(error);
  }
  if (rc != 0) {
    logf("winprinter::set_ticket_settings: TicketToDevmodeCopy returned %d", rc);
  } else if (copy) {
    if (static_cast<int>(copy_len) == length) memcpy(devmode, copy, copy_len);
    else logf("winprinter::set_ticket_settings: devmode_len %d != copy_len %d", length, static_cast<int>(copy_len));
  }
  // The copy was allocated by the provider, so g_support must not free it.
  if (copy) PTReleaseMemory(copy);
  return 0;
}

// A kind of 1 writes the capabilities as they came from the provider, others the parsed ticket
// with the changes made so far, which is why set_ticket_settings calls it after its edits.
// Failures are silent, as nothing here depends on the file.
void winprinter::write_ticket_file(const char *name, const char *prefix, int kind) {
  if (!ticket_object || !g_os) return;
  char dir[OS_PATH_SIZE];
  if (get_private_temp_directory(dir) != 0) return;
  // the name comes from a printer: only a safe file name inside the account's own folder
  std::string file = std::string(dir) + OS_PATH_SEP_STR + platform::safe_name(std::string(prefix) + (name ? name : "")) + ".xml";
  if (kind == 1) {
    ticket_object->write_stream_file(1, file.c_str());
    return;
  }
  const char *text = nullptr;
  if (ticket_object->get_ticket_text(&text) != 0 || !text) return;
  FILE *f = replace_with_new_file(file.c_str());
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

// ---------------------------------------------------------------- raw output

HANDLE win_open_raw_printer(const char *printer, const char *document, DWORD *job_id) {
  HANDLE h = open_printer(printer);
  if (!h) {
    fprintf(stderr, "OpenPrinter (%s) failed\n", printer ? printer : "");
    return nullptr;
  }
  // Drivers that take XPS need XPS_PASS to let the data through unprocessed; if the driver cannot
  // be asked, the type stays RAW.
  const wchar_t *datatype = L"RAW";
  DWORD needed = 0;
  GetPrinterDriverW(h, nullptr, 8, nullptr, 0, &needed);
  BYTE *buf = needed ? static_cast<BYTE *>(g_support->newmem(needed, "win_open_raw_printer (driver)")) : nullptr;
  if (buf && GetPrinterDriverW(h, nullptr, 8, buf, needed, &needed)) {
    auto *info = reinterpret_cast<DRIVER_INFO_8W *>(buf);
    logf("GetPrinterDriverW driverattributes=%d", static_cast<int>(info->dwPrinterDriverAttributes));
    if (info->dwPrinterDriverAttributes & PRINTER_DRIVER_XPS) datatype = L"XPS_PASS";
  } else {
    logf("GetPrinterDriverW failed getlasterror=%ld", static_cast<long>(GetLastError()));
  }
  if (buf) g_support->memfree(buf);
  std::wstring doc = wide(document);
  DOC_INFO_1W info;
  info.pDocName = const_cast<LPWSTR>(doc.c_str());
  info.pOutputFile = nullptr;
  info.pDatatype = const_cast<LPWSTR>(datatype);
  DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
  if (job == 0) {
    fprintf(stderr, "StartDocPrinter returned %d LastErr %ld\n", 0, static_cast<long>(GetLastError()));
    ClosePrinter(h);
    return nullptr;
  }
  if (job_id) *job_id = job;
  if (!StartPagePrinter(h)) {
    fprintf(stderr, "StartPagePrinter returned %d LastErr %ld\n", 0, static_cast<long>(GetLastError()));
    EndDocPrinter(h);
    ClosePrinter(h);
    return nullptr;
  }
  return h;
}

// A short write counts as a failure too, because the printer would get a stream with a hole in it.
// The handle stays open and marked: the caller still has to close or abort it.
int win_write_raw_printer(const void *buffer, DWORD count, HANDLE printer) {
  // without a handle nothing can be written: that is a failure, not a success
  if (!printer) return 1;
  DWORD written = 0;
  if (!WritePrinter(printer, const_cast<void *>(buffer), count, &written) || written != count) {
    logf("win_write_raw_printer: the spooler took %u of %u bytes (error %u): the job is dropped",
         static_cast<unsigned>(written), static_cast<unsigned>(count), static_cast<unsigned>(GetLastError()));
    mark_failed(printer);
    return 1;
  }
  return 0;
}

int win_raw_printer_new_page(HANDLE printer) {
  EndPagePrinter(printer);
  return StartPagePrinter(printer);
}

// Ends the job so the spooler can print it, or drops it if a write failed. Non-zero means closed
// normally, 0 that the job was dropped or ClosePrinter failed.
int win_close_raw_printer(HANDLE printer) {
  if (take_failed(printer)) return win_abort_raw_printer(printer);
  EndPagePrinter(printer);
  EndDocPrinter(printer);
  return ClosePrinter(printer);
}

int win_abort_raw_printer(HANDLE printer) {
  // Callers such as win_print_file_raw come here directly, with the mark still set; it must be
  // gone before ClosePrinter releases the handle value.
  take_failed(printer);
  // the job's spooled part is dropped: nothing of a failed print reaches the port
  if (!AbortPrinter(printer))
    logf("win_abort_raw_printer: AbortPrinter failed (error %u)", static_cast<unsigned>(GetLastError()));
  else
    logf("win_abort_raw_printer: the print failed, its job was dropped");
  ClosePrinter(printer);
  return 0;
}

// A read or write error aborts the job instead of ending it as complete. An empty file still opens
// and ends a job and returns 0.
int win_print_file_raw(const char *printer, const char *document, const char *path) {
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "file '%s' not found\n", path ? path : "");
    return 1;
  }
  HANDLE h = win_open_raw_printer(printer, document, nullptr);
  if (!h) {
    fprintf(stderr, "printer '%s' not found\n", printer ? printer : "");
    fclose(f);
    return 1;
  }
  char chunk[4096];
  int rc = 0;
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, f);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart.
    if (n == 0) {
      if (ferror(f)) rc = 1;
      break;
    }
    if (win_write_raw_printer(chunk, static_cast<DWORD>(n), h) != 0) {
      rc = 1;
      break;
    }
  }
  if (rc) win_abort_raw_printer(h);
  else win_close_raw_printer(h);
  fclose(f);
  return rc;
}

// The printer utility object: item list, status page, maintenance entries through the
// print access, raw spooling of test pages and command files.
#include "core/utility/control.h"

#include "core/utility/cgats.h"
#include "core/utility/wintarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "core/raster/pdrive.h"

namespace {

// The single item that get_item returns, overwritten by each successful call. Copy it before
// anything else may ask for an item, as printer_control does.
control_item shared_item;

// Parallel to chart_types and chart_names: the same index must mean the same chart in all three.
// The length 10 is repeated in chart_command and in open.
const char *const chart_commands[10] = {"calib",     "inklimit",   "linear",          "qvprofile",        "hqprofile",
                                        "greyprofile", "labtest", "screeninkvolume", "screenbrightness", "screencalibration"};
const int32_t chart_types[10] = {100, 101, 102, 103, 106, 108, 104, 109, 110, 111};
const char *const chart_names[10] = {"Ink intensity level test",
                                     "Ink limit test page",
                                     "Linearization test page",
                                     "Profile chart (good accuracy, full ink control)",
                                     "Profile chart (best accuracy, basic ink control)",
                                     "Profile chart (optimized for black&white photos)",
                                     "Test color profile",
                                     "Screen inkvolume testpage",
                                     "Screen brightness testpage",
                                     "Screen calibration testpage"};

const char version_line[] = "Orvantis 3.0.7 (06-JUL-2026)";
const char contact_line[] = "www.orvantis.com  support@orvantis.com";

const char *safe(const char *s) { return s ? s : ""; }

}  // namespace

// With both counts at 0 the item list is empty until open has succeeded. connect_timeout is the
// limit hpdecm_colormeasure applies to each pipe connection.
control::control()
    : test_page_count(0), chart_count(0), connect_timeout(60000), configuration(nullptr), access(nullptr), out(nullptr), x(0), y(0) {}

control::~control() { delete access; }

const char *control::chart_command(int position) {
  return position >= 0 && position < 10 ? chart_commands[position] : nullptr;
}

// The configuration is borrowed, so close and the destructor leave it alone, while access is owned
// and kept when open is called again. A missing configuration is also reported as RES_NO_MEMORY.
int control::open(prefs_class *config) {
  if (!access) access = new (std::nothrow) pdrive();
  if (!access || !config) {
    g_os->fatal("control::open: could not allocate classes");
    return RES_NO_MEMORY;
  }
  access->init_access();
  configuration = config;
  test_page_count = 3;
  chart_count = 10;
  return 0;
}

int control::select_config(int index) {
  if (!configuration) return RES_BAD_DATA;
  return configuration->select_config(index);
}

// Nulling access lets the destructor run after close without a second delete, and lets open create
// a new object.
void control::close() {
  delete access;
  access = nullptr;
}

int control::description_count() {
  if (!configuration) return 0;
  int n = 0;
  while (configuration->get_control_entry(n)) ++n;
  return n;
}

int control::count_items() { return test_page_count + description_count() + chart_count; }

// Positions run through three blocks: test pages, configuration entries, charts. With 5 entries, 0
// to 2 are test pages, 3 to 7 entries and 8 to 17 charts, and 18 returns null. number stays -1 for
// test pages and charts.
control_item *control::get_item(int n) {
  const int c = description_count();
  if (n < 0 || n >= count_items()) return nullptr;
  memset(&shared_item, 0, sizeof shared_item);
  shared_item.number = -1;
  shared_item.pages = 1;
  if (n < test_page_count) {
    shared_item.type = CONTROL_TYPE_TESTPAGE;
    shared_item.name = configuration->get_itemval_text(QVI_TESTPAGE, n);
  } else if (n < test_page_count + c) {
    const control_entry *e = configuration->get_control_entry(n - test_page_count);
    shared_item.number = e->number;
    shared_item.type = e->type;
    shared_item.name = e->name;
    for (int i = 0; i < 32 && i < DESC_MAX_CONTROL_PARAMS; ++i) shared_item.param[i] = e->params[i];
    shared_item.pages = e->pages;
    shared_item.bidi = e->bidi;
  } else {
    const int k = n - test_page_count - c;
    shared_item.type = chart_types[k];
    shared_item.name = chart_names[k];
  }
  return &shared_item;
}

int control::wait_ready() {
  int state = 0;
  // Sleeps before each query, for at most 21 rounds, and then returns the last state seen, so the
  // caller cannot take a return as proof of readiness.
  for (int i = 0; i < 21; ++i) {
    g_os->sleep(500);
    state = configuration->get_status(configuration->get_item_strval(QVI_SHORT), nullptr, 0, nullptr);
    if (state == STATUS_READY) break;
  }
  return state;
}

// Runs one position of the item list. Most entries have their commands written to a temporary
// file, a measurement has the tool fill that file, a chart goes through print_chart, and a test
// page is the status page or a packaged file. Each way out after the temporary file was opened
// deletes it.
int control::printer_control(int n, control_request *request) {
  const int c = description_count();
  control_item *item = get_item(n);
  if (!item || !request) {
    g_os->errormessage("utilityclass::printer_control: undefined profile page num=%d case=%d", n, item ? item->type : 0);
    return RES_BAD_DATA;
  }
  const control_item it = *item;
  const bool entry = n >= test_page_count && n < test_page_count + c;
  const bool chart = n >= test_page_count + c;
  char temp[OS_PATH_SIZE];
  char spool_path[OS_PATH_SIZE];
  FILE *stream = nullptr;
  // Entries with bidi 1 end here with a code that tells why: -20 for a port type other than 0 or
  // 6, -18 for an administrator, -19 for other users. No temporary file exists yet, so there is
  // nothing to clean up.
  if (it.bidi == 1) {
    const int port_type = configuration->get_item_value(QVI_PORTTYPE);
    if (port_type != 0 && port_type != 6) {
      g_os->fatal("control::printer_control: can't open port - no local printer");
      return -20;
    }
    // there is no direct device stream on this system
    if (g_os->is_admin()) {
      g_os->fatal("control::printer_control: can't open port - printer connected?");
      return -18;
    }
    g_os->fatal("control::printer_control: can't open port - no access (use root login)");
    return -19;
  }
  if (g_os->get_temp_filename(temp) != 0) return RES_NO_FILE;
  // temp is the file to delete, spool_path the file to print. They differ for test pages 1 and 2,
  // where deleting spool_path would remove the packaged PostScript file.
  strcpy(spool_path, temp);
  stream = fopen(temp, "wb+");
  if (!stream) return RES_NO_FILE;

  if (entry && it.type != CONTROL_TYPE_AUTOLINEAR && it.type != CONTROL_TYPE_MEASURE) {
    orv_format(access->doc.description_name, sizeof access->doc.description_name, "%s", safe(configuration->get_item_text(QVI_DRIVER)));
    request->words[0] = it.number;
    memset(&access->control, 0, sizeof access->control);
    access->control.control_number = it.number;
    int rc = access->begin_control(stream);
    if (rc) {
      g_os->fatal("control::printer_control: begin_control failed");
      access->end_control();
      fclose(stream);
      g_os->delete_file(temp);
      return rc;
    }
    // end_control follows even when this call failed, and its own error is reported only if there
    // was no earlier one.
    rc = access->printer_control(request);
    const int end = access->end_control();
    if (!rc && end) {
      g_os->fatal("control::printer_control: end_control failed");
      rc = end;
    }
    if (rc) {
      fclose(stream);
      g_os->delete_file(temp);
      return rc;
    }
  } else {
    if (n == 0) {
      write_status_page(stream);
    } else if (n == 1 || n == 2) {
      g_os->get_data_dir(spool_path);
      g_os->append_path(spool_path, "dump");
      g_os->append_path(spool_path, n == 1 ? "testpage-a4.ps" : "testpage-letter.ps");
    }
    request->words[17] = 1;
    request->words[18] = 3;
  }
  // The file must be closed before other code reads it by name. Closing also flushes the buffer,
  // so a full disk may show up only here.
  if (fclose(stream) != 0) {
    g_os->delete_file(temp);
    return RES_WRITE_FAILED;
  }

  // The temporary file is still empty here and serves as the tool's output file; param[0] of the
  // entry is passed on as the printer number.
  if (entry && it.type == CONTROL_TYPE_MEASURE) {
    const int rc = measure(temp, request, it.param[0]);
    g_os->delete_file(temp);
    return rc;
  }

  if (chart) {
    wait_ready();
    const int rc = print_chart(n - test_page_count - c, request);
    if (rc == RES_USER_ABORT) g_os->errormessage("user aborted printing of profile chart");
    if (rc) {
      g_os->delete_file(temp);
      return rc;
    }
  }

  const char *queue = configuration->get_item_strval(QVI_NAME);
  const int rc = g_os->print_file_raw(safe(queue), n < 3 ? "Orvantis Testpage" : "Orvantis Toolbox", spool_path);
  g_os->delete_file(temp);
  if (rc != 0) {
    g_os->errormessage("control::printer_control: raw spooling to the printer queue failed");
    g_os->printlog_text(safe(queue));
    return RES_WRITE_FAILED;
  }
  return 0;
}

// Outside texts (configuration and paper names) become PostScript string bodies: the
// delimiters and the escape character are escaped, other bytes outside printable ASCII
// are written in octal, so that the page stays 7-bit clean and no text ends its string.
void control::ps_text(const char *text) {
  // Writes the text as one PostScript string followed by show, so a current point must be set
  // first, as text_line does. "A(1)" becomes (A\(1\)) show, and byte 0xE9 becomes \351.
  fputc('(', out);
  // The unsigned type matters: as negative signed chars, bytes from 0x80 up would print as more
  // than three octal digits.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(safe(text)); *p; ++p) {
    if (*p == '(' || *p == ')' || *p == '\\')
      fprintf(out, "\\%c", *p);
    else if (*p < 0x20 || *p > 0x7E)
      fprintf(out, "\\%03o", *p);
    else
      fputc(*p, out);
  }
  fputs(") show\n", out);
}

// y moves down even for an empty or null text; write_status_page uses empty texts to skip rows.
void control::text_line(const char *text) {
  fprintf(out, "%d %d moveto\n", x, y);
  ps_text(text);
  y -= 15;
}

// out, x and y are members shared with text_line and ps_text; out is set here and cleared at the
// end. The stream stays open for the caller, which must still check fclose.
int control::write_status_page(FILE *stream) {
  if (!stream || !configuration) return RES_BAD_DATA;
  out = stream;
  prefs_class *p = configuration;
  const int W = p->get_item_value(QVI_PAGEWIDTH), H = p->get_item_value(QVI_PAGEHEIGHT);
  const int T = p->get_item_value(QVI_MARGINTOP), B = p->get_item_value(QVI_MARGINBOTTOM);
  const int L = p->get_item_value(QVI_MARGINLEFT), R = p->get_item_value(QVI_MARGINRIGHT);
  const int PW = W - L - R, PH = H - T - B;
  const int pw = PW * 72 / 1000, ph = PH * 72 / 1000;
  // Lengths in thousandths of an inch become points by * 72 / 1000. The lower left corner is
  // rounded up and the upper right down, so the box stays inside the printable area: a left margin
  // of 130 is 9.36 points, so llx is 10, while urx starts from 9.
  const int llx = (L * 72 + 999) / 1000, lly = (B * 72 + 999) / 1000;
  const int urx = L * 72 / 1000 + pw, ury = B * 72 / 1000 + ph;
  const int top = lly + ph;
  const int d = std::min(pw, ph) / 8;
  fprintf(out, "%%!PS-Adobe-3.0\n%%%%BoundingBox: %d %d %d %d\n", llx, lly, urx, ury);
  fputs("%%Creator: Orvantis generic testpage\n%%DocumentData: Clean7Bit\n%%Orientation: Portrait\n%%Pages: 1\n"
        "%%PageOrder: Ascend\n%%Title: status sheet and color gradients\n\n",
        out);
  fputs("%%EndComments\n%%BeginProlog\n%%EndProlog\n%%BeginSetup\n%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\n"
        "%%EndPageSetup\n",
        out);
  fputs(".5 setlinewidth\n", out);
  // Each row is a start point and two strokes: along the edge to the corner, then up or down from
  // it. The first runs left from (llx + d, lly) to the corner and then up by d.
  const int marks[4][4] = {{llx + d, lly, -d, d}, {llx + d, ury, -d, -d}, {urx - d, lly, d, d}, {urx - d, ury, d, -d}};
  for (const auto &m : marks) fprintf(out, "%d %d moveto %d 0 rlineto 0 %d rlineto stroke\n", m[0], m[1], m[2], m[3]);
  const char bold[] = "/Helvetica-Bold findfont 12 scalefont setfont\n";
  const char regular[] = "/Helvetica findfont 11 scalefont setfont\n";
  fputs(bold, out);
  x = llx + 10, y = top - 20;
  text_line(version_line);
  text_line(contact_line);
  y = top - 60;
  // The bold labels and the regular values below start at the same y and step by 15 points, so
  // both lists need the same length and order.
  for (const char *label : {"Configuration:", "Printer Model:", "Connection:", "Paper:", "Cartridge:", "Quality:",
                            "Print Mode:", "Color Mode:"})
    text_line(label);
  fputs(regular, out);
  x = llx + 100, y = top - 60;
  text_line(p->get_item_strval(QVI_NAME));
  text_line(p->get_item_text(QVI_DRIVER));
  text_line(p->get_item_strval(QVI_PORTSTRING));
  text_line(p->get_item_text(QVI_PAPER));
  text_line(p->get_item_text(QVI_CARTRIDGE));
  text_line(p->get_item_text(QVI_QUALITY));
  text_line(p->get_item_description(QVI_QUALITY));
  text_line(p->get_item_text(QVI_COLORMODE));
  fputs(bold, out);
  x = llx + 270, y = top - 60;
  for (const char *label : {"", "", "", "Paper Size:", "Margins", "Left & Right:", "Top & Bottom:", "Printable Area:"})
    text_line(label);
  fputs(regular, out);
  char size[300], margins_lr[120], margins_tb[120], area[120];
  // Thousandths of an inch times 0.00254 are centimetres: 8500 prints as 8.50 inches and 21.59 cm.
  orv_format(size, sizeof size, "%s %.2fx%.2f\" (%.2fx%.2fcm)", safe(p->get_item_text(QVI_PAGESIZE)), W / 1000.0, H / 1000.0,
             W * 0.00254, H * 0.00254);
  orv_format(margins_lr, sizeof margins_lr, "%.2f / %.2f\" (%.2f / %.2fcm)", L / 1000.0, R / 1000.0, L * 0.00254, R * 0.00254);
  orv_format(margins_tb, sizeof margins_tb, "%.2f / %.2f\" (%.2f / %.2fcm)", T / 1000.0, B / 1000.0, T * 0.00254, B * 0.00254);
  orv_format(area, sizeof area, "%.2fx%.2f\" (%.2fx%.2fcm)", PW / 1000.0, PH / 1000.0, PW * 0.00254, PH * 0.00254);
  x = llx + 360, y = top - 60;
  for (const char *value : {"", "", "", static_cast<const char *>(size), "", static_cast<const char *>(margins_lr),
                            static_cast<const char *>(margins_tb), static_cast<const char *>(area)})
    text_line(value);
  // currentpoint leaves the start position on the stack; fill clears the path, and moveto takes
  // the position back, so Rectangle ends where it began.
  fputs("/Rectangle { currentpoint\t15 0 rlineto 0 -15 rlineto -15 0 rlineto\nclosepath fill moveto } def\n\n", out);
  // The loop value lies on the stack, and the branch for color turns it into the three operands of
  // setrgbcolor. At 0.5, color 1 gives 0.5 0.0 0.0 and color 7 gives 0.5 1.0 1.0, so 0 to 6 start
  // at black and 7 to 12 end at white.
  fputs("/Gradient { 0 .1 1 {\ncolor 0 eq { dup dup } if color 1 eq {\t0.0 0.0\t} if color 2 eq { 0.0 exch 0.0 } if\n"
        "color 3 eq { 0.0 exch 0.0 exch\t} if color 4 eq { dup 0.0 } if\n"
        "color 5 eq { dup 0.0 exch } if\tcolor 6 eq { 0.0 exch dup} if\n"
        "color 7 eq { 1.0 1.0 } if color 8 eq { 1.0 exch 1.0 } if\n"
        "color 9 eq { 1.0 exch 1.0 exch\t} if color 10 eq { dup 1.0 } if\n"
        "color 11 eq { dup 1.0 exch } if color 12 eq { 1.0 exch dup } if\n"
        "setrgbcolor Rectangle  15 0 rmoveto } for } def\n\n",
        out);
  // Row 0 is the lowest, at top - 380, and row 12 lies at top - 200, below the last text line at
  // top - 165. color must be defined before Gradient runs.
  fprintf(out, "0 1 12 { dup /color exch def 15 mul %d add %d exch moveto\nGradient } for\n\n", top - 380, llx + 10);
  fputs("0 0 0 setrgbcolor 0.1 setlinewidth\n", out);
  // 72 rays of length 100. With sin for x and cos for y, angle 0 points up and the angle grows
  // clockwise.
  for (int a = 0; a < 360; a += 5) {
    const double r = a * 3.14159 / 180;
    fprintf(out, "%d %d moveto %d %d lineto stroke\n", llx + 340, top - 300, llx + 340 + static_cast<int>(100 * sin(r)),
            top - 300 + static_cast<int>(100 * cos(r)));
  }
  fputs("showpage\n%%PageTrailer\n%%Trailer\n%%EOF\n", out);
  // The error flag of a stream stays set, so one test covers all the writes above.
  const int rc = ferror(out) ? RES_WRITE_FAILED : 0;
  out = nullptr;
  return rc;
}

// The chart settings of the configuration, and the chart through the chart output on
// the configuration's queue.
int control::print_chart(int position, control_request *request) {
  // position must be 0 to 9; printer_control derives it from a list position that get_item
  // accepted.
  prefs_class *p = configuration;
  chart_request c;
  memset(&c, 0, sizeof c);
  orv_format(c.command, sizeof c.command, "%s", chart_commands[position]);
  orv_format(c.driver_name, sizeof c.driver_name, "%s", safe(p->get_item_text(QVI_DRIVER)));
  c.cartridge_id = p->get_item_id(QVI_CARTRIDGE);
  c.quality_id = p->get_item_id(QVI_QUALITY);
  c.paper_id = p->get_item_id(QVI_PAPER);
  c.feed_id = p->get_item_id(61);
  c.tray_id = p->get_item_id(63);
  c.dithering_id = p->get_item_id(73);
  // Class id 95 takes its page size from QVI_CDPAGESIZE; other classes use the default of
  // QVI_PAGESIZE, not its current value.
  c.page_size = p->get_item_id(QVI_PAPERCLASS) == 95 ? p->get_item_value(QVI_CDPAGESIZE) : p->get_item_default(QVI_PAGESIZE);
  c.windows_driver = p->get_item_value(QVI_GDICONFIG);
  c.windows_ids[0] = p->get_itemval_gdi_id(QVI_QUALITY, p->get_item_value(QVI_QUALITY));
  c.windows_ids[1] = p->get_itemval_gdi_id(QVI_PAPER, p->get_item_value(QVI_PAPER));
  c.windows_ids[2] = p->get_itemval_gdi_id(61, p->get_item_value(61));
  c.windows_ids[3] = p->get_itemval_gdi_id(QVI_PAGESIZE, c.page_size);
  if (c.windows_driver) {
    // Set before the geometry is read, so that the page and margin values are read with this size
    // selected. It is not put back afterwards.
    p->set_item_value(QVI_PAGESIZE, c.page_size);
    const int items[8] = {QVI_PAGEWIDTH, QVI_PAGEHEIGHT, QVI_MARGINLEFT, QVI_MARGINRIGHT, QVI_MARGINTOP, QVI_MARGINBOTTOM, 55, 56};
    for (int k = 0; k < 8; ++k) c.geometry[k] = p->get_item_value(items[k]);
  }
  const int screens[8] = {220, 223, 225, 226, 230, 234, 222, 240};
  for (int k = 0; k < 8; ++k) c.screen[k] = p->get_item_value(screens[k]);
  for (int k = 0; k < 7; ++k) orv_format(c.strings[k], sizeof c.strings[k], "%s", safe(p->get_item_strval(163 + k)));
  c.values[0] = p->get_item_value(170);
  c.values[1] = p->get_item_value(171);
  c.paper_class_id = p->get_item_id(QVI_PAPERCLASS);

  wintarget out(request->progress_pipe, 0, 0);
  // c has to live through print_target; being declared before out, it is also destroyed after it.
  // This local out hides the member of that name.
  out.set_chart_request(&c);
  const int gdi = p->is_gdi_config();
  // Without GDI an empty redirect queue falls back to QVI_NAME. With GDI the redirect queue is
  // passed as it is, empty if unset.
  const char *queue = p->get_item_strval(QVI_REDIRECTQUEUE);
  if (!gdi && (!queue || !queue[0])) queue = p->get_item_strval(QVI_NAME);
  return out.print_target(safe(queue), gdi);
}

// The measurement of a type-107 entry and its profile data: the tool fills the measurement
// file, the CGATS reader turns it into the profile data file of the output path.
int control::measure(const char *measurement_file, control_request *request, int printer_number) {
  // Must come first: on success the tool has delivered its measurement, and profile_id in the
  // request, used further down, is filled. A positive result such as 1 counts as a failure too.
  int rc = hpdecm_colormeasure(measurement_file, request, printer_number);
  if (rc != 0) {
    // words[18] becomes 11 after a failure in this function and 10 after success, replacing the 3
    // set by printer_control.
    request->words[18] = 11;
    return rc;
  }
  cgats reader;
  rc = reader.open(measurement_file);
  if (rc != 0) {
    char line[OS_PATH_SIZE + 80];
    orv_format(line, sizeof line, "utility::printer_control: cgats->open_file failed ret=%d file=%s", rc, measurement_file);
    g_os->errormessage_text(line);
    request->words[18] = 11;
    return rc;
  }
  // an evaluation measures an existing profile: its accuracy report; else the profile
  // data of the new profile, with its id
  rc = request->evaluate ? reader.write_accuracy_report(request->output_path, configuration)
                         : reader.write_hpzp_datafile(request->output_path, request->profile_id);
  // Closed before rc is looked at, so that a failed write closes the reader too.
  reader.close();
  if (rc != 0) {
    g_os->errormessage(request->evaluate ? "utility::printer_control: the colour-accuracy report could not be written"
                                         : "utility::printer_control: the profile data file could not be written");
    request->words[18] = 11;
    return rc;
  }
  request->words[17] = 1;
  request->words[18] = 10;
  return 0;
}

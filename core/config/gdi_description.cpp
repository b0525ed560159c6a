// The printer description of a Windows printer's own driver: what the driver offers,
// written as a ".qvp" file named after the driver in ConfigDir, which the description
// reader opens for configurations on the "Universal_Windows" entry.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/config/prefs.h"
#include "core/config/qvfile.h"
#include "core/config/qvfile_util.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/winprinter.h"

using namespace qvfile_util;

namespace {

// the reader's limits on what a description holds
const int k_max_media = 100;
const int k_max_modes = 80;
// The highest section number, not a count. Size0 is the custom size, which leaves Size1 to Size79
// for papers and their borderless variants together.
const int k_max_size_number = 79;
const int k_max_feeds = 10;

// Writes the description piece by piece and keeps the first error in result; after that each call
// does nothing, so the caller checks once at the end. Calls must come in file order, because
// neither items nor values name the place they belong to: an item follows its section, and its
// values follow the item.
struct qvp_builder {
  ini_class *ini;
  int result = 0;

  void section(const char *name) {
    if (result == 0) result = ini->add_section(name);
  }
  void numbered(const char *format, int n) {
    char name[48];
    snprintf(name, sizeof name, format, n);
    section(name);
  }
  void text(const char *key, const char *value) {
    if (result == 0) result = ini->add_item(key);
    // A null value is written as an empty string, so the key is present in any case.
    if (result == 0) result = ini->add_string(value ? value : "");
  }
  // Writes one item with several values in the order given, such as a width and height pair.
  void ints(const char *key, std::initializer_list<int32_t> values) {
    if (result == 0) result = ini->add_item(key);
    for (int32_t v : values)
      if (result == 0) result = ini->add_int(v);
  }
  void param4() { ints("Param", {0, 0, 0, 0}); }
};

// a name with " Borderless" behind it, at most 255 characters
void borderless_name(char *out, const char *name) { snprintf(out, 256, "%.244s Borderless", name ? name : ""); }

// Translates the driver's options into sections in a fixed order. Lists longer than the reader's
// limits are cut and the cut is logged; empty paper and feed lists get a "Default" section. It
// returns nothing, so errors are found in b.result.
void build_description(qvp_builder &b, const gdi_options *o, const char *driver, int number) {
  b.section("Quillverse_Printer_Description");
  b.text("Manufacturer", "Windows Driver");
  b.text("Model", driver);
  b.ints("Version", {1});
  b.ints("Revision", {0});

  b.section("Driver");
  b.text("Module", "Image");
  b.text("Id", "RAW");
  b.ints("Number", {number});
  b.text("GDIDriver", driver);
  b.ints("PublicDevmodeLen", {o->public_devmode_len});
  b.ints("PrivateDevmodeLen", {o->private_devmode_len});
  b.param4();

  b.section("Default");
  b.ints("Colormode", {o->color ? 2 : 0});
  b.ints("Cartridge", {0});
  b.ints("Paper", {o->media_default});
  b.ints("Quality", {o->quality_default});
  // Shifted by one because Size0 is the custom size: papers[0] becomes Size1, so a paper_default
  // of 3 is written as 4. Paper and Feed need no shift, as their sections start at 0 with the
  // driver's first entry.
  b.ints("Pagesize", {o->paper_default + 1});
  b.ints("Feed", {o->bin_default});
  for (const char *key : {"Tray", "Duplex", "Dithering", "Customborderless"}) b.ints(key, {0});
  b.ints("ProfileMaxInk", {300});
  b.ints("Profile3C", {1});
  b.ints("ProfileICCMode", {3});
  b.ints("RgbProfileGamma", {100});

  b.section("Cartridge0");
  b.text("Name", "Default");
  b.ints("Number", {1});
  b.ints("Color", {o->color ? 1 : 0});
  b.text("Matchtable", "IMG");
  b.param4();

  // With 130 media types, Paper0 to Paper99 are written and the log names both numbers. The same
  // bound serves the paper classes below.
  const int media = o->media_count < k_max_media ? o->media_count : k_max_media;
  if (o->media_count > k_max_media)
    g_os->printlogfile("qvfile::gdi_options_to_qvp: the driver has %d media types, the first %d are written",
                       o->media_count, k_max_media);
  for (int i = 0; i < media; ++i) {
    b.numbered("Paper%d", i);
    b.text("Name", o->media[i].name);
    b.text("DisplayName", o->media[i].display);
    b.ints("DevmodeID", {o->media[i].id});
    b.ints("Gamma", {100});
    b.ints("Saturation", {100});
    b.text("Match", "plain_paper");
    b.param4();
  }
  // A driver that reports no media types still gets one paper, so that the description has a
  // Paper0 section. No paper class is written in that case.
  if (media == 0) {
    b.section("Paper0");
    b.text("Name", "Default");
    b.ints("DevmodeID", {0});
    b.ints("Gamma", {100});
    b.ints("Saturation", {100});
    b.text("Match", "plain_paper");
    b.ints("Param", {0, 0, 0});
  }
  for (int j = 0; j < media; ++j) {
    b.numbered("Paperclass%d", j);
    b.text("IDName", o->media[j].name);
    b.text("Name", o->media[j].name);
    b.text("DisplayName", o->media[j].display);
    // Each paper class stands for exactly one paper here, and Base holds that paper's section
    // number, so both loops must use the same index.
    b.ints("Base", {j});
    b.ints("DevmodeID", {o->media[j].id});
  }

  const int modes = o->quality_count < k_max_modes ? o->quality_count : k_max_modes;
  if (o->quality_count > k_max_modes)
    g_os->printlogfile("qvfile::gdi_options_to_qvp: the driver has %d qualities, the first %d are written",
                       o->quality_count, k_max_modes);
  for (int k = 0; k < modes; ++k) {
    const gdi_quality &q = o->qualities[k];
    b.numbered("Mode0_X_%d", k);
    b.text("Name", q.name);
    // Quality counts from 1 while the section number counts from 0: the third quality is Mode0_X_2
    // with Quality 3.
    b.ints("Quality", {k + 1});
    b.text("DisplayName", q.display);
    // The 40 extra characters cover the text before the name: two numbers of at most 11
    // characters, the "x" and "dpi " make 27.
    char description[GDI_NAME_SIZE + 40];
    snprintf(description, sizeof description, "%dx%ddpi %s", static_cast<int>(q.x_dpi), static_cast<int>(q.y_dpi),
             q.display);
    b.text("Description", description);
    b.ints("DevmodeID", {q.id});
    b.ints("ApplicationDPI", {q.x_dpi, q.y_dpi});
    b.ints("PrinterDPI", {q.x_dpi, q.y_dpi});
    b.text("Curves", "alldpi");
    b.param4();
  }

  b.section("Size0");
  b.text("Name", "Custom");
  b.ints("Minsize", {o->custom_min_width, o->custom_min_height});
  // For the custom size, Size holds the largest allowed dimensions and Minsize the smallest.
  b.ints("Size", {o->custom_max_width, o->custom_max_height});
  if (o->paper_count > 0) {
    // The options read here hold no margins for the custom size, so those of the first paper are
    // used.
    const gdi_paper &p = o->papers[0];
    b.ints("Margins", {p.left, p.right, p.top, p.bottom});
  } else {
    b.ints("Margins", {0, 0, 0, 0});
  }
  b.param4();
  // Both loops below share this counter. Ordinary papers are numbered first, so borderless
  // variants are the first to be left out: 70 papers with 15 borderless variants fill Size1 to
  // Size70 and Size71 to Size79, and dropped becomes 6. A single loop would also break the shift
  // by one in the default page size.
  int size = 1;
  int dropped = 0;
  for (int i = 0; i < o->paper_count; ++i) {
    const gdi_paper &p = o->papers[i];
    if (size > k_max_size_number) {
      ++dropped;
      continue;
    }
    b.numbered("Size%d", size++);
    b.text("Name", p.name);
    b.text("DisplayName", p.display);
    b.ints("DevmodeID", {p.id});
    b.ints("Size", {p.width, p.height});
    // margins all 0 would read as a borderless size
    b.ints("Margins", {p.left, p.right, p.top, p.bottom ? p.bottom : 1});
    b.param4();
  }
  for (int i = 0; i < o->paper_count; ++i) {
    const gdi_paper &p = o->papers[i];
    if (!p.borderless) continue;
    if (size > k_max_size_number) {
      ++dropped;
      continue;
    }
    char name[256];
    b.numbered("Size%d", size++);
    borderless_name(name, p.name);
    b.text("Name", name);
    borderless_name(name, p.display);
    b.text("DisplayName", name);
    // The borderless variant keeps the paper's own driver id, so the two sections differ in name,
    // margins and the Borderless item but select the same driver form.
    b.ints("DevmodeID", {p.id});
    b.ints("Size", {p.width, p.height});
    b.ints("Margins", {0, 0, 0, 0});
    b.ints("Borderless", {1});
    b.param4();
  }
  if (dropped)
    g_os->printlogfile("qvfile::gdi_options_to_qvp: %d papers and borderless variants beyond Size%d are not written",
                       dropped, k_max_size_number);

  const int feeds = o->bin_count < k_max_feeds ? o->bin_count : k_max_feeds;
  if (o->bin_count > k_max_feeds)
    g_os->printlogfile("qvfile::gdi_options_to_qvp: the driver has %d input bins, the first %d are written",
                       o->bin_count, k_max_feeds);
  for (int m = 0; m < feeds; ++m) {
    b.numbered("Feed%d", m);
    b.text("Name", o->bins[m].name);
    b.text("DisplayName", o->bins[m].display);
    b.ints("DevmodeID", {o->bins[m].id});
    b.param4();
  }
  // As with papers, a driver without input bins gets one feed with id 0.
  if (feeds == 0) {
    b.section("Feed0");
    b.text("Name", "Default");
    b.ints("DevmodeID", {0});
    b.ints("Param", {0, 0, 0});
  }
  b.section("Tray0");
  b.text("Name", "Default");
  b.ints("Param", {0, 0, 0});
  b.section("Duplex0");
  b.text("Name", "Off");
  b.ints("Param", {0, 0, 0});
  // Duplex0 is written for any driver, the two duplex sections only when the driver reports duplex
  // support.
  if (o->duplex) {
    b.section("Duplex1");
    b.text("Name", "On (Portrait)");
    b.ints("Param", {2, 0, 1});
    b.section("Duplex2");
    b.text("Name", "On (Landscape)");
    b.ints("Param", {2, 0, 0});
  }
}

}  // namespace

// Asks the Windows driver of the printer for its options, builds the description in memory and
// writes it to ConfigDir. Returns 0 when the file was written, RES_BAD_DATA for an empty printer
// name or an unknown driver, 1 when the driver gives no options, or else the first error of
// building or writing. The ini object is owned here and must be deleted on each way out.
int qvfile_class::gdi_options_to_qvp(const char *printer) {
  ini_class *ini = new (std::nothrow) ini_class;
  if (!ini) return RES_NO_MEMORY;
  if (ini->create() != 0) {
    delete ini;
    return RES_NO_MEMORY;
  }
  if (!printer || !printer[0]) {
    delete ini;
    return RES_BAD_DATA;
  }
  winprinter windows;
  char driver[OS_PATH_SIZE];
  int number = 0;
  if (!windows.get_driver_name(printer, driver, sizeof driver, &number)) {
    log_two_lines("qvfile::gdi_options_to_qvp: could not get driver for gdi printer ", printer);
    delete ini;
    return RES_BAD_DATA;
  }
  // The options belong to the windows object and are given back with free_gdi_options, so they
  // must stay until build_description is done.
  const gdi_options *options = windows.get_gdi_options(printer, 1);
  if (!options) {
    delete ini;
    return 1;
  }
  qvp_builder b{ini};
  build_description(b, options, driver, number);
  int result = b.result;
  // Nothing is written after a build error, so an incomplete description cannot replace an
  // existing file.
  if (result == 0) {
    // the reader finds it under the same safe name, inside ConfigDir
    char file_name[OS_PATH_SIZE];
    // Four characters are held back for the ".qvp" added next, so a long driver name is shortened
    // and not its extension.
    safe_file_name(file_name, driver, sizeof file_name - 4);
    g_support->safe_strcat(file_name, ".qvp", sizeof file_name);
    char path[OS_PATH_SIZE];
    if (g_os->get_config_dir(path) != 0) path[0] = 0;
    g_os->append_path(path, file_name);
    // a new file takes the old one's place whole; like the other shared files it is the
    // administrators' to write
    result = cfg_replace_file(ini, path, 0);
    if (result != 0) log_two_lines("qvfile::gdi_options_to_qvp: could not write ", path);
  }
  windows.free_gdi_options();
  delete ini;
  return result;
}

int prefs_class::create_gdi_description(const char *printer) {
  // without administrator rights the shared folder is not ours to write: the background
  // service writes the description on request
  if (g_os->is_user_mode()) {
    log_two_lines("prefs_class::create_gdi_description: the background service must write the description of ",
                  printer ? printer : "");
    return RES_NOT_SUPPORTED;
  }
  // The object serves only to call gdi_options_to_qvp, and that result is passed on unchanged,
  // including 1 for a driver without options.
  qvfile_class *reader = new (std::nothrow) qvfile_class;
  if (!reader) return RES_NO_MEMORY;
  int result = reader->gdi_options_to_qvp(printer);
  delete reader;
  return result;
}

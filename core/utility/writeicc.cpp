/*
 * Writes an ICC profile that describes how the configured printer, paper and cartridge reproduce
 * colour. The colours come from the print pipeline itself: write_icc_profile starts a page whose
 * output is thrown away and copies the page's colour table. write_icc_file runs it once for the
 * paper white and once for each of three intents, and turns the results into lookup tables,
 * followed by a private tag with the profile data. Papers with their own measured profile take a
 * shorter way, where only the private data is added to a stored file. open has to come first,
 * since the configuration is read throughout.
 */
#include "core/utility/writeicc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/colour/cmm.h"
#include "core/config/icc.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "core/raster/pdrive.h"
#include "core/raster/table.h"

namespace {

const char copyright_text[] = "Kalmoor";
// Used both for the print passes and for the colour engine, so that the RGB values of the two mean
// the same.
const int working_space = 7;

// Takes the printer data of the pass and reports success, since only the colour table is wanted.
int32_t discard(const void *, uint32_t, void *) { return 0; }

// The cast cuts off the fraction, so callers add 0.5 to round: 254.6 arrives as 255.1 and gives
// 255, while 300 is limited to 255 and -7 to 0.
int clamp255(double v) {
  const int i = static_cast<int>(v);
  return i < 0 ? 0 : i > 255 ? 255 : i;
}

const char *safe(const char *s) { return s ? s : ""; }

}  // namespace

writeicc::writeicc() : configuration(nullptr), data_file(nullptr), writer(nullptr), engine(nullptr) {}

writeicc::~writeicc() {
  delete writer;
  delete engine;
}

// Both pointers are borrowed and must stay valid until close. With data null, write_icc_file
// builds the private data from the configuration itself.
int writeicc::open(prefs_class *config, const char *data) {
  configuration = config;
  data_file = data;
  return 0;
}

void writeicc::close() {
  configuration = nullptr;
  data_file = nullptr;
}

void writeicc::free_table(writeicc_table *t) {
  if (!t) return;
  for (int16_t *p : t->lab) delete[] p;
  delete t;
}

// Returns a table that the caller releases with free_table, or null on failure. It is a copy
// because the original is reached through the pdrive object, which is deleted before the return.
writeicc_table *writeicc::write_icc_profile(int space, int intent) {
  if (!configuration) return nullptr;
  pdrive *p = new (std::nothrow) pdrive();
  if (!p) return nullptr;
  p->init_access();
  orv_format(p->doc.description_name, sizeof p->doc.description_name, "%s", safe(configuration->get_item_text(QVI_DRIVER)));
  strcpy(p->doc.job_name, "test doc");
  strcpy(p->doc.user_name, "test user");
  p->doc.page_count = 1;
  p->doc.copies = 1;
  writeicc_table *copy = nullptr;
  if (p->begin_access_callback(discard, nullptr) != 0) {
    g_os->fatal("write_icc_profile: begin_access_callback failed - printer driver not found?");
    p->end_access();
    delete p;
    return nullptr;
  }
  if (p->begin_document() != 0) {
    g_os->fatal("write_icc_profile: begin_document failed");
    p->end_access();
    delete p;
    return nullptr;
  }
  // The adjustments are the same in each pass; only the space and the intent vary, so differences
  // between two tables of one configuration come from these alone.
  color_params adjust;
  memset(&adjust, 0, sizeof adjust);
  adjust.match_on = 1;
  adjust.brightness = adjust.contrast = adjust.gamma = adjust.ink = 100;
  adjust.yellow = adjust.magenta = adjust.cyan = adjust.black = 100;
  adjust.bw_threshold = 50;
  adjust.weight_red = 30, adjust.weight_green = 59, adjust.weight_blue = 11;
  adjust.enable_yellow = adjust.enable_magenta = adjust.enable_cyan = adjust.enable_black = 1;
  adjust.profile.measurement_condition = 2;
  adjust.profile.colorspace = space;
  adjust.profile.intent = intent;
  adjust.profile.daylight = 50;
  p->set_color_params(&adjust);
  p->page.page_number = 1;
  p->page.color_mode = 2;
  p->page.dithering = 2;
  p->page.cartridge_id = configuration->get_item_id(QVI_CARTRIDGE);
  p->page.paper_id = configuration->get_item_id(QVI_PAPER);
  p->set_input_mode(0);
  if (p->begin_page() != 0) {
    g_os->fatal("write_icc_profile: begin_page failed");
  } else {
    const preview_table *t = p->get_preview_table();
    const int g = t ? t->grid_size : 0;
    // Only a 17-step grid is accepted, because write_icc_file works with a fixed 17 x 17 x 17 =
    // 4913 entries and reads the table up to its last one.
    if (t && t->valid && g == 17 && t->entries >= g * g * g) {
      copy = new (std::nothrow) writeicc_table();
      if (copy) {
        copy->grid = g;
        copy->entries = g * g * g;
        for (int k = 0; k < 3; ++k) {
          copy->lab[k] = new (std::nothrow) int16_t[copy->entries];
          if (copy->lab[k]) memcpy(copy->lab[k], t->lab[k], sizeof(int16_t) * copy->entries);
        }
        // One missing channel makes the whole copy useless. free_table copes with the null
        // pointers, as delete[] ignores them.
        if (!copy->lab[0] || !copy->lab[1] || !copy->lab[2]) {
          free_table(copy);
          copy = nullptr;
        }
      }
    } else {
      g_os->errormessage("write_icc_profile: no page colour table");
    }
    // Belongs to a begin_page that succeeded, whereas the document and the access are ended in
    // either case.
    p->end_page();
  }
  p->end_document();
  p->end_access();
  delete p;
  return copy;
}

// Reads a whole file into a buffer that the caller frees with g_support->memfree. On failure the
// buffer is null and the length 0, so there is nothing to free.
int writeicc::read_payload(const char *path, char **buffer, int *length) {
  *buffer = nullptr;
  *length = 0;
  FILE *f = fopen(path, "rb");
  if (!f) return RES_NO_FILE;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (n < 0) {
    fclose(f);
    return RES_NO_FILE;
  }
  // The extra byte means that an empty file still asks for a block of one byte; it is not counted
  // in the length.
  char *b = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(n) + 1, "qvjob::update_ink(buffer)"));
  if (!b) {
    fclose(f);
    return RES_NO_MEMORY;
  }
  const size_t got = fread(b, 1, static_cast<size_t>(n), f);
  fclose(f);
  // Fewer bytes than the measured size count as a failure, so a partly read file never gets into a
  // profile.
  if (got != static_cast<size_t>(n)) {
    g_support->memfree(b);
    return RES_END_OF_DATA;
  }
  *buffer = b;
  *length = static_cast<int>(n);
  return 0;
}

// Writes names and ids of the driver, paper and cartridge to a temporary ini file. The path buffer
// receives the file's name, and the caller deletes the file after reading it.
int writeicc::write_internal_profile(char *path) {
  ini_class ini;
  if (ini.create() != 0) return RES_NO_MEMORY;
  ini.add_section("Internal_Profile");
  ini.add_item("Printer");
  ini.add_string(safe(configuration->get_item_text(QVI_DRIVER)));
  ini.add_item("DriverID");
  ini.add_int(configuration->get_item_value(QVI_PRINTERNUMBER));
  ini.add_item("PaperName");
  ini.add_string(safe(configuration->get_item_text(QVI_PAPER)));
  ini.add_item("PaperID");
  ini.add_int(configuration->get_item_id(QVI_PAPER));
  ini.add_item("CartridgeName");
  ini.add_string(safe(configuration->get_item_text(QVI_CARTRIDGE)));
  ini.add_item("CartridgeID");
  ini.add_int(configuration->get_item_id(QVI_CARTRIDGE));
  int rc = g_os->get_temp_filename(path);
  if (rc == 0) rc = ini.write(path);
  return rc;
}

// Writes the description of a measured paper as an ini file under a temporary name returned in
// path. If bit 4 of the profile state is clear, the measured data is copied in as well, from the
// paper's .qvr file in the configuration folder.
int writeicc::write_kalm_tag_ovprofile(char *path) {
  prefs_class *c = configuration;
  char profile[OS_PATH_SIZE];
  if (g_os->get_config_dir(profile) != 0) profile[0] = 0;
  char name[OS_PATH_SIZE];
  orv_format(name, sizeof name, "%s.qvr", safe(c->get_item_strval(QVI_PAPERFILE)));
  g_os->append_path(profile, name);
  g_os->errormessage("writeicc::write_kalm_tag_ovprofile: profile path is ");
  g_os->printlog_text(profile);
  ini_class out;
  if (out.create() != 0) return RES_NO_MEMORY;
  out.add_section("Orvantis_Profile");
  out.add_section("0000-0000-0000-0000");
  const struct {
    const char *key;
    const char *value;
  } texts[] = {{"Name", c->get_item_strval(QVI_PAPERFILE)},
               {"Paper", c->get_item_strval(QVI_PAPERNAME)},
               {"PaperMfg", c->get_item_strval(QVI_PAPERMANUFACTURER)},
               {"Ink", c->get_item_strval(QVI_PAPERINKNAME)},
               {"InkMfg", c->get_item_strval(QVI_PAPERINKMANUFACTURER)},
               {"Printer", c->get_item_strval(QVI_PAPERPRINTER)},
               {"User", "unknown"},
               {"Creationdate", c->get_item_strval(QVI_PAPERCREATIONDATE)}};
  for (const auto &t : texts) {
    out.add_item(t.key);
    out.add_string(safe(t.value));
  }
  char id[160];
  // The last of the five numbers packs two values: a QVI_PAPER3C of 1 and a QVI_PAPERMAXINK of 280
  // give 1280. They can be told apart only while the second stays below 1000.
  orv_format(id, sizeof id, "%d-%d-%d-%d-%d-0000-0000-0000-0000-0", c->get_item_value(QVI_PRINTERNUMBER),
             c->get_item_value(QVI_PAPERQUALITY), c->get_item_value(QVI_PAPERCLASS), c->get_item_value(QVI_PAPERCARTRIDGE),
             c->get_item_value(QVI_PAPER3C) * 1000 + c->get_item_value(QVI_PAPERMAXINK));
  out.add_item("IDString");
  out.add_string(id);
  out.add_item("DatafileVersion");
  out.add_int(c->get_item_value(QVI_PAPERDATAFILEVERSION));
  if ((c->get_item_value(QVI_PAPERPROFILESTATE) & 4) == 0) {
    ini_class in;
    if (in.open(profile) != 0 || in.find_section("Color_Profile") != 0) {
      g_os->errormessage("prefs:profile_set_datafile: no data found in profile");
      return RES_BAD_DATA;
    }
    int format = 1, numdata = -999;
    in.getitemint("Format", &format);
    in.getitemint("Numdata", &numdata);
    out.add_item("Format");
    out.add_int(format);
    out.add_item("Numdata");
    out.add_int(numdata);
    for (int k = 0;; ++k) {
      char key[32];
      orv_format(key, sizeof key, "Data%d", k);
      // The items are numbered without gaps, so the first missing key ends the copy. If Data0 is
      // already missing there is no data at all, which is an error.
      if (in.find_item(key) != 0) {
        if (k == 0) {
          g_os->errormessage("prefs:profile_set_datafile: no data found in profile");
          return RES_BAD_DATA;
        }
        break;
      }
      out.add_item(key);
      for (const char *p = in.first_param(); p; p = in.next_param()) out.add_string(p);
    }
  }
  int rc = g_os->get_temp_filename(path);
  if (rc == 0) rc = out.write(path);
  return rc;
}

int writeicc::write_icc_file(const char *output_path) {
  if (!configuration || !output_path) return RES_BAD_DATA;
  prefs_class *c = configuration;
  const int paper_id = c->get_item_id(QVI_PAPER);
  char temp[OS_PATH_SIZE];
  char *payload = nullptr;
  int length = 0;
  // Paper ids from 1000 up with bit 4 set use the stored .qvd file: the private data is written,
  // read back and appended to it under the output path, and no tables are computed.
  if (paper_id > 999 && (c->get_item_value(QVI_PAPERPROFILESTATE) & 4)) {
    int rc = write_kalm_tag_ovprofile(temp);
    if (rc) return rc;
    rc = read_payload(temp, &payload, &length);
    // The temporary file is removed before the result is tested, so it doesn't stay behind when
    // reading fails.
    g_os->delete_file(temp);
    if (rc) return rc;
    char measured[OS_PATH_SIZE], name[OS_PATH_SIZE];
    if (g_os->get_config_dir(measured) != 0) measured[0] = 0;
    orv_format(name, sizeof name, "%s.qvd", safe(c->get_item_strval(QVI_PAPERFILE)));
    g_os->append_path(measured, name);
    icc copier;
    rc = copier.file_append_kalm_tag(measured, output_path, length, payload);
    g_support->memfree(payload);
    return rc;
  }

  // An earlier call that returned early may have left these two objects; they are released here or
  // by the destructor.
  delete writer;
  delete engine;
  writer = new (std::nothrow) icc();
  engine = new (std::nothrow) cmm_class();
  if (!writer || !engine) return RES_NO_MEMORY;
  int rc = engine->setup_anyrgb(working_space, 12, 0);
  if (rc) return rc;
  rc = writer->create_file(output_path);
  if (rc) return rc;
  writeicc_table *first = write_icc_profile(working_space, 5);
  if (!first) {
    writer->close();
    return RES_BAD_DATA;
  }
  double W[3], D[3];
  // Entry 0 of the table is the unprinted paper, so W is the paper white. D is the XYZ of Lab 100,
  // 0, 0, the white that the tables below are scaled to. The entries hold hundredths: 9500 stands
  // for 95.0.
  cmm_class::lab_to_xyz(first->lab[0][0] / 100.0, first->lab[1][0] / 100.0, first->lab[2][0] / 100.0, W);
  cmm_class::lab_to_xyz(100, 0, 0, D);
  free_table(first);

  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  writer->set_date(static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1), static_cast<uint16_t>(t.tm_mday),
                   static_cast<uint16_t>(t.tm_hour), static_cast<uint16_t>(t.tm_min), static_cast<uint16_t>(t.tm_sec));
  char description[256];
  // Measured papers are named by maker and paper. For the others the cartridge is added only when
  // there are at least two to choose from.
  if (paper_id >= 1000)
    orv_format(description, sizeof description, "Orvantis %s %s/%s", safe(c->get_item_text(QVI_DRIVER)),
               safe(c->get_item_strval(QVI_PAPERMANUFACTURER)), safe(c->get_item_strval(QVI_PAPERNAME)));
  else if (c->get_itemval_count(QVI_CARTRIDGE) < 2)
    orv_format(description, sizeof description, "Orvantis %s %s", safe(c->get_item_text(QVI_DRIVER)),
               safe(c->get_item_text(QVI_PAPER)));
  else
    orv_format(description, sizeof description, "Orvantis %s %s/%s", safe(c->get_item_text(QVI_DRIVER)),
               safe(c->get_item_text(QVI_PAPER)), safe(c->get_item_text(QVI_CARTRIDGE)));
  writer->set_description(description);
  writer->set_copyright(copyright_text);
  writer->set_white_point(W[0] / 100, W[1] / 100, W[2] / 100);
  rc = writer->write_header();
  if (rc) {
    writer->close();
    return rc;
  }

  const int g = 17, n = g * g * g;
  uint8_t *l8 = new (std::nothrow) uint8_t[n], *a8 = new (std::nothrow) uint8_t[n], *b8 = new (std::nothrow) uint8_t[n];
  uint8_t *table = new (std::nothrow) uint8_t[3 * n];
  // Frees the four work tables on the early exit and after the last table; pointers whose
  // allocation failed are null and do no harm.
  auto release = [&]() {
    delete[] l8;
    delete[] a8;
    delete[] b8;
    delete[] table;
  };
  if (!l8 || !a8 || !b8 || !table) {
    release();
    writer->close();
    return RES_NO_MEMORY;
  }
  // the printed Lab of an RGB value through the pass's byte tables
  auto printed = [&](const double *rgb, double *lab) {
    // The byte tables are captured by reference, so this looks up whichever pass filled them last.
    // Bytes go back to Lab here: 255 becomes L 100, and 128 becomes 0 for a and b.
    const int r = clamp255(rgb[0] + 0.5), gg = clamp255(rgb[1] + 0.5), b = clamp255(rgb[2] + 0.5);
    lab[0] = g_support->interpolate_lut3d(r, gg, b, 255, l8, g) * 100.0 / 255;
    lab[1] = g_support->interpolate_lut3d(r, gg, b, 255, a8, g) - 128.0;
    lab[2] = g_support->interpolate_lut3d(r, gg, b, 255, b8, g) - 128.0;
  };
  // Spreads the 17 grid steps over L 0 to 100 and a and b from -128 to 127. No step falls on a
  // neutral colour exactly: step 8 gives 127.5 - 128 = -0.5.
  auto node_lab = [&](int i, int j, int k, double *lab) {
    lab[0] = i * 100.0 / (g - 1);
    lab[1] = j * 255.0 / (g - 1) - 128;
    lab[2] = k * 255.0 / (g - 1) - 128;
  };
  // The position is the number of the tag and the value is the intent of the print pass, so tag 1
  // is made with intent 5, the same one that gave the paper white.
  const int intents[3] = {1, 5, 4};
  for (int pass = 0; pass < 3 && rc == 0; ++pass) {
    writeicc_table *T = write_icc_profile(working_space, intents[pass]);
    if (!T) {
      rc = RES_BAD_DATA;
      break;
    }
    for (int k = 0; k < n; ++k) {
      // The pipeline's table starts at white, while these tables are looked up by RGB and start at
      // black, so the order is turned round: k = 0 reads entry 4912. An L of 5000 becomes 50 *
      // 2.55 + 0.5 = 128, and an a of 0 becomes 128.
      const int e = n - 1 - k;
      l8[k] = static_cast<uint8_t>(clamp255(T->lab[0][e] / 100.0 * 255 / 100 + 0.5));
      a8[k] = static_cast<uint8_t>(clamp255(T->lab[1][e] / 100.0 + 128 + 0.5));
      b8[k] = static_cast<uint8_t>(clamp255(T->lab[2][e] / 100.0 + 128 + 0.5));
    }
    double K[3];
    // The darkest entry with a and b set to 0, so that subtracting it removes lightness without
    // the black's own tint. It is scaled by D / W like the colours it is taken from.
    cmm_class::lab_to_xyz(T->lab[0][n - 1] / 100.0, 0, 0, K);
    for (int m = 0; m < 3; ++m) K[m] *= D[m] / W[m];
    free_table(T);
    const bool subtract_black = pass != 1;
    uint8_t *out = table;
    // Each Lab node is converted to working-space RGB, looked up as this printer would print it,
    // and converted back to RGB. The third index runs fastest, and the 4913 nodes fill the table
    // with three bytes each.
    for (int i = 0; i < g; ++i)
      for (int j = 0; j < g; ++j)
        for (int k = 0; k < g; ++k) {
          double lab[3], X[3], rgb[3], P[3], Y[3];
          node_lab(i, j, k, lab);
          cmm_class::lab_to_xyz(lab[0], lab[1], lab[2], X);
          engine->xyz_to_rgb(X[0], X[1], X[2], 0, rgb);
          printed(rgb, P);
          cmm_class::lab_to_xyz(P[0], P[1], P[2], Y);
          for (int m = 0; m < 3; ++m) {
            // Makes the colour relative to the paper: with W at 90 and D at 100 a value of 45
            // becomes 50. Anything brighter than the paper white is held at D, and black
            // subtraction stops at 0.
            Y[m] = Y[m] * D[m] / W[m];
            if (Y[m] > D[m]) Y[m] = D[m];
            if (subtract_black) {
              Y[m] -= K[m];
              if (Y[m] < 0) Y[m] = 0;
            }
          }
          double L[3], X2[3], out_rgb[3];
          cmm_class::xyz_to_lab(Y[0], Y[1], Y[2], L);
          cmm_class::lab_to_xyz(L[0], L[1], L[2], X2);
          engine->xyz_to_rgb(X2[0], X2[1], X2[2], 0, out_rgb);
          for (int m = 0; m < 3; ++m) *out++ = static_cast<uint8_t>(clamp255(out_rgb[m] + 0.5));
        }
    // Three channels in and three out. The tag has to be written before the loop below, which
    // fills the same buffer with the opposite direction.
    writer->set_clut(3, 3, g, table);
    rc = writer->write_lut_tag(pass, 1);
    if (rc) break;
    out = table;
    for (int i = 0; i < g; ++i)
      for (int j = 0; j < g; ++j)
        for (int k = 0; k < g; ++k) {
          double X[3], lab[3];
          // This direction uses only the working space and not the tables of the pass, so the
          // printer's behaviour enters through the Lab to RGB tables alone.
          engine->rgb_to_xyz(i * 255.0 / (g - 1), j * 255.0 / (g - 1), k * 255.0 / (g - 1), 0, X);
          cmm_class::xyz_to_lab(X[0], X[1], X[2], lab);
          *out++ = static_cast<uint8_t>(clamp255(lab[0] * 255 / 100 + 0.5));
          *out++ = static_cast<uint8_t>(clamp255(lab[1] + 128 + 0.5));
          *out++ = static_cast<uint8_t>(clamp255(lab[2] + 128 + 0.5));
        }
    writer->set_clut(3, 3, g, table);
    rc = writer->write_lut_tag(pass, 0);
  }
  // Builds a table with one output channel that tells how far the print misses each Lab node. The
  // byte tables still hold the last pass, intent 4, so the distance is measured against that one.
  if (rc == 0) {
    uint8_t *out = table;
    for (int i = 0; i < g; ++i)
      for (int j = 0; j < g; ++j)
        for (int k = 0; k < g; ++k) {
          double lab[3], X[3], rgb[3], P[3];
          node_lab(i, j, k, lab);
          cmm_class::lab_to_xyz(lab[0], lab[1], lab[2], X);
          engine->xyz_to_rgb(X[0], X[1], X[2], 0, rgb);
          printed(rgb, P);
          // The straight-line distance in Lab. Below 12 counts as a match and is stored as 0, 12.7
          // is stored as 12, and values above 255 are stored as 255.
          const double e = sqrt((lab[0] - P[0]) * (lab[0] - P[0]) + (lab[1] - P[1]) * (lab[1] - P[1]) +
                                (lab[2] - P[2]) * (lab[2] - P[2]));
          *out++ = static_cast<uint8_t>(e < 12 ? 0 : e > 255 ? 255 : static_cast<int>(e));
        }
    writer->set_clut(3, 1, g, table);
    rc = writer->write_lut_tag(0, 2);
  }
  release();
  if (rc == 0) {
    // A data file named in open is the caller's and is left in place; only the file generated here
    // is deleted after reading.
    const bool own = data_file == nullptr;
    if (own) rc = write_internal_profile(temp);
    if (rc == 0) rc = read_payload(own ? temp : data_file, &payload, &length);
    if (own) g_os->delete_file(temp);
    if (rc == 0) {
      rc = writer->write_private_tag(length, payload, "orvn");
      g_support->memfree(payload);
    }
  }
  // The file is finished only if all tags were written, but it is closed in either case.
  if (rc == 0) rc = writer->finish_file();
  writer->close();
  delete writer;
  delete engine;
  writer = nullptr;
  engine = nullptr;
  return rc;
}

// The profile files of the configuration directory as the reader uses them while
// printing: input colour spaces, a user paper's profile as the colour-match source, its
// patch-sample table, the stored Windows DEVMODE and the linearization data.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/config/qvfile.h"
#include "core/config/profile_stage.h"
#include "core/config/status.h"
#include "core/config/qvfile_match_util.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

using namespace qvmatch;

namespace {

// The position is the colour space number that get_input_profile() receives, so number 5 gives
// "srgb.icc". A reordered list would change the meaning of stored numbers, and a longer one needs
// the 0 to 7 range check there widened too.
const char *const rgb_spaces[] = {"apple", "cie", "ntsc1953", "pal", "smptec", "srgb", "wide", "eci"};
// Indexed the same way: 0 is euro, 1 is swop and 2 is toyo. scan_colorspaces() offers these ids as
// Euro, USA and Japan, so both lists have to keep the same order.
const char *const cmyk_spaces[] = {"euro", "swop", "toyo"};

// The text is handed over as its own argument and is not made part of a format string. A null text
// is logged as an empty one.
void log_line_with_text(const char *first, const char *text) {
  g_os->printlog_text(first);
  g_os->printlog_text(text ? text : "");
  g_os->printlogfile("");
}

// ConfigDir, the base name and the extension; the base name is kept inside the folder.
void config_file_path(char *out, const char *base, const char *extension) {
  char name[OS_PATH_SIZE];
  size_t n = 0;
  // The bytes are read as unsigned so that characters from 128 up do not count as control
  // characters in the test below. Stopping at n + 8 leaves eight bytes, enough for a
  // four-character extension such as ".qvd" and the terminating zero; a longer base name is cut.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(base ? base : ""); *p && n + 8 < sizeof name;
       ++p) {
    unsigned char c = *p;
    // With the separators replaced the name can no longer lead into another directory: "../x"
    // becomes ".._x".
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' || c == '|' || c == OS_PATH_SEP) c = '_';
    name[n++] = static_cast<char>(c);
  }
  name[n] = 0;
  g_support->safe_strcat(name, extension, sizeof name);
  profile_stage_read_path(name, out);
}

// The terminating zero gives -1 as well, so parse_hex_fields() stops at the end of a short text
// and does not read past it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// count fields of width hex digits each; 0, or 1 when a character is no hex digit
int parse_hex_fields(const char *text, int count, int width, uint32_t *out) {
  // The fields follow each other without separators, so field f starts at f * width. "0A1F" read
  // as two fields of width 2 gives 10 and 31, and as one field of width 4 it gives 2591. On a bad
  // digit the fields before it have already been written to out.
  for (int f = 0; f < count; ++f) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
      int d = hex_digit(text[f * width + k]);
      if (d < 0) return 1;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    out[f] = v;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- input colour spaces

int qvfile_class::get_user_input_profile(int cmyk, int number, char *path_out) {
  // A built-in number returns success with path_out untouched, so the result alone does not tell
  // whether a path was written; the caller has to look at the number as well.
  if (number < DESC_USER_NUMBER) return 0;
  if (!profiles_list || !profiles_list->get_file()) {
    g_os->errormessage("qvfile::get_input_profile: external input profile but no profiles.lst");
    return RES_NO_FILE;
  }
  char section[32];
  // The same section names, "RGB" or "CMYK" and a number, are the ones scan_colorspaces()
  // collects, so the id it stores leads back to its section here.
  orv_format(section, sizeof section, cmyk ? "CMYK%d" : "RGB%d", number);
  if (profiles_list->find_section(section) != 0) {
    g_os->errormessage("qvfile::get_input_profile: input color space not found");
    return RES_BAD_DATA;
  }
  profiles_list->set_name("qvfile::get_input_profile");
  const char *file = profiles_list->getitemstring("File");
  if (!file) {
    g_os->errormessage("qvfile::get_input_profile: input color space filename not found");
    return RES_BAD_DATA;
  }
  // The result is a complete path in the configuration directory, while get_input_profile() gives
  // only a file name.
  config_file_path(path_out, file, ".qvd");
  return 0;
}

// Gives a file name without a directory: "<File>.qvd" from profiles.lst for a user space,
// "<space>.icc" from the tables above for a built-in one. It opens profiles.lst itself, so it does
// not depend on profiles_list being loaded. name_out must have room for OS_PATH_SIZE bytes.
int qvfile_class::get_input_profile(int cmyk, int number, char *name_out) {
  if (number >= DESC_USER_NUMBER) {
    char list_path[OS_PATH_SIZE];
    profile_stage_read_path("profiles.lst", list_path);
    ini_class list;
    if (cfg_open_list(&list, list_path) != 0) {
      g_os->errormessage("qvfile_class::open_description_file: could not open profiles.lst");
      log_line_with_text("", list_path);
      return RES_NO_FILE;
    }
    if (!has_list_header(&list, list_path, "Quillverse_Profile_List")) return RES_BAD_DATA;
    char section[32];
    orv_format(section, sizeof section, cmyk ? "CMYK%d" : "RGB%d", number);
    if (list.find_section(section) != 0) {
      g_os->errormessage("qvfile::get_input_profile: input color space not found");
      return RES_BAD_DATA;
    }
    const char *file = opt_text(&list, "File");
    if (!file) {
      g_os->errormessage("qvfile::get_input_profile: input color space filename not found");
      return RES_BAD_DATA;
    }
    char base[OS_PATH_SIZE];
    size_t n = 0;
    // The limit n + 5 reserves exactly the five bytes that ".qvd" and its terminating zero take.
    // Both kinds of slash become underscores so that the result stays a plain file name.
    for (const char *p = file; *p && n + 5 < sizeof base; ++p) base[n++] = (*p == '/' || *p == '\\') ? '_' : *p;
    base[n] = 0;
    g_support->safe_strcat(base, ".qvd", sizeof base);
    g_support->safe_strcpy(name_out, base, OS_PATH_SIZE);
    return 0;
  }
  if (cmyk) {
    // The number is used as an index below, so this range has to match the three entries of
    // cmyk_spaces.
    if (number < 0 || number > 2) {
      g_os->errormessage("qvfile::get_input_profile: cmyk id %d out of range", number);
      return RES_NO_FILE;
    }
    orv_format(name_out, OS_PATH_SIZE, "%s.icc", cmyk_spaces[number]);
    return 0;
  }
  // Matches the eight entries of rgb_spaces: 3 gives "pal.icc", while 8 is refused before it can
  // index past the end.
  if (number < 0 || number > 7) {
    g_os->errormessage("qvfile::get_input_profile: rgb id %d out of range", number);
    return RES_NO_FILE;
  }
  orv_format(name_out, OS_PATH_SIZE, "%s.icc", rgb_spaces[number]);
  return 0;
}

// ---------------------------------------------------------------- the page's colour source

int qvfile_class::open_color_profile() {
  // The colour-match file is opened for a user paper too; only match.source then moves on to the
  // paper's own profile. When opening that profile fails, match.source still points to the
  // colour-match file.
  int result = open_colormatch_file(match.page.matchtable);
  if (result != 0) return result;
  match.source = colormatch_file;
  if (match.page.paper_id >= DESC_USER_NUMBER) {
    char profile_path[OS_PATH_SIZE];
    config_file_path(profile_path, match.page.match_file, ".qvr");
    g_os->printlog_text("Profile: ");
    g_os->printlog_text(profile_path);
    g_os->printlogfile("");
    // The object is on the heap because match.profile_file refers to it after this function has
    // returned. Until it is stored there, each error exit has to delete it. The nothrow form turns
    // a lack of memory into a return code.
    ini_class *profile = new (std::nothrow) ini_class;
    if (!profile) return RES_NO_MEMORY;
    result = profile->open(profile_path);
    if (result != 0) {
      delete profile;
      g_os->errormessage("qvfile_class::open_color_profile: could not open file");
      return result;
    }
    // Either section name marks a valid profile, and the second is looked up only when the first
    // is absent. get_patchsample_table() selects no section of its own, so it depends on the one
    // selected before it is called.
    if (profile->find_section("Orvantis_Profile") != 0 && profile->find_section("Quillverse_Profile") != 0) {
      delete profile;
      g_os->errormessage("qvfile_class::open_color_profile: wrong file contents");
      return 1;
    }
    match.profile_file = profile;
    match.source = profile;
  }
  return load_colormatch_curves();
}

// ---------------------------------------------------------------- patch samples

int qvfile_class::get_patchsample_table(colormatch_table *t) {
  // Three outcomes return 0, and t->kind tells them apart: 3 for an ICC file whose path is in
  // printer_profile, 2 for patches read from the table lines, 4 for a source with neither. Without
  // a match.source the colour-match file is read.
  ini_class *ini = match.source ? match.source : colormatch_file;
  if (!ini || !t) return 1;
  ini->set_name("qvfile_class::get_patchsample_table");
  const char *name = opt_text(ini, "Name");
  if (name) log_line_with_text("qvfile::get_patchsample_table: paper=", name);

  // Preset because the count returned by read_ints() is not looked at: a limit that the file does
  // not give must already have its value.
  int32_t max_ink[2] = {300, 0};
  read_ints(ini, "ProfileMaxInk", max_ink, 2);
  t->max_ink = static_cast<uint16_t>(max_ink[0]);
  t->max_ink2 = static_cast<uint16_t>(max_ink[1]);
  t->profile_3c = static_cast<uint16_t>(opt_int(ini, "Profile3C", 0));
  t->profile_hint = static_cast<uint16_t>(opt_int(ini, "ProfileHint", 0));
  t->profile_datafile_version = static_cast<uint16_t>(opt_int(ini, "DatafileVersion", 1));
  struct default_key {
    const char *item;
    int def;
    uint16_t *field;
    const char *message;
  };
  // Each message is used as a format with the default as its one argument, so a new row needs
  // exactly one %d in its text.
  const default_key defaults[] = {
      {"DefaultMaxInk", 300, &t->default_max_ink, "table::get_patchsample_struct: default_max_ink set to default %d"},
      {"DefaultBrightInk", 100, &t->default_bright_ink,
       "table::get_patchsample_struct: default_bright_ink set to default %d"},
      {"DefaultBlackStart", 75, &t->default_black_start,
       "table::get_patchsample_struct: default_black_start set to default %d"},
      {"DefaultBlackAdd", 50, &t->default_black_add,
       "table::get_patchsample_struct: default_black_add set to default %d"},
  };
  // The default is taken when the item is absent and also when its value is no number. Only a
  // default is logged; a value from the file is stored silently.
  for (const auto &d : defaults) {
    int v = 0;
    if (ini->find_item(d.item) == 0 && ini->first_int(&v) == 0) {
      *d.field = static_cast<uint16_t>(v);
    } else {
      *d.field = static_cast<uint16_t>(d.def);
      g_os->printlogfile(d.message, d.def);
    }
  }

  // the profile's own limits for the engine
  t->ink_limit = t->default_max_ink;
  // These copies must follow the loop, which settles each value, and come before the ICC branch,
  // whose early return would otherwise leave the engine limits unset.
  t->light_ink_limit = t->default_bright_ink;
  t->ucr_up = t->default_black_start;
  t->ucr_add = t->default_black_add;

  // An ICC file name takes precedence: the function returns in this branch, so Greyprofile,
  // Numdata and the patch lines are not looked at.
  const char *icc = opt_text(ini, "ICCfilename");
  if (icc && icc[0]) {
    log_line_with_text("qvfile::get_patchsample_table: table.type=icc file=", icc);
    t->kind = 3;
    t->num_measured_patches = 0;
    char candidate[OS_PATH_SIZE];
    candidate[0] = 0;
    // When found_in_oem is set, the copy in the OEM directory is tried first. If stat() does not
    // find it, the path is emptied again, which is the sign for the lookup in the configuration
    // directory below.
    if (found_in_oem) {
      char base[OS_PATH_SIZE];
      size_t n = 0;
      // Same limit as in get_input_profile(): five bytes stay free for ".qvd" and the terminating
      // zero.
      for (const char *p = icc; *p && n + 5 < sizeof base; ++p) base[n++] = (*p == '/' || *p == '\\') ? '_' : *p;
      base[n] = 0;
      g_support->safe_strcat(base, ".qvd", sizeof base);
      g_os->get_oem_dir(candidate);
      g_os->append_path(candidate, oem_dir);
      g_os->append_path(candidate, base);
      struct stat st;
      if (stat(candidate, &st) != 0) candidate[0] = 0;
    }
    if (!candidate[0]) config_file_path(candidate, icc, ".qvd");
    g_support->safe_strcpy(t->printer_profile, candidate, sizeof t->printer_profile);
    return 0;
  }

  t->grey_profile_mode = opt_int(ini, "Greyprofile", 0);
  if (t->grey_profile_mode != 0) {
    int32_t values[ACCESS_CURVE_POINTS];
    int n = read_ints(ini, "LValues_Grey", values, ACCESS_CURVE_POINTS);
    t->grey_lvalues.count = static_cast<int16_t>(n);
    for (int i = 0; i < n; ++i) t->grey_lvalues.value[i] = static_cast<int16_t>(values[i]);
    n = read_ints(ini, "Density_Grey", values, ACCESS_CURVE_POINTS);
    t->grey_densities.count = static_cast<int16_t>(n);
    for (int i = 0; i < n; ++i) t->grey_densities.value[i] = static_cast<int16_t>(values[i]);
    // One usable curve is enough to keep the grey mode. It is dropped only when both curves have
    // fewer than two points: 1 and 0 points switch it off, 9 and 0 points do not.
    if (t->grey_lvalues.count < 2 && t->grey_densities.count < 2) t->grey_profile_mode = 0;
  }

  // A source without Numdata is a valid one without patches and ends with kind 4. A Numdata item
  // that is present but empty, negative or not a number is an error instead.
  if (ini->find_item("Numdata") != 0) {
    g_os->printlogfile("qvfile_class::get_patchsample_table: item 'numdata' not found");
    t->kind = 4;
    t->num_measured_patches = 0;
    t->printer_profile[0] = 0;
    return 0;
  }
  int count = 0;
  const char *count_text = ini->first_param();
  if (!count_text || ini->first_int(&count) != 0 || count < 0) {
    g_os->errormessage("qvfile_class::get_colormatch_table: param 'numdata' not found");
    return 1;
  }
  if (count > 0xFFFF) {
    // the patch count is a 16-bit field
    g_os->errormessage("qvfile_class::get_colormatch_table: param 'numdata' not found");
    return 1;
  }
  // The table may still hold the patches of an earlier read. They are released only once the new
  // count has passed its checks, and pointer and count are reset together, so a failed allocation
  // leaves an empty table and no dangling pointer.
  if (t->measured_patches) g_support->memfree(t->measured_patches);
  t->measured_patches = nullptr;
  t->num_measured_patches = 0;
  if (count > 0) {
    // The product stays within 32 bits because count has been limited to 65535 above.
    uint32_t bytes = static_cast<uint32_t>(count) * sizeof(measured_patch);
    t->measured_patches = static_cast<measured_patch *>(g_support->newmem(bytes, "qvfile::get_patchsamp(patch)"));
    if (!t->measured_patches) {
      g_os->errormessage("qvfile::get_patchsample_table: out of memory");
      return RES_NO_MEMORY;
    }
    // The correction bytes rely on this: they stay 0 when the source has no M0Data lines.
    memset(t->measured_patches, 0, bytes);
  }
  char item[32];
  int stored = 0;
  // The number of patches per line is free, and lines are read until count patches are stored.
  // With Numdata 10 and four patches per line, Data0, Data1 and Data2 are read. A gap in the
  // numbering before that is an error.
  for (int line = 0; stored < count; ++line) {
    orv_format(item, sizeof item, "Data%d", line);
    if (ini->find_item(item) != 0) {
      g_os->errormessage("qvfile_class::get_patchsample_table: missing table line");
      return 1;
    }
    for (const char *p = ini->first_param(); p; p = ini->next_param()) {
      uint32_t bytes[7], words[9];
      // The 50 characters are 7 fields of 2 digits (six inks and the kind) and, from offset 14, 9
      // fields of 4 digits: 14 + 36. The length is tested first, so the parsing stays inside the
      // text.
      if (strlen(p) != 50 || parse_hex_fields(p, 7, 2, bytes) != 0 || parse_hex_fields(p + 14, 9, 4, words) != 0) {
        g_os->errormessage("qvfile_class::get_patchsample_table: missing table data");
        return RES_BAD_DATA;
      }
      // Surplus entries on the last line are still checked for their format but not stored, which
      // keeps the writes inside the allocated array.
      if (stored >= count) continue;
      measured_patch *patch = &t->measured_patches[stored++];
      for (int k = 0; k < 6; ++k) patch->ink[k] = static_cast<uint8_t>(bytes[k]);
      patch->kind = static_cast<uint8_t>(bytes[6]);
      // The words are signed 16-bit values in two's complement: FF38 is 65336 as an unsigned
      // number and becomes -200.
      for (int k = 0; k < 9; ++k) patch->xyz[k] = static_cast<int16_t>(static_cast<uint16_t>(words[k]));
    }
  }
  // Set only after all patches have been read, so a failure in the lines above leaves a count of 0
  // and not a partly filled table that looks complete.
  t->num_measured_patches = static_cast<uint16_t>(count);
  // The M0Data lines are optional, but once M0Data0 exists they have to cover all count patches.
  // stored starts again at 0, so the nth entry here belongs to the nth patch read above.
  if (ini->find_item("M0Data0") == 0) {
    g_os->printlogfile("qvfile_class::get_patchsample_table: reading M0Data table lines");
    stored = 0;
    for (int line = 0; stored < count; ++line) {
      orv_format(item, sizeof item, "M0Data%d", line);
      if (ini->find_item(item) != 0) {
        g_os->errormessage("qvfile_class::get_patchsample_table: missing M0Data table line");
        return 1;
      }
      for (const char *p = ini->first_param(); p; p = ini->next_param()) {
        uint32_t m0[9];
        // 18 characters are nine fields of two digits, one for each correction byte.
        if (strlen(p) != 18 || parse_hex_fields(p, 9, 2, m0) != 0) {
          g_os->errormessage("qvfile_class::get_patchsample_table: missing M0Data table data");
          return RES_BAD_DATA;
        }
        if (stored >= count) continue;
        measured_patch *patch = &t->measured_patches[stored++];
        for (int k = 0; k < 9; ++k) patch->correction[k] = static_cast<uint8_t>(m0[k]);
      }
    }
  }
  t->kind = 2;
  return 0;
}

// ---------------------------------------------------------------- stored DEVMODE

int qvfile_class::get_windows_devmode(int number, unsigned char **devmode, int32_t *public_len,
                                      int32_t *private_len) {
  // Cleared here although read_devmode() does the same, because the error exits below leave before
  // that call and the caller must not find an old pointer.
  if (devmode) *devmode = nullptr;
  char list_path[OS_PATH_SIZE];
  profile_stage_read_path("profiles.lst", list_path);
  ini_class list;
  if (cfg_open_list(&list, list_path) != 0) {
    g_os->errormessage("qvfile::get_windows_devmode: could not open profiles.lst");
    return RES_BAD_DATA;
  }
  if (!has_list_header(&list, list_path, "Quillverse_Profile_List")) return RES_BAD_DATA;
  char section[32];
  orv_format(section, sizeof section, "Profile%d", number);
  if (list.find_section(section) != 0) {
    g_os->errormessage("qvfile::get_windows_devmode: no entry Profile%d", number);
    return RES_BAD_DATA;
  }
  const char *file = opt_text(&list, "File");
  if (!file) {
    g_os->errormessage("qvfile::get_windows_devmode: no File entry in Profile%d", number);
    return RES_BAD_DATA;
  }
  char profile_path[OS_PATH_SIZE];
  config_file_path(profile_path, file, ".qvr");
  ini_class profile;
  if (profile.open(profile_path) != 0) {
    g_os->errormessage("qvfile::get_windows_devmode: no profile file");
    log_line_with_text("", file);
    return RES_BAD_DATA;
  }
  return read_devmode(&profile, devmode, public_len, private_len);
}

// Decodes the public and the private part into one block, private directly behind public. On
// success the caller owns the block, which comes from g_support->newmem(), and gets the two
// lengths. With a null devmode the data is still decoded, but only the lengths are handed out. A
// failure leaves the lengths unwritten.
int qvfile_class::read_devmode(ini_class *profile_file, unsigned char **devmode, int32_t *public_len,
                               int32_t *private_len) {
  if (devmode) *devmode = nullptr;
  ini_class &profile = *profile_file;
  if (profile.find_section("Devmode") != 0) {
    g_os->errormessage("qvfile::get_windows_devmode: no devmode section found");
    return 1;
  }
  int pub = 0, priv = 0;
  if (profile.find_item("PublicLen") != 0 || profile.first_int(&pub) != 0) {
    g_os->errormessage("qvfile::get_windows_devmode: no public_len found");
    return 1;
  }
  if (profile.find_item("PrivateLen") != 0 || profile.first_int(&priv) != 0) {
    g_os->errormessage("qvfile::get_windows_devmode: no private_len found");
    return 1;
  }
  // a DEVMODE is at most two 64 KiB parts; anything else is no stored DEVMODE
  if (pub < 0 || priv < 0 || pub > 0xFFFF || priv > 0xFFFF) {
    g_os->errormessage("qvfile::get_windows_devmode: no public_len found");
    return 1;
  }
  uint32_t total = static_cast<uint32_t>(pub) + static_cast<uint32_t>(priv);
  // With both lengths 0 one byte is still requested, so a successful call gives a non-null pointer
  // even for an empty DEVMODE.
  unsigned char *buffer = static_cast<unsigned char *>(g_support->newmem(total ? total : 1, "qvfile::get_windows_d(d)"));
  if (!buffer) {
    g_os->errormessage("qvfile::get_windows_devmode: no mem for devmode");
    return RES_NO_MEMORY;
  }
  memset(buffer, 0, total ? total : 1);
  struct part {
    const char *prefix;
    uint32_t offset;
    uint32_t length;
    const char *no_line;
    const char *no_data;
    const char *bad;
  };
  // The offset of the private part is the public length: with 220 public and 1000 private bytes it
  // fills bytes 220 to 1219.
  const part parts[2] = {
      {"PublicData", 0, static_cast<uint32_t>(pub), "qvfile_class::get_patchsample_table: missing PublicData table line",
       "qvfile_class::get_patchsample_table: missing PublicData table data",
       "qvfile::get_windows_devmode: public devmode base64 decoding error"},
      {"PrivateData", static_cast<uint32_t>(pub), static_cast<uint32_t>(priv),
       "qvfile_class::get_patchsample_table: missing PrivateData table line",
       "qvfile_class::get_patchsample_table: missing PrivateData table data",
       "qvfile::get_windows_devmode: private devmode base64 decoding error"},
  };
  char item[32];
  g_support->base64_init();
  for (const auto &pt : parts) {
    uint32_t filled = 0;
    // Numbered lines are decoded one behind the other until the part is full. For a length of 100
    // and lines of 48 bytes, filled goes 48, 96 and then 100 with a last line of 4 bytes. A part
    // of length 0 needs no line at all.
    for (int line = 0; filled < pt.length; ++line) {
      orv_format(item, sizeof item, "%s%d", pt.prefix, line);
      int result = 0;
      const char *text = nullptr;
      if (profile.find_item(item) != 0) {
        g_os->errormessage(pt.no_line);
        result = 1;
      } else if (!(text = profile.first_param())) {
        g_os->errormessage(pt.no_data);
        result = RES_BAD_DATA;
      } else {
        // size goes in as the room left in this part and comes back as the number of bytes
        // decoded, by which filled advances.
        uint32_t size = pt.length - filled;
        result = g_support->base64_decode(text, static_cast<uint32_t>(strlen(text)), buffer + pt.offset + filled, &size);
        if (result != 0) g_os->errormessage(pt.bad);
        filled += size;
      }
      if (result != 0) {
        g_support->memfree(buffer);
        return result;
      }
    }
  }
  if (devmode) *devmode = buffer;
  else g_support->memfree(buffer);
  if (public_len) *public_len = pub;
  if (private_len) *private_len = priv;
  return 0;
}

// ---------------------------------------------------------------- linearization

int qvfile_class::read_linearization(ini_class *ini, linearization_record *record, int section_flag) {
  // With section_flag set, the Linearization section is selected and must have a Linmode item.
  // Without it the items come from the section already selected, and record->mode is used as it
  // stands, so the caller has to set it beforehand.
  if (!ini || !record) return 1;
  if (section_flag && ini->find_section("Linearization") != 0) {
    g_os->errormessage("qvfile::read_linearization: no linearization section found");
    return 1;
  }
  if (ini->find_item("Channels") != 0) {
    g_os->errormessage("qvfile::read_linearization: item channels not found");
    return 1;
  }
  // The channel names are needed again as the endings of the item names below, since record keeps
  // only their codes. Each has room for three characters and the terminating zero.
  char letters[ACCESS_MAX_CHANNELS][4];
  record->channel_count = 0;
  for (const char *p = ini->first_param(); p && record->channel_count < ACCESS_MAX_CHANNELS; p = ini->next_param()) {
    int ink = entry_ink(p);
    g_support->safe_strcpy(letters[record->channel_count], p, sizeof letters[0]);
    // An unknown name is stored as 0xFF, because the field is an unsigned byte and cannot hold -1.
    // The channel still counts, so kinds, names and curves keep the same index.
    record->channel_kinds[record->channel_count++] = static_cast<uint8_t>(ink < 0 ? 0xFF : ink);
  }
  record->dtf_count = 0;
  if (ini->find_item("DTF_Channels") == 0) {
    for (const char *p = ini->first_param(); p && record->dtf_count < ACCESS_MAX_CHANNELS; p = ini->next_param()) {
      int ink = entry_ink(p);
      record->dtf_kinds[record->dtf_count++] = static_cast<uint8_t>(ink < 0 ? 0xFF : ink);
    }
  }
  if (section_flag) {
    const char *mode = opt_text(ini, "Linmode");
    if (ini->find_item("Linmode") != 0) {
      g_os->errormessage("qvfile::read_linearization: item linmode not found");
      return 1;
    }
    // A Linmode without a value or with an unknown one counts as gamma; only a missing item is an
    // error. Upper and lower case are not distinguished.
    record->mode = QVFILE_LIN_GAMMA;
    if (mode && g_support->stricmp(mode, "Hvalues") == 0) record->mode = QVFILE_LIN_HVALUES;
    if (mode && g_support->stricmp(mode, "Density") == 0) record->mode = QVFILE_LIN_DENSITY;
    if (mode && g_support->stricmp(mode, "LValues") == 0) record->mode = QVFILE_LIN_LVALUES;
  }
  char key[48];
  // The common Gamma goes to all channels first, and Gamma_<channel> then replaces it: Gamma 100
  // with Gamma_K 120 gives 120 for K and 100 for the others. A channel with neither keeps the
  // value already in the record.
  if (record->mode == QVFILE_LIN_GAMMA) {
    int v = 0;
    if (ini->find_item("Gamma") == 0 && ini->first_int(&v) == 0)
      for (int i = 0; i < record->channel_count; ++i) record->gamma[i] = static_cast<int16_t>(v);
    for (int i = 0; i < record->channel_count; ++i) {
      orv_format(key, sizeof key, "Gamma_%s", letters[i]);
      if (ini->find_item(key) == 0 && ini->first_int(&v) == 0) record->gamma[i] = static_cast<int16_t>(v);
    }
    return 0;
  }
  const char *base = record->mode == QVFILE_LIN_LVALUES   ? "LValues"
                     : record->mode == QVFILE_LIN_DENSITY ? "Density"
                                                          : "HValues";
  for (int i = 0; i < record->channel_count; ++i) {
    orv_format(key, sizeof key, "%s_%s", base, letters[i]);
    // Unlike a gamma value, a curve has no common fallback: one channel without its item, such as
    // Density_K in density mode, fails the whole read. The channels before it are already filled
    // by then.
    if (ini->find_item(key) != 0) {
      g_os->errormessage("qvfile::read_linearization: linearization curves for printmode not found");
      log_line_with_text("", key);
      return 1;
    }
    int32_t values[ACCESS_CURVE_POINTS];
    int n = read_ints(ini, key, values, ACCESS_CURVE_POINTS);
    record->value_count[i] = static_cast<int16_t>(n);
    for (int k = 0; k < n; ++k) record->values[i][k] = static_cast<int16_t>(values[k]);
  }
  return 0;
}

// The colour-match file of a cartridge (".qvm"): opening it once per job, the
// colour-match table of a paper, and the curves and channel information of a print mode.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/config/qvfile.h"
#include "core/config/qvfile_match_util.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

using namespace qvmatch;

// ---------------------------------------------------------------- the page state

qvfile_match_state::qvfile_match_state()
    : profile_file(nullptr),
      source(nullptr),
      cache(nullptr),
      cache_size(-1),
      cache_mtime(0),
      cache_inode(0),
      cache_loads(0),
      doc_valid(0) {
  // Zeroing the pointers in table matters beyond tidiness: free_curves and the destructor decide
  // by null tests which planes and patches to release.
  cache_path[0] = 0;
  memset(&doc, 0, sizeof doc);
  memset(&page, 0, sizeof page);
  memset(&table, 0, sizeof table);
  memset(&curves, 0, sizeof curves);
  memset(&dither, 0, sizeof dither);
  memset(curve_names, 0, sizeof curve_names);
  // Both ink totals start at 300 rather than zero, the same figure that get_colormatch_table puts
  // back before it reads a table.
  table.max_ink = 300;
  table.ink_limit = 300;
}

// The state owns profile_file, the cached parse and the table's buffers. The source pointer is
// merely borrowed from one of the open files, so it is not deleted here.
qvfile_match_state::~qvfile_match_state() {
  delete profile_file;
  delete cache;
  // The planes and patches came from g_support's allocator and have to go back to it. When that
  // object no longer exists they are left alone.
  if (!g_support) return;
  for (auto &plane : table.planes)
    if (plane) g_support->memfree(plane);
  if (table.measured_patches) g_support->memfree(table.measured_patches);
}

// ---------------------------------------------------------------- opening and closing

namespace {

// Returns 0 and fills the three values, or returns 1 and leaves them untouched when stat fails.
// The time is joined into one nanosecond count, so 2 seconds and 5 nanoseconds become 2000000005,
// and two saves within the same second can still differ.
int file_identity(const char *path, int64_t *size, int64_t *mtime, uint64_t *inode) {
  struct stat st;
  if (stat(path, &st) != 0) return 1;
  *size = static_cast<int64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  *inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

// A file name made from a description's text, kept inside its folder.
void safe_base_name(char *out, const char *name, size_t size) {
  size_t n = 0;
  // A null name gives an empty result. The test on n + 1 keeps one byte for the terminator, so a
  // longer name is cut. Reading through unsigned char keeps bytes of 128 and above from counting
  // as control characters.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : ""); *p && n + 1 < size; ++p) {
    unsigned char c = *p;
    // Separators and control characters become underscores one for one, so "a/b:c" turns into
    // "a_b_c" and the length stays the same.
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' || c == '|' || c == OS_PATH_SEP) c = '_';
    out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
}

}  // namespace

// Leaves colormatch_file pointing at the parsed file, which match.cache owns. A failed parse
// leaves colormatch_file null, because free_match_data has cleared it. A file that parses but
// lacks the marker section stays open and cached although the result is 1, so callers must go by
// the return value.
int qvfile_class::open_colormatch_file(const char *name) {
  // the files of the last page go; the parsed file stays for the next
  free_match_data();
  char file_name[OS_PATH_SIZE];
  // The four bytes held back are for the extension: the longest name plus ".qvm" and the
  // terminator fills the buffer exactly.
  safe_base_name(file_name, name, sizeof file_name - 4);
  g_support->safe_strcat(file_name, ".qvm", sizeof file_name);
  colormatch_dir(colormatch_path);
  g_os->append_path(colormatch_path, file_name);

  // the pages of a job ask for the same file again and again: a file that has not
  // changed since it was parsed is taken from the cache
  int64_t size = -1, mtime = 0;
  uint64_t inode = 0;
  // When the file's identity cannot be read, the cache is bypassed and opening is still tried, so
  // the error reported is that of the parser.
  int known = file_identity(colormatch_path, &size, &mtime, &inode) == 0;
  // All four marks must agree. The inode catches a file that was replaced by another with the same
  // path, size and time.
  if (known && match.cache && strcmp(match.cache_path, colormatch_path) == 0 && match.cache_size == size &&
      match.cache_mtime == mtime && match.cache_inode == inode) {
    colormatch_file = match.cache;
  } else {
    // The old parse can be deleted here because free_match_data has already dropped
    // colormatch_file and match.source, which may have pointed to it. Clearing the path keeps the
    // size and time left behind from matching later.
    delete match.cache;
    match.cache = nullptr;
    match.cache_path[0] = 0;
    ini_class *ini = new (std::nothrow) ini_class;
    if (!ini) return RES_NO_MEMORY;
    int result = ini->open(colormatch_path);
    if (result != 0) {
      delete ini;
      g_os->errormessage("qvfile_class::open_colormatch_file: could not open file");
      g_os->printlog_text(colormatch_path);
      g_os->printlogfile("");
      return result;
    }
    // Counts real parses; a page served from the cache does not raise it.
    ++match.cache_loads;
    match.cache = ini;
    // Without a known identity the object is still kept in match.cache, which owns it, but the
    // path stays empty. The next call therefore parses the file again.
    if (known) {
      g_support->safe_strcpy(match.cache_path, colormatch_path, sizeof match.cache_path);
      match.cache_size = size;
      match.cache_mtime = mtime;
      match.cache_inode = inode;
    }
    colormatch_file = ini;
  }
  colormatch_file->set_name("");
  // This check also runs for a cached file, so an unchanged file with the wrong contents fails on
  // each request without being parsed again.
  if (colormatch_file->find_section("quillverse_match_table") != 0) {
    g_os->errormessage("qvfile_class::open_colormatch_file: wrong file contents");
    return 1;
  }
  return 0;
}

// The comparison with match.cache has to come before the cache is deleted, or the same object
// would be deleted twice. The table's planes and patches are not released here; that is left to
// free_curves or the destructor of the state.
void qvfile_class::close_match_files() {
  // the end of a job or a scan: the parsed file goes too
  if (colormatch_file && colormatch_file != match.cache) delete colormatch_file;
  colormatch_file = nullptr;
  delete match.cache;
  match.cache = nullptr;
  match.cache_path[0] = 0;
  delete match.profile_file;
  match.profile_file = nullptr;
  match.source = nullptr;
}

// Sets the page fields that the loaders consult when there is no job page. Colour mode 2 together
// with the cleared mixed-black fields keeps load_colormatch_curves from reducing the mode to its
// black channel. A null name keeps the table name already stored.
void qvfile_class::prepare_scan_page(const char *name) {
  match.page.color_mode = 2;
  match.page.paper_id = 0;
  match.page.size_mixblack = 0;
  match.page.paper_mixblack = 0;
  if (name) g_support->safe_strcpy(match.page.matchtable, name, sizeof match.page.matchtable);
}

// The name is opened from the page's own copy, so passing null opens the previously stored table
// again. The source is set even after a failure and is then whatever colormatch_file was left as,
// possibly null.
int qvfile_class::open_colormatch_by_name(const char *name) {
  prepare_scan_page(name);
  int result = open_colormatch_file(match.page.matchtable);
  match.source = colormatch_file;
  return result;
}

// Releases the buffers of the colour-match table, not match.curves, which has no separate buffers
// freed here. Setting the pointers to null lets this run again before the next table is allocated
// and again in the destructor without a double release.
void qvfile_class::free_curves() {
  for (auto &plane : match.table.planes) {
    if (plane) g_support->memfree(plane);
    plane = nullptr;
  }
  if (match.table.measured_patches) g_support->memfree(match.table.measured_patches);
  match.table.measured_patches = nullptr;
  match.table.num_measured_patches = 0;
}

// Run between pages: the parsed file survives in match.cache while the pointers to it are dropped.
// The table's buffers are released only if a file was still open.
void qvfile_class::free_match_data() {
  if (colormatch_file) {
    // Deleting the cached object here would leave match.cache dangling and defeat the reuse in
    // open_colormatch_file.
    if (colormatch_file != match.cache) delete colormatch_file;
    colormatch_file = nullptr;
    free_curves();
  }
  delete match.profile_file;
  match.profile_file = nullptr;
  match.source = nullptr;
}

// The block must have come from g_support's allocator; null is ignored.
void qvfile_class::free_devmode(void *devmode) {
  if (devmode) g_support->memfree(devmode);
}

// ---------------------------------------------------------------- the colour-match table

namespace {

// One channel layout of a table. The order of the inks is the order of the planes in memory, and
// places beyond count are zero filler that must not be read as inks.
struct table_format_entry {
  int format;
  int count;
  uint8_t inks[9];
};

// The format numbers have gaps, so an entry is found by its number and not by its index. A format
// that decide_table_format can return needs a row here, or the table is refused as unknown.
const table_format_entry table_formats[] = {
    {0, 1, {INK_BLACK}},
    {1, 3, {INK_RED, INK_GREEN, INK_BLUE}},
    {2, 3, {INK_CYAN, INK_MAGENTA, INK_YELLOW}},
    {3, 4, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW}},
    {4, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA}},
    {5, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LYELLOW}},
    {8, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA}},
    {13, 8, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY}},
    {14, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY}},
    {16, 5, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LGREY}},
    {22, 9, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_LLGREY}},
    {25, 5, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LBLUE}},
    {29, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LGREY}},
    {30, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LGREY, INK_LLGREY}},
};

// The table format from the number of Channels entries and the inks among them.
int decide_table_format(int n, const bool *has) {
  // These four inks are required for every count from 4 upwards; without them the answer is -1.
  bool kcmy = has[INK_BLACK] && has[INK_CYAN] && has[INK_MAGENTA] && has[INK_YELLOW];
  bool c2m2 = has[INK_LCYAN] && has[INK_LMAGENTA];
  // The count n includes unknown and repeated entries, while the flags show just which inks
  // occurred. A format may thus have fewer channels than n, but not more, and get_colormatch_table
  // relies on that when it walks its entry list.
  switch (n) {
    case 1: return has[INK_BLACK] ? 0 : -1;
    case 3:
      if (has[INK_RED] && has[INK_GREEN] && has[INK_BLUE]) return 1;
      if (has[INK_CYAN] && has[INK_MAGENTA] && has[INK_YELLOW]) return 2;
      return -1;
    case 4: return kcmy ? 3 : -1;
    case 5:
      if (!kcmy) return -1;
      if (has[INK_LGREY]) return 16;
      if (has[INK_LBLUE]) return 25;
      // A fifth ink that is not recognised is dropped from the layout: black, cyan, magenta,
      // yellow and red give format 3 with four planes.
      return 3;
    case 6:
      if (!kcmy) return -1;
      // Light grey plus red is read as the five-channel format 16, leaving red without a plane.
      // The later tests go from the more specific sets to the plain four-colour fallback.
      if (has[INK_LGREY] && has[INK_RED]) return 16;
      if (has[INK_GREY] && has[INK_LGREY]) return 29;
      if (c2m2) return 4;
      return 3;
    case 7: case 8: case 9: case 10: case 11: case 12:
      if (!kcmy) return -1;
      // The order of these tests decides the result. Ten entries with both light colours and all
      // three greys satisfy the conditions of 22 and of 13, and 22 must win. Eight entries made of
      // the four basic inks, two light inks, red and green match none of the special cases and end
      // as format 4.
      if (n == 7 && has[INK_GREY] && has[INK_LGREY] && has[INK_LLGREY]) return 30;
      if (n == 7 && c2m2 && has[INK_LYELLOW]) return 5;
      if (n == 7 && c2m2 && has[INK_GREY]) return 8;
      if ((n == 7 || n == 9 || n == 10) && c2m2 && has[INK_LGREY] && !has[INK_GREY]) return 14;
      if (n >= 9 && c2m2 && has[INK_GREY] && has[INK_LGREY] && has[INK_LLGREY]) return 22;
      if ((n == 8 || n == 10) && c2m2 && has[INK_GREY] && has[INK_LGREY]) return 13;
      if (c2m2) return 4;
      return 3;
    default: return -1;
  }
}

// Returns null for -1 as well, so the caller needs one test for both an undecided and an unlisted
// format.
const table_format_entry *table_format_of(int format) {
  for (const auto &f : table_formats)
    if (f.format == format) return &f;
  return nullptr;
}

}  // namespace

// The out pointer is set before anything can fail and refers to the table inside the state, which
// keeps ownership. Callers must therefore check the result and not the pointer. A later call
// overwrites the same table and may release its planes.
int qvfile_class::get_colormatch_table(colormatch_table **out) {
  if (out) *out = &match.table;
  // A file chosen as source for the page has precedence over the cartridge's own file.
  ini_class *ini = match.source ? match.source : colormatch_file;
  colormatch_table *t = &match.table;
  if (!ini) {
    g_os->errormessage("qvfile_class::get_colormatch_table: matchsection not found");
    return 1;
  }
  ini->set_name("qvfile_class::get_colormatch_table");
  // The section named by the page is tried first; a file that holds a single profile has its data
  // under the fixed section name instead.
  if (ini->find_section(match.page.match_file) != 0 && ini->find_section("Color_Profile") != 0) {
    g_os->errormessage("qvfile_class::get_colormatch_table: matchsection not found");
    return 1;
  }
  if (ini->find_item("Channels") != 0) {
    g_os->errormessage("qvfile_class::get_colormatch_table: item 'channels' not found");
    return 1;
  }
  int entry_inks[ACCESS_MAX_CHANNELS];
  bool has[INK_COUNT] = {};
  int n = 0;
  // Entries beyond the array size are ignored. An unknown ink still counts towards n, because it
  // takes up a position in the list.
  for (const char *p = ini->first_param(); p && n < ACCESS_MAX_CHANNELS; p = ini->next_param()) {
    int ink = entry_ink(p);
    entry_inks[n++] = ink;
    if (ink >= 0) has[ink] = true;
  }
  int format = decide_table_format(n, has);
  const table_format_entry *f = table_format_of(format);
  if (!f) {
    g_os->errormessage("qvfile_class::get_colormatch_table: unknown table channelformat");
    return RES_BAD_DATA;
  }
  int planes = f->count;
  t->numchannels = static_cast<uint16_t>(planes);
  t->type = static_cast<uint16_t>(format);
  memset(t->plane_inks, 0, sizeof t->plane_inks);
  for (int i = 0; i < planes; ++i) t->plane_inks[i] = f->inks[i];
  // the plane of each of the first entries; -1 when the entry is no channel of the format
  int entry_plane[ACCESS_MAX_CHANNELS];
  // Reading entry_inks up to planes is covered by n, since no chosen format has more channels than
  // there were entries. The file's order is translated to the format's order here: with entries
  // cyan, magenta, yellow, black the first entry maps to plane 1 and the last to plane 0.
  for (int e = 0; e < planes; ++e) {
    entry_plane[e] = -1;
    for (int i = 0; i < planes; ++i)
      if (entry_inks[e] >= 0 && f->inks[i] == entry_inks[e]) entry_plane[e] = i;
  }

  // the engine's limits where the table gives none: total ink, TAC, light inks, black
  // start and add, no Nerovale mode
  t->ink_limit = 300;
  t->max_ink = 300;
  t->ink_limit_mode = 0;
  t->multi3c_k_grey = 0;
  t->cmm_mode = 0;
  t->light_ink_limit = 100;
  t->ucr_up = 75;
  t->ucr_add = 50;
  // A positive Format hands the rest of the work to get_patchsample_table. If the item is missing,
  // unreadable or not positive, the regular grid below is read.
  int data_format = 0;
  if (ini->find_item("Format") == 0 && ini->first_int(&data_format) == 0 && data_format > 0)
    return get_patchsample_table(t);

  int size = 0;
  if (ini->getitemint("TableSize", &size) != 0) return 1;
  t->table_size_r = t->table_size_g = t->table_size_b = static_cast<uint16_t>(size < 0 ? 0 : size);
  // A size of one or less means no grid, which is a success with kind 0. The return also keeps
  // size - 1 from being zero as a divisor below.
  if (size <= 1) {
    t->kind = 0;
    return 0;
  }
  if (size > 17) {
    // a grid with more levels than the 17 positions cannot be spread over them
    g_os->errormessage("qvfile_class::get_colormatch_table: levels out of range");
    return RES_BAD_DATA;
  }

  memset(t->level_present, 0, sizeof t->level_present);
  // Without a list the positions are spread evenly over 0 to 16 and rounded to the nearest. A size
  // of 6 gives 0, 3, 6, 10, 13 and 16, and a size of 9 gives every second position.
  if (ini->find_item("Levels") != 0) {
    // the first level at 0 and the last at 16 for every table size
    for (int i = 0; i < size; ++i) t->level_present[(i * 32 + (size - 1)) / (2 * (size - 1))] = 1;
  } else {
    int v = 0;
    for (int r = ini->first_int(&v); r == 0; r = ini->next_int(&v)) {
      if (v < 0 || v > 16) {
        g_os->errormessage("qvfile_class::get_colormatch_table: levels out of range");
        return RES_BAD_DATA;
      }
      t->level_present[v] = 1;
    }
    int distinct = 0;
    // Flags are counted rather than values, so a repeated level does no harm: 0 8 8 16 is a
    // complete list for a size of 3. Both ends have to be present.
    for (uint8_t flag : t->level_present) distinct += flag;
    if (distinct != size || !t->level_present[0] || !t->level_present[16]) {
      g_os->errormessage("qvfile_class::get_colormatch_table: levels not complete");
      return RES_BAD_DATA;
    }
  }

  // The planes of the previous table must go before their pointers are overwritten. This happens
  // after the level checks, so a bad level list returns before anything is released.
  free_curves();
  // One 16-bit value per grid point and plane: 17 levels give 4913 points, or 9826 bytes for a
  // plane.
  uint32_t points = static_cast<uint32_t>(size) * size * size;
  for (int i = 0; i < planes; ++i) {
    t->planes[i] = static_cast<uint16_t *>(g_support->newmem(points * 2, "qvfile::get_colorm(table)"));
    // Planes allocated before the failure stay in the table, where free_curves finds them later.
    if (!t->planes[i]) {
      g_os->errormessage("qvfile_class::get_colormatch_table: out of memory");
      return RES_NO_MEMORY;
    }
    // A plane that no entry maps to keeps these zeros.
    memset(t->planes[i], 0, points * 2);
  }
  int rgb = format == 1;
  char row[32];
  for (int r = 0; r < size; ++r) {
    for (int g = 0; g < size; ++g) {
      orv_format(row, sizeof row, "r%dg%d", r, g);
      // One line holds a whole run of the third axis, so a grid of 9 levels needs 81 lines, and a
      // single absent line rejects the table.
      if (ini->find_item(row) != 0) {
        g_os->errormessage("qvfile_class::get_colormatch_table: missing table line");
        return 1;
      }
      int v = 0;
      int got = ini->first_int(&v);
      // The third axis varies fastest. With 9 levels, r 2 and g 3 give base 189, and b 4 is then
      // stored at 193.
      uint32_t base = (static_cast<uint32_t>(r) * size + g) * size;
      for (int b = 0; b < size; ++b) {
        for (int e = 0; e < planes; ++e) {
          // The value was read ahead, so it is tested before it is used. A line of 9 levels and 4
          // planes needs 36 values; the failed read after the last one is not tested, and surplus
          // values are ignored.
          if (got != 0) {
            g_os->errormessage("qvfile_class::get_colormatch_table: missing table entry");
            return 1;
          }
          // An entry without a plane still uses up its value, otherwise the following values would
          // shift to the wrong inks. RGB values are stored as they are and ink values inverted, so
          // 0 in an ink table becomes 255.
          if (entry_plane[e] >= 0)
            t->planes[entry_plane[e]][base + b] = static_cast<uint16_t>(rgb ? v : 255 - v);
          got = ini->next_int(&v);
        }
      }
    }
  }
  t->kind = 1;
  return 0;
}

// ---------------------------------------------------------------- curves and channel information

namespace {

// Like table_format_entry but with room for twelve inks. Here the order of the inks fixes the
// channel index used throughout the curves and the dither information.
struct curve_format_entry {
  int format;
  int count;
  uint8_t inks[12];
};

// Black comes first in every row that has it, which the reduction to one channel in
// load_colormatch_curves depends on. New rows must keep that order.
const curve_format_entry curve_formats[] = {
    {0, 1, {INK_BLACK}},
    {2, 3, {INK_CYAN, INK_MAGENTA, INK_YELLOW}},
    {3, 4, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW}},
    {4, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA}},
    {5, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LYELLOW}},
    {6, 8, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LYELLOW}},
    {8, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA}},
    {9, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_RED}},
    {10, 8, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_RED, INK_GREEN}},
    {11, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_RED, INK_BLUE}},
    {12, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_RED, INK_BLUE, INK_WHITE}},
    {13, 8, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY}},
    {14, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY}},
    {15, 9,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_RED, INK_GREEN}},
    {16, 5, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LGREY}},
    {17, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_RED, INK_ORANGE}},
    {18, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_RED, INK_ORANGE, INK_WHITE}},
    {19, 10,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_ORANGE,
      INK_GREEN}},
    {20, 9,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_RED, INK_WHITE}},
    {21, 10,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_RED, INK_WHITE,
      INK_OPTIMIZER}},
    {22, 9,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_LLGREY}},
    {23, 11,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_LLGREY, INK_RED,
      INK_WHITE}},
    {24, 12,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_LLGREY, INK_RED,
      INK_WHITE, INK_OPTIMIZER}},
    {25, 5, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LBLUE}},
    {26, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LGREY, INK_RED}},
    {27, 9,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_BLUE}},
    {29, 6, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LGREY}},
    {30, 7, {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_GREY, INK_LGREY, INK_LLGREY}},
    {31, 9,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_ORANGE, INK_GREEN}},
    {32, 10,
     {INK_BLACK, INK_CYAN, INK_MAGENTA, INK_YELLOW, INK_LCYAN, INK_LMAGENTA, INK_LGREY, INK_ORANGE, INK_GREEN,
      INK_BLUE}},
};

// The curve format whose channel set the entries are; -1 when none. The k2 entry of
// formats 23 and 24 is not tested: any other entry stands in its place. The blue of
// format 32 is the entry "v", which is blue in no other format.
const curve_format_entry *decide_curve_format(int n, const int *inks, const bool *violet) {
  for (const auto &f : curve_formats) {
    // With equal counts and each ink of the row found, the order in the file does not matter. A
    // repeated ink fails, because it leaves another ink of the row missing.
    if (f.count != n) continue;
    bool loose_k2 = f.format == 23 || f.format == 24;
    bool all = true;
    for (int i = 0; i < f.count && all; ++i) {
      if (loose_k2 && f.inks[i] == INK_GREY) continue;
      bool found = false;
      for (int e = 0; e < n; ++e)
        if (inks[e] == f.inks[i] && (f.inks[i] != INK_BLUE || violet[e] == (f.format == 32))) found = true;
      all = found;
    }
    if (all) return &f;
  }
  return nullptr;
}

// Reads up to 50 values of the current item; the count when the list ends within 50,
// else -1 (the curve is then not set).
int read_curve(ini_class *ini, int16_t *values) {
  int v = 0;
  int n = 0;
  for (int r = ini->first_int(&v); r == 0; r = ini->next_int(&v)) {
    // Tested before the store, so a list that exactly fills the array is accepted and one value
    // more rejects the whole list. An empty list returns 0, which is a valid empty curve.
    if (n == ACCESS_CURVE_POINTS) return -1;
    values[n++] = static_cast<int16_t>(v);
  }
  return n;
}

// The caller must pass a count that read_curve accepted; -1 would turn into a huge copy length.
void set_curve(value_list *list, const int16_t *values, int n) {
  list->count = static_cast<int16_t>(n);
  memcpy(list->value, values, sizeof(int16_t) * n);
}

// Levels or Levelnumbers: count values, beyond the given ones the last given repeats;
// returns how many were given.
int read_levels(ini_class *ini, uint8_t *out, int count) {
  int v = 0;
  int n = 0;
  // With a count of 4 and the values 0 and 40, the output becomes 0, 40, 40, 40 and the result is
  // 2. If nothing is given the output is not touched, so defaults survive.
  for (int r = ini->first_int(&v); r == 0 && n < count; r = ini->next_int(&v)) out[n++] = static_cast<uint8_t>(v);
  for (int i = n; n > 0 && i < count; ++i) out[i] = out[n - 1];
  return n;
}

// The larger of bits and planes gives the power of two: 1 bit with 2 planes yields 4 levels. From
// 8 upwards the array size is used instead of the shift.
int level_count_for(const channelinfo_entry &c) {
  int bits = c.bits > c.planes ? c.bits : c.planes;
  if (bits >= 8) return ACCESS_MAX_LEVELS;
  return 1 << bits;
}

}  // namespace

// Serves two passes: with a null suffix the common keys are applied to a channel, later the keys
// ending in the channel's name override them. A missing key leaves the value as it was, so the
// defaults must be in place before the first pass.
int qvfile_class::read_curve_keys(ini_class *ini, int channel, const char *suffix) {
  colormatch_curves *cv = &match.curves;
  channelcurves_channel *c = &cv->channel[channel];
  channelinfo_entry *d = &match.dither.channel[channel];
  char key[48];
  int v = 0;
  // With a suffix the returned name lives in the shared key buffer and is overwritten by the next
  // call, so it has to be used at once.
  auto key_of = [&](const char *base) -> const char * {
    if (!suffix) return base;
    orv_format(key, sizeof key, "%s_%s", base, suffix);
    return key;
  };
  auto get = [&](const char *base, int *value) { return ini->find_item(key_of(base)) == 0 && ini->first_int(value) == 0; };
  if (get("Max", &v)) c->max = static_cast<uint16_t>(v);
  if (get("Saturation", &v)) c->saturation = static_cast<uint16_t>(v);
  if (get("Level", &v)) c->level = static_cast<uint16_t>(v);
  if (get("Up", &v)) c->up = static_cast<uint16_t>(v);
  if (get("Hold", &v)) c->hold = static_cast<uint16_t>(v);
  if (get("Down", &v)) c->down = static_cast<uint16_t>(v);
  // Bits and Planes must be read before the level lists, because level_count_for derives the
  // expected number of levels from them.
  if (get("Bits", &v)) d->bits = static_cast<uint8_t>(v);
  if (get("PassMode", &v)) d->pass_mode = static_cast<uint8_t>(v);
  if (get("Planes", &v)) d->planes = static_cast<uint8_t>(v);
  // the common keys take their count from the first channel, the own ones from it
  int count = level_count_for(suffix ? *d : match.dither.channel[0]);
  if (ini->find_item(key_of("Levels")) == 0) {
    // The count takes the number of levels actually listed, not the padded one. It is limited to
    // 255 because 256 would wrap to 0 in eight bits.
    int given = read_levels(ini, d->level_values, count);
    if (given > 0) d->level_count = static_cast<uint8_t>(given > 255 ? 255 : given);
  }
  // This list renumbers the levels but does not change level_count.
  if (ini->find_item(key_of("Levelnumbers")) == 0) read_levels(ini, d->level_numbers, count);
  return 0;
}

// Needs a colour-match file already opened. Making that file the source as well means no external
// linearization or profile takes part.
int qvfile_class::load_mode_curves(const char *match_name, const char *curves_name) {
  prepare_scan_page(nullptr);
  g_support->safe_strcpy(match.page.match_file, match_name ? match_name : "", ACCESS_NAME_SIZE);
  g_support->safe_strcpy(match.page.curves_name, curves_name ? curves_name : "", sizeof match.page.curves_name);
  match.source = colormatch_file;
  return load_colormatch_curves();
}

// Fills match.curves and match.dither together, from general to specific: defaults, keys for all
// channels, keys per channel, then the paper's section and the page's settings. Failures before
// the structures are cleared leave the previous result intact; a missing paper section is noticed
// later and leaves them partly filled.
int qvfile_class::load_colormatch_curves() {
  ini_class *ini = colormatch_file;
  colormatch_curves *cv = &match.curves;
  channelinfo *di = &match.dither;
  const pageinfo *pg = &match.page;
  if (!ini || ini->find_section(pg->curves_name) != 0) {
    g_os->errormessage("qvfile::load_colormatch_curves: printmode section not found");
    g_os->printlog_text(pg->curves_name);
    g_os->printlogfile("");
    return 1;
  }
  ini->set_name("qvfile::load_colormatch_curves");
  if (ini->find_item("Channels") != 0) {
    g_os->errormessage("qvfile::load_colormatch_curves: channels item not found");
    return 1;
  }
  int inks[ACCESS_MAX_CHANNELS];
  bool violet[ACCESS_MAX_CHANNELS] = {};
  int n = 0;
  for (const char *p = ini->first_param(); p && n < ACCESS_MAX_CHANNELS; p = ini->next_param()) {
    inks[n] = entry_ink(p);
    violet[n] = p[0] == 'v' || p[0] == 'V';
    // An unknown colour is only logged at this point. It normally makes the format search fail,
    // except where formats 23 and 24 accept any entry in place of the grey.
    if (inks[n] < 0) g_os->errormessage("qvfile::load_colormatch_curves: illegal color specified");
    ++n;
  }
  const curve_format_entry *f = decide_curve_format(n, inks, violet);
  if (!f) {
    g_os->errormessage("qvfile::load_colormatch_curves: unknown channelformat");
    return RES_BAD_DATA;
  }
  memset(cv, 0, sizeof *cv);
  memset(di, 0, sizeof *di);
  memset(match.curve_names, 0, sizeof match.curve_names);
  bool has_black = false;
  for (int e = 0; e < n; ++e) has_black = has_black || inks[e] == INK_BLACK;
  cv->numchannels = static_cast<uint16_t>(n);
  cv->channelformat = static_cast<uint16_t>(f->format);
  // Channels are laid out in the format's order, not the file's. The names saved here form the key
  // suffixes for the per-channel items read later.
  for (int i = 0; i < f->count; ++i) {
    int ink = f->inks[i];
    cv->channel[i].color = static_cast<uint8_t>(ink);
    cv->channel[i].light_split = static_cast<uint8_t>(is_light_ink(ink));
    const char *name = (f->format == 32 && ink == INK_BLUE) ? "v" : ink_name(ink);
    g_support->safe_strcpy(match.curve_names[i], name, sizeof match.curve_names[i]);
  }

  // white-ink (DTF) channels
  for (int i = 0; i < n; ++i) {
    // Each channel prints with its own ink unless Channel_Rename changes that further down.
    cv->channel[i].output_ink = cv->channel[i].color;
    cv->channel[i].dtf = 0;
  }
  cv->dtf_mode = 0;
  if (ini->find_item("Dtf_Channels") == 0) {
    cv->dtf_mode = 1;
    bool black_dtf = false;
    for (const char *p = ini->first_param(); p; p = ini->next_param()) {
      int ink = name_ink(p);
      bool found = false;
      for (int i = 0; i < n; ++i) {
        if (cv->channel[i].color != ink) continue;
        cv->channel[i].dtf = 1;
        // A channel named as DTF loses its light-ink split, even if its ink is a light one.
        cv->channel[i].light_split = 0;
        found = true;
      }
      if (found && ink == INK_BLACK) black_dtf = true;
      if (!found) g_os->printlogfile("qvfile::load_colormatch_curves: Dtf_Channel not found for color=%d", ink);
    }
    // The item's mere presence replaces the format: 2 without black, 28 when black itself is a DTF
    // channel, otherwise 3. The number of channels stays as listed, so format and count need not
    // agree with curve_formats any more.
    cv->channelformat = static_cast<uint16_t>(!has_black ? 2 : black_dtf ? 28 : 3);
  }
  if (ini->find_item("Channel_Rename") == 0) {
    // The list is read as pairs of old and new ink, and an unpaired last name is dropped.
    for (const char *from = ini->first_param(); from;) {
      const char *to = ini->next_param();
      if (!to) break;
      int a = name_ink(from);
      int b = name_ink(to);
      bool found = false;
      for (int i = 0; i < n; ++i) {
        // The comparison uses the original ink and not the renamed one, so two inks can be
        // exchanged by listing both directions.
        if (cv->channel[i].color != a) continue;
        cv->channel[i].output_ink = static_cast<uint8_t>(b);
        found = true;
      }
      if (!found) g_os->printlogfile("qvfile::load_colormatch_curves: Dtf_Name not found for color=%d", a);
      from = ini->next_param();
    }
  }

  cv->model_quirk = 0;
  if (g_support->stricmp(match.doc.printer_id, "HP130") == 0) cv->model_quirk = 1;
  if (g_support->stricmp(match.doc.printer_id, "B9180") == 0) cv->model_quirk = 2;

  // The dither side keeps two counts: numchannels may later drop to 1 for black printing, while
  // orgchannels keeps the number in the file.
  di->numchannels = di->orgchannels = static_cast<uint16_t>(n);
  // Copied at this point, so the later changes of channelformat to 7 or 0 do not reach
  // curve_format.
  di->curve_format = cv->channelformat;
  di->black_code = 0;
  di->driver_flag = 0;
  di->dtf = static_cast<uint8_t>(cv->dtf_mode);
  // These defaults go in before any key is read. They describe a two-level channel, with values 0
  // and 100 and level numbers that map to themselves.
  for (int i = 0; i < n; ++i) {
    channelcurves_channel *c = &cv->channel[i];
    c->gamma = c->max = c->saturation = 100;
    c->level = c->up = c->hold = 50;
    c->down = 100;
    c->present = 0;
    channelinfo_entry *d = &di->channel[i];
    d->ink = c->color;
    d->output_ink = c->output_ink;
    d->dtf_channel = static_cast<uint8_t>(c->dtf);
    d->bits = 1;
    d->planes = 1;
    d->level_count = 2;
    d->level_values[0] = 0;
    d->level_values[1] = 100;
    for (int l = 0; l < ACCESS_MAX_LEVELS; ++l) d->level_numbers[l] = static_cast<uint8_t>(l);
    d->pass_mode = 0;
  }

  // keys for all channels
  int v = 0;
  int16_t values[ACCESS_CURVE_POINTS];
  if (ini->find_item("Gamma") == 0 && ini->first_int(&v) == 0)
    for (int i = 0; i < n; ++i) {
      cv->channel[i].gamma = static_cast<uint16_t>(v);
      cv->channel[i].present |= 1;
    }
  struct curve_key {
    const char *name;
    int bit;
  };
  // The numbers are bits in present, next to 1 for gamma: a channel with gamma and density shows
  // 5.
  const curve_key curve_keys[] = {{"Density", 4}, {"LValues", 2}, {"HValues", 8}};
  for (const auto &k : curve_keys) {
    if (ini->find_item(k.name) != 0) continue;
    int count = read_curve(ini, values);
    // A list that is too long is skipped without setting the bit.
    if (count < 0) continue;
    for (int i = 0; i < n; ++i) {
      channelcurves_channel *c = &cv->channel[i];
      value_list *list = k.bit == 4 ? &c->density : k.bit == 2 ? &c->lvalues : &c->hvalues;
      set_curve(list, values, count);
      c->present |= k.bit;
    }
  }
  // Channel 0 must come first, since the common level lists take their length from its Bits and
  // Planes.
  for (int i = 0; i < n; ++i) read_curve_keys(ini, i, nullptr);

  // per channel; the curves from a profile's linearization when it is for this page
  ini_class *lin = nullptr;
  ini_class *src = match.source ? match.source : colormatch_file;
  // Linearization is looked for only in a separate source file, and it is used only when cartridge
  // and quality both equal those of the page.
  if (src != colormatch_file && src->find_section("Linearization") == 0) {
    int cart = opt_int(src, "Cartridge", -1);
    int quality = opt_int(src, "Quality", -1);
    if (cart == pg->cartridge_id && quality == pg->quality_id) {
      g_os->printlogfile("qvfile::load_colormatch_curves: reading linearization data from external kalmoor profile");
      lin = src;
    }
  }
  ini->find_section(pg->curves_name);
  char key[48];
  for (int i = 0; i < n; ++i) {
    channelcurves_channel *c = &cv->channel[i];
    const char *name = match.curve_names[i];
    orv_format(key, sizeof key, "Gamma_%s", name);
    if (ini->find_item(key) == 0 && ini->first_int(&v) == 0) {
      c->gamma = static_cast<uint16_t>(v);
      c->present |= 1;
    }
    // With a matching profile the per-channel curves come from it alone; a curve it lacks keeps
    // the common one from the mode section. Gamma and the other keys are still read from the mode
    // section.
    ini_class *curve_source = lin ? lin : ini;
    for (const auto &k : curve_keys) {
      orv_format(key, sizeof key, "%s_%s", k.name, name);
      if (curve_source->find_item(key) != 0) continue;
      int count = read_curve(curve_source, values);
      value_list *list = k.bit == 4 ? &c->density : k.bit == 2 ? &c->lvalues : &c->hvalues;
      if (count >= 0) set_curve(list, values, count);
      c->present |= k.bit;
    }
    read_curve_keys(ini, i, name);
  }
  // Tested after the per-channel keys, since Level may come from them and defaults to 50. In
  // format 5 the channels 4 to 6 are the light cyan, magenta and yellow; when all three have level
  // 100 they stop being split.
  if (cv->channelformat == 5 && cv->channel[4].level == 100 && cv->channel[5].level == 100 &&
      cv->channel[6].level == 100) {
    cv->channelformat = 7;
    for (int i = 4; i < 7; ++i) cv->channel[i].light_split = 0;
  }

  // the paper's values
  cv->ucr_up = cv->ucr_hold = cv->ucr_down = cv->ucr_add = 0;
  cv->gamma = cv->saturation = 100;
  ini_class *paper = src;
  // The paper's values come from the page's section or from a Color_Profile section. Neither being
  // present is an error, although the curves have been read by then.
  if (paper->find_section(pg->match_file) != 0) {
    if (paper->find_section("Color_Profile") != 0) {
      g_os->printlog_text("qvfile::load_colormatch_curves: matchsection not found: ");
      g_os->printlog_text(pg->match_file);
      g_os->printlogfile("");
      return 1;
    }
    // Bit 8 of the state sends the paper's values back to the cartridge's file: a state of 12 does
    // this, a state of 7 does not.
    if (opt_int(paper, "Profilestate", 0) & 8) {
      g_os->printlogfile("qvfile::load_colormatch_curves: duplicate mode - read linearization from external file");
      // Resetting the source also makes a later get_colormatch_table read the cartridge's file.
      // The section name is replaced in match.page, which pg points to, so the search below
      // already uses the new name.
      match.source = colormatch_file;
      g_support->safe_strcpy(match.page.match_file, pg->match_section, sizeof match.page.match_file);
      paper = colormatch_file;
      if (paper->find_section(pg->match_file) != 0) {
        g_os->printlog_text("qvfile::load_colormatch_curves: matchsection not found: ");
        g_os->printlog_text(pg->match_file);
        g_os->printlogfile("");
        return 1;
      }
    } else {
      g_os->printlogfile("qvfile::load_colormatch_curves: reading profile info from external kalmoor profile");
    }
  }
  if (paper->find_item("Ucr_Add") == 0 && paper->first_int(&v) == 0) cv->ucr_add = static_cast<uint16_t>(v);
  // Ucr_Up also sets hold and down, so it must be read before their own keys. Alone, a value of 60
  // gives up 60, hold 60 and down 100.
  if (paper->find_item("Ucr_Up") == 0 && paper->first_int(&v) == 0) {
    cv->ucr_up = cv->ucr_hold = static_cast<uint16_t>(v);
    cv->ucr_down = 100;
  }
  if (paper->find_item("Ucr_Hold") == 0 && paper->first_int(&v) == 0) cv->ucr_hold = static_cast<uint16_t>(v);
  if (paper->find_item("Ucr_Down") == 0 && paper->first_int(&v) == 0) cv->ucr_down = static_cast<uint16_t>(v);
  if (paper->find_item("Gamma") == 0 && paper->first_int(&v) == 0) cv->gamma = static_cast<uint16_t>(v);
  if (paper->find_item("Saturation") == 0 && paper->first_int(&v) == 0) cv->saturation = static_cast<uint16_t>(v);
  cv->rgb_profile_gamma = static_cast<uint16_t>(pg->rgb_profile_gamma);
  cv->paper_gamma = static_cast<uint16_t>(pg->paper_gamma);
  cv->screengamma = static_cast<uint16_t>(pg->screengamma);
  cv->grey_photo_in_printer = pg->grey_photo_in_printer;
  cv->paper_saturation = static_cast<uint16_t>(pg->paper_saturation);

  cv->has_grey_curves = 0;
  for (int i = 0; i < n; ++i) {
    channelcurves_channel *c = &cv->channel[i];
    const char *name = match.curve_names[i];
    struct range_key {
      const char *base;
      int32_t *range;
    };
    const range_key ranges[] = {{"DRange", c->drange}, {"LRange", c->lrange}, {"HRange", c->hrange}};
    for (const auto &r : ranges) {
      // Cleared first, so that a channel without the key has the range 0 to 0.
      r.range[0] = r.range[1] = 0;
      orv_format(key, sizeof key, "%s_%s", r.base, name);
      read_ints(paper, key, r.range, 2);
    }
    orv_format(key, sizeof key, "Grey_%s", name);
    if (paper->find_item(key) == 0) {
      // Set by the presence of the item, whatever its values turn out to be.
      cv->has_grey_curves = 1;
      int count = 0;
      bool ended = true;
      for (int r = paper->first_int(&v); r == 0; r = paper->next_int(&v)) {
        // One value too many discards the curve: num_grey becomes 0 even though the array has been
        // filled.
        if (count == ACCESS_GREY_POINTS) {
          ended = false;
          break;
        }
        c->grey[count++] = static_cast<uint16_t>(v);
      }
      c->num_grey = static_cast<uint16_t>(ended ? count : 0);
    }
  }

  int mode = pg->color_mode;
  // Mode 5 becomes mode 1 when the printer handles grey photos itself, which also opens the way to
  // the single-channel case below.
  if (mode == 5 && pg->grey_photo_in_printer) mode = 1;
  cv->kind = static_cast<uint16_t>(mode);
  cv->screen_mode = static_cast<uint16_t>(pg->screen_mode);
  // The order is fixed, as the block is copied whole and read back by position.
  const int32_t screen[8] = {pg->screen_cartridge,   pg->screen_values[0],   pg->screen_values[1],
                             pg->dtf_cartridge,      pg->dtf_white_intensity, pg->dtf_black_intensity,
                             pg->dtf_threshold,      pg->dtf_maskmode};
  memcpy(cv->screen_values, screen, sizeof screen);

  bool margins_zero = pg->margin_left == 0 && pg->margin_right == 0 && pg->margin_top == 0 && pg->margin_bottom == 0;
  // The size's setting counts by itself, while the paper's counts only when all four margins are
  // zero.
  bool mixed_black = pg->size_mixblack != 0 || (pg->paper_mixblack != 0 && margins_zero);
  // Grey or black printing without mixed black needs just the first channel. Only the counts and
  // the curve format change; the data of the other channels stays in place.
  if (cv->kind <= 1 && cv->channel[0].color == INK_BLACK && !mixed_black) {
    cv->numchannels = 1;
    cv->channelformat = 0;
    di->numchannels = 1;
  }
  // A mode that has black as its single channel cannot print colour, so a colour kind is lowered
  // to 1.
  if (cv->kind >= 2 && cv->channelformat == 0) cv->kind = 1;
  return 0;
}

// Hands out the state's own structure without loading anything, so load_colormatch_curves must
// have succeeded first. The next load overwrites the contents behind the same pointer.
int qvfile_class::get_colormatch_curves(colormatch_curves **out) {
  if (out) *out = &match.curves;
  return 0;
}

// Follows the same rule as get_colormatch_curves, and both structures belong to the same load.
int qvfile_class::get_dither_info(channelinfo **out) {
  if (out) *out = &match.dither;
  return 0;
}

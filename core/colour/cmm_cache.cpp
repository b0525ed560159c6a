// The cache of generated conversion tables (see cmm_cache.h).
#include "core/colour/cmm_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/os/core.h"

namespace {

uint32_t grid_of(const ::matchtable &t) { return t.cmyk_input ? MATCH_GRID_CMYK : MATCH_GRID_RGB; }

int channels_of(const ::matchtable &t) {
  return t.numchannels > ACCESS_MAX_CHANNELS ? ACCESS_MAX_CHANNELS : t.numchannels;
}

// A path field as the generation reads it: up to its terminator, the rest zero
void clear_after_text(char *text, size_t size) {
  text[size - 1] = 0;
  const size_t n = strlen(text);
  memset(text + n, 0, size - n);
}

// What identifies the contents of a file the generation reads: its size and a 64-bit
// FNV-1a hash of its bytes (all ones for a file that cannot be read), so that a profile
// or measurement file replaced under the same name generates afresh.
struct file_stamp {
  uint64_t size;
  uint64_t hash;
};

file_stamp stamp_of(const char *path) {
  file_stamp st = {~0ULL, ~0ULL};
  if (!path || !*path) return st;
  FILE *fp = fopen(path, "rb");
  if (!fp) return st;
  uint64_t h = 14695981039346656037ULL, size = 0;
  unsigned char buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ULL;
    size += n;
  }
  if (!ferror(fp)) st = {size, h};
  fclose(fp);
  return st;
}

// the files one generation reads: the printer's profile, the own input profile and
// the measured colour space of a CMYK input
constexpr int key_files = 3;

}  // namespace

cmm_profile_cache::cmm_profile_cache() : hits(0), generations(0), clock(0) { memset(slots, 0, sizeof slots); }

cmm_profile_cache::~cmm_profile_cache() { clear(); }

void cmm_profile_cache::free_slot(slot &s) {
  free(s.key);
  free(s.planes);
  memset(&s, 0, sizeof s);
}

void cmm_profile_cache::clear() {
  for (auto &s : slots) free_slot(s);
}

uint8_t *cmm_profile_cache::make_key(const ::matchtable &table, const profile_settings &settings, uint32_t *size) {
  // the header without what the generation writes or what only points at buffers
  ::matchtable head;
  memcpy(static_cast<void *>(&head), &table, sizeof head);
  memset(head.planes, 0, sizeof head.planes);
  memset(head.preview, 0, sizeof head.preview);
  memset(head.grey_data, 0, sizeof head.grey_data);
  memset(&head.measured_refs, 0, sizeof head.measured_refs);
  memset(&head.printed_refs, 0, sizeof head.printed_refs);
  head.measured_patches = nullptr;
  // the access's own ink tables: the generation keeps the pointer but never reads them,
  // and a new access has them elsewhere, so a key with it would never be found again
  head.limit_table = nullptr;
  head.work = 0;
  clear_after_text(head.printer_profile, sizeof head.printer_profile);
  // the settings as the generation reads them: a probe access gives the same tables
  // with another spelling of the same measuring light, and names a path it never opens
  profile_settings read_settings;
  memcpy(static_cast<void *>(&read_settings), &settings, sizeof read_settings);
  read_settings.daylight = cmm_daylight_kelvin(settings.daylight);
  if (read_settings.own_rgb_profile)
    clear_after_text(read_settings.rgb_profile, sizeof read_settings.rgb_profile);
  else
    memset(read_settings.rgb_profile, 0, sizeof read_settings.rgb_profile);
  file_stamp files[key_files];
  files[0] = stamp_of(head.printer_profile);
  files[1] = stamp_of(read_settings.own_rgb_profile ? read_settings.rgb_profile : nullptr);
  files[2] = stamp_of(nullptr);
  const int32_t space = read_settings.own_rgb_profile ? 0 : read_settings.cmykspace;
  if (table.cmyk_input && space >= 0 && space < CMM_CMYK_SPACES) {
    char name[OS_PATH_SIZE];
    if (g_os->get_config_dir(name)) name[0] = 0;
    char file[16];
    snprintf(file, sizeof file, "%s.lab", cmm_cmyk_space_names[space]);
    g_os->append_path(name, file);
    files[2] = stamp_of(name);
  }
  const uint32_t patches = table.measured_patches ? table.num_measured_patches : 0;
  const uint32_t n =
      static_cast<uint32_t>(sizeof head + sizeof read_settings + sizeof files + patches * sizeof(measured_patch));
  auto *key = static_cast<uint8_t *>(malloc(n));
  if (!key) return nullptr;
  // padding bytes of the copies are zero: the records are built field by field below
  memset(key, 0, n);
  uint8_t *at = key;
  memcpy(at, &head, sizeof head);
  at += sizeof head;
  memcpy(at, &read_settings, sizeof read_settings);
  // the profile mode is written back by the generation: the caller's value is the key
  at += sizeof read_settings;
  memcpy(at, files, sizeof files);
  at += sizeof files;
  if (patches) memcpy(at, table.measured_patches, patches * sizeof(measured_patch));
  *size = n;
  return key;
}

int cmm_profile_cache::generate(::matchtable &table, profile_settings &settings) {
  uint32_t key_size = 0;
  uint8_t *key = make_key(table, settings, &key_size);
  const uint32_t grid = grid_of(table);
  const int channels = channels_of(table);
  if (key) {
    for (auto &s : slots) {
      if (!s.key || s.key_size != key_size || s.grid != grid || memcmp(s.key, key, key_size)) continue;
      free(key);
      for (int c = 0; c < channels; ++c)
        if (table.planes[c]) memcpy(table.planes[c], s.planes + c * grid, grid * sizeof(uint16_t));
      for (int p = 0; p < 3; ++p)
        if (table.preview[p]) memcpy(table.preview[p], s.planes + (channels + p) * grid, grid * sizeof(int16_t));
      memcpy(table.grey_data, s.grey_data, sizeof table.grey_data);
      table.measured_refs = s.measured_refs;
      table.printed_refs = s.printed_refs;
      table.work = s.work;
      settings.profile_mode = s.profile_mode;
      s.used = ++clock;
      ++hits;
      return 0;
    }
  }
  cmm_class *engine = new (std::nothrow) cmm_class();
  if (!engine) {
    free(key);
    return -4;
  }
  const int rc = engine->generate_memory_profiles(table, settings);
  delete engine;
  ++generations;
  if (rc || !key) {
    free(key);
    return rc;
  }
  // keep the result in the oldest slot; without memory the table is simply not kept
  slot *victim = &slots[0];
  for (auto &s : slots)
    if (!s.key || s.used < victim->used) victim = &s;
  free_slot(*victim);
  auto *planes = static_cast<uint16_t *>(malloc((channels + 3) * grid * sizeof(uint16_t)));
  if (!planes) {
    free(key);
    return rc;
  }
  memset(planes, 0, (channels + 3) * grid * sizeof(uint16_t));
  for (int c = 0; c < channels; ++c)
    if (table.planes[c]) memcpy(planes + c * grid, table.planes[c], grid * sizeof(uint16_t));
  for (int p = 0; p < 3; ++p)
    if (table.preview[p]) memcpy(planes + (channels + p) * grid, table.preview[p], grid * sizeof(int16_t));
  victim->key = key;
  victim->key_size = key_size;
  victim->planes = planes;
  victim->grid = grid;
  memcpy(victim->grey_data, table.grey_data, sizeof victim->grey_data);
  victim->measured_refs = table.measured_refs;
  victim->printed_refs = table.printed_refs;
  victim->work = table.work;
  victim->profile_mode = settings.profile_mode;
  victim->used = ++clock;
  return rc;
}

namespace {
cmm_profile_cache *g_generator_cache = nullptr;

// accesses in several threads share the one cache
int generate_with_cache(::matchtable *table, profile_settings *settings) {
  core_lock();
  const int rc = g_generator_cache && table && settings ? g_generator_cache->generate(*table, *settings) : RES_NO_MEMORY;
  core_unlock();
  return rc;
}
}  // namespace

// The cache is made once and stays for the life of the process: its tables are the
// process's own memory, not the core's, so that a core started again (a program that
// opens and closes its print access more than once) finds the tables of before.
cmm_profile_generator cmm_install_profile_generator() {
  if (!g_generator_cache) g_generator_cache = new (std::nothrow) cmm_profile_cache;
  return g_generator_cache ? generate_with_cache : nullptr;
}

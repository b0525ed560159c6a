/*
 * Adds one printed page to a printer's ink counter file and replaces the section that describes
 * the last page. The amounts come from the print pipeline's usage record scaled by the job's area,
 * and the totals so far are read from the old file. One parsed ini object is read, changed in
 * memory and written back, so the totals must be read before the object is closed and created
 * anew. The helpers at the top work on whichever ini section was selected last, which makes the
 * order of the find_section calls matter.
 */
#include "core/raster/ink_stats.h"

#include <cstring>
#include <new>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "core/raster/color.h"
#include "core/raster/pdrive.h"

namespace {

constexpr int SLOTS = 8;
const char *const slot_names[SLOTS] = {"", "Ink_KR", "Ink_KP", "Ink_KM", "Ink_KG", "", "", ""};

// The name written after "Ink_" for a channel's ink type; null: no item.
const char *ink_name(int ink, bool has_k4, bool mosaicor) {
  // Types 11 and 12 depend on whether the printer also has type 13. With it, 11, 12 and 13 become
  // K2, K3 and K4; without it, 11 and 12 become K3 and K4, so two of these channels never share a
  // name.
  static const char *const names[] = {"R", "G", "B", "O", "K", "C", "M", "Y", "C2", "M2", "Y2"};
  if (ink >= 0 && ink <= 10) return names[ink];
  switch (ink) {
    case 11: return has_k4 ? "K2" : "K3";
    case 12: return has_k4 ? "K3" : "K4";
    case 13: return "K4";
    case 14: return "OR";
    case 15: return "";
    case 16: return mosaicor ? "O" : "O2";
    case 17: return mosaicor ? "B" : nullptr;
    default: return nullptr;
  }
}

// Returns 0 on success and 1 when the item is absent or has no integer; callers use the value only
// after a 0.
int read_total(ini_class *ini, const char *item, int *value) {
  return ini->find_item(item) == 0 && ini->first_int(value) == 0 ? 0 : 1;
}

// Changes the item in place when it can and otherwise appends it, so the same call serves a loaded
// file and a new one.
void set_or_add(ini_class *ini, const char *item, int32_t value) {
  if (ini->find_item(item) == 0 && ini->set_int(value) == 0) return;
  ini->add_item(item);
  ini->add_int(value);
}

}  // namespace

// The access must not be null. A job without a printer number returns 0, because there is no file
// to keep.
int qvjob::update_ink(pdrive *access, int with_user, const ink_job *job) {
  ink_usage_record usage;
  access->get_ink_usage(&usage);
  g_os->printlogfile("qvjob::update_ink: black_type=%d rgb_mode=%d", usage.black_code, usage.driver_flag);
  if (!job || !job->number || !job->number[0]) return 0;
  char path[OS_PATH_SIZE], folder[OS_PATH_SIZE];
  if (g_os->get_config_dir(folder) != 0) return 0;
  g_os->append_path(folder, "ink");
  if (with_user) g_os->append_path(folder, job->user_name ? job->user_name : "");
  char name[OS_PATH_SIZE];
  orv_format(name, sizeof name, "printer%s.ink", job->number);
  g_support->safe_strcpy(path, folder, sizeof path);
  g_os->append_path(path, name);

  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  bool has_k4 = false;
  for (int c = 0; c < n; ++c) has_k4 = has_k4 || info->channel[c].ink == 13;
  int32_t amount[ACCESS_MAX_CHANNELS] = {};
  int32_t black = 0;
  for (int c = 0; c < n; ++c) {
    // The product is formed in 64 bits before the division. An area of 93500 and a usage of 250
    // give 93500 * 250 / 1000 = 23375.
    amount[c] = static_cast<int32_t>(int64_t{job->area} * usage.channel[c] / 1000);
    if (info->channel[c].ink == 4) black = amount[c];
  }
  bool in_use[SLOTS] = {};
  int32_t slot_value[SLOTS] = {};
  const int t = usage.black_code;
  // The black channel's amount is also booked under the slot of the current black code. Codes 2, 3
  // and 4 bring in a second slot with a page amount of 0, so its item is written while its total
  // stays unchanged.
  if (t >= 1 && t <= 7) in_use[t] = true, slot_value[t] = black;
  if (t == 2) in_use[1] = true;
  if (t == 3) in_use[4] = true;
  if (t == 4) in_use[3] = true;

  ini_class *ini = new (std::nothrow) ini_class;
  if (!ini) return RES_NO_MEMORY;
  int32_t total[ACCESS_MAX_CHANNELS] = {}, slot_total[SLOTS] = {};
  int pages = 0;
  bool have_pages = false;
  char item[64];
  if (ini->open(path) == 0) {
    const bool marker = ini->find_section("Orvantis_Ink_Info") == 0;
    const bool average = ini->find_section("Average") == 0;
    if (!marker && !average) {
      g_os->printlogfile("ink info file incorrect");
      delete ini;
      return 1;
    }
    if (average) {
      have_pages = read_total(ini, "Pages", &pages) == 0;
      for (int c = 0; c < n; ++c) {
        const char *ink = ink_name(info->channel[c].ink, has_k4, job->mosaicor);
        if (!ink) continue;
        orv_format(item, sizeof item, "TotalInk_%s", ink);
        int v;
        if (read_total(ini, item, &v) == 0) total[c] = v;
      }
      for (int s = 0; s < SLOTS; ++s) {
        orv_format(item, sizeof item, "Total%s", slot_names[s]);
        int v;
        // A slot found in the file stays in use, so its total is carried on even when another
        // black is printing now.
        if (read_total(ini, item, &v) == 0) slot_total[s] = v, in_use[s] = true;
      }
    }
  }
  const int32_t add = job->no_print ? 0 : 1;
  // Without a readable page count the content is built afresh. Totals already read from an
  // "Average" section are still in the arrays and go into the new one.
  if (!have_pages) {
    ini->close();
    ini->create();
    ini->add_section("Orvantis_Ink_Info");
    ini->add_section("Average");
    ini->add_item("Pages");
    ini->add_int(add);
  } else {
    ini->find_section("Average");
    set_or_add(ini, "Pages", pages + add);
  }
  ini->find_section("Average");
  for (int c = 0; c < n; ++c) {
    const char *ink = ink_name(info->channel[c].ink, has_k4, job->mosaicor);
    if (!ink) continue;
    orv_format(item, sizeof item, "TotalInk_%s", ink);
    set_or_add(ini, item, total[c] + (job->no_print ? 0 : amount[c]));
  }
  for (int s = 0; s < SLOTS; ++s) {
    if (!in_use[s]) continue;
    orv_format(item, sizeof item, "Total%s", slot_names[s]);
    set_or_add(ini, item, slot_total[s] + (job->no_print ? 0 : slot_value[s]));
  }
  // Removing the whole section keeps items of an earlier page, such as those of another ink set,
  // from staying beside the new ones.
  if (ini->find_section("Last") == 0) ini->remove_section();
  ini->add_section("Last");
  ini->add_item("Pixels");
  ini->add_int(static_cast<int32_t>(usage.pixel_total));
  ini->add_item("PrintsizeInch2");
  ini->add_int(job->area);
  ini->add_item("PagesizeInch2");
  ini->add_int(job->page_area);
  for (int c = 0; c < n; ++c) {
    const char *ink = ink_name(info->channel[c].ink, has_k4, job->mosaicor);
    if (!ink) continue;
    orv_format(item, sizeof item, "LastInk_%s", ink);
    ini->add_item(item);
    ini->add_int(amount[c]);
  }
  for (int s = 0; s < SLOTS; ++s) {
    if (!in_use[s]) continue;
    orv_format(item, sizeof item, "Last%s", slot_names[s]);
    ini->add_item(item);
    ini->add_int(slot_value[s]);
  }
  // a failed write is not reported: the page has printed already
  if (ini->write(path) != 0) g_os->printlogfile("qvjob::update_ink: could not write the ink file");
  delete ini;
  return 0;
}

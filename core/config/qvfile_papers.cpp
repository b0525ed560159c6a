// Paper classes, papers with the user profiles, and the print modes of a cartridge and
// paper.
#include <cstdio>
#include <cstring>

#include "core/config/qvfile.h"
#include "core/config/qvfile_util.h"
#include "core/os/core.h"

using namespace qvfile_util;

namespace {

const struct {
  int number;
  const char *keyword;
} builtin_classes[] = {{PAPERCLASS_PLAIN, "plain"},     {PAPERCLASS_INKJET, "inkjet"},
                       {PAPERCLASS_GLOSSY, "glossy"},   {PAPERCLASS_TRANSPARENCY, "transparency"},
                       {PAPERCLASS_FINEART, "fineart"}, {PAPERCLASS_CD, "cd"},
                       {PAPERCLASS_DEFAULT, "default"}, {PAPERCLASS_DTF, "dtf"}};

// cartridge, paper and quality of a print-mode section name; 0, or -999
int parse_mode(const char *section_name, int *cartridge, int *paper, int *quality, int quiet) {
  const char *p = section_name && has_prefix(section_name, "Mode") ? section_name + 4 : "";
  char buffer[24];
  int n = 0;
  // X stands for any and becomes -1, so "Mode2_X_3" is scanned as "2_-1_3": cartridge 2, paper -1,
  // quality 3. An X adds two characters, so the limit of 20 leaves at most 21 in the 24-byte
  // buffer, with room for the closing zero.
  for (; *p && n < 20; ++p) {
    if (*p == 'X' || *p == 'x') {
      buffer[n++] = '-';
      buffer[n++] = '1';
    } else {
      buffer[n++] = *p;
    }
  }
  buffer[n] = 0;
  int c = 0, q = 0, s = 0;
  if (sscanf(buffer, "%d_%d_%d", &c, &q, &s) != 3 && sscanf(buffer, "Borderless%d_%d_%d", &c, &q, &s) != 3) {
    if (!quiet) log_two_lines("qvfile::scan_mode failed: ", section_name);
    return RES_BAD_DATA;
  }
  if (cartridge) *cartridge = c;
  if (paper) *paper = q;
  if (quality) *quality = s;
  return 0;
}

// The ink set of a paper's colour-match section: the number of inks when the section
// holds a patch-sample table, else 0.
int match_channels(ini_class *match) {
  int format = 0;
  if (match->find_item("Format") != 0 || first_value(match, &format) != 0 || format <= 0) return 0;
  if (match->find_item("Channels") != 0) return 0;
  int count = 0, light_black = 0, c2 = 0, m2 = 0;
  for (const char *p = match->first_param(); p; p = match->next_param()) {
    ++count;
    if (g_support->stricmp(p, "k2") == 0 || g_support->stricmp(p, "k3") == 0) light_black = 1;
    if (g_support->stricmp(p, "c2") == 0) c2 = 1;
    if (g_support->stricmp(p, "m2") == 0) m2 = 1;
  }
  // More than four inks are reduced to one of three sets: c, m, y, k, k2 counts 5 and gives 7; c,
  // m, y, k, c2, m2 gives 6; other mixes give 4. k2 or k3 wins over c2 with m2.
  if (count > 4) count = light_black ? 7 : (c2 && m2 ? 6 : 4);
  return count;
}

}  // namespace

int qvfile_class::parse_mode_name(const char *section_name, int *cartridge, int *paper, int *quality) {
  return parse_mode(section_name, cartridge, paper, quality, 0);
}

// Follows the two layouts of classname2paper and needs an open description. It is stricter than
// that lookup: a numbered class without IDName ends the scan with RES_BAD_DATA instead of being
// passed over. A description with neither layout still yields one class, plain on paper 0.
int qvfile_class::scan_paperclass(description_record *r) {
  ini_class *ini = description;
  ini->set_name("qvfile_class::scan_paperclass");
  r->paperclass_count = 0;
  if (ini->find_section("Paperclass0") == 0) {
    char section[32];
    for (int i = 0; i < DESC_MAX_PAPERCLASSES; ++i) {
      snprintf(section, sizeof section, "Paperclass%d", i);
      if (ini->find_section(section) != 0) break;
      paperclass_entry &e = r->paperclasses[r->paperclass_count];
      e.number = i;
      int base = 0;
      if (ini->find_item("Base") != 0 || first_value(ini, &base) != 0) {
        g_os->errormessage("qvfile::scan_paperclass: no base paper number for paper class %d", i);
        return RES_BAD_DATA;
      }
      e.base_paper = base;
      e.name = opt_text(ini, "Name");
      e.id_name = opt_text(ini, "IDName");
      if (!e.name || !e.id_name) {
        g_os->errormessage("qvfile::scan_paperclass: no base paper name for paper class %d", i);
        return RES_BAD_DATA;
      }
      if (g_support->stricmp(e.id_name, "cd") == 0) e.number = PAPERCLASS_CD;
      e.display_name = opt_text(ini, "DisplayName");
      e.has_devmode_id = 0;
      e.devmode_id = 0;
      if (ini->find_item("DevmodeID") == 0 && first_value(ini, &base) == 0) {
        e.has_devmode_id = 1;
        e.devmode_id = base;
      }
      // Counted last, so an entry abandoned by an error return above is not part of the list.
      ++r->paperclass_count;
    }
    return 0;
  }
  if (ini->find_section("Paperclass") == 0) {
    for (auto &b : builtin_classes) {
      int base = 0;
      int found = ini->find_item(b.keyword) == 0 && first_value(ini, &base) == 0;
      if (!found && b.number == PAPERCLASS_FINEART)
        found = ini->find_item("default") == 0 && first_value(ini, &base) == 0;
      if (!found) continue;
      paperclass_entry &e = r->paperclasses[r->paperclass_count++];
      e.number = b.number;
      e.base_paper = base;
      e.id_name = b.keyword;
      e.name = paperclass_label(b.number);
      e.display_name = nullptr;
      e.has_devmode_id = 0;
      e.devmode_id = 0;
    }
    return 0;
  }
  paperclass_entry &e = r->paperclasses[r->paperclass_count++];
  e.number = PAPERCLASS_PLAIN;
  e.base_paper = 0;
  e.id_name = "plain";
  e.name = "plain";
  e.display_name = nullptr;
  e.has_devmode_id = 0;
  e.devmode_id = 0;
  return 0;
}

// Builds one table in a fixed order: description papers, user profiles, then marking and dropping
// by cartridge, and last the range given by paper_first and paper_count. The record's cartridges,
// printer_id, printer_number and default_paper must be set before. A cartridge of -1 skips the
// dropping. Entries hold the text pointers the readers gave, not copies.
int qvfile_class::scan_papers(int cartridge, description_record *r, int check_match, const char *config) {
  ini_class *ini = description;
  if (!ini) return RES_BAD_DATA;
  r->has_dtf_paper = 0;
  r->paper_first = 0;
  r->paper_count = 0;
  r->paper_total = 0;

  if (check_match) {
    const cartridge_entry *chosen = nullptr;
    if (r->cartridge_count > 0) {
      if (cartridge == -1) {
        // With no cartridge chosen, the second one supplies the match table when there are two or
        // more, otherwise the first.
        chosen = &r->cartridges[r->cartridge_count >= 2 ? 1 : 0];
      } else {
        chosen = &r->cartridges[0];
        for (int i = 0; i < r->cartridge_count; ++i)
          if (r->cartridges[i].number == cartridge) chosen = &r->cartridges[i];
      }
    }
    const char *table = chosen ? chosen->matchtable : "";
    int result = open_colormatch_file(table);
    if (result != 0) {
      close_match_files();
      g_os->fatal("qvfile::scan_papers: color match file not found:");
      g_os->printlog_text(table);
      g_os->printlogfile("");
      return result;
    }
  }

  // description papers
  ini->set_name("qvfile_class::scan_papers");
  // Starts at -1 so that Paper0 is the expected first section. A gap, such as Paper3 after Paper1,
  // is only logged and the scan goes on.
  int previous = -1;
  // Shared by the paper loop and the profile loop, so a full table is logged once for both.
  int full_logged = 0;
  for (const char *s = ini->first_section(); s; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Paper", &n)) continue;
    if (r->paper_total >= DESC_MAX_PAPERS) {
      if (!full_logged) g_os->printlogfile("qvfile_class::scan_papers: more than %d papers, Paper%d and the rest left out", DESC_MAX_PAPERS, n);
      full_logged = 1;
      continue;
    }
    if (n != previous + 1) {
      g_os->printlog("qvfile::scan_papers: paper numbers not increasing at %d; printer=%d=", n, r->printer_number);
      g_os->printlog_text(r->printer_id ? r->printer_id : "");
      g_os->printlogfile("");
    }
    previous = n;
    paper_entry &e = r->papers[r->paper_total];
    // Clearing also sets enabled to 0: a paper counts as offered only after a Mode section further
    // down names it.
    memset(&e, 0, sizeof e);
    e.number = n;
    e.base_paper = n;
    e.cartridge = -1;
    e.quality = -1;
    e.param = opt_int(ini, "Param", 0);
    e.profile_max_ink = -1;
    e.mirror = opt_int(ini, "Mirror", 0);
    e.dtf = opt_int(ini, "DTF", 0);
    e.has_devmode_id = opt_text(ini, "DevmodeID") ? 1 : 0;
    e.devmode_id = opt_int(ini, "DevmodeID", 0);
    e.display_name = opt_text(ini, "DisplayName");
    e.file = e.printer = e.ordernumber = e.user = e.email = e.papername = e.manufacturer = "";
    e.inkname = e.inkmanufacturer = e.icc_filename = e.icc_description = e.icc_copyright = "";
    e.creation_date = e.linearization_date = e.paperclass_name = "";
    e.name = ini->getitemstring("Name");
    if (!e.name) {
      close_match_files();
      return 1;
    }
    e.label = e.name;
    e.match = ini->getitemstring("Match");
    if (!e.match) {
      close_match_files();
      return 1;
    }
    if (check_match) {
      if (colormatch_file->find_section(e.match) != 0) {
        g_os->fatal("qvfile::scan_papers: match section not found:");
        g_os->printlog_text(e.match);
        g_os->printlog_text(" in ");
        g_os->printlog_text(colormatch_path);
        g_os->printlogfile("");
        close_match_files();
        return 1;
      }
      e.channels = match_channels(colormatch_file);
    }
    ++r->paper_total;
    if (e.dtf) r->has_dtf_paper = 1;
  }

  // user profiles of this printer
  if (profiles_list && profiles_list->get_file() && strcmp(printer_name, "Universal_Windows") != 0) {
    ini_class *list = profiles_list;
    list->set_name("qvfile_class::scan_profiles");
    for (const char *s = list->first_section(); s; s = list->next_section()) {
      int n = 0;
      if (!numbered(s, "Profile", &n)) continue;
      if (list->find_item("Printer") != 0) break;
      const char *printer = list->first_param();
      if (g_support->stricmp(printer, printer_name) != 0) continue;
      const char *owner = opt_text(list, "Config");
      // A profile tied to another configuration is left out; one without Config passes, and so do
      // all owners when the caller gives no config.
      if (config && owner && g_support->stricmp(owner, config) != 0) continue;
      if (r->paper_total >= DESC_MAX_PAPERS) {
        if (!full_logged)
          g_os->printlogfile("qvfile_class::scan_papers: more than %d papers, Profile%d and the rest left out",
                             DESC_MAX_PAPERS, n);
        full_logged = 1;
        continue;
      }
      paper_entry &e = r->papers[r->paper_total];
      memset(&e, 0, sizeof e);
      e.number = n;
      e.label = list->getitemstring("Name");
      if (!e.label) {
        close_match_files();
        return 1;
      }
      e.cartridge = opt_int(list, "Cartridge", -1);
      e.quality = opt_int(list, "Quality", -1);
      e.param = opt_int(list, "Mediacode", 0);
      e.channels = opt_int(list, "Numchannels", 0);
      // A missing state counts as 2, neither fixed nor free-marked in the terms of
      // get_profile_info, so by itself it does not narrow the qualities.
      e.profile_state = opt_int(list, "Profilestate", 2);
      e.profile_max_ink = opt_int(list, "ProfileMaxInk", 300);
      e.profile_3c = opt_int(list, "Profile3C", 0);
      e.datafile_version = opt_int(list, "DatafileVersion", 1);
      e.match = "none";
      struct {
        const char *item;
        const char **field;
      } texts[] = {{"File", &e.file},
                   {"Printer", &e.printer},
                   {"Ordernumber", &e.ordernumber},
                   {"User", &e.user},
                   {"Email", &e.email},
                   {"Papername", &e.papername},
                   {"Manufacturer", &e.manufacturer},
                   {"Inkname", &e.inkname},
                   {"Inkmanufacturer", &e.inkmanufacturer},
                   {"ICCfilename", &e.icc_filename},
                   {"ICCdescription", &e.icc_description},
                   {"ICCcopyright", &e.icc_copyright},
                   {"Creationdate", &e.creation_date},
                   {"Linearizationdate", &e.linearization_date},
                   {"Paperclass", &e.paperclass_name}};
      for (auto &t : texts) {
        const char *v = opt_text(list, t.item);
        *t.field = v ? v : "";
      }
      // the class lookup walks the description; the list's cursor stays where it is
      e.base_paper = e.paperclass_name[0] ? classname2paper(e.paperclass_name) : 0;
      // The base paper number serves as a position in the table. That fits description papers
      // numbered 0, 1, 2 and so on, and only before the dropping step below moves entries. The
      // range test also covers the negative result of a broken class.
      e.dtf = e.base_paper >= 0 && e.base_paper < r->paper_total ? r->papers[e.base_paper].dtf : 0;
      ++r->paper_total;
    }
    r->paper_first = 0;
    r->paper_count = r->paper_total;
  }

  // papers offered with the cartridge: named by a print mode, not withdrawn by a NoMode
  for (const char *s = ini->first_section(); s; s = ini->next_section()) {
    if (!has_prefix(s, "Mode")) continue;
    int c = 0, p = 0, q = 0;
    if (parse_mode(s, &c, &p, &q, 1) != 0) continue;
    if (c != -1 && c != cartridge) continue;
    for (int i = 0; i < r->paper_total; ++i)
      if (p == -1 || r->papers[i].base_paper == p) r->papers[i].enabled = 1;
  }
  // A separate walk after the first, so that a NoMode wins wherever it stands in the file. Plain
  // numbers are read here; an X does not match.
  for (const char *s = ini->first_section(); s; s = ini->next_section()) {
    if (!has_prefix(s, "NoMode")) continue;
    int c = 0, p = 0;
    if (sscanf(s + 6, "%d_%d", &c, &p) != 2 || c != cartridge) continue;
    for (int i = 0; i < r->paper_total; ++i)
      if (r->papers[i].base_paper == p) r->papers[i].enabled = 0;
  }
  // Moves the enabled entries forward in their old order; kept never passes i, so no unread entry
  // is overwritten. If entries 1 and 3 of four are enabled, they move to 0 and 1 and the total
  // becomes 2. From here on a position need not equal a paper number.
  if (cartridge != -1) {
    int kept = 0;
    for (int i = 0; i < r->paper_total; ++i)
      if (r->papers[i].enabled) {
        if (kept != i) r->papers[kept] = r->papers[i];
        ++kept;
      }
    r->paper_total = r->paper_count = kept;
    r->paper_first = 0;
  }

  // A Windows printer offers its profiles alone when it has some, else only the first entry.
  // Profiles were added last, so the last entry tells whether there are any: with 5 papers and 3
  // profiles, paper_first is 5 and paper_count 3. paper_total still covers the whole table.
  if (windows_printer && profiles_list && profiles_list->get_file() && strcmp(printer_name, "Universal_Windows") != 0 &&
      r->paper_total > 0) {
    if (r->papers[r->paper_total - 1].number < DESC_USER_NUMBER) {
      r->paper_first = 0;
      r->paper_count = 1;
    } else {
      int first = 0;
      while (first < r->paper_total && r->papers[first].number < DESC_USER_NUMBER) ++first;
      r->paper_first = first;
      r->paper_count = r->paper_total - first;
    }
  }
  if (check_match) close_match_files();
  // default_paper is a position, and dropping papers may have put it past the end.
  if (r->default_paper >= r->paper_total) r->default_paper = 0;
  return 0;
}

// Lists the print modes for a cartridge and paper, where -1 for either means no choice. paper may
// be a user profile: get_profile_info turns it into the base paper that mode names use and
// supplies its quality.
int qvfile_class::scan_mode(int cartridge, int paper, description_record *r) {
  ini_class *ini = description;
  if (!ini) return RES_BAD_DATA;
  r->mode_count = 0;
  int profile_quality = -1, fixed = 0, free_mark = 0;
  int base = get_profile_info(paper, nullptr, nullptr, &profile_quality, &fixed, &free_mark, nullptr);
  // The profile's quality counts only when its state asks for it: on a printer that is not a
  // Windows one, state 1 with quality 4 admits only modes of quality 4, while state 2 gives -1, no
  // limit.
  int restriction = (fixed || free_mark) ? profile_quality : -1;
  int full_logged = 0;

  // The first pass takes the modes written for any paper, the second those that name one. This
  // order lets a specific mode replace a general one of the same quality.
  for (int pass = 0; pass < 2; ++pass) {
    for (const char *s = ini->first_section(); s; s = ini->next_section()) {
      if (!has_prefix(s, "Mode") || has_prefix(s, "ModeBorderless")) continue;
      int c = 0, p = 0, q = 0;
      // pass doubles as the quiet flag, so a malformed name is logged in the first pass only.
      if (parse_mode(s, &c, &p, &q, pass) != 0) continue;
      if (!(c == cartridge || cartridge == -1 || c == -1)) continue;
      if (!(q == restriction || restriction == -1)) continue;
      if (pass == 0 && p != -1) continue;
      if (pass == 1 && (p == -1 || (base != -1 && p != base))) continue;

      int slot = r->mode_count;
      // For cartridge 2 and base paper 3, Mode2_X_1 gets a slot in the first pass and Mode2_3_1
      // overwrites it in the second, as both have quality 1. With no paper chosen, the modes stay
      // side by side.
      if (pass == 1 && base != -1)
        for (int i = 0; i < r->mode_count; ++i)
          if (r->modes[i].quality_id == q) {
            slot = i;
            break;
          }
      if (slot >= DESC_MAX_MODES) {
        if (!full_logged) g_os->printlogfile("qvfile_class::scan_mode: more than %d print modes, the rest left out", DESC_MAX_MODES);
        full_logged = 1;
        continue;
      }
      mode_entry &e = r->modes[slot];
      e.cartridge = c;
      e.paper = pass == 0 ? -1 : p;
      e.quality_id = q;
      // Reads from the section the walk stands on, so nothing that moves the description's reader
      // may come in between.
      int result = read_mode(&e, r->printer_id);
      if (slot == r->mode_count) ++r->mode_count;
      if (result != 0) return result;
    }
  }
  return 0;
}

// Returns 1 at the first required item that is missing, with the entry possibly part filled;
// DisplayName and DevmodeID are optional.
int qvfile_class::read_mode(mode_entry *e, const char *) {
  ini_class *ini = description;
  ini->set_name("qvfile_class::read_mode");
  int value = 0;
  if (ini->getitemint("Quality", &value) != 0) return 1;
  e->quality = value;
  e->name = ini->getitemstring("Name");
  if (!e->name) return 1;
  e->label = e->name;
  e->display_name = opt_text(ini, "DisplayName");
  e->devmode_id = opt_int(ini, "DevmodeID", 0);
  e->description = ini->getitemstring("Description");
  if (!e->description) return 1;

  struct {
    const char *item, *missing, *x, *y;
    int32_t *fx, *fy;
  } dpis[] = {{"ApplicationDPI", "qvfile_class::read_mode: item 'applicationdpi' not found",
               "qvfile_class::read_mode: param 'xapplicationdpi' not found",
               "qvfile_class::read_mode: param 'yapplicationdpi' not found", &e->app_dpi_x, &e->app_dpi_y},
              {"PrinterDPI", "qvfile_class::read_mode: item 'printerdpi' not found",
               "qvfile_class::read_mode: param 'xprinterdpi' not found",
               "qvfile_class::read_mode: param 'yprinterdpi' not found", &e->printer_dpi_x, &e->printer_dpi_y}};
  for (auto &d : dpis) {
    if (ini->find_item(d.item) != 0) {
      g_os->errormessage(d.missing);
      return 1;
    }
    // Both numbers are required: an item with the single value 600 fails on y, and neither field
    // is written.
    int x = 0, y = 0;
    if (first_value(ini, &x) != 0) {
      g_os->errormessage(d.x);
      return 1;
    }
    if (next_value(ini, &y) != 0) {
      g_os->errormessage(d.y);
      return 1;
    }
    *d.fx = x;
    *d.fy = y;
  }
  e->curves = ini->getitemstring("Curves");
  if (!e->curves) return 1;
  return 0;
}

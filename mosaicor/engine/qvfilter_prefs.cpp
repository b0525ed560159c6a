// The printer configuration of a job: built from the job's options, and turned back
// into an option string.
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <new>
#include <string>

#include "core/config/ppdfile.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

// A null text is logged as an empty string, so the results of get_item_text can be passed in
// unchecked.
void report_line(const char *label, const char *text) {
  g_os->printlog_text(label);
  g_os->printlog_text(text ? text : "");
  g_os->printlogfile("");
}

// Copies the items of one section of the option list into "Defaults", without their
// "kalm" prefix, unless "Defaults" has the name already.
void add_defaults(ini_class *list, const char *section, ini_class *defaults) {
  // A section that is not there adds nothing. A successful find_section also makes the section
  // current, which the next line relies on.
  if (list->find_section(section) != 0) return;
  inisection *s = list->current_section();
  int has_size = 0;
  iniitem *region = nullptr;
  for (iniitem *it = s->first_item; it; it = it->next) {
    // Items without a name or without a first value have nothing to copy. Skipping them here lets
    // the code below use both unchecked, including region->first_param->text after the loop.
    if (!it->name || !it->first_param || !it->first_param->text) continue;
    const char *name = it->name;
    if (g_support->strnicmp(name, "kalm", 4) == 0) name += 4;
    if (g_support->stricmp(name, "PageSize") == 0) has_size = 1;
    if (g_support->stricmp(it->name, "PageRegion") == 0) region = it;
    defaults->find_section("Defaults");
    if (defaults->find_item(name) == 0) continue;
    defaults->add_item(name);
    defaults->add_string(it->first_param->text);
  }
  defaults->find_section("Defaults");
  // PageRegion fills in for PageSize when neither this section nor an earlier one gave a size.
  // With PageSize=A4 in "CMD" and PageRegion=Letter in "PS", the size stays A4.
  if (!has_size && region && defaults->find_item("PageSize") != 0) {
    defaults->add_item("PageSize");
    defaults->add_string(region->first_param->text);
  }
}

}  // namespace

// Collects the options in a temporary ini_class and hands it to the ppdfile_class, whose result is
// returned once the temporary list is closed.
int qvfilter_class::apply_job_options(prefs_class *configuration) {
  ini_class defaults;
  if (defaults.create() != 0 || defaults.add_section("Defaults") != 0) return RES_NO_MEMORY;
  // The order of the sections is their priority, since add_defaults keeps the first value of a
  // name: a Duplex in "CMD" hides one in "PS" or "PPD".
  if (options_list)
    for (const char *section : {"CMD", "PS", "PPD"}) add_defaults(options_list, section, &defaults);
  ppdfile_class ppd;
  int rc = ppd.apply_options(configuration, &defaults);
  defaults.close();
  return rc;
}

// A borrowed configuration is returned as it stands. Otherwise each call builds a new one that
// stays owned by this object, so callers must not delete it, and a pointer from an earlier call is
// dead after the next success.
prefs_class *qvfilter_class::get_prefs_class() {
  if (prefs_borrowed) return prefs;
  char name[OS_PATH_SIZE];
  g_support->safe_strcpy(name, info.printer_name ? info.printer_name : "", sizeof name);
  prefs_class *c = new (std::nothrow) prefs_class();
  if (!c) {
    g_os->errormessage("qvfilter_class::get_prefs_class: could not allocate prefs_class");
    return nullptr;
  }
  if (c->open(1, 0, 0) != 0) {
    g_os->errormessage("qvfilter_class::get_prefs_class: could not initialize prefs_class");
    delete c;
    return nullptr;
  }
  // the job's printer, by its name or short name; else the job's queue ("qv" and its number)
  int found = -1;
  // The first pass looks for the printer name, the second for short_name if nothing matched; an
  // empty name is skipped, or it could match an empty entry. Either of the values 9 and 10 may
  // match, with case respected.
  for (int pass = 0; pass < 2 && found < 0; ++pass) {
    const char *wanted = pass == 0 ? name : short_name;
    if (!*wanted) continue;
    for (int i = 0; i < c->get_config_count() && found < 0; ++i) {
      const char *n9 = c->get_config_strval(i, 9), *n10 = c->get_config_strval(i, 10);
      if ((n9 && strcmp(n9, wanted) == 0) || (n10 && strcmp(n10, wanted) == 0)) found = i;
    }
  }
  if (found < 0) {
    g_os->errormessage("qvfilter_class::get_prefs_class: config not found");
    delete c;
    return nullptr;
  }
  if (c->select_config(found) != 0) {
    g_os->errormessage("qvfilter_class::get_prefs_class: could not add config");
    delete c;
    return nullptr;
  }
  // The options go in first, so that the copies and collate of the job's info, set next, win over
  // values the options brought.
  apply_job_options(c);
  c->set_item_value(66, info.copies);
  c->set_item_value(67, info.collate);

  g_os->printlogfile("qvfilter_class::get_prefs_class: settings report:");
  report_line("Driver: ", c->get_item_text(32));
  g_os->printlogfile("Copies: %d Collate: %d", c->get_item_value(66), c->get_item_value(67));
  report_line("Duplex: ", c->get_item_text(64));
  report_line("Cartridge: ", c->get_item_text(39));
  g_os->printlog("Paper: %d/", page ? page->paper_id : 0);
  report_line("", c->get_item_text(41));
  // Null results are replaced by empty text, because a std::string must not be built from a null
  // pointer.
  std::string quality = c->get_item_text(42) ? c->get_item_text(42) : "";
  quality += " ";
  quality += c->get_item_description(42) ? c->get_item_description(42) : "";
  report_line("Quality: ", quality.c_str());
  report_line("Pagesize: ", c->get_item_text(43));
  report_line("Colormode: ", c->get_item_text(38));
  report_line("InputSlot: ", c->get_item_text(61));
  report_line("OutputBin: ", c->get_item_text(63));
  report_line("Colorspace: ", c->get_item_text(95));
  report_line("CMYKspace: ", c->get_item_text(96));
  report_line("Intent: ", c->get_item_text(99));
  std::string t = "Translation-Test: QVI_CMYKSPACE=";
  t += c->get_item_label(96);
  t += " QVI_QUALITY=";
  t += c->get_item_label(42);
  t += " QVI_PAPER=";
  t += c->get_item_label(41);
  report_line("", t.c_str());

  // The former configuration is deleted only here, after the last failure exit, so a failed call
  // leaves it in place.
  delete prefs;
  prefs = c;
  return c;
}

// The result is allocated with strdup on both paths, the empty one included, and the caller frees
// it.
char *qvfilter_class::get_option_string() {
  if (!prefs) return strdup("");
  ppdfile_class ppd;
  const char *list = ppd.get_cups_options(prefs);
  g_os->printlog_text(list);
  g_os->printlogfile("");
  std::string out;
  const char *s = list;
  // Splits the list at white space and keeps the words with an equals sign: "landscape
  // PageSize=A4" leaves "PageSize=A4 ". Trailing blanks give an empty last word, which is dropped
  // by the same test.
  while (*s) {
    while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
    const char *start = s;
    while (*s && !isspace(static_cast<unsigned char>(*s))) ++s;
    std::string word(start, static_cast<size_t>(s - start));
    if (word.find('=') != std::string::npos) out += word + " ";
  }
  char tail[400];
  // The text so far is empty or ends in a blank, so the tail needs no separator of its own. The
  // page size added below brings its blank along.
  orv_format(tail, sizeof tail, "kalmColorspace=%d kalmCMYKspace=%d kalmIntent=%s collate=%d", prefs->get_item_id(95),
             prefs->get_item_id(96), qvfile_class::intent_name(prefs->get_item_value(99)), prefs->get_item_value(67));
  out += tail;
  // Id 0 of item 43 selects the custom size, written from items 49 and 50: 2100 and 2970 give
  // "CustomPageSize=2100x2970". Other ids write "none".
  if (prefs->get_item_id(43) != 0) {
    out += " CustomPageSize=none";
  } else {
    orv_format(tail, sizeof tail, " CustomPageSize=%dx%d", prefs->get_item_value(49), prefs->get_item_value(50));
    out += tail;
  }
  g_os->printlog_text(out.c_str());
  g_os->printlogfile("");
  return strdup(out.c_str());
}

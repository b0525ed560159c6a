// The information documents: library information, printer list, a model's capabilities
// (with option ids it is the job's dictionary of option names) and the job settings.
#include <strings.h>

#include <cstring>
#include <new>

#include "core/config/prefs.h"
#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "core/os/locale.h"
#include "core/os/logfmt.h"
#include "orvapi/orvapi_job.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Returns a unless it is null or empty, then b, then ""; the result is never null, so callers can
// pass it straight to string functions.
const char *text_of(const char *a, const char *b) { return a && *a ? a : b ? b : ""; }

// Without text the element stays empty, ready for attributes or children. tinyxml2 copies the
// text, so callers may pass buffers they reuse straight away, such as the one option_name returns.
XMLElement *add(XMLElement *parent, const char *name, const char *text = nullptr) {
  XMLElement *e = parent->InsertNewChildElement(name);
  if (text) e->SetText(text);
  return e;
}

// The declaration goes in first because XML allows nothing before it; tinyxml2's default one names
// UTF-8 as the encoding.
XMLElement *add_root(XMLDocument *doc, const char *name) {
  doc->InsertEndChild(doc->NewDeclaration());
  return static_cast<XMLElement *>(doc->InsertEndChild(doc->NewElement(name)));
}

// Logs text as one complete message and hands rc back, so a failing step can report and return in
// one statement.
int report(orvapi_job *job, const char *text, int rc) {
  orvapi_error(job, text);
  orvapi_error_end(job);
  return rc;
}

// one distinct print mode
struct mode_group {
  // Points into the builder's record, so a group is valid only as long as that record.
  const mode_entry *mode;
  int32_t quality_id;
};

// Serves one build call: that scans the model's description into record, sorts its modes into
// groups, and lets each write_ method add its features to the document. Whatever was acquired
// hangs on the members, so build may return at any step and leave the release to the destructor.
class capabilities_builder {
 public:
  capabilities_builder(orvapi_job *j, int ids) : job(j), with_ids(ids) {}
  // build can stop before some of these exist, hence the null tests. The locale is reset and
  // closed before it is deleted.
  ~capabilities_builder() {
    if (reader) reader->close_description_file();
    delete reader;
    if (locale) {
      locale->reset_charset();
      locale->close();
      delete locale;
    }
    if (record) g_support->memfree(record);
  }

  int build(const char *model, const char *language, XMLDocument *doc);

 private:
  const char *display(const char *section, const char *key);
  void display_name(XMLElement *e, const char *section, const char *key) {
    add(e, "displayName", display(section, key));
  }
  XMLElement *feature(XMLElement *features, const char *name, const char *display_key, const char *def);
  XMLElement *option(XMLElement *feature, const char *name, int32_t id);
  int mode_index(const mode_entry &m) const;
  void write_color_modes(XMLElement *features);
  void write_papers(XMLElement *features);
  void write_modes(XMLElement *features);
  void write_slots(XMLElement *features);
  void write_sizes(XMLElement *features);
  void write_settings(XMLElement *features);
  void margins(XMLElement *e, int32_t l, int32_t r, int32_t t, int32_t b);

  orvapi_job *job;
  // Nonzero adds the ids to the options and lets build copy some of the model's values into the
  // job.
  int with_ids;
  description_record *record = nullptr;
  qvfile_class *reader = nullptr;
  locale_class *locale = nullptr;
  // Holds the result of display, so each call overwrites the text of the one before.
  char text[LOCALE_TEXT_SIZE];
  mode_group groups[DESC_MAX_MODES];
  int group_count = 0;
  // Positions in record->feeds, not feed numbers; -1 means the model has no such feed. write_slots
  // fills them in.
  int roll_slot = -1, cut_slot = -1, double_cut_slot = -1;
  bool borderless = false;
};

// Translates key within a section of the language file; if the section isn't found, the key itself
// is the text. The result lives in the member text, so it must be used or copied before the next
// call.
const char *capabilities_builder::display(const char *section, const char *key) {
  const char *t = key ? key : "";
  if (locale && locale->find_section(section) == 0) t = locale->get_text(t, t);
  char converted[LOCALE_TEXT_SIZE];
  if (locale)
    locale->convert(converted, t);
  else
    g_support->safe_strcpy(converted, t, sizeof converted);
  g_support->safe_strcpy(text, converted, 256);
  return text;
}

// Starts a feature with its display name and default. The display key may differ from the name:
// ColorMode is looked up as kalmColormodel. A null def leaves the default element out, while an
// empty one writes it empty.
XMLElement *capabilities_builder::feature(XMLElement *features, const char *name, const char *display_key,
                                          const char *def) {
  XMLElement *f = add(features, name);
  f->SetAttribute("type", "pickone");
  display_name(f, "ppdoption", display_key);
  if (def) add(f, "default", def);
  return f;
}

// SetAttribute copies the name, so a pointer into the job's name buffer may be passed here.
XMLElement *capabilities_builder::option(XMLElement *f, const char *name, int32_t id) {
  XMLElement *o = add(f, "option");
  o->SetAttribute("name", name);
  if (with_ids) o->SetAttribute("id", id);
  return o;
}

// Finds the group a mode belongs to, or -1. The paper is not compared, so one mode recorded for
// papers 3 and 5 with equal resolution, quality and texts falls into a single group. The index
// becomes the number in "PrintMode_0", "PrintMode_1" and so on, which is why build, write_papers
// and write_modes must share this test.
int capabilities_builder::mode_index(const mode_entry &m) const {
  for (int i = 0; i < group_count; ++i) {
    const mode_entry &g = *groups[i].mode;
    if (g.app_dpi_x == m.app_dpi_x && g.app_dpi_y == m.app_dpi_y && g.quality_id == m.quality_id &&
        g.quality == m.quality && strcmp(text_of(g.label, g.name), text_of(m.label, m.name)) == 0 &&
        strcmp(text_of(g.description, ""), text_of(m.description, "")) == 0)
      return i;
  }
  return -1;
}

// Takes left, right, top, bottom, the order in which the overprint values are passed too.
void capabilities_builder::margins(XMLElement *e, int32_t l, int32_t r, int32_t t, int32_t b) {
  XMLElement *m = add(e, "margins");
  m->SetAttribute("left", l);
  m->SetAttribute("right", r);
  m->SetAttribute("top", t);
  m->SetAttribute("bottom", b);
}

// The names and conditions here must agree with the "allowed" lists in write_modes, or a mode
// would refer to a colour mode that isn't offered. The feature gets no default.
void capabilities_builder::write_color_modes(XMLElement *features) {
  XMLElement *f = feature(features, "ColorMode", "kalmColormodel", nullptr);
  auto space = [&](const char *name, int id, const char *const *channels, int n) {
    XMLElement *o = option(f, name, id);
    XMLElement *c = add(o, "colorChannels");
    for (int i = 0; i < n; ++i) add(c, "color", channels[i]);
  };
  static const char *const grey[] = {"Black"}, *const rgb[] = {"Red", "Green", "Blue"},
                           *const cmyk[] = {"Black", "Cyan", "Magenta", "Yellow"};
  space("DeviceGrey", 0, grey, 1);
  space("DeviceRGB", 1, rgb, 3);
  if (record->has_color_cartridge) space("DeviceCMYK", 2, cmyk, 4);
  if (record->device_ink_support) {
    const char *inks[DESC_MAX_CHANNELS];
    int n = 0;
    // Stops at the smallest of three limits: the model's channel count, the size of inks, and the
    // library's own channel maximum.
    for (; n < record->max_channels && n < DESC_MAX_CHANNELS && n < ORVAPI_MAX_CHANNELS; ++n)
      inks[n] = orvapi_ink_name(record->channel_kinds[n]);
    space("DeviceInks", 3, inks, n);
  }
}

// Writes the cartridges, if the model has any, and then the papers; each cartridge lists the
// papers it allows, and each paper its print modes.
void capabilities_builder::write_papers(XMLElement *features) {
  char def[ORVAPI_NAME_SIZE] = "";
  if (record->cartridge_count > 0) {
    // An empty def takes the first entry as a fallback, and the entry with the default number
    // replaces it. With numbers 4, 7, 9 and default 7, def is first the name of 4 and then that of
    // 7; with default 2 it stays the name of 4. The other defaults below are chosen the same way.
    for (int i = 0; i < record->cartridge_count; ++i)
      if (record->cartridges[i].number == record->default_cartridge || !*def)
        g_support->safe_strcpy(def, option_name(job, text_of(record->cartridges[i].name, record->cartridges[i].label)),
                               sizeof def);
    XMLElement *f = feature(features, "Cartridge", "InkType", def);
    for (int i = 0; i < record->cartridge_count; ++i) {
      const cartridge_entry &c = record->cartridges[i];
      XMLElement *o = option(f, option_name(job, text_of(c.name, c.label)), c.number);
      display_name(o, "cartridge", text_of(c.label, c.name));
      XMLElement *a = add(o, "allowed");
      a->SetAttribute("feature", "MediaType");
      for (int p = 0; p < record->paper_total; ++p) {
        const paper_entry &pe = record->papers[p];
        // A negative cartridge number marks a paper that goes with every cartridge.
        if (pe.cartridge < 0 || pe.cartridge == c.number) add(a, "option", option_name(job, text_of(pe.name, pe.label)));
      }
    }
  }
  def[0] = 0;
  for (int p = 0; p < record->paper_total; ++p)
    if (record->papers[p].number == record->default_paper || !*def)
      g_support->safe_strcpy(def, option_name(job, text_of(record->papers[p].name, record->papers[p].label)), sizeof def);
  XMLElement *f = feature(features, "MediaType", "MediaType", def);
  for (int p = 0; p < record->paper_total; ++p) {
    const paper_entry &pe = record->papers[p];
    XMLElement *o = option(f, option_name(job, text_of(pe.name, pe.label)), pe.number);
    display_name(o, "paper", text_of(pe.label, pe.name));
    XMLElement *a = add(o, "allowed");
    a->SetAttribute("feature", "PrintMode");
    // Starts empty for each paper, so a print mode is listed once per paper even if several of its
    // records fall into one group: groups 0, 0, 1 give PrintMode_0 and PrintMode_1.
    bool listed[DESC_MAX_MODES] = {};
    for (int m = 0; m < record->mode_count; ++m) {
      const mode_entry &me = record->modes[m];
      // A mode with a negative paper number applies to every paper.
      if (me.paper >= 0 && me.paper != pe.number) continue;
      const int g = mode_index(me);
      if (g >= 0 && listed[g]) continue;
      char name[32];
      if (g >= 0) {
        listed[g] = true;
        orv_format(name, sizeof name, "PrintMode_%d", g);
      } else {
        g_support->safe_strcpy(name, "Unknown", sizeof name);
      }
      add(a, "option", name);
    }
  }
}

// Writes one option per group, named by its index, so the names match those write_papers lists
// under each paper.
void capabilities_builder::write_modes(XMLElement *features) {
  XMLElement *f = feature(features, "PrintMode", "Resolution", nullptr);
  for (int g = 0; g < group_count; ++g) {
    const mode_entry &m = *groups[g].mode;
    char name[32];
    orv_format(name, sizeof name, "PrintMode_%d", g);
    // The id is the quality id, which needn't be unique: groups that differ just in resolution
    // share it, so an id alone does not pick a print mode.
    XMLElement *o = option(f, name, m.quality_id);
    char label[32], description[32];
    g_support->safe_strcpy(label, text_of(m.label, m.name), sizeof label);
    g_support->safe_strcpy(description, text_of(m.description, ""), sizeof description);
    // The two display calls stay in separate statements because both return the same buffer.
    add(o, "displayName", display("mode_descr", label));
    add(o, "displayName2", display("mode_descr", description));
    XMLElement *q = add(o, "qualityLevel");
    q->SetText(m.quality);
    XMLElement *dpi = add(o, "dpi");
    dpi->SetAttribute("x", m.app_dpi_x);
    dpi->SetAttribute("y", m.app_dpi_y);
    XMLElement *a = add(o, "allowed");
    a->SetAttribute("feature", "ColorMode");
    add(a, "option", "DeviceGrey");
    add(a, "option", "DeviceRGB");
    if (record->has_color_cartridge) add(a, "option", "DeviceCMYK");
    if (record->device_ink_support) add(a, "option", "DeviceInks");
  }
}

// A description holds uncut, cut and double-cut roll paper as separate feeds. They are folded into
// one RollPaper slot, and the choice between them moves to the CutMode feature. The feeds "Roll
// paper", "Roll paper (cut)" and "Sheet" become the slots RollPaper and Sheet, with the cut modes
// NoCut and Cut.
void capabilities_builder::write_slots(XMLElement *features) {
  for (int i = 0; i < record->feed_count; ++i) {
    const char *n = text_of(record->feeds[i].name, record->feeds[i].label);
    if (strcasecmp(n, "Roll paper") == 0 || strcasecmp(n, "Roll paper (no cut)") == 0) roll_slot = i;
    if (strcasecmp(n, "Roll paper (cut)") == 0) cut_slot = i;
    if (strcasecmp(n, "Roll paper (double cut)") == 0) double_cut_slot = i;
  }
  // CutMode is offered only if the model has both a plain and a cut roll feed; a double-cut feed
  // merely adds a third choice.
  const bool cutting = roll_slot >= 0 && cut_slot >= 0;
  // The result may lie in the job's name buffer, so it must be used before the next option_name
  // call.
  auto slot_name = [&](int i) {
    return i == roll_slot ? "RollPaper" : option_name(job, text_of(record->feeds[i].name, record->feeds[i].label));
  };
  char def[ORVAPI_NAME_SIZE] = "";
  // The cut feeds are passed over because they get no slot of their own. If the model's default is
  // one of them, the first remaining feed stays the default.
  for (int i = 0; i < record->feed_count; ++i)
    if (i != cut_slot && i != double_cut_slot && (record->feeds[i].number == record->default_feed || !*def))
      g_support->safe_strcpy(def, slot_name(i), sizeof def);
  XMLElement *f = feature(features, "InputSlot", "InputSlot", def);
  for (int i = 0; i < record->feed_count; ++i) {
    if (i == cut_slot || i == double_cut_slot) continue;
    const feed_entry &fe = record->feeds[i];
    XMLElement *o = option(f, slot_name(i), fe.number);
    if (i == roll_slot)
      add(o, "displayName", "Roll Paper");
    else
      display_name(o, "feed", text_of(fe.label, fe.name));
    XMLElement *a = add(o, "allowed");
    a->SetAttribute("feature", "PageSize");
    if (record->custom_page_size) add(a, "option", "Custom");
    // Sizes aren't told apart by feed: each slot allows the same list.
    for (int m = 0; m < record->media_count; ++m)
      add(a, "option", option_name(job, text_of(record->media[m].name, record->media[m].label)));
    // On a cutting model each slot names its cut modes; slots other than the roll allow just
    // NoCut.
    if (cutting) {
      XMLElement *c = add(o, "allowed");
      c->SetAttribute("feature", "CutMode");
      add(c, "option", "NoCut");
      if (i == roll_slot) {
        add(c, "option", "Cut");
        if (double_cut_slot >= 0) add(c, "option", "DoubleCut");
      }
    }
  }
  if (cutting) {
    XMLElement *c = feature(features, "CutMode", "CutMode", "NoCut");
    const int slots[3] = {roll_slot, cut_slot, double_cut_slot};
    const char *names[3] = {"NoCut", "Cut", "DoubleCut"};
    // Each cut mode carries the number of its own feed as id, so the id leads back to the feed in
    // the description that stands for this way of cutting. A missing double-cut feed is skipped.
    for (int k = 0; k < 3; ++k) {
      if (slots[k] < 0) continue;
      const feed_entry &fe = record->feeds[slots[k]];
      display_name(option(c, names[k], fe.number), "feed", text_of(fe.label, fe.name));
    }
  }
  def[0] = 0;
  for (int i = 0; i < record->tray_count; ++i)
    if (record->trays[i].number == record->default_tray || !*def)
      g_support->safe_strcpy(def, option_name(job, text_of(record->trays[i].name, record->trays[i].label)), sizeof def);
  // Written even for a model without trays; the default is then empty and no options follow.
  f = feature(features, "OutputBin", "OutputBin", def);
  for (int i = 0; i < record->tray_count; ++i) {
    const tray_entry &t = record->trays[i];
    display_name(option(f, option_name(job, text_of(t.name, t.label)), t.number), "tray", text_of(t.label, t.name));
  }
}

// Writes the page sizes and the duplex modes. A medium may point to a bordered and a borderless
// page size, which end up as two cases of a single option.
void capabilities_builder::write_sizes(XMLElement *features) {
  char def[ORVAPI_NAME_SIZE] = "";
  for (int m = 0; m < record->media_count; ++m) {
    const media_entry &me = record->media[m];
    // The bordered size stands for the medium when there is one, otherwise the borderless size;
    // the range test below keeps a bad index from reading outside pagesizes.
    const int n = me.normal_size >= 0 ? me.normal_size : me.borderless_size;
    if (!*def || (n >= 0 && n < record->pagesize_count && record->pagesizes[n].number == record->default_pagesize))
      g_support->safe_strcpy(def, option_name(job, text_of(me.name, me.label)), sizeof def);
  }
  XMLElement *f = feature(features, "PageSize", "MediaSize", def);
  const int32_t *ext = record->overprint;
  // Custom takes its limits, margins and id from the first page size of the description, so it
  // needs at least one.
  if (record->custom_page_size && record->pagesize_count > 0) {
    const pagesize_entry &p = record->pagesizes[0];
    XMLElement *o = option(f, "Custom", p.number);
    display_name(o, "size", "Custom");
    XMLElement *mn = add(o, "minSize");
    mn->SetAttribute("width", p.min_width);
    mn->SetAttribute("height", p.min_height);
    XMLElement *mx = add(o, "maxSize");
    mx->SetAttribute("width", p.max_width);
    mx->SetAttribute("height", p.max_height);
    // If the model prints borderless, Custom gets two cases: borders 1 with the normal margins and
    // borders 0 with the overprint values.
    if (borderless) {
      XMLElement *c = add(o, "case");
      c->SetAttribute("borders", 1);
      margins(c, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom);
      c = add(o, "case");
      c->SetAttribute("borders", 0);
      margins(c, ext[0], ext[1], ext[2], ext[3]);
    } else {
      margins(o, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom);
    }
  }
  for (int m = 0; m < record->media_count; ++m) {
    const media_entry &me = record->media[m];
    const bool has_normal = me.normal_size >= 0 && me.normal_size < record->pagesize_count;
    const bool has_borderless = me.borderless_size >= 0 && me.borderless_size < record->pagesize_count;
    // Without a valid index into pagesizes there are no measurements to write.
    if (!has_normal && !has_borderless) continue;
    const pagesize_entry &p = record->pagesizes[has_normal ? me.normal_size : me.borderless_size];
    // Doesn't use the option helper because the place of the id varies. A medium with a single
    // page size has it on the option; one with sizes 10 and 52 has id 10 on the case with borders,
    // id 52 on the one without, and none on the option.
    XMLElement *o = add(f, "option");
    o->SetAttribute("name", option_name(job, text_of(me.name, me.label)));
    if (with_ids && !(has_normal && has_borderless)) o->SetAttribute("id", p.number);
    display_name(o, "size", text_of(me.label, me.name));
    XMLElement *s = add(o, "size");
    s->SetAttribute("width", p.width);
    s->SetAttribute("height", p.height);
    if (has_normal && has_borderless) {
      const pagesize_entry &b = record->pagesizes[me.borderless_size];
      XMLElement *c = add(o, "case");
      c->SetAttribute("borders", 1);
      if (with_ids) c->SetAttribute("id", p.number);
      margins(c, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom);
      c = add(o, "case");
      c->SetAttribute("borders", 0);
      if (with_ids) c->SetAttribute("id", b.number);
      margins(c, ext[0], ext[1], ext[2], ext[3]);
    } else {
      margins(o, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom);
    }
  }
  // duplex choices
  auto duplex_option = [&](const duplex_entry &d) -> const char * {
    // Three texts map to fixed names by exact, case-sensitive comparison; others go through
    // option_name and come back in the job's name buffer.
    const char *n = text_of(d.name, d.label);
    if (strcmp(n, "Off") == 0) return "DuplexOff";
    if (strcmp(n, "On (Portrait)") == 0) return "DuplexPortrait";
    if (strcmp(n, "On (Landscape)") == 0) return "DuplexLandscape";
    return option_name(job, n);
  };
  def[0] = 0;
  for (int i = 0; i < record->duplex_count; ++i)
    if (record->duplexes[i].number == record->default_duplex || !*def)
      g_support->safe_strcpy(def, duplex_option(record->duplexes[i]), sizeof def);
  // A model without duplex entries still gets the feature, with DuplexOff as its default and sole
  // option, so a reader always finds a DuplexMode.
  if (!*def) g_support->safe_strcpy(def, "DuplexOff", sizeof def);
  XMLElement *d = feature(features, "DuplexMode", "Duplex", def);
  if (record->duplex_count == 0) display_name(option(d, "DuplexOff", 0), "duplex", "Off");
  for (int i = 0; i < record->duplex_count; ++i) {
    const duplex_entry &de = record->duplexes[i];
    char name[ORVAPI_NAME_SIZE];
    g_support->safe_strcpy(name, duplex_option(de), sizeof name);
    display_name(option(d, name, de.number), "duplex", text_of(de.label, de.name));
  }
}

// Settings are lettered by position, which limits them to 26. The third one, index 2, becomes
// PrinterFeature_C with the default Feature_C_Option_0, and its choices are numbered from 0, with
// that number as id. create_jobsettings_xml builds the same names, so both patterns must change
// together.
void capabilities_builder::write_settings(XMLElement *features) {
  for (int i = 0; i < record->setting_count && i < 26; ++i) {
    const setting_entry &s = record->settings[i];
    char name[32], def[48];
    orv_format(name, sizeof name, "PrinterFeature_%c", 'A' + i);
    orv_format(def, sizeof def, "Feature_%c_Option_%d", 'A' + i, 0);
    // Built by hand instead of through feature, because the display name comes from the section
    // "setting" and not "ppdoption".
    XMLElement *f = add(features, name);
    f->SetAttribute("type", "pickone");
    display_name(f, "setting", text_of(s.name, ""));
    add(f, "default", def);
    for (int c = 0; c < s.choice_count && c < DESC_MAX_CHOICES; ++c) {
      char option_text[48];
      orv_format(option_text, sizeof option_text, "Feature_%c_Option_%d", 'A' + i, c);
      display_name(option(f, option_text, c), "setting", text_of(s.choices[c].label, ""));
    }
  }
}

// Gathers everything before it touches doc: locale, description, papers and modes must each
// succeed first. A failure up to that point returns a nonzero code and leaves doc as it was.
int capabilities_builder::build(const char *model, const char *language, XMLDocument *doc) {
  record = static_cast<description_record *>(g_support->newmem(sizeof(description_record), "orvapi::create_capabilities_xml"));
  reader = new (std::nothrow) qvfile_class();
  locale = new (std::nothrow) locale_class();
  // One test covers the three allocations; those that succeeded are released by the destructor.
  if (!record || !reader || !locale) return RES_NO_MEMORY;
  memset(static_cast<void *>(record), 0, sizeof *record);
  if (locale->open(language && *language ? language : "en", 0) != 0) {
    // Deleted and cleared here, so that the destructor doesn't reset and close a locale that
    // failed to open.
    delete locale;
    locale = nullptr;
    return report(job, "ppdfile_class::create_capabilities_xml: could not open locale", ORVAPI_FAILED);
  }
  locale->set_charset("UTF-8", "ISO-8859-1");
  // An empty model name is refused without trying a file; a null model given to OV_GetAnyInfo
  // arrives here as empty and ends the same way.
  if (!*model || reader->open_description_file(model, 0) != 0)
    return report(job, "orvapi::create_capabilities_xml: file not found", RES_NO_FILE);
  if (reader->scan_description_file(record) != 0)
    return report(job, "orvapi::create_capabilities_xml: couldn't scan .qvp file", 1);
  if (reader->scan_papers(-1, record, 1, nullptr) != 0)
    return report(job, "orvapi::create_capabilities_xml: couldn't scan papers", 1);
  if (reader->scan_mode(-1, -1, record) != 0)
    return report(job, "orvapi::create_capabilities_xml: couldn't scan modes", 1);
  // One nonzero overprint value on any side counts as borderless printing.
  borderless = record->overprint[0] || record->overprint[1] || record->overprint[2] || record->overprint[3];
  // create_jobsettings_xml later needs the setting count and the overprint. They are stored only
  // along with ids: OV_GetAnyInfo asks without ids, so a query about another model leaves the
  // values of an open job alone.
  if (with_ids) {
    job->feature_count = record->setting_count;
    job->cartridge_count = record->cartridge_count;
    memcpy(job->overprint, record->overprint, sizeof job->overprint);
  }
  // the distinct print modes
  group_count = 0;
  // The first mode of each kind represents its group. Each turn adds at most one group and the
  // turns end at DESC_MAX_MODES, so groups can't overflow.
  for (int m = 0; m < record->mode_count && m < DESC_MAX_MODES; ++m)
    if (mode_index(record->modes[m]) < 0) groups[group_count++] = {&record->modes[m], record->modes[m].quality_id};

  XMLElement *root = add_root(doc, "PrinterInfo");
  add(root, "PrinterName", model);
  add(root, "Driver", "Orvantis");
  add(root, "Version", ORVAPI_VERSION);
  char vendor[128], name[128];
  configfile_class::split_printer_name(model, vendor, sizeof vendor, name, sizeof name);
  add(root, "Manufacturer", vendor);
  add(root, "Model", name);
  XMLElement *spec = add(root, "Specification");
  // A disc page size on record or a page size of type 2 is enough for DiscMediaPrinting.
  bool disc = record->cd_pagesize > 0;
  for (int i = 0; i < record->pagesize_count; ++i) disc = disc || record->pagesizes[i].type == 2;
  // Each flag becomes an element with the value 1 or 0, in this order. The comparisons with 0
  // reduce other nonzero values to 1. A single duplex entry leaves nothing to choose, so
  // DuplexPrinting needs two or more.
  const struct {
    const char *name;
    int value;
  } flags[] = {{"ColorPrinter", record->has_color_cartridge != 0},
               {"DeviceInkSupport", record->device_ink_support != 0},
               {"RollPaperSupport", record->has_roll_feed != 0},
               {"RollPaperCutter", record->has_roll_cutter != 0},
               {"BorderlessPrinting", borderless},
               {"CustomPageSize", record->custom_page_size != 0},
               {"CustomBorderless", record->custom_borderless != 0},
               {"DuplexPrinting", record->duplex_count > 1},
               {"DiscMediaPrinting", disc}};
  for (const auto &fl : flags) add(spec, fl.name)->SetAttribute("value", fl.value);
  XMLElement *features = add(root, "Features");
  write_color_modes(features);
  write_papers(features);
  write_modes(features);
  write_slots(features);
  write_sizes(features);
  write_settings(features);
  return 0;
}

}  // namespace

// Turns a text into an option name made of letters, digits, '-' and '_'. "A3+" becomes "A3plus"
// and "Roll paper (cut)" becomes "Roll_paper_cut_". The result sits in the job's name buffer until
// the next call, so a caller that needs two names at once must copy the first. Different texts can
// give the same name: "A 4" and "A.4" both become "A_4".
const char *option_name(orvapi_job *job, const char *text) {
  char *out = job->name_buffer;
  int n = 0;
  auto put = [&](const char *s) {
    // The limit leaves room for the closing zero byte; longer names are cut without notice.
    for (; *s && n < ORVAPI_NAME_SIZE - 2; ++s) {
      // Runs of underscores shrink to one, so the two bytes of a UTF-8 umlaut also leave a single
      // "_".
      if (*s == '_' && n > 0 && out[n - 1] == '_') continue;
      out[n++] = *s;
    }
  };
  for (const char *p = text ? text : ""; *p && n < ORVAPI_NAME_SIZE - 2;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      put("in");
      ++p;
    } else if (c == '+') {
      put("plus");
      ++p;
    } else if (strncmp(p, "US-", 3) == 0) {
      // Drops "US-" wherever it occurs, so "US-Letter" becomes "Letter". The test has to precede
      // the one for letters, which would otherwise take the U.
      p += 3;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      char one[2] = {static_cast<char>(c), 0};
      put(one);
      ++p;
    } else {
      put("_");
      ++p;
    }
  }
  out[n] = 0;
  return out;
}

// Prints the document in compact form into a block from g_support, which the caller frees with
// memfree before the core is released. The length counts the zero byte, so copying that many bytes
// yields a complete string. If memory runs out, text and length stay unset.
int orvapi_document_text(XMLDocument *document, char **text, uint32_t *length) {
  tinyxml2::XMLPrinter printer(nullptr, true);
  document->Print(&printer);
  const uint32_t size = static_cast<uint32_t>(printer.CStrSize());  // with its zero byte
  char *buffer = static_cast<char *>(g_support->newmem(size, "orvapi:get_library_info_xml(xml_buffer)"));
  if (!buffer) return RES_NO_MEMORY;
  memcpy(buffer, printer.CStr(), size);
  *text = buffer;
  *length = size;
  return 0;
}

// Needs neither a printer nor the job, just g_support for the finished text.
int create_library_info_xml(orvapi_job *, char **text, uint32_t *length) {
  XMLDocument doc;
  XMLElement *root = add_root(&doc, "LibraryInfo");
  add(root, "Name", "Orvantis");
  add(root, "Provider", "Kalmoor");
  add(root, "Version", ORVAPI_VERSION);
  XMLElement *l = add(root, "Localizations");
  add(l, "option", "English")->SetAttribute("name", "en");
  add(l, "option", "German")->SetAttribute("name", "de");
  return orvapi_document_text(&doc, text, length);
}

// The builder's destructor closes the description and the locale on return; the document keeps its
// own copies of the texts.
int create_capabilities_xml(orvapi_job *job, const char *model, const char *language, XMLDocument *document,
                            int with_ids) {
  capabilities_builder builder(job, with_ids);
  return builder.build(model, language, document);
}

// Reads the description of each listed printer in turn. The first failure ends the loop and its
// code is returned, so the document is complete only if the result is 0.
int create_printerlist_xml(orvapi_job *job, XMLDocument *document) {
  prefs_class *prefs = new (std::nothrow) prefs_class();
  if (!prefs) return RES_NO_MEMORY;
  int rc = prefs->open(0, 0, 0);
  if (rc) {
    delete prefs;
    return report(job, "orvapi::create_printerlist_xml: couldn't read the printer list", 1);
  }
  XMLElement *root = add_root(document, "PrinterList");
  for (int i = 0; i < prefs->get_driver_count() && !rc; ++i) {
    const driver_entry *d = prefs->get_driver(i);
    // the Windows pseudo-model prints through a Windows driver, not a description
    if (!d || !*d->name || i == prefs->get_windows_driver_index()) continue;
    // Record and reader are made anew for each printer, so nothing read for one model can show up
    // in the next.
    description_record *record =
        static_cast<description_record *>(g_support->newmem(sizeof(description_record), "orvapi::create_printerlist_xml"));
    qvfile_class *reader = new (std::nothrow) qvfile_class();
    if (!record || !reader) {
      rc = RES_NO_MEMORY;
    } else if (reader->open_description_file(d->name, 0) != 0) {
      rc = report(job, "orvapi::create_printerlist_xml: file not found", RES_NO_FILE);
    } else {
      // Cleared before the scan, so a value the scan doesn't set reads as 0.
      memset(static_cast<void *>(record), 0, sizeof *record);
      if (reader->scan_description_file(record) != 0) {
        rc = report(job, "orvapi::create_printerlist_xml: couldn't scan .qvp file", 1);
      } else {
        XMLElement *p = add(root, "Printer");
        p->SetAttribute("name", d->name);
        char vendor[128], model[128];
        configfile_class::split_printer_name(d->name, vendor, sizeof vendor, model, sizeof model);
        add(p, "Manufacturer", vendor);
        add(p, "Model", model);
        XMLElement *s = add(p, "Specification");
        add(s, "ColorPrinter")->SetAttribute("value", record->has_color_cartridge != 0);
        add(s, "DeviceInkSupport")->SetAttribute("value", record->device_ink_support != 0);
        add(s, "RollPaperSupport")->SetAttribute("value", record->has_roll_feed != 0);
        add(s, "CustomPageSize")->SetAttribute("value", record->custom_page_size != 0);
        add(s, "DuplexPrinting")->SetAttribute("value", record->duplex_count > 1);
      }
      // Sits in the branch where the open succeeded, and runs whether or not the scan did.
      reader->close_description_file();
    }
    delete reader;
    if (record) g_support->memfree(record);
  }
  delete prefs;
  return rc;
}

// Reports the settings in force, read from the job and its drive. Stored ids are turned back into
// option names through orvapi::option_name_of_id, so the values are worded like the options in the
// capabilities.
int create_jobsettings_xml(orvapi_job *job, char **text, uint32_t *length) {
  XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  XMLElement *js = static_cast<XMLElement *>(doc.InsertEndChild(doc.NewElement("JobSettings")));
  const pdrive *d = job->drive;
  add(js, "PrinterModel", d->doc.description_name);
  add(js, "JobTitle", d->doc.job_name);
  add(js, "UserName", d->doc.user_name);
  add(js, "HostName", job->host_name);
  add(js, "Application", job->application);
  add(js, "ApplicationVersion", job->application_version);
  add(js, "Copies")->SetText(d->doc.copies);
  add(js, "CollateCopies")->SetText(d->doc.collate);
  add(js, "DuplexMode", orvapi::option_name_of_id(job, "DuplexMode", job->duplex_option));
  XMLElement *ps = static_cast<XMLElement *>(doc.InsertEndChild(doc.NewElement("PageSettings")));
  const pageinfo &p = d->page;
  add(ps, "Cartridge", orvapi::option_name_of_id(job, "Cartridge", p.cartridge_id));
  add(ps, "MediaType", orvapi::option_name_of_id(job, "MediaType", p.paper_id));
  char name[ORVAPI_NAME_SIZE];
  // Copied out of the job's name buffer, which the next option_name call overwrites.
  g_support->safe_strcpy(name, option_name(job, job->print_mode_name), sizeof name);
  add(ps, "PrintMode", name);
  g_support->safe_strcpy(name, option_name(job, job->color_mode_name), sizeof name);
  add(ps, "ColorMode", name);
  // The three roll feeds appear as one slot in the capabilities, so the slot name is fixed here
  // and the cut is reported separately: 1 is Cut, 2 is DoubleCut, anything else NoCut.
  if (job->roll_paper) {
    add(ps, "InputSlot", "RollPaper");
    add(ps, "CutMode", job->cut_mode == 1 ? "Cut" : job->cut_mode == 2 ? "DoubleCut" : "NoCut");
  } else {
    add(ps, "InputSlot", orvapi::option_name_of_id(job, "InputSlot", p.feed_id));
  }
  add(ps, "OutputBin", orvapi::option_name_of_id(job, "OutputBin", p.tray_id));
  // A custom size is reported by its fixed name, whatever page size id the page carries.
  add(ps, "PageSize", job->custom_size ? "Custom" : orvapi::option_name_of_id(job, "PageSize", p.pagesize_id));
  add(ps, "PageBorders")->SetText(job->page_borders);
  const int32_t *e = job->overprint;
  // Without borders, the overprint on both sides is taken off the page's measurements and reported
  // as negative margins. A width of 2200 with 50 left and 50 right gives a size of 2100 and
  // margins of -50. With borders, the page's own values are used unchanged.
  const bool bl = !job->page_borders;
  XMLElement *s = add(ps, "size");
  s->SetAttribute("width", bl ? p.width - e[0] - e[1] : p.width);
  s->SetAttribute("height", bl ? p.height - e[2] - e[3] : p.height);
  XMLElement *m = add(ps, "margins");
  m->SetAttribute("left", bl ? -e[0] : p.margin_left);
  m->SetAttribute("right", bl ? -e[1] : p.margin_right);
  m->SetAttribute("top", bl ? -e[2] : p.margin_top);
  m->SetAttribute("bottom", bl ? -e[3] : p.margin_bottom);
  XMLElement *px = add(ps, "sizePixels");
  px->SetAttribute("width", p.line_width);
  px->SetAttribute("height", p.page_height);
  XMLElement *dpi = add(ps, "dpi");
  dpi->SetAttribute("x", p.dither_dpi_x);
  dpi->SetAttribute("y", p.dither_dpi_y);
  // feature_count comes from a capabilities build with ids, and ACCESS_SETTINGS bounds it for the
  // page's arrays. Choice 3 of the second setting is written as PrinterFeature_B with the value
  // Feature_B_Option_3.
  for (int i = 0; i < job->feature_count && i < ACCESS_SETTINGS; ++i) {
    char feature[32], value[48];
    orv_format(feature, sizeof feature, "PrinterFeature_%c", 'A' + i);
    orv_format(value, sizeof value, "Feature_%c_Option_%d", 'A' + i, p.setting_choices[i]);
    add(ps, feature, value);
    // Gives the same choice a second time in the page's own names, for readers that don't know the
    // lettered form.
    XMLElement *f = add(ps, "feature");
    char fname[32], fvalue[32];
    g_support->safe_strcpy(fname, p.setting_names[i], sizeof fname);
    g_support->safe_strcpy(fvalue, p.choice_names[i], sizeof fvalue);
    f->SetAttribute("name", fname);
    f->SetAttribute("value", fvalue);
  }
  return orvapi_document_text(&doc, text, length);
}

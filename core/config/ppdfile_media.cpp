// The paper and resolution options of the PPD: page sizes and regions, media type,
// cartridge, resolution with its constraints, input slot, output bin and duplex.
#include <cstring>

#include "core/config/ppdfile.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// a length in 1/1000 inch as points with two decimals
const char *points(int v, char *buffer, size_t size) {
  // A thousandth of an inch is 0.072 points, so v * 72 / 10 counts hundredths of a point and the 5
  // rounds: 8500 gives 61200, printed as 612.00. The sign is written separately because a value
  // between minus one point and zero has the whole part 0, which would lose its minus. The result
  // lies in the caller's buffer, so two lengths in one out call need two buffers.
  int c = (v * 72 + 5) / 10;
  int a = c < 0 ? -c : c;
  orv_format(buffer, size, "%s%d.%02d", c < 0 ? "-" : "", a / 100, a % 100);
  return buffer;
}

// A working copy of the measures of a page size, so that custom dimensions and scaling can change
// them without touching the record. The initialiser in write_pagesize_options fills it by
// position, so the order of the members matters.
struct size_copy {
  int type, width, height, left, right, top, bottom;
};

}  // namespace

// Prepares measures, offered sizes and keywords once, then writes four lists from them: PageSize,
// PageRegion, PaperDimension and ImageableArea. Because they share these arrays, their keywords
// and dimensions agree. The local arrays hold DESC_MAX_PAGESIZES entries, which the record's count
// must not exceed.
void ppdfile_class::write_pagesize_options() {
  const int count = record->pagesize_count;
  size_copy sizes[DESC_MAX_PAGESIZES];
  int offered[DESC_MAX_PAGESIZES];
  int custom_index = -1;
  // When the settings ask for a custom page, the entry of the selected size takes its width and
  // height from the settings and keeps the margins of the record. Without settings no entry is
  // changed.
  if (prefs && prefs->get_item_value(QVI_PAGECUSTOM) != 0) custom_index = pagesize_index(prefs->get_item_id(QVI_PAGESIZE));
  int first_offered = -1;
  for (int i = 0; i < count; ++i) {
    const pagesize_entry &p = record->pagesizes[i];
    size_copy &s = sizes[i];
    s = {p.type, p.width, p.height, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom};
    if (i == custom_index) {
      s.width = prefs->get_item_value(QVI_PAGEWIDTH);
      s.height = prefs->get_item_value(QVI_PAGEHEIGHT);
    }
    // Scale factors count in 1/10000, so 20000 turns a width of 8500 into 4250. The bounds keep
    // the divisors positive, and the 64-bit product is needed because a length of 300000 times
    // 10000 exceeds an int. This runs after the custom dimensions are set, so they are scaled too.
    if (s.type != 1 && p.scale_x != 10000 && p.scale_y != 10000 && p.scale_x > 100 && p.scale_x < 1000000 &&
        p.scale_y > 100 && p.scale_y < 1000000) {
      s.width = static_cast<int>(static_cast<int64_t>(s.width) * 10000 / p.scale_x);
      s.left = static_cast<int>(static_cast<int64_t>(s.left) * 10000 / p.scale_x);
      s.right = static_cast<int>(static_cast<int64_t>(s.right) * 10000 / p.scale_x);
      s.height = static_cast<int>(static_cast<int64_t>(s.height) * 10000 / p.scale_y);
      s.top = static_cast<int>(static_cast<int64_t>(s.top) * 10000 / p.scale_y);
      s.bottom = static_cast<int>(static_cast<int64_t>(s.bottom) * 10000 / p.scale_y);
    }
    // The entry at index 0 is held back from the ordinary choices; write_custom_pagesize reads it
    // for the custom limits.
    offered[i] = i != 0;
    if (offered[i] && first_offered < 0) first_offered = i;
  }
  // a description that offers nothing else still offers its first size
  if (first_offered < 0 && count > 0) offered[first_offered = 0] = 1;

  // the default is always one of the offered sizes
  int default_index = prefs ? pagesize_index(prefs->get_item_id(QVI_PAGESIZE)) : record->default_pagesize;
  int default_id = prefs ? prefs->get_item_id(QVI_PAGESIZE) : -1;
  // The range is tested before offered is indexed. For ids below DESC_USER_NUMBER, the entry found
  // must also carry exactly the stored number; otherwise the first offered size is taken. That one
  // is -1 only for a record without sizes, where the default reads Custom.
  if (default_index < 0 || default_index >= count || !offered[default_index] ||
      (prefs && default_id < DESC_USER_NUMBER && record->pagesizes[default_index].number != default_id))
    default_index = first_offered;
  char keywords[DESC_MAX_PAGESIZES][300];
  begin_choices();
  // Keywords are made unique once and kept, because the default line and all four lists have to
  // use the same spelling. Entries that are not offered get no keyword, so each loop below must
  // skip them before reading the array.
  for (int i = 0; i < count; ++i)
    if (offered[i]) g_support->safe_strcpy(keywords[i], unique_choice(pagesize_keyword(record->pagesizes[i].number)), 300);
  const char *def = default_index >= 0 ? keywords[default_index] : "Custom";

  char w[32], h[32], code[700], l[32], b[32];
  for (int pass = 0; pass < 2; ++pass) {
    const char *option = pass == 0 ? "PageSize" : "PageRegion";
    out("*OpenUI *%s: PickOne\n", option);
    out("*OrderDependency: 10 AnySetup *%s\n", option);
    out("*Default%s: %s\n", option, def);
    for (int i = 0; i < count; ++i) {
      if (!offered[i]) continue;
      const pagesize_entry &p = record->pagesizes[i];
      out("*%s %s/", option, keywords[i]);
      out("%s:", ppd_text(p.label, 1, "size", p.display_name));
      out(" \"<</kalm%s(%s)>>pop <<", option, ps_string(keywords[i], code, sizeof code));
      out("/PageSize[%s %s]/ImagingBBox null>>setpagedevice\"\n", points(sizes[i].width, w, sizeof w),
          points(sizes[i].height, h, sizeof h));
    }
    out("*CloseUI: *%s\n\n", option);
  }
  out("*DefaultPaperDimension: %s\n", def);
  for (int i = 0; i < count; ++i) {
    if (!offered[i]) continue;
    out("*PaperDimension %s/", keywords[i]);
    out("%s:", ppd_text(record->pagesizes[i].label, 1, "size", record->pagesizes[i].display_name));
    out(" \"%s %s\"\n", points(sizes[i].width, w, sizeof w), points(sizes[i].height, h, sizeof h));
  }
  out("\n");
  out("*DefaultImageableArea: %s\n", def);
  for (int i = 0; i < count; ++i) {
    if (!offered[i]) continue;
    const size_copy &s = sizes[i];
    out("*ImageableArea %s/", keywords[i]);
    out("%s:", ppd_text(record->pagesizes[i].label, 1, "size", record->pagesizes[i].display_name));
    // The area is given as left, bottom, right and top edge, all measured from the lower left
    // corner, so the right and top margins are subtracted from the page. A width of 8500 with a
    // right margin of 250 gives 8250, written as 594.00.
    out(" \"%s %s %s %s\"\n", points(s.left, l, sizeof l), points(s.bottom, b, sizeof b),
        points(s.width - s.right, w, sizeof w), points(s.height - s.top, h, sizeof h));
  }
  out("\n");
  write_custom_pagesize();
}

// A printer that takes custom sizes offers them within the limits of its custom size
// entry, the one at index 0.
void ppdfile_class::write_custom_pagesize() {
  if (!record->custom_page_size || record->pagesize_count <= 0 || record->pagesizes[0].custom != 1) return;
  const pagesize_entry &c = record->pagesizes[0];
  char a[32], b[32], x[32], y[32];
  out("*VariablePaperSize: True\n");
  out("*HWMargins: %s %s %s %s\n", points(c.margin_left, a, sizeof a), points(c.margin_bottom, b, sizeof b),
      points(c.margin_right, x, sizeof x), points(c.margin_top, y, sizeof y));
  out("*MaxMediaWidth: \"%s\"\n", points(c.max_width, a, sizeof a));
  out("*MaxMediaHeight: \"%s\"\n", points(c.max_height, a, sizeof a));
  out("*NonUIOrderDependency: 10 AnySetup *CustomPageSize\n");
  // The five parameters arrive on the stack in the order numbered 1 to 5 below. The three pops
  // drop orientation and both offsets; then 5 -2 roll lifts the remaining width and height over
  // the open dictionary, the key and the bracket, so they land inside the array. Changing the
  // numbering below would break this.
  out("*CustomPageSize True: \"pop pop pop <</PageSize [5 -2 roll] /ImagingBBox null>>setpagedevice\"\n");
  out("*ParamCustomPageSize Width: 1 points %s %s\n", points(c.min_width, a, sizeof a), points(c.max_width, b, sizeof b));
  out("*ParamCustomPageSize Height: 2 points %s %s\n", points(c.min_height, a, sizeof a),
      points(c.max_height, b, sizeof b));
  // Offsets and orientation have to be declared, as the code above pops them, but their range of 0
  // to 0 leaves nothing to set.
  out("*ParamCustomPageSize WidthOffset: 3 points 0 0\n");
  out("*ParamCustomPageSize HeightOffset: 4 points 0 0\n");
  out("*ParamCustomPageSize Orientation: 5 int 0 0\n\n");
}

void ppdfile_class::write_mediatype_option() {
  out("*OpenUI *MediaType/%s: PickOne\n", label("MediaType"));
  out("*OrderDependency: 10 AnySetup *MediaType\n");
  int default_id;
  if (prefs) {
    default_id = prefs->get_item_id(QVI_PAPER);
  } else {
    // The record stores its default as an index into the papers, while the settings store a paper
    // number. The index is converted here so that the rest of the method compares numbers only;
    // one out of range gives 0.
    int d = record->default_paper;
    default_id = d >= 0 && d < record->paper_total ? record->papers[d].number : 0;
  }
  // the default is always one of the offered papers
  int first = 0, last = 0;
  offered_papers(&first, &last);
  int offered = 0;
  for (int i = first; i < last && i < record->paper_total; ++i)
    if (record->papers[i].number == default_id) offered = 1;
  // The range from first up to, but not including, last holds the papers on offer. If the default
  // is not among them, the first one replaces it; with an empty range the number stays as it is.
  if (!offered && first < last) default_id = record->papers[first].number;
  char def[300], code[700];
  g_support->safe_strcpy(def, paper_keyword(default_id), sizeof def);
  out("*DefaultMediaType: %s\n", def);
  begin_choices();
  for (int i = first; i < last; ++i) {
    const paper_entry &p = record->papers[i];
    char keyword[300];
    g_support->safe_strcpy(keyword, unique_choice(paper_keyword(p.number)), sizeof keyword);
    out("*MediaType %s/", keyword);
    out("%s:", ppd_text(p.label, 1, "paper", p.display_name));
    out(" \"<</kalmMediaType(%s)>>pop\"\n", ps_string(keyword, code, sizeof code));
  }
  out("*CloseUI: *MediaType\n\n");
}

void ppdfile_class::write_cartridge_option() {
  out("*OpenUI *kalmCartridgeType/%s: PickOne\n", label("InkType"));
  out("*OrderDependency: 10 AnySetup *kalmCartridgeType\n");
  int default_id;
  if (prefs) {
    default_id = prefs->get_item_id(QVI_CARTRIDGE);
  } else {
    int d = record->default_cartridge;
    default_id = d >= 0 && d < record->cartridge_count ? record->cartridges[d].number : 0;
  }
  out("*DefaultkalmCartridgeType: %s\n", cartridge_keyword(default_id));
  begin_choices();
  char code[700];
  for (int i = 0; i < record->cartridge_count; ++i) {
    const cartridge_entry &c = record->cartridges[i];
    out("*kalmCartridgeType %s/", unique_choice(cartridge_keyword(c.number)));
    out("%s:", translate(c.name, "cartridge"));
    // The code carries the keyword form of the cartridge's name, whereas the choice keyword is
    // made from its number by cartridge_keyword. The two can be spelled differently, so neither
    // can stand in for the other.
    out(" \"<</kalmCartridgeType(%s)>>pop <<>>setpagedevice\"\n",
        ps_string(qvfile_class::make_ppd_keyword(c.name), code, sizeof code));
  }
  out("*CloseUI: *kalmCartridgeType\n\n");
}

void ppdfile_class::write_resolution_option() {
  // Has to run first, since the count, the list and the default index used below depend on it.
  count_ppd_resolutions();
  out("\n");
  out("*OpenUI *Resolution/%s: PickOne\n", label("Resolution"));
  out("*OrderDependency: 20 AnySetup *Resolution\n");
  if (resolution_count <= 0) {
    // a description without print modes still names one resolution
    out("*DefaultResolution: 360x360dpi\n");
    out("*Resolution 360x360dpi/1 - 360x360dpi: \"<</kalmResolution(360x360dpi)>>pop\"\n");
    out("*CloseUI: *Resolution\n\n\n");
    return;
  }
  out("*DefaultResolution: %s\n", resolutions[default_resolution].name);
  char code[200];
  for (int e = 0; e < resolution_count; ++e) {
    // Without group_r the default is the only choice. Its text still counts by the position in the
    // full list: a default at index 3 is shown as number 4.
    if (!group_r && e != default_resolution) continue;
    const ppd_resolution &r = resolutions[e];
    out("*Resolution %s/", r.name);
    out("%d - %s:", e + 1, r.description);
    out(" \"<</kalmResolution(%s)>>pop\"\n", ps_string(windows_description ? r.mode_keyword : r.name, code, sizeof code));
  }
  out("*CloseUI: *Resolution\n\n");

  for (int e = 0; e < resolution_count; ++e) {
    // a constraint names only resolutions that are choices (without the quality group
    // the default alone is one)
    if (!group_r && e != default_resolution) continue;
    const ppd_resolution &r = resolutions[e];
    // and only papers that are choices of the media type
    int first = 0, last = 0;
    offered_papers(&first, &last);
    for (int i = first; i < last; ++i) {
      const paper_entry &p = record->papers[i];
      int b = p.base_paper;
      // A paper is looked up through its base paper. A base outside the table counts as not
      // supported, which also keeps the index in range.
      int flag = b >= 0 && b < PPD_PAPER_SLOTS ? r.papers[b] : 0;
      int constrained;
      // A resolution open to any paper is barred only with a single cartridge, and only for papers
      // that some other resolution lists by name. If resolution 1 lists base paper 7 and
      // resolution 0 takes any, a paper of base 7 is barred from 0, while one of base 9 that
      // nobody lists stays free.
      if (r.papers[PPD_ANY_PAPER]) {
        int anywhere = 0;
        for (int k = 0; k < resolution_count; ++k)
          if (b >= 0 && b < PPD_PAPER_SLOTS && resolutions[k].papers[b]) anywhere = 1;
        constrained = record->cartridge_count == 1 && anywhere && !flag;
      } else {
        constrained = !flag;
      }
      // With windows_description set, papers numbered from DESC_USER_NUMBER on are also tied to
      // the resolutions of their own quality, even if the tables would permit more.
      if (!constrained && windows_description && p.number >= DESC_USER_NUMBER && r.quality != p.quality) constrained = 1;
      if (!constrained) continue;
      const char *keyword = paper_keyword(p.number);
      // The pair is written in both orders, so that the conflict is stated from either option.
      out("*UIConstraints: *MediaType %s *Resolution %s\n", keyword, r.name);
      out("*UIConstraints: *Resolution %s *MediaType %s\n", r.name, keyword);
    }
    for (int i = 0; i < record->cartridge_count; ++i) {
      int n = record->cartridges[i].number;
      // A cartridge number outside the slots counts as unsupported and is constrained like one
      // whose slot is 0.
      if (n >= 0 && n < PPD_CARTRIDGE_SLOTS && r.cartridges[n]) continue;
      const char *keyword = cartridge_keyword(n);
      out("*UIConstraints: *kalmCartridgeType %s *Resolution %s\n", keyword, r.name);
      out("*UIConstraints: *Resolution %s *kalmCartridgeType %s\n", r.name, keyword);
    }
  }
  out("\n");
}

void ppdfile_class::write_inputslot_option() {
  out("*OpenUI *InputSlot/%s: PickOne\n", label("InputSlot"));
  out("*OrderDependency: 10 AnySetup *InputSlot\n");
  const feed_entry *def = nullptr;
  int id = prefs ? prefs->get_item_id(QVI_FEED) : -1;
  // With settings the feed is found by its number, without them by its index in the record. If
  // neither matches, the first feed is used, so def is null only when there are no feeds.
  for (int i = 0; i < record->feed_count; ++i)
    if (prefs ? record->feeds[i].number == id : i == record->default_feed) def = &record->feeds[i];
  if (!def && record->feed_count > 0) def = &record->feeds[0];
  char keywords[DESC_MAX_FEEDS][300], code[700];
  begin_choices();
  const char *default_keyword = "Auto";
  for (int i = 0; i < record->feed_count; ++i) {
    // The keywords are collected before anything is written, because the default line comes first
    // and must show the spelling that unique_choice gave to that very entry.
    g_support->safe_strcpy(keywords[i], unique_choice(qvfile_class::make_ppd_keyword(record->feeds[i].label)), 300);
    if (&record->feeds[i] == def) default_keyword = keywords[i];
  }
  out("*DefaultInputSlot: %s\n", record->feed_count > 0 ? default_keyword : "Auto");
  if (record->feed_count <= 0) out("*InputSlot Auto/Auto: \"<</kalmInputSlot(Auto)>>pop <</MediaPosition 0>>setpagedevice\"\n");
  for (int i = 0; i < record->feed_count; ++i) {
    const feed_entry &f = record->feeds[i];
    out("*InputSlot %s/", keywords[i]);
    out("%s:", ppd_text(f.label, 1, "feed", f.display_name));
    out(" \"<</kalmInputSlot(%s)>>pop <</MediaPosition %d>>setpagedevice\"\n", ps_string(keywords[i], code, sizeof code),
        f.number);
  }
  out("*CloseUI: *InputSlot\n\n");
}

void ppdfile_class::write_outputbin_option() {
  out("*OpenUI *OutputBin/%s: PickOne\n", label("OutputBin"));
  out("*OrderDependency: 10 AnySetup *OutputBin\n");
  const tray_entry *def = nullptr;
  int id = prefs ? prefs->get_item_id(QVI_TRAY) : -1;
  // Follows the same scheme as the input slot: a tray number from the settings, or else the
  // record's index, and the first tray as a fallback. With no trays, Standard remains as both the
  // default and the single choice.
  for (int i = 0; i < record->tray_count; ++i)
    if (prefs ? record->trays[i].number == id : i == record->default_tray) def = &record->trays[i];
  if (!def && record->tray_count > 0) def = &record->trays[0];
  char keywords[DESC_MAX_TRAYS][300], code[700];
  begin_choices();
  const char *default_keyword = "Standard";
  for (int i = 0; i < record->tray_count; ++i) {
    g_support->safe_strcpy(keywords[i], unique_choice(qvfile_class::make_ppd_keyword(record->trays[i].name)), 300);
    if (&record->trays[i] == def) default_keyword = keywords[i];
  }
  out("*DefaultOutputBin: %s\n", default_keyword);
  if (record->tray_count <= 0) out("*OutputBin Standard/Standard: \"<</kalmOutputBin(Standard)>>pop\"\n");
  for (int i = 0; i < record->tray_count; ++i) {
    out("*OutputBin %s/", keywords[i]);
    out("%s:", translate(record->trays[i].name, "tray"));
    out(" \"<</kalmOutputBin(%s)>>pop\"\n", ps_string(keywords[i], code, sizeof code));
  }
  out("*CloseUI: *OutputBin\n\n");
}

void ppdfile_class::write_duplex_option() {
  // A single duplex mode leaves nothing to choose, so the option is omitted. The test also ensures
  // that the fallback to the first entry below has one to read.
  if (record->duplex_count <= 1) return;
  out("*OpenUI *Duplex/%s: PickOne\n", label("Duplex"));
  out("*OrderDependency: 20 AnySetup *Duplex\n");
  int def = prefs ? prefs->get_item_id(QVI_DUPLEX) : record->default_duplex;
  int def_offered = 0;
  for (int i = 0; i < record->duplex_count; ++i)
    if (record->duplexes[i].number == def) def_offered = 1;
  if (!def_offered) def = record->duplexes[0].number;
  out("*DefaultDuplex: %s\n", qvfile_class::duplex_name(def));
  begin_choices();
  for (int i = 0; i < record->duplex_count; ++i) {
    int n = record->duplexes[i].number;
    const char *keyword = qvfile_class::duplex_name(n);
    out("*Duplex %s/", unique_choice(keyword));
    out("%s:", translate(record->duplexes[i].name, "duplex"));
    // The number decides both page device keys: 0 gives Duplex and Tumble false, 1 gives Duplex
    // alone, and 2 gives both true, which turns the back side for binding on the other edge.
    out(" \"<</kalmDuplex(%s)>>pop <</Duplex %s /Tumble %s>>setpagedevice\"\n", keyword, n > 0 ? "true" : "false",
        n > 1 ? "true" : "false");
  }
  out("*CloseUI: *Duplex\n\n");
}

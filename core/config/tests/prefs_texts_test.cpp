// test-labels: config
// Item texts: labels, raw and translated choice names from a locale file, descriptions,
// the text items and renaming papers and page sizes.
#include <gtest/gtest.h>

#include <string>

#include "core/config/tests/prefs_fixture.h"

namespace {

using prefstest::prefs_test;

// Each section serves one group of texts, with the keyword on the left and the shown text on the
// right. [tray] is there but empty, so its keywords stay as they are. There is no [colorspace] and
// no [setting], and the first test expects the log to say so.
const char *const kLocale =
    "[ppdoption]\nMediaType=Papiertyp\nsmall=klein\nalpha_white=Alpha / Weiss\n"
    "[dithering]\nOrderedFine=Fein\n"
    "[intent]\nsaturation_1=Saettigung\n"
    "[colormode]\nRGB=Echtfarben\n"
    "[porttype]\ntype_socket=Netzwerk\n"
    "[cartridge]\nColor (CMYK)=Farbe\n"
    "[feed]\nAutomatic=Automatisch\n"
    "[tray]\n"
    "[duplex]\nOff=Aus\n"
    "[size]\nLetter=US Letter\n"
    "[paper]\nPlain Paper=Normalpapier\n"
    "[mode]\nDraft=Entwurf\n"
    "[testpage]\ntestpage=Testseite\n"
    "[printersetting]\nMargins=Raender\nSmaller=Kleiner\n"
    "[control]\nInk Levels=Tintenstand\n"
    "[paperclass]\npaperclass_glossy=Glaenzend\n";

class texts_test : public prefs_test {
 protected:
  // The locale file has to be written before open(), which loads it. The new configuration must
  // get index 0, the one the tests work on.
  void start(bool with_locale) {
    if (with_locale) write_locale(kLocale);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(new_config("HP_OfficeJetPro8600"), 0);
  }
  // This searches the whole log so far, so a check for absence covers everything since the log
  // began and not just the last call.
  bool logged(const std::string &message) { return log_text().find(message) != std::string::npos; }
};

TEST_F(texts_test, labels_and_choice_names_come_from_the_locale_file) {
  start(true);
  // Labels are looked up in [ppdoption] by keyword: MediaType is listed there, while Cartridge is
  // not and keeps its built-in text. An item without a label gives an empty text.
  EXPECT_STREQ(prefs->get_item_label(QVI_PAPER), "Papiertyp");
  EXPECT_STREQ(prefs->get_item_label(QVI_CARTRIDGE), "Cartridge");
  EXPECT_STREQ(prefs->get_item_label(QVI_LANDSCAPE), "Orientation");
  EXPECT_STREQ(prefs->get_item_label(QVI_NAME), "");

  // The place of Draft in the quality list depends on the model, so it is looked up and not
  // written as a number.
  int draft = find_choice(QVI_QUALITY, "Draft");
  ASSERT_GE(draft, 0);
  // The raw column is not always untranslated. Dithering, colour mode, port type, paper class and
  // test page give the locale text in both columns, while cartridge, feed, page size and paper
  // keep the keyword as raw text. A translation that is not in the locale file falls back to the
  // built-in text.
  struct {
    int item, value;
    const char *raw, *translated;
  } cases[] = {
      {QVI_DITHERING, 1, "Fein", "Fein"},
      {QVI_INTENT, 4, "Saturation", "Saettigung"},
      {QVI_INTENT, 8, "", ""},
      {QVI_COLORMODE, 3, "Echtfarben", "Echtfarben"},
      {QVI_PORTTYPE, 3, "Netzwerk", "Netzwerk"},
      {QVI_CARTRIDGE, 0, "Color (CMYK)", "Farbe"},
      {QVI_CARTRIDGE, 1, "Black only", "Black only"},
      {QVI_FEED, 0, "Automatic", "Automatisch"},
      {QVI_FEED, 3, "Manual Feed", "Manual feed (single sheets)"},
      {QVI_DUPLEX, 0, "Off", "Aus"},
      {QVI_TRAY, 1, "Face-up Tray", "Face-up Tray"},
      {QVI_PAGESIZE, 1, "Letter", "US Letter"},
      {QVI_PAPER, 0, "Plain Paper", "Normalpapier"},
      {QVI_QUALITY, draft, "Draft", "Entwurf"},
      {QVI_PAPERCLASS, 2, "Glaenzend", "Glaenzend"},
      {QVI_TESTPAGE, 0, "Testseite", "Testseite"},
      {QVI_TESTPAGE, 1, "Demo page A4 size", "Demo page A4 size"},
      {QVI_TESTPAGE, 3, "", ""},
      {QVI_SETTING, 1, "", "Raender"},
      {QVI_SETTING_B, 1, "Smaller", "Kleiner"},
      {QVI_SCREENMODE, 6, "6", "Multi Black (no halftone)"},
      {QVI_SCREENMODE, 7, "", ""},
      {QVI_SCREENMODE, -1, "", ""},
      {QVI_SCREENHALFTONE, 1, "1", "App specified (Postscript)"},
      {QVI_SCREENSHAPE, 3, "3", "3 elliptical"},
      {QVI_SCREENINKDROPSIZE, 0, "", "klein"},
      {QVI_SCREENINKDROPSIZE, 2, "", "large"},
      {QVI_DTFMASKMODE, 1, "alpha_white", "Alpha / Weiss"},
      {QVI_DTFMASKMODE, 4, "white_page", "Full page white"},
      {QVI_DRIVERGUIMODE, 1, "gui_advanced", "Advanced options available"},
      {QVI_ICMMETHOD, 3, "Driver", "Driver"},
      {QVI_BORDERLESS, 1, "On", "On"},
      {QVI_BORDERLESS, 2, "", ""},
      {QVI_SCREENENABLED, 5, "On", "On"},
      {QVI_DTFWHITEBIT0, 0, "Off", "Off"},
      {QVI_IMAGE_Y, 2, "bottom", "bottom"},
      {QVI_REMOTEURI, 9, "URI", "URI"},
      {QVI_PORTNAME, 3, "Printer name", "Printer name"},
      {QVI_REMOTESOCKET, 5, "Port (e.g.9100)", "Port (e.g.9100)"},
      {QVI_REMOTEIP, 4, "", ""},
      {QVI_DRIVERVENDOR, 2, "HP", "HP"},
      {QVI_DRIVERMODEL, 2, "OfficeJet Pro 8600", "OfficeJet Pro 8600"},
      {QVI_DUPLEXADJUST, 1, "Shift printout position (nothing cut off)", "Shift printout position (nothing cut off)"},
      {QVI_NAME, 0, "", ""},
  };
  // Values out of range differ by item: intent 8, screen mode 7 or -1 and borderless 2 give an
  // empty text, but screen enabled 5 still reads as On.
  for (auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + "/" + std::to_string(c.value));
    EXPECT_EQ(choice(c.item, c.value, 0), c.raw);
    EXPECT_EQ(choice(c.item, c.value, 1), c.translated);
  }
  EXPECT_STREQ(prefs->get_control_entry(0)->name, "Tintenstand");
  // A control entry past the end is a null pointer, unlike the empty texts above, so callers have
  // to check it before they read the name.
  EXPECT_EQ(prefs->get_control_entry(5), nullptr);
  EXPECT_TRUE(logged("prefs::get_description: locale section 'colorspace' not found"));
  EXPECT_TRUE(logged("prefs::get_description: locale section 'setting' not found"));
  // [cartridge] exists but has no key for "Black only". Such a missing key returns the keyword and
  // does not log a missing section.
  EXPECT_FALSE(logged("locale section 'cartridge' not found"));

  EXPECT_STREQ(prefs->get_itemval_description(QVI_PORTTYPE, 5), "file");
  EXPECT_STREQ(prefs->get_itemval_description(QVI_QUALITY, draft), "600 x 600 dpi");
  // A quality past the end gets the description of the last entry, while a negative one gets an
  // empty text.
  EXPECT_STREQ(prefs->get_itemval_description(QVI_QUALITY, 99),
               prefs->get_itemval_description(QVI_QUALITY, prefs->get_itemval_count(QVI_QUALITY) - 1));
  EXPECT_STREQ(prefs->get_itemval_description(QVI_QUALITY, -1), "");
  prefs->set_item_value(QVI_FEED, 0);
  // get_item_text() gives the translated text of the value just set; get_item_string() with 0
  // gives the raw keyword of the same value.
  EXPECT_STREQ(prefs->get_item_text(QVI_FEED), "Automatisch");
  EXPECT_STREQ(prefs->get_item_string(QVI_FEED, 0), "Automatic");
}

TEST_F(texts_test, without_a_locale_file_the_keywords_stay_the_display_texts) {
  start(false);
  EXPECT_TRUE(logged("prefs::open: couldn't open locale file"));
  ASSERT_EQ(prefs->select_config(0), 0);
  EXPECT_EQ(choice(QVI_CARTRIDGE, 0), "Color (CMYK)");
  EXPECT_EQ(choice(QVI_FEED, 0), "Automatic");
  EXPECT_EQ(choice(QVI_PAPER, 1), "HP Premium Inkjet Paper");
  EXPECT_EQ(choice(QVI_DITHERING, 0), "Error Diffusion (New)");
  EXPECT_EQ(choice(QVI_PREVIEW, 2), "On - pause before print");
  EXPECT_EQ(choice(QVI_INTENT, 7), "Colorimetric Relative BPC");
  // The missing file is reported once by open(). The lookups after it must not add a section
  // message for each text.
  EXPECT_FALSE(logged("not found"));
}

TEST_F(texts_test, paper_class_name_of_a_paper_number) {
  start(true);
  description_record &r = prefs->record;
  // A paper class name that is a number is resolved to the name of a class; text that is no such
  // number is used as it stands.
  r.papers[0].paperclass_name = "2";
  EXPECT_EQ(choice(QVI_PAPERCLASSNAME, 0, 0), "HP Advanced Photo Paper");
  // The id name is set in other letter case than the raw text above, and the display name is still
  // found through it.
  r.paperclasses[1].id_name = "hp advanced photo paper";
  r.paperclasses[1].display_name = "Fotopapier";
  EXPECT_EQ(choice(QVI_PAPERCLASSNAME, 0, 1), "Fotopapier");
  // A word stays as it is in raw form. Its translation comes from [paperclass], where the key is
  // the word with "paperclass_" in front: paperclass_glossy.
  r.papers[0].paperclass_name = "glossy";
  EXPECT_EQ(choice(QVI_PAPERCLASSNAME, 0, 0), "glossy");
  EXPECT_EQ(choice(QVI_PAPERCLASSNAME, 0, 1), "Glaenzend");
  // A negative number names no class, so the text itself comes back.
  r.papers[0].paperclass_name = "-3";
  EXPECT_EQ(choice(QVI_PAPERCLASSNAME, 0, 0), "-3");
}

TEST_F(texts_test, text_items_ports_and_renaming) {
  start(false);
  // The port type decides which item stands behind the port name: types 1 and 4 use the queue, 3
  // the socket, 0 and 5 a fixed text. The joined text puts the host last for a queue,
  // "queue@host", but first for a socket, "host:9100".
  struct {
    int type;
    const char *port_name, *port_string;
  } ports[] = {{0, "file:", "file:"},       {1, "queue", "queue@host"}, {3, "9100", "host:9100"},
               {4, "queue", "queue@host"}, {5, "/tmp/quillverse.prn", "/tmp/quillverse.prn"}};
  // All three items stay set through the loop and only port_type changes, so each result shows
  // which of them the type picks.
  prefs->set_item_strval(QVI_REMOTEPRINTER, "queue");
  prefs->set_item_strval(QVI_REMOTESERVER, "host");
  prefs->set_item_strval(QVI_REMOTESOCKET, "9100");
  for (auto &p : ports) {
    SCOPED_TRACE(p.type);
    prefs->config.port_type = p.type;
    EXPECT_EQ(text(QVI_PORTNAME), p.port_name);
    EXPECT_EQ(text(QVI_PORTSTRING), p.port_string);
  }
  prefs->config.port_type = 3;
  // Writing the port name goes through the same choice: with type 3 it ends up in the socket item.
  prefs->set_item_strval(QVI_PORTNAME, "9101");
  EXPECT_EQ(text(QVI_REMOTESOCKET), "9101");
  prefs->config.port_type = 9;
  EXPECT_EQ(text(QVI_PORTNAME), "(null)");

  char temp[OS_PATH_SIZE];
  g_os->get_temp_dir(temp);
  g_os->append_path(temp, "quill1");
  EXPECT_EQ(text(QVI_TEMPPATH), temp);
  // a section text from outside never leaves TempDir
  snprintf(prefs->config.section, sizeof(prefs->config.section), "%s", "../../etc");
  g_os->get_temp_dir(temp);
  g_os->append_path(temp, ".._.._etc");
  EXPECT_EQ(text(QVI_TEMPPATH), temp);
  // ".." has no slash to replace and would still name the parent directory, so the whole text
  // becomes "_".
  snprintf(prefs->config.section, sizeof(prefs->config.section), "%s", "..");
  EXPECT_EQ(text(QVI_TEMPPATH).substr(text(QVI_TEMPPATH).size() - 2), "/_");
  // A temporary configuration has no directory of its own. The flag is set back at once because
  // the checks below need an ordinary configuration.
  prefs->config.temporary = 1;
  EXPECT_EQ(text(QVI_TEMPPATH), "");
  prefs->config.temporary = 0;
  // Text that is too long is cut and not refused: 127 characters remain here, 259 for the text
  // item below.
  prefs->set_item_strval(QVI_CUSTOMER, std::string(300, 'c').c_str());
  EXPECT_EQ(text(QVI_CUSTOMER), std::string(127, 'c'));
  prefs->set_item_strval(QVI_TEXT7, std::string(300, 't').c_str());
  EXPECT_EQ(text(QVI_TEXT7), std::string(259, 't'));
  // The number of copies is not a text item. Reading it gives "(null)" through text(), and reading
  // and writing each leave their own message in the log.
  EXPECT_EQ(text(QVI_COPIES), "(null)");
  EXPECT_TRUE(logged("prefs_class::get_item_strval: item not available"));
  prefs->set_item_strval(QVI_COPIES, "x");
  EXPECT_TRUE(logged("prefs_class::set_item_strval: item not available"));

  // renaming keeps labels unique among all entries
  prefs->set_item_value(QVI_PAPER, 0);
  // Renaming acts on the selected entry, here paper 0. Another paper already has this label in
  // other letter case, so .1 is added.
  prefs->set_item_strval(QVI_PAPER, "hp premium inkjet paper");
  EXPECT_EQ(text(QVI_PAPER), "hp premium inkjet paper.1");
  EXPECT_EQ(choice(QVI_PAPER, 0, 1), "hp premium inkjet paper.1");
  prefs->set_item_value(QVI_PAGESIZE, find_choice(QVI_PAGESIZE, "Legal"));
  prefs->set_item_strval(QVI_PAGESIZE, "A4");
  EXPECT_EQ(text(QVI_PAGESIZE), "A4.1");
  // The entry being renamed was the one that held "Legal", so the name is free again and comes
  // back without a suffix.
  prefs->set_item_strval(QVI_PAGESIZE, "Legal");
  EXPECT_EQ(text(QVI_PAGESIZE), "Legal");
}

}  // namespace

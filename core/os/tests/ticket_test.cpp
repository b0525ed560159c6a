// test-labels: ticket spooler
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/ticket.h"
#include "core/os/winprinter.h"
#include "platform/spooler.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// media types without names, no input bins, a feature without options
const char *k_caps = R"(<?xml version="1.0"?>
<psf:PrintCapabilities xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" version="1">
 <psf:Feature name="psk:PageMediaSize">
  <psf:Option name="psk:ISOA4"><psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value>210000</psf:Value></psf:ScoredProperty><psf:ScoredProperty name="psk:MediaSizeHeight"><psf:Value>297000</psf:Value></psf:ScoredProperty><psf:Property name="psk:DisplayName"><psf:Value>A4</psf:Value></psf:Property></psf:Option>
  <psf:Option name="ns:Photo10x15"><psf:ScoredProperty name="psk:MediaSizeWidth"><psf:ParameterRef name="psk:PageMediaSizeMediaSizeWidth"/></psf:ScoredProperty><psf:Property name="psk:DisplayName"><psf:Value>10 x 15</psf:Value></psf:Property></psf:Option>
  <psf:Option name="psk:NorthAmericaLetter"><psf:Property name="psk:DisplayName"><psf:Value>Letter</psf:Value></psf:Property></psf:Option>
 </psf:Feature>
 <psf:Feature name="psk:PageMediaType">
  <psf:Option><psf:Property name="psk:DisplayName"><psf:Value>Plain</psf:Value></psf:Property></psf:Option>
  <psf:Option/>
  <psf:Option><psf:Property name="psk:DisplayName"><psf:Value>Matte</psf:Value></psf:Property></psf:Option>
 </psf:Feature>
 <psf:Feature name="psk:PageOutputQuality">
  <psf:Option name="psk:Draft"/><psf:Option name="psk:Normal"/><psf:Option name="psk:High"/>
 </psf:Feature>
 <psf:Feature name="psk:PageBorderless"><psf:Option name="psk:None"/><psf:Option name="psk:Borderless"/></psf:Feature>
 <psf:Feature name="psk:PageColorManagement">
  <psf:Option name="psk:None"/><psf:Option name="psk:System"/><psf:Option name="psk:Driver"/><psf:Option name="psk:Device"/>
 </psf:Feature>
 <psf:Feature name="psk:Empty"></psf:Feature>
</psf:PrintCapabilities>
)";

// Adds an emulated printer whose capabilities are k_caps, then follows its options from the
// capabilities list through winprinter_settings into a DEVMODE and back. The printer name holds
// slashes and dots, which matters where file names are made from it.
class ticket_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // Written before the printer is added, because the printer's description refers to this file
    // by its path.
    orvtest::write_file(root + "/caps.xml", k_caps);
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer("name=Photo/../x\ncapabilities=" + root + "/caps.xml\n", &err), 0) << err;
  }
  // Most values are positions in the option lists of k_caps, counted from 0: page_size 1 is
  // ns:Photo10x15 and quality 2 is psk:High. Colour management counts from 1 instead. Fields not
  // named here, such as duplex and the custom size, are zeroed by the initializer.
  static winprinter_settings all(int cmm, int borderless, int size, int quality, int media) {
    winprinter_settings s{};
    s.color = 1;
    s.copies = 1;
    s.color_management = cmm;
    s.borderless = borderless;
    s.page_size = size;
    s.quality = quality;
    s.media_type = media;
    s.input_bin = 0;
    return s;
  }
  const char *printer = "Photo/../x";
};

TEST_F(ticket_test, feature_list_numbers_unnamed_options_and_skips_empty_features) {
  ticket_class t;
  ASSERT_EQ(t.openPrinter(L"Photo/../x"), 0);
  char *list = nullptr;
  ASSERT_EQ(t.getCapabilitiesFeatureList(&list), 0);
  std::vector<std::string> strings;
  // The list is a run of zero-terminated strings: a feature, its options, then an empty string. A
  // second empty string in a row ends it. The loop therefore goes on past an empty string as long
  // as the one before it was not empty, and so keeps the separators.
  for (const char *p = list; *p || (!strings.empty() && !strings.back().empty()); p += strlen(p) + 1)
    strings.push_back(p);
  // Options without a name attribute get their position as a name, counted from 1. The bare option
  // in the middle still takes the 2, so "3" remains the number of Matte.
  std::vector<std::string> want = {"psk:PageMediaSize", "psk:ISOA4", "ns:Photo10x15", "psk:NorthAmericaLetter", "",
                                   "psk:PageMediaType", "1", "2", "3", ""};
  // Just the first ten strings are compared, since further features follow in k_caps; the size
  // check keeps the range below inside the vector.
  ASSERT_GE(strings.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(strings.begin(), strings.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(std::string(list).find("psk:Empty"), std::string::npos);
  const char *v = nullptr;
  // This width is a ParameterRef and not a value, so the name of the parameter comes back.
  EXPECT_EQ(t.getCapOptionScoredProperty("psk:PageMediaSize", "ns:Photo10x15", "psk:MediaSizeWidth", &v), 0);
  EXPECT_STREQ(v, "psk:PageMediaSizeMediaSizeWidth");
  EXPECT_EQ(t.getCapOptionProperty("psk:PageMediaSize", "psk:ISOA4", "psk:DisplayName", &v), 0);
  EXPECT_STREQ(v, "A4");
  // The code tells how far the lookup got: -1 for an unknown feature, -2 for an unknown option, -3
  // for an unknown property.
  EXPECT_EQ(t.getCapOptionProperty("psk:Nope", "x", "psk:DisplayName", &v), -1);
  EXPECT_EQ(t.getCapOptionProperty("psk:PageMediaSize", "x", "psk:DisplayName", &v), -2);
  EXPECT_EQ(t.getCapOptionProperty("psk:PageMediaSize", "psk:ISOA4", "psk:Other", &v), -3);
  DEVMODEW *dm = nullptr;
  ULONG len = 0;
  BSTR err = nullptr;
  EXPECT_EQ(t.TicketToDevmodeCopy(&dm, &len, &err), -2);  // no ticket yet
  // Without a place for the error text the call is refused with -12, although there is no ticket
  // either: that argument is checked first.
  EXPECT_EQ(t.TicketToDevmodeCopy(&dm, &len, nullptr), -12);
  t.close();
  ticket_class u;
  EXPECT_EQ(u.openPrinter(L"Nowhere"), -1);
  // Opening failed just before, so there are no capabilities to list and the call must report it.
  EXPECT_EQ(u.getCapabilitiesFeatureList(&list), -1);
}

TEST_F(ticket_test, six_features_round_trip_through_the_devmode) {
  // Between them the rows use the four colour management values, both borderless states and each
  // of the three sizes, qualities and media types.
  struct row {
    int cmm, borderless, size, quality, media, want_cmm;
  } rows[] = {{1, 0, 0, 0, 0, 1}, {2, 1, 1, 2, 2, 2}, {3, 0, 2, 1, 1, 3}, {4, 1, 2, 0, 2, 4}};
  for (const row &r : rows) {
    winprinter wp;
    winprinter_settings s = all(r.cmm, r.borderless, r.size, r.quality, r.media);
    ASSERT_EQ(wp.set_printer_settings(printer, &s, nullptr, 0, 0), 0);
    // The driver's private data lies directly behind the public part, so both lengths are needed
    // to copy the whole record.
    int len = wp.devmode()->dmSize + wp.devmode()->dmDriverExtra;
    std::vector<BYTE> dm(reinterpret_cast<const BYTE *>(wp.devmode()), reinterpret_cast<const BYTE *>(wp.devmode()) + len);
    // A second object reads the copy, so the values have to come out of the DEVMODE bytes and not
    // out of anything wp remembers.
    winprinter reader;
    ASSERT_EQ(reader.open_ticket(printer), 0);
    // The option lists are loaded before the settings are read, because a position such as
    // page_size 2 has a meaning just in relation to them. They are freed again before the ticket
    // is closed.
    reader.store_all_ticket_options();
    // The value -9 is no valid position, so a field that the call leaves unset shows up in the
    // checks below.
    winprinter_settings back = all(-9, -9, -9, -9, -9);
    ASSERT_EQ(reader.get_ticket_settings(reinterpret_cast<DEVMODEW *>(dm.data()), len, &back), 0);
    EXPECT_EQ(back.color_management, r.want_cmm);
    EXPECT_EQ(back.borderless, r.borderless);
    EXPECT_EQ(back.page_size, r.size);
    EXPECT_EQ(back.quality, r.quality);
    EXPECT_EQ(back.media_type, r.media);
    EXPECT_EQ(back.input_bin, 0);  // the single default bin
    const winprinter_options &bins = reader.options(winprinter::OPT_INPUTBIN);
    ASSERT_EQ(bins.count, 1);
    EXPECT_STREQ(bins.names[0], "psk:AutoSelect");
    EXPECT_STREQ(bins.display[0], "Normal");
    // The media type that has neither name nor display name is known by its number and shown as
    // "Normal".
    EXPECT_STREQ(reader.options(winprinter::OPT_MEDIATYPE).names[1], "2");
    EXPECT_STREQ(reader.options(winprinter::OPT_MEDIATYPE).display[1], "Normal");
    EXPECT_STREQ(reader.options(winprinter::OPT_MEDIATYPE).display[2], "Matte");
    reader.free_ticket_options();
    reader.close_ticket();
  }
  // custom size and "keep" leave the ticket's paper as the DEVMODE had it
  winprinter wp;
  winprinter_settings s = all(WINPT_KEEP, WINPT_KEEP, WINPT_CUSTOM_SIZE, WINPT_KEEP, WINPT_KEEP);
  s.custom_width = 8500;
  s.custom_height = 11000;
  ASSERT_EQ(wp.set_printer_settings(printer, &s, nullptr, 0, 0), 0);
  // Custom sizes are in thousandths of an inch and the DEVMODE holds tenths of a millimetre: 8500
  // is 8.5 inches or 215.9 mm, hence 2159. The paper size of 0 leaves the measures to width and
  // length.
  EXPECT_EQ(wp.devmode()->dmPaperWidth, 2159);
  EXPECT_EQ(wp.devmode()->dmPaperLength, 2794);
  EXPECT_EQ(wp.devmode()->dmPaperSize, 0);
}

TEST_F(ticket_test, diagnostic_copies_land_in_temp_under_safe_names) {
  winprinter wp;
  // The block belongs to the caller, who returns it with memfree() below.
  DEVMODEW *def = get_default_devmode_w(printer);
  ASSERT_NE(def, nullptr);
  int len = def->dmSize + def->dmDriverExtra;
  // Colour management starts at 0 here, so the 1 expected below shows that it was read from the
  // ticket.
  winprinter_settings s = all(0, 0, 0, 0, 0);
  ASSERT_EQ(wp.get_default_settings(printer, def, len, &s), 0);
  EXPECT_EQ(s.page_size, 0);     // the first option is the printer default
  EXPECT_EQ(s.color_management, 1);
  g_support->memfree(def);
  // the printer's ticket files, in the account's own temporary folder
  char temp[OS_PATH_SIZE];
  ASSERT_EQ(get_private_temp_directory(temp), 0);
  // Slashes in the printer name become underscores while the dots stay. Left as they are, the
  // slashes would make the name a path that leads out of the folder.
  std::string caps = orvtest::read_file(std::string(temp) + "/cap_Photo_.._x.xml");
  EXPECT_NE(caps.find("ns:Photo10x15"), std::string::npos);
  EXPECT_NE(orvtest::read_file(std::string(temp) + "/get_ticket_current.xml").find("psf:PrintTicket"), std::string::npos);
  EXPECT_NE(log_text().find("Time for open_ticket() after get_default_devmode_w()="), std::string::npos);
  // k_caps has no input bin feature, so this lookup is logged with 0.
  EXPECT_NE(log_text().find("winprinter:store_ticket_options: get_ticket_options(psk:PageInputBin) = 0"),
            std::string::npos);
}

}  // namespace

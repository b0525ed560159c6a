// test-labels: cfgfile
// The main configuration file: reading in full and in user mode, writing, the legacy
// keys, the defaults of missing keys, bad sections and the remote password.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/config/status.h"
#include "core/config/tests/cfgfile_fixture.h"
#include "core/os/ini.h"

namespace {

using cfgtest::cfg_test;

// the keys every section needs, with the values given
std::string admin_keys(const std::string &name, const std::string &extra = "") {
  return "Default=0\nName=\"" + name + "\"\nShort=\"" + name + "\"\nPort=\"file\"\n" + extra +
         "Remoteuser=\"\"\nRemoteworkgroup=\"\"\nRemoteip=\"\"\nDriver=\"Epson_StylusPhoto1400\"\n";
}
const char *const required_user_keys =
    "Colormode=1\nPreview=0\nCartridge=0\nPaper=2\nQuality=1\nPagesize=3\nFeed=0\nTray=0\nDuplex=0\n"
    "Dithering=0\nGS_X_Scale=1\nGS_Y_Scale=2\nGS_X_Offset=3\nGS_Y_Offset=4\nGS_Screen_Lpi=5\nGS_Buffer=6\n"
    "PIC_Ignore_Margins=0\nPIC_Position=1,2\nPIC_Size=3,4\nPIC_Center=5,6\nPIC_Aspect=1\n"
    "A2PS_Defaults=0\nA2PS_Landscape=0\nA2PS_Columns=2\n";

std::string section(const std::string &name, const std::string &admin_extra, const std::string &user_extra) {
  return "[" + name + "]\n" + admin_keys(name, admin_extra) + required_user_keys + user_extra;
}
const char *const new_style = "Devicename=\"dev\"\nFilename=\"/tmp/out.prn\"\nRemoteprinter=\"rp\"\n"
                              "Remoteserver=\"srv\"\nRemotepassword=\"\"\n";

TEST_F(cfg_test, legacy_keys_defaults_and_port_keywords_read_and_come_back_identical) {
  std::string secret = g_support->cryptstring("s3cret");
  std::string duplex_section = section("quill7", std::string(new_style) + "Remotesocket=\"9200\"\n", "");
  duplex_section.replace(duplex_section.find("Duplex=0"), 8, "Duplex=2,7");
  ASSERT_EQ(secret.rfind("$&", 0), 0u);
  orvtest::write_file(
      file("quillverse.cfg"),
      "[Quillverse_Config_File]\n" +
          section("quill3",
                  "Portname=\"legacy-port\"\nRemotename=\"oldserver\"\nRemotepassword=\"" + secret + "\"\n",
                  "Bright_KCMY=5,6,7,8\nDTFChoke=5\nIntensity_KCMY=1,2,3,4\nSettings=4,5,6\n"
                  "ScreenLPI_KCMY=1000,2000\n") +
          duplex_section +
          "[quill5]\nDefault=1\n");
  // the Port values of the sections: keywords compared ignoring case
  std::string text = orvtest::read_file(file("quillverse.cfg"));
  text.replace(text.find("Port=\"file\""), 11, "Port=SOCKET");
  text.replace(text.find("Port=\"file\""), 11, "Port=\"bogus\"");
  orvtest::write_file(file("quillverse.cfg"), text);

  configfile_class *list = prefs->get_configs();
  ASSERT_EQ(list->open(1), 0);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->max_number, 7);  // the unreadable quill5 is below, but counts too
  const config_class &a = *list->slots[0];
  EXPECT_STREQ(a.section, "quill3");
  EXPECT_EQ(a.number, 3);
  EXPECT_EQ(a.port, PORT_SOCKET);
  EXPECT_STREQ(a.devicename, "legacy-port");
  EXPECT_STREQ(a.filename, "legacy-port");
  EXPECT_STREQ(a.remoteprinter, "legacy-port");
  EXPECT_STREQ(a.remoteserver, "oldserver");
  EXPECT_STREQ(a.remotepassword, "s3cret");
  EXPECT_STREQ(a.remotesocket, "9100");
  EXPECT_EQ(a.bright_cyan, 6);
  EXPECT_EQ(a.bright_magenta, 7);
  EXPECT_EQ(a.dtf_choke, 5);
  // Intensity_KCMY is black, cyan, magenta, yellow; the field holds yellow first
  EXPECT_EQ(a.intensity[3], 1);
  EXPECT_EQ(a.intensity[0], 4);
  EXPECT_EQ(a.setting_ids[0], 4);
  EXPECT_EQ(a.setting_ids[2], 6);
  EXPECT_EQ(a.setting_ids[3], 0);
  EXPECT_EQ(a.screen_lpi_kcmy[1], 2000);
  EXPECT_EQ(a.screen_lpi_kcmy[2], 50000);
  EXPECT_EQ(a.screen_angle_kcmy[0], 45000);
  // defaults of missing keys and of the fields the file does not hold
  EXPECT_EQ(a.borderless_expand, 2);
  EXPECT_EQ(a.custom_width, 5000);
  EXPECT_EQ(a.custom_height, 7000);
  EXPECT_EQ(a.screengamma, 180);
  EXPECT_EQ(a.colorspace_id, 5);
  EXPECT_EQ(a.reflight, 6500);
  EXPECT_EQ(a.screen_allblackbits, 0x0FFFFFFF);
  EXPECT_EQ(a.dtf_threshold, 255);
  EXPECT_EQ(a.screen_lpi, 20000);
  EXPECT_EQ(a.profile_max_ink, -1);
  EXPECT_EQ(a.paperclass_index, 1);
  EXPECT_EQ(a.pic_center_y, 6);
  const config_class &b = *list->slots[1];
  EXPECT_EQ(b.port, 0);
  EXPECT_STREQ(b.devicename, "dev");
  EXPECT_STREQ(b.filename, "/tmp/out.prn");
  EXPECT_STREQ(b.remotesocket, "9200");
  EXPECT_EQ(b.duplex_id, 2);
  EXPECT_EQ(b.duplex_adjust, 7);
  EXPECT_EQ(b.duplexadvanced_id, 0);
  EXPECT_EQ(b.dtf_choke, 0);

  config_class first[2];
  memcpy(&first[0], list->slots[0], sizeof(config_class));
  memcpy(&first[1], list->slots[1], sizeof(config_class));
  prefs->set_no_write(0);
  prefs->selected = -1;
  ASSERT_EQ(prefs->write_config_file(), 0);

  std::string written = orvtest::read_file(file("quillverse.cfg"));
  EXPECT_NE(written.find("Bright_KCMY=0,6,7,0"), std::string::npos);
  EXPECT_NE(written.find("Port=\"socket\""), std::string::npos);
  EXPECT_NE(written.find("Devicename=\"legacy-port\""), std::string::npos);
  EXPECT_EQ(written.find("Portname"), std::string::npos);
  EXPECT_EQ(written.find("Changed"), std::string::npos);  // not in user mode
  // the password is neither in clear nor scrambled in the shared file
  EXPECT_EQ(written.find("s3cret"), std::string::npos);
  EXPECT_EQ(written.find("$&"), std::string::npos);
  EXPECT_NE(written.find("Remotepassword=\"\""), std::string::npos);
  // the unreadable section is kept as it was
  EXPECT_NE(written.find("[quill5]\r\nDefault=1\r\n"), std::string::npos);
  std::string secrets = file("private/passwords.cfg");
  struct stat info;
  ASSERT_EQ(stat(secrets.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string secret_text = orvtest::read_file(secrets);
  EXPECT_EQ(secret_text.find("s3cret"), std::string::npos);
  EXPECT_NE(secret_text.find("$&"), std::string::npos);
  EXPECT_EQ(log_text().find("s3cret"), std::string::npos);

  // read back in full mode and in user mode: the same records
  for (int user_mode = 0; user_mode < 2; ++user_mode) {
    configfile_class again(prefs.get());
    ASSERT_EQ(again.open(user_mode ? 0 : 1), 0);
    ASSERT_EQ(again.count, 2);
    for (int i = 0; i < 2; ++i) {
      config_class expect = first[i];
      expect.user_changed = user_mode;
      EXPECT_EQ(memcmp(&expect, again.slots[i], sizeof(config_class)), 0) << "record " << i << " mode " << user_mode;
    }
    EXPECT_NE(orvtest::read_file(file("quillverse.cfg")).find("[quill5]"), std::string::npos);
  }
}

TEST_F(cfg_test, user_mode_writes_the_changed_marks_and_reads_the_user_part_over_the_list) {
  int index = new_config("Epson_StylusPhoto1400");
  configfile_class *list = prefs->get_configs();
  list->slots[index]->changed = 1;
  list->slots[index]->reset_ink_counter = 1;
  list->slots[index]->brightness = 12;
  prefs->select_config(index);
  prefs->get_working_config()->changed = 1;
  prefs->get_working_config()->reset_ink_counter = 1;
  // user mode is for accounts without administrator rights
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  setenv("PLATFORM_ADMIN", "1", 1);
  ASSERT_EQ(prefs->write_config_file(), 0);
  std::string written = orvtest::read_file(file("quillverse.cfg"));
  size_t at = written.find("[quill1]\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(written.compare(at + 10, 28, "Changed=1\r\nResetinkcounter=1"), 0) << written.substr(at, 60);
  // the service installs the queues: this program leaves the spooler alone
  EXPECT_EQ(log_text().find("spoolsystem_class::update: start"), std::string::npos);

  // a user-mode open reads the file twice: in full, then the user parts
  configfile_class again(prefs.get());
  ASSERT_EQ(again.open(0), 0);
  ASSERT_EQ(again.count, 1);
  EXPECT_EQ(again.slots[0]->changed, 1);
  EXPECT_EQ(again.slots[0]->brightness, 12);
  EXPECT_EQ(again.slots[0]->user_changed, 1);
  // the next new configuration follows the highest number read
  EXPECT_EQ(again.max_number, 1);
}

TEST_F(cfg_test, wrong_header_unreadable_file_and_missing_file) {
  configfile_class *list = prefs->get_configs();
  // no file: an empty list, and a write makes the file with its header
  ASSERT_EQ(list->open(1), 0);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->max_number, 0);
  prefs->selected = -1;
  ASSERT_EQ(prefs->write_config_file(), 0);
  EXPECT_NE(orvtest::read_file(file("quillverse.cfg")).find("[Quillverse_Config_File]"), std::string::npos);
  // as administrator the write brings the queues in step
  EXPECT_NE(log_text().find("spoolsystem_class::update: start"), std::string::npos);

  // only a header: empty list, and the next new configuration is quill1
  ASSERT_EQ(list->open(1), 0);
  EXPECT_EQ(list->count, 0);
  int index = new_config("Epson_StylusPhoto1400");
  EXPECT_STREQ(list->slots[index]->section, "quill1");

  // a file of another kind is reported and never overwritten: the write keeps it aside
  orvtest::write_file(file("quillverse.cfg"), "[Something_Else]\nA=1\n");
  EXPECT_EQ(list->read_config_file(file("quillverse.cfg").c_str(), 1), 1);
  EXPECT_NE(log_text().find("configfile_class::open_config_file: wrong file contents"), std::string::npos);
  ASSERT_EQ(list->open(1), 0);
  EXPECT_EQ(list->count, 0);
  prefs->selected = -1;
  EXPECT_NE(prefs->write_config_file(), 0);
  EXPECT_FALSE(std::filesystem::exists(file("quillverse.cfg")));
  EXPECT_EQ(orvtest::read_file(orvtest::damaged_copy(file("quillverse.cfg"))), "[Something_Else]\nA=1\n");
}

// the service's road: its model is opened with the read flag and holds what was stored
TEST_F(cfg_test, the_read_flag_reads_the_stored_configurations_back) {
  int index = new_config("Epson_StylusPhoto1400");
  std::string name = prefs->get_configs()->slots[index]->name;
  // user mode is for accounts without administrator rights
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  setenv("PLATFORM_ADMIN", "1", 1);
  prefs->selected = -1;
  ASSERT_EQ(prefs->write_config_file(), 0);
  prefs_class service;
  ASSERT_EQ(service.open(1, 0, 1), 0);
  ASSERT_EQ(service.get_config_count(), 1);
  EXPECT_EQ(name, service.get_configs()->slots[0]->name);
  EXPECT_STREQ(service.get_configs()->slots[0]->section, "quill1");
  prefs_class other;
  ASSERT_EQ(other.open(1, 0, 0), 0);
  EXPECT_EQ(other.get_config_count(), 0);
}

TEST_F(cfg_test, a_missing_required_value_drops_only_that_section) {
  std::string good = section("quill1", new_style, "");
  std::string no_driver = good;
  no_driver.replace(no_driver.find("Driver="), 7, "Drive_=");
  no_driver.replace(no_driver.find("quill1"), 6, "quill2");
  std::string short_pic = section("quill4", new_style, "");
  short_pic.replace(short_pic.find("PIC_Size=3,4"), 12, "PIC_Size=3");
  std::string short_intensity = section("quill6", new_style, "Intensity_KCMY=1,2\n");
  orvtest::write_file(file("quillverse.cfg"),
                      "[Quillverse_Config_File]\n" + no_driver + short_pic + short_intensity + good);
  configfile_class *list = prefs->get_configs();
  ASSERT_EQ(list->open(1), 0);
  ASSERT_EQ(list->count, 1);
  EXPECT_STREQ(list->slots[0]->section, "quill1");
  EXPECT_EQ(list->max_number, 6);
  std::string log = log_text();
  EXPECT_NE(log.find("config_class::read_admin_part: item 'Driver' not found"), std::string::npos);
  EXPECT_NE(log.find("configfile_class::read_user_part: param 'pic_height' not found"), std::string::npos);
  EXPECT_NE(log.find("configfile_class::read_user_part: param 'magenta_intensity' not found"), std::string::npos);
  // the three are written back as they were, after the list
  prefs->selected = -1;
  ASSERT_EQ(prefs->write_config_file(), 0);
  configfile_class again(prefs.get());
  ASSERT_EQ(again.open(1), 0);
  EXPECT_EQ(again.count, 1);
  EXPECT_EQ(again.max_number, 6);
  std::string written = orvtest::read_file(file("quillverse.cfg"));
  EXPECT_NE(written.find("[quill2]"), std::string::npos);
  EXPECT_NE(written.find("Drive_=\"Epson_StylusPhoto1400\""), std::string::npos);
  EXPECT_NE(written.find("PIC_Size=3\r\n"), std::string::npos);
  EXPECT_NE(written.find("Intensity_KCMY=1,2\r\n"), std::string::npos);
}

}  // namespace

namespace {

// a damaged list is kept aside whole; the writers that refuse the change report it, the
// two that start a new list by their rules do so
TEST_F(cfg_test, a_damaged_list_is_kept_aside) {
  const std::string broken = "Item=1\n[Quillverse_Config_File]\n";  // an item before any section
  int index = new_config("Epson_StylusPhoto1400");
  std::string short_name = prefs->get_configs()->slots[index]->short_name;
  struct {
    const char *file;
    int refused;
    int (*run)(prefs_class *, const std::string &);
  } cases[] = {
      {"quillverse.cfg", 1,
       [](prefs_class *p, const std::string &) {
         p->get_configs()->open(1);
         p->selected = -1;
         return p->write_config_file();
       }},
      {"status.cfg", 0, [](prefs_class *p, const std::string &) { return p->update_status_file(); }},
      {"status.cfg", 1,
       [](prefs_class *p, const std::string &name) { return p->set_status(name.c_str(), STATUS_READY, 0, ""); }},
      {"pagesizes.lst", 0,
       [](prefs_class *p, const std::string &) {
         p->add_custom_pagesize();
         return p->write_pagesizes();
       }},
  };
  for (const auto &c : cases) {
    orvtest::write_file(file(c.file), broken);
    EXPECT_EQ(c.run(prefs.get(), short_name) != 0, c.refused != 0) << c.file;
    std::string aside = orvtest::damaged_copy(file(c.file));
    EXPECT_EQ(orvtest::read_file(aside), broken) << c.file;
    EXPECT_NE(log_text().find(c.file + std::string(" is damaged; it is kept as ")), std::string::npos) << c.file;
    std::filesystem::remove(aside);
    if (c.refused) EXPECT_FALSE(std::filesystem::exists(file(c.file))) << c.file;
    else EXPECT_NE(orvtest::read_file(file(c.file)), broken) << c.file;
  }
}

}  // namespace

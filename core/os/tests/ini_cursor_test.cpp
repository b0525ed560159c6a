// test-labels: ini
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class ini_cursor : public orvtest::machine_test {
 protected:
  std::string path(const char *name) { return root + "/" + name; }
  void clear_log() {
    os_reset_log_writer();
    orvtest::write_file(log_path(), "");
  }
  // writes the object and returns the file
  std::string written(ini_class &ini) {
    EXPECT_EQ(ini.write(path("out.ini").c_str()), 0);
    return orvtest::read_file(path("out.ini"));
  }
  void TearDown() override {
    // nothing of a closed file stays behind (the scrambler's result block may)
    for (auto *r = g_support->allocations(); r; r = r->next) EXPECT_STREQ(r->name, "support::cryptstring");
    orvtest::machine_test::TearDown();
  }
};

const char kPrinters[] =
    "[Header]\nVersion=3\n\n[Printer1]\nName=\"Photo 6\"\nInks=4,5,6,7\nMode=fast\nEmpty=\n"
    "\n[printer2]\nName=Label\n";

TEST_F(ini_cursor, reads_and_walks) {
  orvtest::write_file(path("p.ini"), kPrinters);
  ini_class ini;
  ASSERT_EQ(ini.open(path("p.ini").c_str()), 0);
  int v = 0;
  ASSERT_EQ(ini.find_section("PRINTER1"), 0);
  EXPECT_STREQ(ini.getitemstring("name"), "Photo 6");
  EXPECT_EQ(ini.getitemint("Inks", &v), 0);
  EXPECT_EQ(v, 4);
  std::string walk;
  while (ini.next_int(&v) == 0) walk += std::to_string(v) + ",";
  EXPECT_EQ(walk, "5,6,7,");
  EXPECT_EQ(ini.getitemint("Mode", &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(ini.getitemint("Empty", &v), 0);
  EXPECT_EQ(v, -1);

  // every item with every value
  walk.clear();
  for (const char *item = ini.first_item(); item; item = ini.next_item()) {
    walk += std::string(item) + ":";
    for (const char *p = ini.first_param(); p; p = ini.next_param()) walk += std::string(p) + "/";
  }
  EXPECT_EQ(walk, "Name:Photo 6/Inks:4/5/6/7/Mode:fast/Empty:/");

  walk.clear();
  for (const char *s = ini.first_section(); s; s = ini.next_section()) walk += std::string(s) + " ";
  EXPECT_EQ(walk, "Header Printer1 printer2 ");
  EXPECT_EQ(ini.next_section(), nullptr);  // the cursor stays on the last
  ASSERT_NE(ini.current_section(), nullptr);
  EXPECT_STREQ(ini.current_section()->name, "printer2");

  // a missed section leaves the cursor on the first one
  EXPECT_EQ(ini.find_section("nope"), 1);
  EXPECT_STREQ(ini.first_item(), "Version");
  EXPECT_EQ(log_text(), "");
}

TEST_F(ini_cursor, getters_log_what_is_missing) {
  orvtest::write_file(path("p.ini"), "[s]\nx=1\n");
  ini_class ini;
  ASSERT_EQ(ini.open(path("p.ini").c_str()), 0);
  ASSERT_EQ(ini.find_section("s"), 0);
  ASSERT_EQ(ini.first_item() != nullptr, true);
  ASSERT_EQ(ini.remove_param(), -999);  // no current parameter yet
  ini.first_param();
  ASSERT_EQ(ini.remove_param(), 0);  // x has no value now
  int v = 99;
  // without a message name the integer getter is silent
  EXPECT_EQ(ini.getitemint("missing", &v), 1);
  EXPECT_EQ(ini.getitemint("x", &v), 1);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(ini.getitemstring("missing"), nullptr);
  EXPECT_EQ(log_text(), "ERROR:\r\n: item 'missing' not found\r\n");
  clear_log();
  ini.set_name("prefs_class::read");
  EXPECT_EQ(ini.getitemint("missing", &v), 1);
  EXPECT_EQ(ini.getitemint("x", &v), 1);
  EXPECT_EQ(ini.getitemstring("gone"), nullptr);
  EXPECT_EQ(ini.getitemstring("x"), nullptr);
  EXPECT_EQ(log_text(),
            "prefs_class::read: item 'missing' not found\r\n"
            "prefs_class::read: param 'x' not found\r\n"
            "ERROR:\r\nprefs_class::read: item 'gone' not found\r\n"
            "ERROR:\r\nprefs_class::read: stringparam 'x' not found\r\n");
  // a long name is cut to the message buffer
  clear_log();
  std::string longname(400, 'n');
  ini.set_name(longname.c_str());
  EXPECT_EQ(ini.getitemstring("x"), nullptr);
  EXPECT_EQ(log_text(), "ERROR:\r\n" + std::string(255, 'n') + "\r\n");
}

TEST_F(ini_cursor, builds_a_file_in_order) {
  ini_class ini;
  ASSERT_EQ(ini.create(), 0);
  ASSERT_EQ(ini.add_section("first"), 0);
  ASSERT_EQ(ini.add_item("n"), 0);
  ASSERT_EQ(ini.add_int(-12), 0);
  ASSERT_EQ(ini.add_int(7), 0);
  ASSERT_EQ(ini.add_item("s"), 0);
  ASSERT_EQ(ini.add_string("a \"b\"\tc"), 0);
  ASSERT_EQ(ini.add_string(nullptr), 0);
  ASSERT_EQ(ini.add_string(""), 0);
  ASSERT_EQ(ini.add_item("tail"), 0);
  ASSERT_EQ(ini.add_int(1), 0);
  ASSERT_EQ(ini.add_string(nullptr), 0);  // an empty last value must not read as a trailing comma
  ASSERT_EQ(ini.add_item("pw"), 0);
  ASSERT_EQ(ini.add_cryptstring("top secret"), 0);
  ASSERT_EQ(ini.add_section("second"), 0);
  ASSERT_EQ(ini.add_item("v"), 0);
  ASSERT_EQ(ini.add_string("x"), 0);
  ASSERT_EQ(ini.set_int(3), 0);  // turns the value into a plain number
  std::string text = written(ini);
  size_t pw = text.find("pw=\"$&");
  ASSERT_NE(pw, std::string::npos);
  std::string head = text.substr(0, pw);
  EXPECT_EQ(head, "\r\n[first]\r\nn=-12,7\r\ns=\"a \\\"b\\\"\\tc\",,\"\"\r\ntail=1,\"\"\r\n");
  EXPECT_EQ(text.substr(text.find("\r\n", pw)), "\r\n\r\n[second]\r\nv=3\r\n");
  EXPECT_EQ(text.find("top secret"), std::string::npos);

  // read back: the scrambled value is restored
  ini_class back;
  ASSERT_EQ(back.open(path("out.ini").c_str()), 0);
  ASSERT_EQ(back.find_section("first"), 0);
  EXPECT_STREQ(back.getitemstring("pw"), "top secret");
  int v;
  ASSERT_EQ(back.getitemint("n", &v), 0);
  EXPECT_EQ(v, -12);
  EXPECT_STREQ(back.getitemstring("s"), "a \"b\"\tc");
  EXPECT_STREQ(back.next_param(), "");
  EXPECT_STREQ(back.next_param(), "");
  EXPECT_EQ(back.next_param(), nullptr);
  ASSERT_EQ(back.find_item("tail"), 0);
  EXPECT_STREQ(back.next_param(), "");
  // written again, the restored value goes out scrambled once more
  EXPECT_EQ(back.write(path("again.ini").c_str()), 0);
  std::string again = orvtest::read_file(path("again.ini"));
  EXPECT_EQ(again.size(), text.size());
  EXPECT_EQ(again.find("top secret"), std::string::npos);
  ini_class third;
  ASSERT_EQ(third.open(path("again.ini").c_str()), 0);
  ASSERT_EQ(third.find_section("first"), 0);
  EXPECT_STREQ(third.getitemstring("pw"), "top secret");
  // a value changed by its user is its own again
  ASSERT_EQ(third.set_int(5), 0);
  EXPECT_NE(written(third).find("pw=5\r\n"), std::string::npos);
}

TEST_F(ini_cursor, adds_behind_the_cursor_in_read_content) {
  orvtest::write_file(path("p.ini"), "[a]\nx=1,3\nz=9\n[c]\n");
  ini_class ini;
  ASSERT_EQ(ini.open(path("p.ini").c_str()), 0);
  ASSERT_EQ(ini.find_section("a"), 0);
  ASSERT_EQ(ini.add_section("b"), 0);  // behind a
  ASSERT_EQ(ini.add_item("only"), 0);
  ASSERT_EQ(ini.add_int(1), 0);
  ASSERT_EQ(ini.find_section("a"), 0);
  ASSERT_EQ(ini.find_item("x"), 0);
  ASSERT_EQ(ini.add_int(2), 0);  // behind the first value
  ASSERT_EQ(ini.add_item("y"), 0);  // behind x
  ASSERT_EQ(ini.add_string("new"), 0);
  // an open without a cursor puts a section first
  ini_class other;
  ASSERT_EQ(other.open(path("p.ini").c_str()), 0);
  ASSERT_EQ(other.add_section("zero"), 0);
  EXPECT_EQ(written(ini), "\r\n[a]\r\nx=1,2,3\r\ny=\"new\"\r\nz=9\r\n\r\n[b]\r\nonly=1\r\n\r\n[c]\r\n");
  EXPECT_EQ(written(other), "\r\n[zero]\r\n\r\n[a]\r\nx=1,3\r\nz=9\r\n\r\n[c]\r\n");
}

TEST_F(ini_cursor, removes_while_walking) {
  orvtest::write_file(path("p.ini"), "[a]\nd0=0\nk1=1\nd2=2\nk3=3\nd4=4\nd5=5\nk6=6\n[b]\nq=1\n[c]\nr=1\n");
  ini_class ini;
  ASSERT_EQ(ini.open(path("p.ini").c_str()), 0);
  ASSERT_EQ(ini.find_section("a"), 0);
  // after a removal the cursor stands on the item before, so the walk goes on behind
  // it; removing the first item leaves the cursor on the new first, which is passed
  std::string visited;
  for (const char *n = ini.first_item(); n; n = ini.next_item()) {
    visited += n;
    if (n[0] == 'd') {
      ASSERT_EQ(ini.remove_item(), 0);
    }
  }
  EXPECT_EQ(visited, "d0d2k3d4d5k6");
  std::string names;
  for (const char *n = ini.first_item(); n; n = ini.next_item()) names += n;
  EXPECT_EQ(names, "k1k3k6");
  ASSERT_EQ(ini.find_item("k1"), 0);
  ASSERT_EQ(ini.remove_item(), 0);  // the first: the cursor moves to the new first
  EXPECT_STREQ(ini.current_item()->name, "k3");
  EXPECT_STREQ(ini.next_item(), "k6");

  // emptying a section item by item
  ASSERT_EQ(ini.find_section("b"), 0);
  while (ini.first_item()) ASSERT_EQ(ini.remove_item(), 0);
  EXPECT_EQ(ini.remove_item(), -999);
  // removing sections: the cursor goes to the one before
  ASSERT_EQ(ini.find_section("c"), 0);
  ASSERT_EQ(ini.remove_section(), 0);
  EXPECT_STREQ(ini.current_section()->name, "b");
  EXPECT_EQ(ini.current_item(), nullptr);
  EXPECT_EQ(written(ini), "\r\n[a]\r\nk3=3\r\nk6=6\r\n\r\n[b]\r\n");
  ASSERT_EQ(ini.first_section() != nullptr, true);
  ASSERT_EQ(ini.remove_section(), 0);  // the first: cursor on the new first
  EXPECT_STREQ(ini.current_section()->name, "b");
  ASSERT_EQ(ini.remove_section(), 0);
  EXPECT_EQ(ini.current_section(), nullptr);
  EXPECT_EQ(ini.remove_section(), -999);
  EXPECT_EQ(written(ini), "");
}

TEST_F(ini_cursor, removal_after_a_lone_section_move_stays_in_its_list) {
  orvtest::write_file(path("p.ini"), "[a]\nx=1,2\ny=3\n[b]\nz=4\n");
  ini_class ini;
  ASSERT_EQ(ini.open(path("p.ini").c_str()), 0);
  ASSERT_EQ(ini.find_section("a"), 0);
  ASSERT_EQ(ini.find_item("y"), 0);
  ASSERT_STREQ(ini.next_section(), "b");  // the item cursor stays on a's y
  ASSERT_EQ(ini.remove_item(), 0);
  ASSERT_EQ(ini.find_section("a"), 0);
  ASSERT_EQ(ini.find_item("x"), 0);
  ASSERT_STREQ(ini.next_param(), "2");
  ASSERT_EQ(ini.first_section() != nullptr, true);
  ASSERT_EQ(ini.remove_param(), 0);
  EXPECT_EQ(written(ini), "\r\n[a]\r\nx=1\r\n\r\n[b]\r\nz=4\r\n");
}

TEST_F(ini_cursor, item_without_values_and_cleared_sections) {
  ini_class ini;
  ASSERT_EQ(ini.create(), 0);
  ASSERT_EQ(ini.add_section("s"), 0);
  ASSERT_EQ(ini.add_item("a"), 0);
  ASSERT_EQ(ini.add_int(5), 0);
  ASSERT_EQ(ini.remove_param(), 0);
  EXPECT_EQ(ini.set_int(1), -999);
  EXPECT_EQ(written(ini), "\r\n[s]\r\na=\r\n");
  ini_class back;
  ASSERT_EQ(back.open(path("out.ini").c_str()), 0);
  ASSERT_EQ(back.find_section("s"), 0);
  ASSERT_EQ(back.find_item("a"), 0);
  EXPECT_STREQ(back.first_param(), "");
  EXPECT_EQ(back.next_param(), nullptr);

  ASSERT_EQ(ini.add_item("b"), 0);
  ASSERT_EQ(ini.add_int(1), 0);
  ASSERT_EQ(ini.clear_section(), 0);
  EXPECT_EQ(ini.current_item(), nullptr);
  ASSERT_EQ(ini.add_item("fresh"), 0);
  ASSERT_EQ(ini.add_int(2), 0);
  EXPECT_EQ(written(ini), "\r\n[s]\r\nfresh=2\r\n");
}

TEST_F(ini_cursor, operations_without_a_file_or_cursor) {
  ini_class ini;
  int v = 0;
  EXPECT_EQ(ini.write(path("never.ini").c_str()), -999);
  struct stat st;
  EXPECT_NE(stat(path("never.ini").c_str(), &st), 0);
  EXPECT_EQ(ini.find_section("a"), 1);
  EXPECT_EQ(ini.first_section(), nullptr);
  EXPECT_EQ(ini.next_section(), nullptr);
  EXPECT_EQ(ini.find_item("a"), 1);
  EXPECT_EQ(ini.first_item(), nullptr);
  EXPECT_EQ(ini.next_item(), nullptr);
  EXPECT_EQ(ini.first_param(), nullptr);
  EXPECT_EQ(ini.next_param(), nullptr);
  EXPECT_EQ(ini.first_int(&v), 1);
  EXPECT_EQ(ini.next_int(&v), 1);
  EXPECT_EQ(ini.add_section("a"), -999);
  EXPECT_EQ(ini.add_item("a"), -999);
  EXPECT_EQ(ini.add_param(), -999);
  EXPECT_EQ(ini.set_int(1), -999);
  EXPECT_EQ(ini.remove_section(), -999);
  EXPECT_EQ(ini.remove_item(), -999);
  EXPECT_EQ(ini.remove_param(), -999);
  EXPECT_EQ(ini.clear_section(), -999);
  EXPECT_EQ(log_text(), "");

  // a failed open leaves no file; the parse error of a crafted file comes back
  EXPECT_EQ(ini.open(path("missing.ini").c_str()), -5);
  EXPECT_EQ(ini.get_file(), nullptr);
  orvtest::write_file(path("bad.ini"), "x=1\n");
  EXPECT_EQ(ini.open(path("bad.ini").c_str()), -999);
  EXPECT_EQ(ini.get_file(), nullptr);
  // opening again while a file is held gives the first one up
  orvtest::write_file(path("good.ini"), "[g]\n");
  ASSERT_EQ(ini.open(path("good.ini").c_str()), 0);
  ASSERT_EQ(ini.open(path("good.ini").c_str()), 0);
  EXPECT_STREQ(ini.first_section(), "g");
}

}  // namespace

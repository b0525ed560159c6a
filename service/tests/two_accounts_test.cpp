// test-labels: service accounts
// The background service as an administrator's process and the configuration program of
// a plain account sending it requests: uid 65534 when the tests run as root, else a
// logical account of the same uid. An allowed socket printer is installed and the
// program's wait for its own request ends Ready; a file port, a device path, a "file:"
// URI, a driver outside "printers.lst", an uninstalled monitor, a redirect queue that is
// no local queue, another account's connection and its deletion, an oversized record, a
// file name with ".." and a request over 1 MiB are refused and leave the spooler's
// printers, drivers, ports and monitors, the machine's registry values and the main
// configuration file byte for byte as they were. The plain account cannot open the
// shared files for writing, and links planted at the service's spool and status paths
// are not followed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/config/prefs.h"
#include "core/config/service_request.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "platform/machine.h"
#include "platform/service_pipe.h"
#include "platform/services.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "platform/win32_service.h"
#include "service/tests/support/service_fixture.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/other_account.h"

namespace {


// What the plain account's run saw.
struct outcome {
  DWORD sent = 0;
  bool accepted = false;
  std::string reason;
  int state = 0;  // its own status at the end of the wait (1 Ready, 6 Failure)
  std::string short_name;
  std::string id;  // the request's
};

class two_accounts : public servicetest::service_machine {
 protected:
  void SetUp() override {
    servicetest::service_machine::SetUp();
    two_uids = getuid() == 0;
    if (two_uids) {
      chmod(root.c_str(), 0755);
      std::string error;
      ASSERT_EQ(platform::set_up_account("nobody", &error), 0) << error;
    }
  }

  static int driver_index(prefs_class &prefs, const char *name) {
    for (int i = 0; i < prefs.get_driver_count(); ++i)
      if (std::string(prefs.get_driver(i)->name) == name) return i;
    return -1;
  }

  // A new socket printer on the Epson model in the model's list, marked changed.
  static void add_socket_printer(prefs_class &prefs, const char *name, const char *port = "9110") {
    int out = -1;
    ASSERT_EQ(prefs.get_configs()->insert_config(-1, driver_index(prefs, "Epson_StylusPhoto1400"), &out, nullptr), 0);
    prefs.set_item_strval(QVI_NAME, name);
    prefs.set_item_value(QVI_PORTTYPE, PORT_SOCKET);
    prefs.set_item_strval(QVI_REMOTESERVER, "127.0.0.1");
    prefs.set_item_strval(QVI_REMOTESOCKET, port);
    prefs.store_config(1);
  }

  static config_class *find(prefs_class &prefs, const char *name) {
    for (int i = 0; i < prefs.get_config_count(); ++i)
      if (std::string(prefs.get_configs()->get_config(i)->name) == name) return prefs.get_configs()->get_config(i);
    return nullptr;
  }

  // The administrator's own printer "Theirs", written as the administrator's program
  // writes it, then installed by the service's first update.
  void start_with_admins_printer() {
    {
      prefs_class prefs;
      ASSERT_EQ(prefs.open(1, 0, 0), 0);
      add_socket_printer(prefs, "Theirs", "9111");
      ASSERT_EQ(prefs.write_config_file(), 0);
    }
    ASSERT_EQ(start_service(), 0);
    ASSERT_TRUE(wait_until([&] {
      return service_log().find("checking for required printer updates finished") != std::string::npos;
    })) << service_log();
    ASSERT_NE(platform::spool_load().find_printer("Theirs"), nullptr) << service_log();
  }

  // The plain account's run in a process of its own: its model read from the shared
  // file, `change` applied, the request of the changed records (`edit` may alter its
  // text) sent, and the wait for the status entry of its own id.
  outcome run_plain(const std::function<void(prefs_class &)> &change,
                    const std::function<void(std::string &)> &edit = nullptr, bool pagesizes = false,
                    const service_profile *profile = nullptr, bool wait_for_end = true) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    auto body = [&]() -> int {
      close(channel[0]);
      g_os->set_user_mode(1);
      outcome o;
      {
        prefs_class prefs;
        if (prefs.open(1, 0, 1) != 0) return 3;
        change(prefs);
        const std::string id = service_request_id();
        o.id = id;
        std::string text, answer;
        int records = 0;
        if (service_request_build(&prefs, id, &text, &records, pagesizes, profile) != 0) return 4;
        if (edit) edit(text);
        o.sent = platform::service_pipe_call(SERVICE_PIPE_NAME, text, &answer, 65536, 60000);
        service_reply reply;
        if (o.sent == ERROR_SUCCESS && service_reply_parse(answer, &reply)) {
          o.accepted = reply.accepted;
          o.reason = reply.reason;
          if (reply.accepted && !reply.records.empty()) {
            o.short_name = reply.records[0].short_name;
            if (wait_for_end) wait_until([&] {
              o.state = prefs.get_status(o.short_name.c_str(), nullptr, 0, nullptr, id.c_str());
              return o.state == STATUS_READY || o.state == STATUS_FAILURE;
            });
          }
        }
      }
      std::string said = std::to_string(o.sent) + "\n" + (o.accepted ? "1" : "0") + "\n" + std::to_string(o.state) +
                         "\n" + o.short_name + "\n" + o.id + "\n" + o.reason;
      return write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 5;
    };
    int status;
    if (two_uids) {
      status = orvtest::as_uid(65534, body);
    } else {
      pid_t child = fork();
      if (child == 0) {
        setenv("PLATFORM_ACCOUNT", "bob", 1);
        setenv("PLATFORM_ADMIN", "0", 1);
        _exit(body());
      }
      int raw = 0;
      waitpid(child, &raw, 0);
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 200;
    }
    close(channel[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(channel[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(channel[0]);
    EXPECT_EQ(status, 0) << "the plain account's run ended early";
    outcome o;
    size_t a = said.find('\n'), b = said.find('\n', a + 1), c = said.find('\n', b + 1), d = said.find('\n', c + 1),
           e = said.find('\n', d + 1);
    if (e == std::string::npos) return o;
    o.sent = static_cast<DWORD>(std::stoul(said.substr(0, a)));
    o.accepted = said.substr(a + 1, b - a - 1) == "1";
    o.state = std::stoi(said.substr(b + 1, c - b - 1));
    o.short_name = said.substr(c + 1, d - c - 1);
    o.id = said.substr(d + 1, e - d - 1);
    o.reason = said.substr(e + 1);
    return o;
  }

  // What a refused request must leave as it was.
  std::string machine_state() const {
    return orvtest::read_file(root + "/spool/spooler.state") + "\n--\n" + orvtest::read_file(root + "/registry/HKLM.hive") +
           "\n--\n" + orvtest::read_file(config_file());
  }

  // The service started anew, with the writers' fault of the test in its environment
  // (none: without), once its first update has run.
  void restart_service(const char *fault) {
    if (platform::service_state(servicetest::k_service) == SERVICE_RUNNING) {
      platform::service_control(servicetest::k_service, SERVICE_CONTROL_STOP);
      ASSERT_TRUE(platform::service_wait_state(servicetest::k_service, SERVICE_STOPPED, 60000));
    }
    const size_t updates = count_of(service_log(), "checking for required printer updates finished");
    if (fault) setenv("ORVANTIS_TEST_APPLY_FAULT", fault, 1);
    int started = start_service();
    unsetenv("ORVANTIS_TEST_APPLY_FAULT");
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(wait_until([&] {
      return count_of(service_log(), "checking for required printer updates finished") > updates;
    })) << service_log();
  }

  static size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  // Every file of the configuration folder and of the service's own with its bytes,
  // besides the status file and the lock files.
  std::string shared_files() const {
    std::string all;
    for (const std::string &dir : {config_dir(), config_dir() + "/service"})
      for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (!e.is_regular_file() || name == "status.cfg" || name.find(".lock") != std::string::npos) continue;
        all += e.path().string() + "\n" + orvtest::read_file(e.path()) + "\n--\n";
      }
    return all;
  }

  // the sections of a list of the configuration folder whose key holds the value
  int sections_with(const char *list, const char *key, const std::string &value) const {
    ini_class ini;
    if (ini.open((config_dir() + "/" + list).c_str()) != 0) return -1;
    int n = 0;
    ini.first_section();
    for (const char *section = ini.next_section(); section; section = ini.next_section()) {
      const char *v = ini.getitemstring(key);
      if (v && value == v) ++n;
    }
    return n;
  }

  bool two_uids = false;
};

TEST_F(two_accounts, an_allowed_printer_is_installed_and_the_refused_requests_change_nothing) {
  start_with_admins_printer();
  // a local queue of the machine with the language monitor of its driver
  platform::spool_state before = platform::spool_load();

  outcome mine = run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Mine"); });
  ASSERT_TRUE(mine.accepted) << mine.reason << service_log();
  EXPECT_EQ(mine.state, STATUS_READY) << service_log();
  EXPECT_NE(platform::spool_load().find_printer("Mine"), nullptr);
  EXPECT_FALSE(mine.short_name.empty());
  // the plain account changes its own printer's connection
  outcome moved = run_plain([](prefs_class &prefs) {
    config_class *c = find(prefs, "Mine");
    ASSERT_NE(c, nullptr);
    strcpy(c->remotesocket, "9120");
    c->changed = 1;
  });
  EXPECT_TRUE(moved.accepted) << moved.reason;
  EXPECT_EQ(moved.state, STATUS_READY) << service_log();

  struct refusal {
    const char *what;
    std::function<void(config_class &)> set;
    const char *reason;  // a part of the service's answer
  } cases[] = {
      {"a file port", [](config_class &c) { c.port = PORT_FILE; strcpy(c.filename, "out.prn"); }, "file"},
      {"a device path", [](config_class &c) { c.port = PORT_DEVICE; strcpy(c.devicename, "/dev/usb/lp0"); }, "device"},
      {"a file: URI", [](config_class &c) { c.port = PORT_URI; strcpy(c.remoteuri, "file:///etc/passwd"); }, "URI"},
      {"a driver outside printers.lst", [](config_class &c) { strcpy(c.driver, "Evil_Model"); }, "printers.lst"},
      {"an uninstalled monitor",
       [](config_class &c) {
         strcpy(c.redirectqueue, "Theirs");
         strcpy(c.redirectmonitor, "Evil Monitor");
       },
       "monitor"},
      {"a redirect queue that is no local queue", [](config_class &c) { strcpy(c.redirectqueue, "Elsewhere"); },
       "redirect queue"},
      {"a file name with ..", [](config_class &c) { strcpy(c.filename, "../../etc/cron.d/x"); }, ".."},
      {"a host that is a command", [](config_class &c) { strcpy(c.remoteserver, "h;rm -rf /"); }, "host"},
      {"port 0", [](config_class &c) { strcpy(c.remotesocket, "0"); }, "1-65535"},
      {"a name with a separator", [](config_class &c) { strcpy(c.name, "a\\b"); }, "name"},
      {"a value beyond the model's limits", [](config_class &c) { c.copies = 5000; }, "limits"},
  };
  const std::string kept = machine_state();
  for (const refusal &r : cases) {
    SCOPED_TRACE(r.what);
    outcome o = run_plain([&](prefs_class &prefs) {
      int out = -1;
      ASSERT_EQ(prefs.get_configs()->insert_config(-1, driver_index(prefs, "Epson_StylusPhoto1400"), &out, nullptr), 0);
      prefs.set_item_strval(QVI_NAME, "Refused");
      prefs.set_item_value(QVI_PORTTYPE, PORT_SOCKET);
      prefs.set_item_strval(QVI_REMOTESERVER, "127.0.0.1");
      prefs.set_item_strval(QVI_REMOTESOCKET, "9112");
      prefs.store_config(1);
      r.set(*prefs.get_configs()->get_config(out));
    });
    EXPECT_EQ(o.sent, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(o.accepted);
    EXPECT_NE(o.reason.find(r.reason), std::string::npos) << o.reason;
    EXPECT_EQ(machine_state(), kept);
  }

  // another account's printer: neither its connection nor its deletion
  outcome connection = run_plain([](prefs_class &prefs) {
    config_class *c = find(prefs, "Theirs");
    ASSERT_NE(c, nullptr);
    strcpy(c->remoteserver, "10.0.0.66");
    c->changed = 1;
  });
  EXPECT_FALSE(connection.accepted);
  EXPECT_NE(connection.reason.find("only the account that made it"), std::string::npos) << connection.reason;
  outcome deletion = run_plain([](prefs_class &prefs) {
    for (int i = 0; i < prefs.get_config_count(); ++i)
      if (std::string(prefs.get_configs()->get_config(i)->name) == "Theirs") prefs.get_configs()->delete_config(i);
  });
  EXPECT_FALSE(deletion.accepted);
  EXPECT_NE(deletion.reason.find("deletes it"), std::string::npos) << deletion.reason;
  EXPECT_EQ(machine_state(), kept);

  // an oversized record, and a request beyond 1 MiB
  outcome oversized = run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Long"); },
                                [](std::string &text) { text += "Remoteworkgroup=" + std::string(400, 'w') + "\r\n"; });
  EXPECT_FALSE(oversized.accepted);
  EXPECT_NE(oversized.reason.find("too long"), std::string::npos) << oversized.reason;
  outcome huge = run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Huge"); },
                           [](std::string &text) { text += std::string(SERVICE_REQUEST_LIMIT, ';'); });
  EXPECT_FALSE(huge.accepted);
  EXPECT_EQ(machine_state(), kept);
  EXPECT_EQ(platform::spool_load().find_printer("Refused"), nullptr);
  EXPECT_NE(platform::spool_load().find_printer("Theirs"), nullptr);
  EXPECT_EQ(before.monitors.size(), platform::spool_load().monitors.size());

  // the plain account deletes its own printer
  outcome gone = run_plain([](prefs_class &prefs) {
    for (int i = 0; i < prefs.get_config_count(); ++i)
      if (std::string(prefs.get_configs()->get_config(i)->name) == "Mine") prefs.get_configs()->delete_config(i);
  });
  EXPECT_TRUE(gone.accepted) << gone.reason;
  EXPECT_TRUE(wait_until([] { return platform::spool_load().find_printer("Mine") == nullptr; })) << service_log();
}

// The page sizes of a plain account's own printer: an allowed size is written to
// "pagesizes.lst" for its printer model and read back by the core's reader; a size the
// account no longer sends goes. A bad name, a size beyond the model's limits, more sizes
// than the model takes, a name too long and the sizes of another account's printer are
// refused and leave "pagesizes.lst" and the rest of the machine as they were.
TEST_F(two_accounts, the_page_sizes_of_an_own_printer_are_applied_whole_or_not_at_all) {
  start_with_admins_printer();
  ASSERT_TRUE(run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Mine"); }).accepted) << service_log();
  auto select = [](prefs_class &prefs, const char *name) {
    for (int i = 0; i < prefs.get_config_count(); ++i)
      if (std::string(prefs.get_configs()->get_config(i)->name) == name) prefs.select_config(i);
  };
  // a postcard of 4.321 x 6 inches with quarter-inch margins
  auto add_postcard = [&](const char *printer) {
    return [=](prefs_class &prefs) {
      select(prefs, printer);
      ASSERT_EQ(prefs.add_custom_pagesize(), 0);
      prefs.set_item_strval(QVI_PAGESIZE, "Postcard");
      prefs.set_item_value(QVI_PAGEWIDTH, 4321);
      prefs.set_item_value(QVI_PAGEHEIGHT, 6000);
      for (int m : {QVI_MARGINLEFT, QVI_MARGINRIGHT, QVI_MARGINTOP, QVI_MARGINBOTTOM}) prefs.set_item_value(m, 250);
    };
  };
  // the user sizes of the printer as the core reads them from the list: name, width, height
  auto user_sizes = [&](const char *printer) {
    prefs_class prefs;
    EXPECT_EQ(prefs.open(1, 0, 0), 0);
    select(prefs, printer);
    std::vector<std::string> sizes;
    const description_record *r = prefs.get_record();
    for (int i = 0; i < r->pagesize_count; ++i)
      if (r->pagesizes[i].custom == 2)
        sizes.push_back(std::string(r->pagesizes[i].name) + " " + std::to_string(r->pagesizes[i].width) + "x" +
                        std::to_string(r->pagesizes[i].height) + " " + std::to_string(r->pagesizes[i].margin_top));
    return sizes;
  };
  const std::string list = config_dir() + "/pagesizes.lst";

  outcome added = run_plain(add_postcard("Mine"), nullptr, true);
  ASSERT_TRUE(added.accepted) << added.reason << service_log();
  EXPECT_EQ(added.state, STATUS_READY) << service_log();
  EXPECT_EQ(user_sizes("Mine"), std::vector<std::string>{"Postcard 4321x6000 250"});

  // what the request's text holds of the size, changed
  auto in_sizes = [](const char *from, std::string to) {
    return [=](std::string &text) {
      size_t at = text.find(from, text.find(SERVICE_PAGESIZES_HEADER));
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, strlen(from), to);
    };
  };
  struct refusal {
    const char *what;
    std::function<void(std::string &)> edit;
    const char *reason;
  } cases[] = {
      {"a name with a separator", in_sizes("Postcard", "Post/card"), "name"},
      {"a name with ..", in_sizes("Postcard", "../Postcard"), ".."},
      {"a name too long", in_sizes("Postcard", std::string(300, 'n')), "too long"},
      {"a width beyond the model's", in_sizes("4321", "43210"), "limits"},
      {"a width below the model's", in_sizes("4321", "432"), "limits"},
      {"margins wider than the page", in_sizes("250,250,250", "2500,2500,250"), "margins"},
      {"more sizes than the model takes",
       [](std::string &text) {
         size_t at = text.find("[Size", text.find(SERVICE_PAGESIZES_HEADER));
         ASSERT_NE(at, std::string::npos);
         const std::string one = text.substr(at, text.find("Type", at) - at);
         for (int n = 0; n < 90; ++n) text += "[Size" + std::to_string(5000 + n) + one.substr(one.find(']'));
         text += "Type=0\r\n";
       },
       "more page sizes"},
  };
  const std::string kept = orvtest::read_file(list), kept_machine = machine_state();
  ASSERT_FALSE(kept.empty());
  for (const refusal &r : cases) {
    SCOPED_TRACE(r.what);
    outcome o = run_plain(add_postcard("Mine"), r.edit, true);
    EXPECT_EQ(o.sent, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(o.accepted);
    EXPECT_NE(o.reason.find(r.reason), std::string::npos) << o.reason;
    EXPECT_EQ(orvtest::read_file(list), kept);
    EXPECT_EQ(machine_state(), kept_machine);
  }
  outcome theirs = run_plain(add_postcard("Theirs"), nullptr, true);
  EXPECT_FALSE(theirs.accepted);
  EXPECT_NE(theirs.reason.find("page sizes"), std::string::npos) << theirs.reason;
  EXPECT_EQ(orvtest::read_file(list), kept);

  // the size deleted in the program goes from the list
  outcome removed = run_plain(
      [&](prefs_class &prefs) {
        select(prefs, "Mine");
        const description_record *r = prefs.get_record();
        for (int i = r->pagesize_count - 1; i >= 0; --i)
          if (r->pagesizes[i].custom == 2) {
            prefs.set_item_value(QVI_PAGESIZE, i);
            ASSERT_EQ(prefs.delete_custom_pagesize(), 0);
          }
      },
      nullptr, true);
  EXPECT_TRUE(removed.accepted) << removed.reason;
  EXPECT_TRUE(user_sizes("Mine").empty());
}

// A colour profile made by Little CMS, imported through the account's own printer: the
// service copies it into its profile folder under a name of its own and adds its entry to
// "profiles.lst", where the core's reader finds it with the same bytes. A header that is
// not an ICC profile's, a size field that is not the size, a profile over 1 MiB, a name
// with "..", a separator or a control character and the import through another account's
// printer are refused and leave "profiles.lst" and the profile folder as they were.
TEST_F(two_accounts, an_imported_profile_is_added_whole_or_not_at_all) {
  const std::string icc_bytes = orvtest::read_file("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_GT(icc_bytes.size(), 132u);
  start_with_admins_printer();
  ASSERT_TRUE(run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Mine"); }).accepted) << service_log();
  auto select = [](const char *printer) {
    return [=](prefs_class &prefs) {
      for (int i = 0; i < prefs.get_config_count(); ++i)
        if (std::string(prefs.get_configs()->get_config(i)->name) == printer) prefs.select_config(i);
    };
  };
  const std::string list = config_dir() + "/profiles.lst";
  // the folder's files besides the service's own logs and status, with their bytes
  auto folder = [&] {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(config_dir())) {
      const std::string name = e.path().filename();
      if (e.is_regular_file() && name != "status.cfg" && name.find(".lock") == std::string::npos)
        all += name + "=" + std::to_string(orvtest::read_file(e.path()).size()) + "\n";
    }
    return all;
  };

  service_profile studio{"Studio RGB", icc_bytes};
  outcome added = run_plain(select("Mine"), nullptr, false, &studio);
  ASSERT_TRUE(added.accepted) << added.reason << service_log();
  EXPECT_EQ(added.state, STATUS_READY) << service_log();
  {
    ini_class entries;
    ASSERT_EQ(entries.open(list.c_str()), 0);
    std::string file;
    entries.first_section();
    for (const char *section = entries.next_section(); section; section = entries.next_section()) {
      const char *name = entries.getitemstring("Name");
      if (name && std::string(name) == "Studio RGB") {
        EXPECT_EQ(std::string(section).rfind("RGB", 0), 0u) << section;
        const char *f = entries.getitemstring("File");
        file = f ? f : "";
      }
    }
    ASSERT_FALSE(file.empty()) << orvtest::read_file(list);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_EQ(orvtest::read_file(config_dir() + "/" + file + ".qvd"), icc_bytes);
  }

  auto with = [&](std::string name, std::string bytes) { return service_profile{std::move(name), std::move(bytes)}; };
  std::string no_signature = icc_bytes, wrong_size = icc_bytes, oversized = icc_bytes;
  no_signature.replace(36, 4, "xxxx");
  wrong_size += "trailing";
  oversized.resize(SERVICE_REQUEST_LIMIT + 10, ' ');
  for (int i = 0; i < 4; ++i) oversized[i] = static_cast<char>((oversized.size() >> (24 - 8 * i)) & 0xff);
  struct refusal {
    const char *what;
    service_profile profile;
    const char *printer;
    const char *reason;
  } cases[] = {
      {"no acsp signature", with("Bad", no_signature), "Mine", "acsp"},
      {"a size field that is not the size", with("Bad", wrong_size), "Mine", "size field"},
      {"not a profile at all", with("Bad", "hello"), "Mine", "header"},
      // the service closes the pipe on the sender or answers with the reason
      {"over 1 MiB", with("Big", oversized), "Mine", nullptr},
      {"a name with ..", with("../x", icc_bytes), "Mine", "\"..\""},
      {"a name with a separator", with("a/b", icc_bytes), "Mine", "name"},
      {"a name with a control character", with("a\tb", icc_bytes), "Mine", "control"},
      {"another account's printer", with("Theirs RGB", icc_bytes), "Theirs", "only the account"},
  };
  const std::string kept = orvtest::read_file(list), kept_folder = folder();
  for (const refusal &r : cases) {
    SCOPED_TRACE(r.what);
    outcome o = run_plain(select(r.printer), nullptr, false, &r.profile);
    EXPECT_FALSE(o.accepted);
    if (r.reason) {
      EXPECT_EQ(o.sent, static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_NE(o.reason.find(r.reason), std::string::npos) << o.reason;
    } else if (o.sent == ERROR_SUCCESS) {
      EXPECT_NE(o.reason.find("1 MiB"), std::string::npos) << o.reason;
    }
    EXPECT_EQ(orvtest::read_file(list), kept);
    EXPECT_EQ(folder(), kept_folder);
  }
}

// The shared files are the administrators': the plain account reads them and opens none
// for writing, nor makes a file in their folder, nor opens their lock files.
TEST_F(two_accounts, the_plain_account_cannot_write_the_shared_files) {
  if (!two_uids) GTEST_SKIP() << "a logical account shares the uid of the files";
  start_with_admins_printer();
  // the service's own files stand once it took a request
  ASSERT_TRUE(run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Own"); }).accepted);
  const std::string dir = config_dir();
  ASSERT_TRUE(std::filesystem::exists(dir + "/service/owners.cfg"));
  int status = orvtest::as_uid(65534, [&] {
    for (const char *name : {"quillverse.cfg", "status.cfg", "pagesizes.lst", "profiles.lst", "system.cfg"}) {
      const std::string path = dir + "/" + name;
      if (access(path.c_str(), F_OK) != 0) continue;
      if (open(path.c_str(), O_RDONLY) < 0) return 10;
      if (open(path.c_str(), O_WRONLY) >= 0 || errno != EACCES) return 11;
    }
    if (open((dir + "/quillverse.cfg.new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0) return 12;
    // nor opens a lock file, whose lock it could hold against the service
    for (const char *lock : {"quillverse.cfg.lock", "status.cfg.lock"})
      if (open((dir + "/" + lock).c_str(), O_RDONLY) >= 0 || errno != EACCES) return 15;
    if (open((dir + "/service/owners.cfg").c_str(), O_WRONLY) >= 0 || errno != EACCES) return 13;
    if (open((dir + "/service/requests/x.req").c_str(), O_WRONLY | O_CREAT, 0644) >= 0 || errno != EACCES) return 14;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Links planted at the service's spool folder and at the status file are not followed:
// their targets stay as they were.
TEST_F(two_accounts, links_at_the_spool_and_the_status_file_are_not_followed) {
  const std::string outside = root + "/outside";
  std::filesystem::create_directories(outside);
  orvtest::write_file(outside + "/status.txt", "untouched");
  std::filesystem::create_directories(config_dir() + "/service");
  std::filesystem::create_directory_symlink(outside, config_dir() + "/service/requests");
  start_with_admins_printer();
  outcome spooled = run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Spooled"); });
  EXPECT_FALSE(spooled.accepted);
  EXPECT_NE(spooled.reason.find("spool"), std::string::npos) << spooled.reason;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);

  std::filesystem::remove(config_dir() + "/service/requests");
  std::filesystem::remove(config_dir() + "/status.cfg");
  std::filesystem::create_symlink(outside + "/status.txt", config_dir() + "/status.cfg");
  outcome installed = run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Linked"); });
  EXPECT_TRUE(installed.accepted) << installed.reason;
  EXPECT_EQ(installed.state, STATUS_READY) << service_log();
  EXPECT_EQ(orvtest::read_file(outside + "/status.txt"), "untouched");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
}

// Senders that connect and say nothing hold up no one: with twenty of them connected (at
// five seconds each, one after another, they would outlast the run's wait of a minute), a
// plain account's request is still answered and applied.
TEST_F(two_accounts, silent_senders_hold_up_no_request) {
  start_with_admins_printer();
  std::vector<int> silent;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = root + "/services/pipes/orvantisservice";
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.c_str(), path.size());
  for (int i = 0; i < 20; ++i) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    silent.push_back(s);
  }
  outcome o = run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Despite"); });
  for (int s : silent) close(s);
  EXPECT_TRUE(o.accepted) << o.reason;
  EXPECT_EQ(o.state, STATUS_READY) << service_log();
}

// One request of a plain account that changes its printer's port, adds a page size and
// imports a colour profile at once. A fault at the write or at the rename of any of its
// files (the owners, the profile, "profiles.lst", "pagesizes.lst", "quillverse.cfg")
// leaves every file byte for byte as it was, and the request's own status says Failure;
// without a fault every one of them changes and the status says Ready.
TEST_F(two_accounts, a_request_applies_whole_or_not_at_all_under_faults) {
  const std::string icc_bytes = orvtest::read_file("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_GT(icc_bytes.size(), 132u);
  start_with_admins_printer();
  ASSERT_TRUE(run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Mine"); }).accepted) << service_log();
  auto change = [](const char *socket) {
    return [=](prefs_class &prefs) {
      for (int i = 0; i < prefs.get_config_count(); ++i)
        if (std::string(prefs.get_configs()->get_config(i)->name) == "Mine") prefs.select_config(i);
      ASSERT_EQ(prefs.add_custom_pagesize(), 0);
      prefs.set_item_strval(QVI_PAGESIZE, "Postcard");
      prefs.set_item_value(QVI_PAGEWIDTH, 4321);
      prefs.set_item_value(QVI_PAGEHEIGHT, 6000);
      // the selected configuration's working copy goes with its sizes and profile
      prefs.set_item_strval(QVI_REMOTESOCKET, socket);
    };
  };
  service_profile studio{"Studio RGB", icc_bytes};
  for (const char *fault : {"write:owners.cfg", "write:*.qvd", "write:profiles.lst", "write:pagesizes.lst",
                            "write:quillverse.cfg", "rename:owners.cfg", "rename:*.qvd", "rename:profiles.lst",
                            "rename:pagesizes.lst", "rename:quillverse.cfg"}) {
    SCOPED_TRACE(fault);
    restart_service(fault);
    const std::string kept = shared_files(), kept_machine = machine_state();
    outcome o = run_plain(change("9131"), nullptr, true, &studio);
    ASSERT_TRUE(o.accepted) << o.reason;
    EXPECT_EQ(o.state, STATUS_FAILURE) << service_log();
    EXPECT_EQ(shared_files(), kept);
    EXPECT_EQ(machine_state(), kept_machine);
  }
  restart_service(nullptr);
  const std::string before = shared_files();
  auto file = [&](const char *name) { return orvtest::read_file(config_dir() + "/" + name); };
  const std::string config = file("quillverse.cfg"), sizes = file("pagesizes.lst"), profiles = file("profiles.lst");
  outcome o = run_plain(change("9131"), nullptr, true, &studio);
  ASSERT_TRUE(o.accepted) << o.reason;
  EXPECT_EQ(o.state, STATUS_READY) << service_log();
  EXPECT_NE(file("quillverse.cfg"), config);
  EXPECT_NE(file("quillverse.cfg").find("9131"), std::string::npos);
  EXPECT_NE(file("pagesizes.lst"), sizes);
  EXPECT_NE(file("profiles.lst"), profiles);
  EXPECT_NE(file("profiles.lst").find("Studio RGB"), std::string::npos);
  // nothing is left of the apply but its files
  for (const auto &e : std::filesystem::directory_iterator(config_dir())) {
    const std::string name = e.path().filename();
    EXPECT_EQ(name.find(".old-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".new"), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(config_dir() + "/service/apply.journal"));
}

// A service killed while it puts a request's files in place (after some of them, or after
// all) ends, once started again, with every file in one state: here the new one, since
// the request it took is applied once, neither lost nor doubled, and its status says Ready.
TEST_F(two_accounts, a_service_killed_while_it_applies_ends_in_one_state) {
  const std::string icc_bytes = orvtest::read_file("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_GT(icc_bytes.size(), 132u);
  start_with_admins_printer();
  ASSERT_TRUE(run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Mine"); }).accepted) << service_log();
  struct kill_case {
    const char *fault;
    const char *socket, *size, *profile;
    bool mixed_on_disk;  // the files at the kill are partly new
  } cases[] = {
      {"kill:profiles.lst", "9141", "Card A", "Profile A", true},
      {"kill:done", "9142", "Card B", "Profile B", false},
  };
  for (const kill_case &k : cases) {
    SCOPED_TRACE(k.fault);
    restart_service(k.fault);
    auto file = [&](const char *name) { return orvtest::read_file(config_dir() + "/" + name); };
    const std::string sizes = file("pagesizes.lst"), config = file("quillverse.cfg");
    service_profile profile{k.profile, icc_bytes};
    outcome o = run_plain(
        [&](prefs_class &prefs) {
          for (int i = 0; i < prefs.get_config_count(); ++i)
            if (std::string(prefs.get_configs()->get_config(i)->name) == "Mine") prefs.select_config(i);
          ASSERT_EQ(prefs.add_custom_pagesize(), 0);
          prefs.set_item_strval(QVI_PAGESIZE, k.size);
          prefs.set_item_value(QVI_PAGEWIDTH, 4000);
          prefs.set_item_value(QVI_PAGEHEIGHT, 6000);
          prefs.set_item_strval(QVI_REMOTESOCKET, k.socket);
        },
        nullptr, true, &profile, false);
    ASSERT_TRUE(o.accepted) << o.reason;
    // the service process ends by the kill (the services stopped before are reaped too)
    ASSERT_TRUE(wait_until([&] {
      int raw = 0;
      for (pid_t ended; (ended = waitpid(-1, &raw, WNOHANG)) > 0;)
        if (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) return true;
      return false;
    })) << service_log();
    ASSERT_TRUE(std::filesystem::exists(config_dir() + "/service/apply.journal"));
    if (k.mixed_on_disk) {
      EXPECT_NE(file("pagesizes.lst"), sizes);
      EXPECT_EQ(file("quillverse.cfg"), config);
    }
    // the manager still has it running: it is started anew
    std::filesystem::remove(root + "/services/orvantisservice.state");
    restart_service(nullptr);
    EXPECT_TRUE(wait_until([&] {
      prefs_class prefs;
      return prefs.get_status(o.short_name.c_str(), nullptr, 0, nullptr, o.id.c_str()) == STATUS_READY;
    })) << service_log();
    EXPECT_EQ(sections_with("quillverse.cfg", "Remotesocket", k.socket), 1) << file("quillverse.cfg");
    EXPECT_EQ(sections_with("quillverse.cfg", "Name", "Mine"), 1);
    EXPECT_EQ(sections_with("pagesizes.lst", "Name", k.size), 1) << file("pagesizes.lst");
    EXPECT_EQ(sections_with("profiles.lst", "Name", k.profile), 1) << file("profiles.lst");
    EXPECT_FALSE(std::filesystem::exists(config_dir() + "/service/apply.journal"));
    for (const auto &e : std::filesystem::directory_iterator(config_dir()))
      EXPECT_EQ(e.path().filename().string().find(".old-"), std::string::npos) << e.path();
  }
}

}  // namespace

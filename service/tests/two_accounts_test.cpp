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
// are not followed. A request's files change together or not at all, under faults at
// each file's write and rename and with the service killed while it puts them in place;
// a printer on the Windows model gets the description the service writes.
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
#include "core/config/profile_stage.h"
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
        profile_stage_close();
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

  static void select_printer(prefs_class &prefs, const char *name) {
    for (int i = 0; i < prefs.get_config_count(); ++i)
      if (std::string(prefs.get_configs()->get_config(i)->name) == name) prefs.select_config(i);
  }

  // The administrator's "Theirs" and the plain account's own "Mine", both installed.
  void start_with_both_printers() {
    start_with_admins_printer();
    ASSERT_TRUE(run_plain([](prefs_class &prefs) { add_socket_printer(prefs, "Mine"); }).accepted) << service_log();
  }

  // The profile files of the configuration folder (the lists, ".qvr" and ".qvd") and the
  // main configuration file, with a hash of their bytes.
  std::string profile_folder() const {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(config_dir())) {
      const std::string name = e.path().filename(), extension = e.path().extension();
      if (e.is_regular_file() && (extension == ".qvr" || extension == ".qvd" || name == "profiles.lst" ||
                                  name == "pagesizes.lst" || name == "quillverse.cfg"))
        all += name + "=" + std::to_string(std::hash<std::string>()(orvtest::read_file(e.path()))) + "\n";
    }
    return all;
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
    if (fault) setenv("ORVANTIS_TEST_APPLY_FAULT", fault, 1);
    int started = start_service();
    unsetenv("ORVANTIS_TEST_APPLY_FAULT");
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(wait_until([&] { return first_update_done(); })) << service_log();
  }

  // Whether the service started last has finished its first update. Its start cuts the
  // log to the last part: a count of updates across a start may not grow.
  bool first_update_done() const {
    const std::string log = service_log();
    const size_t at = log.rfind("service 3.0.3 started ");
    if (at == std::string::npos) return false;
    const std::string since = log.substr(at);
    return since.find("checking for required printer updates finished") != std::string::npos &&
           since.find("service: service stopped") == std::string::npos;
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

  // Queues of the machine on drivers of other makers: a local one on a network port,
  // one on the file port, one on a path and a connection to another machine's queue.
  void add_foreign_queues() {
    for (const char *queue : {"name=Office Laser\ndriver=Kalmoor LaserWriter 9\nport=IP_10.0.0.5\n",
                              "name=Filer\ndriver=Kalmoor LaserWriter 9\nport=FILE:\n",
                              "name=Pathed\ndriver=Kalmoor LaserWriter 9\nport=C:\\out.prn\n",
                              "name=Remote\ndriver=Kalmoor LaserWriter 9\nport=IP_10.0.0.6\nattributes=0x10\n"}) {
      std::string error;
      ASSERT_EQ(platform::add_emulated_printer(queue, &error), 0) << error;
    }
  }

  // the printer descriptions in the configuration folder
  std::vector<std::string> descriptions() const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(config_dir()))
      if (e.path().extension() == ".qvp") out.push_back(e.path().filename());
    return out;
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
  add_foreign_queues();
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

  // the Windows printer model on a queue, with the port it is sent
  auto on_queue = [](const char *queue) {
    return [=](config_class &c) {
      strcpy(c.driver, WINDOWS_MODEL_NAME);
      strcpy(c.redirectqueue, queue);
      c.port = PORT_URI;
      strcpy(c.remoteuri, "IP_10.0.0.5");
    };
  };
  // a line put into the request's text after the record's section line
  auto in_record = [](const char *line) {
    return [=](std::string &text) {
      size_t at = text.find("[quill");
      ASSERT_NE(at, std::string::npos) << text;
      text.insert(text.find('\n', at) + 1, std::string(line) + "\r\n");
    };
  };
  struct refusal {
    const char *what;
    std::function<void(config_class &)> set;
    const char *reason;  // a part of the service's answer
    std::function<void(std::string &)> edit = nullptr;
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
      {"the Windows model without a queue", on_queue(""), "needs a local queue"},
      {"the Windows model on no such queue", on_queue("Nowhere"), "no such queue"},
      {"the Windows model on an Orvantis queue", on_queue("Theirs"), "Orvantis's own"},
      {"the Windows model on the file port", on_queue("Filer"), "file port"},
      {"the Windows model on a path", on_queue("Pathed"), "file port"},
      {"the Windows model on another machine's queue", on_queue("Remote"), "no local queue"},
      {"a printer description in the request", on_queue("Office Laser"), "description",
       [](std::string &text) { text += "[Quillverse_Printer_Description]\r\nModel=Evil\r\n"; }},
      {"a description's driver name in the record", on_queue("Office Laser"), "description",
       in_record("GDIDriver=Evil Driver")},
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
    }, r.edit);
    EXPECT_EQ(o.sent, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(o.accepted);
    EXPECT_NE(o.reason.find(r.reason), std::string::npos) << o.reason;
    EXPECT_EQ(machine_state(), kept);
    EXPECT_TRUE(descriptions().empty());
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
  start_with_both_printers();
  const auto select = select_printer;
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
  start_with_both_printers();
  auto select = [](const char *printer) {
    return [=](prefs_class &prefs) {
      for (int i = 0; i < prefs.get_config_count(); ++i)
        if (std::string(prefs.get_configs()->get_config(i)->name) == printer) prefs.select_config(i);
    };
  };
  const std::string list = config_dir() + "/profiles.lst";
  auto folder = [&] { return profile_folder(); };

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

// The printer profiles of a plain account's own printer, made by the profile operations of
// its model without administrator rights: a new profile with its profile data (colord's
// Adobe RGB profile) reaches "profiles.lst" and the profile folder under the names the
// service gives, read back by the core's readers with the data's bytes and the profile
// file's values and linearization as sent; a colour space the account imported it removes
// again. A profile file in no format of the core, a linearization the core does not read,
// profile data that are no ICC profile, a file of no profile of the request, driver data
// of another driver, a request over 1 MiB, a name with "..", another
// account's printer, another account's colour space and a colour space that another
// account's printer uses are refused and leave
// "profiles.lst", the profile folder and "quillverse.cfg" byte for byte as they were.
TEST_F(two_accounts, the_printer_profiles_of_an_own_printer_are_written_whole_or_not_at_all) {
  const std::string data_path = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  const std::string data = orvtest::read_file(data_path), space = orvtest::read_file("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_GT(data.size(), 132u);
  start_with_both_printers();
  const auto select = select_printer;
  // a new profile "Glossy" with the profile data, as the profile dialog makes it
  auto new_profile = [&](const char *printer) {
    return [=](prefs_class &prefs) {
      select(prefs, printer);
      ASSERT_EQ(prefs.create_new_profile("Glossy", 0), 0);
      ASSERT_EQ(prefs.write_profile(0), 0);
      prefs.set_item_value(QVI_PAPER, prefs.get_itemval_count(QVI_PAPER) - 1);
      ASSERT_EQ(prefs.profile_set_datafile(data_path.c_str(), 0), 0);
    };
  };
  const std::string list = config_dir() + "/profiles.lst";
  auto folder = [&] { return profile_folder(); };
  // the entry of "profiles.lst" whose Name is name: section=File, or empty
  auto entry = [&](const char *name) {
    ini_class entries;
    if (entries.open(list.c_str()) != 0) return std::string();
    entries.first_section();
    for (const char *section = entries.next_section(); section; section = entries.next_section()) {
      const char *n = entries.getitemstring("Name");
      const char *f = entries.getitemstring("File");
      if (n && f && std::string(n) == name) return std::string(section) + "=" + f;
    }
    return std::string();
  };

  // what the plain account sent, kept where it may write it
  const std::string sent_path = root + "/sent-request";
  orvtest::write_file(sent_path, "");
  chmod(sent_path.c_str(), 0666);
  outcome made = run_plain(new_profile("Mine"), [&](std::string &text) {
    int fd = open(sent_path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  });
  ASSERT_TRUE(made.accepted) << made.reason << service_log();
  EXPECT_EQ(made.state, STATUS_READY) << service_log();
  const std::string glossy = entry("Glossy");
  ASSERT_FALSE(glossy.empty()) << orvtest::read_file(list);
  const std::string file = glossy.substr(glossy.find('=') + 1);
  EXPECT_EQ(file.find('/'), std::string::npos);
  EXPECT_EQ(orvtest::read_file(config_dir() + "/" + file + ".qvd"), data);
  {
    // the administrator's model reads the paper back: colour data from an ICC file, whose
    // profile file the core's reader takes and which names the data the service wrote
    prefs_class prefs;
    ASSERT_EQ(prefs.open(1, 0, 0), 0);
    select(prefs, "Mine");
    int found = -1;
    for (int i = 0; i < prefs.get_itemval_count(QVI_PAPER); ++i)
      if (std::string(prefs.get_itemval_text(QVI_PAPER, i)) == "Glossy") found = i;
    ASSERT_GE(found, 0);
    prefs.set_item_value(QVI_PAPER, found);
    EXPECT_EQ(prefs.get_item_value(QVI_PAPERPROFILESTATE) & 6, 6);
    ini_class profile;
    ASSERT_EQ(profile.open((config_dir() + "/" + file + ".qvr").c_str()), 0);
    EXPECT_EQ(prefs.profile_file_fault(&profile), nullptr);
    ASSERT_EQ(profile.find_section("Color_Profile"), 0);
    ASSERT_NE(profile.getitemstring("ICCfilename"), nullptr);
    EXPECT_EQ(std::string(profile.getitemstring("ICCfilename")), file);
    // the profile file as sent, but for the names the service gave
    std::string text, bytes;
    bool with_bytes = false;
    std::vector<service_file> files;
    ASSERT_TRUE(service_request_split(orvtest::read_file(sent_path), &text, &bytes, &with_bytes, &files));
    const service_file *sent_qvr = nullptr;
    for (const service_file &f : files)
      if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".qvr") == 0) sent_qvr = &f;
    ASSERT_NE(sent_qvr, nullptr);
    ini_class sent;
    ASSERT_EQ(sent.load(sent_qvr->bytes.data(), static_cast<uint32_t>(sent_qvr->bytes.size()), "sent"), 0);
    auto items = [](ini_class &ini, const char *section) {
      std::string all;
      if (ini.find_section(section) != 0) return std::string("(none)");
      for (const char *item = ini.first_item(); item; item = ini.next_item()) {
        if (!strcmp(item, "File") || !strcmp(item, "Config") || !strcmp(item, "ICCfilename")) continue;
        all += item;
        for (const char *p = ini.first_param(); p; p = ini.next_param()) all += std::string(",") + p;
        all += "\n";
      }
      return all;
    };
    for (const char *section : {"Color_Profile", "Linearization"}) {
      SCOPED_TRACE(section);
      EXPECT_NE(items(sent, section), "(none)");
      EXPECT_EQ(items(profile, section), items(sent, section));
    }
  }

  // a colour space of the administrator's, and one the account imports through the service
  {
    prefs_class prefs;
    ASSERT_EQ(prefs.open(1, 0, 0), 0);
    // as the administrator's profile dialog adds it: the main window writes the configurations
    prefs.set_no_write(1);
    ASSERT_EQ(prefs.add_colorspace("/usr/share/color/icc/colord/sRGB.icc", "Admins RGB"), 0);
  }
  auto select_mine = [&](prefs_class &prefs) { select(prefs, "Mine"); };
  service_profile in_use{"Used RGB", space}, spare{"Spare RGB", space};
  ASSERT_TRUE(run_plain(select_mine, nullptr, false, &in_use).accepted) << service_log();
  ASSERT_TRUE(run_plain(select_mine, nullptr, false, &spare).accepted) << service_log();
  const std::string used = entry("Used RGB"), admins = entry("Admins RGB");
  ASSERT_FALSE(used.empty());
  ASSERT_FALSE(admins.empty());
  // the service's own update after a change of the file, finished
  auto updates = [&] {
    size_t n = 0;
    const std::string log = service_log();
    for (size_t at = log.find("printer updates finished"); at != std::string::npos;
         at = log.find("printer updates finished", at + 1))
      ++n;
    return n;
  };
  auto idle = [&] {
    const std::string log = service_log();
    return log.rfind("printer updates finished") != std::string::npos &&
           log.rfind("printer updates finished") > log.rfind("requests: request");
  };
  // the administrator's program writes the file when the service is not writing it
  ASSERT_TRUE(wait_until(idle)) << service_log();
  const size_t before_change = updates();
  {
    // the administrator's printer prints from the account's colour space
    prefs_class prefs;
    ASSERT_EQ(prefs.open(1, 0, 0), 0);
    ASSERT_EQ(prefs.load_configfile(), 0);
    config_class *theirs = find(prefs, "Theirs");
    ASSERT_NE(theirs, nullptr);
    theirs->colorspace_id = atoi(used.c_str() + 3);
    theirs->changed = 1;
    ASSERT_EQ(prefs.write_config_file(), 0);
  }
  const std::string uses = "Colorspace=" + std::to_string(atoi(used.c_str() + 3));
  ASSERT_TRUE(wait_until([&] { return updates() > before_change && idle(); })) << service_log();
  ASSERT_NE(orvtest::read_file(config_file()).find(uses), std::string::npos);
  // the colour space of that list entry, removed in the dialog's way
  auto remove_space = [&](const std::string &of) {
    return [=](prefs_class &prefs) {
      select(prefs, "Mine");
      ASSERT_EQ(prefs.remove_profile(atoi(of.c_str() + (of[0] == 'R' ? 3 : 4)), prefs.get_item_strval(QVI_SHORT)), 0);
    };
  };
  // the profile's name in the entry of the request
  auto named = [](const char *to) {
    return [=](std::string &text) {
      size_t at = text.find("Name=\"Glossy", text.find(SERVICE_PAPERS_HEADER));
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, text.find('"', at + 6) + 1 - at, std::string("Name=\"") + to + "\"");
    };
  };
  // a file of the request (".qvr" or ".qvd") changed, its byte count with it
  auto in_file = [](const char *suffix, const char *from, std::string to) {
    return [=](std::string &text) {
      size_t head = text.find(SERVICE_FILE_DATA " ");
      for (; head != std::string::npos; head = text.find(SERVICE_FILE_DATA " ", head + 1))
        if (text.compare(text.find(' ', head + strlen(SERVICE_FILE_DATA) + 1) - 4, 4, suffix) == 0) break;
      ASSERT_NE(head, std::string::npos);
      const size_t line_end = text.find('\n', head), count_at = text.rfind(' ', line_end) + 1;
      std::string body = text.substr(line_end + 1, std::stoul(text.substr(count_at, line_end - count_at)));
      const std::string rest = text.substr(line_end + 1 + body.size());
      if (from) {
        size_t at = body.find(from);
        ASSERT_NE(at, std::string::npos) << body;
        body.replace(at, strlen(from), to);
      } else {
        body += to;
      }
      text = text.substr(0, count_at) + std::to_string(body.size()) + "\n" + body + rest;
    };
  };
  struct refusal {
    const char *what;
    std::function<void(prefs_class &)> change;
    std::function<void(std::string &)> edit;
    const char *reason;  // null: a request the pipe's reader cuts
  } cases[] = {
      {"a linearization the core does not read", new_profile("Mine"), in_file(".qvr", "Linmode=", "Linmood="),
       "linearization"},
      {"profile data that are no ICC profile", new_profile("Mine"), in_file(".qvd", "acsp", "xxxx"), "acsp"},
      {"a file of no profile of the request", new_profile("Mine"),
       [](std::string &text) { text += SERVICE_FILE_DATA " Profile9999.qvr 5\nhello"; }, "belongs to no profile"},
      {"driver data of another driver", new_profile("Mine"),
       in_file(".qvr", nullptr, "\r\n[Devmode]\r\nPublicLen=4\r\nPrivateLen=0\r\nPublicData0=\"AAAAAA==\"\r\n"), "driver data"},
      {"a profile file in no format of the core", new_profile("Mine"), in_file(".qvr", "[Color_Profile]", "[Colour_Junk]"),
       "Color_Profile"},
      {"a request over 1 MiB", new_profile("Mine"), [](std::string &text) { text += std::string(SERVICE_REQUEST_LIMIT, 'x'); },
       nullptr},
      {"a name with ..", new_profile("Mine"), named("../x"), "\"..\""},
      {"a name with a separator", new_profile("Mine"), named("a\\b"), "name"},
      {"another account's printer", new_profile("Theirs"), nullptr, "only the account"},
      {"another account's colour space", remove_space(admins), nullptr, "not one this account imported"},
      {"a colour space in use", remove_space(used), nullptr, "in use"},
  };
  EXPECT_NE(orvtest::read_file(config_file()).find(uses), std::string::npos) << orvtest::read_file(config_file());
  const std::string kept_list = orvtest::read_file(list), kept_folder = folder(),
                    kept_config = orvtest::read_file(config_file());
  for (const refusal &r : cases) {
    SCOPED_TRACE(r.what);
    outcome o = run_plain(r.change, r.edit);
    EXPECT_FALSE(o.accepted);
    if (r.reason) {
      EXPECT_EQ(o.sent, static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_NE(o.reason.find(r.reason), std::string::npos) << o.reason;
    } else if (o.sent == ERROR_SUCCESS) {
      EXPECT_NE(o.reason.find("1 MiB"), std::string::npos) << o.reason;
    }
    EXPECT_EQ(orvtest::read_file(list), kept_list);
    EXPECT_EQ(folder(), kept_folder);
    EXPECT_EQ(orvtest::read_file(config_file()), kept_config);
  }

  // the colour space nobody uses goes, and so does the account's profile
  outcome removed = run_plain(remove_space(entry("Spare RGB")));
  EXPECT_TRUE(removed.accepted) << removed.reason;
  EXPECT_EQ(removed.state, STATUS_READY) << service_log();
  EXPECT_TRUE(entry("Spare RGB").empty());
  outcome deleted = run_plain([&](prefs_class &prefs) {
    select(prefs, "Mine");
    ASSERT_EQ(prefs.remove_profile(atoi(glossy.c_str() + 7), prefs.get_item_strval(QVI_SHORT)), 0);
  });
  EXPECT_TRUE(deleted.accepted) << deleted.reason;
  EXPECT_TRUE(entry("Glossy").empty()) << orvtest::read_file(list);
  EXPECT_FALSE(entry("Used RGB").empty());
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

// A plain account's printer on the Windows printer model, on a local queue of another
// maker's driver: the service writes the description of that driver itself, takes the
// queue's port from the spooler rather than the one sent, and installs the printer; the
// core's reader opens the description for the configuration.
TEST_F(two_accounts, a_windows_printer_on_a_local_queue_gets_the_services_description) {
  start_with_admins_printer();
  add_foreign_queues();
  outcome o = run_plain([](prefs_class &prefs) {
    int out = -1;
    ASSERT_EQ(prefs.get_configs()->insert_config(-1, driver_index(prefs, "Epson_StylusPhoto1400"), &out, nullptr), 0);
    prefs.set_item_strval(QVI_NAME, "Office Laser (Orvantis)");
    prefs.store_config(1);
    config_class *c = prefs.get_configs()->get_config(out);
    strcpy(c->driver, WINDOWS_MODEL_NAME);
    strcpy(c->redirectqueue, "Office Laser");
    c->port = PORT_URI;
    strcpy(c->remoteuri, "socket://10.6.6.6:9100");
  });
  ASSERT_TRUE(o.accepted) << o.reason << service_log();
  EXPECT_EQ(o.state, STATUS_READY) << service_log();

  const std::vector<std::string> written = descriptions();
  ASSERT_EQ(written.size(), 1u);
  ini_class description;
  ASSERT_EQ(description.open((config_dir() + "/" + written[0]).c_str()), 0);
  ASSERT_EQ(description.find_section("Driver"), 0);
  ASSERT_NE(description.getitemstring("GDIDriver"), nullptr);
  EXPECT_STREQ(description.getitemstring("GDIDriver"), "Kalmoor LaserWriter 9");

  prefs_class prefs;
  ASSERT_EQ(prefs.open(1, 0, 0), 0);
  int index = -1;
  for (int i = 0; i < prefs.get_config_count(); ++i)
    if (std::string(prefs.get_configs()->get_config(i)->name) == "Office Laser (Orvantis)") index = i;
  ASSERT_GE(index, 0);
  // the port sent is not taken; the printer prints through the queue
  EXPECT_STRNE(prefs.get_configs()->get_config(index)->remoteuri, "socket://10.6.6.6:9100");
  EXPECT_STREQ(prefs.get_configs()->get_config(index)->redirectqueue, "Office Laser");
  ASSERT_EQ(prefs.select_config(index), 0);
  EXPECT_STREQ(prefs.get_reader()->get_printer_name(), "Kalmoor LaserWriter 9");
  EXPECT_GT(prefs.get_record()->pagesize_count, 0);
  // the colour data has the paper and the print modes that description names: a printer
  // profile is made for it in each of its qualities
  const int qualities = prefs.get_itemval_count(QVI_QUALITY);
  ASSERT_GT(qualities, 0);
  for (int q = 0; q < qualities; ++q) {
    prefs.set_item_value(QVI_QUALITY, q);
    ASSERT_EQ(prefs.create_new_profile(("Office " + std::to_string(q)).c_str(), 0), 0);
    EXPECT_EQ(prefs.write_profile(0), 0) << "quality " << q;
  }
}

}  // namespace

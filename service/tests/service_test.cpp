// test-labels: service
// The background service as the service manager runs it: its states and events, the first
// update after its start, an update after the configuration file's time changes and none
// when it stays or the update itself wrote it, a deleted file retried until it returns,
// the stop, a start outside the manager, and a link planted at its log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "core/config/prefs.h"
#include "core/config/service_request.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "platform/services.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "platform/win32_service.h"
#include "service/tests/support/service_fixture.h"
#include "tools/testsupport/machine_fixture.h"

extern char **environ;

namespace {

const char *const k_name = servicetest::k_service;

class service_test : public servicetest::service_machine {
 protected:
  static int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  int updates() const { return count(service_log(), "checking for required printer updates finished"); }
  // "quillverse.cfg" as a program without administrator rights leaves it: one socket
  // printer marked changed, no queue
  void write_configuration(const char *name) {
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    {
      prefs_class prefs;
      ASSERT_EQ(prefs.open(1, 0, 0), 0);
      int epson = -1;
      for (int i = 0; i < prefs.get_driver_count(); ++i)
        if (std::string(prefs.get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
      int out = -1;
      ASSERT_EQ(prefs.get_configs()->insert_config(-1, epson, &out, nullptr), 0);
      prefs.set_item_strval(QVI_NAME, name);
      prefs.set_item_value(QVI_PORTTYPE, PORT_SOCKET);
      prefs.set_item_strval(QVI_REMOTESERVER, "127.0.0.1");
      prefs.set_item_strval(QVI_REMOTESOCKET, "9110");
      prefs.store_config(1);
      ASSERT_EQ(prefs.write_config_file(), 0);
    }
    g_os->set_user_mode(0);
    setenv("PLATFORM_ADMIN", "1", 1);
  }
  int start() { return start_service(); }
  // The service started while the test holds the configuration file's lock, as another
  // program writing it would: its first update has begun and waits for the lock.
  void start_with_update_held(int *lock) {
    const std::string path = config_file() + ".lock";
    *lock = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(*lock, 0);
    ASSERT_EQ(flock(*lock, LOCK_EX), 0);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(wait_until([&] { return count(service_log(), "checking for required printer updates ") >= 1; }));
    ASSERT_TRUE(wait_until([&] { return lock_waited_for(path); })) << orvtest::read_file("/proc/locks");
  }
  // whether a process waits for a lock of the file (the kernel's list of locks shows a
  // waiting request as "->" with the file's device and inode)
  static bool lock_waited_for(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    const std::string locks = orvtest::read_file("/proc/locks");
    for (size_t at = 0, end; at < locks.size(); at = end + 1) {
      end = locks.find('\n', at);
      if (end == std::string::npos) end = locks.size();
      const std::string line = locks.substr(at, end - at);
      if (line.find(" -> ") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    return false;
  }
  bool has_event(const std::string &text) {
    for (const std::string &line : platform::event_log())
      if (line.find(std::string(k_name) + "\t" + text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(service_test, states_events_first_update_and_stop) {
  write_configuration("Service Printer");
  EXPECT_EQ(platform::spool_load().find_printer("Service Printer"), nullptr);
  ASSERT_EQ(start(), 0) << service_log();
  ASSERT_TRUE(wait_until([&] { return updates() >= 1; })) << service_log();
  EXPECT_NE(platform::spool_load().find_printer("Service Printer"), nullptr) << service_log();
  {
    prefs_class prefs;
    ASSERT_EQ(prefs.open(1, 0, 1), 0);
    char message[1024];
    int progress = 0;
    EXPECT_EQ(prefs.get_status(prefs.get_config_strval(0, QVI_SHORT), &progress, sizeof message, message), 1);
    EXPECT_LT(progress, 90);
  }
  ASSERT_EQ(platform::service_control(k_name, SERVICE_CONTROL_STOP), 0);
  ASSERT_TRUE(platform::service_wait_state(k_name, SERVICE_STOPPED, 60000));
  auto history = platform::service_history(k_name);
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0], (std::vector<unsigned>{SERVICE_START_PENDING, 1, 3000}));
  EXPECT_EQ(history[1], (std::vector<unsigned>{SERVICE_RUNNING, 0, 0}));
  EXPECT_EQ(history[2], (std::vector<unsigned>{SERVICE_STOP_PENDING, 2, 0}));
  EXPECT_EQ(history[3], (std::vector<unsigned>{SERVICE_STOP_PENDING, 3, 0}));
  EXPECT_EQ(history[4], (std::vector<unsigned>{SERVICE_STOPPED, 0, 0}));
  EXPECT_TRUE(has_event("main() called result"));
  EXPECT_TRUE(has_event("service_body() started result"));
  // the service's main ends after it reported the stop
  EXPECT_TRUE(wait_until([&] { return has_event("main() returns result"); }));
  const std::string log = service_log();
  EXPECT_NE(log.find("service 3.0.3 started "), std::string::npos);
  EXPECT_NE(log.find("Executable path: '"), std::string::npos);
  EXPECT_LT(log.rfind("checking for required printer updates finished"), log.rfind("service: service stopped\r\n"));
}

// A new time updates within a pass or two; the same time leads to none; a deleted file is
// looked for every second and its return updates.
TEST_F(service_test, the_watch_of_the_configuration_file) {
  write_configuration("Watched");
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(wait_until([&] { return updates() == 1; })) << service_log();
  struct stat info;
  ASSERT_EQ(stat(config_file().c_str(), &info), 0);
  timespec later[2] = {info.st_atim, info.st_mtim};
  later[1].tv_sec += 5;
  ASSERT_EQ(utimensat(AT_FDCWD, config_file().c_str(), later, 0), 0);
  ASSERT_TRUE(wait_until([&] { return updates() == 2; })) << service_log();
  EXPECT_EQ(count(service_log(), "the file seems to have been changed"), 1);

  // rewritten with the time it had after the update (whose own write set it): no update
  ASSERT_EQ(stat(config_file().c_str(), &info), 0);
  const timespec updated[2] = {info.st_atim, info.st_mtim};
  std::string text = orvtest::read_file(config_file());
  orvtest::write_file(config_file(), text);
  ASSERT_EQ(utimensat(AT_FDCWD, config_file().c_str(), updated, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(updates(), 2);

  std::filesystem::remove(config_file());
  ASSERT_TRUE(wait_until([&] { return count(service_log(), "the file is currently not present") >= 2; }));
  EXPECT_EQ(updates(), 2);
  orvtest::write_file(config_file(), text);
  ASSERT_TRUE(wait_until([&] { return updates() == 3; })) << service_log();
}

// An update's own write of the configuration file is no change: the service rests after
// it. Another program's write while an update runs (here while the update waits for the
// file's lock) is one, and is applied by one more update.
TEST_F(service_test, an_update_rests_after_its_own_write_and_sees_one_made_meanwhile) {
  write_configuration("Rested");
  int lock = -1;
  ASSERT_NO_FATAL_FAILURE(start_with_update_held(&lock));
  struct stat info;
  ASSERT_EQ(stat(config_file().c_str(), &info), 0);
  timespec later[2] = {info.st_atim, info.st_mtim};
  later[1].tv_sec += 5;
  ASSERT_EQ(utimensat(AT_FDCWD, config_file().c_str(), later, 0), 0);
  flock(lock, LOCK_UN);
  close(lock);
  ASSERT_TRUE(wait_until([&] { return updates() == 2; })) << service_log();
  // a pass of the watch is a second: three would have run again
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const std::string log = service_log();
  EXPECT_EQ(updates(), 2) << log;
  EXPECT_EQ(count(log, "the file seems to have been changed"), 1) << log;
  EXPECT_NE(platform::spool_load().find_printer("Rested"), nullptr) << log;
}

// A stop that arrives while an update waits for the configuration file's lock takes
// effect only after that update has finished: the printer is installed before the
// service says it stopped.
TEST_F(service_test, a_stop_waits_for_the_update_in_progress) {
  write_configuration("Stopped Late");
  int lock = -1;
  ASSERT_NO_FATAL_FAILURE(start_with_update_held(&lock));
  ASSERT_EQ(platform::service_control(k_name, SERVICE_CONTROL_STOP), 0);
  ASSERT_TRUE(wait_until([&] { return platform::service_state(k_name) == SERVICE_STOP_PENDING; }));
  // a service that ignored the update in progress would stop within a pass of its loop
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(platform::service_state(k_name), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(updates(), 0);
  flock(lock, LOCK_UN);
  close(lock);
  ASSERT_TRUE(platform::service_wait_state(k_name, SERVICE_STOPPED, 60000));
  const std::string log = service_log();
  EXPECT_EQ(updates(), 1) << log;
  EXPECT_LT(log.rfind("checking for required printer updates finished"), log.rfind("service: service stopped\r\n"));
  EXPECT_NE(platform::spool_load().find_printer("Stopped Late"), nullptr) << log;
}

// A request that the service had accepted and spooled when it was killed is applied at
// its next start, once, and leaves the spool.
TEST_F(service_test, a_spooled_request_of_a_killed_service_is_applied_at_the_next_start) {
  write_configuration("Already There");
  const std::string id = service_request_id();
  std::string text;
  {
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    prefs_class prefs;
    ASSERT_EQ(prefs.open(1, 0, 1), 0);
    int out = -1, epson = -1;
    for (int i = 0; i < prefs.get_driver_count(); ++i)
      if (std::string(prefs.get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
    ASSERT_EQ(prefs.get_configs()->insert_config(-1, epson, &out, nullptr), 0);
    prefs.set_item_strval(QVI_NAME, "Left In The Spool");
    prefs.set_item_value(QVI_PORTTYPE, PORT_SOCKET);
    prefs.set_item_strval(QVI_REMOTESERVER, "127.0.0.1");
    prefs.set_item_strval(QVI_REMOTESOCKET, "9113");
    prefs.store_config(1);
    int records = 0;
    ASSERT_EQ(service_request_build(&prefs, id, &text, &records), 0);
    g_os->set_user_mode(0);
    setenv("PLATFORM_ADMIN", "1", 1);
  }
  const std::string spool = config_dir() + "/service/requests";
  std::filesystem::create_directories(spool);
  chmod(spool.c_str(), 0700);
  orvtest::write_file(spool + "/" + id + ".req", "bob\n0\n" + text);
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(wait_until([&] { return platform::spool_load().find_printer("Left In The Spool") != nullptr; }))
      << service_log();
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(spool + "/" + id + ".req"); }));
  prefs_class prefs;
  ASSERT_EQ(prefs.open(1, 0, 1), 0);
  int state = -1;
  for (int i = 0; i < prefs.get_config_count(); ++i)
    if (std::string(prefs.get_config_strval(i, QVI_NAME)) == "Left In The Spool")
      state = prefs.get_status(prefs.get_config_strval(i, QVI_SHORT), nullptr, 0, nullptr, id.c_str());
  EXPECT_EQ(state, STATUS_READY) << service_log();
  EXPECT_EQ(count(service_log(), "requests: taking up the spooled request"), 1);
}

// Started outside the service manager it says so in the event log and ends with 0.
TEST_F(service_test, a_start_outside_the_manager) {
  const char *argv[] = {SERVICE_EXE, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, SERVICE_EXE, nullptr, nullptr, const_cast<char **>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(has_event("StartServiceCtrlDispatcher result 1063"));
}

// A link planted at the log's name is not followed: its target stays as it was.
TEST_F(service_test, a_link_at_the_log_is_not_followed) {
  const std::string target = root + "/elsewhere.txt";
  orvtest::write_file(target, "untouched");
  std::filesystem::create_directories(log_dir());
  std::filesystem::create_symlink(target, log_dir() + "/orvantisservice.log");
  write_configuration("Linked");
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(wait_until([&] { return platform::spool_load().find_printer("Linked") != nullptr; }));
  EXPECT_EQ(orvtest::read_file(target), "untouched");
}

}  // namespace

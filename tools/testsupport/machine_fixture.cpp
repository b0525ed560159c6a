/*
 * Builds a throwaway machine root for each test and gives tests helpers to fill and inspect it.
 * The root reaches the platform layer through the PLATFORM_ROOT environment variable, so it is
 * process-wide state, as are the core's globals and the registry caches. Setup creates the root,
 * installs the machine and then, if wanted, starts the core; teardown runs in the opposite order.
 * Helpers that change registry values or files act on the current root, and a running core may
 * need a restart to see the change.
 */
#include "tools/testsupport/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "core/os/core.h"
#include "core/os/os_desktop.h"
#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace orvtest {

// Must run after PLATFORM_ROOT changes and before the core starts, or values cached from the
// previous root could be served for the new one.
static void forget_process_state() {
  os_reset_registry_caches();
  os_reset_log_writer();
  platform::registry_forget_cache();
}

std::string fresh_root() {
  const char *tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the folder then lands in /tmp.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvroot.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer; the iterators
  // leave out the terminator, which is added by hand.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) return "";
  setenv("PLATFORM_ROOT", name.data(), 1);
  forget_process_state();
  return name.data();
}

void remove_tree(const std::string &path) {
  // The error code keeps a failed removal from throwing; the failure is ignored.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as empty text, so a caller cannot tell it from an empty file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string damaged_copy(const std::string &path) {
  std::filesystem::path p(path);
  std::error_code ec;
  std::string prefix = p.filename().string() + ".damaged-";
  // With the error code, a folder that cannot be opened gives an empty loop and so an empty
  // result. With several copies, whichever the directory lists first is returned.
  for (const auto &e : std::filesystem::directory_iterator(p.parent_path(), ec))
    if (e.path().filename().string().compare(0, prefix.size(), prefix) == 0) return e.path().string();
  return "";
}

std::string list_body(const std::string &text) {
  // The seal prefix is 16 characters including its last space: "; Orvantis_List x\na\n" gives
  // "a\n", and a seal line without a newline gives empty text.
  if (text.compare(0, 16, "; Orvantis_List ") != 0) return text;
  size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(end + 1);
}

void set_product_value(const std::string &name, const std::string &value, const std::string &subkey) {
  platform::scoped_registry_admin admin;
  std::string path = "SOFTWARE\\Kalmoor\\Orvantis";
  if (!subkey.empty()) path += "\\" + subkey;
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size counts the terminating null, as REG_SZ data should: "abc" is stored as 4 bytes.
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

void set_user_product_value(const std::string &name, const std::string &value) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Kalmoor\\Orvantis", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  std::wstring n = platform::utf8_to_wide(name), w = platform::utf8_to_wide(value);
  // The size is in bytes, not characters, and again includes the terminator.
  RegSetValueExW(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(w.c_str()),
                 static_cast<DWORD>((w.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

void delete_product_value(const std::string &name) {
  platform::scoped_registry_admin admin;
  HKEY key;
  // Opens rather than creates, so deleting from a key that does not exist leaves no empty key
  // behind.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
}

std::string source_path(const std::string &relative) {
  const char *src = getenv("ORV_SOURCE_ROOT");
  return std::string(src ? src : ".") + "/" + relative;
}

void copy_data(const std::string &install_dir, std::initializer_list<const char *> folders) {
  namespace fs = std::filesystem;
  for (const char *d : folders) {
    fs::create_directories(install_dir + "/" + d);
    // Merges into the target: files of the same name are replaced and others stay. A missing
    // source folder throws, which fails the test.
    fs::copy(source_path(std::string("data/") + d), install_dir + "/" + d,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

void x64_machine() {
  platform::scoped_registry_admin admin;
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  DWORD amd64 = 0x8664;
  RegSetValueExA(k, "NativeMachine", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&amd64), sizeof amd64);
  RegCloseKey(k);
  // Drops the remembered machine type so that the next query sees the value just written.
  os_reset_native_machine();
}

void driver_stand_ins(const std::string &root, const std::string &install_dir) {
  for (const char *f : {"drvpanel.dll", "drvrender.dll", "drvrender.ini", "drvrender.xml", "langwatch010.dll",
                        "nullsink.dll"})
    write_file(install_dir + "/win_x64/" + f, f);
  std::string store = root + "/Windows/System32/DriverStore/FileRepository/ntprint.inf_1/amd64";
  for (const char *f : {"pscript5.dll", "ps5ui.dll", "pscript.hlp", "pscript.ntf"}) write_file(store + "/" + f, f);
}

void install_ghostscript(const std::string &install_dir) {
  namespace fs = std::filesystem;
  fs::copy_file(source_path("data/ghostscript.ini"), install_dir + "/ghostscript.ini",
                fs::copy_options::overwrite_existing);
  const char *bin = getenv("ORV_BINARY_ROOT");
  set_product_value("GS_DIR", std::string(bin ? bin : ".") + "/platform/kalm", "\\Ghostscript");
  set_product_value("GS_EXE", "kalmgs", "\\Ghostscript");
}

void machine_test::SetUp() {
  root = fresh_root();
  ASSERT_FALSE(root.empty());
  setenv("PLATFORM_ADMIN", "1", 1);
  unsetenv("PLATFORM_ACCOUNT");
  platform::install_options opts;
  ASSERT_EQ(platform::install_machine(opts), 0);
  // A derived fixture that wants to prepare the machine first must clear start_core before this
  // runs, for example in its constructor; restart_core() starts the core regardless.
  if (start_core) {
    ASSERT_EQ(core_startup("test.log"), 0);
  }
}

// Ends the core without its exit report, which would land in the log under test.
static void stop_core() {
  // The core may never have started, or setup may have failed early, so g_support can be null
  // here; the clean-up has to come before the objects are deleted.
  if (g_support) core_clean_up();  // caches of guarded blocks (the colour engine's tables)
  delete g_support;
  g_support = nullptr;
  delete g_os;
  g_os = nullptr;
}

void machine_test::restart_core() {
  stop_core();
  // Comes between stop and start, so the new core reads the registry afresh and opens its log
  // anew.
  forget_process_state();
  ASSERT_EQ(core_startup("test.log"), 0);
}

void machine_test::TearDown() {
  stop_core();
  forget_process_state();
  // Setting ORV_KEEP_ROOT to any value, even an empty one, leaves the folder for inspection.
  if (!getenv("ORV_KEEP_ROOT")) remove_tree(root);
}

std::string machine_test::log_text() { return read_file(log_path()); }

}  // namespace orvtest

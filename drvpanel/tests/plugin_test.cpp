// test-labels: drvpanel
// The UI plug-in as the platform's PostScript driver hosts it: loaded from the queue's
// driver files, its COM frame and DEVMODE part, and the document events of jobs printed
// through the driver (print server start, language, offline warning).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/answers.h"
#include "platform/machine.h"
#include "platform/psprint/oemui_host.h"
#include "platform/psprint/psprint.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tools/testsupport/machine_fixture.h"

// Drives the UI plug-in through an emulated PostScript driver on a temporary machine root. The
// base fixture lays out the driver folder and a queue, and records message boxes instead of
// showing them; a derived fixture also keeps the plug-in open, so that its COM methods can be
// called directly. Job tests print a small document and judge the plug-in by what it leaves
// behind: the job's DEVMODE, a record file written by a started server, or the recorded boxes. The
// plug-in must be closed before the machine is torn down, and function pointers taken from the
// module are valid only while something keeps it loaded.
extern char **environ;

using namespace orvtest;

namespace {

// Expected both as the signature the host reads from the plug-in and as the second DWORD of its
// DEVMODE part.
const DWORD k_kalm = 0x4B414C4D;  // "KALM"

// A PPD of the kind the system generates, with the language and preview features.
std::string ppd_text(const std::vector<std::string> &languages, const char *preview_default = "1") {
  // Fixed header, page sizes and paper dimensions come first; the two features the tests vary are
  // appended below.
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n*PCFileName: \"QV0001.PPD\"\n*Manufacturer: \"Kalmoor\"\n"
      "*Product: \"(Sample)\"\n*ModelName: \"Sample\"\n*ShortNickName: \"Sample\"\n*NickName: \"Sample\"\n"
      "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n"
      "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
      "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
      "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
      "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
      "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
      "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
      "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n";
  // An empty list leaves the feature out altogether, which is how the tests get a queue whose PPD
  // names no language.
  if (!languages.empty()) {
    // The first entry becomes the default, so {"de", "en"} gives a German queue that also offers
    // English.
    ppd += "*OpenUI *kalmLanguage/Language: PickOne\n*OrderDependency: 5 AnySetup *kalmLanguage\n"
           "*DefaultkalmLanguage: " + languages[0] + "\n";
    for (const auto &l : languages) ppd += "*kalmLanguage " + l + "/" + l + ": \"\"\n";
    ppd += "*CloseUI: *kalmLanguage\n";
  }
  // The explicit std::string makes the following + operators join strings; two bare literals could
  // not be added. The default is the caller's "0" or "1", and both choices are always offered.
  ppd += std::string("*OpenUI *kalmPreview/Preview: PickOne\n*OrderDependency: 15 AnySetup *kalmPreview\n") +
         "*DefaultkalmPreview: " + preview_default + "\n*kalmPreview 0/Off: \"<</kalmPreview 0>>pop\"\n" +
         "*kalmPreview 1/On: \"<</kalmPreview 1>>pop\"\n*CloseUI: *kalmPreview\n" +
         "*DefaultFont: Courier\n*Font Courier: Standard \"(002.004S)\" Standard ROM\n";
  return ppd;
}

// The smallest useful job: one page that draws nothing.
const char *const k_document = "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n";

// A print server that records how it was started, into a file of its folder.
void put_server(const std::string &folder, const std::string &name, const std::string &record) {
  // The script writes its own path, the argument count, each argument and the working directory,
  // one per line. It writes to a .tmp name and renames that at the end, so a test polling for the
  // record never reads half of it.
  std::string path = folder + "/" + name;
  write_file(path, "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd; } > \"" +
                       folder + "/" + record + ".tmp\" && mv \"" + folder + "/" + record + ".tmp\" \"" + folder + "/" +
                       record + "\"\n");
  // Without the execute bit the script could not be started by its path.
  chmod(path.c_str(), 0755);
}

// Polls every 20 ms, so the default of 10000 allows 500 looks. Only the sleeps are counted, so the
// real wait can be a little longer. A timeout returns false and leaves the failure to the caller.
bool wait_for_file(const std::string &path, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Fixture with the plug-in installed as a driver file and a queue "Sample" whose default language
// is German. It does not open the plug-in itself; a test does that through a host object or by
// printing.
class plugin_host : public machine_test {
 protected:
  void SetUp() override {
    // The base comes first because the paths below are built on the machine root it sets up.
    machine_test::SetUp();
    driver_dir = platform::root_path("Windows/System32/spool/drivers/x64/3");
    std::filesystem::create_directories(driver_dir);
    // The copy must bear the name that the ini file's OEMConfigFile1 and the dlopen helpers below
    // use.
    std::filesystem::copy_file(DRVPANEL_DLL, driver_dir + "/drvpanel.dll");
    write_file(driver_dir + "/drvrender.ini", "[OEMFiles]\r\nOEMDriverFile1=drvrender.dll\r\nOEMConfigFile1=drvpanel.dll\r\n");
    document = root + "/doc.ps";
    write_file(document, k_document);
    add_queue("Sample", ppd_text({"de", "en"}));
    // Each question is kept for the test to inspect and answered with OK, so a message box cannot
    // hold up a print call.
    platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
      boxes.push_back(q);
      a.choice = IDOK;
      return true;
    });
  }
  void TearDown() override {
    // The provider captured this fixture by pointer, so it has to go before the fixture does.
    platform::set_answer_provider(nullptr);
    machine_test::TearDown();
  }
  void add_queue(const std::string &name, const std::string &ppd, const std::string &more = "") {
    // The PPD is written first because the printer entry refers to it by file name. Lines in more
    // are appended last and must each end in a newline, such as "status=0x80\n". A failed ASSERT
    // here leaves only this helper, not the calling test.
    write_file(driver_dir + "/" + name + ".ppd", ppd);
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer("name=" + name + "\ndriver=Orvantis " + name + " 0001\nport=FILE:\ndata_file=" +
                                                 name + ".ppd\ndependent_files=drvrender.ini, drvpanel.dll\n" + more,
                                             &error),
              0)
        << error;
  }
  // The plug-in module the host loaded (a further reference, dropped again at once).
  void *module() {
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so the result tells
    // whether the host still holds it. The returned pointer carries no reference and is good for a
    // null check only.
    void *m = dlopen((driver_dir + "/drvpanel.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (m) dlclose(m);
    return m;
  }
  // Looks up an export of the loaded module and gives null when the module is not loaded or lacks
  // the name. The reference is dropped before returning, so the pointer may be called only while
  // the host or another handle keeps the module.
  template <typename F>
  F entry(const char *name) {
    void *m = dlopen((driver_dir + "/drvpanel.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    F f = m ? reinterpret_cast<F>(dlsym(m, name)) : nullptr;
    if (m) dlclose(m);
    return f;
  }
  // Prints the fixture's document with the queue's default DEVMODE plus the given options and
  // returns the job id. With with_devmode false the driver gets a null DEVMODE and the options
  // have no effect.
  DWORD print(const std::wstring &queue, const std::wstring &title, const std::vector<std::pair<std::string, std::string>> &options = {},
              bool with_devmode = true) {
    std::string error;
    std::string dm = platform::psdriver_devmode(queue, &error);
    EXPECT_FALSE(dm.empty()) << error;
    for (const auto &[k, v] : options) EXPECT_TRUE(platform::psdriver_set_option(&dm, k, v));
    // The data pointer is taken only now, after the options, since psdriver_set_option works on
    // the string itself and may resize it.
    DWORD id = platform::psdriver_print_document(queue, with_devmode ? reinterpret_cast<DEVMODEW *>(dm.data()) : nullptr,
                                                 document, title, &error);
    EXPECT_NE(id, 0u) << error;
    return id;
  }

  std::string driver_dir, document;
  // Questions gathered since the last clear; tests that print repeatedly clear it before each job.
  std::vector<platform::question> boxes;
};

TEST_F(plugin_host, loads_publishes_and_unloads_with_balanced_counts) {
  platform::oemui_host host;
  std::string error;
  // Zero means the plug-in was loaded; a queue that has none gives 1, as checked at the end of
  // this test.
  ASSERT_EQ(host.open(L"Sample", &error), 0) << error;
  ASSERT_NE(host.plugin(), nullptr);
  EXPECT_EQ(host.signature(), k_kalm);
  EXPECT_EQ(host.version(), 5u);
  // the plug-in holds one reference on each driver object
  EXPECT_EQ(host.core_references(), 2u);
  EXPECT_EQ(host.helper_references(), 2u);
  // Six DWORDs: size, signature, version, two values and a change counter.
  EXPECT_EQ(host.oem_size(), 24u);
  // Fetched while the host holds the module; after the close below the pointer must not be called.
  auto can_unload = entry<LPFNCANUNLOADNOW>("DllCanUnloadNow");
  ASSERT_NE(can_unload, nullptr);
  // S_FALSE because the host's plug-in object is still alive.
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(host.close(), S_OK);
  EXPECT_EQ(module(), nullptr);

  // a queue without an OEM file has no plug-in, and the driver works without
  std::string error2;
  write_file(driver_dir + "/Plain.ppd", ppd_text({}));
  ASSERT_EQ(platform::add_emulated_printer("name=Plain\ndriver=Plain PS\nport=FILE:\ndata_file=Plain.ppd\n", &error2), 0);
  EXPECT_EQ(host.open(L"Plain", &error2), 1);
  std::string dm = platform::psdriver_devmode(L"Plain", &error2);
  // With no plug-in, the driver's private data is all that follows the public DEVMODE, with no OEM
  // part behind it.
  EXPECT_EQ(reinterpret_cast<DEVMODEW *>(dm.data())->dmDriverExtra, sizeof(platform::psdriver_private));
}

TEST_F(plugin_host, devmode_part_travels_with_the_job) {
  std::string error;
  std::string dm = platform::psdriver_devmode(L"Sample", &error);
  ASSERT_FALSE(dm.empty()) << error;
  DWORD size = 0;
  // The part lies inside dm's own buffer, so writes through this pointer change the DEVMODE that
  // is printed. It is not used again once psdriver_set_option has been given the string.
  auto *part = static_cast<DWORD *>(platform::psdriver_oem_part(reinterpret_cast<DEVMODEW *>(dm.data()), &size));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(size, 24u);
  EXPECT_EQ(part[0], 24u);
  EXPECT_EQ(part[1], k_kalm);
  EXPECT_EQ(part[2], 5u);
  // 40 lies within 0 to 100 and must arrive unchanged, while 250 must arrive as 0 rather than as
  // 100.
  part[3] = 40;   // value 1
  part[4] = 250;  // value 2: beyond the range, cleared on the way
  part[5] = 7;    // change counter
  EXPECT_TRUE(platform::psdriver_set_option(&dm, "kalmPreview", "0"));
  DWORD id = platform::psdriver_print_document(L"Sample", reinterpret_cast<DEVMODEW *>(dm.data()), document, L"doc", &error);
  ASSERT_NE(id, 0u) << error;
  HANDLE h = nullptr;
  wchar_t name[] = L"Sample";
  ASSERT_TRUE(OpenPrinterW(name, &h, nullptr));
  DWORD needed = 0;
  // This first call has no buffer and serves only to learn the size, so its result is not checked.
  GetJobW(h, id, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetJobW(h, id, 2, buf.data(), needed, &needed));
  ClosePrinter(h);
  // The DEVMODE lies inside buf, which must therefore outlive every use of job_dm below.
  DEVMODEW *job_dm = reinterpret_cast<JOB_INFO_2W *>(buf.data())->pDevMode;
  ASSERT_NE(job_dm, nullptr);
  auto *job_part = static_cast<DWORD *>(platform::psdriver_oem_part(job_dm, &size));
  ASSERT_NE(job_part, nullptr);
  EXPECT_EQ(job_part[3], 40u);
  EXPECT_EQ(job_part[4], 0u);
  EXPECT_EQ(job_part[5], 7u);
  // The single option set above, and nothing else, is stored as an explicit choice in the job.
  ASSERT_EQ(platform::psdriver_options(job_dm).size(), 1u);
}

// Fixture that keeps the plug-in open on "Sample" for the whole test, for direct calls on its
// interface and exports.
class plugin_frame : public plugin_host {
 protected:
  void SetUp() override {
    plugin_host::SetUp();
    std::string error;
    ASSERT_EQ(host.open(L"Sample", &error), 0) << error;
    ui = host.plugin();
    // The lookups must follow host.open, because entry finds only a module that is already loaded.
    get_class = entry<LPFNGETCLASSOBJECT>("DllGetClassObject");
    can_unload = entry<LPFNCANUNLOADNOW>("DllCanUnloadNow");
    ASSERT_NE(get_class, nullptr);
    ASSERT_NE(can_unload, nullptr);
  }
  void TearDown() override {
    // S_OK requires that no object and no server lock is left, so a test that takes either must
    // give it back before it ends.
    EXPECT_EQ(host.close(), S_OK);
    plugin_host::TearDown();
  }
  // Calls DevMode with the arguments packed into an OEMDMPARAM. The buffer size is read back after
  // the call because OEMDM_SIZE returns its answer in that field.
  HRESULT devmode(DWORD mode, const void *in, void *out, DWORD size, DWORD *buffer = nullptr) {
    OEMDMPARAM p{};
    p.cbSize = sizeof p;
    p.pOEMDMIn = const_cast<void *>(in);
    p.pOEMDMOut = out;
    p.cbBufSize = size;
    HRESULT hr = ui->DevMode(mode, &p);
    if (buffer) *buffer = p.cbBufSize;
    return hr;
  }

  platform::oemui_host host;
  IPrintOemUI2 *ui = nullptr;
  LPFNGETCLASSOBJECT get_class = nullptr;
  LPFNCANUNLOADNOW can_unload = nullptr;
};

TEST_F(plugin_frame, class_factory_and_interfaces) {
  const CLSID foreign = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A non-null start value shows that a failing call clears the output pointer instead of leaving
  // it alone.
  void *object = reinterpret_cast<void *>(1);
  EXPECT_EQ(get_class(foreign, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void *>(1);
  EXPECT_EQ(get_class(CLSID_OEMUI, IID_IPrintOemUI2, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  IClassFactory *factory = nullptr;
  ASSERT_EQ(get_class(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
  // Any non-null outer object will do, since aggregation is refused whatever the object is.
  IUnknown *outer = ui;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  IPrintOemUI2 *second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUI2, reinterpret_cast<void **>(&second)), S_OK);
  // Zero shows that the object just created holds no reference on its factory.
  EXPECT_EQ(factory->Release(), 0u);

  // the older interface is not answered; the object answers for itself
  object = reinterpret_cast<void *>(1);
  EXPECT_EQ(second->QueryInterface(IID_IPrintOemUI, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  IUnknown *unknown = nullptr;
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
  // COM identity: asking for IUnknown gives the same object, here even at the same address.
  EXPECT_EQ(static_cast<void *>(unknown), static_cast<void *>(second));
  // One reference remains, the one CreateInstance gave to second.
  EXPECT_EQ(unknown->Release(), 1u);

  // a live object, then a server lock, keep the module
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(can_unload(), S_FALSE);  // the host's object still lives
  // A reference of the test's own keeps the module mapped across host.close, so that get_class and
  // can_unload can still be called.
  void *keep = dlopen((driver_dir + "/drvpanel.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(keep, nullptr);
  ASSERT_EQ(get_class(CLSID_OEMUI, IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
  factory = static_cast<IClassFactory *>(unknown);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // The factory is destroyed here, yet its lock stays: the lock count belongs to the module, not
  // to the factory object.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(host.close(), S_FALSE);  // no object, but the lock
  EXPECT_EQ(can_unload(), S_FALSE);
  // A new factory can therefore undo the lock that the earlier one set.
  ASSERT_EQ(get_class(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(can_unload(), S_OK);
  std::string error;
  // Opened again because the checks below need a live object and TearDown closes the host. The old
  // ui pointer died with the first close and is replaced.
  ASSERT_EQ(host.open(L"Sample", &error), 0) << error;
  ui = host.plugin();
  // Dropped only after the host has loaded the module again, so it is never unmapped in between.
  dlclose(keep);

  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), S_OK);
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_PRNPROP), S_OK);
  EXPECT_EQ(ui->CommonUIProp(0, nullptr), S_OK);
  EXPECT_EQ(ui->DevQueryPrintEx(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(ui->DriverEvent(0, 0, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(ui->QueryJobAttributes(nullptr, nullptr, 0, nullptr), E_NOTIMPL);
  // both driver objects are held: another publication asks nothing
  EXPECT_EQ(ui->PublishDriverInterface(nullptr), S_OK);
}

TEST_F(plugin_frame, get_info) {
  DWORD value = 0, needed = 99;
  SetLastError(0);
  EXPECT_EQ(ui->GetInfo(OEMGI_GETINTERFACEVERSION, &value, sizeof value, &needed), E_FAIL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The needed count is a required output: without it the call fails even though the buffer is
  // large enough.
  EXPECT_EQ(ui->GetInfo(OEMGI_GETSIGNATURE, &value, sizeof value, nullptr), E_FAIL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Three bytes cannot hold a DWORD. The call must report the 4 it needs and leave the buffer as
  // it was, here still 7.
  BYTE small[3] = {7, 7, 7};
  EXPECT_EQ(ui->GetInfo(OEMGI_GETSIGNATURE, small, sizeof small, &needed), E_FAIL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(small[0], 7);
  // A request the plug-in does not support needs no bytes and has an error code of its own, unlike
  // the invalid parameters above.
  EXPECT_EQ(ui->GetInfo(OEMGI_GETPUBLISHERINFO, &value, sizeof value, &needed), E_FAIL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(needed, 0u);
  struct {
    DWORD mode, value;
  } cases[] = {{OEMGI_GETSIGNATURE, k_kalm}, {OEMGI_GETVERSION, 5}, {OEMGI_GETREQUESTEDHELPERINTERFACES, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(ui->GetInfo(c.mode, &value, sizeof value, &needed), S_OK) << c.mode;
    EXPECT_EQ(value, c.value) << c.mode;
    EXPECT_EQ(needed, 4u);
  }
}

TEST_F(plugin_frame, devmode_part) {
  struct part {
    DWORD size, signature, version, value1, value2;
    LONG counter;
  };
  // The local struct part mirrors the 24-byte layout. All six fields are four bytes wide, so there
  // is no padding to upset the memcmp below.
  DWORD buffer = 0;
  EXPECT_EQ(devmode(OEMDM_SIZE, nullptr, nullptr, 0, &buffer), S_OK);
  EXPECT_EQ(buffer, 24u);
  // The four OEMDM modes run from 1 to 4, so these are the values just outside either end.
  for (DWORD mode : {0u, 5u}) {
    SetLastError(0);
    EXPECT_EQ(devmode(mode, nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(ui->DevMode(OEMDM_SIZE, nullptr), E_FAIL);

  // The 9s are stale values that the default must overwrite with 0.
  part out{0, 0, 0, 9, 9, 3};
  EXPECT_EQ(devmode(OEMDM_DEFAULT, nullptr, &out, 24), S_OK);
  EXPECT_EQ(out.size, 24u);
  EXPECT_EQ(out.signature, k_kalm);
  EXPECT_EQ(out.version, 5u);
  EXPECT_EQ(out.value1, 0u);
  EXPECT_EQ(out.value2, 0u);
  EXPECT_EQ(out.counter, 3);  // the default keeps the change counter
  part tiny{};
  EXPECT_EQ(devmode(OEMDM_DEFAULT, nullptr, &tiny, 12), E_FAIL);  // never beyond the buffer

  // Each row starts from an output of 9, 9 and counter 3. In the 16-byte row the input covers only
  // size, signature, version and value1, so 50 is taken, value2 becomes 0 and the counter stays 3.
  // An input with a foreign signature or an impossible size gives the defaults, again with counter
  // 3. A value above 100 becomes 0, while 100 itself is kept.
  struct {
    const char *what;
    DWORD mode;
    part in;
    DWORD buffer;
    part expect;
  } cases[] = {
      {"other signature", OEMDM_CONVERT, {24, 0x41424344, 5, 50, 60, 8}, 24, {24, k_kalm, 5, 0, 0, 3}},
      {"16-byte part", OEMDM_CONVERT, {16, k_kalm, 4, 50, 60, 8}, 24, {24, k_kalm, 5, 50, 0, 3}},
      {"whole part", OEMDM_CONVERT, {24, k_kalm, 4, 50, 60, 8}, 24, {24, k_kalm, 5, 50, 60, 8}},
      {"converted values clamped", OEMDM_CONVERT, {24, k_kalm, 5, 150, 100, 8}, 24, {24, k_kalm, 5, 0, 100, 8}},
      {"size beyond the buffer", OEMDM_CONVERT, {4096, k_kalm, 5, 50, 60, 8}, 24, {24, k_kalm, 5, 0, 0, 3}},
      {"size below the header", OEMDM_CONVERT, {4, k_kalm, 5, 50, 60, 8}, 24, {24, k_kalm, 5, 0, 0, 3}},
      {"merge 101 and 100", OEMDM_MERGE, {24, k_kalm, 5, 101, 100, 8}, 24, {24, k_kalm, 5, 0, 100, 8}},
      {"merge other signature", OEMDM_MERGE, {24, 1, 5, 20, 30, 8}, 24, {24, k_kalm, 5, 0, 0, 3}},
      {"buffer below 24", OEMDM_CONVERT, {24, k_kalm, 5, 50, 60, 8}, 20, {24, k_kalm, 5, 9, 9, 3}},
  };
  for (const auto &c : cases) {
    // Filled afresh for each row, so the 20-byte row can show that a short buffer returns S_OK and
    // leaves the output untouched.
    part o{24, k_kalm, 5, 9, 9, 3};
    EXPECT_EQ(devmode(c.mode, &c.in, &o, c.buffer), S_OK) << c.what;
    EXPECT_EQ(memcmp(&o, &c.expect, sizeof o), 0)
        << c.what << ": " << o.size << " " << std::hex << o.signature << std::dec << " " << o.version << " "
        << o.value1 << " " << o.value2 << " " << o.counter;
  }
}

TEST_F(plugin_frame, query_color_profile) {
  char profile[64];
  // One byte short of the 32 required, so the call must fail and report the size in the same
  // variable.
  ULONG size = 31;
  FLONG flags = 0;
  SetLastError(0);
  EXPECT_EQ(ui->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_DEVICEPROFILE, profile, &size, &flags), E_FAIL);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  size = 64;
  EXPECT_EQ(ui->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, 1, profile, &size, &flags), E_FAIL);
  EXPECT_EQ(size, 64u);  // refused at once
  EXPECT_EQ(ui->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, QCP_DEVICEPROFILE, profile, &size, &flags), S_OK);
  // The size reported is the fixed 32, not the 15 bytes that the name and its terminator take.
  EXPECT_EQ(size, 32u);
  // The flag says that the buffer holds the name of a profile file, not the profile's data.
  EXPECT_EQ(flags, static_cast<FLONG>(QCP_PROFILEDISK));
  EXPECT_STREQ(profile, "OEMPROFILE.icm");
}

TEST_F(plugin_frame, manifest_resource_makes_an_activation_context) {
  std::wstring path = platform::utf8_to_wide(driver_dir + "/drvpanel.dll");
  ACTCTXW act{};
  act.cbSize = sizeof act;
  // lpResourceName is read only when this flag is set.
  act.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  act.lpSource = path.c_str();
  act.lpResourceName = MAKEINTRESOURCEW(2);
  HANDLE ctx = CreateActCtxW(&act);
  ASSERT_NE(ctx, INVALID_HANDLE_VALUE) << GetLastError();
  // The text is fetched before the context is released, as the handle is of no use afterwards.
  std::string manifest = platform::activation_context_manifest(ctx);
  ReleaseActCtx(ctx);
  EXPECT_NE(manifest.find("name=\"Kalmoor.Orvantis.DriverUI\" version=\"1.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  // well-formed, by xmllint
  std::string file = root + "/manifest.xml";
  write_file(file, manifest);
  const char *argv[] = {"/usr/bin/xmllint", "--noout", file.c_str(), nullptr};
  pid_t pid = -1;
  // Started directly from an absolute path, with no shell and no PATH search, so the file name
  // needs no quoting.
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The module has no such resource, so this separates a missing manifest from a missing module.
  act.lpResourceName = MAKEINTRESOURCEW(3);
  EXPECT_EQ(CreateActCtxW(&act), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // a module that is not loaded is not loaded for a context
  std::wstring other = platform::utf8_to_wide(root + "/other.dll");
  write_file(root + "/other.dll", "x");
  act.lpSource = other.c_str();
  act.lpResourceName = MAKEINTRESOURCEW(2);
  EXPECT_EQ(CreateActCtxW(&act), INVALID_HANDLE_VALUE);
}

TEST_F(plugin_frame, document_event_answers) {
  struct {
    int escape;
    int result;
  } cases[] = {{DOCUMENTEVENT_CREATEDCPRE, 1}, {DOCUMENTEVENT_CREATEDCPOST, 0}, {DOCUMENTEVENT_STARTDOC, 1},
               {DOCUMENTEVENT_ENDDOC, 0},      {DOCUMENTEVENT_DELETEDC, 0},    {99, 0}};
  for (const auto &c : cases) {
    // A value no event answers with, so each row, the unknown escape 99 included, proves that the
    // result was written.
    INT result = -5;
    EXPECT_EQ(ui->DocumentEvent(nullptr, nullptr, c.escape, 0, nullptr, 0, nullptr, &result), S_OK);
    EXPECT_EQ(result, c.result) << c.escape;
  }
  // room for one event: one is written and nothing beyond the record
  struct {
    // DOCEVENT_FILTER ends in an array of one event, so guard[0] lies where a second event would
    // go and guard[1] where a third would.
    DOCEVENT_FILTER filter;
    DWORD guard[3];
  } record;
  memset(&record, 0, sizeof record);
  record.filter.cElementsAllocated = 1;
  record.guard[0] = record.guard[1] = 0xDEADBEEF;
  INT result = 0;
  EXPECT_EQ(ui->DocumentEvent(nullptr, nullptr, DOCUMENTEVENT_QUERYFILTER, 0, nullptr, sizeof(DOCEVENT_FILTER),
                              &record.filter, &result),
            S_OK);
  EXPECT_EQ(result, 1);
  // The full count is reported even when there is room for fewer: two needed, one returned.
  EXPECT_EQ(record.filter.cElementsNeeded, 2u);
  EXPECT_EQ(record.filter.cElementsReturned, 1u);
  EXPECT_EQ(record.filter.aDocEventCall[0], static_cast<DWORD>(DOCUMENTEVENT_STARTDOC));
  EXPECT_EQ(record.guard[0], 0xDEADBEEFu);
  // Now the room covers the filter's own slot and two guard words. Two events are written, the
  // second landing in guard[0], and the marker in guard[1] must survive.
  record.filter.cElementsAllocated = 3;
  EXPECT_EQ(ui->DocumentEvent(nullptr, nullptr, DOCUMENTEVENT_QUERYFILTER, 0, nullptr, sizeof record, &record.filter,
                              &result),
            S_OK);
  EXPECT_EQ(record.filter.cElementsReturned, 2u);
  EXPECT_EQ(record.filter.aDocEventCall[0], static_cast<DWORD>(DOCUMENTEVENT_STARTDOC));
  EXPECT_EQ(record.guard[0], static_cast<DWORD>(DOCUMENTEVENT_STARTDOCPOST));
  EXPECT_EQ(record.guard[1], 0xDEADBEEFu);
}

// ---------------------------------------------------------------- jobs through the driver

TEST_F(plugin_host, print_server_starts_by_its_path_in_an_install_dir_with_blanks) {
  std::string install = install_dir();
  // The blank is the point of the test: a path split at it would start the wrong program or none.
  ASSERT_NE(install.find(' '), std::string::npos);
  std::filesystem::create_directories(install);
  put_server(install, "orvserver", "started.txt");
  // first names the server must refuse; their record would show they ran
  put_server(root, "outside", "outside.txt");
  std::string outside_rel = "../../../outside";
  // In turn: an empty name, a path that climbs out of the folder, one with a backslash, a file
  // that is not there and a name of 300 characters.
  const std::string refused[] = {"", outside_rel, "sub\\orvserver", "missing", std::string(300, 'a')};
  for (const auto &cmd : refused) {
    set_product_value("PrintServerCmd", cmd);
    // The job itself must still be accepted; print expects a non-zero id whatever becomes of the
    // server.
    print(L"Sample", L"refused");
  }
  set_product_value("PrintServerCmd", "orvserver");
  print(L"Sample", L"report");
  // The server runs on its own after the job is handed over, so its record may appear only after
  // print has returned.
  ASSERT_TRUE(wait_for_file(install + "/started.txt"));
  std::string record = read_file(install + "/started.txt");
  // Started by its full path, with no arguments and with the install folder as its working
  // directory.
  EXPECT_EQ(record, install + "/orvserver\n0\n" + install + "\n");
  EXPECT_FALSE(std::filesystem::exists(root + "/outside.txt"));

  // no InstallDir: nothing starts
  std::filesystem::remove(install + "/started.txt");
  delete_product_value("InstallDir");
  print(L"Sample", L"report");
  set_product_value("InstallDir", install);
  print(L"Sample", L"again");
  // The first record was removed above; otherwise this wait would end at once on the old file.
  ASSERT_TRUE(wait_for_file(install + "/started.txt"));
}

TEST_F(plugin_host, offline_warning_in_the_queue_language) {
  struct {
    const char *queue;
    std::vector<std::string> languages;
    const char *caption;
  } languages[] = {{"German", {"de", "en"}, "Achtung:"},
                   {"Deu", {"deu", "en"}, "Achtung:"},
                   {"English", {"en", "de"}, "Attention:"},
                   {"NoLanguage", {}, "Attention:"}};
  for (const auto &l : languages) {
    // This status line is what makes the queue count as offline; the "Online" queue below has none
    // and brings no warning.
    add_queue(l.queue, ppd_text(l.languages), "status=0x80\n");
    boxes.clear();
    print(platform::utf8_to_wide(l.queue), L"photo");
    ASSERT_EQ(boxes.size(), 1u) << l.queue;
    EXPECT_EQ(boxes[0].kind, "messagebox");
    // The PPD's default language decides: "de" and "deu" both give German, while English also
    // serves a PPD that names no language.
    EXPECT_EQ(boxes[0].title, l.caption) << l.queue;
    EXPECT_EQ(boxes[0].flags, static_cast<unsigned>(MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL));
    EXPECT_EQ(boxes[0].text, std::string(l.caption) == "Achtung:"
                                 ? "Der Drucker scheint offline zu sein. Bitte beachten Sie, dass die Druckvorschau "
                                   "erst erscheint, wenn der Drucker wieder online ist."
                                 : "The printer seems to be offline. Please note that the print preview will only be "
                                   "invoked when the printer will come online again.")
        << l.queue;
  }

  // Three more queues: one offline by its attributes instead of its status, one online, and one
  // offline with the preview off by default.
  add_queue("WorkOffline", ppd_text({"en"}), "attributes=0x440\n");
  add_queue("Online", ppd_text({"en"}));
  add_queue("NoPreview", ppd_text({"en"}, "0"), "status=0x80\n");
  // Each row changes one condition. The warning needs an offline queue, an active preview and a
  // DEVMODE, and the default settings test print is exempt. A preview option in the DEVMODE
  // overrides the PPD default both ways: 0 silences "German" and 1 brings the warning on
  // "NoPreview".
  struct {
    const char *what;
    const wchar_t *queue;
    const wchar_t *title;
    std::vector<std::pair<std::string, std::string>> options;
    bool with_devmode;
    size_t boxes;
  } cases[] = {
      {"work offline", L"WorkOffline", L"photo", {}, true, 1},
      {"online", L"Online", L"photo", {}, true, 0},
      {"default settings test print", L"German", L"Test print for default settings", {}, true, 0},
      {"preview 0 by default", L"NoPreview", L"photo", {}, true, 0},
      {"preview 0 in the DEVMODE", L"German", L"photo", {{"kalmPreview", "0"}}, true, 0},
      {"preview 1 in the DEVMODE", L"NoPreview", L"photo", {{"kalmPreview", "1"}}, true, 1},
      {"no DEVMODE", L"German", L"photo", {}, false, 0},
  };
  for (const auto &c : cases) {
    boxes.clear();
    print(c.queue, c.title, c.options, c.with_devmode);
    EXPECT_EQ(boxes.size(), c.boxes) << c.what;
  }
}

// The PPD the system generates carries the language and preview features that the
// document event reads.
TEST_F(plugin_host, generated_ppd_gives_the_language_and_the_preview) {
  copy_data(install_dir(), {"printers", "colors", "locale"});
  // The core is restarted after the data is copied, so that it starts with the printer
  // descriptions in place.
  restart_core();
  {
    // The block ends the life of the preferences before the queue is added and printed to.
    std::unique_ptr<prefs_class> prefs(new prefs_class());
    ASSERT_EQ(prefs->open(1, 0, 0), 0);
    // Stays -1 if no driver has the name, which the check after the loop turns into a failure.
    int index = -1, out = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (strcmp(prefs->get_driver(i)->name, "Epson_StylusPhoto1400") == 0) index = i;
    ASSERT_GE(index, 0);
    ASSERT_EQ(prefs->get_configs()->insert_config(-1, index, &out, nullptr), 0);
    ppdfile_class writer;
    // Written straight into the driver folder, where the queue's data_file name is looked up.
    ASSERT_EQ(writer.write_ppd_file(prefs.get(), (driver_dir + "/Generated.ppd").c_str()), 0);
  }
  std::string error;
  // The queue is added by hand because add_queue would write a PPD text of its own.
  ASSERT_EQ(platform::add_emulated_printer("name=Generated\ndriver=Generated PS\nport=FILE:\ndata_file=Generated.ppd\n"
                                           "dependent_files=drvrender.ini,drvpanel.dll\nattributes=0x440\n",
                                           &error),
            0)
      << error;
  boxes.clear();
  // The preview is set explicitly in both jobs, so the outcome does not depend on the generated
  // default.
  print(L"Generated", L"photo", {{"kalmPreview", "1"}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Attention:");  // the PPD names "en"
  boxes.clear();
  print(L"Generated", L"photo", {{"kalmPreview", "0"}});
  EXPECT_TRUE(boxes.empty());
}

}  // namespace

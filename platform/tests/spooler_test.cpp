// test-labels: spooler platform
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/answers.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Takes the printing calls through the steps of an application: listing queues, opening one,
// spooling a document, asking about jobs and drivers, and editing print settings. The tests start
// from two queues that SetUp adds, and handles from open are closed by the test. Calls that return
// variable data are made twice, first to learn the size and then with a buffer of that size. The
// settings dialog is answered by a callback that a test installs and TearDown removes.
class spooler : public orvtest::machine_test {
 protected:
  // The order of the two queues matters: Office is added first, so it becomes the default printer
  // and heads the enumerations. Photo is the one with the XPS and duplex options.
  void SetUp() override {
    start_core = false;
    machine_test::SetUp();
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer("name=Office\ndriver=Office Driver\nport=LPT1:\ncomment=2nd floor\n", &err), 0) << err;
    ASSERT_EQ(platform::add_emulated_printer("name=Photo\ndriver=Photo XPS\nxps=1\nduplex=1\n", &err), 0) << err;
  }
  void TearDown() override {
    // The callback outlives the test unless it is removed, and it may hold references to local
    // variables that are gone by then.
    platform::set_answer_provider(nullptr);
    machine_test::TearDown();
  }
  // A failure is recorded and null returned, so the test goes on.
  HANDLE open(const wchar_t *name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &h, nullptr));
    return h;
  }
};

TEST_F(spooler, enumerations_use_the_two_call_size_protocol) {
  for (DWORD level : {1u, 2u, 4u}) {
    // The count starts at 7 to prove that even a failing call sets it to 0.
    DWORD needed = 0, count = 7;
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(count, 0u);
    std::vector<BYTE> buf(needed);
    // One byte short must fail as well. The call writes needed again, and the next call relies on
    // it still matching the buffer.
    ASSERT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, buf.data(), needed - 1, &needed, &count));
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, buf.data(), needed, &needed, &count));
    ASSERT_EQ(count, 2u);
    if (level == 2) {
      // The records stand at the front of the buffer as an array, and the strings they point to
      // lie in the same buffer, so they live only as long as it does.
      auto *p = reinterpret_cast<PRINTER_INFO_2W *>(buf.data());
      EXPECT_EQ(std::wstring(p[0].pPrinterName), L"Office");
      EXPECT_EQ(std::wstring(p[0].pDriverName), L"Office Driver");
      EXPECT_EQ(std::wstring(p[0].pComment), L"2nd floor");
      EXPECT_EQ(std::wstring(p[1].pPrinterName), L"Photo");
      ASSERT_NE(p[0].pDevMode, nullptr);
      EXPECT_EQ(p[0].pDevMode->dmSize, sizeof(DEVMODEW));
      EXPECT_TRUE(p[0].Attributes & PRINTER_ATTRIBUTE_DEFAULT);  // the first queue
    }
  }
  DWORD needed = 0, count = 0;
  // An unsupported level is reported as such and not as a buffer that is too small.
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 3, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

  DWORD size = 0;
  EXPECT_FALSE(GetDefaultPrinterW(nullptr, &size));
  // The size is in characters and includes the terminator: "Office" needs 6 + 1 = 7.
  EXPECT_EQ(size, 7u);
  WCHAR name[16];
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::wstring(name), L"Office");
}

TEST_F(spooler, unknown_printers_and_bad_handles_fail_with_their_codes) {
  // The handle starts out non-null so that the check below can show that a failed open clears it.
  HANDLE h = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(L"Nowhere"), &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(h, nullptr);
  int dummy = 0;
  // An address that was never returned as a printer handle must give an error code.
  EXPECT_FALSE(ClosePrinter(&dummy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE p = open(L"office");  // names compare without case
  DWORD written = 0;
  // Data is accepted only between StartDocPrinter and EndDocPrinter.
  EXPECT_FALSE(WritePrinter(p, const_cast<char *>("x"), 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  DOC_INFO_1W di{const_cast<LPWSTR>(L"doc"), nullptr, const_cast<LPWSTR>(L"BOGUS")};
  // Zero is the failure result here, since a started document returns its job id.
  EXPECT_EQ(StartDocPrinterW(p, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
  ClosePrinter(p);
  std::string err;
  // The name is already taken by SetUp, and in the next line the comma makes it invalid.
  EXPECT_EQ(platform::add_emulated_printer("name=Office\n", &err), 1);
  EXPECT_EQ(platform::add_emulated_printer("name=a,b\n", &err), 1);
}

TEST_F(spooler, raw_job_lands_in_the_spool_with_pages_and_bytes) {
  HANDLE p = open(L"Office");
  DOC_INFO_1W di{const_cast<LPWSTR>(L"report"), nullptr, const_cast<LPWSTR>(L"RAW")};
  DWORD id = StartDocPrinterW(p, 1, reinterpret_cast<LPBYTE>(&di));
  ASSERT_NE(id, 0u);
  DWORD written = 0;
  ASSERT_TRUE(StartPagePrinter(p));
  // The escape byte and "E page1" make 1 + 7 = 8 bytes. The literal is split because E is a hex
  // digit and would otherwise be read as part of the escape.
  ASSERT_TRUE(WritePrinter(p, const_cast<char *>("\x1b" "E page1"), 8, &written));
  ASSERT_TRUE(EndPagePrinter(p));
  ASSERT_TRUE(StartPagePrinter(p));
  ASSERT_TRUE(WritePrinter(p, const_cast<char *>("page2"), 5, &written));
  EXPECT_EQ(written, 5u);

  DWORD needed = 0;
  // Asked while the second page is still open, so the job must already be visible and marked as
  // spooling.
  EXPECT_FALSE(GetJobW(p, id, 1, nullptr, 0, &needed));
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetJobW(p, id, 1, buf.data(), needed, &needed));
  EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W *>(buf.data())->Status & JOB_STATUS_SPOOLING);

  ASSERT_TRUE(EndPagePrinter(p));
  ASSERT_TRUE(EndDocPrinter(p));
  DWORD count = 0;
  // This call only fetches the size, so its result is not checked.
  EnumJobsW(p, 0, 999, 2, nullptr, 0, &needed, &count);
  buf.assign(needed, 0);
  ASSERT_TRUE(EnumJobsW(p, 0, 999, 2, buf.data(), needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  auto *j = reinterpret_cast<JOB_INFO_2W *>(buf.data());
  EXPECT_EQ(j->JobId, id);
  EXPECT_EQ(std::wstring(j->pDocument), L"report");
  EXPECT_EQ(std::wstring(j->pDatatype), L"RAW");
  // Two pairs of StartPagePrinter and EndPagePrinter give two pages, and the writes of 8 and 5
  // bytes give the size of 13.
  EXPECT_EQ(j->TotalPages, 2u);
  EXPECT_EQ(j->Size, 13u);
  EXPECT_EQ(j->Position, 1u);
  EXPECT_EQ(j->Status & JOB_STATUS_SPOOLING, 0u);
  // The spool file holds the written bytes joined together with nothing added at the page break.
  EXPECT_EQ(orvtest::read_file(platform::spool_job_dir(id) + "/data.spl"), "\x1b" "E page1page2");

  ASSERT_TRUE(SetJobW(p, id, 0, nullptr, JOB_CONTROL_DELETE));
  // The buffer is the one that held the larger level 2 record, so this failure is due to the
  // deleted job and not to lack of room.
  EXPECT_FALSE(GetJobW(p, id, 1, buf.data(), static_cast<DWORD>(buf.size()), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(orvtest::read_file(platform::spool_job_dir(id) + "/data.spl"), "");
  ClosePrinter(p);
}

TEST_F(spooler, driver_info_carries_the_xps_flag) {
  for (auto [name, xps] : {std::pair{L"Office", false}, std::pair{L"Photo", true}}) {
    HANDLE p = open(name);
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterDriverW(p, nullptr, 8, nullptr, 0, &needed));
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetPrinterDriverW(p, nullptr, 8, buf.data(), needed, &needed));
    auto *d = reinterpret_cast<DRIVER_INFO_8W *>(buf.data());
    // Compared as a boolean in both directions, so a flag set on Office fails just like one
    // missing on Photo.
    EXPECT_EQ((d->dwPrinterDriverAttributes & PRINTER_DRIVER_XPS) != 0, xps);
    EXPECT_EQ(std::wstring(d->pDefaultDataType), L"RAW");
    ClosePrinter(p);
  }
}

TEST_F(spooler, document_properties_size_defaults_merge_and_dialog) {
  HANDLE p = open(L"Photo");
  // Mode 0 returns the bytes to allocate. That is 64 more than DEVMODEW itself, so a plain
  // DEVMODEW variable would be too small as an output buffer.
  LONG size = DocumentPropertiesW(nullptr, p, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(size, static_cast<LONG>(sizeof(DEVMODEW) + 64));
  std::vector<BYTE> a(static_cast<size_t>(size)), b(static_cast<size_t>(size));
  auto *dm = reinterpret_cast<DEVMODEW *>(a.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, p, nullptr, dm, nullptr, DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(dm->dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(dm->dmCopies, 1);
  // a field counts only when dmFields marks it
  dm->dmCopies = 3;
  dm->dmDuplex = DMDUP_VERTICAL;
  // Copies and duplex were both changed, but only copies is marked. The merge therefore takes the
  // 3 and keeps the default simplex.
  dm->dmFields = DM_COPIES;
  auto *out = reinterpret_cast<DEVMODEW *>(b.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, p, nullptr, out, dm, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(out->dmCopies, 3);
  EXPECT_EQ(out->dmDuplex, DMDUP_SIMPLEX);

  platform::question seen;
  // Stands in for the user at the dialog. It keeps the question for the checks below and answers
  // OK with two changed fields; the duplex value 3 is DMDUP_HORIZONTAL.
  platform::set_answer_provider([&](const platform::question &q, platform::answer &ans) {
    seen = q;
    ans.choice = IDOK;
    ans.value = "dmDuplex=3;dmCopies=5";
    return true;
  });
  // Input and output are the same buffer, so the settings must be read before the result is
  // written. The proposal carries the 3 copies from the merge above.
  ASSERT_EQ(DocumentPropertiesW(nullptr, p, nullptr, out, out, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(seen.kind, "printer-settings");
  EXPECT_NE(seen.proposal.find("dmCopies=3"), std::string::npos);
  EXPECT_EQ(out->dmDuplex, DMDUP_HORIZONTAL);
  EXPECT_EQ(out->dmCopies, 5);
  platform::set_answer_provider([&](const platform::question &, platform::answer &ans) {
    ans.choice = IDCANCEL;
    return true;
  });
  // Cancelling leaves the output as it was, with the 5 copies of the previous answer.
  EXPECT_EQ(DocumentPropertiesW(nullptr, p, nullptr, out, out, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER), IDCANCEL);
  EXPECT_EQ(out->dmCopies, 5);
  ClosePrinter(p);
  // Without a handle the printer is looked up by name, and an unknown one gives a negative result
  // rather than a size.
  EXPECT_LT(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(L"Nowhere"), nullptr, nullptr, 0), 0);
}

}  // namespace

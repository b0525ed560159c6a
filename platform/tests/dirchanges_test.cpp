// test-labels: files platform hotfolder
// ReadDirectoryChangesW: the records a folder's changes give, in the Windows form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

struct record {
  DWORD action;
  std::string name;
  bool operator==(const record &o) const { return action == o.action && name == o.name; }
};

std::ostream &operator<<(std::ostream &os, const record &r) { return os << r.action << ":" << r.name; }

class dirchanges : public orvtest::machine_test {
 protected:
  void SetUp() override {
    start_core = false;
    machine_test::SetUp();
    folder = root + "/watched";
    outside = root + "/outside";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(outside);
    dir = CreateFileW(platform::utf8_to_wide(folder).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
    machine_test::TearDown();
  }
  // One call; the records it delivered, with a check of the chain's form.
  std::vector<record> wait(DWORD filter, DWORD size = 4096, BOOL *ok_out = nullptr, DWORD *bytes_out = nullptr) {
    std::vector<DWORD> buffer(size / 4 + 1);
    DWORD bytes = 0;
    BOOL ok = ReadDirectoryChangesW(dir, buffer.data(), size, FALSE, filter, &bytes, nullptr, nullptr);
    if (ok_out) *ok_out = ok;
    if (bytes_out) *bytes_out = bytes;
    std::vector<record> out;
    const BYTE *base = reinterpret_cast<const BYTE *>(buffer.data());
    for (DWORD off = 0; ok && bytes && off < bytes;) {
      EXPECT_EQ(off % 4, 0u);
      const auto *info = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(base + off);
      EXPECT_LE(off + offsetof(FILE_NOTIFY_INFORMATION, FileName) + info->FileNameLength, bytes);
      out.push_back({info->Action, platform::wide_to_utf8(std::wstring(info->FileName,
                                                                       info->FileNameLength / sizeof(WCHAR)))});
      if (!info->NextEntryOffset) break;
      off += info->NextEntryOffset;
    }
    return out;
  }
  // Calls until the expected number of records came.
  std::vector<record> collect(DWORD filter, size_t count) {
    std::vector<record> all;
    while (all.size() < count) {
      auto more = wait(filter);
      if (more.empty()) break;
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }
  // The watch begins with the first call: a file made while that call waits.
  std::vector<record> arm(const std::string &name, DWORD filter) {
    std::thread writer([&] {
      usleep(200000);
      orvtest::write_file(folder + "/" + name, "x");
    });
    auto got = wait(filter);
    writer.join();
    return got;
  }
  std::string folder, outside;
  HANDLE dir = INVALID_HANDLE_VALUE;
};

const DWORD k_names = FILE_NOTIFY_CHANGE_FILE_NAME;
const DWORD k_names_and_writes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

TEST_F(dirchanges, each_change_gives_its_windows_record_and_the_filter_decides_which) {
  auto first = arm("first", k_names_and_writes);
  if (first.size() == 1) first.push_back(wait(k_names_and_writes).at(0));
  ASSERT_EQ(first, (std::vector<record>{{FILE_ACTION_ADDED, "first"}, {FILE_ACTION_MODIFIED, "first"}}));

  // a file written in two pieces and closed; a rename inside; a move in and out; a removal
  int fd = open((folder + "/half.tif").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ab", 2), 2);
  ASSERT_EQ(write(fd, "cd", 2), 2);
  close(fd);
  ASSERT_EQ(rename((folder + "/half.tif").c_str(), (folder + "/whole.tif").c_str()), 0);
  orvtest::write_file(outside + "/in.tif", "moved");
  ASSERT_EQ(rename((outside + "/in.tif").c_str(), (folder + "/in.tif").c_str()), 0);
  ASSERT_EQ(rename((folder + "/first").c_str(), (outside + "/first").c_str()), 0);
  ASSERT_EQ(unlink((folder + "/whole.tif").c_str()), 0);
  std::filesystem::create_directory(folder + "/sub");
  std::vector<record> expected{{FILE_ACTION_ADDED, "half.tif"},
                               {FILE_ACTION_MODIFIED, "half.tif"},
                               {FILE_ACTION_RENAMED_OLD_NAME, "half.tif"},
                               {FILE_ACTION_RENAMED_NEW_NAME, "whole.tif"},
                               {FILE_ACTION_RENAMED_NEW_NAME, "in.tif"},
                               {FILE_ACTION_REMOVED, "first"},
                               {FILE_ACTION_REMOVED, "whole.tif"}};
  // the folder is reported only under its own filter, so the names filter ends here
  EXPECT_EQ(collect(k_names_and_writes, expected.size()), expected);

  // with the size filter every write is reported (a run of writes as one record)
  fd = open((folder + "/in.tif").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "1", 1), 1);
  ASSERT_EQ(write(fd, "2", 1), 1);
  close(fd);
  orvtest::write_file(folder + "/last", "");
  EXPECT_EQ(collect(FILE_NOTIFY_CHANGE_SIZE | k_names, 2),
            (std::vector<record>{{FILE_ACTION_MODIFIED, "in.tif"}, {FILE_ACTION_ADDED, "last"}}));
}

TEST_F(dirchanges, changes_that_do_not_fit_wait_for_the_next_call_and_a_buffer_too_small_loses_them) {
  ASSERT_FALSE(arm("arm", k_names).empty());
  for (int i = 0; i < 50; ++i) orvtest::write_file(folder + "/file" + std::to_string(i), "");
  // room for a few records per call: all 50 arrive in order over several calls
  std::vector<record> all;
  int calls = 0;
  while (all.size() < 50 && calls < 100) {
    auto part = wait(k_names, 128);
    ASSERT_FALSE(part.empty());
    EXPECT_LE(part.size(), 4u);
    all.insert(all.end(), part.begin(), part.end());
    calls++;
  }
  ASSERT_EQ(all.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(all[i], (record{FILE_ACTION_ADDED, "file" + std::to_string(i)}));
  // a buffer that holds no record: success with no bytes, the change is lost
  orvtest::write_file(folder + "/" + std::string(40, 'n'), "");
  BOOL ok = FALSE;
  DWORD bytes = 99;
  wait(k_names, 16, &ok, &bytes);
  EXPECT_TRUE(ok);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(dirchanges, a_deleted_folder_fails_the_wait_and_bad_calls_are_refused) {
  ASSERT_FALSE(arm("arm", k_names).empty());
  std::filesystem::remove_all(folder);
  // the removal of its file first, then the failure
  EXPECT_EQ(wait(k_names), (std::vector<record>{{FILE_ACTION_REMOVED, "arm"}}));
  BOOL ok = TRUE;
  wait(k_names, 4096, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  DWORD buffer[64], bytes = 0;
  HANDLE file_handle = CreateFileW(platform::utf8_to_wide(outside + "/f").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file_handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadDirectoryChangesW(file_handle, buffer, sizeof buffer, FALSE, k_names, &bytes, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file_handle);
  EXPECT_FALSE(ReadDirectoryChangesW(dir, buffer, sizeof buffer, FALSE, 0, &bytes, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

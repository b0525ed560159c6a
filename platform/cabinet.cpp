// SetupIterateCabinetW over libgcab. Members are extracted under generated names into a
// private folder first and then copied to the caller's target, so a member name from the
// cabinet never becomes a path by itself.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <libgcab.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// Its length, 8, is repeated as a number where the names are paired below; change both together.
const char *k_version_ext = ".version";

bool ends_with_nocase(const std::string &s, const std::string &end) {
  // The comparison is strictly greater, so a member called just ".version" does not count as
  // having the extension.
  return s.size() > end.size() && platform::fold_case(s.substr(s.size() - end.size())) == platform::fold_case(end);
}

struct member {
  GCabFile *file;
  std::string name;
  std::string version_of;  // for a "X.version" member: X
  bool extract = false;
  std::string target;
};

// Lets the extraction callback find a member's position from its GCabFile pointer, since the
// generated names are built from positions.
struct extract_plan {
  std::map<GCabFile *, size_t> index;
  std::vector<member> *members;
};

// Called by libgcab for each file during extraction; FALSE skips the file. Member 3 is extracted
// as "m3", and the version member belonging to it as "m3.version".
gboolean choose_member(GCabFile *file, gpointer data) {
  auto *plan = static_cast<extract_plan *>(data);
  auto it = plan->index.find(file);
  if (it == plan->index.end()) return FALSE;
  member &m = (*plan->members)[it->second];
  if (!m.extract) return FALSE;
  std::string name = "m" + std::to_string(it->second);
  if (!m.version_of.empty()) {
    // the version member lands beside its file's generated name
    for (size_t i = 0; i < plan->members->size(); ++i)
      if ((*plan->members)[i].name == m.version_of) name = "m" + std::to_string(i) + k_version_ext;
  }
  gcab_file_set_extract_name(file, name.c_str());
  return TRUE;
}

}  // namespace

// Works in phases: list the members, ask the callback about each, extract the chosen ones into a
// temporary folder, then copy them out and report each copy. A failure is recorded in one variable
// that stops the later phases, while the cleanup at the end still runs.
BOOL SetupIterateCabinetW(LPCWSTR cabinet, DWORD, PSP_FILE_CALLBACK_W callback, LPVOID context) {
  if (!cabinet || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = platform::wide_to_utf8(cabinet);
  GFile *gfile = g_file_new_for_path(path.c_str());
  GFileInputStream *in = g_file_read(gfile, nullptr, nullptr);
  if (!in) {
    g_object_unref(gfile);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  GCabCabinet *cab = gcab_cabinet_new();
  GError *error = nullptr;
  BOOL ok = TRUE;
  DWORD failure = ERROR_SUCCESS;
  std::vector<member> members;
  std::string work;
  if (!gcab_cabinet_load(cab, G_INPUT_STREAM(in), nullptr, &error)) {
    failure = ERROR_INVALID_DATA;
  } else {
    GPtrArray *folders = gcab_cabinet_get_folders(cab);
    for (guint f = 0; folders && f < folders->len; ++f) {
      GSList *files = gcab_folder_get_files(static_cast<GCabFolder *>(g_ptr_array_index(folders, f)));
      for (GSList *l = files; l; l = l->next) {
        member m;
        m.file = static_cast<GCabFile *>(l->data);
        const char *n = gcab_file_get_name(m.file);
        m.name = n ? n : "";
        members.push_back(m);
      }
      // Only the list is freed; the file objects belong to the cabinet, which stays referenced
      // until the copies are done.
      g_slist_free(files);
    }
    // Pairs "a.dll.version" with "a.dll". The extension ignores case but the remaining name must
    // match exactly; without a partner the member is treated as an ordinary file.
    for (auto &m : members)
      if (ends_with_nocase(m.name, k_version_ext))
        for (const auto &o : members)
          if (o.name == m.name.substr(0, m.name.size() - 8)) m.version_of = o.name;
    // ask the caller about every member but the version resources
    for (auto &m : members) {
      if (!m.version_of.empty()) continue;
      std::wstring wname = platform::utf8_to_wide(m.name);
      FILE_IN_CABINET_INFO_W info{};
      info.NameInCabinet = wname.c_str();
      info.FileSize = gcab_file_get_size(m.file);
      UINT answer = callback(context, SPFILENOTIFY_FILEINCABINET, reinterpret_cast<ULONG_PTR>(&info),
                             reinterpret_cast<ULONG_PTR>(cabinet));
      if (answer == FILEOP_ABORT) {
        failure = ERROR_CANCELLED;
        break;
      }
      if (answer != FILEOP_DOIT) continue;
      // The callback fills a fixed array, so a terminator is forced before the text is read.
      info.FullTargetName[MAX_PATH - 1] = 0;
      m.target = platform::wide_to_utf8(info.FullTargetName);
      // FILEOP_DOIT with an empty target name counts as a skip.
      m.extract = !m.target.empty();
    }
    // Version members follow the decision made for their file, so this must run after the callback
    // loop.
    for (auto &m : members)
      if (!m.version_of.empty())
        for (const auto &o : members)
          if (o.name == m.version_of) m.extract = o.extract;
  }
  if (failure == ERROR_SUCCESS) {
    std::string templ = platform::root_path("Windows/Temp");
    platform::make_dirs(templ);
    templ += "/cab.XXXXXX";
    // mkdtemp writes the final name into its argument, hence a writable, terminated copy.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
      failure = ERROR_CANTWRITE;
    } else {
      work = name.data();
      extract_plan plan;
      plan.members = &members;
      for (size_t i = 0; i < members.size(); ++i) plan.index[members[i].file] = i;
      GFile *dir = g_file_new_for_path(work.c_str());
      if (!gcab_cabinet_extract_simple(cab, dir, choose_member, &plan, nullptr, &error)) failure = ERROR_INVALID_DATA;
      g_object_unref(dir);
    }
  }
  if (failure == ERROR_SUCCESS) {
    for (size_t i = 0; i < members.size(); ++i) {
      const member &m = members[i];
      // Version members are neither copied nor reported by this loop.
      if (!m.extract || !m.version_of.empty()) continue;
      std::wstring src = platform::utf8_to_wide(work + "/m" + std::to_string(i));
      std::wstring dst = platform::utf8_to_wide(m.target);
      FILEPATHS_W paths{};
      paths.Target = dst.c_str();
      paths.Source = cabinet;
      // A failed copy does not end the loop by itself: the callback receives the error code and
      // its return value decides. Files copied before a cancel stay at their targets.
      paths.Win32Error = CopyFileW(src.c_str(), dst.c_str(), FALSE) ? NO_ERROR : GetLastError();
      if (callback(context, SPFILENOTIFY_FILEEXTRACTED, reinterpret_cast<ULONG_PTR>(&paths), 0) != NO_ERROR) {
        failure = ERROR_CANCELLED;
        break;
      }
    }
  }
  if (error) g_error_free(error);
  g_object_unref(cab);
  g_object_unref(in);
  g_object_unref(gfile);
  // The name is set only once mkdtemp has succeeded, so remove_all never runs on an empty path.
  if (!work.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
  }
  // The last error is set after the cleanup, whose calls could otherwise overwrite it.
  if (failure != ERROR_SUCCESS) {
    SetLastError(failure);
    ok = FALSE;
  } else {
    SetLastError(ERROR_SUCCESS);
  }
  return ok;
}

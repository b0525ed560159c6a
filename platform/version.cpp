// File version resources (kept beside each file as "<file>.version") and the system
// messages of the layer's error codes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/text.h"
#include "platform/win32.h"

namespace {

// Answers version queries from a text file of key=value lines and turns error codes into messages.
// read_version parses the text into a version_block. GetFileVersionInfoSizeW runs it to learn
// whether a version can be read, GetFileVersionInfoW runs it again and copies the block into the
// caller's buffer, and VerQueryValueW then hands out pointers into that buffer. Nothing is cached
// between these calls, so each of the first two reads the file anew. FormatMessageW stands apart
// and searches k_messages.
constexpr DWORD kBlockMagic = 0x46454556;  // "VEEF"

// The block is flat and holds no pointers, so a plain memcpy can carry it into the caller's buffer
// and VerQueryValueW can find each part there by its member.
struct version_block {
  DWORD magic;
  VS_FIXEDFILEINFO info;
  WORD translation[2];       // language, code page
  WCHAR file_version[128];   // the "FileVersion" text
};

// "a.b.c.d" and any text after it into the two halves of a version; false when the four
// numbers do not read.
bool parse_version(const std::string &text, DWORD &ms, DWORD &ls) {
  unsigned a, b, c, d;
  int used = 0;
  if (sscanf(text.c_str(), "%u.%u.%u.%u%n", &a, &b, &c, &d, &used) != 4) return false;
  // a fifth number part is no version of four
  char next = text[static_cast<size_t>(used)];
  if (next == '.' || (next >= '0' && next <= '9')) return false;
  if (a > 0xFFFF || b > 0xFFFF || c > 0xFFFF || d > 0xFFFF) return false;
  ms = (a << 16) | b;
  ls = (c << 16) | d;
  return true;
}

bool read_version(LPCWSTR file, version_block &block) {
  if (!file) return false;
  std::string path = platform::wide_to_utf8(file) + ".version";
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  VS_FIXEDFILEINFO &info = block.info;
  bool have_file = false, have_product = false;
  // Clearing must come before the defaults and the parsing, which fill the same block. It also
  // leaves magic at zero until GetFileVersionInfoW sets it.
  memset(&block, 0, sizeof block);
  block.translation[0] = 0x0409;
  block.translation[1] = 0x04B0;
  std::string line, text;
  int lines = 0;
  // At most 63 lines are examined, which bounds the work on a file that is not a version text.
  while (std::getline(in, line) && ++lines < 64) {
    // The stream is binary, so the carriage return of a CRLF line end is still there and would
    // otherwise become part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = platform::fold_case(line.substr(0, eq)), value = line.substr(eq + 1);
    if (key == "fileversion") {
      // A repeated key replaces the earlier result, including whether it could be read.
      have_file = parse_version(value, info.dwFileVersionMS, info.dwFileVersionLS);
      text = value;
    }
    if (key == "productversion")
      have_product = parse_version(value, info.dwProductVersionMS, info.dwProductVersionLS);
    unsigned language, page;
    // Both numbers are read as hexadecimal and must be split by a comma: "0409,04B0" is accepted,
    // "040904B0" is not and leaves the translation as it was.
    if (key == "translation" && sscanf(value.c_str(), "%x,%x", &language, &page) == 2 && language <= 0xFFFF &&
        page <= 0xFFFF) {
      block.translation[0] = static_cast<WORD>(language);
      block.translation[1] = static_cast<WORD>(page);
    }
  }
  // One readable version is enough, because the missing one is copied from the other below.
  if (!have_file && !have_product) return false;
  if (!have_product) {
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
  }
  if (!have_file) {
    info.dwFileVersionMS = info.dwProductVersionMS;
    info.dwFileVersionLS = info.dwProductVersionLS;
  }
  info.dwSignature = 0xFEEF04BD;
  info.dwStrucVersion = 0x00010000;
  info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
  info.dwFileType = 2;         // VFT_DLL
  std::wstring wide = platform::utf8_to_wide(text);
  // 127 characters and the terminator fill file_version exactly, so wcscpy stays within the array.
  if (wide.size() > 127) wide.resize(127);
  wcscpy(block.file_version, wide.c_str());
  return true;
}

struct message {
  DWORD code;
  const char *text;
};
// The system's texts of the codes the layer gives.
const message k_messages[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {124, "The system call level is not correct."},
    {126, "The specified module could not be found."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1003, "Cannot complete this function."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1215, "The format of the specified network name is invalid."},
    {1223, "The operation was canceled by the user."},
    {1796, "The specified port is unknown."},
    {1797, "The printer driver is unknown."},
    {1798, "The print processor is unknown."},
    {1801, "The printer name is invalid."},
    {1802, "The printer already exists."},
    {1804, "The specified datatype is invalid."},
    {1805, "The environment specified is invalid."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1906, "The printer state is invalid."},
    {3000, "The specified print monitor is unknown."},
    {3001, "The specified printer driver is currently in use."},
    {3003, "The requested operation is not allowed when there are jobs queued to the printer."},
    {3006, "The specified print monitor has already been installed."},
    {3008, "The specified print monitor is currently in use."},
    {3012, "The printer was not found."},
};

}  // namespace

// The size is the same for each file that has a version; the file is parsed only to tell whether
// there is one, and 0 means there is none.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  version_block b;
  if (!read_version(file, b)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return sizeof(version_block);
}

// The buffer must hold the whole block, since a smaller one is refused rather than filled in part.
// The second parameter is ignored.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
  if (!data || size < sizeof(version_block)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  version_block b;
  if (!read_version(file, b)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  // The mark goes in last, so only a block that was filled successfully is recognised by
  // VerQueryValueW.
  b.magic = kBlockMagic;
  memcpy(data, &b, sizeof b);
  return TRUE;
}

// The pointers returned lie inside the caller's block: they are not freed separately and last as
// long as that block. A null argument or a wrong mark returns FALSE without touching the last
// error.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID *buffer, UINT *length) {
  if (!block || !sub_block || !buffer) return FALSE;
  auto *b = const_cast<version_block *>(static_cast<const version_block *>(block));
  if (b->magic != kBlockMagic) return FALSE;
  std::string name = platform::fold_case(platform::wide_to_utf8(sub_block));
  if (name == "\\") {
    *buffer = &b->info;
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (name == "\\varfileinfo\\translation") {
    *buffer = b->translation;
    if (length) *length = sizeof b->translation;
    return TRUE;
  }
  char wanted[64];
  // The name is built in lower case to match the folded query. With the default translation it is
  // "\stringfileinfo\040904b0\fileversion", so a query for another language finds nothing.
  snprintf(wanted, sizeof wanted, "\\stringfileinfo\\%04x%04x\\fileversion", b->translation[0], b->translation[1]);
  if (name == wanted && b->file_version[0]) {
    *buffer = b->file_version;
    if (length) *length = static_cast<UINT>(wcslen(b->file_version) + 1);
    return TRUE;
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPWSTR buffer, DWORD size, void *) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *text = nullptr;
  // The scan does not stop at a match, so a code listed twice would give its later text. Code 0
  // has a row too, which is why a null text, not a zero code, marks an unknown one.
  for (const auto &m : k_messages)
    if (m.code == message_id) text = m.text;
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::wstring w = platform::utf8_to_wide(text);
  // without a width limit the text ends in a line break, as Windows gives it
  if (!(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK)) w += L"\r\n";
  // In this mode buffer is really the address of an LPWSTR that receives the new memory, and size
  // is only a minimum. "Access is denied." with its line break has 19 characters, so size 0
  // allocates 20 and size 100 allocates 100.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    size_t count = w.size() + 1 > size ? w.size() + 1 : size;
    auto *out = static_cast<LPWSTR>(calloc(count, sizeof(WCHAR)));  // freed with LocalFree
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(out, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
    *reinterpret_cast<LPWSTR *>(buffer) = out;
  } else {
    // A text that does not fit is refused whole, never cut short.
    if (size < w.size() + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  }
  SetLastError(ERROR_SUCCESS);
  // The count leaves out the terminator.
  return static_cast<DWORD>(w.size());
}

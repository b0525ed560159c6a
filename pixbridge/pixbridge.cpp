// The entry point with its selectors, the plug-in's data and the hot-folder file name.
#include "pixbridge/pixbridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/text.h"

// Answers the host's export selectors and does the whole export inside the start call. That call
// finds the document name and hot folder, writes the TIFF under a hidden temporary name, and
// renames it to a numbered one when it is complete. Apart from the about box, calls share one
// globals block in a handle that the host keeps through *data. Error codes go back through
// *result, while text for the user goes to stderr. A scripting path read at start stays in the
// globals until finish hands it back.
#define PIXBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

// The string PluginMain repeats the name of the function exported below, so the two must change
// together.
PIXBRIDGE_EXPORT const PluginDescription PiPL = {
    pluginKindExport,
    "SendToOrvantis...",
    0x00040000,
    "PluginMain",
    PI_TYPE('k', 'l', 'o', 'v'),
    PI_TYPE('n', 'u', 'l', 'l'),
    16000,
    "",
    "in (PSHOP_ImageMode, GrayScaleMode, RGBMode, RGB48Mode, CMYKMode) &&PSHOP_ImageDepth == 8 || PSHOP_ImageDepth == 16",
    0x80,
};

namespace {

const WCHAR k_about_title[] = L"Orvantis Plugin";
const WCHAR k_about_text[] = L"Send To Orvantis Plugin\nTransfer image to Orvantis Mosaicor for printing";

void complain(const char *text, const char *detail = "") { fprintf(stderr, "SendToOrvantis: %s%s\n", text, detail); }

// UTF-16 code units (the host's titles) to wide text; a lone surrogate is dropped.
std::wstring from_utf16(const uint16_t *units, size_t count) {
  std::wstring out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    // A high and a low surrogate make one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. The test of i + 1 keeps a high surrogate at the end from reading past the
    // array.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      out.push_back(static_cast<WCHAR>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u < 0xD800 || u >= 0xE000) {
      out.push_back(static_cast<WCHAR>(u));
    }
  }
  return out;
}

// Longer names are cut to 247 characters, which leaves the last of the 248 places for the zero.
void keep_name(pixbridge_globals *g, const std::wstring &name) {
  size_t n = name.size() < 247 ? name.size() : 247;
  wmemcpy(g->document_name, name.data(), n);
  g->document_name[n] = 0;
}

// False makes the caller fall back on the file name; that covers a host without these callbacks as
// well as an empty title.
bool title_from_host(pixbridge_globals *g) {
  ExportRecord *s = g->stuff;
  if (!s->propertyProcs || !s->propertyProcs->getPropertyProc || !s->handleProcs) return false;
  Handle title = nullptr;
  intptr_t simple = 0;
  if (s->propertyProcs->getPropertyProc(propertySignature, propUnicodeTitle, 0, &simple, &title) != noErr || !title)
    return false;
  int32_t size = s->handleProcs->getSizeProc(title);
  const char *data = s->handleProcs->lockProc(title, FALSE);
  std::wstring name;
  if (data && size > 0) {
    // at most 248 code units, of which 247 stay
    size_t units = static_cast<size_t>(size) / 2;
    if (units > 248) units = 248;
    // The bytes are copied out first, so the handle's memory need not be aligned for 16-bit reads.
    std::vector<uint16_t> text(units);
    memcpy(text.data(), data, units * 2);
    size_t end = 0;
    while (end < units && text[end]) ++end;
    // A title without a zero in its first 248 units is cut here. If the cut splits a surrogate
    // pair, from_utf16 drops the half that is left.
    if (end > 247) end = 247;
    name = from_utf16(text.data(), end);
  }
  s->handleProcs->unlockProc(title);
  s->handleProcs->disposeProc(title);
  if (name.empty()) return false;
  keep_name(g, name);
  return true;
}

void title_from_file_name(pixbridge_globals *g) {
  // This is a length-prefixed string: the first byte holds the count and the text follows without
  // a terminator.
  const unsigned char *p = g->stuff->filename;
  size_t n = p[0] < 248 ? p[0] : 248;
  std::string name(reinterpret_cast<const char *>(p + 1), n);
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  // Only the last extension goes, so a.b.c.psd becomes a.b.c. A name such as .psd becomes empty
  // and is later published as "image".
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  WCHAR wide[256] = {0};
  int got = name.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide, 255);
  keep_name(g, std::wstring(wide, got > 0 ? static_cast<size_t>(got) : 0));
}

// The test for c < 0x20 also catches zero, which wcschr would otherwise find as the string's
// terminator.
bool reserved(WCHAR c) { return c < 0x20 || c == 0x7F || wcschr(L"/\\:*?\"<>|", c) != nullptr; }

// the name ends its file names in "_NNN.tif"
const size_t k_suffix = 8;

// A zero in *data marks the first call, which allocates the block. The result and record pointers
// are set anew on each call, because those of an earlier call may no longer be valid.
bool setup_globals(intptr_t *data, ExportRecord *stuff, int16_t *result, Handle *handle, pixbridge_globals **g) {
  HandleProcs *procs = stuff ? stuff->handleProcs : nullptr;
  if (!procs || !procs->newProc || !procs->lockProc) return false;
  *handle = reinterpret_cast<Handle>(*data);
  bool fresh = !*handle;
  if (fresh) {
    *handle = procs->newProc(sizeof(pixbridge_globals));
    if (!*handle) return false;
    *data = reinterpret_cast<intptr_t>(*handle);
  }
  *g = reinterpret_cast<pixbridge_globals *>(procs->lockProc(*handle, TRUE));
  if (!*g) return false;
  if (fresh) {
    // New handle memory may hold anything, and do_finish relies on in_path being null when no
    // script gave a path.
    memset(*g, 0, sizeof(pixbridge_globals));
    (*g)->query = 1;
  }
  (*g)->result = result;
  (*g)->stuff = stuff;
  return true;
}

void read_script_parameters(pixbridge_globals *g) {
  PIDescriptorParameters *d = g->stuff->descriptorParameters;
  if (!d || !d->descriptor || !d->readDescriptorProcs) return;
  ReadDescriptorProcs *r = d->readDescriptorProcs;
  const DescriptorKeyID keys[] = {keyIn, 0};
  PIReadDescriptor token = r->openReadDescriptorProc(d->descriptor, keys);
  if (!token) return;
  DescriptorKeyID key = 0;
  DescriptorTypeID type = 0;
  int32_t flags = 0;
  while (r->getKeyProc(token, &key, &type, &flags))
    if (key == keyIn && !g->in_path) r->getAliasProc(token, &g->in_path);
  OSErr err = r->closeReadDescriptorProc(token);
  // A missing parameter is no failure here; any other error is stored in *result and makes
  // do_start return before a file is created.
  if (err != noErr && err != errMissingParameter) *g->result = err;
}

void do_start(pixbridge_globals *g) {
  ExportRecord *s = g->stuff;
  if (s->imageMode == plugInModeBitmap) {
    *g->result = exportBadMode;
    return;
  }
  g->query = 1;
  g->in_path = nullptr;
  read_script_parameters(g);
  if (*g->result != noErr) return;
  // With no hot folder set, *result stays noErr, so the host sees a normal end and only the
  // message tells the user. A folder that cannot be used sets openErr instead.
  if (!make_hotfolder_file_name(g)) return;
  // written under a hidden name and renamed when whole, so that no reader sees half a file
  // a cut name would be another file: the hot folder's length is checked when it is read
  const int n = snprintf(g->temp_path, sizeof g->temp_path, "%s/.SendToOrvantis-XXXXXX", g->folder);
  if (n < 0 || static_cast<size_t>(n) >= sizeof g->temp_path) {
    complain("the hot folder's path is too long: ", g->folder);
    g->temp_path[0] = 0;
    *g->result = openErr;
    return;
  }
  // The temporary file lies in the hot folder itself because a rename cannot cross file systems.
  // mkostemp replaces the X letters in temp_path with the name it really created.
  int fd = mkostemp(g->temp_path, O_CLOEXEC);
  if (fd < 0) {
    complain("the file cannot be created in the hot folder: ", strerror(errno));
    g->temp_path[0] = 0;
    *g->result = openErr;
    return;
  }
  // Once this succeeds, TIFFClose also closes the descriptor; only the failure branch may close it
  // directly.
  g->tif = TIFFFdOpen(fd, g->temp_path, "w");
  if (!g->tif) {
    close(fd);
    unlink(g->temp_path);
    g->temp_path[0] = 0;
    *g->result = openErr;
    return;
  }
  bool whole = WriteExportFile(g);
  // TIFFClose returns nothing, so a late write error, such as a full disk, has to be caught by
  // this flush.
  if (whole && !TIFFFlush(g->tif)) {
    complain("the TIFF file could not be written");
    whole = false;
  }
  TIFFClose(g->tif);
  g->tif = nullptr;
  std::string published;
  if (whole) whole = publish_hotfolder_file(g, &published);
  if (!whole) {
    // a stopped export leaves nothing behind for the Mosaicor
    unlink(g->temp_path);
    // An error already set while writing is kept; the general code covers the rest, such as all
    // numbers being taken.
    if (*g->result == noErr) *g->result = pixbridge_write_error;
  }
  g->temp_path[0] = 0;
  // An empty rectangle asks the host for no more image data.
  s->theRect = VRect{0, 0, 0, 0};
}

void do_finish(pixbridge_globals *g) {
  PIDescriptorParameters *d = g->stuff->descriptorParameters;
  if (!d || !d->writeDescriptorProcs || !g->in_path) return;
  WriteDescriptorProcs *w = d->writeDescriptorProcs;
  PIWriteDescriptor token = w->openWriteDescriptorProc();
  if (token) {
    w->putAliasProc(token, keyIn, g->in_path);
    w->closeWriteDescriptorProc(token, &d->descriptor);
  }
  // The alias is disposed of even when no descriptor could be opened, and the null keeps a second
  // finish from disposing of it again.
  g->stuff->handleProcs->disposeProc(g->in_path);
  g->in_path = nullptr;
}

}  // namespace

// A nonzero hive reads the current user's key, zero the machine's. Returns 0 only for a string
// that is not empty, otherwise 1.
int read_user_registry_value(const WCHAR *name, std::wstring *value, int hive) {
  value->clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kalmoor\\Orvantis", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return 1;
  // a folder of any length is read whole
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  // The extra element leaves room for a terminator, since a registry string may be stored without
  // one.
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  if (rc == ERROR_SUCCESS && type == REG_SZ)
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
  RegCloseKey(key);
  // This must come before the terminator is set: if the value grew between the two queries, size
  // could point past the buffer.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return 1;
  text[size / sizeof(WCHAR)] = 0;
  value->assign(text.data());
  return value->empty() ? 1 : 0;
}

std::string safe_document_file_name(const WCHAR *name, size_t max_bytes) {
  std::wstring safe;
  for (const WCHAR *c = name; *c; ++c) safe.push_back(reserved(*c) ? L'_' : *c);
  // no hidden name, and none that ends in a dot or blank
  while (!safe.empty() && (safe[0] == L'.' || safe[0] == L' ')) safe.erase(0, 1);
  while (!safe.empty() && (safe.back() == L'.' || safe.back() == L' ')) safe.pop_back();
  if (safe.empty()) safe = L"image";
  std::string out;
  for (WCHAR c : safe) {
    std::string one = platform::wide_to_utf8(std::wstring(1, c));
    // Whole characters are added or none, so the cut never splits a UTF-8 sequence. With 247 bytes
    // allowed, two-byte letters stop at 123, or 246 bytes.
    if (out.size() + one.size() > max_bytes) break;
    out += one;
  }
  return out;
}

bool make_hotfolder_file_name(pixbridge_globals *g) {
  if (!title_from_host(g)) title_from_file_name(g);
  std::wstring folder;
  if (read_user_registry_value(L"HotfolderDir", &folder, 1) != 0) {
    complain("no hot folder is set for this user (HotfolderDir), nothing exported");
    return false;
  }
  std::string path = platform::wide_to_utf8(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  // Room is kept for a slash, a name of 255 bytes and the terminator, so with 4096 bytes the
  // folder may have at most 3839.
  if (path.size() + 1 + 255 >= sizeof g->folder || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    complain("the hot folder is not a folder: ", path.c_str());
    *g->result = openErr;
    return false;
  }
  snprintf(g->folder, sizeof g->folder, "%s", path.c_str());
  return true;
}

bool publish_hotfolder_file(pixbridge_globals *g, std::string *published) {
  std::string base = safe_document_file_name(g->document_name, 255 - k_suffix);
  for (int n = 0; n <= 999; ++n) {
    char number[24];
    snprintf(number, sizeof number, "_%03d.tif", n);
    std::string target = std::string(g->folder) + "/" + base + number;
    // never over an earlier file: the rename fails when the name is taken
    if (renameat2(AT_FDCWD, g->temp_path, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      *published = target;
      return true;
    }
    if (errno == EEXIST) continue;
    // EINVAL can mean that the file system does not know RENAME_NOREPLACE. A hard link also
    // refuses a name that is taken, so it serves instead, and the temporary name is removed
    // afterwards.
    if (errno == EINVAL && link(g->temp_path, target.c_str()) == 0) {
      unlink(g->temp_path);
      *published = target;
      return true;
    }
    // This looks at the error left by link, so a taken name leads to the next number on this path
    // too.
    if (errno == EEXIST) continue;
    complain("the file cannot be placed in the hot folder: ", strerror(errno));
    return false;
  }
  complain("the hot folder holds all numbers 000 to 999 of this document; nothing exported: ", base.c_str());
  return false;
}

PIXBRIDGE_EXPORT void PluginMain(int16_t selector, void *parameters, intptr_t *data, int16_t *result) {
  try {
    // Handled before setup_globals because parameters points to an AboutRecord here, not to an
    // ExportRecord.
    if (selector == exportSelectorAbout) {
      auto *about = static_cast<AboutRecord *>(parameters);
      HWND owner = about && about->platformData ? static_cast<PlatformData *>(about->platformData)->hwnd : nullptr;
      MessageBoxW(owner, k_about_text, k_about_title, MB_OK);
      *result = noErr;
      return;
    }
    auto *stuff = static_cast<ExportRecord *>(parameters);
    Handle handle = nullptr;
    pixbridge_globals *g = nullptr;
    if (!setup_globals(data, stuff, result, &handle, &g)) {
      *result = memFullErr;
      return;
    }
    *result = noErr;
    switch (selector) {
      case exportSelectorStart: do_start(g); break;
      // The start call has already done all the work, so a continue call has nothing to write and
      // ends as cancelled.
      case exportSelectorContinue:
        stuff->theRect = VRect{0, 0, 0, 0};
        *result = userCanceledErr;
        break;
      case exportSelectorFinish: do_finish(g); break;
      case exportSelectorPrepare:
        // The limit is only ever lowered: a host offering less than 524288 bytes keeps its own
        // value.
        if (stuff->maxData > 0x80000) stuff->maxData = 0x80000;
        break;
      default: break;
    }
    stuff->handleProcs->unlockProc(handle);
  } catch (...) {
    *result = 1;
  }
}

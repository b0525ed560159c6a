// pixhost: loads an export module (dlopen), offers it an image read from a raw file and
// runs its selectors as an image editor does: prepare, start, continue while the
// plug-in asks for more, finish. What happened goes to standard output, one fact a line.
//
//   pixhost PLUGIN --mode=grey|rgb|cmyk|bitmap|lab --depth=8|16 --planes=N --width=W
//           --height=H --pixels=FILE [--title=UTF8] [--filename=NAME] [--maxdata=N]
//           [--dpi=N] [--profile=FILE] [--abort-at=N] [--play=PATH] [--about]
//
// The raw file holds the host's samples, planes interleaved, rows top down (16-bit
// samples in the machine's order, 0..32768). The exit code is 0 when the start selector
// succeeded, 2 on a usage error, else 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/answers.h"
#include "platform/export_plugin.h"
#include "platform/text.h"

// Plays the host's side of the export interface: main loads the pixels, fills one global
// ExportRecord with the image's geometry and the callback tables, and calls the module's entry
// point with one selector after another. The module names a rectangle and a plane range in that
// record and calls advance_state, which copies those samples into g_request and points the record
// at them. Handles and descriptor tokens are heap records behind pointers, and g_handles counts
// the live handles so that the last line printed shows what was left over. The callbacks take no
// context argument, so they share their state through globals.
struct pi_handle_rec {
  std::vector<char> data;
  int locks = 0;
};
struct pi_read_descriptor_rec {
  std::string path;
  // Set by the first get_key, so that the second call reports the end of the keys.
  bool given = false;
};
struct pi_write_descriptor_rec {
  std::string path;
};

namespace {

struct image {
  int mode = plugInModeRGBColor, depth = 8, planes = 3, width = 0, height = 0;
  // Sample bytes without row padding. main accepts only a file of exactly the size that the
  // geometry gives, and advance_state relies on that when it indexes here.
  std::vector<char> pixels;
} g_image;

ExportRecord g_record;
// Backs g_record.data. Each accepted request refills it, so a pointer kept from an earlier request
// must not be used afterwards.
std::vector<char> g_request;
std::string g_title;
// Keeps an empty title apart from no title: "--title=" still makes the property available.
bool g_title_given = false;
long g_abort_at = -1, g_abort_calls = 0;
long g_requests = 0, g_largest = 0;
int g_progress_done = -1, g_progress_total = -1;
int g_handles = 0;

// The caller owns the result and gives it back through dispose_handle. A size of zero still yields
// a handle that counts, while a negative size yields null.
Handle new_handle(int32_t size) {
  if (size < 0) return nullptr;
  auto *h = new pi_handle_rec;
  h->data.assign(static_cast<size_t>(size), 0);
  g_handles++;
  return h;
}
// Frees the record whatever its lock count is; locks are counted but do not hold back disposal.
void dispose_handle(Handle h) {
  if (!h) return;
  g_handles--;
  delete h;
}
int32_t handle_size(Handle h) { return h ? static_cast<int32_t>(h->data.size()) : 0; }
char *lock_handle(Handle h, BOOL) {
  if (!h) return nullptr;
  h->locks++;
  return h->data.data();
}
void unlock_handle(Handle h) {
  if (h && h->locks > 0) h->locks--;
}

// With --abort-at=2 the first two calls return false and the third and later ones true; 0 aborts
// at the first call. A negative limit stops before the counter is touched.
BOOL test_abort() { return g_abort_at >= 0 && ++g_abort_calls > g_abort_at; }
void progress(int32_t done, int32_t total) {
  g_progress_done = done;
  g_progress_total = total;
}

// Serves one request of the module out of the loaded image. On an error, data and rowBytes keep
// their former values.
OSErr advance_state() {
  const VRect &r = g_record.theRect;
  const int lo = g_record.loPlane, hi = g_record.hiPlane;
  // The rectangle excludes its bottom and right edges, but the plane range includes hiPlane. So
  // bottom may equal the height, while hiPlane must stay below the number of planes.
  if (r.top < 0 || r.left < 0 || r.bottom > g_image.height || r.right > g_image.width || r.top >= r.bottom ||
      r.left >= r.right || lo < 0 || hi >= g_image.planes || lo > hi) {
    printf("bad-request %d %d %d %d planes %d-%d\n", r.top, r.left, r.bottom, r.right, lo, hi);
    return -1;
  }
  const int bytes = g_image.depth == 16 ? 2 : 1, count = hi - lo + 1;
  const long row = long(r.right - r.left) * count * bytes;
  const long total = row * (r.bottom - r.top);
  // Counted before the size check, so a request refused as too large still shows in the final
  // totals.
  g_requests++;
  if (total > g_largest) g_largest = total;
  // The limit is read from the record at each request, so a module that changed maxData is held to
  // its own value.
  if (total > g_record.maxData) {
    printf("request-too-large %ld\n", total);
    return memFullErr;
  }
  g_request.assign(static_cast<size_t>(total), 0);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      // The first plane is added before scaling to bytes. For y 1, x 2, width 10, 4 planes,
      // loPlane 1 and 16 bits: ((10 + 2) * 4 + 1) * 2 = 98.
      const char *from = g_image.pixels.data() + ((size_t(y) * g_image.width + x) * g_image.planes + lo) * bytes;
      char *to = g_request.data() + size_t(y - r.top) * row + size_t(x - r.left) * count * bytes;
      memcpy(to, from, size_t(count) * bytes);
    }
  g_record.data = g_request.data();
  // Rows are packed to the requested rectangle and planes, not to the image's width: 100 pixels of
  // 3 planes at 8 bits give 300.
  g_record.rowBytes = static_cast<int32_t>(row);
  return noErr;
}

// Hands out the title as UTF-16 units without a terminator, so its length comes from the handle's
// size. The new handle is the caller's to dispose of.
OSErr get_property(PIType signature, PIType key, int32_t, intptr_t *, Handle *complex) {
  if (signature != propertySignature || key != propUnicodeTitle || !g_title_given || !complex) return -1;
  std::wstring wide = platform::utf8_to_wide(g_title);
  std::vector<uint16_t> units;
  for (wchar_t c : wide) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u >= 0x10000) {
      // Characters above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D and then 0xDE00.
      units.push_back(static_cast<uint16_t>(0xD800 + ((u - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((u - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(u));
    }
  }
  *complex = new_handle(static_cast<int32_t>(units.size() * 2));
  memcpy((*complex)->data.data(), units.data(), units.size() * 2);
  return noErr;
}

// A descriptor here is nothing but the bytes of a path. They are copied into the token, so the
// handle remains with its owner.
PIReadDescriptor open_read(PIDescriptorHandle descriptor, const DescriptorKeyID *) {
  auto *token = new pi_read_descriptor_rec;
  token->path.assign(descriptor->data.begin(), descriptor->data.end());
  return token;
}
BOOL get_key(PIReadDescriptor token, DescriptorKeyID *key, DescriptorTypeID *type, int32_t *flags) {
  if (token->given) return FALSE;
  token->given = true;
  *key = keyIn;
  *type = typeAlias;
  *flags = 0;
  return TRUE;
}
OSErr get_alias(PIReadDescriptor token, Handle *alias) {
  *alias = new_handle(static_cast<int32_t>(token->path.size()));
  memcpy((*alias)->data.data(), token->path.data(), token->path.size());
  return noErr;
}
OSErr close_read(PIReadDescriptor token) {
  delete token;
  return noErr;
}
PIWriteDescriptor open_write() { return new pi_write_descriptor_rec; }
// The alias is copied and stays the caller's. Keys other than keyIn are ignored, yet still
// answered with success.
OSErr put_alias(PIWriteDescriptor token, DescriptorKeyID key, Handle alias) {
  if (key == keyIn && alias) token->path.assign(alias->data.begin(), alias->data.end());
  return noErr;
}
OSErr close_write(PIWriteDescriptor token, PIDescriptorHandle *descriptor) {
  printf("recorded In %s\n", token->path.c_str());
  if (descriptor) {
    // The old handle goes first, since the slot is overwritten next; a null one is accepted.
    dispose_handle(*descriptor);
    *descriptor = new_handle(static_cast<int32_t>(token->path.size()));
    memcpy((*descriptor)->data.data(), token->path.data(), token->path.size());
  }
  delete token;
  return noErr;
}

// Returns a pointer into the argument itself, just past the prefix. An option with nothing after
// "=" gives an empty string, not null, and so counts as present.
const char *value_of(const char *arg, const char *name) {
  size_t n = strlen(name);
  return strncmp(arg, name, n) == 0 ? arg + n : nullptr;
}

bool read_all(const std::string &path, std::vector<char> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: pixhost PLUGIN --mode= --depth= --planes= --width= --height= --pixels= [options]\n", stderr);
    return 2;
  }
  std::string pixels, filename, profile, play;
  long max_data = 0x7FFFFFFF;
  int dpi = 300;
  bool about = false;
  for (int i = 2; i < argc; ++i) {
    const char *a = argv[i], *v;
    if ((v = value_of(a, "--mode="))) {
      std::string m = v;
      g_image.mode = m == "grey" ? plugInModeGrayScale : m == "rgb" ? plugInModeRGBColor
                   : m == "cmyk" ? plugInModeCMYKColor : m == "bitmap" ? plugInModeBitmap
                   : m == "lab" ? plugInModeLabColor : -1;
      if (g_image.mode < 0) {
        fprintf(stderr, "pixhost: unknown mode %s\n", v);
        return 2;
      }
    } else if ((v = value_of(a, "--depth="))) g_image.depth = atoi(v);
    else if ((v = value_of(a, "--planes="))) g_image.planes = atoi(v);
    else if ((v = value_of(a, "--width="))) g_image.width = atoi(v);
    else if ((v = value_of(a, "--height="))) g_image.height = atoi(v);
    else if ((v = value_of(a, "--pixels="))) pixels = v;
    else if ((v = value_of(a, "--title="))) g_title = v, g_title_given = true;
    else if ((v = value_of(a, "--filename="))) filename = v;
    else if ((v = value_of(a, "--maxdata="))) max_data = atol(v);
    else if ((v = value_of(a, "--dpi="))) dpi = atoi(v);
    else if ((v = value_of(a, "--profile="))) profile = v;
    else if ((v = value_of(a, "--abort-at="))) g_abort_at = atol(v);
    else if ((v = value_of(a, "--play="))) play = v;
    else if (strcmp(a, "--about") == 0) about = true;
    else {
      fprintf(stderr, "pixhost: unknown option %s\n", a);
      return 2;
    }
  }
  // RTLD_NOW resolves the module's functions at once, so a missing one is reported here and not in
  // the middle of a run.
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "pixhost: %s\n", dlerror());
    return 1;
  }
  auto *description = static_cast<const PluginDescription *>(dlsym(library, "PiPL"));
  if (!description || description->kind != pluginKindExport) {
    fprintf(stderr, "pixhost: %s is not an export module\n", argv[1]);
    return 1;
  }
  auto entry = reinterpret_cast<PluginEntryProc>(dlsym(library, description->entryPoint));
  if (!entry) {
    fprintf(stderr, "pixhost: no entry point %s\n", description->entryPoint);
    return 1;
  }
  printf("plugin %s\n", description->name);
  // message boxes of the plug-in come here
  platform::set_answer_provider([](const platform::question &q, platform::answer &out) {
    printf("%s '%s' '%s'\n", q.kind.c_str(), q.title.c_str(), q.text.c_str());
    // Every question gets choice 1 whatever its kind, so a run needs no user.
    out.choice = 1;
    return true;
  });
  PlatformData platform_data{nullptr};
  // The module's own word, handed to each selector in turn. At the end of an export it is disposed
  // of as a handle, so it must be zero or come from new_handle.
  intptr_t data = 0;
  int16_t result = 0;
  // Handled before the pixel file is read, so --about needs no image options.
  if (about) {
    AboutRecord record{&platform_data};
    entry(exportSelectorAbout, &record, &data, &result);
    printf("about %d\n", result);
    return result == noErr ? 0 : 1;
  }
  const int bytes = g_image.depth == 16 ? 2 : 1;
  if (!read_all(pixels, &g_image.pixels) ||
      g_image.pixels.size() != size_t(g_image.width) * g_image.height * g_image.planes * bytes) {
    fprintf(stderr, "pixhost: %s does not hold a %dx%d image of %d planes\n", pixels.c_str(), g_image.width,
            g_image.height, g_image.planes);
    return 2;
  }
  // In these four tables the second number matches the count of procedures after it; keep both in
  // step when adding one. The record only points at them, so they must outlive the last selector.
  HandleProcs handle_procs{1, 5, new_handle, dispose_handle, handle_size, lock_handle, unlock_handle};
  PropertyProcs property_procs{1, 1, get_property};
  ReadDescriptorProcs read_procs{1, 4, open_read, close_read, get_key, get_alias};
  WriteDescriptorProcs write_procs{1, 3, open_write, close_write, put_alias};
  PIDescriptorParameters descriptor{1, 0, 1, nullptr, &write_procs, &read_procs};
  if (!play.empty()) {
    descriptor.descriptor = new_handle(static_cast<int32_t>(play.size()));
    memcpy(descriptor.descriptor->data.data(), play.data(), play.size());
  }
  std::vector<char> icc;
  Handle icc_handle = nullptr;
  if (!profile.empty()) {
    if (!read_all(profile, &icc)) {
      fprintf(stderr, "pixhost: cannot read %s\n", profile.c_str());
      return 2;
    }
    icc_handle = new_handle(static_cast<int32_t>(icc.size()));
    memcpy(icc_handle->data.data(), icc.data(), icc.size());
  }
  ExportRecord &r = g_record;
  r = ExportRecord{};
  r.serialNumber = 0;
  r.abortProc = test_abort;
  r.progressProc = progress;
  r.maxData = static_cast<int32_t>(max_data);
  r.imageMode = static_cast<int16_t>(g_image.mode);
  r.imageSize = VPoint{g_image.height, g_image.width};
  r.depth = static_cast<int16_t>(g_image.depth);
  r.planes = static_cast<int16_t>(g_image.planes);
  // Resolution is 16.16 fixed point: 300 becomes 19660800.
  r.imageHRes = r.imageVRes = dpi << 16;
  // the document's file, in the ANSI code page, length first
  int n = filename.empty() ? 0 : WideCharToMultiByte(CP_ACP, 0, platform::utf8_to_wide(filename).c_str(), -1,
                                                      reinterpret_cast<char *>(r.filename + 1), 255, nullptr, nullptr);
  // The converted length includes the terminator: "a.psd" returns 6 and stores 5. A failed
  // conversion returns 0 and leaves an empty name.
  r.filename[0] = static_cast<unsigned char>(n > 0 ? n - 1 : 0);
  r.handleProcs = &handle_procs;
  r.advanceState = advance_state;
  r.propertyProcs = &property_procs;
  r.descriptorParameters = &descriptor;
  r.iCCprofileData = icc_handle;
  r.iCCprofileSize = static_cast<int32_t>(icc.size());
  r.platformData = &platform_data;

  entry(exportSelectorPrepare, &r, &data, &result);
  printf("prepare %d maxdata %d\n", result, r.maxData);
  // Kept apart from result, which the later selectors overwrite.
  int16_t started = 0;
  if (result == noErr) {
    entry(exportSelectorStart, &r, &data, &result);
    started = result;
    printf("start %d\n", result);
    int rounds = 0;
    // An empty rectangle is the module's sign that it is done; the limit of 1000 rounds ends a run
    // whose rectangle never empties.
    while (result == noErr && r.theRect.bottom > r.theRect.top && r.theRect.right > r.theRect.left && rounds++ < 1000) {
      entry(exportSelectorContinue, &r, &data, &result);
      printf("continue %d\n", result);
    }
    // Tests started and not result, so a module whose continue failed still gets its finish call.
    if (started == noErr) {
      entry(exportSelectorFinish, &r, &data, &result);
      printf("finish %d\n", result);
    }
  }
  printf("requests %ld largest %ld\n", g_requests, g_largest);
  if (g_progress_total >= 0) printf("progress %d of %d\n", g_progress_done, g_progress_total);
  // the plug-in's own data stays with the host until the host lets it go
  dispose_handle(reinterpret_cast<Handle>(data));
  dispose_handle(descriptor.descriptor);
  dispose_handle(icc_handle);
  // Printed after the host's own handles are gone, so a number above zero counts handles that
  // nobody disposed of.
  printf("handles left %d\n", g_handles);
  return result == noErr && started == noErr ? 0 : 1;
}

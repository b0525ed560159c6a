// The print-ticket provider of the emulated driver: print capabilities come from the
// queue's capabilities document; tickets and DEVMODEs convert through the driver's
// DEVMODE encoding of the features, with the printer default as the base. Memory
// streams and BSTR as the provider's callers need them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <tinyxml2.h>

#include "platform/spool_device.h"
#include "platform/spool_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// A growable in-memory stream, counted by reference and created with one reference that belongs to
// the creator. The position is kept apart from the data and may lie beyond its end, which Read and
// Write both allow for.
class memory_stream : public IStream {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG r = --refs;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
    if (!buffer && count) return E_POINTER;
    // A position beyond the end, after a Seek or a shrinking SetSize, counts as nothing left
    // instead of wrapping the unsigned subtraction.
    size_t avail = pos < data.size() ? data.size() - pos : 0;
    size_t n = count < avail ? count : avail;
    if (n) memcpy(buffer, data.data() + pos, n);
    pos += n;
    if (read) *read = static_cast<ULONG>(n);
    // A short read is S_FALSE, which still passes as success, so callers must look at the count to
    // find the end.
    return n < count ? S_FALSE : S_OK;
  }
  HRESULT Write(const void *buffer, ULONG count, ULONG *written) override {
    if (!buffer && count) return E_POINTER;
    // Writing beyond the end first fills the gap with zero bytes: with 3 bytes of data and
    // position 5, bytes 3 and 4 become zero.
    if (pos > data.size()) data.resize(pos);
    if (pos + count > data.size()) data.resize(pos + count);
    if (count) memcpy(data.data() + pos, buffer, count);
    pos += count;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override {
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(pos)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(data.size()) : -1;
    // An unknown origin leaves the base at -1 and is refused. A move to before the start is
    // refused below, and in both cases the position stays as it was.
    if (base < 0) return STG_E_INVALIDFUNCTION;
    int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    pos = static_cast<size_t>(to);
    if (position) position->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    // The position is not moved, so whoever shortens the stream must seek before writing, as
    // write_stream does.
    data.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT Stat(STATSTG *stat, DWORD flags) override {
    (void)flags;
    if (!stat) return E_POINTER;
    // The stream has no name, so the caller gets nothing to free.
    stat->pwcsName = nullptr;
    stat->type = 2;  // a stream
    stat->cbSize.QuadPart = data.size();
    return S_OK;
  }
  std::string data;

 private:
  ULONG refs = 1;
  size_t pos = 0;
};

// Rewinds first, so the text is read whole wherever the caller left the position. The loop stops
// on a count of 0 and not on S_FALSE, because the last part of the data usually arrives with
// S_FALSE.
std::string read_stream(IStream *s) {
  std::string out;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (FAILED(s->Seek(zero, STREAM_SEEK_SET, nullptr))) return out;
  char buf[4096];
  for (;;) {
    ULONG n = 0;
    if (FAILED(s->Read(buf, sizeof buf, &n)) || n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Replaces the stream's content. Emptying it drops the tail of a longer old text, and the seek is
// needed because the old position would otherwise leave a gap of zeros in front. The position ends
// after the text, so a reader has to rewind.
HRESULT write_stream(IStream *s, const std::string &text) {
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  s->SetSize(zero);
  LARGE_INTEGER start;
  start.QuadPart = 0;
  s->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG written = 0;
  return s->Write(text.data(), static_cast<ULONG>(text.size()), &written);
}

constexpr uint32_t kProviderMagic = 0x50545056;  // "PTPV"

}  // namespace

// The handle keeps the printer's name and not its data: each conversion looks the printer up
// again, and so works with its present settings and notices when it has gone.
struct platform_ptprovider {
  uint32_t magic;
  std::string printer;
};

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL delete_on_release, IStream **stream) {
  (void)delete_on_release;
  if (!stream) return E_POINTER;
  *stream = nullptr;
  // Only a stream with its own memory is offered; a caller's memory block is refused. The caller
  // owns the one reference of the new stream.
  if (global) return E_INVALIDARG;
  *stream = new memory_stream();
  return S_OK;
}

// A BSTR keeps its length in front of the text.
BSTR SysAllocString(const WCHAR *text) {
  if (!text) return nullptr;
  size_t n = wcslen(text);
  // Eight bytes are kept in front of the text although the length fills only four; SysFreeString
  // and SysStringLen step back by the same eight. With a four-byte WCHAR, "ab" takes 8 + 12 bytes
  // and stores the length 8.
  auto *block = static_cast<uint32_t *>(malloc(sizeof(uint64_t) + (n + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  block[0] = static_cast<uint32_t>(n * sizeof(WCHAR));
  WCHAR *out = reinterpret_cast<WCHAR *>(reinterpret_cast<char *>(block) + sizeof(uint64_t));
  memcpy(out, text, (n + 1) * sizeof(WCHAR));
  return out;
}

void SysFreeString(BSTR text) {
  if (text) free(reinterpret_cast<char *>(text) - sizeof(uint64_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  // The stored length is in bytes without the terminator, so it is divided to give characters: 8 /
  // 4 = 2 for "ab".
  return *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(text) - sizeof(uint64_t)) / sizeof(WCHAR);
}

static platform_ptprovider *provider_of(HPTPROVIDER p) { return p && p->magic == kProviderMagic ? p : nullptr; }

static void set_error(BSTR *error, const char *text) {
  // The caller owns the string and must release it with SysFreeString.
  if (error) *error = SysAllocString(platform::utf8_to_wide(text).c_str());
}

HRESULT PTOpenProvider(LPCWSTR printer, DWORD version, HPTPROVIDER *provider) {
  if (!provider) return E_POINTER;
  *provider = nullptr;
  // Version 1 is the only interface version accepted. The result is already null here, so no
  // failure below leaves a stale handle with the caller.
  if (!printer || version != 1) return E_INVALIDARG;
  platform::spool_printer pr;
  if (!platform::lookup_printer(platform::wide_to_utf8(printer), pr)) return E_INVALIDARG;
  // an older driver has no print-ticket provider: its callers go the GDI way
  if (!pr.print_tickets) return E_NOTIMPL;
  *provider = new platform_ptprovider{kProviderMagic, pr.name};
  return S_OK;
}

HRESULT PTCloseProvider(HPTPROVIDER provider) {
  platform_ptprovider *p = provider_of(provider);
  if (!p) return E_INVALIDARG;
  p->magic = 0;
  delete p;
  return S_OK;
}

HRESULT PTGetPrintCapabilities(HPTPROVIDER provider, IStream *ticket, IStream *capabilities, BSTR *error) {
  (void)ticket;
  // Cleared before the checks, so the caller can look at the error text after any outcome.
  if (error) *error = nullptr;
  platform_ptprovider *p = provider_of(provider);
  if (!p || !capabilities) return E_INVALIDARG;
  platform::spool_printer pr;
  if (!platform::lookup_printer(p->printer, pr)) {
    set_error(error, "the printer no longer exists");
    return E_FAIL;
  }
  return write_stream(capabilities, pr.capabilities.empty() ? platform::spool_default_capabilities()
                                                            : pr.capabilities);
}

HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG devmode_size, PDEVMODEW devmode,
                                      EPrintTicketScope scope, IStream *ticket) {
  (void)scope;
  platform_ptprovider *p = provider_of(provider);
  // The order matters: dmSize and dmDriverExtra may be read only once the block is known to hold a
  // whole DEVMODEW. Then the public and driver parts together must fit in the size given.
  if (!p || !ticket || !devmode || devmode_size < sizeof(DEVMODEW) ||
      devmode_size < static_cast<ULONG>(devmode->dmSize) + devmode->dmDriverExtra)
    return E_INVALIDARG;
  platform::spool_printer pr;
  if (!platform::lookup_printer(p->printer, pr)) return E_FAIL;
  // a foreign DEVMODE is taken as far as the driver understands it
  std::string dm = platform::devmode_default(pr);
  // work points into the bytes of dm, so dm must not be resized or reassigned while work is in
  // use.
  DEVMODEW *work = reinterpret_cast<DEVMODEW *>(dm.data());
  // The raw copy takes dm.size() bytes from the caller's block, so it is made only for a DEVMODE
  // that devmode_fits accepts; others are merged over the printer default.
  if (platform::devmode_fits(pr, devmode)) memcpy(dm.data(), devmode, dm.size());
  else platform::devmode_merge(pr, work, devmode);
  platform::caps_model caps = platform::caps_of(pr);
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  tinyxml2::XMLElement *root = doc.NewElement("psf:PrintTicket");
  root->SetAttribute("xmlns:psf", "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework");
  root->SetAttribute("xmlns:psk", "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords");
  root->SetAttribute("version", "1");
  doc.InsertEndChild(root);
  for (int f = 0; f < platform::FEAT_COUNT; ++f) {
    // A feature without options is left out, which also keeps the index below from reaching into
    // an empty list.
    if (!caps.present[f] || caps.options[f].empty()) continue;
    int pos = platform::devmode_feature(work, f, caps);
    // A feature with no known setting in the DEVMODE is written with its first option.
    if (pos < 0) pos = 0;
    tinyxml2::XMLElement *feature = doc.NewElement("psf:Feature");
    feature->SetAttribute("name", platform::spool_feature_name(f));
    tinyxml2::XMLElement *option = doc.NewElement("psf:Option");
    option->SetAttribute("name", caps.options[f][static_cast<size_t>(pos)].name.c_str());
    feature->InsertEndChild(option);
    root->InsertEndChild(feature);
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return write_stream(ticket, printer.CStr());
}

// Starts from the printer default and applies the features the ticket names, so whatever the
// ticket leaves out keeps its default. The outputs are cleared before the arguments are checked,
// so every failure hands back null and size 0. On success the caller owns the block and releases
// it with PTReleaseMemory.
HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream *ticket, EDefaultDevmodeType base,
                                      EPrintTicketScope scope, ULONG *devmode_size, PDEVMODEW *devmode,
                                      BSTR *error) {
  (void)base;
  (void)scope;
  if (error) *error = nullptr;
  if (devmode) *devmode = nullptr;
  if (devmode_size) *devmode_size = 0;
  platform_ptprovider *p = provider_of(provider);
  if (!p || !ticket || !devmode || !devmode_size) return E_INVALIDARG;
  platform::spool_printer pr;
  if (!platform::lookup_printer(p->printer, pr)) {
    set_error(error, "the printer no longer exists");
    return E_FAIL;
  }
  std::string text = read_stream(ticket);
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement *root = nullptr;
  // tinyxml2 does not resolve namespaces, so the elements are found by their literal "psf:"
  // prefix, the one PTConvertDevModeToPrintTicket writes.
  if (doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS) root = doc.FirstChildElement("psf:PrintTicket");
  if (!root) {
    set_error(error, "the print ticket is not well-formed");
    return E_PRINTTICKET_FORMAT;
  }
  // both bases are the printer default here: the emulated queues keep no per-user default
  std::string dm = platform::devmode_default(pr);
  DEVMODEW *work = reinterpret_cast<DEVMODEW *>(dm.data());
  platform::caps_model caps = platform::caps_of(pr);
  for (auto *f = root->FirstChildElement("psf:Feature"); f; f = f->NextSiblingElement("psf:Feature")) {
    const char *fname = f->Attribute("name");
    auto *opt = f->FirstChildElement("psf:Option");
    const char *oname = opt ? opt->Attribute("name") : nullptr;
    // Only the first option of a feature counts; a feature without a name or a named option is
    // passed over, and one the driver does not know matches nothing below.
    if (!fname || !oname) continue;
    for (int k = 0; k < platform::FEAT_COUNT; ++k) {
      if (strcmp(fname, platform::spool_feature_name(k)) != 0) continue;
      for (size_t i = 0; i < caps.options[k].size(); ++i)
        if (caps.options[k][i].name == oname) {
          // The DEVMODE takes the option's position in the capabilities list, not its name. An
          // option missing from the list changes nothing.
          platform::devmode_set_feature(work, k, caps, static_cast<int>(i));
          break;
        }
    }
  }
  // the driver takes borderless printing only on the papers it can print so
  int size = platform::devmode_feature(work, platform::FEAT_MEDIASIZE, caps);
  int border = platform::devmode_feature(work, platform::FEAT_BORDERLESS, caps);
  if (size >= 0 && border >= 0 && !caps.options[platform::FEAT_MEDIASIZE][static_cast<size_t>(size)].borderless &&
      caps.options[platform::FEAT_BORDERLESS][static_cast<size_t>(border)].name == "psk:Borderless")
    for (size_t i = 0; i < caps.options[platform::FEAT_BORDERLESS].size(); ++i)
      if (caps.options[platform::FEAT_BORDERLESS][i].name != "psk:Borderless") {
        // Falls back to the first option that is not borderless; if the list has no other, the
        // setting stays.
        platform::devmode_set_feature(work, platform::FEAT_BORDERLESS, caps, static_cast<int>(i));
        break;
      }
  // The result needs its own malloc block, since dm ends with this call and PTReleaseMemory uses
  // free.
  void *out = malloc(dm.size());
  if (!out) return E_OUTOFMEMORY;
  memcpy(out, dm.data(), dm.size());
  *devmode = static_cast<PDEVMODEW>(out);
  *devmode_size = static_cast<ULONG>(dm.size());
  return S_OK;
}

HRESULT PTReleaseMemory(void *buffer) {
  free(buffer);
  return S_OK;
}

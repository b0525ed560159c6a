/*
 * Talks to the Windows print ticket provider and keeps its XML in parsed documents. openPrinter
 * comes first, since the conversions give up without a provider; getCapabilitiesFeatureList then
 * fills cap_doc and the flat feature list, and DevmodeToTicket fills ticket_doc. Options are read
 * and changed in ticket_doc, and TicketToDevmodeCopy turns that document back into a DEVMODE, so
 * an edit takes effect through that call. Option names and the feature list are handed out as
 * pointers into the object and must be used before the data behind them is rebuilt.
 */
#include "core/os/ticket.h"

#include <cstdio>
#include <cstring>

#include "core/os/core.h"
#include "core/os/files.h"

// The provider is linked in directly on this platform; on Windows it is prntvpt.dll,
// whose functions are taken by ordinal (2, 4, 6, 8, 9, 10).

ticket_class::ticket_class()
    : provider(nullptr),
      ticket_stream(nullptr),
      cap_stream(nullptr),
      open_result(S_OK),
      cap_doc(true, tinyxml2::PRESERVE_WHITESPACE),
      ticket_doc(true, tinyxml2::PRESERVE_WHITESPACE),
      feature_list(nullptr),
      feature_used(0),
      feature_capacity(0),
      ticket_text(nullptr) {}

ticket_class::~ticket_class() { close(); }

// Returns 0 or -1. A provider that is already open is closed first, so the object can move on to
// another printer; streams, documents and lists of the previous printer stay until they are
// refilled or released.
int ticket_class::openPrinter(const WCHAR *printer) {
  if (provider) {
    PTCloseProvider(provider);
    provider = nullptr;
  }
  HRESULT hr = PTOpenProvider(printer, 1, &provider);
  if (FAILED(hr)) {
    open_result = hr;
    provider = nullptr;
    return -1;
  }
  return 0;
}

// Rewinds the stream, copies it into a temporary terminated buffer and parses that. Negative
// results come from here (-2 when the size is 0 or cannot be read, -6 for too much data or no
// memory); other non-zero results are tinyxml2's error codes.
int ticket_class::read_stream_into(IStream *stream, tinyxml2::XMLDocument *doc) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The provider has just written the stream, so its position is at the end; without the seek Read
  // would deliver nothing.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  STATSTG st;
  if (FAILED(stream->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart == 0) return -2;
  if (st.cbSize.QuadPart > 0x7FFFFFF0ull) return -6;
  uint32_t size = static_cast<uint32_t>(st.cbSize.QuadPart);
  char *text = static_cast<char *>(g_support->newmem(size + 1, "ticket_class::read (stream text)"));
  if (!text) return -6;
  ULONG got = 0;
  stream->Read(text, size, &got);
  text[got] = 0;
  int rc = doc->Parse(text, got);
  g_support->memfree(text);
  return rc;
}

// Sets *out only once the capabilities have been parsed; a failure before that may be -1, a
// failing HRESULT or a parser error. The list belongs to the object: a rebuild may move it and
// close() frees it, so callers must not free it.
int ticket_class::getCapabilitiesFeatureList(char **out) {
  if (!provider) return -1;
  if (cap_stream) cap_stream->Release();
  cap_stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &cap_stream);
  if (FAILED(hr)) return hr;
  BSTR error = nullptr;
  hr = PTGetPrintCapabilities(provider, nullptr, cap_stream, &error);
  if (error) SysFreeString(error);
  if (FAILED(hr)) return hr;
  int rc = read_stream_into(cap_stream, &cap_doc);
  if (rc != 0) return rc;
  // unnamed options are known by their number within the feature
  if (tinyxml2::XMLElement *root = cap_doc.FirstChildElement("psf:PrintCapabilities")) {
    for (auto *f = root->FirstChildElement("psf:Feature"); f; f = f->NextSiblingElement("psf:Feature")) {
      if (!f->Attribute("name")) continue;
      int count = 0;
      // The count runs over named and unnamed options alike, so among A, an unnamed one and B the
      // second is named "2". The name is put into cap_doc itself, which lets cap_option_value find
      // the option later by the same name the list shows.
      for (auto *o = f->FirstChildElement("psf:Option"); o; o = o->NextSiblingElement("psf:Option")) {
        ++count;
        if (!o->Attribute("name")) {
          char num[16];
          snprintf(num, sizeof num, "%d", count);
          o->SetAttribute("name", num);
        }
      }
    }
  }
  rc = build_feature_list(&cap_doc);
  if (out) *out = feature_list;
  return rc;
}

// Appends the text with its terminator and keeps one more zero behind it, outside feature_used, so
// the buffer is a closed list after each successful call. The next string overwrites that extra
// zero.
int ticket_class::append_feature_string(const char *text) {
  uint32_t len = static_cast<uint32_t>(strlen(text));
  // Room is needed for the text, its terminator and the closing zero. With 2040 of 2048 bytes
  // used, a text of 10 characters needs 12 but finds 8, so the buffer grows by its own size to
  // 4096. A text needing more than the present capacity sets the growth itself.
  if (!feature_list || feature_capacity - feature_used < len + 2) {
    uint32_t need = len + 2;
    uint32_t grow = feature_list ? (need > feature_capacity ? need : feature_capacity) : 2048;
    if (grow < need) grow = need;
    char *bigger = static_cast<char *>(g_support->newmem(feature_capacity + grow, "ticket_class::build (feature list)"));
    if (!bigger) return -1;
    memset(bigger, 0, feature_capacity + grow);
    if (feature_list) {
      memcpy(bigger, feature_list, feature_used);
      g_support->memfree(feature_list);
    }
    feature_list = bigger;
    feature_capacity += grow;
  }
  memcpy(feature_list + feature_used, text, len + 1);
  feature_used += len + 1;
  feature_list[feature_used] = 0;
  return 0;
}

// Writes the features as zero-terminated strings one after another. From capabilities come the
// feature, its named options and an empty string, as in F, A, B, ""; from a ticket come just the
// feature and its first named option. Features without a name or without named options are left
// out.
int ticket_class::build_feature_list(tinyxml2::XMLDocument *doc) {
  feature_used = 0;
  if (feature_list) feature_list[0] = 0;
  bool ticket_form = true;
  tinyxml2::XMLElement *root = doc->FirstChildElement("psf:PrintTicket");
  if (!root) {
    ticket_form = false;
    root = doc->FirstChildElement("psf:PrintCapabilities");
  }
  if (!root) return -1;
  if (append_feature_string("") != 0) return -1;  // makes sure the buffer exists
  // The empty string was needed only for its allocation; going back to 0 lets the first feature
  // start at the front, where an empty string would end the list.
  feature_used = 0;
  for (auto *f = root->FirstChildElement("psf:Feature"); f; f = f->NextSiblingElement("psf:Feature")) {
    const char *fname = f->Attribute("name");
    if (!fname) continue;
    const char *names[1023];
    int count = 0;
    for (auto *o = f->FirstChildElement("psf:Option"); o && count < 1023; o = o->NextSiblingElement("psf:Option")) {
      const char *oname = o->Attribute("name");
      if (oname) names[count++] = oname;
    }
    if (count == 0) continue;
    if (append_feature_string(fname) != 0) return -1;
    if (ticket_form) {
      if (append_feature_string(names[0]) != 0) return -1;
    } else {
      for (int i = 0; i < count; ++i)
        if (append_feature_string(names[i]) != 0) return -1;
      if (append_feature_string("") != 0) return -1;
    }
  }
  return 0;
}

// The size handed to the provider comes from the DEVMODE's own header, public part plus driver
// part, so both fields must match the memory behind devmode. ticket_doc is parsed anew, which
// drops earlier edits and the names getFeatureOption gave out.
int ticket_class::DevmodeToTicket(DEVMODEW *devmode, int length) {
  (void)length;
  if (!provider) return -1;
  if (ticket_stream) ticket_stream->Release();
  ticket_stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &ticket_stream);
  if (FAILED(hr)) return hr;
  hr = PTConvertDevModeToPrintTicket(provider, static_cast<ULONG>(devmode->dmSize) + devmode->dmDriverExtra, devmode,
                                     kPTDocumentScope, ticket_stream);
  if (FAILED(hr)) return hr;
  return read_stream_into(ticket_stream, &ticket_doc);
}

int ticket_class::TicketToDevmodeCopy(DEVMODEW **devmode, ULONG *length, BSTR *error_message) {
  // This check comes first so that *error_message is null on the later early returns and the
  // caller can test it without having set it.
  if (!error_message) return -12;
  *error_message = nullptr;
  if (!devmode) return -10;
  if (!length) return -11;
  if (!provider) return -1;
  if (!ticket_stream) return -2;
  tinyxml2::XMLPrinter printer;
  ticket_doc.Print(&printer);
  size_t size = static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
  char *text = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(size + 1), "ticket_class::to_devmode (text)"));
  if (!text) return -6;
  memcpy(text, printer.CStr(), size + 1);
  IStream *stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
    g_support->memfree(text);
    return -3;
  }
  ULONG written = 0;
  stream->Write(text, static_cast<ULONG>(size), &written);
  g_support->memfree(text);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Settings the ticket does not name are taken from the printer's default DEVMODE. The provider
  // allocates the result, so the caller gives it back with PTReleaseMemory, and frees the error
  // text with SysFreeString.
  HRESULT hr = PTConvertPrintTicketToDevMode(provider, stream, kPrinterDefaultDevmode, kPTDocumentScope, length,
                                             devmode, error_message);
  stream->Release();
  return FAILED(hr) ? -5 : 0;
}

static tinyxml2::XMLElement *find_feature(tinyxml2::XMLElement *root, const char *feature) {
  for (auto *f = root->FirstChildElement("psf:Feature"); f; f = f->NextSiblingElement("psf:Feature")) {
    const char *name = f->Attribute("name");
    if (name && strcmp(name, feature) == 0) return f;
  }
  return nullptr;
}

int ticket_class::getFeatureOption(const char *feature, const char **option) {
  tinyxml2::XMLElement *root = ticket_doc.FirstChildElement("psf:PrintTicket");
  if (!root) return -1;
  tinyxml2::XMLElement *f = find_feature(root, feature);
  if (!f) return -2;
  tinyxml2::XMLElement *o = f->FirstChildElement("psf:Option");
  const char *name = o ? o->Attribute("name") : nullptr;
  if (!name) return -1;
  if (option) *option = name;
  return 0;
}

// Changes the name of an option that is already there and adds neither feature nor option, so a
// feature absent from the ticket gives -2. Only ticket_doc changes; ticket_stream keeps the XML as
// the provider wrote it.
int ticket_class::setTicketFeature(const char *feature, const char *option) {
  tinyxml2::XMLElement *root = ticket_doc.FirstChildElement("psf:PrintTicket");
  if (!root) return -1;
  tinyxml2::XMLElement *f = find_feature(root, feature);
  if (!f) return -2;
  tinyxml2::XMLElement *o = f->FirstChildElement("psf:Option");
  if (!o) return -1;
  o->SetAttribute("name", option);
  return 0;
}

// Walks down from feature to option to property, each found by its name, and the code tells where
// the walk stopped: -100 no capabilities, -1 no feature, -2 no option, -3 no property, -4 neither
// value nor parameter reference. A psf:Value without text gives an empty string.
int ticket_class::cap_option_value(const char *feature, const char *option, const char *element,
                                   const char *property, const char **value) {
  tinyxml2::XMLElement *root = cap_doc.FirstChildElement("psf:PrintCapabilities");
  if (!root) return -100;
  tinyxml2::XMLElement *f = find_feature(root, feature);
  if (!f) return -1;
  tinyxml2::XMLElement *o = f->FirstChildElement("psf:Option");
  for (; o; o = o->NextSiblingElement("psf:Option")) {
    const char *name = o->Attribute("name");
    if (name && strcmp(name, option) == 0) break;
  }
  if (!o) return -2;
  tinyxml2::XMLElement *p = o->FirstChildElement(element);
  for (; p; p = p->NextSiblingElement(element)) {
    const char *name = p->Attribute("name");
    if (name && strcmp(name, property) == 0) break;
  }
  if (!p) return -3;
  if (tinyxml2::XMLElement *v = p->FirstChildElement("psf:Value")) {
    if (value) *value = v->GetText() ? v->GetText() : "";
    return 0;
  }
  if (tinyxml2::XMLElement *r = p->FirstChildElement("psf:ParameterRef")) {
    if (value) *value = r->Attribute("name") ? r->Attribute("name") : "";
    return 0;
  }
  return -4;
}

int ticket_class::getCapOptionProperty(const char *feature, const char *option, const char *property,
                                       const char **value) {
  return cap_option_value(feature, option, "psf:Property", property, value);
}

int ticket_class::getCapOptionScoredProperty(const char *feature, const char *option, const char *property,
                                             const char **value) {
  return cap_option_value(feature, option, "psf:ScoredProperty", property, value);
}

static tinyxml2::XMLElement *named_child(tinyxml2::XMLElement *node, const char *element, const char *name) {
  if (!node || !name) return nullptr;
  for (auto *p = node->FirstChildElement(element); p; p = p->NextSiblingElement(element)) {
    const char *n = p->Attribute("name");
    if (n && strcmp(n, name) == 0) return p;
  }
  return nullptr;
}

tinyxml2::XMLElement *ticket_class::getProperty(tinyxml2::XMLElement *node, const char *name) {
  if (!node) node = cap_doc.FirstChildElement("psf:PrintCapabilities");
  return named_child(node, "psf:Property", name);
}

int ticket_class::getPropertyValue(tinyxml2::XMLElement *node, const char *name, const char **value) {
  if (!node && !cap_doc.FirstChildElement("psf:PrintCapabilities")) return -100;
  tinyxml2::XMLElement *p = getProperty(node, name);
  if (!p) return -3;
  if (tinyxml2::XMLElement *v = p->FirstChildElement("psf:Value")) {
    if (value) *value = v->GetText() ? v->GetText() : "";
    return 0;
  }
  for (auto *r = p->FirstChildElement("psf:ParameterRef"); r; r = r->NextSiblingElement("psf:ParameterRef"))
    if (const char *n = r->Attribute("name")) {
      if (value) *value = n;
      return 0;
    }
  return -4;
}

tinyxml2::XMLElement *ticket_class::getParameterDef(const char *name) {
  return named_child(cap_doc.FirstChildElement("psf:PrintCapabilities"), "psf:ParameterDef", name);
}

// Prints the ticket with its edits into a buffer the object owns. Each call frees the buffer of
// the one before, so an earlier pointer must not be kept.
int ticket_class::get_ticket_text(const char **text) {
  tinyxml2::XMLPrinter printer;
  ticket_doc.Print(&printer);
  size_t size = static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() : 1);
  if (ticket_text) g_support->memfree(ticket_text);
  ticket_text = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(size), "ticket_class::get_ticket_text"));
  if (!ticket_text) return -1;
  memcpy(ticket_text, printer.CStr() ? printer.CStr() : "", size);
  ticket_text[size - 1] = 0;
  if (text) *text = ticket_text;
  return 0;
}

// A value of 1 selects the capabilities, other values the ticket. The bytes are those the provider
// wrote, without edits to ticket_doc or the option numbers added to cap_doc.
int ticket_class::write_stream_file(int which, const char *path) {
  IStream *stream = which == 1 ? cap_stream : ticket_stream;
  if (!stream || !path) return -1;
  FILE *f = replace_with_new_file(path);
  if (!f) return -1;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char chunk[1024];
  for (;;) {
    ULONG n = 0;
    if (FAILED(stream->Read(chunk, sizeof chunk, &n)) || n == 0) break;
    fwrite(chunk, 1, n, f);
  }
  fclose(f);
  return 0;
}

// Each pointer is cleared after its release, so close() may run twice, as it does when it is
// called before the destructor. The parsed documents are not emptied; only streams, provider and
// buffers go.
void ticket_class::close() {
  if (ticket_stream) ticket_stream->Release();
  ticket_stream = nullptr;
  if (cap_stream) cap_stream->Release();
  cap_stream = nullptr;
  if (provider) PTCloseProvider(provider);
  provider = nullptr;
  if (feature_list && g_support) g_support->memfree(feature_list);
  feature_list = nullptr;
  feature_used = feature_capacity = 0;
  if (ticket_text && g_support) g_support->memfree(ticket_text);
  ticket_text = nullptr;
}

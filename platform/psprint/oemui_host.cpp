/*
 * Loads a printer driver's OEM-UI plug-in as a COM server and plays the driver for it. The host
 * finds the plug-in through the queue's driver files, loads it and publishes two objects that
 * answer from the PPD: a UI core that holds the current options and checks constraints, and a
 * helper that reads a DEVMODE. The plug-in's private DEVMODE part and the document events then
 * pass through the host. A document sheet gives the plug-in a callback for adding pages to a
 * property sheet frame; close it before the host, since closing it may still call the plug-in.
 */
#include "platform/psprint/oemui_host.h"

#include <cups/ppd.h>
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <set>

#include "platform/psprint/psprint.h"
#include "platform/text.h"

namespace platform {

namespace {

// The PPD that both driver objects answer from.
struct ppd_holder {
  ppd_file_t *ppd = nullptr;
  explicit ppd_holder(const std::string &path) : ppd(ppdOpenFile(path.c_str())) {}
  ~ppd_holder() {
    if (ppd) ppdClose(ppd);
  }
  ppd_option_t *option(LPCSTR keyword) const { return ppd && keyword ? ppdFindOption(ppd, keyword) : nullptr; }
};

// The display name of a feature or of one of its options.
const char *display_name(const ppd_holder &p, LPCSTR feature, LPCSTR option) {
  // Null for a feature or option the PPD does not have, which callers turn into an invalid
  // argument; an entry without a display text shows its keyword.
  ppd_option_t *o = p.option(feature);
  if (!o) return nullptr;
  if (!option) return o->text[0] ? o->text : o->keyword;
  ppd_choice_t *c = ppdFindChoice(o, option);
  return c ? (c->text[0] ? c->text : c->choice) : nullptr;
}

// A multi-string ("a\0b\0\0") into a caller's buffer.
HRESULT put_list(const std::vector<std::string> &items, LPSTR out, DWORD size, DWORD *needed) {
  // The items "A4" and "Duplex" pack to 3 + 7 + 1 = 11 bytes, and an empty list to 1. The size is
  // reported before the buffer is checked, so a caller can ask with no buffer, take E_OUTOFMEMORY
  // and call again.
  std::string packed;
  for (const auto &i : items) packed += i + '\0';
  packed += '\0';
  if (needed) *needed = static_cast<DWORD>(packed.size());
  if (!out || size < packed.size()) return E_OUTOFMEMORY;
  memcpy(out, packed.data(), packed.size());
  return S_OK;
}

// The reference count and interface query that both driver objects share.
template <typename Interface, const IID &Id>
class driver_object : public Interface {
 public:
  ULONG references() const { return refs_; }
  HRESULT QueryInterface(REFIID riid, void **object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Id)) {
      *object = static_cast<Interface *>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    // The count is kept in n because destroy frees the object and refs_ with it.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) destroy();
    return static_cast<ULONG>(n);
  }

 protected:
  // The concrete class deletes itself here, as its destructor is private; an object therefore ends
  // through its last Release and not through a delete elsewhere.
  virtual void destroy() = 0;

 private:
  volatile LONG refs_ = 1;
};

// The driver's own features, which it reads and sets like the PPD's.
struct driver_feature {
  const char *keyword;
  std::vector<std::string> options;
};
// The first option of a feature is the one in force until SetOptions changes it. The list is
// static, so the pointers that find_driver_feature returns stay valid.
const std::vector<driver_feature> &driver_features() {
  static const std::vector<driver_feature> list = {
      {"%Orientation", {"Portrait", "Landscape", "RotatedLandscape"}},
      {"%PageOrder", {"FrontToBack", "BackToFront"}},
      {"%PagePerSheet", {"1", "2", "4", "6", "9", "16", "Booklet"}},
  };
  return list;
}
const driver_feature *find_driver_feature(LPCSTR keyword) {
  if (!keyword) return nullptr;
  for (const auto &f : driver_features())
    if (strcmp(f.keyword, keyword) == 0) return &f;
  return nullptr;
}

// The items of a multi-string of in_size bytes (the list ends at the empty item).
std::vector<std::string> split_list(LPCSTR in, DWORD in_size) {
  // Reading stops at in_size even without a closing empty item: of "A\0B" in 3 bytes both items
  // are still taken. An item in the result is never empty.
  std::vector<std::string> items;
  DWORD i = 0;
  while (in && i < in_size && in[i]) {
    DWORD start = i;
    while (i < in_size && in[i]) ++i;
    items.emplace_back(in + start, i - start);
    ++i;
  }
  return items;
}

// A choice that switches its feature off, for a constraint naming only the feature.
bool is_off_choice(const std::string &choice) {
  return choice.empty() || strcasecmp(choice.c_str(), "None") == 0 || strcasecmp(choice.c_str(), "False") == 0 ||
         strcasecmp(choice.c_str(), "Off") == 0;
}

}  // namespace

// The driver's UI core: the option of every feature (the PPD's defaults until set), the
// options and their display names, and the UIConstraints between the current options.
class ps_core_ui final : public driver_object<IPrintCoreUI2, IID_IPrintCoreUI2> {
 public:
  explicit ps_core_ui(const std::string &ppd) : ppd_(ppd) {
    // Without a PPD the map stays empty and some of the other methods would follow a null pointer,
    // so ok() has to be asked before the object is published.
    if (!ppd_.ppd) return;
    for (ppd_option_t *o = ppdFirstOption(ppd_.ppd); o; o = ppdNextOption(ppd_.ppd)) {
      std::string choice = o->defchoice;
      // A default that is not among the feature's choices gives way to the first choice, so that
      // current_ starts with an option has_option accepts. A feature without choices keeps the
      // default's text.
      if (!ppdFindChoice(o, choice.c_str()) && o->num_choices > 0) choice = o->choices[0].choice;
      current_[o->keyword] = choice;
    }
    for (const auto &f : driver_features()) current_[f.keyword] = f.options[0];
  }
  bool ok() const { return ppd_.ppd != nullptr; }
  // How many SetOptions calls changed something (for the host's tests).
  unsigned writes() const { return writes_; }

  HRESULT DrvGetDriverSetting(void *, LPCSTR, void *, DWORD, DWORD *, DWORD *) override { return E_NOTIMPL; }
  HRESULT DrvUpgradeRegistrySetting(HANDLE, LPCSTR, LPCSTR) override { return E_NOTIMPL; }
  HRESULT DrvUpdateUISetting(void *, void *, DWORD, DWORD) override { return E_NOTIMPL; }
  // The pairs of the features asked for (every feature without a request); features
  // the driver does not know are left out.
  HRESULT GetOptions(POEMUIOBJ, DWORD, LPCSTR requested, DWORD in_size, LPSTR out, DWORD size,
                     DWORD *needed) override {
    std::vector<std::string> pairs;
    if (!requested) {
      for (ppd_option_t *o = ppdFirstOption(ppd_.ppd); o; o = ppdNextOption(ppd_.ppd)) {
        pairs.push_back(o->keyword);
        pairs.push_back(current_[o->keyword]);
      }
    } else {
      for (const auto &f : split_list(requested, in_size)) {
        auto it = current_.find(f);
        if (it == current_.end()) continue;
        pairs.push_back(f);
        pairs.push_back(it->second);
      }
    }
    return put_list(pairs, out, size, needed);
  }
  // Pairs of feature and option; an unknown feature or option is an invalid argument and
  // nothing is set. Conflicts are kept as they are (the flag to resolve them is not
  // supported), and the result says whether one remains.
  HRESULT SetOptions(POEMUIOBJ, DWORD flags, LPCSTR pairs, DWORD in_size, DWORD *result) override {
    if (!(flags & SETOPTIONS_FLAG_KEEP_CONFLICT)) return E_INVALIDARG;
    std::vector<std::string> items = split_list(pairs, in_size);
    if (items.empty() || items.size() % 2) return E_INVALIDARG;
    for (size_t i = 0; i < items.size(); i += 2)
      if (!has_option(items[i].c_str(), items[i + 1].c_str())) return E_INVALIDARG;
    for (size_t i = 0; i < items.size(); i += 2) current_[items[i]] = items[i + 1];
    ++writes_;
    if (result) {
      // Judged once all pairs are in, so options set together are tested against each other and
      // not against the values they replace. The pairs of this call are the ones tested.
      bool conflict = false;
      for (size_t i = 0; i < items.size() && !conflict; i += 2)
        conflict = !reasons(items[i], items[i + 1]).empty();
      *result = conflict ? SETOPTIONS_RESULT_CONFLICT_REMAINED : SETOPTIONS_RESULT_NO_CONFLICT;
    }
    return S_OK;
  }
  // The options of the feature that a UIConstraint forbids with the current options
  // (an empty list when none is).
  HRESULT EnumConstrainedOptions(POEMUIOBJ, DWORD, LPCSTR feature, LPSTR out, DWORD size, DWORD *needed) override {
    ppd_option_t *o = ppd_.option(feature);
    if (!o) return E_INVALIDARG;
    std::vector<std::string> list;
    // Each choice is tested as if it were chosen, against the current options of the other
    // features; the feature's own current option plays no part.
    for (int i = 0; i < o->num_choices; ++i)
      if (!reasons(o->keyword, o->choices[i].choice).empty()) list.push_back(o->choices[i].choice);
    return put_list(list, out, size, needed);
  }
  // The current feature/option pairs that forbid the option, as pairs of a multi-string.
  HRESULT WhyConstrained(POEMUIOBJ, DWORD, LPCSTR feature, LPCSTR option, LPSTR out, DWORD size,
                         DWORD *needed) override {
    if (!feature || !option || !has_option(feature, option)) return E_INVALIDARG;
    std::vector<std::string> pairs;
    for (const auto &[f, c] : reasons(feature, option)) {
      pairs.push_back(f);
      pairs.push_back(c);
    }
    return put_list(pairs, out, size, needed);
  }
  HRESULT GetGlobalAttribute(POEMUIOBJ, DWORD, LPCSTR, DWORD *, BYTE *, DWORD, DWORD *) override { return E_NOTIMPL; }
  HRESULT GetFeatureAttribute(POEMUIOBJ, DWORD, LPCSTR feature, LPCSTR attribute, DWORD *type, BYTE *data,
                              DWORD size, DWORD *needed) override {
    if (!attribute || strcmp(attribute, "DisplayName") != 0) return E_INVALIDARG;
    return put_wide_attribute(display_name(ppd_, feature, nullptr), type, data, size, needed);
  }
  HRESULT GetOptionAttribute(POEMUIOBJ, DWORD, LPCSTR feature, LPCSTR option, LPCSTR attribute, DWORD *type,
                             BYTE *data, DWORD size, DWORD *needed) override {
    // The option has to be present: display_name would take a null one as a question for the
    // feature's own name.
    if (!option || !attribute || strcmp(attribute, "DisplayName") != 0) return E_INVALIDARG;
    return put_wide_attribute(display_name(ppd_, feature, option), type, data, size, needed);
  }
  HRESULT EnumFeatures(POEMUIOBJ, DWORD, LPSTR out, DWORD size, DWORD *needed) override {
    std::vector<std::string> list;
    for (ppd_option_t *o = ppdFirstOption(ppd_.ppd); o; o = ppdNextOption(ppd_.ppd)) list.push_back(o->keyword);
    return put_list(list, out, size, needed);
  }
  HRESULT EnumOptions(POEMUIOBJ, DWORD, LPCSTR feature, LPSTR out, DWORD size, DWORD *needed) override {
    if (const driver_feature *d = find_driver_feature(feature)) return put_list(d->options, out, size, needed);
    ppd_option_t *o = ppd_.option(feature);
    if (!o) return E_INVALIDARG;
    std::vector<std::string> list;
    for (int i = 0; i < o->num_choices; ++i) list.push_back(o->choices[i].choice);
    return put_list(list, out, size, needed);
  }
  HRESULT QuerySimulationSupport(HANDLE, DWORD, BYTE *, DWORD, DWORD *) override { return E_NOTIMPL; }

 private:
  ~ps_core_ui() = default;
  void destroy() override { delete this; }
  // Display names are wide strings, as the driver hands them out; the PPD's texts are
  // Latin-1 or UTF-8 after its LanguageEncoding.
  HRESULT put_wide_attribute(const char *text, DWORD *type, BYTE *data, DWORD size, DWORD *needed) const {
    if (!text) return E_INVALIDARG;
    std::wstring wide;
    // Latin-1 bytes are their own code points, so 0xE9 becomes U+00E9. The step through unsigned
    // char keeps bytes from 0x80 up from turning negative where char is signed.
    if (ppd_.ppd->lang_encoding && strcasecmp(ppd_.ppd->lang_encoding, "ISOLatin1") == 0)
      for (const char *p = text; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    else
      wide = utf8_to_wide(text);
    // Counted in bytes with the closing null: "Duplex" needs 7 * sizeof(WCHAR).
    DWORD n = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    if (type) *type = kADT_UNICODE;
    if (needed) *needed = n;
    if (!data || size < n) return E_OUTOFMEMORY;
    memcpy(data, wide.c_str(), n);
    return S_OK;
  }
  bool has_option(LPCSTR feature, LPCSTR option) const {
    // The driver's own features are looked up first and do not reach the PPD. The option must not
    // be null here; SetOptions and WhyConstrained see to that.
    if (const driver_feature *d = find_driver_feature(feature)) {
      for (const auto &o : d->options)
        if (o == option) return true;
      return false;
    }
    ppd_option_t *o = ppd_.option(feature);
    return o && ppdFindChoice(o, option);
  }
  // Does the current option of the feature match a constraint's side (an empty choice
  // matches any option that does not switch the feature off)?
  bool current_matches(const char *feature, const char *choice) const {
    // With Duplex at "None" an empty choice does not match, with "DuplexNoTumble" it does; a named
    // choice must equal the current one exactly. A feature without a current option matches
    // nothing.
    auto it = current_.find(feature);
    if (it == current_.end()) return false;
    return choice[0] ? it->second == choice : !is_off_choice(it->second);
  }
  // The current pairs that a UIConstraint sets against the feature's option.
  std::vector<std::pair<std::string, std::string>> reasons(const std::string &feature,
                                                           const std::string &option) const {
    // Each constraint is read from both sides, with the asked option on one and a current option
    // on the other. Take Duplex (no choice) against MediaType Transparency, with Transparency
    // current: asking for Duplex DuplexNoTumble passes the off test, finds MediaType matching and
    // returns MediaType/Transparency, while Duplex None returns nothing. The option asked about
    // need not be the current one.
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < ppd_.ppd->num_consts; ++i) {
      const ppd_const_t &c = ppd_.ppd->consts[i];
      const char *sides[2][2] = {{c.option1, c.choice1}, {c.option2, c.choice2}};
      for (int s = 0; s < 2; ++s) {
        const char *f = sides[s][0], *ch = sides[s][1], *of = sides[1 - s][0], *och = sides[1 - s][1];
        if (feature != f || of == feature) continue;
        if (ch[0] ? option != ch : is_off_choice(option)) continue;
        if (!current_matches(of, och)) continue;
        std::pair<std::string, std::string> p{of, current_.at(of)};
        bool seen = false;
        // PPDs often state a constraint in both directions, which would otherwise list the same
        // pair twice.
        for (const auto &q : out) seen = seen || q == p;
        if (!seen) out.push_back(p);
      }
    }
    return out;
  }

  ppd_holder ppd_;
  std::map<std::string, std::string> current_;
  unsigned writes_ = 0;
};

// The driver's core helper: a DEVMODE's option of a feature and the feature's options.
class ps_core_helper final : public driver_object<IPrintCoreHelperPS, IID_IPrintCoreHelperPS> {
 public:
  explicit ps_core_helper(const std::string &ppd) : ppd_(ppd) {}
  bool ok() const { return ppd_.ppd != nullptr; }

  // The option set in the DEVMODE, else the PPD's default.
  HRESULT GetOption(const DEVMODEW *devmode, DWORD size, LPCSTR feature, LPCSTR *option) override {
    if (!option) return E_POINTER;
    *option = nullptr;
    ppd_option_t *o = ppd_.option(feature);
    if (!o) return E_INVALIDARG;
    std::string chosen = o->defchoice;
    if (devmode) {
      // The buffer must hold both the public part and the driver's extra bytes: a dmSize of 300
      // with a dmDriverExtra of 1000 needs a size of at least 1300.
      if (size < sizeof(DEVMODEW) || size < static_cast<DWORD>(devmode->dmSize) + devmode->dmDriverExtra)
        return E_INVALIDARG;
      // A stored choice that the PPD does not list is ignored and the default stands; of several
      // valid ones the last wins.
      for (const auto &[keyword, choice] : psdriver_options(devmode))
        if (keyword == feature && ppdFindChoice(o, choice.c_str())) chosen = choice;
    }
    *option = texts_.insert(chosen).first->c_str();
    return S_OK;
  }
  HRESULT SetOptions(DEVMODEW *, DWORD, BOOL, const PRINT_FEATURE_OPTION *, DWORD, DWORD *, DWORD *) override {
    return E_NOTIMPL;
  }
  HRESULT EnumConstrainedOptions(const DEVMODEW *, DWORD, LPCSTR, LPCSTR **, DWORD *) override { return E_NOTIMPL; }
  HRESULT WhyConstrained(const DEVMODEW *, DWORD, LPCSTR, LPCSTR, const PRINT_FEATURE_OPTION **, DWORD *) override {
    return E_NOTIMPL;
  }
  HRESULT EnumFeatures(LPCSTR **features, DWORD *count) override {
    if (!features || !count) return E_POINTER;
    // Filled at the first call and then left alone, so the array handed out stays valid while the
    // helper lives. Its strings belong to the open PPD.
    if (feature_list_.empty())
      for (ppd_option_t *o = ppdFirstOption(ppd_.ppd); o; o = ppdNextOption(ppd_.ppd)) feature_list_.push_back(o->keyword);
    *features = feature_list_.data();
    *count = static_cast<DWORD>(feature_list_.size());
    return S_OK;
  }
  HRESULT EnumOptions(LPCSTR feature, LPCSTR **options, DWORD *count) override {
    if (!options || !count) return E_POINTER;
    *options = nullptr;
    *count = 0;
    ppd_option_t *o = ppd_.option(feature);
    if (!o) return E_INVALIDARG;
    // One lasting list per feature: the map does not move its entries when others are added, so
    // arrays handed out earlier stay good.
    auto &list = option_lists_[o->keyword];
    if (list.empty())
      for (int i = 0; i < o->num_choices; ++i) list.push_back(o->choices[i].choice);
    *options = list.data();
    *count = static_cast<DWORD>(list.size());
    return S_OK;
  }
  HRESULT GetFontSubstitution(LPCWSTR, LPCWSTR *) override { return E_NOTIMPL; }
  HRESULT SetFontSubstitution(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT CreateInstanceOfMSXMLObject(REFCLSID, IUnknown *, DWORD, REFIID, void **) override { return E_NOTIMPL; }
  HRESULT GetGlobalAttribute(LPCSTR, DWORD *, BYTE **, DWORD *) override { return E_NOTIMPL; }
  HRESULT GetFeatureAttribute(LPCSTR feature, LPCSTR attribute, DWORD *type, BYTE **data, DWORD *size) override {
    return attribute_of(display_name(ppd_, feature, nullptr), attribute, type, data, size);
  }
  HRESULT GetOptionAttribute(LPCSTR feature, LPCSTR option, LPCSTR attribute, DWORD *type, BYTE **data,
                             DWORD *size) override {
    return attribute_of(option ? display_name(ppd_, feature, option) : nullptr, attribute, type, data, size);
  }

 private:
  ~ps_core_helper() = default;
  void destroy() override { delete this; }
  HRESULT attribute_of(const char *text, LPCSTR attribute, DWORD *type, BYTE **data, DWORD *size) {
    if (!data || !size) return E_POINTER;
    if (!text || !attribute || strcmp(attribute, "DisplayName") != 0) return E_INVALIDARG;
    const std::string &kept = *texts_.insert(text).first;
    if (type) *type = kADT_ASCII;
    *data = reinterpret_cast<BYTE *>(const_cast<char *>(kept.c_str()));
    *size = static_cast<DWORD>(kept.size() + 1);
    return S_OK;
  }

  ppd_holder ppd_;
  // A set keeps its strings in place when more are added, which the lent pointers rely on, and
  // stores equal texts once.
  std::set<std::string> texts_;  // handed out; valid while the helper lives
  std::vector<LPCSTR> feature_list_;
  std::map<std::string, std::vector<LPCSTR>> option_lists_;
};

// Gives the path of the plug-in from the first .ini with a usable name: "OEMConfigFile1=plug.so"
// under [OEMFiles] in "/drv/ps.ini" yields "/drv/plug.so". An .ini that cannot be opened or names
// nothing usable is passed over, and an empty result means no plug-in.
std::string oemui_plugin_of(const std::vector<std::string> &dependent_files) {
  for (const auto &file : dependent_files) {
    if (file.size() < 4 || strcasecmp(file.c_str() + file.size() - 4, ".ini") != 0) continue;
    FILE *f = fopen(file.c_str(), "r");
    if (!f) continue;
    char line[512];
    bool in_section = false;
    std::string name;
    while (name.empty() && fgets(line, sizeof line, f)) {
      // Line ends are cut off together with trailing blanks, so files with CR LF compare the same
      // and the name carries no stray CR.
      std::string l = line;
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ')) l.pop_back();
      if (!l.empty() && l[0] == '[') {
        in_section = strcasecmp(l.c_str(), "[OEMFiles]") == 0;
      } else if (in_section && strncasecmp(l.c_str(), "OEMConfigFile1=", 15) == 0) {
        name = l.substr(15);
      }
    }
    fclose(f);
    // a plain file name of the driver's own folder
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name == "." || name == "..")
      continue;
    size_t slash = file.rfind('/');
    return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" + name;
  }
  return "";
}

oemui_host::oemui_host() = default;

oemui_host::~oemui_host() { close(); }

// Returns 0 with the plug-in loaded, 1 when the driver names none, and -1 with *error set. When
// the driver's record cannot be read, no dependent file is known and the result is 1 as well.
int oemui_host::open(const std::wstring &printer, std::string *error) {
  std::wstring name = printer;
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, nullptr)) {
    *error = "the queue " + wide_to_utf8(printer) + " cannot be opened";
    return -1;
  }
  DWORD needed = 0;
  GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &needed);
  std::vector<BYTE> info(needed ? needed : 1);
  std::string ppd;
  std::vector<std::string> dependents;
  if (needed && GetPrinterDriverW(h, nullptr, 3, info.data(), needed, &needed)) {
    auto *di = reinterpret_cast<DRIVER_INFO_3W *>(info.data());
    if (di->pDataFile) ppd = wide_to_utf8(di->pDataFile);
    for (LPCWSTR p = di->pDependentFiles; p && *p; p += wcslen(p) + 1) dependents.push_back(wide_to_utf8(p));
  }
  ClosePrinter(h);
  std::string module = oemui_plugin_of(dependents);
  if (module.empty()) return 1;
  return open_module(module, ppd, error);
}

// Fills the members step by step and leaves them standing on failure; open_module then calls
// close, which gives back what was reached.
int oemui_host::load(const std::string &module, std::string *error) {
  // RTLD_NOW makes a missing function fail here with a message and not in the middle of a later
  // call; RTLD_LOCAL keeps the plug-in's symbols from being used to resolve other libraries.
  module_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    const char *why = dlerror();
    *error = "the driver's plug-in " + module + " cannot be loaded: " + (why ? why : "?");
    return -1;
  }
  auto get_class = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module_, "DllGetClassObject"));
  can_unload_ = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(module_, "DllCanUnloadNow"));
  entry_ = reinterpret_cast<BOOL (*)(HANDLE, DWORD, void *)>(dlsym(module_, "DllMain"));
  if (!get_class || !can_unload_) {
    *error = "the driver's plug-in " + module + " is no COM server";
    return -1;
  }
  Dl_info where{};
  // The library's load address serves as its module handle, for DllMain and later for the
  // plug-in's DEVMODE and sheet calls.
  if (dladdr(reinterpret_cast<void *>(get_class), &where)) module_handle_ = where.dli_fbase;
  if (entry_ && !entry_(module_handle_, DLL_PROCESS_ATTACH, nullptr)) {
    // Forgotten so that close sends no detach to a plug-in that refused to attach.
    entry_ = nullptr;
    *error = "the driver's plug-in " + module + " refused to start";
    return -1;
  }
  HRESULT hr = get_class(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void **>(&factory_));
  if (FAILED(hr) || !factory_) {
    factory_ = nullptr;
    *error = "the driver's plug-in " + module + " has no OEM-UI class";
    return -1;
  }
  IUnknown *object = nullptr;
  hr = factory_->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&object));
  if (FAILED(hr) || !object) {
    *error = "the driver's plug-in " + module + " made no object";
    return -1;
  }
  hr = object->QueryInterface(IID_IPrintOemUI2, reinterpret_cast<void **>(&plugin_));
  // The query gave plugin_ a reference of its own, so the first one is dropped whether or not the
  // query succeeded.
  object->Release();
  if (FAILED(hr) || !plugin_) {
    plugin_ = nullptr;
    *error = "the driver's plug-in " + module + " has no IPrintOemUI2";
    return -1;
  }
  DWORD needed = 0;
  if (FAILED(plugin_->GetInfo(OEMGI_GETSIGNATURE, &signature_, sizeof signature_, &needed)) ||
      FAILED(plugin_->GetInfo(OEMGI_GETVERSION, &version_, sizeof version_, &needed))) {
    *error = "the driver's plug-in " + module + " gives no signature or version";
    return -1;
  }
  if (FAILED(plugin_->GetInfo(OEMGI_GETREQUESTEDHELPERINTERFACES, &helpers_, sizeof helpers_, &needed)))
    helpers_ = 0;
  // the UI core first, then the helper the plug-in asked for
  plugin_->PublishDriverInterface(core_);
  if (helpers_ & OEMPUBLISH_IPRINTCOREHELPER) plugin_->PublishDriverInterface(helper_);
  return 0;
}

// A plug-in already open is closed first. The driver objects are made before load because load
// publishes them, and after a failure close leaves the host empty.
int oemui_host::open_module(const std::string &module, const std::string &ppd, std::string *error) {
  close();
  core_ = new ps_core_ui(ppd);
  helper_ = new ps_core_helper(ppd);
  if (!core_->ok() || !helper_->ok()) {
    *error = "the PPD " + ppd + " cannot be read";
    close();
    return -1;
  }
  if (load(module, error) != 0) {
    close();
    return -1;
  }
  return 0;
}

// The order matters: the host's own references to the plug-in and its factory must go before
// DllCanUnloadNow is asked, or they would count as live objects. The driver objects are released
// last, since the plug-in may hold and use them until it goes. S_OK means that the library was let
// go or that none was open.
HRESULT oemui_host::close() {
  if (plugin_) plugin_->Release();
  plugin_ = nullptr;
  if (factory_) factory_->Release();
  factory_ = nullptr;
  HRESULT can = S_OK;
  if (module_) {
    can = can_unload_ ? can_unload_() : S_FALSE;
    if (can == S_OK) {
      if (entry_) entry_(module_handle_, DLL_PROCESS_DETACH, nullptr);
      dlclose(module_);
    }
    // a plug-in that still holds objects stays loaded
  }
  module_ = nullptr;
  entry_ = nullptr;
  can_unload_ = nullptr;
  module_handle_ = nullptr;
  if (core_) core_->Release();
  core_ = nullptr;
  if (helper_) helper_->Release();
  helper_ = nullptr;
  signature_ = version_ = helpers_ = 0;
  filtered_ = filter_asked_ = false;
  events_.clear();
  return can;
}

IPrintCoreUI2 *oemui_host::core() const { return core_; }

ULONG oemui_host::core_references() const { return core_ ? core_->references() : 0; }
ULONG oemui_host::helper_references() const { return helper_ ? helper_->references() : 0; }

// Asked of the plug-in at each call. 0 stands for no private part, also when the call fails or the
// size is below the header's or above 0x10000.
DWORD oemui_host::oem_size() {
  if (!plugin_) return 0;
  OEMDMPARAM p{};
  p.cbSize = sizeof p;
  p.hModule = module_handle_;
  if (FAILED(plugin_->DevMode(OEMDM_SIZE, &p))) return 0;
  // a part always starts with its header
  return p.cbBufSize >= sizeof(OEM_DMEXTRAHEADER) && p.cbBufSize <= 0x10000 ? p.cbBufSize : 0;
}

// out must have room for oem_size() bytes. They are cleared first, so what the plug-in leaves
// unset is zero. The plug-in also gets the public DEVMODE as an output and may change it.
bool oemui_host::oem_default(PDEVMODEW public_dm, void *out) {
  DWORD size = oem_size();
  if (!size || !out) return false;
  memset(out, 0, size);
  OEMDMPARAM p{};
  p.cbSize = sizeof p;
  p.hModule = module_handle_;
  p.pPublicDMOut = public_dm;
  p.pOEMDMOut = out;
  p.cbBufSize = size;
  return SUCCEEDED(plugin_->DevMode(OEMDM_DEFAULT, &p));
}

// The defaults go in first, so fields that the plug-in does not take over from the input keep
// their default; without an input the defaults are the result.
bool oemui_host::oem_merge(PDEVMODEW public_dm, const void *in, void *out) {
  if (!oem_default(public_dm, out)) return false;
  if (!in) return true;
  OEMDMPARAM p{};
  p.cbSize = sizeof p;
  p.hModule = module_handle_;
  p.pPublicDMIn = public_dm;
  p.pPublicDMOut = public_dm;
  p.pOEMDMIn = const_cast<void *>(in);
  p.pOEMDMOut = out;
  p.cbBufSize = oem_size();
  return SUCCEEDED(plugin_->DevMode(OEMDM_MERGE, &p));
}

void oemui_host::query_filter() {
  if (filter_asked_ || !plugin_) return;
  // Noted before the call, so a plug-in that fails or does not know the query is not asked again
  // until close.
  filter_asked_ = true;
  // room for every event there is
  const UINT room = DOCUMENTEVENT_QUERYFILTER;
  std::vector<BYTE> record(sizeof(DOCEVENT_FILTER) + room * sizeof(DWORD));
  auto *filter = reinterpret_cast<DOCEVENT_FILTER *>(record.data());
  filter->cElementsAllocated = room;
  INT result = DOCUMENTEVENT_UNSUPPORTED;
  HRESULT hr = plugin_->DocumentEvent(nullptr, nullptr, DOCUMENTEVENT_QUERYFILTER, 0, nullptr,
                                      static_cast<ULONG>(record.size()), filter, &result);
  // A count above the room given is refused, since the entries would lie past the buffer. Without
  // a valid answer filtered_ stays false and document_event passes every event on.
  if (SUCCEEDED(hr) && result == DOCUMENTEVENT_SUCCESS && filter->cElementsReturned <= room) {
    filtered_ = true;
    events_.assign(filter->aDocEventCall, filter->aDocEventCall + filter->cElementsReturned);
  }
}

int oemui_host::document_event(HANDLE printer, int escape, ULONG in_size, void *in, ULONG out_size, void *out) {
  if (!plugin_) return DOCUMENTEVENT_UNSUPPORTED;
  query_filter();
  // A filter that names no events differs from no filter: the first holds every event back, the
  // second none.
  if (filtered_) {
    bool wanted = false;
    for (DWORD e : events_) wanted = wanted || e == static_cast<DWORD>(escape);
    if (!wanted) return DOCUMENTEVENT_UNSUPPORTED;
  }
  INT result = DOCUMENTEVENT_UNSUPPORTED;
  if (FAILED(plugin_->DocumentEvent(printer, nullptr, escape, in_size, in, out_size, out, &result)))
    return DOCUMENTEVENT_FAILURE;
  return result;
}

document_sheet::~document_sheet() { close(); }

// param_ and info point at members of this object, and the sheet itself is the handle the plug-in
// gets, so the object must not move and oem_part must not be resized while it is open. During
// tell_plugin the plug-in can call sheet_function to add its pages. The result is the plug-in's
// own answer.
HRESULT document_sheet::open(oemui_host *host, const std::wstring &printer_name, HANDLE printer, bool device) {
  close();
  if (!host || !host->plugin()) return E_FAIL;
  host_ = host;
  device_ = device;
  frame_ = std::make_unique<property_sheet>();
  printer_name_ = printer_name;
  public_dm_ = DEVMODEW{};
  public_dm_.dmSize = sizeof public_dm_;
  oem_part.assign(host->oem_size(), 0);
  if (!oem_part.empty()) host->oem_default(&public_dm_, oem_part.data());
  param_ = OEMUIPSPARAM{};
  param_.cbSize = sizeof param_;
  param_.poemuiobj = this;
  param_.hPrinter = printer;
  param_.pPrinterName = printer_name_.data();
  param_.hModule = host->module_handle_;
  param_.pPublicDM = &public_dm_;
  param_.pOEMDM = oem_part.empty() ? nullptr : oem_part.data();
  info = PROPSHEETUI_INFO{};
  info.cbSize = sizeof info;
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.Reason = PROPSHEETUI_REASON_INIT;
  info.hComPropSheet = this;
  info.pfnComPropSheet = sheet_function;
  info.lParamInit = reinterpret_cast<LPARAM>(&param_);
  return tell_plugin();
}

HRESULT document_sheet::tell_plugin() {
  return device_ ? host_->plugin()->DevicePropertySheets(&info, 0) : host_->plugin()->DocumentPropertySheets(&info, 0);
}

void document_sheet::close() {
  // the pages go first; their data lives until the plug-in is told
  if (frame_) frame_->close();
  // The plug-in is told when it has left its data in UserData and the host is still open. As host_
  // is cleared afterwards, a second close tells it nothing.
  if (host_ && host_->plugin() && info.UserData) {
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    tell_plugin();
  }
  host_ = nullptr;
  frame_.reset();
  pages.clear();
  item_pages.clear();
  set_results.clear();
}

HWND document_sheet::show(size_t index) {
  if (!frame_ || index >= pages.size()) return nullptr;
  // pages counts dialog pages alone, while the frame counts item pages too, so the index is
  // translated by handle: with an item page added first, pages[0] has handle 2 and is the frame's
  // index 1.
  return frame_->show(frame_->index_of(pages[index].handle));
}

LONG document_sheet::apply(size_t index) {
  if (index >= item_pages.size() || !item_pages[index].callback) return -1;
  const item_page &p = item_pages[index];
  CPSUICBPARAM cb{};
  cb.cbSize = sizeof cb;
  cb.Reason = CPSUICB_REASON_APPLYNOW;
  cb.pOptItem = p.items;
  cb.cOptItem = p.count;
  cb.UserData = p.user_data;
  return p.callback(&cb);
}

// The plug-in calls this with the sheet that open put in info. A page goes to the frame first, and
// the frame's handle is what the plug-in gets back; 0 means that nothing was added.
LONG_PTR document_sheet::sheet_function(HANDLE sheet, UINT function, LPARAM param1, LPARAM param2) {
  auto *self = static_cast<document_sheet *>(sheet);
  if (!self) return 0;
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      const auto *page = reinterpret_cast<const PROPSHEETPAGEW *>(param1);
      if (!page || page->dwSize < sizeof(PROPSHEETPAGEW) || !IS_INTRESOURCE(page->pszTemplate) || !self->frame_)
        return 0;
      void *handle = self->frame_->add_page(*page);
      if (!handle) return 0;
      self->pages.push_back({static_cast<int>(reinterpret_cast<ULONG_PTR>(page->pszTemplate)),
                             page->pszTitle ? page->pszTitle : L"", page->dwFlags, page->pfnDlgProc, page->lParam,
                             handle});
      return reinterpret_cast<LONG_PTR>(handle);
    }
    case CPSFUNC_ADD_PCOMPROPSHEETUIW: {
      const auto *ui = reinterpret_cast<const COMPROPSHEETUI *>(param1);
      if (!ui || ui->cbSize < sizeof(COMPROPSHEETUI) || !self->frame_) return 0;
      void *handle = self->frame_->add_items(*ui);
      if (!handle) return 0;
      // The items are kept by pointer, so the plug-in's array must last until the sheet is closed.
      self->item_pages.push_back({ui->pCallerName ? ui->pCallerName : L"",
                                  ui->pOptItemName && !IS_INTRESOURCE(ui->pOptItemName) ? ui->pOptItemName : L"",
                                  ui->pDlgPage, ui->Flags, ui->pfnCallBack, ui->UserData, ui->pOptItem,
                                  ui->cOptItem});
      return reinterpret_cast<LONG_PTR>(handle);
    }
    case CPSFUNC_SET_RESULT:
      self->set_results.emplace_back(param1, param2);
      return 1;
    default:
      return 0;
  }
}

}  // namespace platform

/*
 * Turns a printer's XML capability text into option lists, and maps those options to and from the
 * fields of a Windows DEVMODEW. Parsing yields a model that numbers each feature's options by
 * position, and positions are what the setters and getters exchange, while DEVMODE codes are
 * derived from option names or positions. A default DEVMODE is built first, caller changes are
 * merged into it, and the result is read back as option positions or turned into page geometry in
 * pixels. Quality and borderless choices have no public field here, so they live in the private
 * bytes that follow the DEVMODEW.
 */
#include "platform/spool_device.h"

#include <cstring>
#include <tinyxml2.h>

#include "platform/text.h"

namespace platform {

namespace {

// Indexed by the FEAT_ constants, so the order here must match their numbering. caps_parse uses
// the index of a matching name directly as the feature number.
const char *const k_feature_names[FEAT_COUNT] = {
    "psk:PageMediaSize",   "psk:PageMediaType",       "psk:PageInputBin",  "psk:PageOutputQuality",
    "psk:PageBorderless", "psk:PageColorManagement", "psk:PageResolution"};

// One row maps an option name within a feature to its public DEVMODE code. The feature is part of
// the key because a name such as psk:None could also occur under another feature, as it does for
// borderless.
struct known_code {
  int feature;
  const char *name;
  int code;
  int width;  // 0.1 mm, paper sizes only
  int height;
};

// Options with a standard DEVMODE value; every other option gets the driver's own
// value, DMPAPER_USER (or DMBIN_USER, DMMEDIA_USER) plus its position.
const known_code k_known[] = {
    {FEAT_MEDIASIZE, "psk:NorthAmericaLetter", DMPAPER_LETTER, 2159, 2794},
    {FEAT_MEDIASIZE, "psk:NorthAmericaLegal", DMPAPER_LEGAL, 2159, 3556},
    {FEAT_MEDIASIZE, "psk:ISOA3", DMPAPER_A3, 2970, 4200},
    {FEAT_MEDIASIZE, "psk:ISOA4", DMPAPER_A4, 2100, 2970},
    {FEAT_MEDIASIZE, "psk:ISOA5", DMPAPER_A5, 1480, 2100},
    {FEAT_MEDIASIZE, "psk:ISOA6", DMPAPER_A6, 1050, 1480},
    {FEAT_MEDIATYPE, "psk:Plain", DMMEDIA_STANDARD, 0, 0},
    {FEAT_MEDIATYPE, "psk:Transparency", DMMEDIA_TRANSPARENCY, 0, 0},
    {FEAT_MEDIATYPE, "psk:PhotographicGlossy", DMMEDIA_GLOSSY, 0, 0},
    {FEAT_INPUTBIN, "psk:AutoSelect", DMBIN_AUTO, 0, 0},
    {FEAT_INPUTBIN, "psk:Manual", DMBIN_MANUAL, 0, 0},
    {FEAT_CMM, "psk:None", DMICMMETHOD_NONE, 0, 0},
    {FEAT_CMM, "psk:System", DMICMMETHOD_SYSTEM, 0, 0},
    {FEAT_CMM, "psk:Driver", DMICMMETHOD_DRIVER, 0, 0},
    {FEAT_CMM, "psk:Device", DMICMMETHOD_DEVICE, 0, 0},
};

// Only the first entry with the given name counts: if its value is absent or empty the result is
// null, even if a later entry repeats the name. The returned text belongs to the XML document, so
// it must be copied before that document is destroyed.
const char *child_value(const tinyxml2::XMLElement *opt, const char *element, const char *name) {
  for (auto *p = opt->FirstChildElement(element); p; p = p->NextSiblingElement(element)) {
    const char *n = p->Attribute("name");
    if (!n || strcmp(n, name) != 0) continue;
    auto *v = p->FirstChildElement("psf:Value");
    return v && v->GetText() ? v->GetText() : nullptr;
  }
  return nullptr;
}

// A missing property and text that is not a number both give 0, which later code treats as "size
// or resolution not stated".
int child_int(const tinyxml2::XMLElement *opt, const char *name) {
  const char *v = child_value(opt, "psf:ScoredProperty", name);
  return v ? atoi(v) : 0;
}

// Cuts the text to cap - 1 units so that the terminator fits: a 40-unit name in a 32-unit field
// keeps 31. cap must be at least 1, since cap - 1 is unsigned and would wrap at 0.
void put_wide(WCHAR *out, size_t cap, const std::string &utf8) {
  std::wstring w = utf8_to_wide(utf8);
  size_t n = w.size() < cap - 1 ? w.size() : cap - 1;
  for (size_t i = 0; i < n; ++i) out[i] = w[i];
  out[n] = 0;
}

// The private bytes start dmSize bytes into the structure, so dmSize and dmDriverExtra must be set
// before this is called. The result is null when the extra area is too small for the private
// structure, and callers have to allow for that.
spool_private_devmode *private_part(DEVMODEW *dm) {
  if (dm->dmDriverExtra < sizeof(spool_private_devmode)) return nullptr;
  return reinterpret_cast<spool_private_devmode *>(reinterpret_cast<BYTE *>(dm) + dm->dmSize);
}
// The cast only lets both versions share one calculation; const is put back on the returned
// pointer.
const spool_private_devmode *private_part(const DEVMODEW *dm) {
  return private_part(const_cast<DEVMODEW *>(dm));
}

}  // namespace

const char *spool_feature_name(int feature) {
  return feature >= 0 && feature < FEAT_COUNT ? k_feature_names[feature] : "";
}

// Clears the output first, so a failed parse leaves an empty model and not a mix with earlier
// contents. Success means only that the root element was found; a document with no known features
// still returns true.
bool caps_parse(const std::string &xml, caps_model &out) {
  out = caps_model();
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  // tinyxml2 compares element names as plain text and does not resolve namespaces, so the psf and
  // psk prefixes have to appear exactly as written here.
  auto *root = doc.FirstChildElement("psf:PrintCapabilities");
  if (!root) return false;
  for (auto *f = root->FirstChildElement("psf:Feature"); f; f = f->NextSiblingElement("psf:Feature")) {
    const char *fname = f->Attribute("name");
    if (!fname) continue;
    int feature = -1;
    for (int i = 0; i < FEAT_COUNT; ++i)
      if (strcmp(fname, k_feature_names[i]) == 0) feature = i;
    // Unknown features are ignored, and for a repeated feature the first one wins. Appending the
    // options of a second one would extend the list and add positions.
    if (feature < 0 || out.present[feature]) continue;
    out.present[feature] = true;
    int count = 0;
    for (auto *o = f->FirstChildElement("psf:Option"); o; o = o->NextSiblingElement("psf:Option")) {
      ++count;
      caps_option opt;
      const char *oname = o->Attribute("name");
      // An option without a name gets its 1-based place as its name, so an unnamed third option
      // becomes "3". The display text falls back to this name in turn.
      opt.name = oname ? oname : std::to_string(count);
      const char *display = child_value(o, "psf:Property", "psk:DisplayName");
      opt.display = display ? display : opt.name;
      opt.width_um = child_int(o, "psk:MediaSizeWidth");
      opt.height_um = child_int(o, "psk:MediaSizeHeight");
      opt.res_x = child_int(o, "psk:ResolutionX");
      opt.res_y = child_int(o, "psk:ResolutionY");
      const char *borderless = child_value(o, "psf:Property", "orv:Borderless");
      // Absence counts as true: only the exact text "false" marks an option as not borderless.
      opt.borderless = !borderless || strcmp(borderless, "false") != 0;
      out.options[feature].push_back(opt);
    }
  }
  out.parsed = true;
  return true;
}

// The built-in capabilities stand in only when the printer has no capability text at all. Text
// that fails to parse gives an empty model, so lookups on it return -1.
caps_model caps_of(const spool_printer &printer) {
  caps_model caps;
  if (!caps_parse(printer.capabilities.empty() ? spool_default_capabilities() : printer.capabilities, caps))
    caps = caps_model();
  return caps;
}

// Gives the DEVMODE code for an option, or -1 if the feature or position is out of range. The
// table is searched by name first, so psk:ISOA4 gives DMPAPER_A4 wherever it is listed.
int caps_devmode_code(int feature, const caps_model &caps, int position) {
  if (feature < 0 || feature >= FEAT_COUNT || position < 0 ||
      position >= static_cast<int>(caps.options[feature].size()))
    return -1;
  const std::string &name = caps.options[feature][position].name;
  for (const auto &k : k_known)
    if (k.feature == feature && name == k.name) return k.code;
  // The DMPAPER_USER, DMBIN_USER, DMMEDIA_USER and DMICMMETHOD_USER bases are all 256, so one
  // expression serves every feature. An unlisted paper at position 2 gets 258. Such codes depend
  // on option order, so reordering the capabilities changes what a stored code refers to.
  return DMPAPER_USER + position;
}

// Inverse of caps_devmode_code, found by computing the code of each option until one matches. If
// two options share a code the lower position is returned; no match gives -1.
int caps_position_of_code(int feature, const caps_model &caps, int code) {
  if (feature < 0 || feature >= FEAT_COUNT) return -1;
  for (int i = 0; i < static_cast<int>(caps.options[feature].size()); ++i)
    if (caps_devmode_code(feature, caps, i) == code) return i;
  return -1;
}

// The extra size is clamped to 0..8192, so it fits the 16-bit dmDriverExtra field: -5 counts as 0
// and 10000 as 8192.
size_t devmode_size(const spool_printer &printer) {
  int extra = printer.driver_extra < 0 ? 0 : printer.driver_extra > 8192 ? 8192 : printer.driver_extra;
  return sizeof(DEVMODEW) + static_cast<size_t>(extra);
}

// Both parts must match exactly; a larger DEVMODE is rejected as well as a smaller one. Only the
// header is read, so the caller must know that dm covers at least dmSize and dmDriverExtra.
bool devmode_fits(const spool_printer &printer, const DEVMODEW *dm) {
  return dm && dm->dmSize == sizeof(DEVMODEW) && dm->dmSize + dm->dmDriverExtra == devmode_size(printer);
}

// Returns the DEVMODE as raw bytes, header followed by the private area. The printer's stored copy
// is used as it is when its sizes match; otherwise a new one is built.
std::string devmode_default(const spool_printer &printer) {
  size_t size = devmode_size(printer);
  // The byte count is compared before the cast, so that devmode_fits does not read header fields
  // from a buffer that is too short.
  if (printer.devmode.size() == size &&
      devmode_fits(printer, reinterpret_cast<const DEVMODEW *>(printer.devmode.data())))
    return printer.devmode;
  std::string bytes(size, '\0');
  DEVMODEW *dm = reinterpret_cast<DEVMODEW *>(bytes.data());
  put_wide(dm->dmDeviceName, CCHDEVICENAME, printer.name);
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmDriverVersion = 0x0100;
  // dmSize and dmDriverExtra must be in place before the feature loop below, because
  // devmode_set_feature finds the private area through them.
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = static_cast<WORD>(size - sizeof(DEVMODEW));
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR |
                 DM_DUPLEX | DM_YRESOLUTION | DM_COLLATE | DM_ICMMETHOD | DM_MEDIATYPE;
  dm->dmOrientation = DMORIENT_PORTRAIT;
  dm->dmScale = 100;
  dm->dmCopies = 1;
  dm->dmPrintQuality = static_cast<SHORT>(printer.dpi_x);
  dm->dmYResolution = static_cast<SHORT>(printer.dpi_y);
  dm->dmColor = printer.color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  dm->dmDuplex = DMDUP_SIMPLEX;
  dm->dmCollate = DMCOLLATE_FALSE;
  dm->dmICMMethod = DMICMMETHOD_SYSTEM;
  dm->dmICMIntent = 1;
  dm->dmMediaType = DMMEDIA_STANDARD;
  dm->dmDefaultSource = DMBIN_AUTO;
  dm->dmPaperSize = DMPAPER_LETTER;
  caps_model caps = caps_of(printer);
  // Selects the first option of each listed feature, replacing the fixed values set above. Those
  // values remain only for features without options; with no resolution options, for example, the
  // printer's own dpi stays.
  for (int f = 0; f < FEAT_COUNT; ++f)
    if (!caps.options[f].empty()) devmode_set_feature(dm, f, caps, 0);
  int paper = caps_position_of_code(FEAT_MEDIASIZE, caps, dm->dmPaperSize);
  if (paper >= 0) put_wide(dm->dmFormName, CCHFORMNAME, caps.options[FEAT_MEDIASIZE][paper].display);
  // Marks the private area as valid even if no quality or borderless option was set. The zeros
  // left there are read back as position 0.
  if (spool_private_devmode *priv = private_part(dm)) priv->magic = SPOOL_PRIVATE_MAGIC;
  return bytes;
}

// Overlays onto work the fields that in flags in dmFields. work must already be a complete
// DEVMODE, such as one from devmode_default. If in is null or shorter than DEVMODEW, work is left
// entirely unchanged and the value limits at the end are not applied either.
void devmode_merge(const spool_printer &printer, DEVMODEW *work, const DEVMODEW *in) {
  if (!in || in->dmSize < sizeof(DEVMODEW)) return;
  DWORD f = in->dmFields;
  if (f & DM_ORIENTATION) work->dmOrientation = in->dmOrientation;
  if (f & DM_PAPERSIZE) work->dmPaperSize = in->dmPaperSize;
  if (f & DM_PAPERLENGTH) work->dmPaperLength = in->dmPaperLength;
  if (f & DM_PAPERWIDTH) work->dmPaperWidth = in->dmPaperWidth;
  if (f & DM_SCALE) work->dmScale = in->dmScale;
  if (f & DM_COPIES) work->dmCopies = in->dmCopies;
  if (f & DM_DEFAULTSOURCE) work->dmDefaultSource = in->dmDefaultSource;
  if (f & DM_PRINTQUALITY) work->dmPrintQuality = in->dmPrintQuality;
  if (f & DM_COLOR) work->dmColor = in->dmColor;
  if (f & DM_DUPLEX) work->dmDuplex = in->dmDuplex;
  if (f & DM_YRESOLUTION) work->dmYResolution = in->dmYResolution;
  if (f & DM_TTOPTION) work->dmTTOption = in->dmTTOption;
  if (f & DM_COLLATE) work->dmCollate = in->dmCollate;
  if (f & DM_FORMNAME) memcpy(work->dmFormName, in->dmFormName, sizeof work->dmFormName);
  if (f & DM_ICMMETHOD) work->dmICMMethod = in->dmICMMethod;
  if (f & DM_ICMINTENT) work->dmICMIntent = in->dmICMIntent;
  if (f & DM_MEDIATYPE) work->dmMediaType = in->dmMediaType;
  if (f & DM_DITHERTYPE) work->dmDitherType = in->dmDitherType;
  // Flags are added only for the fields handled above, so other bits from the caller are dropped.
  // A flag already set in work stays set even if in lacks it.
  work->dmFields |= f & (DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | DM_COPIES |
                         DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION |
                         DM_TTOPTION | DM_COLLATE | DM_FORMNAME | DM_ICMMETHOD | DM_ICMINTENT | DM_MEDIATYPE |
                         DM_DITHERTYPE);
  // the private part only from a DEVMODE of this driver
  if (devmode_fits(printer, in) && in->dmDriverVersion == work->dmDriverVersion && work->dmDriverExtra)
    memcpy(reinterpret_cast<BYTE *>(work) + work->dmSize, reinterpret_cast<const BYTE *>(in) + in->dmSize,
           work->dmDriverExtra);
  // sane values whatever the caller wrote
  if (work->dmCopies < 1) work->dmCopies = 1;
  // Together with the check above this keeps copies within 1..999: 0 becomes 1 and 5000 becomes
  // 999.
  if (work->dmCopies > 999) work->dmCopies = 999;
  if (work->dmScale < 1) work->dmScale = 100;
  if (work->dmOrientation != DMORIENT_LANDSCAPE) work->dmOrientation = DMORIENT_PORTRAIT;
  if (work->dmDuplex < DMDUP_SIMPLEX || work->dmDuplex > DMDUP_HORIZONTAL) work->dmDuplex = DMDUP_SIMPLEX;
  // Printer abilities override the request: a duplex or colour setting survives only if the
  // printer supports it. This comes after the copying so that it also corrects values work already
  // held.
  if (!printer.duplex) work->dmDuplex = DMDUP_SIMPLEX;
  if (work->dmColor != DMCOLOR_COLOR || !printer.color) work->dmColor = DMCOLOR_MONOCHROME;
}

// Reads a DEVMODE back as an option position in caps, the reverse of devmode_set_feature. -1 means
// that the stored value matches no listed option.
int devmode_feature(const DEVMODEW *dm, int feature, const caps_model &caps) {
  const spool_private_devmode *priv = private_part(dm);
  switch (feature) {
    case FEAT_MEDIASIZE: return caps_position_of_code(feature, caps, dm->dmPaperSize);
    case FEAT_MEDIATYPE: return caps_position_of_code(feature, caps, static_cast<int>(dm->dmMediaType));
    case FEAT_INPUTBIN: return caps_position_of_code(feature, caps, dm->dmDefaultSource);
    case FEAT_CMM: return caps_position_of_code(feature, caps, static_cast<int>(dm->dmICMMethod));
    case FEAT_QUALITY:
    case FEAT_BORDERLESS: {
      if (caps.options[feature].empty()) return -1;
      // Private values are trusted only with the right magic; otherwise they count as 0, meaning
      // not set.
      uint32_t v = !priv || priv->magic != SPOOL_PRIVATE_MAGIC ? 0
                   : feature == FEAT_QUALITY                   ? priv->quality
                                                               : priv->borderless;
      // Positions are stored plus one, so that zeroed memory means "not chosen" and selects option
      // 0. A stored 3 is position 2; if the printer lists just two options, that is past the end
      // and 0 is returned.
      int pos = v == 0 ? 0 : static_cast<int>(v) - 1;
      return pos < static_cast<int>(caps.options[feature].size()) ? pos : 0;
    }
    case FEAT_RESOLUTION:
      // Both axes must match exactly, so 600 x 600 does not select a 600 x 1200 option.
      for (int i = 0; i < static_cast<int>(caps.options[feature].size()); ++i)
        if (caps.options[feature][i].res_x == dm->dmPrintQuality &&
            caps.options[feature][i].res_y == dm->dmYResolution)
          return i;
      return -1;
    default: return -1;
  }
}

// Writes the chosen option into the DEVMODE and flags the public fields it changes.
void devmode_set_feature(DEVMODEW *dm, int feature, const caps_model &caps, int position) {
  int code = caps_devmode_code(feature, caps, position);
  // Besides skipping bad input, this proves the position is in range, which the direct indexing of
  // the options below relies on. For quality, borderless and resolution the code itself is not
  // used.
  if (code < 0) return;
  spool_private_devmode *priv = private_part(dm);
  switch (feature) {
    case FEAT_MEDIASIZE: {
      dm->dmPaperSize = static_cast<SHORT>(code);
      dm->dmFields |= DM_PAPERSIZE;
      // With both size flags set, device_geometry_of would treat the paper as a custom size.
      // Clearing them makes the paper code decide, although the dimensions are still filled in
      // below.
      dm->dmFields &= ~static_cast<DWORD>(DM_PAPERWIDTH | DM_PAPERLENGTH);
      const caps_option &o = caps.options[feature][position];
      // Micrometres to 0.1 mm, rounded to nearest: 215900 gives 215950 / 100 = 2159.
      dm->dmPaperWidth = static_cast<SHORT>((o.width_um + 50) / 100);
      dm->dmPaperLength = static_cast<SHORT>((o.height_um + 50) / 100);
      put_wide(dm->dmFormName, CCHFORMNAME, o.display);
      break;
    }
    case FEAT_MEDIATYPE:
      dm->dmMediaType = static_cast<DWORD>(code);
      dm->dmFields |= DM_MEDIATYPE;
      break;
    case FEAT_INPUTBIN:
      dm->dmDefaultSource = static_cast<SHORT>(code);
      dm->dmFields |= DM_DEFAULTSOURCE;
      break;
    case FEAT_CMM:
      dm->dmICMMethod = static_cast<DWORD>(code);
      dm->dmFields |= DM_ICMMETHOD;
      break;
    case FEAT_QUALITY:
    case FEAT_BORDERLESS:
      // Without a private area the choice has nowhere to go and is dropped. When there is one, the
      // magic must be written too, or devmode_feature would ignore the value.
      if (!priv) break;
      priv->magic = SPOOL_PRIVATE_MAGIC;
      (feature == FEAT_QUALITY ? priv->quality : priv->borderless) = static_cast<uint32_t>(position + 1);
      break;
    case FEAT_RESOLUTION: {
      const caps_option &o = caps.options[feature][position];
      // An option that does not state both resolutions parses as 0, and in that case the current
      // dpi is kept.
      if (o.res_x > 0 && o.res_y > 0) {
        dm->dmPrintQuality = static_cast<SHORT>(o.res_x);
        dm->dmYResolution = static_cast<SHORT>(o.res_y);
        dm->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
      }
      break;
    }
    default: break;
  }
}

// Computes page size, margins and printable area in device pixels. dm may be null, which gives a
// portrait Letter page at the printer's resolution with its normal margins.
device_geometry device_geometry_of(const spool_printer &printer, const DEVMODEW *dm) {
  device_geometry g{};
  g.dpi_x = printer.dpi_x > 0 ? printer.dpi_x : 300;
  g.dpi_y = printer.dpi_y > 0 ? printer.dpi_y : 300;
  // A positive dmPrintQuality is a dpi value, while the DMRES_ quality levels are negative and
  // leave the printer's dpi in force. If no vertical value is given, the horizontal one serves for
  // both axes.
  if (dm && dm->dmPrintQuality > 0) {
    g.dpi_x = dm->dmPrintQuality;
    g.dpi_y = dm->dmYResolution > 0 ? dm->dmYResolution : dm->dmPrintQuality;
  }
  if (g.dpi_x > 4800) g.dpi_x = 4800;
  if (g.dpi_y > 4800) g.dpi_y = 4800;
  int width = 2159, height = 2794;  // 0.1 mm
  caps_model caps = caps_of(printer);
  bool borderless = false;
  if (dm) {
    // Paper is custom when it has no code or when both dimension flags are set; one flag alone is
    // not enough. Both dimensions must also be positive, or the paper code is looked up instead.
    bool custom = dm->dmPaperSize == 0 || (dm->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) ==
                                              (DM_PAPERWIDTH | DM_PAPERLENGTH);
    if (custom && dm->dmPaperWidth > 0 && dm->dmPaperLength > 0) {
      width = dm->dmPaperWidth;
      height = dm->dmPaperLength;
    } else {
      // The size stated in the capabilities comes first, then the table of standard papers, and
      // Letter remains if neither knows the code.
      int pos = caps_position_of_code(FEAT_MEDIASIZE, caps, dm->dmPaperSize);
      if (pos >= 0 && caps.options[FEAT_MEDIASIZE][pos].width_um > 0 &&
          caps.options[FEAT_MEDIASIZE][pos].height_um > 0) {
        width = (caps.options[FEAT_MEDIASIZE][pos].width_um + 50) / 100;
        height = (caps.options[FEAT_MEDIASIZE][pos].height_um + 50) / 100;
      } else {
        for (const auto &k : k_known)
          if (k.feature == FEAT_MEDIASIZE && k.code == dm->dmPaperSize) {
            width = k.width;
            height = k.height;
          }
      }
    }
    int b = devmode_feature(dm, FEAT_BORDERLESS, caps);
    // Decided by option name and not by position, because the printer's list may put the options
    // in either order.
    borderless = b >= 0 && caps.options[FEAT_BORDERLESS][b].name == "psk:Borderless";
  }
  int ml = printer.margin_left, mt = printer.margin_top, mr = printer.margin_right, mb = printer.margin_bottom;
  if (borderless) ml = mt = mr = mb = 0;
  // Turns the page a quarter: the sides swap and the old top margin becomes the left one. Left,
  // top, right, bottom of 10, 20, 30, 40 become 20, 30, 40, 10. The old left margin is saved first
  // because it is overwritten before the bottom needs it.
  if (dm && dm->dmOrientation == DMORIENT_LANDSCAPE) {
    int t = width;
    width = height;
    height = t;
    int l = ml;
    ml = mt;
    mt = mr;
    mr = mb;
    mb = l;
  }
  // An inch is 254 tenths of a millimetre, so Letter width at 600 dpi is 2159 * 600 / 254 = 5100
  // pixels. The product is taken in 64 bits to avoid overflow with large sizes, and fractions are
  // cut off.
  g.physical_width = static_cast<int>(static_cast<int64_t>(width) * g.dpi_x / 254);
  g.physical_height = static_cast<int>(static_cast<int64_t>(height) * g.dpi_y / 254);
  // Margins are in thousandths of an inch: 250 at 600 dpi is 150 pixels.
  g.offset_x = ml * g.dpi_x / 1000;
  g.offset_y = mt * g.dpi_y / 1000;
  g.horz_res = g.physical_width - g.offset_x - mr * g.dpi_x / 1000;
  g.vert_res = g.physical_height - g.offset_y - mb * g.dpi_y / 1000;
  // Margins wider than the page would give a zero or negative printable area, so at least one
  // pixel is kept per axis.
  if (g.horz_res < 1) g.horz_res = 1;
  if (g.vert_res < 1) g.vert_res = 1;
  return g;
}

// Option order matters here: devmode_default picks the first option of each feature, giving
// Letter, plain paper, automatic feed, normal quality, no borderless and system colour management.
// Media sizes are in micrometres. No resolution feature is listed, so the dpi comes from the
// printer record.
const char *spool_default_capabilities() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<psf:PrintCapabilities xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1">
  <psf:Feature name="psk:PageMediaSize">
    <psf:Option name="psk:NorthAmericaLetter">
      <psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value xsi:type="xsd:integer">215900</psf:Value></psf:ScoredProperty>
      <psf:ScoredProperty name="psk:MediaSizeHeight"><psf:Value xsi:type="xsd:integer">279400</psf:Value></psf:ScoredProperty>
      <psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Letter</psf:Value></psf:Property>
    </psf:Option>
    <psf:Option name="psk:ISOA4">
      <psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value xsi:type="xsd:integer">210000</psf:Value></psf:ScoredProperty>
      <psf:ScoredProperty name="psk:MediaSizeHeight"><psf:Value xsi:type="xsd:integer">297000</psf:Value></psf:ScoredProperty>
      <psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">A4</psf:Value></psf:Property>
    </psf:Option>
  </psf:Feature>
  <psf:Feature name="psk:PageMediaType">
    <psf:Option name="psk:Plain"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Plain Paper</psf:Value></psf:Property></psf:Option>
    <psf:Option name="psk:PhotographicGlossy"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Glossy Photo</psf:Value></psf:Property></psf:Option>
  </psf:Feature>
  <psf:Feature name="psk:PageInputBin">
    <psf:Option name="psk:AutoSelect"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Automatic</psf:Value></psf:Property></psf:Option>
    <psf:Option name="psk:Manual"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Manual Feed</psf:Value></psf:Property></psf:Option>
  </psf:Feature>
  <psf:Feature name="psk:PageOutputQuality">
    <psf:Option name="psk:Normal"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Normal</psf:Value></psf:Property></psf:Option>
    <psf:Option name="psk:Draft"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">Draft</psf:Value></psf:Property></psf:Option>
    <psf:Option name="psk:High"><psf:Property name="psk:DisplayName"><psf:Value xsi:type="xsd:string">High</psf:Value></psf:Property></psf:Option>
  </psf:Feature>
  <psf:Feature name="psk:PageBorderless">
    <psf:Option name="psk:None"/>
    <psf:Option name="psk:Borderless"/>
  </psf:Feature>
  <psf:Feature name="psk:PageColorManagement">
    <psf:Option name="psk:System"/>
    <psf:Option name="psk:None"/>
    <psf:Option name="psk:Driver"/>
    <psf:Option name="psk:Device"/>
  </psf:Feature>
</psf:PrintCapabilities>
)";
}

}  // namespace platform

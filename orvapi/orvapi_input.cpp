// JobInfo, PageInfo and RasterInfo into the print access's job, page and line settings,
// and the raster rows, reordered into the output channels, to pdrive::send_data.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/raster/table.h"
#include "orvapi/orvapi_job.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// bounds of the numbers a caller may give (lengths in thousandths of an inch, pixels)
constexpr int32_t MAX_COPIES = 9999;
constexpr int32_t MAX_LENGTH = 1000000;
// Each raster offset and size is held to this, so x + width in start_raster reaches at most
// 2000000 and stays well inside an int32_t.
constexpr int32_t MAX_PIXELS = 1000000;
constexpr int32_t MAX_INK = 1000;

// Indexed by ink code, from 0 for Red to 17 for LightBlue. orvapi_ink_name tests against a literal
// 18, so a name added here needs that bound raised too. For device-ink pages start_raster matches
// the caller's colour names against these, ignoring case.
const char *const ink_names[] = {"Red",    "Green",   "Blue",       "White",        "Black",       "Cyan",
                                 "Magenta", "Yellow", "LightCyan",  "LightMagenta", "LightYellow", "Grey",
                                 "LightGrey", "LightLightGrey", "Orange", "Empty", "Optimizer", "LightBlue"};


// Error text is given in pieces through orvapi_error and orvapi_error_printf; this call closes the
// message, so it comes after the last piece.
void step_failed(orvapi_job *job) { orvapi_error_end(job); }

// Replaces the document in the slot. The old one is deleted first, so XMLElement pointers taken
// from it are dead after this call, even when the new text fails to parse.
int parse(orvapi_job *job, XMLDocument **slot, const char *xml, const char *message) {
  delete *slot;
  *slot = new (std::nothrow) XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
  // The slot is null here, so a later delete in free_documents does no harm.
  if (!*slot) return RES_NO_MEMORY;
  // Null text is caught before Parse, and the message then says "no text" because the empty
  // document has no parse error to name.
  if (!xml || (*slot)->Parse(xml) != tinyxml2::XML_SUCCESS) {
    orvapi_error(job, message);
    orvapi_error(job, xml ? (*slot)->ErrorName() : "no text");
    orvapi_error(job, "");
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  return 0;
}

// Reports a message that needs no further pieces and hands back ORVAPI_BAD_XML, so a caller can
// refuse its input in a single return.
int missing(orvapi_job *job, const char *text) {
  orvapi_error(job, text);
  step_failed(job);
  return ORVAPI_BAD_XML;
}

// an integer bounded to [low, high]
int get_bounded(orvapi_job *job, XMLElement *e, const char *child, const char *attribute, int32_t low, int32_t high,
                int32_t *value) {
  // xml_get_int has already reported its own failure, so the code is only passed on.
  int rc = orvapi::xml_get_int(job, e, child, attribute, value);
  if (rc) return rc;
  // Both bounds are allowed values. The number is already stored in *value when it is refused, so
  // callers must not use it after a non-zero return.
  if (*value < low || *value > high) {
    orvapi_error(job, "orvapi::xml_get_int: ");
    orvapi_error(job, attribute ? attribute : child);
    orvapi_error_printf(job, " out of range %d (%d to %d)", *value, low, high);
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  return 0;
}

// a printer model names a description file: no folders
bool safe_model_name(const char *name) {
  // An empty name is refused, and so is ".." at any position, even inside a name such as "a..b".
  if (!*name || strstr(name, "..")) return false;
  // The cast to unsigned char matters where char is signed: bytes of 0x80 and above, as in UTF-8
  // names, would otherwise be negative and be refused as control characters.
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

// Fills names with the channels of one output pixel in their stored order and returns how many
// there are. The index of a name is the position that start_raster puts in channel_map and
// reorder_row writes to.
int output_channels(orvapi_job *job, const char *names[ORVAPI_MAX_CHANNELS]) {
  switch (job->color_mode) {
    case 0:
      names[0] = "Black";
      return 1;
    case 1:
      // RGB goes out as four channels with Empty first, so Red is at 1, not 0. Unless the raster
      // has a channel called Empty, position 0 keeps the 0xFF that reorder_row fills in.
      names[0] = "Empty", names[1] = "Red", names[2] = "Green", names[3] = "Blue";
      return 4;
    case 2:
      names[0] = "Black", names[1] = "Cyan", names[2] = "Magenta", names[3] = "Yellow";
      return 4;
    default: {
      const channelinfo *info = job->drive->get_channelinfo();
      int n = 0;
      // out_channels was checked against ORVAPI_MAX_CHANNELS in start_page, which keeps this loop
      // inside names. Without channel information the count is 0 and no input channel finds an
      // output.
      for (; info && n < job->out_channels && n < info->numchannels; ++n) names[n] = orvapi_ink_name(info->channel[n].ink);
      return n;
    }
  }
}

// Sends blank lines at the current x offset. It does not move current_line, so the caller must do
// that, and a zero or negative count sends nothing and succeeds.
int send_empty(orvapi_job *job, int32_t lines) {
  if (lines <= 0) return 0;
  pdrive_request &r = job->drive->request;
  memset(&r, 0, sizeof r);
  r.format = PDRIVE_EMPTY;
  r.x_offset = job->x_offset;
  r.line_count = lines;
  return job->drive->send_data();
}

// Works through one input channel at a time and scatters its samples into ink_line. With Red,
// Green, Blue input on an RGB page, Green is input channel 1 and output channel 2, so for pixel 2
// it is read at sample 2*3+1 = 7 and written at 2*4+2 = 10.
void reorder_row(orvapi_job *job, const uint8_t *row, int32_t pixels) {
  const int wide_in = job->bits == 16;
  // Device-ink rows are written as 16-bit samples even from 8-bit input, because send_raster_row
  // passes them on as uint16_t ink values.
  const int wide_out = wide_in || job->color_mode == 3;
  const int32_t oc = job->out_channels, ic = job->in_channels;
  const size_t samples = static_cast<size_t>(pixels) * static_cast<size_t>(oc);
  // Sets the value of output channels that the raster does not supply: full scale for black and
  // RGB pages, zero ink for CMYK and device-ink pages. It also clears what the previous row left
  // in the buffer.
  memset(job->ink_line, job->color_mode <= 1 ? 0xFF : 0, samples * (wide_out ? 2 : 1));
  for (int32_t i = 0; i < ic; ++i) {
    const int32_t j = job->channel_map[i];
    // An input channel whose name matched no output has -1 here and is dropped.
    if (j < 0 || j >= oc) continue;
    for (int32_t p = 0; p < pixels; ++p) {
      const size_t in = static_cast<size_t>(p) * static_cast<size_t>(ic) + static_cast<size_t>(i);
      const size_t out = static_cast<size_t>(p) * static_cast<size_t>(oc) + static_cast<size_t>(j);
      uint32_t v;
      // Copied with memcpy because the caller's row need not be aligned for 16-bit reads; the
      // bytes are taken in the machine's own order.
      if (wide_in) {
        uint16_t s;
        memcpy(&s, row + 2 * in, 2);
        v = s;
      } else {
        v = row[in];
      }
      // Black pages are inverted, so an 8-bit input of 0 becomes 255, the same as the fill for a
      // missing channel. The device-ink scaling adds about half the divisor to round to nearest:
      // 255 gives exactly ACCESS_INK_FULL and 0 stays 0.
      if (job->color_mode == 0) v = (wide_in ? 0xFFFF : 0xFF) - v;
      // device-ink rows go on the print access's one ink scale
      else if (job->color_mode == 3) v = (v * ACCESS_INK_FULL + (wide_in ? 32767 : 127)) / (wide_in ? 65535 : 255);
      if (wide_out) {
        const uint16_t s = static_cast<uint16_t>(v);
        memcpy(job->ink_line + 2 * out, &s, 2);
      } else {
        job->ink_line[out] = static_cast<uint8_t>(v);
      }
    }
  }
}

}  // namespace

// A code outside the table gives "Unknown" rather than null, so the result can go straight into a
// string comparison.
const char *orvapi_ink_name(int code) { return code >= 0 && code < 18 ? ink_names[code] : "Unknown"; }

namespace orvapi {

// Clearing the pointers lets this run again without a double free. start_page also calls it when
// just one of the two buffers could be allocated.
void end_page_buffers(orvapi_job *job) {
  if (job->ink_line) g_support->memfree(job->ink_line);
  if (job->white_line) g_support->memfree(job->white_line);
  job->ink_line = job->white_line = nullptr;
}

// features points into caps_doc, so it has to be cleared along with it. Deleting a null document
// is harmless, so this works after a start that stopped halfway.
void free_documents(orvapi_job *job) {
  delete job->job_doc;
  delete job->page_doc;
  delete job->raster_doc;
  delete job->caps_doc;
  job->job_doc = job->page_doc = job->raster_doc = job->caps_doc = nullptr;
  job->features = nullptr;
}

// Reads the text of the named child, or one of its attributes when attribute is given. A null
// element counts as a missing child, and the buffer is left untouched on failure.
int xml_get_string(orvapi_job *job, XMLElement *element, const char *child, const char *attribute, char *buffer,
                   int size) {
  XMLElement *e = element ? element->FirstChildElement(child) : nullptr;
  if (!e) {
    orvapi_error(job, "orvapi::xml_get_string: no ");
    orvapi_error(job, child);
    orvapi_error(job, " element");
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  // An element with nothing in it, such as an empty JobTitle, has null text and so is an error,
  // not an empty string.
  const char *text = attribute ? e->Attribute(attribute) : e->GetText();
  if (!text) {
    orvapi_error(job, "orvapi::xml_get_string: ");
    orvapi_error(job, child);
    orvapi_error(job, attribute ? " doesn't contain attribute" : " doesn't contain text");
    if (attribute) orvapi_error(job, attribute);
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  g_support->safe_strcpy(buffer, text, size);
  return 0;
}

// Takes a decimal integer from a child's text or attribute. *value is written only on success, so
// a default set by the caller survives a failure.
int xml_get_int(orvapi_job *job, XMLElement *element, const char *child, const char *attribute, int32_t *value) {
  XMLElement *e = element ? element->FirstChildElement(child) : nullptr;
  if (!e) {
    orvapi_error(job, "orvapi::xml_get_int: no ");
    orvapi_error(job, child);
    orvapi_error(job, " element");
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  const char *text = attribute ? e->Attribute(attribute) : e->GetText();
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  long v = text ? strtol(text, &end, 10) : 0;
  while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
  // "12" followed by blanks passes, while "12px" stops at the p and is refused. A number such as
  // 3000000000 is refused by the range test where long has 64 bits and through errno where it has
  // 32.
  if (!text || end == text || *end || errno || v < INT32_MIN || v > INT32_MAX) {
    orvapi_error(job, "orvapi::xml_get_int: ");
    orvapi_error(job, child);
    orvapi_error(job, attribute ? " doesn't contain attribute" : " doesn't contain text");
    if (attribute) orvapi_error(job, attribute);
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  *value = static_cast<int32_t>(v);
  return 0;
}

// Turns an option name into its id, ignoring case and taking the first match. The feature must not
// be null. An option without a name stops the search with an error if it comes before the match.
int xml_get_option_id(orvapi_job *job, XMLElement *feature, const char *name, int32_t *id) {
  for (XMLElement *o = feature->FirstChildElement("option"); o; o = o->NextSiblingElement("option")) {
    const char *n = o->Attribute("name");
    if (!n) {
      orvapi_error(job, "orvapi::xml_get_option_id: no option name present");
      step_failed(job);
      return ORVAPI_BAD_XML;
    }
    if (strcasecmp(n, name) != 0) continue;
    // Starting below zero makes a missing, unreadable or negative id fail the same test.
    int v = -1;
    if (o->QueryIntAttribute("id", &v) != tinyxml2::XML_SUCCESS || v < 0) {
      orvapi_error(job, "orvapi::xml_get_option_id: no option id present");
      step_failed(job);
      return ORVAPI_BAD_XML;
    }
    *id = v;
    return 0;
  }
  orvapi_error(job, "orvapi::xml_get_option_id: feature has no option ");
  orvapi_error(job, name);
  step_failed(job);
  return ORVAPI_BAD_XML;
}

// Joins two documents: the chosen name comes from the caller's element, and its id from the
// feature of the same name in the printer's capabilities. It therefore works only once start_job
// has set features.
int xml_get_option(orvapi_job *job, XMLElement *element, const char *feature, int32_t *id) {
  char name[ORVAPI_NAME_SIZE];
  int rc = xml_get_string(job, element, feature, nullptr, name, sizeof name);
  if (rc) return rc;
  XMLElement *f = job->features ? job->features->FirstChildElement(feature) : nullptr;
  if (!f) {
    orvapi_error(job, "orvapi::xml_get_int: no ");
    orvapi_error(job, feature);
    orvapi_error(job, " feature");
    step_failed(job);
    return ORVAPI_BAD_XML;
  }
  if (xml_get_option_id(job, f, name, id) == 0) return 0;
  // an unknown name prints with the feature's default; its message stays
  XMLElement *d = f->FirstChildElement("default");
  const char *fallback = d ? d->GetText() : nullptr;
  // Without a default the call fails with no further message, since the failed lookup above has
  // already reported the unknown name.
  if (!fallback) return ORVAPI_BAD_XML;
  return xml_get_option_id(job, f, fallback, id);
}

// The reverse of the option lookup. An id found on a case gives the name of the option around it.
// The returned text belongs to caps_doc and is valid only until free_documents; an id that is not
// found gives an empty string.
const char *option_name_of_id(orvapi_job *job, const char *feature, int32_t id) {
  XMLElement *f = job->features ? job->features->FirstChildElement(feature) : nullptr;
  for (XMLElement *o = f ? f->FirstChildElement("option") : nullptr; o; o = o->NextSiblingElement("option")) {
    if (o->IntAttribute("id", -1) == id && o->Attribute("name")) return o->Attribute("name");
    for (XMLElement *c = o->FirstChildElement("case"); c; c = c->NextSiblingElement("case"))
      if (c->IntAttribute("id", -1) == id && o->Attribute("name")) return o->Attribute("name");
  }
  return "";
}

int start_job(orvapi_job *job, const char *xml, OV_OUTPUT_CALLBACK callback, void *context) {
  g_os->printlogfile("");
  g_os->printlogfile("");
  g_os->printlogfile("------------------------------------------------------------------");
  g_os->printlogfile("orvapi version " ORVAPI_VERSION " (core " ORVANTIS_VERSION ")");
  char date[128];
  g_os->get_date_string(date);
  g_os->printlog_text(date);
  g_os->printlogfile("");
  g_os->printlogfile("JobInfoXML");
  g_os->printlog_text(xml ? xml : "");
  g_os->printlogfile("");
  g_os->printlogfile("");

  int rc = parse(job, &job->job_doc, xml, "orvapi::start_job: error parsing jobInfoXML");
  if (rc) return rc;
  XMLElement *root = job->job_doc->FirstChildElement("JobInfo");
  if (!root) return missing(job, "orvapi::start_job: no JobInfo element in XML");
  job->drive = new (std::nothrow) pdrive;
  if (!job->drive) {
    orvapi_error(job, "orvapi::start_job: could not allocate pdrive class");
    step_failed(job);
    return RES_NO_MEMORY;
  }
  docinfo &doc = job->drive->doc;
  int32_t copies = 1, collate = 0;
  // The chain stops at the first entry that fails, with its code in rc. All of these elements are
  // required, and the strings go directly into their fields, limited by each field's size.
  if ((rc = xml_get_string(job, root, "PrinterModel", nullptr, doc.description_name, sizeof doc.description_name)) ||
      (rc = xml_get_string(job, root, "JobTitle", nullptr, doc.job_name, sizeof doc.job_name)) ||
      (rc = xml_get_string(job, root, "UserName", nullptr, doc.user_name, sizeof doc.user_name)) ||
      (rc = xml_get_string(job, root, "HostName", nullptr, job->host_name, sizeof job->host_name)) ||
      (rc = xml_get_string(job, root, "Application", nullptr, job->application, sizeof job->application)) ||
      (rc = xml_get_string(job, root, "ApplicationVersion", nullptr, job->application_version,
                           sizeof job->application_version)) ||
      (rc = get_bounded(job, root, "Copies", nullptr, 1, MAX_COPIES, &copies)))
    return rc;
  // Optional, unlike the entries above: without the element collate stays 0.
  if (root->FirstChildElement("CollateCopies") && (rc = get_bounded(job, root, "CollateCopies", nullptr, 0, 1, &collate)))
    return rc;
  doc.copies = copies;
  doc.collate = collate;
  // This has to come before the name is handed to create_capabilities_xml.
  if (!safe_model_name(doc.description_name)) {
    orvapi_error(job, "orvapi::start_job: not a printer model name: ");
    orvapi_error(job, doc.description_name);
    step_failed(job);
    return ORVAPI_BAD_XML;
  }

  job->caps_doc = new (std::nothrow) XMLDocument;
  if (!job->caps_doc) return RES_NO_MEMORY;
  rc = create_capabilities_xml(job, doc.description_name, "en", job->caps_doc, 1);
  if (rc) return rc;
  XMLElement *info = job->caps_doc->FirstChildElement("PrinterInfo");
  if (!info) {
    orvapi_error(job, "orvapi::start_job: no PrinterInfo element in XML");
    step_failed(job);
    return ORVAPI_FAILED;
  }
  // Points into caps_doc and is not a copy. Each later option lookup, here and in start_page,
  // depends on it.
  job->features = info->FirstChildElement("Features");
  if (!job->features) {
    orvapi_error(job, "orvapi::start_job: no Features element in XML");
    step_failed(job);
    return ORVAPI_FAILED;
  }
  // Can't be read with the other job settings above, because turning the name into an id needs
  // features. It still has to be in doc before begin_document.
  if ((rc = xml_get_option(job, root, "DuplexMode", &job->duplex_option))) return rc;
  doc.duplex_id = job->duplex_option;

  job->callback = callback;
  job->callback_context = context;
  rc = job->drive->begin_access_callback(callback, context);
  if (rc) {
    orvapi_error_printf(job, "orvapi::start_job: could not open the printer (%d)", rc);
    step_failed(job);
    return rc;
  }
  // Set as soon as the access is open, so it is 1 even when begin_document fails below.
  job->job_open = 1;
  rc = job->drive->begin_document();
  if (rc) {
    orvapi_error_printf(job, "orvapi::start_job: could not begin the document (%d)", rc);
    step_failed(job);
  }
  return rc;
}

int start_page(orvapi_job *job, const char *xml) {
  g_os->printlogfile("PageInfoXML");
  g_os->printlog_text(xml ? xml : "");
  g_os->printlogfile("");
  g_os->printlogfile("");
  // Tested before parsing, so a refused call leaves the open page's document and settings as they
  // were.
  if (job->page_open) return missing(job, "orvapi::start_page: a page is already open");
  int rc = parse(job, &job->page_doc, xml, "orvapi::start_job: error parsing pageInfoXML");
  if (rc) return rc;
  XMLElement *root = job->page_doc->FirstChildElement("PageInfo");
  if (!root) return missing(job, "orvapi::start_page: no PageInfo element in XML");
  pdrive *d = job->drive;
  pageinfo &page = d->page;

  // Keeps the names as the caller wrote them; the ids for the same elements are looked up
  // separately below.
  if ((rc = xml_get_string(job, root, "PrintMode", nullptr, job->print_mode_name, sizeof job->print_mode_name)) ||
      (rc = xml_get_string(job, root, "ColorMode", nullptr, job->color_mode_name, sizeof job->color_mode_name)))
    return rc;
  int32_t mode = 0;
  if ((rc = xml_get_option(job, root, "ColorMode", &mode))) return rc;
  // The mode indexes page_modes here and codes in send_raster_row, so nothing outside 0 to 3 may
  // get past this point.
  if (mode < 0 || mode > 3) return missing(job, "orvapi::start_page: unknown colour mode");
  job->color_mode = mode;
  static const int32_t page_modes[4] = {1, 2, 4, 2};
  page.color_mode = page_modes[mode];
  // A device-ink page has 0 channels for now, because the real number is read from the drive after
  // begin_page.
  job->out_channels = mode == 0 ? 1 : mode == 3 ? 0 : 4;
  // every page sets the input lines: a CMYK page must not leave a later RGB page on CMYK
  d->set_input_mode(mode == 2 ? 1 : 0);
  page.profile_quality = 1;

  // Reset on each page, so a limit given for one CMYK page does not carry over to the next. Pages
  // in other modes ignore the element.
  job->max_total_ink = 300;
  if (mode == 2 && root->FirstChildElement("MaxTotalInk") &&
      (rc = get_bounded(job, root, "MaxTotalInk", nullptr, 1, MAX_INK, &job->max_total_ink)))
    return rc;

  int32_t id = 0;
  page.cartridge_id = 0;
  // With fewer than two cartridges the page need not name one, and id 0 is used.
  if (job->cartridge_count >= 2) {
    if ((rc = xml_get_option(job, root, "Cartridge", &id))) return rc;
    page.cartridge_id = id;
  }
  if ((rc = xml_get_option(job, root, "MediaType", &page.paper_id)) ||
      (rc = xml_get_option(job, root, "PrintMode", &page.quality_id)) ||
      (rc = xml_get_option(job, root, "InputSlot", &page.feed_id)))
    return rc;
  char slot[ORVAPI_NAME_SIZE];
  // The roll paper test needs the name, not the id. The result can go unchecked because the
  // InputSlot lookup above has just read the same element.
  xml_get_string(job, root, "InputSlot", nullptr, slot, sizeof slot);
  job->roll_paper = job->cut_mode = 0;
  if (strcmp(slot, "RollPaper") == 0) {
    job->roll_paper = 1;
    // The cut option's id replaces the feed id of the slot. If the lookup fails, the roll's own
    // feed id stays and cut_mode remains 0.
    if (root->FirstChildElement("CutMode") && xml_get_option(job, root, "CutMode", &id) == 0) {
      page.feed_id = id;
      char cut[ORVAPI_NAME_SIZE];
      xml_get_string(job, root, "CutMode", nullptr, cut, sizeof cut);
      job->cut_mode = strcmp(cut, "Cut") == 0 ? 1 : strcmp(cut, "DoubleCut") == 0 ? 2 : 0;
    }
  }
  if ((rc = xml_get_option(job, root, "OutputBin", &page.tray_id))) return rc;
  // Builds the names by letter, so index 0 is PrinterFeature_A and index 2 is PrinterFeature_C.
  // ACCESS_SETTINGS also limits the loop, whatever the feature count says.
  for (int i = 0; i < job->feature_count && i < ACCESS_SETTINGS; ++i) {
    char feature[32];
    orv_format(feature, sizeof feature, "PrinterFeature_%c", 'A' + i);
    // Cleared first, because the page settings live in the drive and would otherwise keep the
    // previous page's choice.
    page.setting_choices[i] = 0;
    if (root->FirstChildElement(feature) && xml_get_option(job, root, feature, &id) == 0) page.setting_choices[i] = id;
  }

  job->page_borders = 1;
  if (root->FirstChildElement("PageBorders") && (rc = get_bounded(job, root, "PageBorders", nullptr, 0, 1, &job->page_borders)))
    return rc;
  job->custom_size = job->custom_width = job->custom_height = 0;
  char size_name[ORVAPI_NAME_SIZE];
  if ((rc = xml_get_string(job, root, "PageSize", nullptr, size_name, sizeof size_name))) return rc;
  if (strcasecmp(size_name, "Custom") != 0) {
    XMLElement *f = job->features->FirstChildElement("PageSize");
    if (!f) return missing(job, "orvapi::xml_get_int: no PageSize feature");
    XMLElement *option = nullptr;
    for (XMLElement *o = f->FirstChildElement("option"); o && !option; o = o->NextSiblingElement("option"))
      if (o->Attribute("name") && strcasecmp(o->Attribute("name"), size_name) == 0) option = o;
    if (!option) {
      orvapi_error(job, "orvapi::xml_get_option_id: feature has no option ");
      orvapi_error(job, size_name);
      step_failed(job);
      return ORVAPI_BAD_XML;
    }
    // A size can have separate ids for printing with and without borders. If the option has id 5
    // and a case for borders 0 with id 105, a page with PageBorders 0 gets 105; when no case
    // matches, the option's own 5 is used.
    XMLElement *chosen = option;
    for (XMLElement *c = option->FirstChildElement("case"); c; c = c->NextSiblingElement("case"))
      if (c->IntAttribute("borders", -1) == job->page_borders) {
        chosen = c;
        break;
      }
    int v = chosen->IntAttribute("id", -1);
    if (v < 0)
      return missing(job, chosen == option ? "orvapi::xml_get_pagesize_id: no option id present"
                                           : "orvapi::xml_get_pagesize_id: no option id present in case");
    page.pagesize_id = v;
  } else {
    job->custom_size = 1;
    // Lengths are in thousandths of an inch, so 8500 by 11000 is a page of 8.5 by 11 inches.
    if ((rc = get_bounded(job, root, "size", "width", 1, MAX_LENGTH, &job->custom_width)) ||
        (rc = get_bounded(job, root, "size", "height", 1, MAX_LENGTH, &job->custom_height)))
      return rc;
    page.pagesize_id = 0;
    // within the model's custom range, which the capabilities document names
    XMLElement *f = job->features->FirstChildElement("PageSize");
    XMLElement *custom = nullptr;
    for (XMLElement *o = f ? f->FirstChildElement("option") : nullptr; o && !custom; o = o->NextSiblingElement("option"))
      if (o->Attribute("name") && strcmp(o->Attribute("name"), "Custom") == 0) custom = o;
    XMLElement *low = custom ? custom->FirstChildElement("minSize") : nullptr;
    XMLElement *high = custom ? custom->FirstChildElement("maxSize") : nullptr;
    if (!low || !high) return missing(job, "orvapi::start_page: the printer takes no custom page size");
    // The limits themselves are allowed. A missing attribute reads as 0, so a maxSize without a
    // width refuses every width.
    if (job->custom_width < low->IntAttribute("width") || job->custom_width > high->IntAttribute("width") ||
        job->custom_height < low->IntAttribute("height") || job->custom_height > high->IntAttribute("height")) {
      orvapi_error_printf(job, "orvapi::start_page: custom size %d x %d outside %d x %d", job->custom_width,
                          job->custom_height, low->IntAttribute("width"), low->IntAttribute("height"));
      orvapi_error(job, " to");
      orvapi_error_printf(job, " (%d x %d)", high->IntAttribute("width"), high->IntAttribute("height"));
      step_failed(job);
      return ORVAPI_BAD_XML;
    }
  }

  color_params adjust;
  table_class::default_color_params(&adjust);
  d->set_color_params(&adjust);
  rc = d->complete_pageinfo();
  if (rc) {
    orvapi_error_printf(job, "orvapi::start_page: can't complete pageinfo (%d)", rc);
    step_failed(job);
    return rc;
  }
  // With borders the size is passed on as given. Without them the overprint is added on both
  // sides: a width of 4000 with overprint 100 left and right is set as 4200.
  if (job->custom_size) {
    if (job->page_borders)
      d->set_page_size(job->custom_width, job->custom_height, 0);
    else
      d->set_page_size(job->custom_width + job->overprint[0] + job->overprint[1],
                       job->custom_height + job->overprint[2] + job->overprint[3], 1);
  }
  d->set_match_override(job->max_total_ink);
  rc = d->begin_page();
  if (rc) {
    orvapi_error_printf(job, "orvapi::start_page: could not begin the page (%d)", rc);
    step_failed(job);
    return rc;
  }
  // Asked for only after begin_page has succeeded, so a failure from here on has to call end_page
  // before returning.
  if (mode == 3) {
    const channelinfo *info = d->get_channelinfo();
    const int n = info ? info->numchannels : 0;
    if (n < 1 || n > ORVAPI_MAX_CHANNELS) {
      orvapi_error_printf(job, "orvapi::start_page: the print mode has %d ink channels (1 to %d)", n, ORVAPI_MAX_CHANNELS);
      step_failed(job);
      d->end_page();
      return ORVAPI_FAILED;
    }
    job->out_channels = n;
  }
  const uint32_t width = static_cast<uint32_t>(page.line_width > 0 ? page.line_width : 1);
  // Two bytes per sample are reserved whatever the mode, because the bit depth is not known until
  // start_raster. Four channels at 5000 pixels take 40000 bytes. The width is at least 1, so the
  // request is never for zero bytes.
  job->ink_line = static_cast<uint8_t *>(
      g_support->newmem(static_cast<uint32_t>(job->out_channels) * width * 2, "orvapi::start_page(ink_line)"));
  if (mode == 3) {
    // Device-ink rows carry their amounts in ink_values, but the request still gets pixel data:
    // this constant line of 0xFF, four bytes per pixel.
    job->white_line = static_cast<uint8_t *>(g_support->newmem(width * 4, "orvapi::start_page(white_line)"));
    if (job->white_line) memset(job->white_line, 0xFF, width * 4);
  }
  if (!job->ink_line || (mode == 3 && !job->white_line)) {
    end_page_buffers(job);
    orvapi_error(job, "orvapi::start_page: out of memory for the row buffers");
    step_failed(job);
    d->end_page();
    return RES_NO_MEMORY;
  }
  job->current_line = 0;
  job->raster_open = 0;
  // Set last, so a start that failed anywhere above leaves no page marked open.
  job->page_open = 1;
  return 0;
}

int start_raster(orvapi_job *job, const char *xml) {
  // Cleared before parsing, so a raster that fails to start does not leave the previous one open.
  job->raster_open = 0;
  int rc = parse(job, &job->raster_doc, xml, "orvapi::start_raster: error parsing rasterInfoXML - ");
  if (rc) return rc;
  XMLElement *root = job->raster_doc->FirstChildElement("RasterInfo");
  if (!root) return missing(job, "orvapi::start_page: no RasterInfo element in XML");
  int32_t x, y, width, height, bits;
  if ((rc = get_bounded(job, root, "offsetPixels", "x", 0, MAX_PIXELS, &x)) ||
      (rc = get_bounded(job, root, "offsetPixels", "y", 0, MAX_PIXELS, &y)) ||
      (rc = get_bounded(job, root, "sizePixels", "width", 0, MAX_PIXELS, &width)) ||
      (rc = get_bounded(job, root, "sizePixels", "height", 0, MAX_PIXELS, &height)) ||
      (rc = xml_get_int(job, root, "bitsPerColor", nullptr, &bits)))
    return rc;
  XMLElement *channels = root->FirstChildElement("colorChannels");
  if (!channels) return missing(job, "orvapi::start_page: no ColorChannels element in XML");
  int count = 0;
  for (XMLElement *c = channels->FirstChildElement("color"); c; c = c->NextSiblingElement("color")) ++count;
  // channel_map and names are arrays indexed by channel, so the count is checked before either is
  // filled.
  if (count < 1 || count > ORVAPI_MAX_CHANNELS) {
    orvapi_error_printf(job, "orvapi::start_raster: %d color channels (1 to %d)", count, ORVAPI_MAX_CHANNELS);
    step_failed(job);
    return ORVAPI_BAD_XML;
  }

  const int32_t page_width = job->drive->page.line_width, page_height = job->drive->page.page_height;
  const int32_t first = job->current_line + y;
  bool reported = false;
  // A raster that is too wide is reported but still printed, cut at the page edge. On a page 5000
  // wide, x 4900 with width 300 leaves 100 pixels, and an x beyond the edge leaves none.
  if (x + width > page_width) {
    orvapi_error_printf(job, "orvapi_class::start_raster: raster too wide w=%d + indent=%d > max=%d", width, x, page_width);
    width = page_width - x > 0 ? page_width - x : 0;
    reported = true;
  }
  if (first + height > page_height) {
    orvapi_error_printf(job, "orvapi_class::start_raster: raster too high h=%d + offset=%d > max=%d", height, first,
                        page_height);
    height = page_height - first > 0 ? page_height - first : 0;
    reported = true;
  }
  // Closes the error once, even when both the width and the height were reported.
  if (reported) step_failed(job);
  job->x_offset = x;
  job->width = width;
  job->height = height;
  // Any depth other than 16 is treated as 8 bits per sample.
  job->bits = bits == 16 ? 16 : 8;
  // Fills the gap above the raster with blank lines so that the paper position keeps up with
  // current_line. The gap is cut at the bottom of the page.
  if (job->current_line < first) {
    const int32_t end = first < page_height ? first : page_height;
    if ((rc = send_empty(job, end - job->current_line))) return rc;
  }
  // This may lie below the page; the row functions test for that before they send anything.
  job->current_line = first;

  const char *names[ORVAPI_MAX_CHANNELS] = {};
  const int outputs = output_channels(job, names);
  int i = 0;
  for (XMLElement *c = channels->FirstChildElement("color"); c; c = c->NextSiblingElement("color"), ++i) {
    // Stays -1 if the colour has no place in the output, which makes reorder_row pass over the
    // channel.
    job->channel_map[i] = -1;
    const char *text = c->GetText() ? c->GetText() : "";
    for (int j = 0; j < outputs; ++j)
      if (strcasecmp(text, names[j]) == 0) job->channel_map[i] = j;
  }
  job->in_channels = count;
  // Counts from the height after clipping, so rows cut off at the bottom of the page are not
  // expected from the caller.
  job->rows_left = job->height;
  job->raster_open = 1;
  return 0;
}

int send_raster_row(orvapi_job *job, const void *row, uint32_t bytes) {
  if (job->rows_left <= 0) {
    orvapi_error_printf(job, "orvapi::send_raster_row: row beyond the raster of %d rows", job->height);
    step_failed(job);
    return ORVAPI_FAILED;
  }
  // The row is counted before it is printed, so a failed row still uses up its place and the next
  // one lands on the following line.
  --job->rows_left;
  const int32_t line = job->current_line++;
  if (line >= job->drive->page.page_height) return 0;
  const uint32_t per_pixel = static_cast<uint32_t>(job->in_channels) * (job->bits == 16 ? 2 : 1);
  // A partial pixel at the end is dropped: 100 bytes of 8-bit data in 3 channels give 33 pixels. A
  // null row gives 0 pixels.
  int32_t pixels = static_cast<int32_t>(row ? bytes / per_pixel : 0);
  // Also keeps reorder_row inside ink_line, which is sized for the page's line width.
  if (pixels > job->width) pixels = job->width;
  // A row without pixels still goes out as one blank line, or the rows after it would move up.
  if (pixels <= 0) return send_empty(job, 1);
  reorder_row(job, static_cast<const uint8_t *>(row), pixels);
  pdrive_request &r = job->drive->request;
  memset(&r, 0, sizeof r);
  // Request formats by colour mode, then by depth, 8-bit first: a CMYK page with 16-bit samples
  // uses codes[2][1], which is 16. Device-ink pages never reach this table.
  static const int32_t codes[3][2] = {{3, 13}, {1, 15}, {12, 16}};
  if (job->color_mode == 3) {
    r.format = PDRIVE_PIXEL32 | PDRIVE_INK_VALUES | PDRIVE_INK_CURVES;
    r.data = job->white_line;
    r.ink_values = reinterpret_cast<const uint16_t *>(job->ink_line);
  } else {
    r.format = codes[job->color_mode][job->bits == 16];
    r.data = job->ink_line;
  }
  r.width = r.dest_width = pixels;
  r.x_offset = job->x_offset;
  r.line_count = 1;
  int rc = job->drive->send_data();
  if (rc) {
    orvapi_error_printf(job, "orvapi::send_raster_row: printing the row failed (%d)", rc);
    step_failed(job);
  }
  return rc;
}

// Moves down the page without data. It works with or without an open raster, and uses up the
// raster's remaining rows when there is one.
int skip_raster_rows(orvapi_job *job, int32_t count) {
  if (count < 0) {
    orvapi_error_printf(job, "orvapi::skip_raster_rows: negative row count %d", count);
    step_failed(job);
    return ORVAPI_FAILED;
  }
  if (job->raster_open) job->rows_left = count > job->rows_left ? 0 : job->rows_left - count;
  const int32_t page_height = job->drive->page.page_height;
  const int32_t from = job->current_line;
  if (from >= page_height) return 0;
  job->current_line = count > page_height - from ? page_height : from + count;
  int rc = send_empty(job, job->current_line - from);
  if (rc) {
    orvapi_error_printf(job, "orvapi::skip_raster_rows: printing the rows failed (%d)", rc);
    step_failed(job);
  }
  return rc;
}

}  // namespace orvapi

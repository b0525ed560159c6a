// Emulated queues from a short description, for the tests and the demo (the full
// installation interface comes with the queue installation).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/machine.h"
#include "platform/spool_device.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace platform {

namespace {

// Reads the whole file in binary mode, so line ends stay as they are. It returns false only when
// the file cannot be opened, and out is then untouched; an empty file gives true with an empty
// text.
bool read_text(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Dropping "\r" as well lets a description with CRLF line ends parse the same way; a text of
// blanks alone becomes empty.
std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

// The lines fill a local printer and driver, which are checked and then stored together in one
// spool_modify call, so a refused description leaves the spooler state as it was. The lines may
// come in any order, and a repeated single-value key keeps its last value.
int add_emulated_printer(const std::string &description, std::string *error) {
  auto fail = [&](const std::string &msg) {
    if (error) *error = msg;
    return 1;
  };
  spool_printer p;
  p.driver = "Orvantis Emulated Printer";
  p.port = "FILE:";
  spool_driver d;
  bool xps = false, make_default = false;
  std::string monitor;
  size_t pos = 0;
  while (pos < description.size()) {
    size_t end = description.find('\n', pos);
    if (end == std::string::npos) end = description.size();
    std::string line = trim(description.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so "comment=a=b" gives the key "comment" and the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("line without '=': " + line);
    std::string key = fold_case(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    // Text without a leading number counts as 0 here, so "dpi=abc" is refused by the resolution
    // check below.
    int v = atoi(value.c_str());
    if (key == "name") p.name = value;
    else if (key == "driver") p.driver = value;
    else if (key == "port") p.port = value;
    else if (key == "share") p.share_name = value;
    else if (key == "comment") p.comment = value;
    else if (key == "location") p.location = value;
    else if (key == "attributes") p.attributes = static_cast<DWORD>(strtoul(value.c_str(), nullptr, 0));
    else if (key == "status") p.status = static_cast<DWORD>(strtoul(value.c_str(), nullptr, 0));
    else if (key == "xps") xps = v != 0;
    else if (key == "environment") d.environment = value;
    else if (key == "monitor") monitor = value;
    else if (key == "data_file") d.data_file = value;
    else if (key == "dependent_files") {
      // comma-separated files of the driver directory's folder "3" (a plug-in's OEM file, ...)
      size_t at = 0;
      // An empty value and a trailing comma both end in an empty piece, which is skipped:
      // "a.dll,,b.dll," adds two files.
      while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        std::string f = trim(value.substr(at, comma - at));
        if (!f.empty()) {
          // A name that safe_name would alter is refused instead of being stored under a different
          // name.
          if (f != safe_name(f)) return fail("bad dependent file '" + f + "'");
          d.dependent_files.push_back(f);
        }
        at = comma + 1;
      }
    }
    else if (key == "dpi") p.dpi_x = p.dpi_y = v;
    else if (key == "dpi_x") p.dpi_x = v;
    else if (key == "dpi_y") p.dpi_y = v;
    else if (key == "margins") p.margin_left = p.margin_top = p.margin_right = p.margin_bottom = v;
    else if (key == "margin_left") p.margin_left = v;
    else if (key == "margin_top") p.margin_top = v;
    else if (key == "margin_right") p.margin_right = v;
    else if (key == "margin_bottom") p.margin_bottom = v;
    else if (key == "color") p.color = v != 0;
    else if (key == "duplex") p.duplex = v != 0;
    else if (key == "driver_extra") p.driver_extra = v;
    else if (key == "print_tickets") p.print_tickets = v != 0;
    else if (key == "default") make_default = v != 0;
    else if (key == "capabilities") {
      // The queue keeps the document's text, not its path, so later edits to the file do not reach
      // it.
      if (!read_text(value, p.capabilities)) return fail("cannot read capabilities " + value);
    } else {
      return fail("unknown key " + key);
    }
  }
  if (p.name.empty() || p.name.size() > 220 || p.name.find_first_of(",\\!") != std::string::npos)
    return fail("bad printer name '" + p.name + "'");
  if (p.dpi_x < 1 || p.dpi_y < 1 || p.dpi_x > 4800 || p.dpi_y > 4800) return fail("bad resolution");
  if (p.driver_extra < 0 || p.driver_extra > 8192) return fail("bad driver_extra");
  if (p.margin_left < 0 || p.margin_top < 0 || p.margin_right < 0 || p.margin_bottom < 0)
    return fail("bad margins");
  caps_model caps;
  // The parsed model is dropped: this only proves that the text stored with the queue can be
  // parsed. An empty text passes, since it stands for the built-in capabilities.
  if (!p.capabilities.empty() && !caps_parse(p.capabilities, caps)) return fail("capabilities do not parse");
  // The bit is added to whatever an "attributes" line set, so a share name is enough to mark the
  // queue shared.
  if (!p.share_name.empty()) p.attributes |= PRINTER_ATTRIBUTE_SHARED;
  // the driver's data file (a PostScript driver's PPD) is a file of the driver directory
  if (!d.data_file.empty() && d.data_file != safe_name(d.data_file)) return fail("bad data_file '" + d.data_file + "'");
  // Copied only after the loop, because a "driver" line may stand anywhere in the description.
  d.name = p.driver;
  if (xps) d.attributes |= PRINTER_DRIVER_XPS;
  d.monitor = monitor;
  d.driver_path = "orvemul.dll";
  d.config_file = "orvemului.dll";
  d.manufacturer = "Kalmoor";
  // The name is looked up inside the change, under the state's lock, so two processes adding the
  // same queue cannot both succeed.
  DWORD rc = spool_modify([&](spool_state &st) -> DWORD {
    if (st.find_printer(p.name)) return ERROR_PRINTER_ALREADY_EXISTS;
    // A driver with the same name and environment is replaced as a whole, which also changes it
    // for the queues already using it.
    if (spool_driver *old = st.find_driver(d.name, d.environment)) *old = d;
    else st.drivers.push_back(d);
    // Added before the default is chosen, so a default that already names this queue counts as
    // found; one that names no stored queue is replaced.
    st.printers.push_back(p);
    // the first queue of a machine becomes its default, as on Windows
    if (make_default || !st.find_printer(st.default_printer)) st.default_printer = p.name;
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_PRINTER_ALREADY_EXISTS) return fail("printer '" + p.name + "' exists");
  if (rc != ERROR_SUCCESS) return fail("cannot write the spooler state");
  return 0;
}

}  // namespace platform

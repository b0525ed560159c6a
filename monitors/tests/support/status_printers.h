// The test printers of the status road as models behind a socket node, and the USB port
// whose node that socket is.
#pragma once

#include <map>
#include <string>

#include "monitors/langwatch/ini.h"
#include "platform/win32.h"
#include "tools/epson/epson_printer.h"
#include "tools/hpsim/printer_socket.h"

namespace orvtest {

// The scripted Epson printer behind the socket.
struct epson_model : hpsim::printer_model {
  epsontest::scripted_printer printer;
  void take(const std::string &b) override { printer.feed(b); }
  std::string give() override { return printer.take_output(); }
};

// The spooler's USB port: its device node (HKLM "...\USB Monitor\Ports", value = node path).
inline bool set_usb_node(const std::string &port, const std::string &node) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports", 0,
                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExA(key, port.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(node.c_str()),
                           static_cast<DWORD>(node.size() + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Every "section.key" of a status file with its first value's text; empty when unreadable.
inline std::map<std::string, std::string> read_status(const std::string &path) {
  std::map<std::string, std::string> out;
  langwatch::ini_class f;
  if (f.open(path.c_str()) != 0) return out;
  for (const auto &s : f.sections)
    for (const auto &i : s.items)
      if (!i.values.empty()) out[s.name + "." + i.name] = i.values[0].text;
  return out;
}

}  // namespace orvtest

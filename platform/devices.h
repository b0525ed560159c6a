// The device table of the emulated machine: the Plug and Play devices that the
// Configuration Manager functions list (USB printers, WSD printers). One line per device
// in <root>/devices/devices.table: "present<TAB>instance id<TAB>hardware ids" with the
// hardware ids separated by ";".
#pragma once

#include <string>
#include <vector>

namespace platform {

struct device_record {
  std::string id;  // instance id, such as "USBPRINT\MODEL\7&1A2B&0&USB001"
  bool present = false;
  std::vector<std::string> hardware_ids;
};

std::vector<device_record> device_table();

// Adds or replaces a device (tests and the demo). 0, or 1 when the table cannot be written
// or the id is not a device id.
int add_emulated_device(const std::string &id, bool present, const std::string &hardware_ids);
int remove_emulated_device(const std::string &id);

// The spooler port behind a device: "USBnnn" for a USBPRINT device (the text after the
// last "&"), "WSD-..." for an SWD\PRINTENUM\WSD- device; empty otherwise.
std::string device_port(const std::string &id);

}  // namespace platform

// Configuration Manager device lists over the machine's device table.
#include "platform/devices.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace platform {

namespace {

std::string table_file() { return root_path("devices") + "/devices.table"; }

// Control characters are refused because a tab or newline inside an id would break the table's
// fields and lines. An id needs at least one backslash, which the device description below relies
// on.
bool valid_id(const std::string &id) {
  if (id.empty() || id.size() > 199) return false;
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  return id.find('\\') != std::string::npos;
}

// Writes the complete table to a second file and renames it over the old one, so a reader finds
// either the old table or the new one.
bool write_table(const std::vector<device_record> &list) {
  std::string dir = root_path("devices");
  if (!make_dirs(dir)) return false;
  std::string text;
  for (const auto &d : list) {
    text += d.present ? "1\t" : "0\t";
    text += d.id;
    text += '\t';
    for (size_t i = 0; i < d.hardware_ids.size(); ++i) {
      if (i) text += ';';
      text += d.hardware_ids[i];
    }
    text += '\n';
  }
  std::string tmp = table_file() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.good()) return false;
  }
  return rename(tmp.c_str(), table_file().c_str()) == 0;
}

bool starts_with_nocase(const std::string &text, const std::string &prefix) {
  return text.size() >= prefix.size() && fold_case(text.substr(0, prefix.size())) == fold_case(prefix);
}

}  // namespace

// Reads the file anew on every call; a missing file gives an empty list. Lines without a tab or
// with an invalid id are skipped, and so vanish at the next rewrite. A missing second tab just
// means no hardware ids.
std::vector<device_record> device_table() {
  std::vector<device_record> out;
  std::ifstream in(table_file(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    device_record d;
    d.present = line.substr(0, t1) == "1";
    d.id = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
    if (!valid_id(d.id)) continue;
    if (t2 != std::string::npos) {
      std::stringstream ss(line.substr(t2 + 1));
      std::string hw;
      while (std::getline(ss, hw, ';'))
        if (!hw.empty()) d.hardware_ids.push_back(hw);
    }
    out.push_back(d);
  }
  return out;
}

int add_emulated_device(const std::string &id, bool present, const std::string &hardware_ids) {
  if (!valid_id(id)) return 1;
  // Semicolons are allowed here as separators, but control characters would damage the line
  // format.
  for (unsigned char c : hardware_ids)
    if (c < 0x20 || c == 0x7F) return 1;
  std::vector<device_record> list = device_table();
  device_record d;
  d.id = id;
  d.present = present;
  std::stringstream ss(hardware_ids);
  std::string hw;
  while (std::getline(ss, hw, ';'))
    if (!hw.empty()) d.hardware_ids.push_back(hw);
  bool replaced = false;
  for (auto &o : list)
    if (fold_case(o.id) == fold_case(id)) {
      // Replacing in place preserves the device's position, which serves as its device node
      // number.
      o = d;
      replaced = true;
    }
  if (!replaced) list.push_back(d);
  return write_table(list) ? 0 : 1;
}

// An unknown id is not an error. Removing a device moves the later ones up, so their device node
// numbers drop by one.
int remove_emulated_device(const std::string &id) {
  std::vector<device_record> list = device_table(), keep;
  for (const auto &o : list)
    if (fold_case(o.id) != fold_case(id)) keep.push_back(o);
  return write_table(keep) ? 0 : 1;
}

std::string device_port(const std::string &id) {
  if (starts_with_nocase(id, "USBPRINT\\")) {
    size_t amp = id.rfind('&');
    size_t last_sep = id.rfind('\\');
    // An ampersand before the last backslash belongs to the model part, not to a port.
    // "USBPRINT\MODEL\7&1A2B&0&USB001" gives "USB001", while a bare "USB" gives nothing.
    if (amp == std::string::npos || amp < last_sep) return "";
    std::string port = id.substr(amp + 1);
    return starts_with_nocase(port, "USB") && port.size() > 3 ? port : "";
  }
  // The 14 characters of "SWD\PRINTENUM\" are cut off, leaving the text from "WSD-" on.
  if (starts_with_nocase(id, "SWD\\PRINTENUM\\WSD-")) return id.substr(14);
  return "";
}

}  // namespace platform

using namespace platform;

namespace {

// The ids of the filter's enumerator ("USBPRINT", "SWD\PRINTENUM"), as one list of
// terminated texts with a final terminator.
std::string id_list(LPCSTR filter, ULONG flags) {
  std::string out;
  // The added backslash makes the filter match a whole enumerator name, so "USB" does not select
  // "USBPRINT\...". Without the flag the filter is ignored.
  std::string prefix = filter && (flags & CM_GETIDLIST_FILTER_ENUMERATOR) ? std::string(filter) + "\\" : "";
  // Devices that are not present are listed too. With no match the result is the final terminator
  // alone, size 1.
  for (const auto &d : device_table()) {
    if (!prefix.empty() && fold_case(d.id.substr(0, prefix.size())) != fold_case(prefix)) continue;
    out += d.id;
    out += '\0';
  }
  out += '\0';
  return out;
}

}  // namespace

// The size includes every terminator: a single id of 20 characters needs 22.
CONFIGRET CM_Get_Device_ID_List_SizeA(ULONG *length, LPCSTR filter, ULONG flags) {
  if (!length) return CR_INVALID_POINTER;
  if (flags & ~static_cast<ULONG>(CM_GETIDLIST_FILTER_ENUMERATOR)) return CR_INVALID_FLAG;
  *length = static_cast<ULONG>(id_list(filter, flags).size());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_ListA(LPCSTR filter, LPSTR buffer, ULONG length, ULONG flags) {
  if (!buffer || length == 0) return CR_INVALID_POINTER;
  if (flags & ~static_cast<ULONG>(CM_GETIDLIST_FILTER_ENUMERATOR)) return CR_INVALID_FLAG;
  // The list is built again here, so a table that grew since the size was asked for gives
  // CR_BUFFER_SMALL with the buffer untouched.
  std::string list = id_list(filter, flags);
  if (list.size() > length) return CR_BUFFER_SMALL;
  memcpy(buffer, list.data(), list.size());
  return CR_SUCCESS;
}

// A device node is its position in the table plus one.
CONFIGRET CM_Locate_DevNodeA(PDEVINST devinst, LPSTR device_id, ULONG flags) {
  if (!devinst) return CR_INVALID_POINTER;
  *devinst = 0;
  if (flags & ~static_cast<ULONG>(CM_LOCATE_DEVNODE_PHANTOM)) return CR_INVALID_FLAG;
  if (!device_id || !*device_id) return CR_INVALID_DEVICE_ID;
  std::vector<device_record> list = device_table();
  for (size_t i = 0; i < list.size(); ++i) {
    if (fold_case(list[i].id) != fold_case(device_id)) continue;
    // A device marked as absent is found only if the caller asks for phantoms.
    if (!list[i].present && !(flags & CM_LOCATE_DEVNODE_PHANTOM)) return CR_NO_SUCH_DEVNODE;
    *devinst = static_cast<DEVINST>(i + 1);
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

// Supports the usual two calls: with a null or short buffer it stores the needed size and returns
// CR_BUFFER_SMALL, having already set the type; the second call copies the value.
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devinst, ULONG property, ULONG *type, LPVOID buffer,
                                            ULONG *length, ULONG flags) {
  if (!length) return CR_INVALID_POINTER;
  if (flags) return CR_INVALID_FLAG;
  std::vector<device_record> list = device_table();
  // Node numbers start at 1, so 0 is never valid, and a number is looked up in the table as it is
  // now.
  if (devinst == 0 || devinst > list.size()) return CR_NO_SUCH_DEVNODE;
  const device_record &d = list[devinst - 1];
  std::string value;
  DWORD kind = REG_MULTI_SZ;
  if (property == CM_DRP_HARDWAREID) {
    if (d.hardware_ids.empty()) return CR_NO_SUCH_VALUE;
    for (const auto &h : d.hardware_ids) {
      value += h;
      value += '\0';
    }
    value += '\0';
  } else if (property == CM_DRP_DEVICEDESC) {
    kind = REG_SZ;
    // The description is the enumerator part of the id, such as "USBPRINT".
    value = d.id.substr(0, d.id.find('\\'));
    value += '\0';
  } else {
    return CR_NO_SUCH_VALUE;
  }
  if (type) *type = kind;
  ULONG need = static_cast<ULONG>(value.size());
  if (!buffer || *length < need) {
    *length = need;
    return CR_BUFFER_SMALL;
  }
  memcpy(buffer, value.data(), need);
  *length = need;
  return CR_SUCCESS;
}

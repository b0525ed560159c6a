// The Standard TCP/IP Port monitor's configuration interface: Xcv handles and XcvDataW
// with AddPort, ConfigPort, GetConfigInfo and DeletePort over PORT_DATA_1.
#include <cstring>

#include "platform/machine.h"
#include "platform/spool_internal.h"
#include "platform/text.h"

namespace platform {

namespace {

const char *k_tcp_monitor = "Standard TCP/IP Port";

// A fixed text field of a structure: terminated inside the field, else not a text.
bool field_text(const WCHAR *field, size_t count, std::string &out) {
  size_t n = 0;
  while (n < count && field[n]) ++n;
  // No terminator within count means a full field, so a text can have at most count - 1
  // characters; out stays untouched on failure.
  if (n == count) return false;
  out = wide_to_utf8(std::wstring(field, n));
  return true;
}

// Writes text cut to count - 1 characters plus its terminator, so count must be at least 1. What
// follows the terminator isn't written; get_config relies on its own memset for that.
void put_field(WCHAR *field, size_t count, const std::string &text) {
  std::wstring w = utf8_to_wide(text);
  if (w.size() >= count) w.resize(count - 1);
  memcpy(field, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
}

// Works on UTF-8 bytes: control characters and DEL fail, bytes from 0x80 up pass. An empty string
// passes too, which is why the host gets its own empty test.
bool printable(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// A checked PORT_DATA_1 as a port record; ERROR_SUCCESS or ERROR_INVALID_PARAMETER.
DWORD port_from_data(const BYTE *input, DWORD size, spool_port &p) {
  if (!input || size < sizeof(PORT_DATA_1)) return ERROR_INVALID_PARAMETER;
  PORT_DATA_1 d;
  // The input is a plain byte pointer with no promised alignment, so the structure is read from a
  // local copy.
  memcpy(&d, input, sizeof d);
  if (d.dwVersion != 1 || d.cbSize != sizeof(PORT_DATA_1)) return ERROR_INVALID_PARAMETER;
  if (!field_text(d.sztPortName, MAX_PORTNAME_LEN, p.name) || !spool_valid_name(p.name))
    return ERROR_INVALID_PARAMETER;
  if (!field_text(d.sztHostAddress, MAX_NETWORKNAME_LEN, p.host) || p.host.empty() || !printable(p.host))
    return ERROR_INVALID_PARAMETER;
  if (!field_text(d.sztSNMPCommunity, MAX_SNMP_COMMUNITY_STR_LEN, p.snmp_community) ||
      !printable(p.snmp_community))
    return ERROR_INVALID_PARAMETER;
  if (!field_text(d.sztQueue, MAX_QUEUENAME_LEN, p.queue) || !printable(p.queue)) return ERROR_INVALID_PARAMETER;
  p.protocol = d.dwProtocol;
  // A raw port must name its number, 1 to 65535. LPR needs a queue and may leave the number 0,
  // which then becomes 515, the standard LPD port.
  if (p.protocol == PROTOCOL_RAWTCP_TYPE) {
    if (d.dwPortNumber == 0 || d.dwPortNumber > 65535) return ERROR_INVALID_PARAMETER;
    p.port_number = d.dwPortNumber;
  } else if (p.protocol == PROTOCOL_LPR_TYPE) {
    if (p.queue.empty()) return ERROR_INVALID_PARAMETER;
    p.port_number = d.dwPortNumber ? d.dwPortNumber : 515;
    if (p.port_number > 65535) return ERROR_INVALID_PARAMETER;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  p.snmp_enabled = d.dwSNMPEnabled ? 1 : 0;
  p.snmp_index = d.dwSNMPDevIndex;
  p.double_spool = d.dwDoubleSpool ? 1 : 0;
  p.monitor = k_tcp_monitor;
  return ERROR_SUCCESS;
}

DWORD add_port(const spool_port &p) {
  return spool_modify([&](spool_state &st) -> DWORD {
    if (st.find_port(p.name)) return ERROR_ALREADY_EXISTS;
    // The local port names count as taken even when the state doesn't list them; folding case
    // makes "lpt1:" collide as well.
    for (const char *local : {"COM1:", "FILE:", "LPT1:"})
      if (fold_case(p.name) == fold_case(local)) return ERROR_ALREADY_EXISTS;
    st.ports.push_back(p);
    return ERROR_SUCCESS;
  });
}

// A port cannot be renamed here: the name in the data must be the handle's, apart from case.
DWORD config_port(const std::string &handle_port, const spool_port &p) {
  if (fold_case(p.name) != fold_case(handle_port)) return ERROR_INVALID_PARAMETER;
  return spool_modify([&](spool_state &st) -> DWORD {
    spool_port *old = st.find_port(handle_port);
    if (!old) return ERROR_UNKNOWN_PORT;
    // The record is replaced whole, then gets its stored spelling back: data naming "OFFICE" for a
    // port stored as "Office" leaves "Office".
    std::string name = old->name;
    *old = p;
    old->name = name;
    return ERROR_SUCCESS;
  });
}

DWORD delete_port(const BYTE *input, DWORD size, const std::string &handle_port) {
  if (!input || size < sizeof(DELETE_PORT_DATA_1)) return ERROR_INVALID_PARAMETER;
  DELETE_PORT_DATA_1 d;
  memcpy(&d, input, sizeof d);
  std::string name;
  if (d.dwVersion != 1 || !field_text(d.psztPortName, MAX_PORTNAME_LEN, name) || name.empty())
    return ERROR_INVALID_PARAMETER;
  // An empty handle_port comes from a monitor handle and allows any port; a port handle may delete
  // only its own.
  if (!handle_port.empty() && fold_case(name) != fold_case(handle_port)) return ERROR_INVALID_PARAMETER;
  return spool_modify([&](spool_state &st) -> DWORD {
    // Printers refer to ports by name, so a port that a printer still uses is refused before the
    // list is touched.
    for (const auto &pr : st.printers)
      if (fold_case(pr.port) == fold_case(name)) return ERROR_BUSY;
    for (size_t i = 0; i < st.ports.size(); ++i)
      if (fold_case(st.ports[i].name) == fold_case(name)) {
        st.ports.erase(st.ports.begin() + static_cast<long>(i));
        return ERROR_SUCCESS;
      }
    return ERROR_UNKNOWN_PORT;
  });
}

DWORD get_config(const std::string &handle_port, const BYTE *input, DWORD input_size, BYTE *output,
                 DWORD output_size, LPDWORD needed) {
  if (!input || input_size < sizeof(CONFIG_INFO_DATA_1)) return ERROR_INVALID_PARAMETER;
  CONFIG_INFO_DATA_1 c;
  memcpy(&c, input, sizeof c);
  if (c.dwVersion != 1) return ERROR_INVALID_PARAMETER;
  // Set before the buffer test, so a call without an output buffer still learns the size from
  // needed while getting ERROR_INSUFFICIENT_BUFFER.
  if (needed) *needed = sizeof(PORT_DATA_1);
  if (!output || output_size < sizeof(PORT_DATA_1)) return ERROR_INSUFFICIENT_BUFFER;
  spool_state st = spool_load();
  spool_port *p = st.find_port(handle_port);
  if (!p) return ERROR_UNKNOWN_PORT;
  PORT_DATA_1 d;
  // Clears reserved members, padding and the space after the texts, so no stack bytes reach the
  // caller's buffer.
  memset(&d, 0, sizeof d);
  put_field(d.sztPortName, MAX_PORTNAME_LEN, p->name);
  d.dwVersion = 1;
  d.dwProtocol = p->protocol;
  d.cbSize = sizeof(PORT_DATA_1);
  put_field(d.sztHostAddress, MAX_NETWORKNAME_LEN, p->host);
  put_field(d.sztSNMPCommunity, MAX_SNMP_COMMUNITY_STR_LEN, p->snmp_community);
  d.dwDoubleSpool = p->double_spool;
  put_field(d.sztQueue, MAX_QUEUENAME_LEN, p->queue);
  d.dwPortNumber = p->port_number;
  d.dwSNMPEnabled = p->snmp_enabled;
  d.dwSNMPDevIndex = p->snmp_index;
  memcpy(output, &d, sizeof d);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD xcv_open(const std::string &name, printer_handle *h, DWORD access) {
  const std::string port_prefix = "XcvPort ", monitor_prefix = "XcvMonitor ";
  // the Xcv interface changes machine settings: writing needs administrator rights
  if ((access & SERVER_ACCESS_ADMINISTER) && !is_admin()) return ERROR_ACCESS_DENIED;
  h->server = true;
  h->access = access;
  if (name.compare(0, port_prefix.size(), port_prefix) == 0) {
    std::string port = name.substr(port_prefix.size());
    spool_state st = spool_load();
    spool_port *p = st.find_port(port);
    if (!p) return ERROR_INVALID_PRINTER_NAME;
    // xcv tells XcvDataW the kind of handle: 1 for a single port, 2 for the monitor, 0 for
    // neither.
    h->xcv = 1;
    h->xcv_name = p->name;
    return ERROR_SUCCESS;
  }
  if (name.compare(0, monitor_prefix.size(), monitor_prefix) == 0) {
    std::string monitor = name.substr(monitor_prefix.size());
    // only the Standard TCP/IP Port monitor answers Xcv calls in the layer
    if (fold_case(monitor) != fold_case(k_tcp_monitor)) return ERROR_INVALID_PRINTER_NAME;
    h->xcv = 2;
    h->xcv_name = k_tcp_monitor;
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_PRINTER_NAME;
}

}  // namespace platform

using namespace platform;

// Errors come at two levels: a bad handle or missing argument returns FALSE with the last error
// set, while a command's own failure returns TRUE and leaves its code in *status.
BOOL XcvDataW(HANDLE xcv, LPCWSTR data_name, LPBYTE input, DWORD input_size, LPBYTE output, DWORD output_size,
              LPDWORD needed, LPDWORD status) {
  if (needed) *needed = 0;
  printer_handle *h = handle_of(xcv);
  if (!h || !h->xcv) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data_name || !status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string command = wide_to_utf8(data_name);
  bool writes = command == "AddPort" || command == "ConfigPort" || command == "DeletePort";
  DWORD rc;
  // Rights are tested twice over: those the handle was opened with and those the caller has now.
  if (writes && (!(h->access & SERVER_ACCESS_ADMINISTER) || !is_admin())) {
    rc = ERROR_ACCESS_DENIED;
  } else if (command == "AddPort" && h->xcv == 2) {
    spool_port p;
    rc = port_from_data(input, input_size, p);
    if (rc == ERROR_SUCCESS) rc = add_port(p);
  } else if (command == "ConfigPort" && h->xcv == 1) {
    spool_port p;
    rc = port_from_data(input, input_size, p);
    if (rc == ERROR_SUCCESS) rc = config_port(h->xcv_name, p);
  } else if (command == "DeletePort") {
    rc = delete_port(input, input_size, h->xcv == 1 ? h->xcv_name : std::string());
  } else if (command == "GetConfigInfo" && h->xcv == 1) {
    rc = get_config(h->xcv_name, input, input_size, output, output_size, needed);
  } else {
    // Reached also by a known command on the wrong kind of handle, such as GetConfigInfo on a
    // monitor handle.
    rc = ERROR_NOT_SUPPORTED;
  }
  *status = rc;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

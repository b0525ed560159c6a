// Status of printers on network ports.
#include "monitors/langwatch/status_road.h"

int read_network_status(IniPort *port) {
  ResetEvent(port->status_idle);
  langwatch_port_log(port, "read_network_status: no network status query on this port\n");
  SetEvent(port->status_idle);
  return 0;
}

// The Standard TCP/IP port's bidirectional interface: the printer schema names a
// language monitor asks for, answered over SNMP from the printer at the port's host.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

struct snmp_target {
  std::string host;
  unsigned port = 161;
  std::string community;  // never logged
  unsigned timeout_ms = 500;
  unsigned retries = 1;
};

// The SNMP object a printer schema name stands for; false for a name it does not know.
// blob: the value is handed up as bytes rather than as text.
bool snmp_schema_object(const std::string &schema, std::vector<unsigned long> *object, bool *blob);

// Answers a "Get" container: every request gets an entry with its own result (0, or the
// error that kept its value away). ERROR_SUCCESS with a response container, else the
// error of the whole call (bad request, host, or no memory).
DWORD snmp_bidi_get(const snmp_target &target, const BIDI_REQUEST_CONTAINER *request,
                    PBIDI_RESPONSE_CONTAINER *response);

}  // namespace platform

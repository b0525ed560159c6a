// SNMP for the Standard TCP/IP port, through Debian's net-snmp client library. Each
// request is one Get of one object with a bounded wait and a bounded number of tries;
// every value handed up is bounded in size.
#include "platform/spoolsvc/tcp_snmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/spoolsvc/spool_service.h"
#include "platform/text.h"

namespace platform {

namespace {

// a printer's values are short: a device id or a status report
const size_t k_value_bytes = 2048;
const size_t k_schema_chars = 255;

struct schema_row {
  const char *name;  // without its index digits when indexed
  const char *object;
  bool indexed;
  bool blob;
};

const schema_row k_rows[] = {
    {"\\Printer.oid.DeviceStatus", "1.3.6.1.2.1.25.3.2.1.5", true, false},
    {"\\Printer.oid.PrinterStatus", "1.3.6.1.2.1.25.3.5.1.1", true, false},
    {"\\Printer.oid.PrinterErrorState", "1.3.6.1.2.1.25.3.5.1.2", true, true},
    {"\\Printer.oid.ColorantValue", "1.3.6.1.2.1.43.12.1.1.4.1", true, false},
    {"\\Printer.oid.SupplyValue:Type", "1.3.6.1.2.1.43.11.1.1.5.1", true, false},
    {"\\Printer.oid.SupplyValue:Index", "1.3.6.1.2.1.43.11.1.1.3.1", true, false},
    {"\\Printer.oid.SupplyValue:Desc", "1.3.6.1.2.1.43.11.1.1.6.1", true, false},
    {"\\Printer.oid.SupplyValue:MaxCap", "1.3.6.1.2.1.43.11.1.1.8.1", true, false},
    {"\\Printer.oid.SupplyValue:Level", "1.3.6.1.2.1.43.11.1.1.9.1", true, false},
    {"\\Printer.oid.DeviceDesc", "1.3.6.1.2.1.25.3.2.1.3", true, false},
    {"\\Printer.oid.DeviceType", "1.3.6.1.2.1.25.3.2.1.2", true, false},
    {"\\Printer.oid.DeviceDescHP", "1.3.6.1.4.1.11.2.3.9.1.1.7.0", false, false},
    {"\\Printer.oid.EpsonBDC", "1.3.6.1.4.1.1248.1.2.2.1.1.1.4", true, true},
    {"\\Printer.oid.DeviceDescPrt", "1.3.6.1.4.1.2699.1.2.1.2.1.1.3", true, false},
    {"\\Printer.oid.IvecData", "1.3.6.1.4.1.1602.1.5.1.6.2.2.1.2.1", true, false},
};

bool parse_object(const char *text, std::vector<unsigned long> *out) {
  out->clear();
  const char *p = text;
  while (*p) {
    char *end = nullptr;
    unsigned long v = strtoul(p, &end, 10);
    if (end == p) return false;
    out->push_back(v);
    p = *end == '.' ? end + 1 : end;
    if (*end && *end != '.') return false;
  }
  return !out->empty() && out->size() <= MAX_OID_LEN;
}

// "\Printer.oid.SupplyValue012:Level" -> the SupplyValue:Level row and index 12: the
// three characters after the name's stem are a 0 and two decimal digits from 001.
bool split_index(const std::string &schema, const schema_row &row, unsigned *index) {
  std::string name = row.name;
  size_t colon = name.find(':');
  std::string stem = colon == std::string::npos ? name : name.substr(0, colon);
  std::string tail = colon == std::string::npos ? "" : name.substr(colon);
  if (schema.size() != stem.size() + 3 + tail.size() || schema.compare(0, stem.size(), stem) != 0 ||
      schema.compare(stem.size() + 3, std::string::npos, tail) != 0)
    return false;
  const char *d = schema.c_str() + stem.size();
  if (d[0] != '0' || d[1] < '0' || d[1] > '9' || d[2] < '0' || d[2] > '9') return false;
  *index = static_cast<unsigned>((d[1] - '0') * 10 + (d[2] - '0'));
  return *index >= 1;
}

std::once_flag g_init;

void init_library() {
  // no configuration files, MIB files or persistent state: the objects are numeric
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
  netsnmp_set_mib_directory("");
  // the library's own messages are dropped (without a handler it writes them to standard
  // error); this monitor logs what goes wrong itself
  snmp_disable_log();
  netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
  init_snmp("orvantis-tcpmon");
}

// A host name or address that may stand in a transport address: letters, digits, dots,
// hyphens, and colons of an IPv6 address.
bool plain_host(const std::string &h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return false;
  return h[0] != '-';
}

wchar_t *bidi_text(const std::wstring &w) {
  auto *s = static_cast<wchar_t *>(RouterAllocBidiMem((w.size() + 1) * sizeof(wchar_t)));
  if (s) wmemcpy(s, w.c_str(), w.size() + 1);
  return s;
}

// One value into its entry: integers as integers, octet strings as text (each byte one
// character) or as bytes; anything else is not offered.
DWORD store_value(const netsnmp_variable_list *v, bool blob, BIDI_DATA *data) {
  switch (v->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      data->dwBidiType = BIDI_INT;
      data->u.iData = static_cast<LONG>(*v->val.integer);
      return ERROR_SUCCESS;
    case ASN_OCTET_STR: {
      size_t n = std::min(v->val_len, k_value_bytes);
      if (blob) {
        auto *b = static_cast<LPBYTE>(RouterAllocBidiMem(n));
        if (!b) return ERROR_NOT_ENOUGH_MEMORY;
        if (n) memcpy(b, v->val.string, n);
        data->dwBidiType = BIDI_BLOB;
        data->u.biData.cbBuf = static_cast<DWORD>(n);
        data->u.biData.pData = b;
        return ERROR_SUCCESS;
      }
      std::wstring w;
      for (size_t i = 0; i < n && v->val.string[i]; ++i) w += static_cast<wchar_t>(v->val.string[i]);
      data->u.sData = bidi_text(w);
      if (!data->u.sData) return ERROR_NOT_ENOUGH_MEMORY;
      data->dwBidiType = BIDI_STRING;
      return ERROR_SUCCESS;
    }
    case ASN_OBJECT_ID: {
      // an object name as its dotted numbers
      std::wstring w;
      for (size_t i = 0; i < v->val_len / sizeof(oid) && w.size() < k_value_bytes; ++i)
        w += (i ? L"." : L"") + std::to_wstring(v->val.objid[i]);
      data->u.sData = bidi_text(w);
      if (!data->u.sData) return ERROR_NOT_ENOUGH_MEMORY;
      data->dwBidiType = BIDI_STRING;
      return ERROR_SUCCESS;
    }
    default: return ERROR_NOT_SUPPORTED;
  }
}

// One Get of one object: the entry's result.
DWORD get_one(void *session, const std::vector<unsigned long> &object, bool blob, BIDI_DATA *data) {
  netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
  if (!pdu) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<oid> o(object.begin(), object.end());
  snmp_add_null_var(pdu, o.data(), o.size());
  netsnmp_pdu *answer = nullptr;
  int status = snmp_sess_synch_response(session, pdu, &answer);
  DWORD rc;
  if (status == STAT_TIMEOUT) {
    rc = ERROR_TIMEOUT;
  } else if (status != STAT_SUCCESS || !answer) {
    rc = ERROR_INVALID_DATA;
  } else if (answer->errstat != SNMP_ERR_NOERROR || !answer->variables) {
    rc = ERROR_NOT_SUPPORTED;  // the printer has no such object
  } else {
    const netsnmp_variable_list *v = answer->variables;
    bool same = v->name_length == o.size() && memcmp(v->name, o.data(), o.size() * sizeof(oid)) == 0;
    rc = same ? store_value(v, blob, data) : ERROR_INVALID_DATA;
  }
  if (answer) snmp_free_pdu(answer);
  return rc;
}

}  // namespace

bool snmp_schema_object(const std::string &schema, std::vector<unsigned long> *object, bool *blob) {
  for (const auto &row : k_rows) {
    unsigned index = 0;
    if (row.indexed ? !split_index(schema, row, &index) : schema != row.name) continue;
    if (!parse_object(row.object, object)) return false;
    if (row.indexed) object->push_back(index);
    *blob = row.blob;
    return true;
  }
  return false;
}

DWORD snmp_bidi_get(const snmp_target &target, const BIDI_REQUEST_CONTAINER *request,
                    PBIDI_RESPONSE_CONTAINER *response) {
  if (!request || !response || request->Count == 0 || request->Count > 64) return ERROR_INVALID_PARAMETER;
  *response = nullptr;
  if (!plain_host(target.host) || target.port == 0 || target.port > 65535) return ERROR_INVALID_PARAMETER;
  std::call_once(g_init, init_library);
  std::string peer = target.host.find(':') == std::string::npos
                         ? "udp:" + target.host + ":" + std::to_string(target.port)
                         : "udp6:[" + target.host + "]:" + std::to_string(target.port);
  std::string community = target.community.empty() ? "public" : target.community;
  netsnmp_session setup;
  snmp_sess_init(&setup);
  setup.peername = peer.data();
  setup.version = SNMP_VERSION_1;
  setup.community = reinterpret_cast<u_char *>(community.data());
  setup.community_len = community.size();
  setup.timeout = static_cast<long>(target.timeout_ms) * 1000;
  setup.retries = static_cast<int>(target.retries);
  void *session = snmp_sess_open(&setup);
  if (!session) {
    spool_service_log("SNMP: no session to %s", target.host.c_str());
    return ERROR_INVALID_PARAMETER;
  }
  PBIDI_RESPONSE_CONTAINER out = RouterAllocBidiResponseContainer(request->Count);
  if (!out) {
    snmp_sess_close(session);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  for (DWORD i = 0; i < request->Count; ++i) {
    const BIDI_REQUEST_DATA &in = request->aData[i];
    BIDI_RESPONSE_DATA &d = out->aData[i];
    d.dwReqNumber = in.dwReqNumber;
    d.dwResult = ERROR_NOT_SUPPORTED;
    if (!in.pSchema) {
      d.dwResult = ERROR_INVALID_PARAMETER;
      continue;
    }
    std::wstring ws(in.pSchema, wcsnlen(in.pSchema, k_schema_chars + 1));
    if (ws.size() > k_schema_chars) {
      d.dwResult = ERROR_INVALID_PARAMETER;
      continue;
    }
    d.pSchema = bidi_text(ws);
    std::vector<unsigned long> object;
    bool blob = false;
    if (!snmp_schema_object(wide_to_utf8(ws), &object, &blob)) continue;
    d.dwResult = get_one(session, object, blob, &d.data);
    // a printer that does not answer at all is not asked again in this call
    if (d.dwResult == ERROR_TIMEOUT) {
      for (DWORD k = i + 1; k < request->Count; ++k) {
        out->aData[k].dwReqNumber = request->aData[k].dwReqNumber;
        out->aData[k].dwResult = ERROR_TIMEOUT;
        if (request->aData[k].pSchema)
          out->aData[k].pSchema =
              bidi_text(std::wstring(request->aData[k].pSchema, wcsnlen(request->aData[k].pSchema, k_schema_chars)));
      }
      break;
    }
  }
  snmp_sess_close(session);
  *response = out;
  return ERROR_SUCCESS;
}

}  // namespace platform

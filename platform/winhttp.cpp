// WinHTTP over libcurl. Certificate and host checks are always on: the machine's
// trusted roots are the system's plus "Windows/System32/certificates/roots.pem" of the
// machine root. The machine's hosts file ("Windows/System32/drivers/etc/hosts") may
// send a name to another address and port ("127.0.0.1:8443 service.example"), so the
// certificate is still checked against the name asked for.
#include <curl/curl.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

const uint32_t MAGIC = 0x57484e54;
// 64 MiB (67108864 bytes); the limit matters because a response is held in memory as a whole.
const size_t MAX_RESPONSE = 64u << 20;

// Numbering starts at 1 because as() takes kind 0 to mean a handle of whatever kind.
enum kind_t { SESSION = 1, CONNECTION, REQUEST };

// One struct serves all three handle kinds. Settings travel by copy from session to connection to
// request, so a later change to a parent does not reach its children, and a child stays usable
// after its parent is closed.
struct inet {
  uint32_t magic = MAGIC;
  int kind;
  int timeouts[4] = {0, 60000, 30000, 30000};
  bool no_proxy = true;
  std::string proxy;
  std::string host;
  int port = 443;
  std::string verb, path;
  bool secure = false;
  std::string response;
  // Never passes response.size(); the unsigned subtractions in the two read functions depend on
  // that.
  size_t position = 0;
  long status = 0;
  bool sent = false;
  explicit inet(int k) : kind(k) {}
};

// A live handle of the wrong kind and a null or unmarked one set different errors, so callers just
// return on nullptr and leave the last error alone.
inet *as(HINTERNET h, int kind) {
  inet *i = static_cast<inet *>(h);
  if (!i || i->magic != MAGIC || (kind && i->kind != kind)) {
    SetLastError(i && i->magic == MAGIC ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return i;
}

// Returning fewer bytes than offered makes curl stop with CURLE_WRITE_ERROR, which curl_error
// turns into the drain overflow code. A body of exactly MAX_RESPONSE bytes still passes.
size_t on_data(char *data, size_t size, size_t count, void *user) {
  std::string *out = static_cast<std::string *>(user);
  size_t n = size * count;
  if (out->size() + n > MAX_RESPONSE) return 0;
  out->append(data, n);
  return n;
}

std::vector<std::string> connect_routes(const std::string &host, int port) {
  std::vector<std::string> out;
  std::ifstream in(platform::root_path("Windows/System32/drivers/etc/hosts"));
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string address, name;
    if (!(words >> address)) continue;
    while (words >> name) {
      if (platform::fold_case(name) != platform::fold_case(host)) continue;
      std::string to_host = address, to_port;
      size_t colon = address.rfind(':');
      if (colon != std::string::npos && address.find(':') == colon) {
        to_host = address.substr(0, colon);
        to_port = address.substr(colon + 1);
      }
      out.push_back(host + ":" + std::to_string(port) + ":" + to_host + ":" + to_port);
      return out;
    }
  }
  return out;
}

DWORD curl_error(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
    case CURLE_WRITE_ERROR: return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERROR_WINHTTP_CONNECTION_ERROR;
    default: return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR proxy, LPCWSTR, DWORD) {
  static std::once_flag once;
  // curl's global setup has to precede its other calls; requests descend from a session, so doing
  // it here is early enough, and call_once covers sessions opened from several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  inet *s = new inet(SESSION);
  // The default proxy of a machine without proxy settings is none; a named one is used.
  if (access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy) {
    s->no_proxy = false;
    s->proxy = platform::wide_to_utf8(proxy);
  }
  (void)agent;
  return s;
}

HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD) {
  inet *s = as(session, SESSION);
  if (!s) return nullptr;
  if (!server || !*server) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  inet *c = new inet(CONNECTION);
  *c = *s;
  // The copy above has overwritten the kind with SESSION, so it must be set again afterwards.
  c->kind = CONNECTION;
  c->host = platform::wide_to_utf8(server);
  c->port = port ? port : INTERNET_DEFAULT_HTTP_PORT;
  return c;
}

HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR, LPCWSTR, LPCWSTR *, DWORD flags) {
  inet *c = as(connect, CONNECTION);
  if (!c) return nullptr;
  inet *r = new inet(REQUEST);
  *r = *c;
  r->kind = REQUEST;
  r->verb = verb ? platform::wide_to_utf8(verb) : "GET";
  r->path = object ? platform::wide_to_utf8(object) : "/";
  // The URL is built by plain joining after the port, so the path needs its leading slash:
  // "v1/list" becomes "/v1/list".
  if (r->path.empty() || r->path[0] != '/') r->path = "/" + r->path;
  r->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  return r;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
  // Accepts each handle kind, but times set on a session or connection reach only the handles
  // opened from it later.
  inet *i = as(handle, 0);
  if (!i) return FALSE;
  i->timeouts[0] = resolve;
  i->timeouts[1] = connect;
  i->timeouts[2] = send;
  i->timeouts[3] = receive;
  return TRUE;
}

BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR, DWORD, LPVOID optional, DWORD optional_length, DWORD, ULONG_PTR) {
  inet *r = as(request, REQUEST);
  if (!r) return FALSE;
  CURL *curl = curl_easy_init();
  if (!curl) {
    SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
    return FALSE;
  }
  std::string url = std::string(r->secure ? "https://" : "http://") + r->host + ":" + std::to_string(r->port) + r->path;
  // on_data appends, so a request sent twice would otherwise keep the bytes of its first response.
  r->response.clear();
  r->position = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is handed to the caller as its 3xx status instead of being followed.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string roots = platform::root_path("Windows/System32/certificates/roots.pem");
  // The options are set only if the file opens, since curl fails a secure request when its CA file
  // is missing. CAINFO replaces the default bundle; CAPATH brings the system's roots back in.
  std::ifstream probe(roots);
  if (probe.good()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, roots.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, r->no_proxy ? "" : r->proxy.c_str());
  // Keeps curl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (r->timeouts[1] > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r->timeouts[1]));
  int idle = r->timeouts[3] > r->timeouts[2] ? r->timeouts[3] : r->timeouts[2];
  if (idle > 0) {
    // a transfer that stalls longer than the send or receive time ends
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl counts whole seconds here, so the time is rounded up: 1500 ms gives 2. Rounding down
    // would turn 500 ms into 0, which switches the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((idle + 999) / 1000));
  }
  struct curl_slist *routes = nullptr;
  for (const auto &route : connect_routes(r->host, r->port)) routes = curl_slist_append(routes, route.c_str());
  if (routes) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, routes);
  // A header name without a value removes the header, so curl does not wait for a "100 Continue"
  // before sending a larger body.
  struct curl_slist *headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (r->verb == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy the body; the caller's buffer only has to last until this function
    // returns. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, optional ? optional : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(optional ? optional_length : 0));
  } else if (r->verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r->response);
  // The whole exchange blocks here. An HTTP error such as 404 still yields CURLE_OK, so callers
  // learn of it only through WinHttpQueryHeaders.
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r->status);
  // curl keeps only pointers to both lists, so they may be freed only after the transfer.
  curl_slist_free_all(routes);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // Drops a partial body, so that it cannot be read as if it were complete.
    r->response.clear();
    SetLastError(curl_error(rc));
    return FALSE;
  }
  r->sent = true;
  return TRUE;
}

// Does no network work; it only confirms that a send has succeeded on this handle.
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID) {
  inet *r = as(request, REQUEST);
  if (!r) return FALSE;
  if (!r->sent) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, LPCWSTR, LPVOID buffer, LPDWORD length, LPDWORD) {
  inet *r = as(request, REQUEST);
  if (!r) return FALSE;
  // The low 16 bits select the header and the high bits modify the query; only the status code as
  // a number (0x20000013) is answered.
  if ((info_level & 0xFFFF) != WINHTTP_QUERY_STATUS_CODE || !(info_level & WINHTTP_QUERY_FLAG_NUMBER) || !buffer ||
      !length || *length < sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<DWORD *>(buffer) = static_cast<DWORD>(r->status);
  *length = sizeof(DWORD);
  return TRUE;
}

// Does not advance the position; WinHttpReadData does. If a caller reads what is offered, 20000
// bytes come as 8192, 8192 and 3616, then 0 marks the end.
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available) {
  inet *r = as(request, REQUEST);
  if (!r) return FALSE;
  size_t left = r->response.size() - r->position;
  // pieces of at most 8 KiB, as a network would hand them over
  if (available) *available = static_cast<DWORD>(left < 8192 ? left : 8192);
  return TRUE;
}

// May return more than the 8 KiB offered if the caller asks for it. At the end it succeeds with a
// count of 0 and leaves the buffer untouched.
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD to_read, LPDWORD read) {
  inet *r = as(request, REQUEST);
  if (!r) return FALSE;
  size_t left = r->response.size() - r->position;
  size_t n = to_read < left ? to_read : left;
  if (n) memcpy(buffer, r->response.data() + r->position, n);
  r->position += n;
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

// Frees this object alone; connections and requests opened from it need their own close.
BOOL WinHttpCloseHandle(HINTERNET handle) {
  inet *i = as(handle, 0);
  if (!i) return FALSE;
  i->magic = 0;
  delete i;
  return TRUE;
}

// The profile order: a chart printed for a custom profile order reports the order data,
// its profile code and the paper's current profile file to the maker's ordering service.
#include <cstdio>
#include <cstring>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/os_desktop.h"
#include "core/raster/pdrive.h"

namespace {

const char DEFAULT_HOST[] = "profiles.orvantis.com";
const char SERVICE_PATH[] = "/scripts/profile.php";
constexpr int URL_SIZE = 2048;
constexpr int ANSWER_SIZE = 512;

// appends "?key=value" or "&key=value"; false once the URL is full
bool add_parameter(char *url, const char *key, const char *value) {
  const size_t n = strlen(url);
  char escaped[URL_SIZE];
  if (g_support->url_escape(value, escaped, sizeof escaped)) return false;
  const int w = orv_format(url + n, URL_SIZE - n, "%s%s=%s", strchr(url, '?') ? "&" : "?", key, escaped);
  if (w < 0 || n + static_cast<size_t>(w) >= URL_SIZE - 1) {
    url[n] = 0;
    return false;
  }
  return true;
}

// the URL as the log shows it: the order number, which names a customer, is left out
void reduced_url(const char *url, char *out, size_t size) {
  const char *key = strstr(url, "?ordernumber=");
  if (!key) {
    orv_format(out, size, "%s", url);
    return;
  }
  const char *rest = strchr(key + 1, '&');
  orv_format(out, size, "%.*s?ordernumber=(%d characters)%s", static_cast<int>(key - url), url,
             static_cast<int>((rest ? rest : key + strlen(key)) - (key + 13)), rest ? rest : "");
}

// blanks out every occurrence of a text of the customer's
void mask(char *text, const char *secret) {
  const size_t n = secret ? strlen(secret) : 0;
  if (n < 2) return;
  for (char *p = strstr(text, secret); p; p = strstr(p + n, secret)) memset(p, '*', n);
}

}  // namespace

void cmmtarget::profile_server_host(char *buffer, int size) {
  char value[256];
  if (win_read_registry_string("", "ProfileServer", value) != 0 || !value[0]) orv_format(value, sizeof value, "%s", DEFAULT_HOST);
  orv_format(buffer, size, "%s", value);
}

int cmmtarget::profile_report_server(const chart_options *options, const char *code, const char *printer,
                                     const char *paper, int icc, const char *profile_name) {
  if (!options || !options->order_number[0] || reported) return 0;
  reported = 1;
  char host[256];
  profile_server_host(host, sizeof host);
  char url[URL_SIZE];
  orv_format(url, sizeof url, "https://%s%s", host, SERVICE_PATH);
  char gamma[16];
  orv_format(gamma, sizeof gamma, "%d", icc);
  const char *params[][2] = {{"ordernumber", options->order_number}, {"profilecodes", code},
                             {"papername", options->paper_name},     {"papermfg", options->paper_maker},
                             {"inkname", options->ink_name},         {"inkmfg", options->ink_maker},
                             {"printername", printer},               {"medianame", paper},
                             {"ripname", "OrvantisWin"},             {"ripversion", "3.0.7"},
                             {"iccgamma", gamma}};
  for (const auto &p : params)
    if (!add_parameter(url, p[0], p[1])) break;
  char shown[URL_SIZE + 64];
  reduced_url(url, shown, sizeof shown);
  g_os->printlog_text("cmmtarget::profile_report_server url='");
  g_os->printlog_text(shown);
  g_os->printlogfile("'");

  // the paper's profile file of the configuration directory: a name, never a path
  char *body = nullptr;
  uint32_t length = 0;
  char path[OS_PATH_SIZE];
  const char *base = profile_name ? profile_name : "";
  for (const char *p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  if (base[0] && strcmp(base, "..") != 0 && g_os->get_config_dir(path) == 0) {
    char name[OS_PATH_SIZE];
    orv_format(name, sizeof name, "%s.qvr", base);
    g_os->append_path(path, name);
    FILE *f = fopen(path, "rb");
    if (f) {
      body = g_support->load_file_into_buffer(f, &length);
      fclose(f);
    }
  }
  const char *target = strchr(url + 8, '/');
  char answer[ANSWER_SIZE];
  answer[0] = 0;
  win_http_request(host, target ? target + 1 : "", body ? body : "", body ? static_cast<int>(length) : 0, answer,
                   sizeof answer);
  ++reports_sent;
  if (body) g_support->memfree(body);
  // the answer may quote the order: the customer's data stay out of the log
  char escaped[URL_SIZE];
  mask(answer, options->order_number);
  if (!g_support->url_escape(options->order_number, escaped, sizeof escaped)) mask(answer, escaped);
  mask(answer, options->customer_name);
  mask(answer, options->customer_email);
  g_os->printlog_text("result='");
  g_os->printlog_text(answer);
  g_os->printlogfile("'");
  return 0;
}

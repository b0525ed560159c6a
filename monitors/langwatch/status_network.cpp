// Status of printers on network ports: SNMP (through the port monitor below), BJNP (UDP,
// Canon) and CHMP (Canon's HTTP command interface). Every wait is bounded; answers are
// taken only from the printer's own address and port and are read within their lengths.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "core/os/os_class.h"
#include "monitors/langwatch/status_road.h"
#include "monitors/langwatch/status_snmp.h"

namespace {

// Silence ends an exchange after this one wait. The longer total below matters when foreign or
// late datagrams keep arriving, because each of them starts another wait.
const int k_udp_wait_ms = 500;
const int k_tcp_send_ms = 200;
const int k_tcp_read_ms = 800;
// Whatever a printer sends (a wrong answer now and then, one byte at a time), an
// exchange ends by these
const int k_udp_total_ms = 2000;
// read_answer takes this budget anew on each call, so the POST answer and the GET answer of one
// CHMP poll may each use up to 4000 ms.
const int k_http_total_ms = 4000;
const size_t k_udp_answer = 32768;
// This bounds the bytes gathered from the connection as well as a chunk size or Content-Length the
// printer announces.
const size_t k_http_answer = 65535;
// an HTTP head longer than this is not an answer of a printer
const size_t k_http_head = 8192;

// Shared by the polls of all ports, hence atomic. It is incremented before use, so the first
// packet carries 1, and it wraps to 0 after 2^32 - 1.
std::atomic<uint32_t> g_bjnp_sequence{0};

// The printer's port of a protocol: the setting of that name, else the protocol's own.
int protocol_port(const char *setting, int fallback) {
  char value[256];
  if (win_read_registry_string("", setting, value) == 0 && value[0]) {
    // Text without a leading number gives 0 and falls through to the fallback, as do 0, negative
    // numbers and 65536 or more.
    long p = strtol(value, nullptr, 10);
    if (p > 0 && p < 65536) return static_cast<int>(p);
  }
  return fallback;
}

bool wait_fd(int fd, short events, int ms) {
  struct pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  // An error or hang-up reported without the requested event counts as not ready.
  return r > 0 && (p.revents & events);
}

// The time left until end (milliseconds of GetTickCount64), at most ms, at least 0.
int time_left(ULONGLONG end, int ms) {
  ULONGLONG now = GetTickCount64();
  // The values are unsigned, so the difference below would wrap to a huge number once the end has
  // passed. With ms 500, an end 300 ms away gives 300 and one 1200 ms away gives 500.
  if (now >= end) return 0;
  return end - now < static_cast<ULONGLONG>(ms) ? static_cast<int>(end - now) : ms;
}

bool make_address(const char *host, int port, sockaddr_in *a) {
  memset(a, 0, sizeof *a);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes a dotted IPv4 address and resolves no names, so a host name makes this return
  // false and the caller reports -3.
  return inet_pton(AF_INET, host, &a->sin_addr) == 1;
}

uint32_t be32(const unsigned char *p) {
  // Each byte is widened before the shift; a byte of 0x80 or more shifted by 24 as a plain int
  // would run into the sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// One UDP exchange: bytes received, 0 on time-out, below 0 on error. The socket is
// connected to the printer, so datagrams from any other address or port never arrive;
// an answer must carry the request's command and sequence number.
int udp_command(int fd, const sockaddr_in *to, const unsigned char *packet, size_t length, unsigned char *answer,
                size_t size) {
  // request_bjnp calls this twice on one socket. Connecting a UDP socket again is allowed and
  // merely sets the same peer once more.
  if (connect(fd, reinterpret_cast<const sockaddr *>(to), sizeof *to) != 0) return -1;
  if (send(fd, packet, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return -1;
  ULONGLONG end = GetTickCount64() + k_udp_total_ms;
  for (;;) {
    // A dropped datagram leads back here, so the wait shrinks as the total runs out: after 1800 ms
    // of foreign answers 200 ms are left, not 500.
    int wait = time_left(end, k_udp_wait_ms);
    if (wait <= 0 || !wait_fd(fd, POLLIN, wait)) return 0;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, answer, size, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    // On a connected UDP socket this error means that the host reported the port as closed. It is
    // treated like a time-out, not like a failure of the socket.
    if (n < 0) return errno == ECONNREFUSED ? 0 : -1;
    if (from.sin_addr.s_addr != to->sin_addr.s_addr || from.sin_port != to->sin_port) continue;
    // The length is tested first because the later tests, and the callers, read up to byte 17: a
    // 16-byte header and the two-byte length field after it. A late answer to the previous command
    // may still be queued on the socket; its sequence number differs, so it is skipped and the
    // wait goes on.
    if (n < 18 || memcmp(answer, "BJNP", 4) != 0 || answer[5] != packet[5] ||
        be32(answer + 6) != be32(packet + 6)) {
      langwatch_log_printf("udp_command: an answer that is not ours was dropped (%d bytes)\n", static_cast<int>(n));
      continue;
    }
    return static_cast<int>(n);
  }
}

namespace {

// Fills exactly 16 bytes, so p must have that much room. Byte 5 and the big-endian sequence number
// in bytes 6 to 9 are what udp_command compares in the answer; sequence 258 is stored as 00 00 01
// 02.
void bjnp_packet(unsigned char *p, int code) {
  uint32_t seq = ++g_bjnp_sequence;
  memcpy(p, "BJNP", 4);
  p[4] = 0x01;
  p[5] = static_cast<unsigned char>(code);
  p[6] = static_cast<unsigned char>(seq >> 24);
  p[7] = static_cast<unsigned char>(seq >> 16);
  p[8] = static_cast<unsigned char>(seq >> 8);
  p[9] = static_cast<unsigned char>(seq);
  memset(p + 10, 0, 6);
}

}  // namespace

// Makes two exchanges on one socket: code 0x30 brings the identification, code 0x20 the status.
// The identification decides how the status is unpacked, so the order matters. The identification
// buffer must hold 1024 bytes; answer receives at most size - 1 characters and a terminator, which
// the returned length does not count.
int request_bjnp(int fd, const sockaddr_in *to, langwatch::printer_status *record, char *answer, int size,
                 char *identification) {
  unsigned char packet[16];
  auto *in = static_cast<unsigned char *>(malloc(k_udp_answer));
  if (!in) return 0;
  int length = 0;
  bjnp_packet(packet, 0x30);
  int n = udp_command(fd, to, packet, sizeof packet, in, k_udp_answer);
  if (n <= 0) {
    record->result = -3;
    free(in);
    return 0;
  }
  // the length field counts itself; the text is never taken past the datagram
  size_t field = (size_t(in[16]) << 8) | in[17];
  // With 100 bytes received and a field of 50, 48 characters are taken; a field of 500 is cut to
  // the 82 that are there. A field of 0 or 1 gives no text instead of wrapping around. Subtracting
  // 18 from n cannot wrap because udp_command drops shorter answers.
  size_t text = std::min<size_t>(field >= 2 ? field - 2 : 0, static_cast<size_t>(n) - 18);
  text = std::min<size_t>(text, 1023);
  memcpy(identification, in + 18, text);
  identification[text] = 0;
  bool ivec = strstr(identification, "IVEC") != nullptr;
  bjnp_packet(packet, 0x20);
  n = udp_command(fd, to, packet, sizeof packet, in, k_udp_answer);
  if (n > 0 && size > 0) {
    size_t body = static_cast<size_t>(n) - 18;
    const char *t = reinterpret_cast<const char *>(in + 18);
    std::string s(t, body);
    // A status wrapped in XML is recognised by the identification or by its own first two
    // characters, so a printer that does not announce IVEC is still read correctly.
    if (ivec || s.compare(0, 2, "<?") == 0) {
      // Without the element there is nothing to decode: the caller gets an empty string and length
      // 0.
      size_t at = s.find("<cijn:ReadData>");
      if (at == std::string::npos) {
        answer[0] = 0;
        record->result = 0;
        free(in);
        return 0;
      }
      at += strlen("<cijn:ReadData>");
      // Without a closing tag the data runs to the end of the datagram.
      // "<cijn:ReadData>ABC</cijn:ReadData>" yields "ABC" and length 3.
      size_t end = s.find("</cijn", at);
      std::string data = s.substr(at, (end == std::string::npos ? s.size() : end) - at);
      length = static_cast<int>(std::min<size_t>({data.size(), 1023, static_cast<size_t>(size) - 1}));
      memcpy(answer, data.data(), static_cast<size_t>(length));
    } else {
      field = (size_t(in[16]) << 8) | in[17];
      // An implausible field asks for the maximum, and the received body then sets the limit. A
      // field of 50 wants 48 bytes; a field of 2000 with a body of 200 yields 200, provided answer
      // has room.
      size_t want = field < 2 || field > 1025 ? 1023 : field - 2;
      length = static_cast<int>(std::min<size_t>({want, body, static_cast<size_t>(size) - 1}));
      memcpy(answer, t, static_cast<size_t>(length));
    }
    answer[length] = 0;
  }
  record->result = 0;
  free(in);
  return length;
}

// Opens a socket for this one poll and closes it again whatever the outcome; request_bjnp merely
// borrows it.
int request_bjnp_win(const char *host, langwatch::printer_status *record, char *answer, int size,
                     char *identification) {
  sockaddr_in to;
  if (!make_address(host, protocol_port("BjnpPort", 8611), &to)) {
    langwatch_log_printf("request_bjnp: no IPv4 address: %s\n", host);
    record->result = -3;
    return 0;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    record->result = -3;
    return 0;
  }
  int n = request_bjnp(fd, &to, record, answer, size, identification);
  close(fd);
  return n;
}

// ---------------------------------------------------------------- CHMP

namespace {

const char k_chmp_body[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><cmd xmlns:ivec=\"http://www.canon.com/ns/cmd/2008/07/common/\">"
    "<ivec:contents><ivec:operation>GetStatus</ivec:operation><ivec:param_set servicetype=\"print\">"
    "</ivec:param_set></ivec:contents></cmd>";

bool send_all(int fd, const std::string &data) {
  // The socket is non-blocking and its connect may still be under way, so this wait is also the
  // wait for the connection. A connection that fails shows up here or as an error of the first
  // send.
  if (!wait_fd(fd, POLLOUT, k_tcp_send_ms)) return false;
  size_t done = 0;
  while (done < data.size()) {
    // send may take just a part of the data, so done moves on by what was accepted. MSG_NOSIGNAL
    // turns a connection closed by the printer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (!wait_fd(fd, POLLOUT, k_tcp_send_ms)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The body of one HTTP answer: 1 complete, 0 incomplete so far, -1 not an answer (a head
// without its end within bounds, a bad chunk).
int http_body(const std::string &in, std::string *body) {
  // Nothing is remembered between calls: read_answer passes everything received so far and the
  // parse starts again from the first byte.
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return in.size() > k_http_head ? -1 : 0;
  if (end > k_http_head) return -1;
  if (in.compare(0, 5, "HTTP/") != 0) return -1;
  std::string head = in.substr(0, end);
  // Header names may come in any case. Lowering a copy lets the searches below use one spelling
  // while the body in the input stays untouched.
  for (char &c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t at = end + 4;
  body->clear();
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    for (;;) {
      size_t line = in.find("\r\n", at);
      // A size line whose end has not arrived is waited for, but no longer than 16 characters.
      if (line == std::string::npos) return in.size() - at > 16 ? -1 : 0;
      if (line - at > 16 || line == at) return -1;
      char *stop = nullptr;
      std::string size_text = in.substr(at, line - at);
      unsigned long n = strtoul(size_text.c_str(), &stop, 16);
      // A semicolon starts a chunk extension, which is ignored: "1a;x" is a chunk of 26 bytes. A
      // line that does not begin with a hex number is refused.
      if (stop == size_text.c_str() || (*stop && *stop != ';')) return -1;
      if (n > k_http_answer) return -1;
      at = line + 2;
      if (n == 0) return 1;
      // The two extra bytes are the line break after the chunk. The size was bounded above, so the
      // sum cannot overflow. On this return body already holds the earlier chunks, which
      // read_answer makes use of.
      if (in.size() - at < n + 2) return 0;
      body->append(in, at, n);
      if (in.compare(at + n, 2, "\r\n") != 0) return -1;
      at += n + 2;
    }
  }
  size_t cl = head.find("\r\ncontent-length:");
  if (cl != std::string::npos) {
    // 17 is the length of the search text including its line break, so the number is read right
    // behind the colon. With "content-length: 120" and 50 bytes received, body gets those 50 and
    // the result is 0.
    unsigned long n = strtoul(head.c_str() + cl + 17, nullptr, 10);
    if (n > k_http_answer) return -1;
    body->assign(in, at, std::min<size_t>(n, in.size() - at));
    return in.size() - at >= n ? 1 : 0;
  }
  body->assign(in, at, std::string::npos);
  return 0;  // runs to the end of the connection
}

namespace {

// Reads one answer: until it is complete, a read brings nothing within its wait, or the
// buffer is full. 1 with a body, 0 nothing, -1 not an answer.
int read_answer(int fd, std::string *body, bool until_cmd) {
  std::string in;
  char buf[8192];
  ULONGLONG end = GetTickCount64() + k_http_total_ms;
  for (;;) {
    int wait = time_left(end, k_tcp_read_ms);
    if (in.size() >= k_http_answer || wait <= 0 || !wait_fd(fd, POLLIN, wait)) break;
    // The request is cut to the room left, so the gathered input never exceeds k_http_answer.
    ssize_t n = recv(fd, buf, std::min(sizeof buf, k_http_answer - in.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    int state = http_body(in, body);
    if (state < 0) return -1;
    if (state == 1) return 1;
    // The closing tag ends a status report even when the head gives no length and the kept-alive
    // connection stays open; otherwise the read would sit out its whole wait.
    if (until_cmd && body->find("</cmd>") != std::string::npos) return 1;
    // For the POST the first bytes of a body are enough, since chmp_command does not look at the
    // content.
    if (!until_cmd && !body->empty()) return 1;
  }
  if (in.empty()) return 0;
  int state = http_body(in, body);
  if (state < 0) return -1;
  // What arrived before the wait or the connection ended is judged once more. With until_cmd an
  // empty or cut body still gives 1, and chmp_command itself checks for the closing tag.
  return body->empty() && !until_cmd ? 0 : 1;
}

}  // namespace

// The POST asks the printer for its status and the GET on the same connection fetches the report,
// so the order is fixed. The caller keeps ownership of fd, which must be non-blocking for the
// waits to bound the connect. Failing to connect or send gives -3, failing to read gives -1.
int chmp_command(int fd, const sockaddr_in *to, langwatch::printer_status *record, char *answer, int size) {
  int r = connect(fd, reinterpret_cast<const sockaddr *>(to), sizeof *to);
  if (r != 0 && errno != EINPROGRESS) {
    record->result = -3;
    return 0;
  }
  char local[256] = "localhost";
  gethostname(local, sizeof local - 1);
  std::string body = k_chmp_body;
  std::string post = "POST /canon/ij/command2/port1 HTTP/1.1\r\nHost: " + std::string(local) +
                     "\r\nConnection: Keep-Alive\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nX-CHMP-Version: 1.0\r\n\r\n" + body;
  if (!send_all(fd, post)) {
    record->result = -3;
    return 0;
  }
  std::string got;
  if (read_answer(fd, &got, false) <= 0) {
    langwatch_log_printf("CHMP: Read error POST answer\n");
    record->result = -1;
    return 0;
  }
  std::string get = "GET /canon/ij/command2/port1 HTTP/1.1\r\nHost: " + std::string(local) +
                    "\r\nConnection: Keep-Alive\r\nX-CHMP-Version: 1.0\r\n\r\n";
  if (!send_all(fd, get)) {
    record->result = -3;
    return 0;
  }
  int state = read_answer(fd, &got, true);
  if (state <= 0) {
    langwatch_log_printf("CHMP: get data: Read error\n");
    record->result = -1;
    return 0;
  }
  if (got.find("</cmd>") == std::string::npos) return 0;
  // The size is tested before it is cast, because a negative one would become a huge buffer
  // length.
  if (size <= 0 || langwatch::parse_ivec_report(got.data(), got.size(), answer, static_cast<size_t>(size)) != 0) {
    langwatch_log_printf("CHMP: the status report could not be converted\n");
    record->result = 0;
    return 0;
  }
  record->result = 0;
  return static_cast<int>(strlen(answer));
}

int request_CanonCHMP_win(const char *host, langwatch::printer_status *record, char *answer, int size) {
  sockaddr_in to;
  if (!make_address(host, protocol_port("ChmpPort", 80), &to)) {
    record->result = -3;
    return 0;
  }
  // A blocking socket would hold the poll in connect for the system's own time-out, far beyond the
  // limits above.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    record->result = -3;
    return 0;
  }
  int n = chmp_command(fd, &to, record, answer, size);
  close(fd);
  return n;
}

// ---------------------------------------------------------------- one poll

int read_network_status(IniPort *port) {
  // Marks a poll as running. The event has to be set again on each way out, or whoever waits for
  // the port to become idle would keep waiting.
  ResetEvent(port->status_idle);
  status_road *road = road_of(port);
  if (!road) {
    SetEvent(port->status_idle);
    return 0;
  }
  EnterCriticalSection(&port->status_file_lock);
  if (!port->last_reply) port->last_reply = static_cast<unsigned char *>(calloc(1, 1026));
  port->last_reply_length = 0;
  // The whole record is cleared for the first poll. Later polls drop just the inks, which the
  // decoders add anew, and keep the other fields.
  if (!road->has_record) langwatch::clear_status(&road->record);
  road->has_record = true;
  langwatch::clear_inks(&road->record);
  LeaveCriticalSection(&port->status_file_lock);
  bool answered = false;
  char answer[1024];
  char id[1024];
  // The queries fill this copy, so the lock is not held during network waits that can last
  // seconds.
  langwatch::printer_status scratch = road->record;
  // Once SNMP has named BJNP or CHMP as the way to the printer, network_probe_done keeps later
  // polls from asking again.
  if (port->snmp_enabled && port->fn.pfnSendRecvBidiDataFromPort && !port->network_probe_done) {
    auto *ctx = static_cast<bidi_context *>(calloc(1, sizeof(bidi_context)));
    if (ctx) {
      ctx->port = port->port_handle;
      ctx->send = port->fn.pfnSendRecvBidiDataFromPort;
      int length = 0;
      id[0] = 0;
      query_snmp_status(ctx, &scratch, &road->locale, answer, &length, id);
      free(ctx);
      // The flag bits come from query_snmp_status: 1 for BJNP, 4 for CHMP. Nothing has been
      // decoded yet in these cases; the matching section below queries the printer within this
      // same poll.
      if (scratch.network_flags & 1) {
        port->bjnp_answered = 1;
        port->network_probe_done = 1;
      } else if (scratch.network_flags & 4) {
        port->use_chmp = 1;
        port->network_probe_done = 1;
      } else {
        // An empty id leaves the known device id in place. The copy reads sizeof device_id bytes,
        // so that field must not be larger than the 1024 bytes of id.
        if (id[0]) memcpy(port->device_id, id, sizeof port->device_id);
        EnterCriticalSection(&port->status_file_lock);
        road->record = scratch;
        LeaveCriticalSection(&port->status_file_lock);
        port->printer_type = 0;
        if (scratch.result == 0) port->last_reply_ticks = GetTickCount64();
        // Only an Epson report comes back as bytes. The HP, IVEC and Printer MIB paths fill the
        // record directly and leave length at 0, which is passed on as null.
        decode_status_reply(port, length ? reinterpret_cast<unsigned char *>(answer) : nullptr,
                            static_cast<DWORD>(length));
        answered = true;
      }
    }
  }
  if (port->use_bjnp || port->bjnp_answered) {
    int n = request_bjnp_win(port->host_address, &scratch, answer, sizeof answer, id);
    if (n <= 0) {
      // This stops further attempts at a printer that has never answered. Where bjnp_answered is
      // set, the next poll tries BJNP again, so one lost answer does not end the use of the
      // protocol.
      port->use_bjnp = 0;
    } else {
      port->bjnp_answered = 1;
      port->printer_type = 1;
      port->bCanonSELPHYmode = 0;
      port->bCanonXMLmode = 0;
      memcpy(port->device_id, id, sizeof port->device_id);
      port->last_reply_ticks = GetTickCount64();
      decode_status_reply(port, reinterpret_cast<unsigned char *>(answer), static_cast<DWORD>(n));
      answered = true;
    }
  }
  if (port->use_chmp) {
    int n = request_CanonCHMP_win(port->host_address, &scratch, answer, sizeof answer);
    if (n > 0) {
      port->bjnp_answered = 1;
      port->printer_type = 1;
      port->last_reply_ticks = GetTickCount64();
      decode_status_reply(port, reinterpret_cast<unsigned char *>(answer), static_cast<DWORD>(n));
      answered = true;
    }
  }
  if (!answered) {
    EnterCriticalSection(&port->status_file_lock);
    // Just the reason for the failure is carried over; the rest of the copy is discarded.
    road->record.result = scratch.result;
    LeaveCriticalSection(&port->status_file_lock);
  }
  SetEvent(port->status_idle);
  return answered;
}

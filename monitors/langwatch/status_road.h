// The status road's state of a port and the functions its parts share.
#pragma once

#include <string>

#include "monitors/langwatch/langwatch.h"
#include "monitors/langwatch/status_decode.h"

struct status_road {
  langwatch::printer_status record{};
  bool has_record = false;  // created at the port's first answer
  langwatch::status_locale locale;
};

// The port's road state, created when missing (null without memory).
status_road *road_of(IniPort *port);
void free_status_road(IniPort *port);
void load_port_status_texts(IniPort *port);

const char *parse_device_id(IniPort *port, const char *text, int kind);
BOOL WriteCommand(IniPort *port, const char *text);
BOOL WriteData(IniPort *port, const unsigned char *bytes, DWORD count);
int ReadCommandKalm(IniPort *port);
int read_device_id_status(IniPort *port);
// Keeps the answer, decodes it by printer type, sets the port status, writes the status file.
int decode_status_reply(IniPort *port, const unsigned char *answer, DWORD length);
// One poll of a printer on a network port.
int read_network_status(IniPort *port);
int status_file_name(IniPort *port, char *buffer);

// BJNP (UDP, the setting BjnpPort, else 8611) and CHMP (HTTP, the setting ChmpPort, else
// 80) queries of a Canon printer: the answer's length, 0 none (the record's result tells why).
int request_bjnp_win(const char *host, langwatch::printer_status *record, char *answer, int size,
                     char *identification);
int request_CanonCHMP_win(const char *host, langwatch::printer_status *record, char *answer, int size);
// The body of an HTTP answer: 1 complete, 0 not yet, -1 not an answer.
int http_body(const std::string &in, std::string *body);

// The request of a configuration program without administrator rights to the background
// service: the program writes no shared file itself, it sends the changed configuration
// records over the service's pipe, and the service checks them, applies them and marks
// their status entries with the request's id.
#pragma once

#include <string>
#include <vector>

class ini_class;
class prefs_class;

#define SERVICE_PIPE_NAME "\\\\.\\pipe\\orvantisservice"
// the largest request the service takes
#define SERVICE_REQUEST_LIMIT (1u << 20)
#define SERVICE_REQUEST_HEADER "Orvantis_Service_Request"
#define SERVICE_PAGESIZES_HEADER "Orvantis_Service_Pagesizes"

// A fresh request id: 32 hexadecimal digits from the system's random source, empty when
// there is none.
std::string service_request_id();
// true for a text of the form service_request_id makes
bool service_request_id_valid(const std::string &id);

// The text of an ini object as its file would hold it: 0, or the writer's result.
int ini_text(ini_class *ini, std::string *text);

// The request of the model's list: the header with the id, each changed stored
// configuration's record under its section name, and each section that the main
// configuration file held when the list was read and the list no longer holds, with
// only "Delete=1". *records counts the sections after the header. With pagesizes, the
// selected configuration's record goes too, and after the records the user page sizes of
// its printer: a section SERVICE_PAGESIZES_HEADER naming that configuration's section
// ("Config"), and one "Size<number>" section a size with the values "pagesizes.lst" holds
// (the service names the printer itself). The sizes sent are the printer's whole list:
// those of the list that are not sent go. 0, or a result < 0.
int service_request_build(prefs_class *prefs, const std::string &id, std::string *text, int *records,
                          bool pagesizes = false);

// The answer of the service: accepted, with the short name and the section the service
// gave each record's configuration (by the request's section), or refused with the reason.
struct service_record {
  std::string section, short_name, stored_section;
};
struct service_reply {
  bool accepted = false;
  std::string reason;
  std::vector<service_record> records;
};
std::string service_reply_text(const service_reply &reply);
bool service_reply_parse(const std::string &text, service_reply *reply);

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
#define SERVICE_PROFILE_HEADER "Orvantis_Service_Profile"
// the line before the bytes of an imported colour profile, at the end of a request
#define SERVICE_PROFILE_DATA "Orvantis_Service_Profile_Data"
// the section naming the configuration whose printer profiles follow, and the line
// before the bytes of each of their files
#define SERVICE_PAPERS_HEADER "Orvantis_Service_Papers"
#define SERVICE_FILE_DATA "Orvantis_Service_File"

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
// those of the list that are not sent go.
// With a profile, the selected configuration's record goes too, and after the records a
// section SERVICE_PROFILE_HEADER naming that configuration ("Config") and the entry's
// name ("Name"); the text ends with a line SERVICE_PROFILE_DATA and the byte count, then
// the bytes of the ICC profile (the service names the file and the list entry's section).
// While the profile files of the model stand in the account's stage (profile_stage.h),
// the selected configuration's record goes too, and after the records its printer
// profiles: a section SERVICE_PAPERS_HEADER naming the configuration ("Config"), each
// entry of "profiles.lst" that names the configuration and differs from the shared list
// as a section "Profile<number>" with the entry's values, and each entry that no longer
// names it with only "Remove=1". The files of the entries that differ follow the text,
// each a line SERVICE_FILE_DATA with "Profile<number>.qvr" (or ".qvd") and the byte
// count, then the bytes (the service names the files).
// 0, or a result < 0.
struct service_profile {
  std::string name;   // the colour space's name in the profile list
  std::string bytes;  // the ICC profile as its file holds it
};
int service_request_build(prefs_class *prefs, const std::string &id, std::string *text, int *records,
                          bool pagesizes = false, const service_profile *profile = nullptr);
// Splits a request into its text, the bytes of its colour profile and its files: false
// when a data line is there and the blocks are not their counts' bytes to the end.
struct service_file {
  std::string name;   // "Profile<number>.qvr" or ".qvd", as the request names it
  std::string bytes;
};
bool service_request_split(const std::string &request, std::string *text, std::string *bytes, bool *with_bytes,
                           std::vector<service_file> *files = nullptr);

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

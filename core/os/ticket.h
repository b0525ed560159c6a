// One print-ticket provider connection for one printer: the print capabilities and one
// print ticket, each as a stream and as a parsed XML document.
#pragma once

#include <cstdint>
#include <tinyxml2.h>

#include "platform/win32.h"

class ticket_class {
 public:
  ticket_class();
  ~ticket_class();

  int openPrinter(const WCHAR *printer);
  int getCapabilitiesFeatureList(char **feature_list);
  int DevmodeToTicket(DEVMODEW *devmode, int length);
  int TicketToDevmodeCopy(DEVMODEW **devmode, ULONG *length, BSTR *error_message);
  int getFeatureOption(const char *feature, const char **option);
  int setTicketFeature(const char *feature, const char *option);
  int getCapOptionProperty(const char *feature, const char *option, const char *property, const char **value);
  int getCapOptionScoredProperty(const char *feature, const char *option, const char *property,
                                 const char **value);
  // Properties of the print capabilities: the first child "psf:Property" of the node (none:
  // of the root "psf:PrintCapabilities") of that name, or none.
  tinyxml2::XMLElement *getProperty(tinyxml2::XMLElement *node, const char *name);
  // the property's "psf:Value" text or the name of its "psf:ParameterRef": 0; -3 no such
  // property, -4 it has neither, -100 no node and no capabilities root
  int getPropertyValue(tinyxml2::XMLElement *node, const char *name, const char **value);
  // the root's "psf:ParameterDef" of that name, or none
  tinyxml2::XMLElement *getParameterDef(const char *name);
  int get_ticket_text(const char **text);
  int write_stream_file(int which, const char *path);
  void close();

  // for inspection
  tinyxml2::XMLDocument *capabilities() { return &cap_doc; }
  tinyxml2::XMLDocument *ticket() { return &ticket_doc; }

 private:
  int build_feature_list(tinyxml2::XMLDocument *doc);
  int append_feature_string(const char *text);
  int read_stream_into(IStream *stream, tinyxml2::XMLDocument *doc);
  int cap_option_value(const char *feature, const char *option, const char *element, const char *property,
                       const char **value);

  HPTPROVIDER provider;
  IStream *ticket_stream;
  IStream *cap_stream;
  HRESULT open_result;
  tinyxml2::XMLDocument cap_doc;
  tinyxml2::XMLDocument ticket_doc;
  char *feature_list;
  uint32_t feature_used;
  uint32_t feature_capacity;
  char *ticket_text;
};

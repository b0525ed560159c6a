// SNMP status of printers on network ports, asked through the port monitor's
// bidirectional interface by printer schema names.
#pragma once

#include "monitors/langwatch/langwatch.h"
#include "monitors/langwatch/status_decode.h"

const int k_snmp_slots = 66;
const int k_snmp_text = 767;

struct snmp_slot {
  DWORD type;  // BIDI_NULL: no answer
  LONG value;
  char text[k_snmp_text + 1];
  DWORD length;
};

struct bidi_context {
  HANDLE port;
  DWORD (*send)(HANDLE, DWORD, LPCWSTR, PBIDI_REQUEST_CONTAINER, PBIDI_RESPONSE_CONTAINER *);
  snmp_slot slots[k_snmp_slots];
};

// One request into the slot; a failed call leaves the slot as it is.
void snmp_request(bidi_context *ctx, int slot, const char *name);
int query_snmp_status(bidi_context *ctx, langwatch::printer_status *record, const langwatch::status_locale *locale,
                      char *answer, int *answer_length, char *identification);
int decode_printer_mib(bidi_context *ctx, langwatch::printer_status *record);
int query_snmp_ivec(bidi_context *ctx, langwatch::printer_status *record);

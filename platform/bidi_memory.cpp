// The spooler's bidi memory: answers a port monitor hands to the monitor above it.
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

// Zeroed memory matters to RouterFreeBidiResponseContainer: entries never filled in have null
// pointers, which free ignores. A request for 0 bytes still gets a block.
LPVOID RouterAllocBidiMem(size_t bytes) { return calloc(1, bytes ? bytes : 1); }

void RouterFreeBidiMem(LPVOID memory) { free(memory); }

PBIDI_RESPONSE_CONTAINER RouterAllocBidiResponseContainer(DWORD count) {
  if (count == 0 || count > 4096) return nullptr;
  // The structure already contains one entry, so 3 responses need room for 2 more. A count of 0
  // would wrap here and is refused above.
  size_t bytes = sizeof(BIDI_RESPONSE_CONTAINER) + (count - 1) * sizeof(BIDI_RESPONSE_DATA);
  auto *c = static_cast<PBIDI_RESPONSE_CONTAINER>(RouterAllocBidiMem(bytes));
  if (!c) return nullptr;
  c->Version = 1;
  c->Count = count;
  return c;
}

DWORD RouterFreeBidiResponseContainer(PBIDI_RESPONSE_CONTAINER container) {
  if (!container) return ERROR_INVALID_PARAMETER;
  for (DWORD i = 0; i < container->Count; ++i) {
    BIDI_RESPONSE_DATA &d = container->aData[i];
    RouterFreeBidiMem(d.pSchema);
    // Only these types hold a separately allocated pointer in the union; for others the same bytes
    // are a plain value.
    if (d.data.dwBidiType == BIDI_STRING || d.data.dwBidiType == BIDI_TEXT || d.data.dwBidiType == BIDI_ENUM)
      RouterFreeBidiMem(d.data.u.sData);
    else if (d.data.dwBidiType == BIDI_BLOB)
      RouterFreeBidiMem(d.data.u.biData.pData);
  }
  RouterFreeBidiMem(container);
  return ERROR_SUCCESS;
}

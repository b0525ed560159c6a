// Identity of the process on the emulated machine: a logical account and an
// administrator flag (see platform::account and platform::is_admin).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/sid_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

using platform::is_admins_sid;
using platform::is_world_sid;
using platform::sid_rec;

// Makes and frees security identifiers as heap records, and answers who the process is from
// platform::account and platform::is_admin. AllocateAndInitializeSid returns one zeroed block
// holding the authority and the first count sub-values, so with count 2 only sub0 and sub1 are
// copied. The caller owns that block and gives it back through FreeSid; CheckTokenMembership reads
// the same record type.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID *sid) {
  if (!authority || !sid || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sid_rec *s = static_cast<sid_rec *>(calloc(1, sizeof(sid_rec)));
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memcpy(s->authority, authority->Value, 6);
  s->count = count;
  DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  for (int i = 0; i < count; ++i) s->sub[i] = subs[i];
  *sid = s;
  return TRUE;
}

PSID FreeSid(PSID sid) {
  free(sid);
  return nullptr;
}

// The token handle is ignored, so the answer is about this process. A SID of neither known kind
// still makes the call succeed, with *is_member false.
BOOL CheckTokenMembership(HANDLE, PSID sid, PBOOL is_member) {
  if (!sid || !is_member) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const sid_rec *s = static_cast<const sid_rec *>(sid);
  *is_member = is_world_sid(s) || (is_admins_sid(s) && platform::is_admin());
  return TRUE;
}

template <typename CH>
static BOOL put_user(CH *buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = platform::account();
  std::basic_string<CH> text;
  if constexpr (sizeof(CH) == 1) text = name; else text = platform::utf8_to_wide(name);
  // Sizes count characters with the terminator: a five-letter name needs 6, and a null buffer or a
  // size of 5 fails with 6 stored for the next call.
  if (!buffer || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(CH));
  *size = static_cast<DWORD>(text.size() + 1);
  return TRUE;
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) { return put_user(buffer, size); }
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) { return put_user(buffer, size); }

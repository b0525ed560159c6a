// The layout of the SIDs that AllocateAndInitializeSid builds, for the layer's own use.
#pragma once

#include <cstring>

#include "platform/win32.h"

namespace platform {

struct sid_rec {
  BYTE authority[6];
  BYTE count;
  DWORD sub[8];
};

inline bool is_admins_sid(const sid_rec *s) {
  static const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
  return s && memcmp(s->authority, nt, 6) == 0 && s->count == 2 && s->sub[0] == SECURITY_BUILTIN_DOMAIN_RID &&
         s->sub[1] == DOMAIN_ALIAS_RID_ADMINS;
}

inline bool is_world_sid(const sid_rec *s) {
  static const BYTE world[6] = {0, 0, 0, 0, 0, 1};
  return s && memcmp(s->authority, world, 6) == 0 && s->count == 1 && s->sub[0] == SECURITY_WORLD_RID;
}

}  // namespace platform

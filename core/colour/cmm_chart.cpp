// The engine's separation of one chart patch: the record's inks (0..255) go through the
// same split and ink limit as a grid entry.
#include <cstring>

#include "core/colour/cmm.h"

namespace {

void to_entry(const chart_inks *r, cmm_entry *e) {
  memset(e, 0, sizeof *e);
  e->ink[CMM_K] = r->k, e->ink[CMM_C] = r->c, e->ink[CMM_M] = r->m, e->ink[CMM_Y] = r->y;
  e->ink[CMM_C2] = r->lc, e->ink[CMM_M2] = r->lm;
  e->ink[CMM_K2] = r->lk, e->ink[CMM_K3] = r->lk2, e->ink[CMM_K4] = r->lk3;
}

void from_entry(const cmm_entry *e, chart_inks *r) {
  r->k = e->ink[CMM_K], r->c = e->ink[CMM_C], r->m = e->ink[CMM_M], r->y = e->ink[CMM_Y];
  r->lc = e->ink[CMM_C2], r->lm = e->ink[CMM_M2];
  r->lk = e->ink[CMM_K2], r->lk2 = e->ink[CMM_K3], r->lk3 = e->ink[CMM_K4];
}

}  // namespace

void cmm_class::cmyk_to_multichannel(chart_inks *inks, int light) const {
  cmm_entry e;
  to_entry(inks, &e);
  split_light_inks(&e, light, 0);
  from_entry(&e, inks);
}

void cmm_class::separate_hq(chart_inks *inks, int grey_k, int white) const {
  cmm_entry e;
  to_entry(inks, &e);
  split_entry(&e, grey_k, white);
  from_entry(&e, inks);
}

void cmm_class::limit_total_ink(chart_inks *inks, int amount) {
  cmm_entry e;
  to_entry(inks, &e);
  limit_entry_ink(&e, amount, 1);
  from_entry(&e, inks);
}

#!/usr/bin/env python3
# Writes core/utility/cmmtarget_evaldata.cpp from the FOGRA39 characterisation set of
# icc-profiles-free (/usr/share/color/icc/FOGRA39L.ti3).
import math
rows=[]
on=False
for line in open('/usr/share/color/icc/FOGRA39L.ti3'):
    if line.startswith('BEGIN_DATA') and not line.startswith('BEGIN_DATA_FORMAT'): on=True; continue
    if line.startswith('END_DATA') and not line.startswith('END_DATA_FORMAT'): break
    if on:
        f=line.split()
        rows.append((tuple(float(x) for x in f[1:5]), tuple(float(x) for x in f[8:11])))
def lab(cmyk):
    for c,l in rows:
        if c==cmyk: return l
    d=sorted(((sum((a-b)**2 for a,b in zip(c,cmyk)),l) for c,l in rows))[:6]
    w=[1/x for x,_ in d]; s=sum(w)
    return tuple(sum(wi*l[i] for wi,(_,l) in zip(w,d))/s for i in range(3))
recs=[]
def add(name,c,m,y,k,kind,given=None):
    L=given or lab((c,m,y,k))
    recs.append((name,c,m,y,k,round(L[0],1),round(L[1],1),round(L[2],1),kind))
add("K100",0,0,0,100,1,(16.0,-0.1,0.0))
for v in range(90,0,-10): add("K%d"%v,0,0,0,v,0)
add("W",0,0,0,0,2,(95.0,0.0,-2.1))
gm=[6,13,20,28,37,46,56,66,75,85]
for i in range(10):
    g=None
    if i==0: g=(88.5,-0.4,-3.1)
    if i==9: g=(26.3,-6.8,-3.5)
    add("G%d"%(10*i+10),10*i+10,gm[i],gm[i],0,3,g)
for v in range(100,0,-10): add("CMY%d"%v,v,v,v,0,0)
given={("C",100):(55.0,-37.0,-50.0),("M",100):(48.0,74.0,-2.9),("Y",100):(89.0,-5.0,93.0),("CM",100):(23.9,22.1,-46.1)}
for nm in ["C","M","Y","CM","MY","CY"]:
    for v in range(100,0,-10):
        c=v if "C" in nm else 0; m=v if "M" in nm else 0; y=v if "Y" in nm else 0
        add("%s%d"%(nm,v),c,m,y,0,1 if (len(nm)==1 and v==100) else 0,given.get((nm,v)))
mixed=[(100,70,0,0),(70,100,0,0),(0,70,100,0),(0,100,70,0),(70,0,100,0),(100,0,70,0),(40,70,100,0),(100,40,70,0),
       (70,100,40,0),(20,40,70,0),(70,40,20,0),(40,20,70,0),(100,100,100,0),(40,40,20,20),(20,40,40,20),(70,70,40,40),
       (10,40,55,0),(40,10,20,0),(55,85,100,10),(85,55,20,10),(20,85,40,0),(30,10,85,0),(85,20,10,20),(10,20,10,0)]
for i,(c,m,y,k) in enumerate(mixed): add("X%d"%(91+i),c,m,y,k,0)
add("W2",0,0,0,0,4,(95.0,0.0,-2.1))
pool=[r for r in rows if r[0]!=(0,0,0,0) and r[0]!=(100,100,100,100)]
step=len(pool)/217.0
for i in range(217):
    c,l=pool[int(i*step)]
    add("R%d"%(116+i),c[0],c[1],c[2],c[3],4,l)
add("KCMY",100,100,100,100,4,(8.7,-0.2,2.1))
assert len(recs)==334, len(recs)
assert sum(1 for r in recs[:115] if r[8]==4)==0 and all(r[8]==4 for r in recs[115:])
out=open(__import__('sys').argv[1] if len(__import__('sys').argv) > 1 else 'core/utility/cmmtarget_evaldata.cpp', 'w')
out.write("""// The evaluation target: 334 patches in chart order with their reference values of the
// printing condition "ISO Coated v2 (ECI)" (FOGRA39, D50, 2 degrees). The first 115 are
// evaluated: the K and CMY tone scales, paper white, the grey balance, the primaries and
// their overprints, mixed colours; the rest are printed for the profile check only.
// Reference values of patches that the characterisation set does not hold directly are
// weighted from its six nearest patches.
#include "core/utility/cmmtarget.h"

namespace {

const evaluation_record records[334] = {
""")
for r in recs:
    out.write('    {"%s", %g, %g, %g, %g, %.1ff, %.1ff, %.1ff, %d},\n'%r)
out.write("""};

}  // namespace

const evaluation_record *cmmtarget::evaluation_target(int *count) {
  if (count) *count = 334;
  return records;
}
""")

#!/usr/bin/env bash
# Remakes the installation's CMYK colour spaces in data/config (copied into ConfigDir when
# a machine is installed): the engine's CMYK profile "ISOcoated_v2_eci.icc" and the tables
# of its three CMYK working spaces "euro.lab", "swop.lab" and "toyo.lab". The profiles are
# made by ArgyllCMS's colprof from the press characterisation data of Debian's
# icc-profiles-free (FOGRA39L for ISO coated v2, TR003 for SWOP); no free data set of
# Japan Color exists there, so "toyo" is the FOGRA39 space as well.
#   make_cmyk_spaces.sh [path/to/orv-cmyklab]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-}
if [ -z "$tool" ]; then
  . "$here/tools/qvmgen/build_tool.sh"
  tool=$(build_tool orv-cmyklab qvmgen)
fi
src=/usr/share/color/icc
for f in FOGRA39L TR003; do
  [ -f "$src/$f.ti3" ] || { echo "make_cmyk_spaces: $src/$f.ti3 missing (package icc-profiles-free)" >&2; exit 1; }
done
command -v colprof >/dev/null || { echo "make_cmyk_spaces: colprof missing (package argyll)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$here/data/config"
mkdir -p "$out"
profile() {  # data set, description, output
  cp "$src/$1.ti3" "$work/"
  (cd "$work" && colprof -qm -bl -kr -D "$2" \
     -C "Made by ArgyllCMS colprof from the $1 characterisation data (Debian icc-profiles-free)" \
     -O "$3" "$1" >/dev/null)
}
profile FOGRA39L "Coated FOGRA39 (from FOGRA39L data)" "$work/fogra39.icc"
profile TR003 "SWOP grade 3 coated (from CGATS TR003 data)" "$work/swop.icc"
cp "$work/fogra39.icc" "$out/ISOcoated_v2_eci.icc"
"$tool" "$work/fogra39.icc" "$out/euro.lab"
"$tool" "$work/swop.icc" "$out/swop.lab"
"$tool" "$work/fogra39.icc" "$out/toyo.lab"
echo "CMYK spaces written to $out"

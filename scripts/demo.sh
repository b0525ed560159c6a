#!/usr/bin/env bash
# The main job: installs what is needed, builds the optimised programs, lays out a demo
# machine root (demo/machine, or $PLATFORM_ROOT) with the installation's values and runs
# the system on the embedded defaults.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/release"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export PLATFORM_ROOT="${PLATFORM_ROOT:-$here/demo/machine}"
export PLATFORM_ADMIN=1
data=()
[ -d "$here/data" ] && data=(--data "$here/data")
"$build/tools/orv-machine" install "${data[@]}" --ghostscript "$build/platform/kalm/kalmgs"
"$build/tools/orv-machine" start
# The main job: the sample PostScript document (a photographic page and a page of text
# and vector graphics) printed with the PPD the system generates for the sample Epson
# queue through "OrvantisMosaicor --nogui" into printer data (the PPD's "720x720dpi" is
# the 1440 x 720 dpi mode, on A4), then decoded
# into preview pictures. The CMYK soft-proof profile the engine's colour tables start from is
# Ghostscript's CMYK profile of the Debian package, under the name the engine looks for.
out="$here/demo"
mkdir -p "$out"
config="$PLATFORM_ROOT/ProgramData/Kalmoor/Orvantis"
cp /usr/share/color/icc/ghostscript/default_cmyk.icc "$config/ISOcoated_v2_eci.icc"
"$build/tools/demo/orvantis-ppd" Epson_StylusPhoto1400 "$out/sample-epson.ppd"
"$build/mosaicor/app/OrvantisMosaicor" --nogui --stdin --stdout --ppdfile="$out/sample-epson.ppd" \
  --options="PageSize=A4 Resolution=720x720dpi" < "$here/data/samples/sample-job.ps" \
  > "$out/sample-job.prn"
"$build/tools/escp2/escp2-dots" --preview=100 "$out/sample-job.prn" "$out/sample-job-preview"
echo "printer data: $out/sample-job.prn; previews: $out/sample-job-preview-1.png, $out/sample-job-preview-2.png"
# The same document as a PDF (Ghostscript's pdfwrite), printed through the PDF render
# object: a PDF given as the job file is drawn by the PDF library, not by Ghostscript.
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$out/sample-job.pdf" "$here/data/samples/sample-job.ps"
"$build/mosaicor/app/OrvantisMosaicor" --nogui --psfile="$out/sample-job.pdf" --stdout --ppdfile="$out/sample-epson.ppd" \
  --options="PageSize=A4 Resolution=720x720dpi" > "$out/sample-job-pdf.prn"
"$build/tools/escp2/escp2-dots" --preview=100 "$out/sample-job-pdf.prn" "$out/sample-job-pdf-preview"
echo "PDF job: $out/sample-job-pdf.prn; previews: $out/sample-job-pdf-preview-1.png, $out/sample-job-pdf-preview-2.png"

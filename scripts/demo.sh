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
# a sample page through the print access to the sample Epson photo printer (six inks,
# 1440 x 720 dpi), then the printer data played back into its dots
out="$here/demo"
"$build/tools/demo/orvantis-demo" "$out/sample.prn" Epson
"$build/tools/escp2/escp2-dots" "$out/sample.prn" "$out/sample-dots"
"$build/tools/escp2/escp2-dots" --preview=100 "$out/sample.prn" "$out/sample-preview"
echo "printer data: $out/sample.prn; its dots: $out/sample-dots-1.png; a preview: $out/sample-preview-1.png"

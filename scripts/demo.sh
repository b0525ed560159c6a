#!/usr/bin/env bash
# The main job: installs what is needed, builds the optimised programs, lays out a demo
# machine root (demo/machine, or $PLATFORM_ROOT) with the installation's values and runs
# the system on the embedded defaults.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/release"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export PLATFORM_ROOT="${PLATFORM_ROOT:-$here/demo/machine}"
export PLATFORM_ADMIN=1
data=()
[ -d "$here/data" ] && data=(--data "$here/data")
"$build/tools/orv-machine" install "${data[@]}" --ghostscript "$build/platform/kalm/kalmgs"
"$build/tools/orv-machine" start
echo "--- log: $PLATFORM_ROOT/ProgramData/Kalmoor/Orvantis/log/orvantis.log"
tail -n 5 "$PLATFORM_ROOT/ProgramData/Kalmoor/Orvantis/log/orvantis.log"

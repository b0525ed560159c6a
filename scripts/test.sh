#!/usr/bin/env bash
# Installs what is needed, builds the tests with AddressSanitizer and UBSan, and runs
# them in parallel. Extra arguments go to ctest (for example: -L ini).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# the floors of the core first: a back include or link fails before anything is built
bash "$here/scripts/check-floors.sh"
bash "$here/scripts/setup.sh"
build="$here/build/test"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DORV_SANITIZE=ON -DORV_TESTS=ON >/dev/null
cmake --build "$build" -j"${ORV_JOBS:-$(nproc)}"
(cd "$build" && ctest --output-on-failure -j"${ORV_JOBS:-$(nproc)}" "$@")
# a short run of every fuzz target unless a subset of the tests was asked for
if [ $# -eq 0 ]; then
  bash "$here/scripts/fuzz.sh"
fi

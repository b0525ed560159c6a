#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (arguments go to every benchmark, for
# example --benchmark_filter=lookup).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/bench"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done

#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them, from any folder (arguments go to every
# benchmark, for example --benchmark_filter=lookup). The benchmark build is a release
# build of its own in build/bench, without the tests.
#   ORV_BENCHES="pipeline_bench dither_bench"  build and run only these programs
#   ORV_JOBS=3                                 compile jobs (default 3: a shared machine)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/bench"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
# the benchmarks read the sample data of this source tree
export ORV_SOURCE_ROOT="$here"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
targets=()
for b in ${ORV_BENCHES:-}; do targets+=(--target "$b"); done
cmake --build "$build" -j"${ORV_JOBS:-3}" "${targets[@]}"
shopt -s nullglob
if [ -n "${ORV_BENCHES:-}" ]; then
  programs=()
  for b in $ORV_BENCHES; do programs+=("$build/bench/$b"); done
else
  programs=("$build"/bench/*_bench)
fi
for b in "${programs[@]}"; do
  echo "== $(basename "$b")"
  "$b" "$@"
done

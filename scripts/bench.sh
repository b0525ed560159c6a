#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them, from any folder (arguments go to every
# benchmark, for example --benchmark_filter=lookup). The benchmark build is a release
# build of its own in build/bench, without the tests.
#   ORV_BENCHES="pipeline_bench dither_bench"  build and run only these programs
#   ORV_JOBS=3                                 compile jobs (default 3: a shared machine)
#   ORV_BASELINE=f68bd34                       also build that commit's benchmarks (in
#                                              build/bench-base) and hand them to the
#                                              benchmarks that compare (ORV_BASELINE_BUILD)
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
if [ -n "${ORV_BASELINE:-}" ]; then
  base="$here/build/bench-base"
  commit=$(git -C "$here" rev-parse --verify "$ORV_BASELINE^{commit}")
  # the commit's own tree, built once per commit
  if [ "$(cat "$base/commit" 2>/dev/null)" != "$commit" ]; then
    rm -rf "$base"
    mkdir -p "$base/src"
    git -C "$here" archive "$commit" | tar -x -C "$base/src"
    echo "$commit" >"$base/commit"
  fi
  # a benchmark the commit does not have yet measures it with this tree's source, linked
  # as this tree links its benchmarks (GoogleTest for the machine fixture)
  for b in ${ORV_BENCHES:-}; do
    git -C "$here" cat-file -e "$commit:bench/$b.cpp" 2>/dev/null && continue
    cp "$here/bench/$b.cpp" "$base/src/bench/$b.cpp"
    grep -q "^# later benchmark $b\$" "$base/src/bench/CMakeLists.txt" ||
      printf '# later benchmark %s\nfind_package(GTest REQUIRED)\ntarget_link_libraries(%s PRIVATE GTest::gtest)\n' "$b" "$b" \
        >>"$base/src/bench/CMakeLists.txt"
  done
  CCACHE_BASEDIR="$base/src" ORV_SOURCE_ROOT="$base/src" \
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
  CCACHE_BASEDIR="$base/src" cmake --build "$base/build" -j"${ORV_JOBS:-3}" "${targets[@]}"
  export ORV_BASELINE_BUILD="$base/build"
fi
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

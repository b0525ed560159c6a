#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded time
# (ORV_FUZZ_SECONDS, default 10) on its seed corpus in tools/fuzz/corpus/<name>.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/fuzz"
seconds="${ORV_FUZZ_SECONDS:-10}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
shopt -s nullglob
targets=("$here"/tools/fuzz/*_fuzz.cpp)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets"; exit 0; }
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_FUZZ=ON -DORV_TESTS=OFF >/dev/null
names=()
for t in "${targets[@]}"; do names+=("$(basename "$t" .cpp)"); done
cmake --build "$build" -j"${ORV_JOBS:-$(nproc)}" --target "${names[@]}"
# Every target runs with its temporary files, its machine root and its crash files below
# one scratch folder of its own, which must be empty again when the target ends.
export ORV_SOURCE_ROOT="$here"
for n in "${names[@]}"; do
  corpus="$here/tools/fuzz/corpus/$n"
  work="$build/corpus/$n"
  mkdir -p "$work" "$build/artifacts"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  scratch=$(mktemp -d)
  echo "fuzz: $n for ${seconds}s"
  TMPDIR="$scratch" PLATFORM_ROOT="$scratch/machine" ASAN_OPTIONS=detect_leaks=1 "$build/tools/$n" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$build/artifacts/$n-" \
    "$work" >"$build/$n.log" 2>&1 || { tail -n 40 "$build/$n.log"; rm -rf "$scratch"; echo "fuzz: $n failed"; exit 1; }
  left=$(find "$scratch" -mindepth 1 | head -n 5)
  rm -rf "$scratch"
  [ -z "$left" ] || { echo "$left"; echo "fuzz: $n left files behind"; exit 1; }
  grep -E '^(#[0-9]+\s+DONE|Done)' "$build/$n.log" | tail -n 1 || true
done
echo "fuzz: ${#names[@]} passed, 0 failed"

#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each from its seed corpus in
# tools/fuzz/corpus/<name> (or <name> without "_fuzz"), ORV_JOBS targets at a time.
# "fuzz.sh build" only builds, "fuzz.sh run" only runs what was built.
#
# A run is the same sequence of inputs every time: a fresh copy of the committed seeds,
# the seed ORV_FUZZ_SEED (1) and at most ORV_FUZZ_RUNS (50000) inputs, cut short after
# ORV_FUZZ_SECONDS (10). A shorter run on a slower machine tries a part of the same
# sequence, so what passed here passes there. "fuzz.sh explore NAME [SECONDS]" fuzzes one
# target on a corpus kept in build/fuzz/corpus/NAME, for looking further; an input it
# finds belongs in the seed corpus once the fault is mended.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/fuzz"
seconds="${ORV_FUZZ_SECONDS:-10}"
seed="${ORV_FUZZ_SEED:-1}"
runs="${ORV_FUZZ_RUNS:-50000}"
jobs="${ORV_JOBS:-$(nproc)}"
step="${1:-all}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

# fuzz.sh one NAME: one target's run, its lines printed together when it ends. Every
# target runs with its corpus, its temporary files, its machine root and its crash files
# below one scratch folder of its own, which must be empty again when the target ends.
# fuzz.sh explore NAME [SECONDS]: the same on the kept corpus, unseeded, for SECONDS (600).
if [ "$step" = one ] || [ "$step" = explore ]; then
  n=$2
  corpus="$here/tools/fuzz/corpus/$n"
  [ -d "$corpus" ] || corpus="$here/tools/fuzz/corpus/${n%_fuzz}"
  mkdir -p "$build/artifacts"
  scratch=$(mktemp -d)
  if [ "$step" = explore ]; then
    work="$build/corpus/$n"
    limits=(-max_total_time="${3:-600}")
  else
    work=$(mktemp -d)
    limits=(-seed="$seed" -runs="$runs" -max_total_time="$seconds")
  fi
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  rc=0
  TMPDIR="$scratch" PLATFORM_ROOT="$scratch/machine" ORV_SOURCE_ROOT="$here" ASAN_OPTIONS=detect_leaks=1 \
    "$build/tools/$n" "${limits[@]}" -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/artifacts/$n-" "$work" >"$build/$n.log" 2>&1 || rc=$?
  left=$(find "$scratch" -mindepth 1 | head -n 5)
  rm -rf "$scratch"
  [ "$step" = explore ] || rm -rf "$work"
  if [ $rc -ne 0 ]; then
    printf '%s\nfuzz: %s failed\n' "$(tail -n 40 "$build/$n.log")" "$n"
    exit 1
  fi
  if [ -n "$left" ]; then
    printf '%s\nfuzz: %s left files behind\n' "$left" "$n"
    exit 1
  fi
  printf 'fuzz: %s: %s\n' "$n" "$(grep -E '^(#[0-9]+\s+DONE|Done)' "$build/$n.log" | tail -n 1)"
  exit 0
fi

shopt -s nullglob
targets=("$here"/tools/fuzz/*_fuzz.cpp)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets"; exit 0; }
names=()
for t in "${targets[@]}"; do names+=("$(basename "$t" .cpp)"); done

if [ "$step" = all ] || [ "$step" = build ]; then
  # Optimised as the fuzzers' own builds are (-O1, line tables for the reports): the
  # sanitizers find the same faults, and the build takes far less than with -O2 -g.
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DORV_FUZZ=ON -DORV_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$jobs" --target "${names[@]}"
fi
if [ "$step" = all ] || [ "$step" = run ]; then
  printf '%s\n' "${names[@]}" | xargs -P "$jobs" -n 1 bash "$0" one ||
    { echo "fuzz: a target failed"; exit 1; }
  echo "fuzz: ${#names[@]} passed, 0 failed"
fi

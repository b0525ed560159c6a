#!/usr/bin/env bash
# Installs what is needed, builds the tests with AddressSanitizer and UBSan and runs them
# in parallel, builds the tests labelled "threads" with ThreadSanitizer and runs them, and
# runs every fuzz target for a short time. Extra arguments go to the first ctest (for
# example: -L ini), and then only that runs. ORV_JOBS: parallel jobs (default: all
# processors). Every stage prints a line with its wall time; the output ends with the
# summary line of the sanitizer build's ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs="${ORV_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
build="$here/build/test"
tsan="$here/build/tsan"

stages=()
start=$SECONDS
# stage NAME COMMAND...: runs the command and prints its wall time
stage() {
  local name=$1 t0=$SECONDS
  shift
  "$@"
  local line
  line=$(printf 'stage: %-14s %5d s' "$name" $((SECONDS - t0)))
  echo "$line"
  stages+=("$line")
}

configure() {  # configure DIR OPTION...
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" "$@" >/dev/null
}

run_ctest() {  # run_ctest DIR LOG ARGS...
  local dir=$1 log=$2
  shift 2
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") | tee "$log"
}

# the floors of the core first: a back include or link fails before anything is built
stage floors bash "$here/scripts/check-floors.sh"
stage setup bash "$here/scripts/setup.sh"
stage configure configure "$build" -DORV_SANITIZE=ON -DORV_TESTS=ON
stage build cmake --build "$build" -j"$jobs"
stage ctest run_ctest "$build" "$build/ctest.log" "$@"
# the ThreadSanitizer build and the fuzz runs unless a subset of the tests was asked for
if [ $# -eq 0 ]; then
  stage tsan-configure configure "$tsan" -DORV_TSAN=ON -DORV_TESTS=ON
  stage tsan-build cmake --build "$tsan" -j"$jobs" --target orv_threads_tests
  stage tsan-ctest run_ctest "$tsan" "$tsan/ctest.log" -L threads
  stage fuzz-build bash "$here/scripts/fuzz.sh" build
  stage fuzz-run bash "$here/scripts/fuzz.sh" run
fi

echo "---"
printf '%s\n' "${stages[@]}"
printf 'stage: %-14s %5d s\n' total $((SECONDS - start))
grep -E '^[0-9]+% tests passed' "$build/ctest.log" | tail -n 1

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
  local name=$1 t0=$SECONDS rc=0
  shift
  "$@" || rc=$?
  local line
  line=$(printf 'stage: %-14s %5d s' "$name" $((SECONDS - t0)))
  [ $rc -eq 0 ] || line+=" (failed)"
  echo "$line"
  stages+=("$line")
  return $rc
}

# -Og: the passes of -O1 that keep the code debuggable, an eighth less of a cold build's
# compile than -O1 for a twenty-fifth more of the tests' time (the whole-page sources keep
# their -O2)
configure() {  # configure DIR OPTION...
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" "$@" >/dev/null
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
# The ThreadSanitizer and fuzz builds unless a subset of the tests was asked for. They
# compile at the lowest priority while the tests run: many tests wait on processes,
# sockets and time-outs, and the compilers take the processors the tests leave idle.
# Their own lines print when they end; their output goes to a log, shown if they fail.
builders=()
if [ $# -eq 0 ]; then
  mkdir -p "$here/build"
  background_builds() {
    stages=()
    stage tsan-configure configure "$tsan" -DORV_TSAN=ON -DORV_TESTS=ON || return 1
    stage tsan-build cmake --build "$tsan" -j"$jobs" --target orv_threads_tests || return 1
    stage fuzz-build bash "$here/scripts/fuzz.sh" build || return 1
    printf '%s\n' "${stages[@]}" >"$here/build/background.stages"
  }
  rm -f "$here/build/background.stages"
  # a process group of their own, so that a failed test run can stop them
  set -m
  (renice -n 19 -p $BASHPID >/dev/null; background_builds) >"$here/build/background.log" 2>&1 &
  builders+=($!)
  set +m
fi
ctest_rc=0
stage ctest run_ctest "$build" "$build/ctest.log" "$@" || ctest_rc=$?
if [ ${#builders[@]} -gt 0 ]; then
  t0=$SECONDS
  if [ $ctest_rc -ne 0 ]; then
    kill -- "-${builders[0]}" 2>/dev/null || true
    exit $ctest_rc
  fi
  if ! wait "${builders[@]}"; then
    tail -n 60 "$here/build/background.log"
    echo "test: the ThreadSanitizer or fuzz build failed (build/background.log)"
    exit 1
  fi
  while read -r line; do stages+=("$line"); echo "$line"; done <"$here/build/background.stages"
  line=$(printf 'stage: %-14s %5d s' builds-wait $((SECONDS - t0)))
  echo "$line"
  stages+=("$line")
fi
[ $ctest_rc -eq 0 ] || exit $ctest_rc
if [ $# -eq 0 ]; then
  stage tsan-ctest run_ctest "$tsan" "$tsan/ctest.log" -L threads
  stage fuzz-run bash "$here/scripts/fuzz.sh" run
fi

echo "---"
printf '%s\n' "${stages[@]}"
printf 'stage: %-14s %5d s\n' total $((SECONDS - start))
grep -E '^[0-9]+% tests passed' "$build/ctest.log" | tail -n 1

#!/usr/bin/env bash
# A soak of the whole road, not a timed test: on a machine root of its own the sample
# queue (langwatch above KALMFILE, the spooler service, this account's OrvantisWatch and
# the Mosaicor) takes JOBS applications' prints at once (orv-psprint, the sample document
# on a small page). It reports the jobs printed, the bytes checked against a direct print
# and the peak memory (resident) of the spooler service, the watcher and the largest
# Mosaicor run.
#   bash bench/road_soak.sh [BUILD]   BUILD: a build folder with the programs (build/release)
#   JOBS=100 WAIT=1800                jobs sent at once; the longest wait for them, seconds
# The watcher renders as many jobs at once as it has processors: "taskset -c 0-2 bash
# bench/road_soak.sh" keeps a shared machine's other processors free.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
jobs=${JOBS:-100}
wait_s=${WAIT:-1800}
work=$(mktemp -d)
export PLATFORM_ROOT="$work/machine" PLATFORM_ADMIN=1
svc="$build/platform/spoolsvc/spoolsvc"
watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  "$svc" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$build/tools/orv-machine" install --data "$here/data" --ghostscript "$build/platform/kalm/kalmgs" >/dev/null
install="$PLATFORM_ROOT/Program Files/Kalmoor/Orvantis"
drivers="$PLATFORM_ROOT/Windows/System32/spool/drivers/x64/3"
mkdir -p "$drivers" "$work/mem"
"$build/tools/demo/orvantis-ppd" Epson_StylusPhoto1400 "$work/sample.ppd" >/dev/null
cp "$work/sample.ppd" "$drivers/Orvantis00010001.ppd"
# every Mosaicor run notes its peak memory (kilobytes)
cat >"$install/OrvantisMosaicor" <<EOF
#!/bin/sh
exec /usr/bin/time -f %M -o "$work/mem/mosaicor.\$\$" "$build/mosaicor/app/OrvantisMosaicor" "\$@"
EOF
chmod 755 "$install/OrvantisMosaicor"
"$build/tools/orv-machine" monitor "Kalmoor Language Monitor V010" "$build/monitors/langwatch.dll" >/dev/null
"$build/tools/orv-machine" monitor "Kalmoor Port Monitor" "$build/monitors/nullsink.dll" >/dev/null
printf 'name=Sample\ndriver=Epson_StylusPhoto1400_Orvantis00010001\nport=KALMFILE\ndata_file=Orvantis00010001.ppd\nmonitor=Kalmoor Language Monitor V010\n' \
  >"$work/queue.txt"
"$build/tools/orv-machine" printer "$work/queue.txt" >/dev/null
options="PageSize=4x6inborderless Resolution=360x360dpi MediaType=PlainPaper_6"
"$build/mosaicor/app/OrvantisMosaicor" --nogui --psfile="$here/data/samples/sample-job.ps" \
  --ppdfile="$work/sample.ppd" --options="$options" --stdout >"$work/direct.prn"
"$svc" start
"$build/watcher/OrvantisWatch" &
watcher=$!
sleep 1
road=(--option kalmPreview=0)
for o in $options; do road+=(--option "$o"); done
start=$(date +%s)
for i in $(seq 1 "$jobs"); do
  "$build/platform/psprint/orv-psprint" "${road[@]}" --title "soak-$i" Sample "$here/data/samples/sample-job.ps" \
    >/dev/null &
done
wait $(jobs -p | grep -v "^$watcher\$") 2>/dev/null || true
port=
peak() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
svc_pid=$("$svc" status | sed -n 's/.*pid \([0-9]*\).*/\1/p')
svc_peak=0 watch_peak=0
for _ in $(seq 1 "$wait_s"); do
  p=$(peak "$svc_pid"); [ "${p:-0}" -gt "$svc_peak" ] && svc_peak=$p
  p=$(peak "$watcher"); [ "${p:-0}" -gt "$watch_peak" ] && watch_peak=$p
  [ -n "$port" ] || port=$(find "$PLATFORM_ROOT" -type d -name KALMFILE -print -quit)
  printed=$([ -n "$port" ] && find "$port" -name 'Sample_soak-*.prn' -size +0 | wc -l || echo 0)
  [ "$printed" -ge "$jobs" ] && break
  sleep 1
done
"$build/tools/orv-machine" wait-idle Sample >/dev/null 2>&1 || true
elapsed=$(($(date +%s) - start))
printed=0 same=0 bytes=0
for f in "$port"/Sample_soak-*.prn; do
  [ -s "$f" ] || continue
  printed=$((printed + 1))
  if cmp -s "$f" "$work/direct.prn"; then
    same=$((same + 1))
    bytes=$((bytes + $(stat -c %s "$f")))
  fi
done
mosaicor_peak=$(cat "$work/mem"/mosaicor.* 2>/dev/null | sort -n | tail -1)
runs=$(ls "$work/mem" | wc -l)
echo "jobs sent: $jobs, printed: $printed, with the bytes of the direct print: $same ($bytes bytes checked), in $elapsed s"
echo "peak memory: spoolsvc $((svc_peak / 1024)) MB, OrvantisWatch $((watch_peak / 1024)) MB," \
  "largest of $runs Mosaicor runs $((${mosaicor_peak:-0} / 1024)) MB"

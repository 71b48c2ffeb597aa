#!/usr/bin/env bash
# The printer server beside the command: start-up time; submit-to-completed of the example stamp
# sheet (at 1200 dpi on its 4 x 3 inch piece) against `stampqrx print` of the same sheet and
# settings; then 20 jobs submitted at once to two printers: wall time, throughput, the server's
# peak memory and each job process's peak memory. Loopback only; everything it starts is stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
design=${1:-$root/examples/stamp_sheet.svg}
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target stampqrx_cli >/dev/null
stampqrx=$build/stampqrx

tmp=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  if [[ -n ${KEEP_TMP:-} ]]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
export STAMPQRX_WININI=$tmp/win.ini
state=$tmp/state
port=
for candidate in $(shuf -i 20000-60000 -n 100); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
base=ipp://localhost:$port/ipp/print
now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
stats() { sort -n | awk '{v[NR]=$1} END {printf "min %d median %d", v[1], v[int((NR+1)/2)]}'; }

start() {
  "$stampqrx" serve --state "$state" --port "$port" >/dev/null 2>&1 &
  pid=$!
  until "$stampqrx" serve list --state "$state" >/dev/null 2>&1; do sleep 0.002; done
}
stop() {
  "$stampqrx" serve shutdown --state "$state" >/dev/null
  wait "$pid" || true
  pid=
}

# Start-up: from launch until the server answers on its socket.
: >"$tmp/startup"
for _ in $(seq "$runs"); do
  t0=$(now); start; t1=$(now); ms "$t0" "$t1" >>"$tmp/startup"; stop
done
start
mkdir -p "$tmp/out1" "$tmp/out2"
"$stampqrx" serve add One --device "file://$tmp/out1" --state "$state" >/dev/null
"$stampqrx" serve add Two --device "file://$tmp/out2" --port LPT2: --state "$state" >/dev/null

cat >"$tmp/print.test" <<'T'
{
OPERATION Print-Job
GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en
ATTR uri printer-uri $uri
ATTR name requesting-user-name bench
ATTR name job-name $jobname
ATTR mimeMediaType document-format image/svg+xml
GROUP job-attributes-tag
ATTR resolution printer-resolution 1200dpi
ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 10160 MEMBER integer y-dimension 7620 } }
FILE $filename
STATUS successful-ok
DISPLAY job-id
}
T
cat >"$tmp/state.test" <<'T'
{
OPERATION Get-Job-Attributes
GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en
ATTR uri printer-uri $uri
ATTR integer job-id $job
ATTR keyword requested-attributes job-state
STATUS successful-ok
DISPLAY job-state
}
T
cat >"$tmp/jobs.test" <<'T'
{
OPERATION Get-Jobs
GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en
ATTR uri printer-uri $uri
ATTR keyword which-jobs not-completed
STATUS successful-ok
DISPLAY job-id
}
T
job_state() { ipptool -c -d job="$2" "$base/$1" "$tmp/state.test" | tail -1; }
submit() { ipptool -c -d jobname="$3" -f "$2" "$base/$1" "$tmp/print.test" | tail -1; }

# One job, submit to completed, against the command on the same settings.
: >"$tmp/single"
for n in $(seq "$runs"); do
  t0=$(now)
  id=$(submit One "$design" "sheet-$n.svg")
  while [[ $(job_state One "$id") != completed ]]; do sleep 0.002; done
  t1=$(now)
  ms "$t0" "$t1" >>"$tmp/single"
done
: >"$tmp/command"
for n in $(seq "$runs"); do
  t0=$(now)
  "$stampqrx" print "$design" -o "$tmp/cmd.prn" --set PrintQuality=1200 --set PieceWidth=1016 \
    --set PieceLength=762 >/dev/null
  t1=$(now)
  ms "$t0" "$t1" >>"$tmp/command"
done
cp "$design" "$tmp/sheet-1.svg"
"$stampqrx" print "$tmp/sheet-1.svg" -o "$tmp/same.prn" --set PrintQuality=1200 \
  --set PieceWidth=1016 --set PieceLength=762 >/dev/null
cmp -s "$tmp/same.prn" "$tmp/out1/sheet-1.svg.prn" && same=yes || same=NO

# 20 jobs at once, 10 to each printer.
t0=$(now)
submitters=()
for n in $(seq 10); do
  submit One "$design" "burst-$n.svg" >/dev/null &
  submitters+=($!)
  submit Two "$design" "burst-$n.svg" >/dev/null &
  submitters+=($!)
done
wait "${submitters[@]}"
for p in One Two; do
  while [[ -n $(ipptool -c "$base/$p" "$tmp/jobs.test" | tail -n +2) ]]; do sleep 0.005; done
done
t1=$(now)
burst=$(ms "$t0" "$t1")
done_jobs=$(( $(ls "$tmp/out1" | grep -c '^burst-') + $(ls "$tmp/out2" | grep -c '^burst-') ))
server_peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
stop

job_peaks=$(grep -o 'peak memory [0-9]* KB' "$state/server.log" | awk '{print $3}' | sort -n)
echo "design: $design at 1200 dpi on a 101.6 x 76.2 mm piece; $runs runs each; times in ms"
printf '%-44s %s\n' "server start-up (launch to answering)" "$(stats <"$tmp/startup")"
printf '%-44s %s\n' "server: submit to completed (ipptool)" "$(stats <"$tmp/single")"
printf '%-44s %s\n' "stampqrx print, same sheet and settings" "$(stats <"$tmp/command")"
printf '%-44s %s\n' "job files byte-identical" "$same"
printf '%-44s %d ms for %d of 20 jobs, %.1f jobs/s\n' "20 jobs at once to two printers" "$burst" \
  "$done_jobs" "$(awk -v n="$done_jobs" -v t="$burst" 'BEGIN {print n * 1000 / t}')"
printf '%-44s %.1f MB\n' "server peak memory (VmHWM)" "$(awk -v k="$server_peak" 'BEGIN {print k / 1024}')"
printf '%-44s min %.1f median %.1f max %.1f MB (%d processes)\n' "job process peak memory (ru_maxrss)" \
  $(echo "$job_peaks" | awk '{v[NR]=$1/1024} END {print v[1], v[int((NR+1)/2)], v[NR], NR}')

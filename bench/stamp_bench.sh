#!/usr/bin/env bash
# Where stamp processing stands: `stampqrx print` of the benchmark designs (bench/designs, made by
# bench/make_designs.py) and of the example stamp sheet, beside Ghostscript rasterising the same
# PDF to a 1-bit page (pbmraw) at the same pixel grid, in one run.
#
# For each design at 1200 dpi: run-encoded and raw job times on all cores and on one, their ratio to
# Ghostscript, raw mode against writing the same number of bytes (head -c), peak memory; then the
# cost per pixel of the grey stamp sheet at R = 7, 31 and 61, and its time from 150 to 1200 dpi.
# Times are the best of $RUNS runs (default 3), peak memory the largest. Jobs, pages and copies are
# written to $BENCH_DIR (default /dev/shm, else the temporary folder), so that the disk's speed and
# the job's fsync at close stay out of the figures.
#
#   STAMPQRX_BIN=path/to/stampqrx   the program to time (default: a Release build in build/)
#   STAMPQRX_STAMP=reference        time the reference stamp processor (default: as chosen)
#   DPIS="150 1200"                 the resolutions of the scaling table
#   ONE_CORE=0                      skip the one-core runs (a program without threads)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
dpis=${DPIS:-150 300 600 1200}

need=()
command -v gs >/dev/null || need+=(ghostscript)
command -v mutool >/dev/null || need+=(mupdf-tools)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi
if [ -z "${STAMPQRX_BIN:-}" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j8 --target stampqrx_cli >/dev/null
  STAMPQRX_BIN=$root/build/stampqrx
fi

bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$bench_dir/stamp_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export STAMPQRX_WININI="$tmp/win.ini"
python3 "$root/bench/make_designs.py" "$tmp/designs"
for d in grey_sheet photo no_fence; do mutool convert -o "$tmp/$d.pdf" "$tmp/designs/$d.svg" 2>/dev/null; done
mutool convert -o "$tmp/stamp_sheet.pdf" "$root/examples/stamp_sheet.svg" 2>/dev/null

# The x and y resolution of each nominal resolution, as the driver uses them.
grid() { case $1 in 150) echo 149x150 ;; 300) echo 298x301 ;; 400) echo 398x401 ;;
  600) echo 597x602 ;; 1200) echo 1194x1203 ;; esac; }

# best_of CMD...: runs it $runs times; sets $secs (best) and $peak (largest, MB).
best_of() {
  secs=""; peak=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$tmp/one" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
    read -r s m <"$tmp/one"
    secs=$(awk -v a="$secs" -v b="$s" 'BEGIN { if (a != "" && a < b) b = a; print b }')
    peak=$(awk -v a="$peak" -v b="$m" 'BEGIN { m = b / 1024; if (m < a) m = a; print m }')
  done
}

# job DESIGN DPI COMPRESSION [Key=Value...]: prints the design into $tmp/job.prn.
job() {
  local design=$1 dpi=$2 mode=$3; shift 3
  local piece=()
  [ "$design" = stamp_sheet ] && piece=(--set PieceWidth=1016 --set PieceLength=762)
  # The page without a fence keeps none: the automatic fence would give it one.
  [ "$design" = no_fence ] && piece=(--fence outline)
  local extra=()
  for kv in "$@"; do extra+=(--set "$kv"); done
  best_of "$STAMPQRX_BIN" print "$tmp/$design.pdf" -o "$tmp/job.prn" --set PrintQuality="$dpi" \
    --set Compression="$mode" "${piece[@]}" "${extra[@]}"
}
ghostscript() {
  best_of gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r"$(grid "$2")" -o "$tmp/page.pbm" "$tmp/$1.pdf"
}
# one CMD...: runs a job on one core, unless ONE_CORE=0 (then $secs is "-").
one() {
  if [ "${ONE_CORE:-1}" = 0 ]; then secs=-; peak=0; return; fi
  STAMPQRX_THREADS=1 "$@"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "stampqrx: $STAMPQRX_BIN, stamp processor ${STAMPQRX_STAMP:-default}; best of $runs; files in $bench_dir"
echo
echo "At 1200 dpi (run-encoded = Compression 1, raw = Compression 7; *1 = one core):"
printf '%-12s %6s %6s %6s %7s %6s %6s %7s %7s %6s %8s %7s\n' design gs_s rle_s rle1_s rle/gs raw_s \
  raw1_s raw/gs job_MB head_s raw/head peak_MB
for d in grey_sheet photo no_fence stamp_sheet; do
  ghostscript "$d" 1200; g=$secs
  one job "$d" 1200 1; r1=$secs; p0=$peak
  job "$d" 1200 1; r=$secs; p1=$peak
  one job "$d" 1200 7; w1=$secs
  job "$d" 1200 7; w=$secs; p2=$peak
  bytes=$(stat -c %s "$tmp/job.prn")
  best_of sh -c "head -c $bytes /dev/zero >'$tmp/copy.bin'"; h=$secs
  rm -f "$tmp/copy.bin"
  pk=$(awk -v a="$p1" -v b="$p2" -v c="$p0" 'BEGIN { if (b < a) b = a; if (b < c) b = c; printf "%.1f", b }')
  printf '%-12s %6s %6s %6s %7s %6s %6s %7s %7.1f %6s %8s %7s\n' "$d" "$g" "$r" "$r1" "$(ratio "$r" "$g")" \
    "$w" "$w1" "$(ratio "$w" "$g")" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$h" \
    "$(ratio "$w" "$h")" "$pk"
done

echo
echo "Cost per pixel, grey_sheet at 1200 dpi, run-encoded (28656 x 18045 pixels):"
printf '%-4s %-16s %8s %10s %9s %11s\n' R settings time_s ns/pixel time1_s ns/pixel_1
for rs in "7 5" "31 25" "61 50"; do
  set -- $rs
  job grey_sheet 1200 1 Stamp.Shoulders="$2" Stamp.Bits=1; t=$secs
  one job grey_sheet 1200 1 Stamp.Shoulders="$2" Stamp.Bits=1; t1=$secs
  printf '%-4s %-16s %8s %10s %9s %11s\n' "$1" "Shoulders=$2" "$t" \
    "$(awk -v s="$t" 'BEGIN { printf "%.2f", s * 1e9 / (28656 * 18045) }')" "$t1" \
    "$(awk -v s="$t1" 'BEGIN { if (s == "-") print "-"; else printf "%.2f", s * 1e9 / (28656 * 18045) }')"
done

echo
echo "Scaling, grey_sheet, run-encoded:"
printf '%-6s %8s %8s %8s %8s\n' dpi gs_s rle_s rle1_s rle/gs
for dpi in $dpis; do
  ghostscript grey_sheet "$dpi"; g=$secs
  job grey_sheet "$dpi" 1; r=$secs
  one job grey_sheet "$dpi" 1; r1=$secs
  printf '%-6s %8s %8s %8s %8s\n' "$dpi" "$g" "$r" "$r1" "$(ratio "$r" "$g")"
done

#!/usr/bin/env bash
# Times `stampqrx print` of the example stamp sheet at 1200 dpi beside Ghostscript rasterising the
# same design (as a PDF made with rsvg-convert, as the driver draws SVG) to a 1-bit page at
# 1200 dpi. Prints the wall time and the peak memory of each, as the minimum and median over a few
# runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
design=${1:-$root/examples/stamp_sheet.svg}
# The piece the job is printed on, in tenths of a millimetre: the example's 4 x 3 inches, so that
# both programs cover the same area.
piece_width=${PIECE_WIDTH:-1016}
piece_length=${PIECE_LENGTH:-762}

need=()
command -v gs >/dev/null || need+=(ghostscript)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target stampqrx_cli >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export STAMPQRX_WININI="$tmp/win.ini"
case "$design" in
  *.svg | *.SVG) rsvg-convert -f pdf -o "$tmp/design.pdf" "$design" ;;
  *) cp "$design" "$tmp/design.pdf" ;;
esac

# Runs a command $runs times; prints "min median" of seconds and of peak resident kilobytes.
measure() {
  local label=$1; shift
  : >"$tmp/times"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$tmp/one" "$@" >/dev/null 2>&1
    cat "$tmp/one" >>"$tmp/times"
  done
  local t m
  t=$(cut -d' ' -f1 "$tmp/times" | sort -n | awk '{v[NR]=$1} END {printf "min %.2f median %.2f", v[1], v[int((NR+1)/2)]}')
  m=$(cut -d' ' -f2 "$tmp/times" | sort -n | awk '{v[NR]=$1} END {printf "min %.1f median %.1f", v[1]/1024, v[int((NR+1)/2)]/1024}')
  printf '%-34s time s: %s   peak MB: %s\n' "$label" "$t" "$m"
}

echo "design: $design, $runs runs each"
measure "stampqrx print (1200 dpi job)" "$build/stampqrx" print "$design" -o "$tmp/job.prn" \
  --set PrintQuality=1200 --set PieceWidth="$piece_width" --set PieceLength="$piece_length"
measure "gs pbmraw -r1200 (raster only)" gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r1200 \
  -o "$tmp/page.pbm" "$tmp/design.pdf"
ls -l "$tmp/job.prn" | awk '{printf "job size: %d bytes\n", $5}'

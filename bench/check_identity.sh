#!/usr/bin/env bash
# Checks that the distance stamp processor gives jobs byte-identical to the reference processor's:
# every example and benchmark design, both transfer modes, at each resolution (default 150, 300,
# 600 and 1200 dpi), and a few shoulder settings. Prints one line per job and fails on the first
# difference. CI runs a small-resolution subset as a test.
#
#   STAMPQRX_BIN=path/to/stampqrx   (default: a Release build in build/)
#   DPIS="150 300"                  SHOULDERS="25 0 50"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dpis=${DPIS:-150 300 600 1200}
shoulders=${SHOULDERS:-25 50}
if [ -z "${STAMPQRX_BIN:-}" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j8 --target stampqrx_cli >/dev/null
  STAMPQRX_BIN=$root/build/stampqrx
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/check_identity.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export STAMPQRX_WININI="$tmp/win.ini"
python3 "$root/bench/make_designs.py" "$tmp/designs"
designs=("$root"/examples/*.svg "$tmp"/designs/*.svg)
failed=0
for design in "${designs[@]}"; do
  for dpi in $dpis; do
    for mode in 7 1; do
      for sh in $shoulders; do
        args=(print "$design" --set PrintQuality="$dpi" --set Compression="$mode" --set Stamp.Shoulders="$sh")
        STAMPQRX_STAMP=reference "$STAMPQRX_BIN" "${args[@]}" -o "$tmp/ref.prn" >/dev/null
        STAMPQRX_STAMP=distance "$STAMPQRX_BIN" "${args[@]}" -o "$tmp/dt.prn" >/dev/null
        if cmp -s "$tmp/ref.prn" "$tmp/dt.prn"; then result=same; else result=DIFFERENT; failed=1; fi
        printf '%-16s %5s dpi  Compression %s  Shoulders %2s  %10d bytes  %s\n' "$(basename "$design")" \
          "$dpi" "$mode" "$sh" "$(stat -c %s "$tmp/ref.prn")" "$result"
      done
    done
  done
done
exit $failed

#!/usr/bin/env bash
# Installs what is missing, builds the release front end, prints the example stamp sheet on the
# built-in default settings into an engraver job and writes its preview, both under out/; then the
# seal example the same way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target stampqrx_cli
mkdir -p "$root/out"
# A profile of its own, so that the demo always runs on the built-in defaults.
export STAMPQRX_WININI="$root/out/win.ini"
rm -f "$STAMPQRX_WININI"
# The example is a 4 x 3 inch sheet: print it on a piece of that size.
"$build/stampqrx" print "$root/examples/stamp_sheet.svg" -o "$root/out/stamp_sheet.prn" \
  --set PieceWidth=1016 --set PieceLength=762
"$build/stampqrx" preview "$root/out/stamp_sheet.prn" -o "$root/out/stamp_sheet.png"
# A seal as a drawing program saves it, 60 x 40 mm: its piece is its page.
"$build/stampqrx" print "$root/examples/seal.svg" -o "$root/out/seal.prn" --piece design
"$build/stampqrx" preview "$root/out/seal.prn" -o "$root/out/seal.png"

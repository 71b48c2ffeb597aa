#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a fresh folder and prints the example with
# the unpacked command, in a clean environment; the job must match the build tree's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target stampqrx_cli stampqrx stampqrx_man
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/stampqrx_*_amd64.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"
mkdir "$work/home" "$work/jobs"
run() {
  env -i HOME="$work/home" PATH=/usr/bin:/bin "$@"
}
cd "$work/jobs"
run "$work/root/usr/bin/stampqrx" --version
run "$work/root/usr/bin/stampqrx" print "$work/root/usr/share/doc/stampqrx/examples/stamp_sheet.svg" \
  --set PieceWidth=1016 --set PieceLength=762 -o packaged.prn
run "$build/stampqrx" print "$root/examples/stamp_sheet.svg" \
  --set PieceWidth=1016 --set PieceLength=762 -o built.prn
cmp packaged.prn built.prn
man -l "$work/root/usr/share/man/man1/stampqrx.1" >/dev/null
echo "package $(basename "$deb"): installs, prints the example ($(stat -c %s packaged.prn) bytes, same as the build's)"

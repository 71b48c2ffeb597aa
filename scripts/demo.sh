#!/usr/bin/env bash
# Installs what is missing, builds the release front end and runs its main job on the built-in
# defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target stampqrx_cli
"$build/stampqrx" settings

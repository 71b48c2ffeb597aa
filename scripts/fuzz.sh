#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for a fixed time, starting from its seed corpus in fuzz/corpus/.
#
#   scripts/fuzz.sh [SECONDS per target, default 8] [TARGET ...]
#
# New inputs go to a scratch folder, not into the repository; a crash leaves its input in
# build-fuzz/crashes/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-8}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(settings profile job_preview entry_points document_svg document_pdf document_png)
"$root/scripts/install-deps.sh"
build="$root/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DSTAMPQRX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzz}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/crashes"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The system libraries behind SVG input keep caches for the process's life.
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
status=0
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  log="$scratch/$t.log"
  if "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" \
      "$scratch/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz $t: $runs runs in ${seconds}s, $cov, no crash"
  else
    echo "fuzz $t: FAILED"
    tail -40 "$log"
    status=1
  fi
done
exit $status

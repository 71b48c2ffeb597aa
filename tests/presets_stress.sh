#!/usr/bin/env bash
# Concurrent and killed `presets save` runs against one profile; prints what was lost.
#
#   tests/presets_stress.sh [STAMPQRX] [PAIRS] [KILLS]
#
# PAIRS times, two saves of different names start at once on a fresh profile: both names must be
# listed and both sections complete. KILLS times, a save is killed with SIGKILL at a random moment
# (and as many more with SIGTERM): the profile must hold the old or the new state, never a current
# preset that is unlisted or whose section is incomplete; a SIGTERM must leave no temporary file,
# and what a SIGKILL leaves must be gone after the next run. Exits 1 when anything was lost.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build-rel/stampqrx}
pairs=${2:-100}
kills=${3:-300}
[ -x "$bin" ] || { echo "no binary at $bin (build first, or name it)" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export STAMPQRX_WININI=$dir/win.ini
base='Quarrix Stamp,FILE'
keys=18  # setting keys of a preset section with a free piece size

# value SECTION KEY
value() {
    awk -v s="[$1]" -v k="$2" '
        /^\[/ { in_s = ($0 == s); next }
        in_s && index($0, k "=") == 1 { print substr($0, length(k) + 2); exit }' "$STAMPQRX_WININI"
}
# keys_of SECTION
keys_of() {
    awk -v s="[$1]" '/^\[/ { in_s = ($0 == s); next } in_s && /=/ { n++ } END { print n + 0 }' \
        "$STAMPQRX_WININI"
}
listed() { case ",$(value "$base" Presets)," in *",$1,"*) return 0 ;; esac; return 1; }
# Files beside the profile: temporary files left behind.
temps() { find "$dir" -mindepth 1 -maxdepth 1 ! -name win.ini | wc -l; }

fresh() { printf '[%s]\nPrintQuality=149\nRasterPower=70\n' "$base" > "$STAMPQRX_WININI"; }

# Concurrent pairs.
lost_names=0 partial=0 failed=0
for i in $(seq 1 "$pairs"); do
    fresh
    "$bin" presets save "A$i" --port FILE: > /dev/null 2>&1 &
    a=$!
    "$bin" presets save "B$i" --port FILE: > /dev/null 2>&1 &
    b=$!
    wait "$a" || failed=$((failed + 1))
    wait "$b" || failed=$((failed + 1))
    for n in "A$i" "B$i"; do
        listed "$n" || lost_names=$((lost_names + 1))
        [ "$(keys_of "Quarrix Stamp:$n,FILE")" -eq "$keys" ] || partial=$((partial + 1))
    done
done
pair_temps=$(temps)
echo "concurrent pairs: $pairs, failed saves: $failed, names lost: $lost_names," \
    "partial sections: $partial, temporary files left: $pair_temps"

# Kills.
fresh
"$bin" presets save Start --port FILE: > /dev/null 2>&1
bad_state=0 after_kill=0 after_term=0 killed_before_end=0
check_state() {
    local current
    current=$(value "$base" CurrentPreset)
    [ -z "$current" ] && return 0
    listed "$current" && [ "$(keys_of "Quarrix Stamp:$current,FILE")" -eq "$keys" ]
}
for sig in KILL TERM; do
    for i in $(seq 1 "$kills"); do
        "$bin" presets save "K$((i % 7))" --port FILE: > /dev/null 2>&1 &
        p=$!
        sleep "0.00$((RANDOM % 6))"
        kill -s "$sig" "$p" 2> /dev/null
        wait "$p" 2> /dev/null
        [ $? -ge 128 ] && killed_before_end=$((killed_before_end + 1))
        check_state || bad_state=$((bad_state + 1))
        t=$(temps)
        if [ "$sig" = KILL ]; then
            after_kill=$((after_kill + t))
        else
            after_term=$((after_term + t))
        fi
        # A stray of a killed process is removed by the next run in its folder.
        [ "$t" -gt 0 ] && "$bin" presets list --port FILE: > /dev/null 2>&1
    done
done
"$bin" presets list --port FILE: > /dev/null 2>&1
end_temps=$(temps)
echo "kills: $kills SIGKILL + $kills SIGTERM ($killed_before_end landed while saving)," \
    "broken states: $bad_state, temporary files right after SIGKILL: $after_kill," \
    "after SIGTERM: $after_term, left at the end: $end_temps"

total=$((failed + lost_names + partial + pair_temps + bad_state + after_term + end_temps))
echo "faults: $total"
[ "$total" -eq 0 ]

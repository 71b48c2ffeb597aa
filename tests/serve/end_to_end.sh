#!/usr/bin/env bash
# The printer server end to end: a fresh state folder, a free loopback port, a printer writing to a
# folder; PDF, SVG, PNG and PWG raster submitted with ipptool and with the server's own submit
# command; each job compared byte for byte with `stampqrx print` of the same file and settings;
# wrong options, a corrupt document and documents that crash, spin or eat memory in the reader end
# aborted with a message while the server goes on; a cancelled job leaves nothing; two printers
# print at once; defaults set over IPP reach the profile; a restart keeps printers and settings;
# the server stops cleanly. The raster fixtures are Ghostscript's pwgraster and appleraster (8-bit
# grey, 150 dpi) of the page make_pdf draws, and box.png its pnggray rendering.
set -euo pipefail
stampqrx=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
command -v ipptool >/dev/null || { echo "ipptool (cups-ipp-utils) is missing" >&2; exit 1; }

tmp=$(mktemp -d)
server_pid=
cleanup() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if [[ -n ${KEEP_TMP:-} ]]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
export STAMPQRX_WININI=$tmp/win.ini HOME=$tmp
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}:print_suppressions=0
unset XDG_CONFIG_HOME XDG_STATE_HOME
state=$tmp/state out=$tmp/out out2=$tmp/out2 docs=$tmp/docs ref=$tmp/ref
mkdir -p "$out" "$out2" "$docs" "$ref"
# Unfenced, so that pictures (which hold no outline to fence them) are engraved and the raster
# jobs carry rows to compare.
printf '[Rubber]\nFenced=0\n' >"$STAMPQRX_WININI"

fail() {
    echo "FAIL: $*" >&2
    if [[ -f $state/server.log ]]; then tail -40 "$state/server.log" >&2; fi
    exit 1
}

port=
for candidate in $(shuf -i 20000-60000 -n 100); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        port=$candidate
        break
    fi
done
[[ -n $port ]] || fail "no free loopback port"
base=ipp://localhost:$port/ipp/print

start_server() {
    STAMPQRX_SERVE_TEST_FAULTS=1 "$stampqrx" serve --state "$state" --port "$port" --job-cpu 2 \
        --job-memory 512 --job-time 20 >>"$tmp/server.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 150); do
        if "$stampqrx" serve list --state "$state" >/dev/null 2>&1; then return; fi
        kill -0 "$server_pid" 2>/dev/null || fail "the server exited at start: $(cat "$tmp/server.out")"
        sleep 0.1
    done
    fail "the server did not start"
}

stop_server() {
    "$stampqrx" serve shutdown --state "$state" >/dev/null || fail "shutdown was refused"
    for _ in $(seq 150); do
        if ! kill -0 "$server_pid" 2>/dev/null; then
            local status=0
            wait "$server_pid" || status=$?
            server_pid=
            [[ $status == 0 ]] || fail "the server stopped with status $status: $(tail -5 "$tmp/server.out")"
            return
        fi
        sleep 0.1
    done
    fail "the server did not stop"
}

# ipp PRINTER OPERATION-FILE-BODY: runs one request written as an ipptool test body, printing CSV.
ipp() {
    local printer=$1 body=$2
    local request
    request=$(mktemp "$tmp/request.XXXXXX")
    printf '{\n%s\n}\n' "$body" >"$request"
    ipptool -T 30 -c "$base/$printer" "$request"
    rm -f "$request"
}

OPERATION_HEAD='GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en
ATTR uri printer-uri $uri
ATTR name requesting-user-name tester'

# print_ipp PRINTER FILE JOB-NAME FORMAT [JOB-ATTRIBUTE-LINES]: Print-Job; echoes the job id.
print_ipp() {
    local printer=$1 file=$2 name=$3 format=$4 attrs=${5:-}
    ipp "$printer" "OPERATION Print-Job
$OPERATION_HEAD
ATTR name job-name $name
ATTR mimeMediaType document-format $format
GROUP job-attributes-tag
$attrs
FILE $file
STATUS successful-ok
DISPLAY job-id" | tail -1
}

# print_submit PRINTER FILE [-o name=value ...]: the server's own submit command; echoes the job id.
print_submit() {
    local printer=$1 file=$2
    shift 2
    local answer
    answer=$("$stampqrx" serve submit --state "$state" -d "$printer" "$@" "$file") ||
        fail "submit of $file refused"
    echo "${answer##*-}"
}

jobs_csv() {
    ipp "$1" "OPERATION Get-Jobs
$OPERATION_HEAD
ATTR keyword which-jobs all
ATTR keyword requested-attributes job-id,job-state,job-state-message
STATUS successful-ok
DISPLAY job-id
DISPLAY job-state
DISPLAY job-state-message"
}

wait_idle() {
    local printer=$1
    for _ in $(seq 300); do
        if ! jobs_csv "$printer" | grep -Eq '^[0-9]+,(pending|pending-held|processing|processing-stopped),'; then
            return
        fi
        sleep 0.1
    done
    fail "jobs of $printer did not finish"
}

# job_line PRINTER ID: "state,message" of a job.
job_line() {
    jobs_csv "$1" | awk -F, -v id="$2" '$1 == id { sub(/^[^,]*,/, ""); print; exit }' | tr -d '"'
}

expect_state() {
    local printer=$1 id=$2 want=$3 text=${4:-} line
    line=$(job_line "$printer" "$id")
    [[ ${line%%,*} == "$want" ]] || fail "job $id on $printer: '$line', wanted $want"
    if [[ -n $text && $line != *"$text"* ]]; then fail "job $id on $printer: '$line' lacks '$text'"; fi
}

# same_as_print JOB-FILE DESIGN [print options]: the job file is what `stampqrx print` makes of it.
same_as_print() {
    local job=$1 design=$2
    shift 2
    [[ -s $job ]] || fail "no job file $job"
    "$stampqrx" print "$design" -o "$ref/$(basename "$job")" "$@" >/dev/null || fail "stampqrx print $design"
    cmp -s "$job" "$ref/$(basename "$job")" || fail "$job differs from stampqrx print of $design"
    "$stampqrx" preview "$job" -o "$tmp/preview.png" >/dev/null || fail "$job does not decode"
}

# ---- documents ----
source "$here/make_pdf.sh"
make_pdf "$docs/box.pdf" 144 108 "0 0 0 rg 20 20 60 40 re f 0 0 0 RG 2 w 10 10 m 130 90 l S"
cp "$root/examples/stamp_sheet.svg" "$docs/sheet.svg"
cp "$here/data/box.png" "$docs/box.png"
cp "$here/data/box.png" "$docs/raster.png"  # the grey page the PWG raster holds
cp "$here/data/box.pwg" "$docs/box.pwg"
cp "$here/data/box.urf" "$docs/box.urf"  # Apple raster of the same page
cp "$here/data/box.png" "$docs/apple.png"
printf '%%PDF-1.7\n1 0 obj <</Type/Catalog/Pages 2 0 R\n' >"$docs/corrupt.pdf"
for kind in crash spin eat; do printf '%%STAMPQRX-TEST-FAULT:%s\n' "$kind" >"$docs/$kind.pdf"; done
cp "$docs/spin.pdf" "$docs/cancel.pdf"

# ---- a fresh server with two printers ----
start_server
"$stampqrx" serve add Engraver --device "file://$out" --state "$state" >/dev/null || fail "add Engraver"
"$stampqrx" serve add Second --device "file://$out2" --port LPT2: --state "$state" >/dev/null ||
    fail "add Second"
"$stampqrx" serve add Third --device "file://$out2" --state "$state" >/dev/null || fail "add Third"
"$stampqrx" serve remove Third --state "$state" >/dev/null || fail "remove Third"
[[ $("$stampqrx" serve list --state "$state" | sort | tr '\n' ' ') == "Engraver Second " ]] ||
    fail "printers listed: $("$stampqrx" serve list --state "$state")"

# ---- only this user (and root) may change the server ----
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
    chmod 711 "$tmp"
    mkdir -m 755 "$tmp/public"
    printf '{\nOPERATION Create-Printer\n%s\n%s\n%s\n%s\n%s\nSTATUS successful-ok\n}\n' \
        'GROUP operation-attributes-tag' 'ATTR charset attributes-charset utf-8' \
        'ATTR naturalLanguage attributes-natural-language en
ATTR uri system-uri $uri
ATTR keyword printer-service-type print
ATTR uri smi55357-device-uri file:///tmp
ATTR keyword smi55357-driver quarrix-stamp' 'GROUP printer-attributes-tag' \
        'ATTR name printer-name Intruder' >"$tmp/public/create.test"
    chmod 644 "$tmp/public/create.test"
    if (cd / && setpriv --reuid=65534 --regid=65534 --clear-groups \
        ipptool -q "ipp://localhost:$port/ipp/system" "$tmp/public/create.test"); then
        fail "another user could add a printer"
    fi
    "$stampqrx" serve list --state "$state" | grep -q Intruder && fail "another user added a printer"
fi

# ---- the four formats, twice each ----
# Raster pages become the grey picture they hold: the same job as the PNG of that picture. The
# library streams raster straight from the client and answers "busy" while another job
# prints, so raster goes to an idle printer.
pdf=$(print_ipp Engraver "$docs/box.pdf" box.pdf application/pdf)
svg=$(print_ipp Engraver "$docs/sheet.svg" sheet.svg application/octet-stream)
png=$(print_ipp Engraver "$docs/box.png" box.png image/png)
wait_idle Engraver
pwg=$(print_ipp Engraver "$docs/box.pwg" raster.png image/pwg-raster)
wait_idle Engraver
urf=$(print_ipp Engraver "$docs/box.urf" apple.png image/urf)
wait_idle Engraver
sub_pdf=$(print_submit Engraver "$docs/box.pdf")
sub_svg=$(print_submit Engraver "$docs/sheet.svg")
sub_png=$(print_submit Engraver "$docs/box.png")
wait_idle Engraver
sub_pwg=$(print_submit Engraver "$docs/box.pwg")
wait_idle Engraver
for id in $pdf $svg $png $pwg $urf $sub_pdf $sub_svg $sub_png $sub_pwg; do expect_state Engraver "$id" completed; done
for name in box.pdf sheet.svg box.png; do
    same_as_print "$out/$name.prn" "$docs/$name" --printer Engraver --port LPT1:
    same_as_print "$out/$name-2.prn" "$docs/$name" --printer Engraver --port LPT1:
done
same_as_print "$out/raster.png.prn" "$docs/raster.png" --printer Engraver --port LPT1:
same_as_print "$out/apple.png.prn" "$docs/apple.png" --printer Engraver --port LPT1:
"$stampqrx" preview "$out/raster.png.prn" | grep -Eq '^rows +[1-9]' || fail "the raster job engraves nothing"
"$stampqrx" preview "$out/box.pwg.prn" -o "$tmp/preview.png" >/dev/null || fail "the PWG job does not decode"

# Job options reach the job as the same settings given to stampqrx print.
opt=$(print_ipp Engraver "$docs/sheet.svg" options.svg image/svg+xml 'ATTR integer raster-power 70
ATTR keyword job-type vector
ATTR integer widening 3
ATTR boolean mirror true
ATTR enum print-quality 3
ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 10160 MEMBER integer y-dimension 7620 } }')
wait_idle Engraver
expect_state Engraver "$opt" completed
cp "$docs/sheet.svg" "$docs/options.svg"
same_as_print "$out/options.svg.prn" "$docs/options.svg" --printer Engraver --port LPT1: \
    --set RasterPower=70 --set JobType=1 --set Stamp.Bits=3 --set PrintQuality=150 --mirror \
    --set PieceWidth=1016 --set PieceLength=762

# The fence mode, as --fence gives it.
bounds=$(print_ipp Engraver "$docs/box.pdf" bounds.pdf application/pdf 'ATTR keyword fence-mode bounds')
wait_idle Engraver
expect_state Engraver "$bounds" completed
cp "$docs/box.pdf" "$docs/bounds.pdf"
same_as_print "$out/bounds.pdf.prn" "$docs/bounds.pdf" --printer Engraver --port LPT1: --fence bounds

# A preset by name: the printer's own presets, as stampqrx print takes them.
"$stampqrx" presets save Deep --printer Engraver --port LPT1: >/dev/null || fail "presets save"
"$stampqrx" presets use "" --printer Engraver --port LPT1: >/dev/null || fail "presets use"
awk '/^\[/ { in_deep = ($0 == "[Quarrix Stamp:Deep,LPT1]") }
     in_deep && /^RasterPower=/ { $0 = "RasterPower=77" } { print }' "$STAMPQRX_WININI" >"$tmp/ini"
cp "$tmp/ini" "$STAMPQRX_WININI"
deep=$(print_ipp Engraver "$docs/sheet.svg" deep.svg image/svg+xml 'ATTR name preset Deep')
wait_idle Engraver
expect_state Engraver "$deep" completed
cp "$docs/sheet.svg" "$docs/deep.svg"
same_as_print "$out/deep.svg.prn" "$docs/deep.svg" --printer Engraver --port LPT1: --preset Deep
"$stampqrx" preview "$out/deep.svg.prn" | grep -q 'power 77%' || fail "the preset was not used"

# ---- wrong options and bad documents end aborted, with a message ----
declare -A wrong=(
    ["ATTR integer raster-power 500"]="raster-power must be a whole number from 0 to 100, not '500'"
    ["ATTR keyword raster-speed fast"]="raster-speed must be a whole number from 1 to 100, not 'fast'"
    ["ATTR keyword job-type sideways"]="job-type must be raster, vector or raster-and-vector"
    ["ATTR keyword mirror perhaps"]="mirror must be true or false"
    ["ATTR name preset nosuch"]="no preset 'nosuch'"
)
declare -A wrong_ids
for attr in "${!wrong[@]}"; do wrong_ids[$attr]=$(print_ipp Engraver "$docs/box.pdf" wrong.pdf application/pdf "$attr"); done
sub_wrong=$(print_submit Engraver "$docs/box.pdf" -o raster-power=500)
corrupt=$(print_ipp Engraver "$docs/corrupt.pdf" corrupt.pdf application/pdf)
crash=$(print_ipp Engraver "$docs/crash.pdf" crash.pdf application/pdf)
spin=$(print_ipp Engraver "$docs/spin.pdf" spin.pdf application/pdf)
eat=$(print_ipp Engraver "$docs/eat.pdf" eat.pdf application/pdf)
after=$(print_ipp Engraver "$docs/sheet.svg" after.svg image/svg+xml)
wait_idle Engraver
for attr in "${!wrong[@]}"; do expect_state Engraver "${wrong_ids[$attr]}" aborted "${wrong[$attr]}"; done
expect_state Engraver "$sub_wrong" aborted "raster-power must be a whole number"
expect_state Engraver "$corrupt" aborted "cannot read"
expect_state Engraver "$crash" aborted "crashed"
expect_state Engraver "$spin" aborted "processor time"
expect_state Engraver "$eat" aborted
[[ $(job_line Engraver "$eat") != *"Job aborted."* ]] || fail "the memory-eating job has no message"
expect_state Engraver "$after" completed
for name in wrong.pdf box.pdf-3 corrupt.pdf crash.pdf spin.pdf eat.pdf; do
    [[ ! -e $out/$name.prn ]] || fail "a failed job left $out/$name.prn"
done

# ---- a cancelled job leaves nothing ----
cancel=$(print_ipp Engraver "$docs/cancel.pdf" cancel.pdf application/pdf)
for _ in $(seq 100); do [[ $(job_line Engraver "$cancel") == processing* ]] && break; sleep 0.05; done
ipp Engraver "OPERATION Cancel-Job
$OPERATION_HEAD
ATTR integer job-id $cancel
STATUS successful-ok" >/dev/null || fail "Cancel-Job refused"
wait_idle Engraver
expect_state Engraver "$cancel" canceled
[[ ! -e $out/cancel.pdf.prn ]] || fail "the cancelled job left a file"

# ---- two printers at once ----
declare -a first second
for n in 1 2 3; do
    first+=("$(print_ipp Engraver "$docs/sheet.svg" "both-$n.svg" image/svg+xml)")
    second+=("$(print_ipp Second "$docs/sheet.svg" "both-$n.svg" image/svg+xml)")
done
wait_idle Engraver
wait_idle Second
for id in "${first[@]}"; do expect_state Engraver "$id" completed; done
for id in "${second[@]}"; do expect_state Second "$id" completed; done
cp "$docs/sheet.svg" "$docs/both-1.svg"
same_as_print "$out2/both-1.svg.prn" "$docs/both-1.svg" --printer Second --port LPT2:

# ---- a file: device naming a file: complete jobs are appended, a failed one adds nothing ----
touch "$tmp/all.prn"
"$stampqrx" serve add Appendix --device "file://$tmp/all.prn" --state "$state" >/dev/null ||
    fail "add Appendix"
one=$(print_ipp Appendix "$docs/box.pdf" box.pdf application/pdf)
bad=$(print_ipp Appendix "$docs/box.pdf" box.pdf application/pdf 'ATTR integer widening 7')
two=$(print_ipp Appendix "$docs/sheet.svg" sheet.svg image/svg+xml)
wait_idle Appendix
expect_state Appendix "$one" completed
expect_state Appendix "$bad" aborted "widening must be a whole number from 0 to 6, not '7'"
expect_state Appendix "$two" completed
"$stampqrx" print "$docs/box.pdf" -o "$ref/a.prn" --printer Appendix --port LPT1: >/dev/null
"$stampqrx" print "$docs/sheet.svg" -o "$ref/b.prn" --printer Appendix --port LPT1: >/dev/null
cat "$ref/a.prn" "$ref/b.prn" | cmp -s - "$tmp/all.prn" || fail "the appended jobs differ"
"$stampqrx" serve remove Appendix --state "$state" >/dev/null || fail "remove Appendix"

# ---- jobs arriving all at once each print once ----
# (The printer library can start two threads for one job when checks for pending jobs come close
# together; the server lets one through.)
mkdir "$tmp/burst"
"$stampqrx" serve add Burst --device "file://$tmp/burst" --state "$state" >/dev/null || fail "add Burst"
submitters=()
for n in $(seq 20); do
    print_ipp Burst "$docs/box.pdf" "burst-$n.pdf" application/pdf >/dev/null &
    submitters+=($!)
done
wait "${submitters[@]}"
wait_idle Burst
[[ $(jobs_csv Burst | grep -c ',completed,') == 20 ]] || fail "burst: $(jobs_csv Burst)"
[[ $(ls "$tmp/burst" | wc -l) == 20 ]] || fail "burst printed $(ls "$tmp/burst" | tr '\n' ' ')"
"$stampqrx" serve remove Burst --state "$state" >/dev/null || fail "remove Burst"

# ---- defaults set over IPP are stored in the profile ----
ipp Engraver "OPERATION Set-Printer-Attributes
$OPERATION_HEAD
GROUP printer-attributes-tag
ATTR integer raster-power-default 35
ATTR keyword job-type-default raster
STATUS successful-ok" >/dev/null || fail "Set-Printer-Attributes refused"
for _ in $(seq 100); do grep -q '^RasterPower=35' "$STAMPQRX_WININI" 2>/dev/null && break; sleep 0.05; done
"$stampqrx" settings --printer Engraver --port LPT1: | grep -q '^RasterPower=35$' ||
    fail "raster-power-default did not reach the profile"
"$stampqrx" settings --printer Engraver --port LPT1: | grep -q '^JobType=0$' ||
    fail "job-type-default did not reach the profile"
"$stampqrx" settings --printer Second --port LPT2: | grep -q '^RasterPower=50$' ||
    fail "the second printer's settings changed with the first's"

# ---- a restart keeps the printers and their settings ----
stop_server
start_server
[[ $("$stampqrx" serve list --state "$state" | sort | tr '\n' ' ') == "Engraver Second " ]] ||
    fail "printers after restart: $("$stampqrx" serve list --state "$state")"
ipp Engraver "OPERATION Get-Printer-Attributes
$OPERATION_HEAD
ATTR keyword requested-attributes raster-power-default,job-type-default
STATUS successful-ok
DISPLAY raster-power-default
DISPLAY job-type-default" | tail -1 | grep -qx '35,raster' || fail "defaults after restart"
again=$(print_ipp Engraver "$docs/sheet.svg" again.svg image/svg+xml)
wait_idle Engraver
expect_state Engraver "$again" completed
cp "$docs/sheet.svg" "$docs/again.svg"
same_as_print "$out/again.svg.prn" "$docs/again.svg" --printer Engraver --port LPT1:
"$stampqrx" preview "$out/again.svg.prn" | grep -q 'power 35%' || fail "the stored power was not used"

# ---- a clean stop ----
stop_server
[[ ! -e $state/jobs ]] || [[ -z $(ls -A "$state/jobs") ]] || fail "work folders were left: $(ls "$state/jobs")"
echo "serve end to end: all checks passed"

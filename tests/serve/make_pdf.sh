# Sourced by the server test.
# Writes a one-page PDF of W x H points whose page content is CONTENT, with a correct cross-reference table.
make_pdf() {
    local out=$1 w=$2 h=$3 content=$4
    local objs=("<</Type/Catalog/Pages 2 0 R>>" "<</Type/Pages/Kids[3 0 R]/Count 1>>"
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 $w $h]/Contents 4 0 R>>"
        "<</Length ${#content}>>stream
$content
endstream")
    local body="%PDF-1.4
" offsets=() i
    for i in "${!objs[@]}"; do
        offsets+=("${#body}")
        body+="$((i + 1)) 0 obj
${objs[$i]}
endobj
"
    done
    local xref=${#body}
    body+="xref
0 5
0000000000 65535 f 
"
    for i in "${offsets[@]}"; do body+=$(printf '%010d 00000 n \n' "$i")"
"; done
    body+="trailer
<</Size 5/Root 1 0 R>>
startxref
$xref
%%EOF
"
    printf '%s' "$body" >"$out"
}

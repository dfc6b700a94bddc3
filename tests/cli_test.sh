#!/usr/bin/env bash
# End-to-end tests of the rvprep command on small files.
# Usage: cli_test.sh CASE RVPREP WORKDIR
# The demo case writes WORKDIR/demo-output, which the other cases use as
# their inputs (ctest runs it first as a fixture).
set -uo pipefail

case_name=$1
rvprep=$2
work=$3
demo="$work/demo-output"

fail() {
    echo "FAIL [$case_name]: $*" >&2
    exit 1
}

# Runs rvprep, keeping stdout in $out, stderr in $err and the exit code in $rc.
run() {
    out=$("$rvprep" "$@" 2>"$errfile")
    rc=$?
    err=$(cat "$errfile")
}

expect_rc() {
    [ "$rc" -eq "$1" ] || fail "expected exit code $1, got $rc for: ${*:2}
stderr: $err"
}

expect_in() {  # expect_in TEXT HAYSTACK
    case "$2" in *"$1"*) ;; *) fail "expected to find '$1' in:
$2" ;; esac
}

json() {  # json FILE-OR-TEXT PYTHON-EXPRESSION-OVER-j
    python3 -c "import json,sys; j=json.loads(sys.stdin.read()); print($2)" <<<"$1"
}

# Only the given names may be in a folder: no temporary files, no sidecars.
expect_files() {
    local dir=$1
    shift
    local have want
    have=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')
    [ "$have" = "$want" ] || fail "folder $dir holds [$have], expected [$want]"
}

mkdir -p "$work"
tmp=$(mktemp -d "$work/case-$case_name-XXXXXX")
errfile=$(mktemp "$work/stderr-$case_name-XXXXXX")
trap 'rm -rf "$tmp" "$errfile"' EXIT

# Runs a command with SIG already pending: blocked, sent, and kept pending
# across exec, so that it arrives as soon as the command takes it.
with_pending_signal() {  # with_pending_signal SIG COMMAND...
    perl -MPOSIX -e 'my $s = shift; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(POSIX->can("SIG$s")->()))
        or die "sigprocmask: $!"; kill $s, $$; exec @ARGV or die "exec: $!"' "$@"
}

need_demo() {
    [ -f "$demo/index.html" ] || fail "the demo output is missing (the demo case runs first)"
}

case "$case_name" in
demo)
    rm -rf "$demo"
    run demo "$demo" --size 200
    expect_rc 0 demo
    expect_in "index.html" "$err"
    for f in map.png map.tif quantized.png quantized-clean.png ink.tem ink.json ink.png ink-binary.png \
        ink-binary.tif ink-clean.png ink-deburred.png gray.png smooth.png hist-rgb.svg hist-hsv.svg \
        hist-gray.svg zoom-map.png zoom-ink-clean.png index.html; do
        [ -s "$demo/$f" ] || fail "the demo did not write $f"
        grep -q "$f" "$demo/index.html" || [ "$f" = index.html ] || [ "$f" = map.tif ] || [ "$f" = ink-binary.tif ] ||
            [ "$f" = ink.tem ] || fail "index.html does not show $f"
    done
    grep -q "<svg" "$demo/hist-rgb.svg" || fail "hist-rgb.svg is not an SVG"
    grep -q "Mcells/s" "$demo/index.html" || fail "index.html has no figures"
    ;;

help)
    run --help
    expect_rc 0 --help
    expect_in "Example" "$out"
    for sub in info convert colour segment "template show" "template build" clean-binary deburr clean-colour \
        quantize gray smooth histogram census demo; do
        # shellcheck disable=SC2086
        run $sub --help
        expect_rc 0 "$sub --help"
        expect_in "Example:" "$out"
    done
    ;;

examples)
    # Every example in the help texts runs, from a folder holding the demo's output.
    need_demo
    cd "$tmp" && ln -s "$demo" demo-output
    examples=$(for sub in info convert colour segment "template show" "template build" clean-binary deburr \
        clean-colour quantize gray smooth histogram census; do
        # shellcheck disable=SC2086
        "$rvprep" $sub --help | sed -n '/^Example:/{n;p}'
    done)
    [ "$(wc -l <<<"$examples")" -ge 14 ] || fail "fewer examples than subcommands:
$examples"
    while read -r line; do
        [ -n "$line" ] || continue
        # shellcheck disable=SC2086
        set -- $line
        [ "$1" = rvprep ] || fail "an example does not start with rvprep: $line"
        shift
        run "$@"
        expect_rc 0 "$line"
    done <<<"$examples"
    ;;

usage)
    run
    expect_rc 2 "(no subcommand)"
    run quantize "$tmp/in.tif"
    expect_rc 2 "quantize with a missing argument"
    expect_in "required" "$err"
    run quantize a.tif b.tif --bits 9
    expect_rc 2 "--bits 9"
    run smooth a.tif b.tif --neighbours 5
    expect_rc 2 "--neighbours 5"
    run info a.tif --kind purple
    expect_rc 2 "--kind purple"
    run frobnicate
    expect_rc 2 "unknown subcommand"
    run colour 1,2
    expect_rc 2 "a colour of two numbers"
    ;;

info)
    need_demo
    run info "$demo/map.tif" --json
    expect_rc 0 info
    [ "$(json "$out" 'j["kind"], j["bands"], j["cell_type_name"], len(j["control_points"])')" = "rgb 3 uint8 4" ] ||
        fail "info of map.tif: $out"
    [ "$(json "$out" 'j["control_points"][3]["x"], j["control_points"][3]["y"]')" = "500500.0 4199625.0" ] ||
        fail "control point 4 of map.tif: $out"
    run info "$demo/quantized.png"
    expect_rc 0 info
    expect_in "lut (bands-info code 4)" "$out"
    run info "$demo/ink-binary.tif"
    expect_in "binary (bands-info code 0)" "$out"
    run info "$demo/ink-binary.png"
    expect_in "gray (bands-info code 5)" "$out"
    run info "$demo/ink-binary.png" --kind binary
    expect_in "binary (bands-info code 0)" "$out"
    # A kind given on the command line is how the input is read, never
    # written back to it.
    cp "$demo/ink-binary.png" "$tmp/read-as.png"
    run info "$tmp/read-as.png" --kind lut
    expect_rc 0 "--kind lut on one band"
    cmp -s "$demo/ink-binary.png" "$tmp/read-as.png" || fail "--kind lut changed the input file"
    run info "$demo/map.png" --kind multi --json
    [ "$(json "$out" 'j["bands_info"]')" = 1 ] || fail "--kind multi: $out"
    run info "$demo/map.png" --kind lut
    expect_rc 1 "--kind lut on three bands"
    expect_in "needs one band" "$err"
    ;;

roundtrip)
    # .rvx -> GeoTIFF -> .rvx gives the same bytes: cells, bands, kind,
    # colour table and control points with their on/off flags all survive.
    need_demo
    for src in map.tif quantized.png ink-binary.tif smooth.png; do
        run convert "$demo/$src" "$tmp/a.rvx"
        expect_rc 0 convert "$src"
        run convert "$tmp/a.rvx" "$tmp/b.tif"
        expect_rc 0 convert a.rvx b.tif
        run convert "$tmp/b.tif" "$tmp/c.rvx"
        expect_rc 0 convert b.tif c.rvx
        cmp -s "$tmp/a.rvx" "$tmp/c.rvx" || fail "$src changed on its way through GeoTIFF"
        run convert "$tmp/a.rvx" "$tmp/d.png"
        run convert "$tmp/d.png" "$tmp/e.rvx"
        run info "$tmp/e.rvx" --json
        e=$(json "$out" 'j["kind"], j["colour_table_entries"]')
        run info "$tmp/a.rvx" --json
        a=$(json "$out" 'j["kind"], j["colour_table_entries"]')
        # PNG keeps cells and colour tables; a binary band comes back as gray.
        [ "$src" = ink-binary.tif ] || [ "$a" = "$e" ] || fail "$src through PNG: $a became $e"
        rm -f "$tmp"/*
    done
    # Control points with an off flag.
    run convert "$demo/map.tif" "$tmp/p.tif"
    run info "$tmp/p.tif" --json
    [ "$(json "$out" 'sum(p["on"] for p in j["control_points"])')" = 4 ] || fail "flags lost: $out"
    ;;

bad-file)
    printf 'not an image at all' >"$tmp/garbage.tif"
    : >"$tmp/empty.png"
    for f in garbage.tif empty.png missing.tif; do
        run info "$tmp/$f"
        expect_rc 1 "info $f"
        expect_in "$tmp/$f" "$err"
        run quantize "$tmp/$f" "$tmp/out.tif"
        expect_rc 1 "quantize $f"
    done
    run info "$tmp/file.bmp"
    expect_rc 1 "an unknown extension"
    expect_files "$tmp" garbage.tif empty.png
    need_demo
    run quantize "$demo/map.png" "$tmp/out.jpg"
    expect_rc 1 "writing JPEG"
    expect_in "read only" "$err"
    run quantize "$demo/map.png" "$tmp/no/such/dir/out.tif"
    expect_rc 1 "writing into a missing folder"
    run clean-colour "$demo/map.png" "$tmp/out.tif"
    expect_rc 1 "clean-colour on an RGB image"
    expect_in "not a colour-table image" "$err"
    run smooth "$demo/gray.png" "$tmp/out.tif" --band 3
    expect_rc 1 "a band that does not exist"
    expect_files "$tmp" garbage.tif empty.png
    ;;

stop)
    # A stop signal already pending when the command starts (a Ctrl-C pressed
    # before it was ready): the operation stops at its first line, or the
    # write at its start: exit 130 (143 for SIGTERM), the library's failure
    # text, and no output file of any kind.
    need_demo
    for cmd in "quantize $demo/map.png $tmp/q.tif" "clean-binary $demo/ink-binary.tif $tmp/c.tif" \
        "segment $demo/map.png $tmp/s.png -t $demo/ink.tem -l 1" "smooth $demo/gray.png $tmp/s.tif" \
        "gray $demo/map.png $tmp/g.png" "clean-colour $demo/quantized.png $tmp/cc.png" \
        "histogram $demo/map.png" "census $demo/quantized.png" "convert $demo/map.png $tmp/m.tif"; do
        # shellcheck disable=SC2086
        out=$(with_pending_signal INT "$rvprep" $cmd 2>"$errfile")
        rc=$?
        err=$(cat "$errfile")
        expect_rc 130 "$cmd (stopped)"
        expect_in "stopped by the user" "$err"
        expect_files "$tmp"
    done
    out=$(with_pending_signal INT "$rvprep" quantize "$demo/map.png" "$tmp/q.tif" 2>&1)
    expect_in "[error] 颜色量化失败!" "$out"
    out=$(with_pending_signal TERM "$rvprep" quantize "$demo/map.png" "$tmp/q.tif" 2>&1)
    rc=$?
    expect_rc 143 "quantize stopped by SIGTERM"
    expect_in "[error] 颜色量化失败!" "$out"
    expect_files "$tmp"
    # A Ctrl-C the parent ignores stays ignored, as for a background job.
    out=$( (trap '' INT; with_pending_signal INT "$rvprep" quantize "$demo/map.png" "$tmp/q.tif") 2>&1)
    rc=$?
    expect_rc 0 "quantize with SIGINT ignored"
    expect_files "$tmp" q.tif
    ;;

sigint)
    # A real Ctrl-C while a long job runs (the shell would ignore SIGINT in
    # a background job; the wrapper gives it its default back).
    perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' "$rvprep" demo "$tmp/big" --size 3000 >/dev/null 2>"$errfile" &
    pid=$!
    sleep 0.5
    kill -INT "$pid"
    wait "$pid"
    rc=$?
    err=$(cat "$errfile")
    expect_rc 130 "demo interrupted by SIGINT"
    expect_in "stopped by the user" "$err"
    if ls "$tmp/big" | grep -q tmp; then fail "a temporary file was left: $(ls "$tmp/big")"; fi
    ;;

question)
    # The binary question: Cancel without a terminal, OK with --assume-binary.
    need_demo
    run clean-binary "$demo/ink-binary.png" "$tmp/c.tif" </dev/null
    expect_rc 1 "clean-binary of a band not marked binary"
    expect_in "[warning] 波段信息指示该图像不是二值图." "$err"
    expect_in "answered Cancel" "$err"
    expect_in "cancelled" "$err"
    expect_files "$tmp"
    run deburr "$demo/ink-binary.png" "$tmp/d.tif" --assume-binary </dev/null
    expect_rc 0 "deburr --assume-binary"
    expect_in "answered OK" "$err"
    expect_in "[info] 文件保存到：" "$err"
    run info "$tmp/d.tif"
    expect_in "binary (bands-info code 0)" "$out"
    # On a terminal the question is asked there: "o" answers OK, anything
    # else Cancel.
    if command -v script >/dev/null; then
        for answer in o n; do
            printf '%s\n' "$answer" | script -qec "'$rvprep' clean-binary '$demo/ink-binary.png' '$tmp/t-$answer.tif'" \
                /dev/null >"$errfile" 2>&1
            rc=$?
            err=$(cat "$errfile")
            expect_in "OK or Cancel?" "$err"
            if [ "$answer" = o ]; then
                expect_rc 0 "clean-binary answered OK on a terminal"
                [ -s "$tmp/t-o.tif" ] || fail "OK on a terminal wrote nothing"
            else
                expect_rc 1 "clean-binary answered Cancel on a terminal"
                [ ! -e "$tmp/t-n.tif" ] || fail "Cancel on a terminal wrote a file"
            fi
        done
        rm -f "$tmp/t-o.tif"
    fi
    # A band marked binary asks nothing.
    run clean-binary "$demo/ink-binary.tif" "$tmp/e.tif" </dev/null
    expect_rc 0 "clean-binary of a binary band"
    if grep -qF "[warning]" <<<"$err"; then fail "a question was asked for a binary band: $err"; fi
    ;;

template)
    need_demo
    run template show "$demo/ink.tem"
    expect_rc 0 template show
    echo "$out" >"$tmp/a.json"
    [ "$(json "$out" 'len(j["layers"]), j["layers"][1]["parent"], j["layers"][1]["conditions"][0]["space"]')" = "2 1 hsv" ] ||
        fail "template show: $out"
    run template build "$tmp/a.json" "$tmp/b.tem"
    expect_rc 0 template build
    cmp -s "$demo/ink.tem" "$tmp/b.tem" || fail "ink.tem -> JSON -> .tem changed the file"
    # Every field, odd values included: a text that is not UTF-8, numbers
    # whose bytes hold 0x0A and 0x0D, an outside flag other than 1, ranges
    # the wrong way round, a layer without conditions.
    cat >"$tmp/odd.json" <<'EOF'
{"layers": [
  {"name_hex": "c4e3bac30a0d", "number": 10, "parent": 0, "user_data": 26,
   "conditions": [{"space": "xyy", "channel": 1, "outside": 7, "range": [6.5, -1e-300]},
                  {"space": "luv", "channel": 2, "outside": 0, "range": [0.1, 0.30000000000000004]}]},
  {"name": "kein Text", "number": 11, "parent": 1, "user_data": -2147483648, "conditions": []}
]}
EOF
    run template build "$tmp/odd.json" "$tmp/odd.tem"
    expect_rc 0 "template build odd.json"
    run template show "$tmp/odd.tem"
    expect_rc 0 "template show odd.tem"
    a=$(python3 -c "import json; print(json.dumps(json.load(open('$tmp/odd.json')), sort_keys=True))")
    b=$(json "$out" 'json.dumps(j, sort_keys=True)')
    [ "$a" = "$b" ] || fail "odd.json changed on its way through a template:
$a
$b"
    run template show "$demo/map.png"
    expect_rc 1 "template show of a non-template"
    printf '{"layers": [{"conditions": [{"space": "cmyk", "range": [0, 1]}]}]}' >"$tmp/bad.json"
    run template build "$tmp/bad.json" "$tmp/bad.tem"
    expect_rc 1 "an unknown colour space name"
    expect_in "cmyk" "$err"
    [ ! -e "$tmp/bad.tem" ] || fail "a refused template was written"
    # Values no template can mean are refused with the field named, and
    # nothing is written.
    while IFS='|' read -r layers message; do
        printf '{"layers": %s}' "$layers" >"$tmp/bad.json"
        run template build "$tmp/bad.json" "$tmp/bad.tem"
        expect_rc 1 "template build of $layers"
        expect_in "$message" "$err"
        [ ! -e "$tmp/bad.tem" ] || fail "a refused template was written: $layers"
    done <<'CASES'
[{"conditions": [{"space": "hsv", "channel": 99, "range": [0, 1]}]}]|layers[0]: conditions[0].channel is 0 to 2; not 99
[{"conditions": [{"space": "hsv", "channel": -5, "range": [0, 1]}]}]|conditions[0].channel is 0 to 2; not -5
[{"conditions": [{"space": "hsv", "channel": 2147483647, "range": [0, 1]}]}]|conditions[0].channel is 0 to 2; not 2147483647
[{"conditions": [{"space": 99, "channel": 0, "range": [0, 1]}]}]|conditions[0].space is -1 to 9; not 99
[{"conditions": [{"space": -2, "channel": 0, "range": [0, 1]}]}]|conditions[0].space is -1 to 9; not -2
[{"conditions": [{"space": "gray", "channel": 1, "range": [0, 1]}]}]|conditions[0].channel is 0 to 0; not 1
[{"name": "ink", "conditions": [{"space": "hsv", "channel": 3.7, "range": [0, 1]}]}]|layers[0] ("ink"): conditions[0].channel takes a whole number; not 3.7
[{"name": "ink", "number": 1.5}]|layers[0] ("ink"): number takes a whole number; not 1.5
[{"name": "a"}, 7]|layers[1] is not an object
[{"conditions": [5]}]|conditions[0] is not an object
[{"name": "a", "number": 1, "parent": 2}, {"name": "b", "number": 2, "parent": 1}]|layers[0] ("a"): parent 2 is above the layer's number 1
[{"name": "a", "number": 5, "parent": 3}]|parent 3 names no layer
[{"conditions": [{"space": "hsv", "chanel": 1, "range": [0, 1]}]}]|conditions[0].chanel is not a field of a template
[{"conditions": [{"space": "hsv", "range": [0]}]}]|conditions[0].range is two numbers
CASES
    ;;

operations)
    # The main path of each operation, checked on its output.
    need_demo
    run segment "$demo/map.tif" "$tmp/s.tif" -t "$demo/ink.tem" -l 1
    expect_rc 0 segment
    run info "$tmp/s.tif" --json
    [ "$(json "$out" 'j["kind"], j["bands"], len(j["control_points"])')" = "rgb 3 4" ] || fail "segment output: $out"
    run segment "$demo/quantized.png" "$tmp/s.png" -t "$demo/ink.tem" -l 1 --lut
    expect_rc 0 "segment --lut"
    run census "$tmp/s.png" --json
    # Every rejected colour maps to the first rejected entry, which is white.
    [ "$(json "$out" '[e["rgb"] for e in j["entries"]].count([255,255,255])')" = 1 ] || fail "segment --lut: $out"
    run segment "$demo/map.png" "$tmp/s.png" -t "$demo/ink.tem" -l 5
    expect_rc 1 "a layer that does not exist"
    run segment "$demo/gray.png" "$tmp/refused.png" -t "$demo/ink.tem" -l 1
    expect_rc 1 "segment of a gray band"
    expect_in "no colour to read" "$err"
    [ ! -e "$tmp/refused.png" ] || fail "a refused segmentation wrote a file"
    run quantize "$demo/map.png" "$tmp/q.tif" --bits 3
    expect_rc 0 quantize
    run census "$tmp/q.tif" --json
    [ "$(json "$out" 'j["colours"] <= 8 and j["table_size"] == 256')" = True ] || fail "quantize --bits 3: $out"
    run census "$tmp/q.tif" --rect 0,0,2,2 --json
    [ "$(json "$out" 'sum(e["cells"] for e in j["entries"])')" = 4 ] || fail "census of a 2 x 2 rectangle: $out"
    run gray "$demo/quantized.png" "$tmp/g.png"
    expect_rc 0 "gray of a colour-table image"
    run histogram "$tmp/g.png" --json --rect 0,0,10,10 --background 300
    expect_rc 0 "histogram of a band"
    [ "$(json "$out" 'j["channels"][0]["area"], sum(j["channels"][0]["counts"])')" = "100 100" ] ||
        fail "band histogram of 10 x 10 cells: $out"
    run histogram "$demo/map.png" --space hsv --json
    [ "$(json "$out" 'len(j["channels"]), j["channels"][0]["bins"]')" = "3 256" ] || fail "hsv histogram: $out"
    run histogram "$demo/map.png" --svg "$tmp/h.svg"
    grep -q "<line" "$tmp/h.svg" || fail "the histogram SVG draws no bars"
    run smooth "$demo/gray.png" "$tmp/m.tif" --neighbours 4 --float
    expect_rc 0 "smooth --float"
    run info "$tmp/m.tif" --json
    [ "$(json "$out" 'j["cell_type_name"]')" = float32 ] || fail "smooth --float: $out"
    run colour 255,255,255 --space hls --json
    [ "$(json "$out" 'j["hls"]["H"], j["hls"]["L"], j["hls"]["S"]')" = "0.0 255.0 0.0" ] || fail "colour: $out"
    run colour 0,0,0 --json
    [ "$(json "$out" 'j["luv"]["L*"], len(j)')" = "-16.0 11" ] || fail "colour in every space: $out"
    run clean-colour "$demo/quantized.png" "$tmp/cc.rvx"
    expect_rc 0 clean-colour
    expect_in "[info] 文件保存到：" "$err"
    ;;

checks)
    # Rectangles inside, crossing and outside the image (200 x 150): inside
    # counts every cell; crossing or outside is a usage error naming the
    # image's size, unless --clip cuts it to the image and says so.
    need_demo
    for cmd in "histogram $demo/gray.png" "census $demo/quantized.png"; do
        # shellcheck disable=SC2086
        run $cmd --rect 190,140,200,150 --json
        expect_rc 0 "$cmd, a rectangle inside"
        [ "$(json "$out" 'j.get("counted", j.get("channels", [{}])[0].get("counted"))')" = 100 ] ||
            fail "$cmd: a 10 x 10 rectangle did not count 100 cells: $out"
        for rect in 190,140,210,160 -5,0,10,10 0,0,5000,5000; do
            # shellcheck disable=SC2086
            run $cmd --rect $rect
            expect_rc 2 "$cmd --rect $rect"
            expect_in "leaves the image (the image is 200 x 150 cells" "$err"
        done
        # shellcheck disable=SC2086
        run $cmd --rect 190,140,210,160 --clip --json
        expect_rc 0 "$cmd --clip"
        expect_in "clipped to 190,140,200,150" "$err"
        [ "$(json "$out" 'j.get("counted", j.get("channels", [{}])[0].get("counted"))')" = 100 ] ||
            fail "$cmd --clip did not count the 100 cells inside: $out"
        # shellcheck disable=SC2086
        run $cmd --rect 300,300,400,400 --clip
        expect_rc 2 "$cmd, a rectangle wholly outside"
        expect_in "wholly outside" "$err"
        # shellcheck disable=SC2086
        run $cmd --rect 10,10,10,20
        expect_rc 2 "$cmd, an empty rectangle"
        expect_in "holds no cell" "$err"
    done
    # Bands are labelled once, and the cells counted stand beside the area.
    run histogram "$demo/gray.png" --rect 0,0,10,10
    expect_in "band 0: 256 bins of 1 from 0; 100 cells counted, area 100" "$out"
    # Colour components outside 0 to 255 are refused.
    for c in 300,0,0 0,-1,0 0,0,255.5; do
        run colour "$c"
        expect_rc 2 "colour $c"
        expect_in "each number is 0 to 255" "$err"
    done
    run colour 0,0,255
    expect_rc 0 "colour 0,0,255"
    ;;

*)
    fail "unknown case"
    ;;
esac
exit 0

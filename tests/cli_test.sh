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

fail_label=$case_name
# shellcheck source=shell_helpers.sh
source "$(dirname "$0")/shell_helpers.sh"

# Runs rvprep with SIGINT at its default and sends it COUNT Ctrl-Cs, GAP_MS
# apart, the first as soon as rvprep handles SIGINT (before it has read its
# input); stderr goes to $errfile. Prints the exit status (negative: the
# signal that ended the process).
ctrl_c() {  # ctrl_c COUNT GAP_MS ARGS...
    python3 - "$@" 2>"$errfile" <<EOF
import os, signal, subprocess, sys, time
count, gap, argv = int(sys.argv[1]), float(sys.argv[2]) / 1000, ["$rvprep"] + sys.argv[3:]
exe = os.path.realpath(argv[0])
p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
def handled():
    try:
        if os.path.realpath('/proc/%d/exe' % p.pid) != exe:
            return False
        with open('/proc/%d/status' % p.pid) as f:
            caught = next(line for line in f if line.startswith('SigCgt:')).split()[1]
        return int(caught, 16) & (1 << (signal.SIGINT - 1)) != 0
    except (OSError, StopIteration):
        return False
while p.poll() is None and not handled():
    pass
for k in range(count):
    if k:
        time.sleep(gap)
    if p.poll() is None:
        os.kill(p.pid, signal.SIGINT)
print(p.wait())
EOF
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

case_folder "case-$case_name"

# Runs a command with SIG already pending: blocked, sent, and kept pending
# across exec, so that it arrives as soon as the command takes it.
with_pending_signal() {  # with_pending_signal SIG COMMAND...
    perl -MPOSIX -e 'my $s = shift; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(POSIX->can("SIG$s")->()))
        or die "sigprocmask: $!"; kill $s, $$; exec @ARGV or die "exec: $!"' "$@"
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
    # An SVG shown through <img> loads no image of its own: the page itself
    # must put the map under the vectors.
    grep -q '<img src="ink-vectors.svg"[^>]*url(map.png)' "$demo/index.html" ||
        fail "index.html shows the vectors without the map under them"
    ;;

help)
    run --help
    expect_rc 0 --help
    expect_in "Example" "$out"
    for sub in info convert colour segment "template show" "template build" clean-binary deburr clean-colour \
        quantize gray smooth histogram census demo binarize run; do
        # shellcheck disable=SC2086
        run $sub --help
        expect_rc 0 "$sub --help"
        expect_in "Example:" "$out"
        # A list's value name is marked as a list once ("PATH ...").
        ! grep -q '\.\.\. \.\.\.' <<<"$out" || fail "$sub --help marks a list twice: $(grep '\.\.\. \.\.\.' <<<"$out")"
    done
    run info --help
    expect_in "input PATH ... REQUIRED" "$out"
    ;;

examples)
    # Every example in the help texts runs, from a folder holding the demo's output.
    need_demo index.html
    cd "$tmp" && ln -s "$demo" demo-output
    examples=$(for sub in info convert colour segment "template show" "template build" clean-binary deburr \
        clean-colour quantize gray smooth histogram census binarize run; do
        # shellcheck disable=SC2086
        "$rvprep" $sub --help | sed -n '/^Example:/{n;p}'
    done)
    [ "$(wc -l <<<"$examples")" -ge 16 ] || fail "fewer examples than subcommands:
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
    need_demo index.html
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
    # A band read as a colour table without one gets a gray ramp: entry v is
    # (v, v, v) for 8-bit cells, v / 256 truncated for 16-bit cells.
    png "$tmp/ramp.png" gray "0 7 200 255"
    run convert "$tmp/ramp.png" "$tmp/ramp.rvx" --kind lut
    expect_rc 0 "convert --kind lut of an 8-bit band"
    [ "$(rvx table "$tmp/ramp.rvx" 0 7 200 255)" = "0,0,0 7,7,7 200,200,200 255,255,255" ] ||
        fail "the 8-bit gray ramp: $(rvx table "$tmp/ramp.rvx" 0 7 200 255)"
    png "$tmp/ramp16.png" gray16 "0 1000 65535"
    run convert "$tmp/ramp16.png" "$tmp/ramp16.rvx" --kind lut
    expect_rc 0 "convert --kind lut of a 16-bit band"
    # 1000 / 256 = 3.9, 65535 / 256 = 255.99
    [ "$(rvx table "$tmp/ramp16.rvx" 0 1000 65535)" = "0,0,0 3,3,3 255,255,255" ] ||
        fail "the 16-bit gray ramp: $(rvx table "$tmp/ramp16.rvx" 0 1000 65535)"
    ;;

roundtrip)
    # .rvx -> GeoTIFF -> .rvx gives the same bytes: cells, bands, kind,
    # colour table and control points with their on/off flags all survive.
    need_demo index.html
    for src in map.tif quantized.png ink-binary.tif smooth.png; do
        run convert "$demo/$src" "$tmp/a.rvx"
        expect_rc 0 convert "$src"
        run convert "$tmp/a.rvx" "$tmp/b.tif"
        expect_rc 0 convert a.rvx b.tif
        run convert "$tmp/b.tif" "$tmp/c.rvx"
        expect_rc 0 convert b.tif c.rvx
        cmp -s "$tmp/a.rvx" "$tmp/c.rvx" || fail "$src changed on its way through GeoTIFF"
        run convert "$tmp/a.rvx" "$tmp/d.png"
        expect_rc 0 convert a.rvx d.png
        run convert "$tmp/d.png" "$tmp/e.rvx"
        expect_rc 0 convert d.png e.rvx
        run info "$tmp/e.rvx" --json
        expect_rc 0 info e.rvx
        e=$(json "$out" 'j["kind"], j["colour_table_entries"]')
        run info "$tmp/a.rvx" --json
        expect_rc 0 info a.rvx
        a=$(json "$out" 'j["kind"], j["colour_table_entries"]')
        # PNG keeps cells and colour tables; a binary band comes back as gray.
        if [ "$src" = ink-binary.tif ]; then
            [ "$a -> $e" = "binary 0 -> gray 0" ] || fail "$src through PNG: $a became $e, not gray 0"
        else
            [ "$a" = "$e" ] || fail "$src through PNG: $a became $e"
        fi
        rm -f "$tmp"/*
    done
    # Control points with an off flag: the demo's four points are all on, so
    # the second one is turned off in an .rvx copy first.
    run convert "$demo/map.tif" "$tmp/p.rvx"
    expect_rc 0 convert map.tif p.rvx
    rvx set-flag "$tmp/p.rvx" 2 0
    run convert "$tmp/p.rvx" "$tmp/p.tif"
    expect_rc 0 convert p.rvx p.tif
    run info "$tmp/p.tif" --json
    expect_rc 0 info p.tif
    [ "$(json "$out" '[p["on"] for p in j["control_points"]]')" = "[1, 0, 1, 1]" ] || fail "flags lost: $out"
    run convert "$tmp/p.tif" "$tmp/q.rvx"
    expect_rc 0 convert p.tif q.rvx
    cmp -s "$tmp/p.rvx" "$tmp/q.rvx" || fail "an off flag changed the file on its way through GeoTIFF"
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
    need_demo index.html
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
    need_demo index.html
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
    # The library's failure text, in English by default and in its original
    # Chinese with LANG=zh_* or --lang zh.
    out=$(with_pending_signal INT "$rvprep" quantize "$demo/map.png" "$tmp/q.tif" 2>&1)
    expect_in "[error] Colour quantization failed!" "$out"
    out=$(LANG=zh_CN.UTF-8 with_pending_signal INT "$rvprep" quantize "$demo/map.png" "$tmp/q.tif" 2>&1)
    expect_in "[error] 颜色量化失败!" "$out"
    out=$(LANG=zh_CN.UTF-8 with_pending_signal INT "$rvprep" --lang en quantize "$demo/map.png" "$tmp/q.tif" 2>&1)
    expect_in "[error] Colour quantization failed!" "$out"
    out=$(with_pending_signal TERM "$rvprep" quantize "$demo/map.png" "$tmp/q.tif" 2>&1)
    rc=$?
    expect_rc 143 "quantize stopped by SIGTERM"
    expect_in "[error] Colour quantization failed!" "$out"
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
    # A 4000 x 4000 gray band, so that reading it takes a while.
    python3 - "$tmp/wide.png" <<'EOF'
import struct, sys, zlib
w = h = 4000
row = b'\0' + bytes((x * 7) & 255 for x in range(w))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) +
                              chunk(b'IDAT', zlib.compress(row * h, 1)) + chunk(b'IEND', b''))
EOF
    mkdir "$tmp/out"
    # Ctrl-C before the progress bar opens is kept: the operation stops as
    # soon as its display opens.
    rc=$(ctrl_c 1 0 smooth "$tmp/wide.png" "$tmp/out/s.tif")
    err=$(cat "$errfile")
    expect_rc 130 "Ctrl-C before the progress bar opened"
    expect_in "stopped by the user" "$err"
    expect_files "$tmp/out"
    # A second Ctrl-C ends the process at once, before the operation gets
    # as far as a stop of its own.
    # On a loaded machine the second signal may come only after the first
    # has already stopped the operation; a few tries tell that apart from a
    # second Ctrl-C that is merely remembered, which never ends it at once.
    for attempt in 1 2 3 4; do
        rc=$(ctrl_c 2 1 smooth "$tmp/wide.png" "$tmp/out/s.tif")
        err=$(cat "$errfile")
        [ "$rc" = -2 ] || [ "$rc" = 130 ] || fail "a second Ctrl-C gave exit status $rc
stderr: $err"
        expect_files "$tmp/out"
        grep -qF "stopped by the user" <<<"$err" || break
        [ "$attempt" = 4 ] && fail "the operation went on after a second Ctrl-C: $err"
    done
    ;;

question)
    # The binary question: Cancel without a terminal, OK with --assume-binary.
    need_demo index.html
    run clean-binary "$demo/ink-binary.png" "$tmp/c.tif" </dev/null
    expect_rc 1 "clean-binary of a band not marked binary"
    expect_in "[warning] The band information says this image is not binary." "$err"
    expect_in "answered Cancel" "$err"
    expect_in "cancelled" "$err"
    expect_files "$tmp"
    run deburr "$demo/ink-binary.png" "$tmp/d.tif" --assume-binary </dev/null
    expect_rc 0 "deburr --assume-binary"
    expect_in "answered OK" "$err"
    expect_in "[info] File saved to:" "$err"
    run deburr "$demo/ink-binary.png" "$tmp/d.tif" --assume-binary --lang zh </dev/null
    expect_in "[warning] 波段信息指示该图像不是二值图." "$err"
    expect_in "[info] 文件保存到：" "$err"
    run info "$tmp/d.tif"
    expect_in "binary (bands-info code 0)" "$out"
    # On a terminal the question is asked there: "o" answers OK, anything
    # else Cancel.
    if command -v script >/dev/null; then
        # y, o and Enter answer OK; anything else Cancel. The question is
        # asked in the chosen language.
        for answer in o y "" n; do
            name=t-${answer:-enter}
            printf '%s\n' "$answer" | script -qec "'$rvprep' clean-binary '$demo/ink-binary.png' '$tmp/$name.tif'" \
                /dev/null >"$errfile" 2>&1
            rc=$?
            err=$(cat "$errfile")
            expect_in "The band information says this image is not binary." "$err"
            expect_in "OK or Cancel?" "$err"
            if [ "$answer" != n ]; then
                expect_rc 0 "clean-binary answered '$answer' on a terminal"
                [ -s "$tmp/$name.tif" ] || fail "'$answer' on a terminal wrote nothing"
            else
                expect_rc 1 "clean-binary answered Cancel on a terminal"
                [ ! -e "$tmp/$name.tif" ] || fail "Cancel on a terminal wrote a file"
                expect_in "cancelled at the question" "$err"
            fi
            rm -f "$tmp/$name.tif"
        done
        printf 'n\n' | LANG=zh_CN.UTF-8 script -qec "'$rvprep' clean-binary '$demo/ink-binary.png' '$tmp/zh.tif'" \
            /dev/null >"$errfile" 2>&1
        err=$(cat "$errfile")
        expect_in "波段信息指示该图像不是二值图." "$err"
        expect_in "确认还是取消？" "$err"
        [ ! -e "$tmp/zh.tif" ] || fail "Cancel in Chinese wrote a file"
    fi
    # A band marked binary asks nothing.
    run clean-binary "$demo/ink-binary.tif" "$tmp/e.tif" </dev/null
    expect_rc 0 "clean-binary of a binary band"
    if grep -qF "[warning]" <<<"$err"; then fail "a question was asked for a binary band: $err"; fi
    ;;

template)
    need_demo index.html
    run template show "$demo/ink.tem"
    expect_rc 0 template show
    echo "$out" >"$tmp/a.json"
    [ "$(json "$out" 'len(j["layers"]), j["layers"][1]["parent"], j["layers"][1]["conditions"][0]["space"]')" = "2 1 hsv" ] ||
        fail "template show: $out"
    run template show "$demo/ink.tem" -o "$tmp/o.json"
    expect_rc 0 template show -o
    [ -z "$out" ] || fail "template show -o also printed: $out"
    [ "$(cat "$tmp/o.json")" = "$(cat "$tmp/a.json")" ] || fail "template show -o wrote: $(cat "$tmp/o.json")"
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
    # A damaged template is refused with the library's warning, in English
    # by default and in Chinese when asked.
    damaged="$(dirname "$0")/data/seg_tem/refused-huge-layer-count.tem"
    run template show "$damaged"
    expect_rc 1 "template show of a damaged template"
    expect_in "[warning] The template file's data is damaged." "$err"
    run template show "$damaged" --lang zh
    expect_in "[warning] 模板文件数据错误。" "$err"
    run --lang fr template show "$damaged"
    expect_rc 2 "--lang fr"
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
    need_demo index.html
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
    expect_in "[info] File saved to:" "$err"

    # The options that choose what is read, on images small enough to work
    # out by hand.
    png "$tmp/c.png" rgb "10,10,0 20,10,0 30,20,0 40,255,0" "50,200,0 60,16,0 70,15,0 80,31,0"
    # Band 1 holds 10 10 20 255 200 16 15 31; 255 is the background.
    run histogram "$tmp/c.png" --space band --band 1 --json
    expect_rc 0 "histogram --space band"
    [ "$(json "$out" 'len(j["channels"]), [(i, n) for i, n in enumerate(j["channels"][0]["counts"]) if n]')" = \
        "1 [(10, 2), (15, 1), (16, 1), (20, 1), (31, 1), (200, 1)]" ] || fail "histogram --space band: $out"
    # Bins of 16 over 0 to 255: trunc(255 / 16 + 1) = 16 bins; 10, 10, 15 in
    # bin 0, 16, 20, 31 in bin 1, 200 in bin trunc(12.5) = 12.
    run histogram "$tmp/c.png" --space band --band 1 --bin-width 16 --json
    expect_rc 0 "histogram --bin-width"
    [ "$(json "$out" 'j["channels"][0]["bins"], [(i, n) for i, n in enumerate(j["channels"][0]["counts"]) if n]')" = \
        "16 [(0, 3), (1, 3), (12, 1)]" ] || fail "histogram --bin-width 16: $out"
    # One layer, R from 100 and B from 100, over red, magenta, blue and
    # black: both conditions keep magenta only, the first alone red and
    # magenta; with the bands read as B,G,R the first keeps magenta and blue,
    # written as read (blue read as R,G,B = 200,0,0). The rest turns white.
    png "$tmp/s.png" rgb "200,0,0 200,0,200 0,0,200 0,0,0"
    cat >"$tmp/rb.json" <<'EOF'
{"layers": [{"name": "red and blue", "number": 1, "parent": 0, "user_data": 0,
  "conditions": [{"space": "rgb", "channel": 0, "outside": 0, "range": [100, 255]},
                 {"space": "rgb", "channel": 2, "outside": 0, "range": [100, 255]}]}]}
EOF
    run template build "$tmp/rb.json" "$tmp/rb.tem"
    expect_rc 0 "template build rb.json"
    for args in ":255 200 255 255 | 255 0 255 255 | 255 200 255 255" \
        "-n 1:200 200 255 255 | 0 0 255 255 | 0 200 255 255" \
        "-n 1 --bands 2,1,0:255 200 200 255 | 255 0 0 255 | 255 200 0 255"; do
        # shellcheck disable=SC2086
        run segment "$tmp/s.png" "$tmp/s.rvx" -t "$tmp/rb.tem" -l 0 ${args%%:*}
        expect_rc 0 "segment ${args%%:*}"
        [ "$(rvx cells "$tmp/s.rvx")" = "${args#*:}" ] || fail "segment ${args%%:*}: $(rvx cells "$tmp/s.rvx")"
    done
    # Bands read as B,G,R: the palette holds the colours swapped.
    png "$tmp/q.png" rgb "255,0,0 0,0,255 100,50,200"
    run quantize "$tmp/q.png" "$tmp/q.rvx" --bits 3 --bands 2,1,0
    expect_rc 0 "quantize --bands"
    # shellcheck disable=SC2046
    [ "$(rvx table "$tmp/q.rvx" $(rvx cells "$tmp/q.rvx"))" = "0,0,255 255,0,0 200,50,100" ] ||
        fail "quantize --bands 2,1,0: cells $(rvx cells "$tmp/q.rvx")"
    # 0.3 R + 0.59 G + 0.11 B truncated: 76.5, 28.05, 81.5 read as R,G,B;
    # 28.05, 76.5, 100.5 read as B,G,R.
    run gray "$tmp/q.png" "$tmp/g.rvx"
    expect_rc 0 gray
    [ "$(rvx cells "$tmp/g.rvx")" = "76 28 81" ] || fail "gray: $(rvx cells "$tmp/g.rvx")"
    run gray "$tmp/q.png" "$tmp/g.rvx" --bands 2,1,0
    expect_rc 0 "gray --bands"
    [ "$(rvx cells "$tmp/g.rvx")" = "28 76 100" ] || fail "gray --bands 2,1,0: $(rvx cells "$tmp/g.rvx")"
    ;;

checks)
    # Rectangles inside, crossing and outside the image (200 x 150): inside
    # counts every cell; crossing or outside is a usage error naming the
    # image's size, unless --clip cuts it to the image and says so.
    need_demo index.html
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
    # Refusals say what the input is, what the operation needs and the
    # option that helps; none reads as a stop or a write error.
    while IFS='|' read -r cmd message; do
        # shellcheck disable=SC2086
        run $cmd "$tmp/refused.tif"
        expect_rc 1 "$cmd"
        expect_in "$message" "$err"
        case "$err" in *"Stopped by the user"* | *"could not be written"*) fail "$cmd reads as a stop: $err" ;; esac
        [ ! -e "$tmp/refused.tif" ] || fail "$cmd wrote a file"
    done <<CASES
quantize $demo/gray.png|gray.png has no colour to read (it is gray with 1 band); quantize needs an rgb, multi or lut image: read three bands with --kind rgb or --kind multi (choose them with --bands), or a one-band image with --kind lut
quantize $demo/ink-binary.tif|ink-binary.tif has no colour to read (it is binary with 1 band)
clean-colour $demo/map.png|map.png is not a colour-table image (it is rgb with 3 bands); clean-colour needs one band of colour-table indices: quantize it first
smooth $demo/gray.png --band 2|band 2 does not exist (the image has 1 band, band 0)
gray $demo/map.png --bands 0,1,5|band 5 does not exist (the image has 3 bands, 0 to 2)
CASES
    run quantize "$demo/gray.png" "$tmp/q.tif" --kind multi --bands 0,-1,-1
    expect_rc 0 "quantize of a gray band read as multi, as the refusal suggests"
    ;;

masks)
    need_demo index.html
    # segment --mask: one binary band, 255 where kept, 0 elsewhere, the same
    # cells as the white / non-white of the RGB result.
    run segment "$demo/map.tif" "$tmp/mask.tif" -t "$demo/ink.tem" -l 1 --mask
    expect_rc 0 "segment --mask"
    run info "$tmp/mask.tif" --json
    [ "$(json "$out" 'j["kind"], j["bands"], len(j["control_points"])')" = "binary 1 4" ] || fail "the mask: $out"
    run census "$tmp/mask.tif" --kind lut --json
    [ "$(json "$out" '[e["index"] for e in j["entries"]]')" = "[0, 255]" ] || fail "the mask holds other values: $out"
    run segment "$demo/map.tif" "$tmp/rgb.tif" -t "$demo/ink.tem" -l 1
    run binarize "$tmp/rgb.tif" "$tmp/nonwhite.tif"
    expect_rc 0 "binarize of a segmentation result"
    cmp -s "$tmp/mask.tif" "$tmp/nonwhite.tif" || fail "segment --mask and binarize of the RGB result differ"
    # A layer that keeps white: its white cells are set in the mask, though
    # the RGB result cannot tell them from rejected cells.
    printf '{"layers": [{"name": "all", "conditions": [{"space": "rgb", "channel": 0, "range": [0, 255]}]}]}' \
        >"$tmp/all.json"
    run template build "$tmp/all.json" "$tmp/all.tem"
    run segment "$demo/ink.png" "$tmp/all.tif" -t "$tmp/all.tem" -l 0 --mask
    expect_rc 0 "segment --mask by a layer that keeps every colour"
    run census "$tmp/all.tif" --kind lut --json
    [ "$(json "$out" '[e["index"] for e in j["entries"]], j["counted"]')" = "[255] 30000" ] ||
        fail "a layer keeping white did not set every cell: $out"
    run segment "$demo/quantized.png" "$tmp/x.tif" -t "$demo/ink.tem" -l 1 --mask --lut
    expect_rc 1 "--mask with --lut"
    expect_in "give one of them" "$err"
    # binarize by threshold, range, Otsu and colour-table entries.
    run binarize "$demo/gray.png" "$tmp/t.tif" --threshold 128
    expect_rc 0 "binarize --threshold"
    run binarize "$demo/gray.png" "$tmp/r.tif" --range 128,255
    cmp -s "$tmp/t.tif" "$tmp/r.tif" || fail "--threshold 128 and --range 128,255 differ on 8-bit cells"
    run binarize "$demo/gray.png" "$tmp/o.tif" --otsu
    expect_rc 0 "binarize --otsu"
    expect_in "Otsu's threshold of band 0" "$err"
    run binarize "$demo/quantized.png" "$tmp/e.tif" --entries 0
    expect_rc 0 "binarize --entries"
    run census "$demo/quantized.png" --json
    n0=$(json "$out" '[e["cells"] for e in j["entries"] if e["index"] == 0][0]')
    run histogram "$tmp/e.tif" --space band --background 0 --json
    [ "$(json "$out" 'j["channels"][0]["counts"][255]')" = "$n0" ] || fail "--entries 0 did not set the $n0 cells of entry 0"
    run binarize "$demo/gray.png" "$tmp/x.tif"
    expect_rc 1 "binarize of a gray band without a rule"
    expect_in "give --threshold, --range, --otsu, --non-white or --entries" "$err"
    run binarize "$demo/gray.png" "$tmp/x.tif" --threshold 3 --otsu
    expect_rc 1 "two rules"
    # A 0/1 band comes out of binary cleaning as 0 and 255 only.
    gdal_translate -q -scale 0 255 0 1 "$demo/ink-binary.png" "$tmp/zero-one.png" || fail "gdal_translate"
    rm -f "$tmp/zero-one.png.aux.xml"
    run clean-binary "$tmp/zero-one.png" "$tmp/c01.tif" --assume-binary
    expect_rc 0 "clean-binary of a 0/1 band"
    run census "$tmp/c01.tif" --kind lut --json
    [ "$(json "$out" '[e["index"] for e in j["entries"]]')" = "[0, 255]" ] || fail "a 0/1 band came out with: $out"
    run clean-binary "$demo/ink-binary.png" "$tmp/c255.tif" --assume-binary
    cmp -s "$tmp/c01.tif" "$tmp/c255.tif" || fail "a 0/1 band and its 0/255 form clean differently"
    # A page whose ink is 0: --ink zero cleans it as the same page with ink
    # 255 would be cleaned, and keeps the ink 0.
    run binarize "$demo/ink-binary.png" "$tmp/inverted.tif" --range 0,0
    for op in clean-binary deburr; do
        run "$op" "$tmp/inverted.tif" "$tmp/$op-ink0.tif" --ink zero
        expect_rc 0 "$op --ink zero"
        run "$op" "$demo/ink-binary.tif" "$tmp/$op-ink255.tif"
        run binarize "$tmp/$op-ink255.tif" "$tmp/$op-back.tif" --range 0,0
        cmp -s "$tmp/$op-ink0.tif" "$tmp/$op-back.tif" || fail "$op --ink zero is not the inverted cleaning"
        run "$op" "$tmp/inverted.tif" "$tmp/$op-wrong.tif"
        if cmp -s "$tmp/$op-ink0.tif" "$tmp/$op-wrong.tif"; then fail "$op: --ink zero changed nothing"; fi
    done
    ;;

pipeline)
    need_demo index.html
    cp "$demo/ink.tem" "$tmp/ink.tem"
    cat >"$tmp/p.json" <<'EOF'
{"description": "the river ink as a clean binary layer",
 "steps": [{"op": "segment", "template": "ink.tem", "layer": 1, "mask": true},
           {"op": "clean-binary"}, {"op": "deburr"}]}
EOF
    # The chain by separate commands and by run gives identical files, each
    # step kept with --keep.
    run segment "$demo/map.tif" "$tmp/1.tif" -t "$demo/ink.tem" -l 1 --mask
    run clean-binary "$tmp/1.tif" "$tmp/2.tif"
    run deburr "$tmp/2.tif" "$tmp/3.tif"
    mkdir "$tmp/keep"
    run run "$tmp/p.json" "$demo/map.tif" "$tmp/run.tif" --keep "$tmp/keep"
    expect_rc 0 "run"
    expect_in "steps[2] (deburr) done" "$err"
    cmp -s "$tmp/3.tif" "$tmp/run.tif" || fail "run and the separate commands differ"
    cmp -s "$tmp/1.tif" "$tmp/keep/01-segment.tif" || fail "the kept segmentation differs"
    cmp -s "$tmp/2.tif" "$tmp/keep/02-clean-binary.tif" || fail "the kept cleaning differs"
    run info "$tmp/run.tif" --json
    [ "$(json "$out" 'len(j["control_points"])')" = 4 ] || fail "the control points were not carried: $out"
    # The schema's errors name the step and the field; nothing is written.
    while IFS='|' read -r text message; do
        printf '%s' "$text" >"$tmp/bad.json"
        run run "$tmp/bad.json" "$demo/map.tif" "$tmp/bad.tif"
        expect_rc 2 "pipeline $text"
        expect_in "$message" "$err"
        [ ! -e "$tmp/bad.tif" ] || fail "a refused pipeline wrote its output: $text"
    done <<'CASES'
{"steps": []}|the pipeline has no steps
[1, 2]|a pipeline is an object with an array "steps"
{"steps": [{"op": "quantize"}], "colour": 1}|"colour" is not a field of a pipeline
{"steps": [{"op": "quantize", "bits": 9}]}|steps[0] (quantize): --bits is 3 to 8; not 9
{"steps": [{"op": "quantize"}, {"op": "smooth", "neighbours": 5}]}|steps[1] (smooth): --neighbours is 4 or 8; not 5
{"steps": [{"op": "quantize", "colours": 4}]}|steps[0] (quantize): quantize has no argument "colours"
{"steps": [{"op": "histogram"}]}|steps[0]: "histogram" is not an operation a pipeline can run
{"steps": [{"bits": 4}]}|steps[0] is not an object with an "op"
{"steps": [{"op": "segment", "layer": 1}]}|steps[0] (segment): --template is required
{"steps": [{"op": "gray", "output": "x.tif"}]}|steps[0] (gray): "output" belongs to the pipeline
{"steps": [{"op": "quantize", "memory": "2G"}]}|steps[0] (quantize): "memory" belongs on the rvprep run command line (--memory)
{"steps": [{"op": "gray"}, {"op": "smooth", "threads": 2}]}|steps[1] (smooth): "threads" belongs on the rvprep run command line (--threads)
{"steps": [{"op": "quantize", "bits": 4.5}]}|steps[0] (quantize): --bits takes a whole number; not 4.5
{"steps": [|is not JSON
CASES
    # A step that refuses its input says which step: gray has no colour to
    # read after binarize.
    printf '{"steps": [{"op": "binarize", "threshold": 100}, {"op": "gray"}]}' >"$tmp/refuse.json"
    run run "$tmp/refuse.json" "$demo/gray.png" "$tmp/refused.tif"
    expect_rc 1 "a step that refuses its input"
    expect_in "steps[1] (gray) refused its input" "$err"
    expect_in "no colour to read (it is binary with 1 band)" "$err"
    [ ! -e "$tmp/refused.tif" ] || fail "a refused step wrote the output"
    # A batch of five inputs with one corrupt: four outputs, exit 1, the
    # corrupt one named; a rerun with --skip-existing writes nothing.
    mkdir "$tmp/in" "$tmp/out"
    for k in 1 2 4 5; do cp "$demo/map.tif" "$tmp/in/sheet$k.tif"; done
    head -c 3000 "$demo/map.tif" >"$tmp/in/sheet3.tif"
    inputs=("$tmp/in/sheet1.tif" "$tmp/in/sheet2.tif" "$tmp/in/sheet3.tif" "$tmp/in/sheet4.tif" "$tmp/in/sheet5.tif")
    run run "$tmp/p.json" "${inputs[@]}" --out-dir "$tmp/out"
    expect_rc 1 "a batch with a corrupt input"
    expect_in "4 written, 0 skipped, 1 failed of 5 inputs; failed: $tmp/in/sheet3.tif" "$err"
    expect_files "$tmp/out" sheet1.tif sheet2.tif sheet4.tif sheet5.tif
    cmp -s "$tmp/out/sheet4.tif" "$tmp/run.tif" || fail "a batch output differs from the single run"
    before=$(stat -c '%Y %i' "$tmp"/out/*)
    sleep 1
    run run "$tmp/p.json" "${inputs[@]}" --out-dir "$tmp/out" --skip-existing
    expect_rc 1 "the rerun (the corrupt input still fails)"
    expect_in "0 written, 4 skipped, 1 failed of 5 inputs" "$err"
    [ "$(stat -c '%Y %i' "$tmp"/out/*)" = "$before" ] || fail "--skip-existing rewrote an output"
    expect_files "$tmp/out" sheet1.tif sheet2.tif sheet4.tif sheet5.tif
    run run "$tmp/p.json" "$demo/map.tif" "$tmp/a.tif" "$tmp/b.tif"
    expect_rc 2 "three files without --out-dir"
    ;;

demo-commands)
    # The command line under each picture of the demo page makes that
    # picture's file again, byte for byte, and the demo's pipeline makes the
    # cells of its last ink picture.
    need_demo index.html
    cp -r "$demo" "$tmp/d"
    cd "$tmp/d" || fail "cd"
    cmds=$(grep -o 'made by <code>[^<]*' index.html | sed 's/made by <code>//')
    [ "$(wc -l <<<"$cmds")" -ge 8 ] || fail "the page shows fewer than 8 command lines: $cmds"
    while read -r line; do
        # shellcheck disable=SC2086
        set -- $line
        shift
        made=$3
        mv "$made" "old-$made"
        run "$@"
        expect_rc 0 "$line"
        cmp -s "$made" "old-$made" || fail "'$line' does not make the demo's $made"
    done <<<"$cmds"
    grep -q "eats\|vanish" index.html || fail "the page does not say what colour cleaning does to text"
    run run pipeline.json map.png ink-layer.png
    expect_rc 0 "the demo's pipeline"
    cmp -s ink-layer.png ink-deburred.png || fail "the demo's pipeline does not make ink-deburred.png"
    ;;

readme)
    # The command lines of the README run as written, in an empty folder.
    readme="$(dirname "$0")/../README.md"
    cmds=$(sed -n '/^## The command/,/^## /p' "$readme" | sed -n '/^```sh$/,/^```$/p' | grep '^rvprep ')
    [ "$(wc -l <<<"$cmds")" -ge 6 ] || fail "fewer command lines than expected in the README:
$cmds"
    cd "$tmp" || fail "cd $tmp"
    while read -r line; do
        # shellcheck disable=SC2086
        set -- ${line%%#*}
        shift
        run "$@"
        expect_rc 0 "$line"
    done <<<"$cmds"
    [ -s hsv.svg ] && [ -s ink-clean.tif ] || fail "the README's commands did not write their files"
    ;;

docs-options)
    # docs/cli.md lists every option of every subcommand as its --help
    # prints it.
    python3 "$(dirname "$0")/../scripts/cli_options.py" "$rvprep" --check || fail "docs/cli.md and the help differ"
    ;;

*)
    fail "unknown case"
    ;;
esac
exit 0

# Helpers of the command's shell suites (cli_test.sh, vector_cli_test.sh,
# gis_test.sh, signals_test.sh). Sourced, not run. A suite sets
#   fail_label  what its failure lines name (suite, case, seed)
#   rvprep      the command under test           (run)
#   work        the folder for the case's files  (case_folder)
#   demo        the demo's output folder         (need_demo)
# before it calls them.

tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    echo "FAIL [$fail_label]: $*" >&2
    exit 1
}

# A fresh folder $tmp and a file $errfile for the command's stderr, both
# under $work and removed when the suite ends: case_folder NAME.
case_folder() {
    mkdir -p "$work"
    tmp=$(mktemp -d "$work/$1-XXXXXX")
    errfile=$(mktemp "$work/stderr-$1-XXXXXX")
    trap 'rm -rf "$tmp" "$errfile"' EXIT
}

need_demo() {  # need_demo FILE: a file the cli.demo case writes into $demo
    [ -f "$demo/$1" ] || fail "the demo output is missing (the demo case runs first)"
}

# Runs rvprep, keeping stdout in $out, stderr in $err and the exit code in $rc.
run() {
    out=$("$rvprep" "$@" 2>"$errfile")
    rc=$?
    err=$(cat "$errfile")
}

expect_rc() {  # expect_rc CODE [WHAT...]
    [ "$rc" -eq "$1" ] || fail "expected exit code $1, got $rc${2:+ for: ${*:2}}
stdout: $out
stderr: $err"
}

expect_in() {  # expect_in TEXT HAYSTACK
    case "$2" in *"$1"*) ;; *) fail "expected to find '$1' in:
$2" ;; esac
}

py() {  # py PYTHON-EXPRESSION-OVER-j < JSON: the values, space-separated
    python3 -c "import json,sys; j=json.load(sys.stdin); print($1)"
}

json() {  # json JSON-TEXT PYTHON-EXPRESSION-OVER-j: the same, of a text
    py "$2" <<<"$1"
}

# Writes a small PNG: png OUT MODE ROW...; MODE gray, gray16 or rgb; each
# row lists its values, R,G,B together for rgb ("255,0,0 0,0,255").
png() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
out, mode, rows = sys.argv[1], sys.argv[2], sys.argv[3:]
data = [[int(v) for v in r.replace(',', ' ').split()] for r in rows]
per_cell = 3 if mode == 'rgb' else 1
depth = 16 if mode == 'gray16' else 8
raw = b''.join(b'\0' + (struct.pack('>%dH' % len(r), *r) if depth == 16 else bytes(r)) for r in data)
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
header = struct.pack('>IIBBBBB', len(data[0]) // per_cell, len(data), depth, 2 if per_cell == 3 else 0, 0, 0, 0)
open(out, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw)) +
                      chunk(b'IEND', b''))
PY
}

# A one-band 8-bit PNG from rows of '#' (255) and '.' (0):
# mask_png OUT ROW..., or mask_png OUT W H for a blank one.
mask_png() {
    local out=$1 row rows=()
    shift
    if [ $# -eq 2 ] && [[ $1$2 =~ ^[0-9]+$ ]]; then
        row=$(printf '0 %.0s' $(seq "$1"))
        for _ in $(seq "$2"); do rows+=("$row"); done
    else
        for row in "$@"; do
            row=${row//\#/255 }
            rows+=("${row//./0 }")
        done
    fi
    png "$out" gray "${rows[@]}"
}

# Reads or changes an .rvx file without rvprep (see rvx_file.py).
rvx() {
    python3 "$tests_dir/rvx_file.py" "$@"
}

# True when the command RVPREP is a sanitizer build. The ldd output is read
# whole: `ldd | grep -q` under pipefail fails at random when grep stops
# reading before ldd has written everything.
sanitized() {
    local libs
    libs=$(ldd "${1:-$rvprep}" 2>/dev/null)
    [[ $libs == *libasan* ]]
}

# For suites that run every check of a case and report them all at the end
# (fault_test.sh, big_images_test.sh): after counting_failures, fail counts
# instead of exiting, and finish_counted ends the case with the count.
counting_failures() {
    failures=0
    fail() {
        echo "FAIL: $*"
        failures=$((failures + 1))
    }
}
finish_counted() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "ok"
}

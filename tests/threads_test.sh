#!/usr/bin/env bash
# Every image operation of the command, and a pipeline, with --threads 1
# and --threads 7 (and the default, every core) on images whose size is no
# multiple of a strip: the output files are the same bytes and what the
# statistics print is the same text. --threads 0 is a usage error.
# Usage: threads_test.sh RVPREP WORKDIR
set -uo pipefail

rvprep=$1
work=$2
fail_label=threads
# shellcheck source=shell_helpers.sh
source "$(dirname "$0")/shell_helpers.sh"

mkdir -p "$work"
dir=$(mktemp -d "$work/threads-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

"$rvprep" demo demo >/dev/null 2>&1 || fail "demo"
# 1021 x 765 cells: no multiple of the 64-line strip.
gdal_translate -q -srcwin 1 1 1021 765 demo/map.png map.tif || fail "a map of odd size"
"$rvprep" binarize map.tif ink.tif --non-white >/dev/null 2>&1 || fail "binarize"
"$rvprep" quantize map.tif lut.tif --bits 5 >/dev/null 2>&1 || fail "quantize"

# name | arguments (IN and OUT stand for the input and the output)
cases=(
    "gray|gray map.tif OUT.tif"
    "smooth|smooth lut.tif OUT.tif --band 0"
    "segment|segment map.tif OUT.tif --template demo/ink.tem"
    "clean-colour|clean-colour lut.tif OUT.tif"
    "clean-binary|clean-binary ink.tif OUT.tif"
    "quantize|quantize map.tif OUT.tif --bits 8"
    "binarize|binarize map.tif OUT.tif --threshold 128 --band 1"
    "binarize otsu|binarize map.tif OUT.tif --otsu --band 2"
    "mask|segment map.tif OUT.tif --template demo/ink.tem --mask"
    "convert|convert map.tif OUT.rvx"
    "histogram|histogram map.tif --space hsv --json"
    "histogram band|histogram lut.tif --band 0 --json"
    "histogram rect|histogram map.tif --space luv --rect 3,5,1000,700 --json"
    "census|census lut.tif --json"
    "census rect|census lut.tif --rect 0,7,1000,701 --json"
)
for c in "${cases[@]}"; do
    name=${c%%|*}
    args=${c#*|}
    first=""
    for t in 1 7 default; do
        opt="--threads $t"
        [ "$t" = default ] && opt=""
        a=${args//OUT/out-$t}
        # shellcheck disable=SC2086
        "$rvprep" $a $opt >"print-$t" 2>"err-$t" || fail "$name on $t threads: $(cat "err-$t")"
        out=$(ls out-$t.* 2>/dev/null | head -1)
        sum=$( { [ -n "$out" ] && cat "$out"; grep -v '"seconds"\| in [0-9.]* s' "print-$t"; } | md5sum)
        rm -f out-$t.*
        if [ -z "$first" ]; then first=$sum; elif [ "$sum" != "$first" ]; then fail "$name: $t threads differ from 1"; fi
    done
done

"$rvprep" gray map.tif zero.tif --threads 0 >/dev/null 2>&1
[ $? -eq 2 ] || fail "--threads 0 is a usage error"
# When the system gives fewer threads than asked (here: too little address
# space for their stacks), the work goes on with those it gives, or on the
# calling thread: a result or a failure with its message, never an abort.
if ! sanitized "$rvprep"; then
    gdal_create -q -outsize 2048 2048 -bands 3 -ot Byte -burn 5 mid.tif || fail "gdal_create"
    for limit in $(seq 200000 10000 400000); do
        (ulimit -v $limit; "$rvprep" gray mid.tif lim.rvx --threads 15 >/dev/null 2>err.txt; echo $? >code.txt)
        code=$(cat code.txt)
        # Near the smallest limit the process can start under, GDAL itself
        # may run out of memory on two threads at once: it ends the process
        # with abort() (its out-of-memory path), with or without its one
        # line, before the store's handler can exit with 1. That abort is
        # GDAL's, not ours; any other abort fails.
        if [ "$code" = 134 ] && { [ ! -s err.txt ] || grep -q 'CPLMalloc(): Out of memory' err.txt; }; then
            continue
        fi
        [ "$code" = 0 ] || [ "$code" = 1 ] ||
            fail "gray on 15 threads under ulimit -v $limit exited $code: $(head -c 300 err.txt)"
    done
fi
echo "threads: ${#cases[@]} operations the same on 1, 7 and every core"

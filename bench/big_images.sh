#!/usr/bin/env bash
# Big images through the command with bounded memory: wall time and peak
# resident memory (/usr/bin/time -v) of quantize, segment, clean-binary,
# gray and histogram on map-like RGB GeoTIFFs (tiled 512 x 512, DEFLATE)
# of growing size, and the digitisation chain segment --mask ->
# clean-binary as one `rvprep run` pipeline (with --two-commands also as the
# two commands one after another, in the same run), all with --memory
# (default 1G). Each line also gives the time per cell (ns), which stays
# flat where the time is linear in the cells.
#
# Usage: bench/big_images.sh [--sizes "4096 16384 32768 65536"] [--chain "32768 65536"]
#                            [--two-commands] [--memory 1G] [--threads N] [--work DIR] [--keep]
# The generated inputs and every output go into DIR (default
# /tmp/rvprep-big) and are removed at the end unless --keep. Check the free
# space first: an input of N x N takes about N^2 / 11 bytes, the scratch
# files of clean-binary 2 N^2 bytes while it runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rvprep=${RVPREP:-$here/build/cli/rvprep}
make_map=${MAKE_BIG_MAP:-$here/build/bench/make_big_map}
sizes="4096 16384 32768"
chain=""
two=0
memory=1G
threads=""
work=/tmp/rvprep-big
keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --sizes) sizes=$2; shift 2 ;;
        --chain) chain=$2; shift 2 ;;
        --two-commands) two=1; shift ;;
        --memory) memory=$2; shift 2 ;;
        --threads) threads="--threads $2"; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$work"
cd "$work"
[ "$keep" = 1 ] || trap 'rm -f "$work"/map-*.tif "$work"/out-*' EXIT

# The river layer of the generated maps: blue, saturated.
cat >river.json <<'EOF'
{"layers": [{"name": "river", "number": 1, "parent": 0, "user_data": 0,
  "conditions": [{"space": "hsv", "channel": 0, "outside": 0, "range": [200, 240]},
                 {"space": "hsv", "channel": 1, "outside": 0, "range": [0.45, 1]}]}]}
EOF
"$rvprep" template build river.json river.tem >/dev/null 2>&1

# measure NAME SIZE COMMAND...: one line "NAME SIZE wall_s peak_MiB ns_per_cell"
measure() {
    local name=$1 size=$2
    shift 2
    local t0=$EPOCHREALTIME
    if ! /usr/bin/time -v "$@" >"out-$name.log" 2>"time-$name.txt"; then
        echo "$name $size failed: $(grep -v '^\s' "time-$name.txt" | tail -3)" >&2
        return 1
    fi
    local t1=$EPOCHREALTIME
    printf '%-14s %6s %9.2f %9.1f %8.3f\n' "$name" "$size" "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')" \
        "$(awk -F': ' '/Maximum resident set size/ {print $2/1024}' "time-$name.txt")" \
        "$(awk -v a="$t0" -v b="$t1" -v n="$size" 'BEGIN{print (b-a)*1e9/(n*n)}')"
}

map_for() {  # map_for N: generates map-N.tif once
    [ -f "map-$1.tif" ] || "$make_map" "map-$1.tif" "$1" "$1"
}

echo "memory budget $memory, ${threads:-default threads}; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %6s %9s %9s %8s\n' operation side wall_s peak_MiB ns_cell
for n in $sizes; do
    map_for "$n"
    opts=(--memory "$memory" $threads)
    measure quantize "$n" "$rvprep" quantize "map-$n.tif" "out-q-$n.tif" --bits 6 "${opts[@]}"
    measure segment "$n" "$rvprep" segment "map-$n.tif" "out-mask-$n.tif" -t river.tem -l 0 --mask "${opts[@]}"
    measure clean-binary "$n" "$rvprep" clean-binary "out-mask-$n.tif" "out-clean-$n.tif" "${opts[@]}"
    measure gray "$n" "$rvprep" gray "map-$n.tif" "out-gray-$n.tif" "${opts[@]}"
    measure histogram "$n" "$rvprep" histogram "map-$n.tif" --space hsv "${opts[@]}"
    rm -f out-*-"$n".tif
done

# The chain as one pipeline: segment --mask reads the sheet strip by strip
# into the mask (beyond the budget in a scratch file), clean-binary works on
# it; with --two-commands also as two commands, the mask written between.
printf '{"steps": [{"op": "segment", "template": "river.tem", "layer": 0, "mask": true}, {"op": "clean-binary"}]}' >chain.json
for n in $chain; do
    map_for "$n"
    opts=(--memory "$memory" $threads)
    measure chain-run "$n" "$rvprep" run chain.json "map-$n.tif" "out-run-$n.tif" "${opts[@]}"
    grep -h 'steps\[' "time-chain-run.txt" | sed 's/^/    /'
    if [ "$two" = 1 ]; then
        t0=$EPOCHREALTIME
        measure chain-segment "$n" "$rvprep" segment "map-$n.tif" "out-mask-$n.tif" -t river.tem -l 0 --mask "${opts[@]}"
        measure chain-clean "$n" "$rvprep" clean-binary "out-mask-$n.tif" "out-clean-$n.tif" "${opts[@]}"
        echo "two commands $n x $n: $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.1f", b-a}') s in all"
        cmp -s "out-run-$n.tif" "out-clean-$n.tif" || echo "the pipeline's result differs from the two commands'" >&2
    fi
    echo "chain $n x $n: input $(du -h "map-$n.tif" | cut -f1), result $(du -h "out-run-$n.tif" | cut -f1)"
    rm -f "out-mask-$n.tif" "out-clean-$n.tif" "out-run-$n.tif"
done

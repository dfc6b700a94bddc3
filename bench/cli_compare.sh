#!/usr/bin/env bash
# Whole-process comparison of rvprep with ImageMagick's convert on the same
# 4096 x 4096 inputs, uncompressed GeoTIFF in and out: wall time and peak
# memory from /usr/bin/time -v, and their ratios.
# Usage: bench/cli_compare.sh [RVPREP] [WORKDIR]
set -euo pipefail
rvprep=${1:-build/cli/rvprep}
work=${2:-/tmp/rvprep-compare}
mkdir -p "$work"
if [ ! -f "$work/in/map.tif" ]; then
    "$rvprep" demo "$work/in" --size 4096 --lines 4096 >/dev/null 2>&1
fi
map="$work/in/map.tif"            # 4096 x 4096, three 8-bit bands
binary="$work/in/ink-binary.tif"  # 4096 x 4096, one binary band (0 / 255)
threads=${MAGICK_THREADS:-1}

measure() {  # measure NAME COMMAND...: prints "NAME wall_s peak_MiB"
    local name=$1
    shift
    # Wall time from the shell's clock (time -v rounds to 10 ms), peak memory
    # from time -v.
    local t0=$EPOCHREALTIME
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || { echo "$name failed" >&2; cat "$work/time.txt" >&2; exit 1; }
    local t1=$EPOCHREALTIME
    local wall rss
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b-a}')
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2/1024}' "$work/time.txt")
    echo "$name $wall $rss"
}

best() {  # best NAME COMMAND...: the fastest of three runs (and its memory)
    local r b=""
    for _ in 1 2 3; do
        r=$(measure "$@")
        if [ -z "$b" ] || awk -v a="$(cut -d' ' -f2 <<<"$r")" -v c="$(cut -d' ' -f2 <<<"$b")" 'BEGIN{exit !(a<c)}'; then b=$r; fi
    done
    echo "$b"
}

im="convert -limit thread $threads"
rows=()
rows+=("$(best rvprep-quantize "$rvprep" quantize "$map" "$work/q-rvprep.tif" --bits 8)")
rows+=("$(best im-colors-256 $im "$map" +dither -colors 256 -compress None "$work/q-im.tif")")
rows+=("$(best rvprep-clean-binary "$rvprep" clean-binary "$binary" "$work/c-rvprep.tif")")
rows+=("$(best im-despeckle $im "$binary" -despeckle -compress None "$work/d-im.tif")")
rows+=("$(best im-open-3x3 $im "$binary" -morphology Open Square:1 -compress None "$work/o-im.tif")")

in_rgb=$(awk 'BEGIN{printf "%.1f", 4096*4096*3/1048576}')
in_bin=$(awk 'BEGIN{printf "%.1f", 4096*4096/1048576}')
echo "ImageMagick threads: $threads; input RGB $in_rgb MiB, binary $in_bin MiB"
printf '%-20s %10s %10s %10s\n' run wall_s peak_MiB peak/input
for r in "${rows[@]}"; do
    read -r name wall rss <<<"$r"
    case $name in *quantize|*colors*) size=$in_rgb ;; *) size=$in_bin ;; esac
    printf '%-20s %10s %10s %10.2f\n' "$name" "$wall" "$rss" "$(awk -v a="$rss" -v b="$size" 'BEGIN{print a/b}')"
done
wall_of() { for r in "${rows[@]}"; do read -r n w m <<<"$r"; [ "$n" = "$1" ] && echo "$w"; done; }
ratio() { awk -v a="$(wall_of "$1")" -v b="$(wall_of "$2")" 'BEGIN{printf "%.2f", a/b}'; }
echo "time ImageMagick / rvprep: quantize $(ratio im-colors-256 rvprep-quantize), despeckle $(ratio im-despeckle rvprep-clean-binary), open $(ratio im-open-3x3 rvprep-clean-binary)"

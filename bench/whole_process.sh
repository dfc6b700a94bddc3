#!/usr/bin/env bash
# Whole-process comparison on a big sheet: rvprep against libvips (the vips
# command), GDAL (gdal_translate, gdalinfo -hist) and ImageMagick, each
# program run as a user runs it, a 16384 x 16384 RGB GeoTIFF tiled 256 x 256
# in and a tiled GeoTIFF out. Wall time from the shell's clock and peak
# resident memory from /usr/bin/time -v; the programs of one operation run
# in a random order in each round, and the ratios are taken within a round
# (paired), so that a busy machine slows both sides of a ratio alike.
#
# Usage: bench/whole_process.sh [RVPREP] [WORKDIR]
#   SIZE=16384 ROUNDS=5 THREADS=8 OPS="gray smooth histogram copy deflate hsv info"
# Prints one line per program and operation (median wall, spread, median
# peak RSS) and the ratios peer / rvprep (median and range over the rounds).
# vips comes from Debian's libvips-tools (installed here when missing, when
# apt-get may be used); a peer that is not installed is left out.
set -euo pipefail
rvprep=$(realpath "${1:-build/cli/rvprep}")
work=${2:-/tmp/rvprep-whole}
size=${SIZE:-16384}
rounds=${ROUNDS:-5}
threads=${THREADS:-8}
ops=${OPS:-"gray smooth histogram copy deflate hsv info"}
mkdir -p "$work/in" "$work/out"
rm -f "$work"/in/*.aux.xml

if ! command -v vips >/dev/null && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -qq libvips-tools >/dev/null 2>&1 || true
fi
# ImageMagick itself (a wrapper earlier on the PATH would be timed too).
im=$(command -v convert-im6.q16 || command -v magick || command -v convert || true)
have() { command -v "$1" >/dev/null; }

# Peers get the same threads: vips, GDAL's compressor (its option; an
# environment setting would thread rvprep's GDAL as well), ImageMagick's
# default (every core) left as it is.
export VIPS_CONCURRENCY=$threads
# Debian's ImageMagick policy refuses images wider than 16,000 cells and
# caps its memory at 256 MiB; a policy of its own lifts that for the run.
mkdir -p "$work/im-policy"
cat >"$work/im-policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$work/im-policy

map="$work/in/map-$size.tif"
gray="$work/in/gray-$size.tif"
tem="$work/in/demo/ink.tem"
if [ ! -f "$map" ]; then
    "$rvprep" demo "$work/in/demo" --size 4096 --lines 4096 >/dev/null 2>&1
    gdal_translate -q -outsize "$size" "$size" -r bilinear -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
        -co BIGTIFF=IF_SAFER "$work/in/demo/map.png" "$map"
fi
if [ ! -f "$gray" ]; then
    "$rvprep" gray "$map" "$gray" --threads "$threads" >/dev/null 2>&1
fi
# vips's convolution mask: the 8 neighbours, their mean.
printf '3 3 8 0\n1 1 1\n1 0 1\n1 1 1\n' >"$work/in/mean8.mat"

measure() {  # measure COMMAND...: prints "wall_s peak_MiB"
    local t0 t1
    t0=$EPOCHREALTIME
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || { echo "failed: $*" >&2; tail -5 "$work/time.txt" >&2; echo "nan nan"; return; }
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" -F': ' '/Maximum resident set size/ {rss=$2} END {printf "%.3f %.1f\n", b-a, rss/1024}' "$work/time.txt"
}

# The programs of each operation: "name|command" (the command is run by
# bash -c, so that chains of vips steps count as one run).
programs() {
    local o="$work/out"
    case $1 in
        gray)
            echo "rvprep|$rvprep gray $map $o/gray-rv.tif --threads $threads"
            have vips && echo "vips|vips colourspace $map $o/gray-vips.tif[tile,tile-width=256,tile-height=256] b-w"
            [ -n "$im" ] && echo "imagemagick|$im $map -colorspace Gray -define tiff:tile-geometry=256x256 $o/gray-im.tif"
            ;;
        smooth)
            echo "rvprep|$rvprep smooth $gray $o/smooth-rv.tif --threads $threads"
            have vips && echo "vips|vips conv $gray $o/smooth-vips.tif[tile,tile-width=256,tile-height=256] $work/in/mean8.mat --precision integer"
            [ -n "$im" ] && echo "imagemagick|$im $gray -define convolve:scale=! -morphology Convolve 3x3:1,1,1,1,0,1,1,1,1 -define tiff:tile-geometry=256x256 $o/smooth-im.tif"
            ;;
        histogram)
            echo "rvprep|$rvprep histogram $map --json --threads $threads"
            have vips && echo "vips|vips hist_find $map $o/hist-vips.v"
            # Without GDAL's sidecar, which would keep the histogram from
            # the first run and hand it to the next.
            echo "gdalinfo|GDAL_PAM_ENABLED=NO gdalinfo -hist $map"
            ;;
        copy)
            echo "rvprep|$rvprep convert $map $o/copy-rv.tif --threads $threads"
            have vips && echo "vips|vips copy $map $o/copy-vips.tif[tile,tile-width=256,tile-height=256]"
            echo "gdal_translate|gdal_translate -q -co TILED=YES $map $o/copy-gdal.tif"
            [ -n "$im" ] && echo "imagemagick|$im $map -define tiff:tile-geometry=256x256 $o/copy-im.tif"
            ;;
        deflate)
            echo "rvprep|$rvprep convert $map $o/deflate-rv.tif --co COMPRESS=DEFLATE --co TILED=YES --threads $threads"
            have vips && echo "vips|vips copy $map $o/deflate-vips.tif[tile,tile-width=256,tile-height=256,compression=deflate]"
            echo "gdal_translate|gdal_translate -q -co TILED=YES -co COMPRESS=DEFLATE -co NUM_THREADS=$threads $map $o/deflate-gdal.tif"
            ;;
        hsv)
            # Cells whose HSV value is at most 120 (the demo's ink layer).
            echo "rvprep|$rvprep segment $map $o/ink-rv.tif --template $tem --mask --threads $threads"
            have vips && echo "vips|vips colourspace $map $o/hsv.v hsv && vips extract_band $o/hsv.v $o/v.v 2 && vips relational_const $o/v.v $o/ink-vips.tif[tile,tile-width=256,tile-height=256] lesseq 120"
            [ -n "$im" ] && echo "imagemagick|$im $map -colorspace HSB -channel B -separate -threshold 47% -define tiff:tile-geometry=256x256 $o/ink-im.tif"
            ;;
        info)
            echo "rvprep|$rvprep info $map"
            echo "gdalinfo|gdalinfo $map"
            ;;
    esac
}

results="$work/results.txt"
: >"$results"
for op in $ops; do
    mapfile -t progs < <(programs "$op")
    for round in $(seq 1 "$rounds"); do
        for p in $(printf '%s\n' "${!progs[@]}" | shuf); do
            name=${progs[$p]%%|*}
            cmd=${progs[$p]#*|}
            read -r wall rss < <(measure bash -c "$cmd")
            echo "$op $name $round $wall $rss" >>"$results"
        done
        rm -f "$work"/out/*
    done
done

echo "size ${size}x${size} RGB, tiled 256x256 in and out; $rounds rounds; $threads threads; load $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
    { key = $1 " " $2; n[key]++; wall[key, n[key]] = $4; rss[key, n[key]] = $5; round[$1, $2, $3] = $4
      if (!(($1) in seen)) { seen[$1] = 1; order[++ops] = $1 }
      if (!(key in named)) { named[key] = 1; names[$1, ++count[$1]] = $2 } }
    function median(arr, key, m,   i, j, v, t) {
        for (i = 1; i <= m; i++) v[i] = arr[key, i]
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        lo = v[1]; hi = v[m]
        return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    END {
        printf "%-10s %-14s %10s %17s %10s\n", "operation", "program", "wall_s", "range", "peak_MiB"
        for (o = 1; o <= ops; o++) {
            op = order[o]
            for (k = 1; k <= count[op]; k++) {
                key = op " " names[op, k]
                w = median(wall, key, n[key]); wl = lo; wh = hi
                r = median(rss, key, n[key])
                printf "%-10s %-14s %10.3f %8.3f-%-8.3f %10.1f\n", op, names[op, k], w, wl, wh, r
                med_w[key] = w; med_r[key] = r
            }
        }
        print ""
        printf "%-10s %-14s %16s %17s %14s\n", "operation", "peer", "time peer/rvprep", "range (paired)", "RSS rvprep/peer"
        for (o = 1; o <= ops; o++) {
            op = order[o]
            for (k = 1; k <= count[op]; k++) {
                peer = names[op, k]
                if (peer == "rvprep") continue
                m = 0
                for (i = 1; i <= n[op " rvprep"]; i++) if ((op, peer, i) in round) ratio[op, ++m] = round[op, peer, i] / round[op, "rvprep", i]
                rm = median(ratio, op, m)
                printf "%-10s %-14s %16.2f %8.2f-%-8.2f %14.2f\n", op, peer, rm, lo, hi, med_r[op " rvprep"] / med_r[op " " peer]
            }
        }
    }' "$results"

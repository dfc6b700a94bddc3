#!/usr/bin/env bash
# Centrelines and outlines of a binary layer: rvprep beside GRASS (r.thin +
# r.to.vect), potrace and gdal_polygonize.py, in one run, as whole processes:
# wall time and peak memory (medians of REPS rounds, each round in a new
# random order, with their range, and the median and range of the ratios
# within a round), and the accuracy of the centrelines against the true
# river curves of the demo's generator (bench/vector_tool.cpp).
#
# Usage: bench/vector_compare.sh BUILD WORK [TILE TILES REPS]
#   BUILD  a build folder with cli/rvprep and bench/vector_tool
#   WORK   a scratch folder (layer.tif, outputs)
#   the layer is TILE x TILES cells square (default 1024 x 16 = 16384).
# The peers are measured when installed (apt-get install grass-core potrace
# gdal-bin python3-gdal); they are not needed to build or test rvprep.
set -euo pipefail

build=$(cd "$1" && pwd)
work=$2
tile=${3:-1024}
tiles=${4:-16}
reps=${5:-5}
side=$((tile * tiles))
rvprep=$build/cli/rvprep
tool=$build/bench/vector_tool
mkdir -p "$work"
work=$(cd "$work" && pwd)
results=$work/results.txt
: >"$results"

"$tool" make "$work" "$tile" "$tiles" 3

# measure NAME COMMAND...: appends "NAME wall_s peak_kib round" to the results.
measure() {
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
        { echo "$name failed:" >&2; cat "$work/stderr.txt" >&2; return 1; }
    echo "$name $(cat "$work/time.txt") $rep" >>"$results"
}

have() { command -v "$1" >/dev/null 2>&1; }

grass_script=$work/grass.sh
cat >"$grass_script" <<GRASS
set -e
r.in.gdal -o input=$work/layer.tif output=l --q --o
g.region raster=l
r.null map=l setnull=0 --q
/usr/bin/time -f "%e %M" -o $work/grass-thin.txt r.thin input=l output=t --q --o
/usr/bin/time -f "%e %M" -o $work/grass-vect.txt r.to.vect input=t output=v type=line --q --o
v.out.ogr input=v output=$work/grass.gpkg format=GPKG --q --o
GRASS

# One run of each tool; the rounds take them in a new random order each time,
# so that a busy machine's drift falls on all of them alike.
run_one() {
    case $1 in
    rvprep-lines)
        rm -f "$work/lines.gpkg"
        measure rvprep-lines "$rvprep" vectorize "$work/layer.tif" "$work/lines.gpkg" --lines --kind binary ;;
    rvprep-lines-closed)
        rm -f "$work/closed.gpkg"
        measure rvprep-lines-closed "$rvprep" vectorize "$work/layer.tif" "$work/closed.gpkg" --lines --kind binary \
            --close-gaps 14 --angle 75 --spur 4 ;;
    rvprep-polygons)
        rm -f "$work/polygons.gpkg"
        measure rvprep-polygons "$rvprep" vectorize "$work/layer.tif" "$work/polygons.gpkg" --polygons --kind binary ;;
    grass-lines)
        rm -f "$work/grass.gpkg"
        grass --tmp-location XY --exec bash "$grass_script" >/dev/null 2>"$work/stderr.txt" ||
            { cat "$work/stderr.txt" >&2; exit 1; }
        read -r t1 m1 <"$work/grass-thin.txt"
        read -r t2 m2 <"$work/grass-vect.txt"
        echo "grass-lines $(echo "$t1 + $t2" | bc) $((m1 > m2 ? m1 : m2)) $rep" >>"$results" ;;
    gdal-polygons)
        rm -f "$work/gdal.gpkg"
        measure gdal-polygons gdal_polygonize.py -8 -q "$work/layer.tif" -mask "$work/layer.tif" -f GPKG "$work/gdal.gpkg" ;;
    potrace-outlines)
        measure potrace-outlines potrace -b geojson "$work/layer.pbm" -o "$work/potrace.json" ;;
    esac
}

tools=(rvprep-lines rvprep-lines-closed rvprep-polygons)
have grass && tools+=(grass-lines)
have gdal_polygonize.py && tools+=(gdal-polygons)
have potrace && tools+=(potrace-outlines)
for ((rep = 1; rep <= reps; rep++)); do
    order=$(printf '%s\n' "${tools[@]}" | shuf)
    echo "round $rep of $reps:" $order >&2
    for t in $order; do run_one "$t"; done
done

echo
echo "Layer: $side x $side cells, $reps runs each (median, range in brackets)"
python3 - "$results" <<'PY'
import statistics, sys
runs, rounds = {}, {}
for line in open(sys.argv[1]):
    name, wall, peak, rep = line.split()
    runs.setdefault(name, []).append((float(wall), int(peak) / 1024))
    rounds.setdefault(rep, {})[name] = (float(wall), int(peak) / 1024)
med = {n: (statistics.median(w for w, _ in r), statistics.median(m for _, m in r)) for n, r in runs.items()}
print(f"{'run':22} {'wall s':>8} {'range':>15} {'peak MiB':>9} {'range':>15}")
for n, r in runs.items():
    ws = [w for w, _ in r]; ms = [m for _, m in r]
    print(f"{n:22} {med[n][0]:8.2f} [{min(ws):6.2f}-{max(ws):6.2f}] {med[n][1]:9.0f} [{min(ms):6.0f}-{max(ms):6.0f}]")
print()
print("peer / rvprep within each round (median [range]); above 1 means rvprep is faster or smaller")
pairs = [("grass-lines", "rvprep-lines"), ("grass-lines", "rvprep-lines-closed"),
         ("gdal-polygons", "rvprep-polygons"), ("potrace-outlines", "rvprep-polygons")]
for peer, ours in pairs:
    t = [r[peer][0] / r[ours][0] for r in rounds.values() if peer in r and ours in r]
    m = [r[peer][1] / r[ours][1] for r in rounds.values() if peer in r and ours in r]
    if t:
        print(f"{peer} / {ours}: time {statistics.median(t):.2f} x [{min(t):.2f}-{max(t):.2f}], "
              f"peak memory {statistics.median(m):.2f} x [{min(m):.2f}-{max(m):.2f}]")
PY
echo
echo "Accuracy against the true curves (distances in cells):"
echo -n "rvprep, no gap closing:      "; "$tool" score "$work/truth.csv" "$work/lines.gpkg"
echo -n "rvprep, gaps closed:         "; "$tool" score "$work/truth.csv" "$work/closed.gpkg"
if [ -f "$work/grass.gpkg" ]; then
    echo -n "GRASS r.thin + r.to.vect:    "; "$tool" score "$work/truth.csv" "$work/grass.gpkg" --flip-y "$side"
fi

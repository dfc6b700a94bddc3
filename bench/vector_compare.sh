#!/usr/bin/env bash
# Centrelines and outlines of a binary layer: rvprep beside GRASS (r.thin +
# r.to.vect), potrace and gdal_polygonize.py, in one run, as whole processes:
# wall time and peak memory (medians of REPS runs, interleaved, with their
# range), and the accuracy of the centrelines against the true river curves
# of the demo's generator (bench/vector_tool.cpp).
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

# measure NAME COMMAND...: appends "NAME wall_s peak_kib" to the results.
measure() {
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
        { echo "$name failed:" >&2; cat "$work/stderr.txt" >&2; return 1; }
    echo "$name $(cat "$work/time.txt")" >>"$results"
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

for ((rep = 1; rep <= reps; rep++)); do
    echo "round $rep of $reps" >&2
    measure rvprep-lines "$rvprep" vectorize "$work/layer.tif" "$work/lines.gpkg" --lines --kind binary
    measure rvprep-lines-closed "$rvprep" vectorize "$work/layer.tif" "$work/closed.gpkg" --lines --kind binary \
        --close-gaps 14 --angle 75 --spur 4
    measure rvprep-polygons "$rvprep" vectorize "$work/layer.tif" "$work/polygons.gpkg" --polygons --kind binary
    if have grass; then
        rm -f "$work/grass.gpkg"
        grass --tmp-location XY --exec bash "$grass_script" >/dev/null 2>"$work/stderr.txt" ||
            { cat "$work/stderr.txt" >&2; exit 1; }
        read -r t1 m1 <"$work/grass-thin.txt"
        read -r t2 m2 <"$work/grass-vect.txt"
        echo "grass-lines $(echo "$t1 + $t2" | bc) $((m1 > m2 ? m1 : m2))" >>"$results"
    fi
    if have gdal_polygonize.py; then
        rm -f "$work/gdal.gpkg"
        measure gdal-polygons gdal_polygonize.py -8 -q "$work/layer.tif" -mask "$work/layer.tif" -f GPKG "$work/gdal.gpkg"
    fi
    if have potrace; then
        measure potrace-outlines potrace -b geojson "$work/layer.pbm" -o "$work/potrace.json"
    fi
done

echo
echo "Layer: $side x $side cells, $reps runs each (median, range in brackets)"
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, wall, peak = line.split()
    runs.setdefault(name, []).append((float(wall), int(peak) / 1024))
med = {n: (statistics.median(w for w, _ in r), statistics.median(m for _, m in r)) for n, r in runs.items()}
print(f"{'run':22} {'wall s':>8} {'range':>15} {'peak MiB':>9} {'range':>15}")
for n, r in runs.items():
    ws = [w for w, _ in r]; ms = [m for _, m in r]
    print(f"{n:22} {med[n][0]:8.2f} [{min(ws):6.2f}-{max(ws):6.2f}] {med[n][1]:9.0f} [{min(ms):6.0f}-{max(ms):6.0f}]")
print()
pairs = [("grass-lines", "rvprep-lines"), ("grass-lines", "rvprep-lines-closed"),
         ("gdal-polygons", "rvprep-polygons"), ("potrace-outlines", "rvprep-polygons")]
for peer, ours in pairs:
    if peer in med and ours in med:
        print(f"{peer} / {ours}: time {med[peer][0] / med[ours][0]:.2f} x, peak memory {med[peer][1] / med[ours][1]:.2f} x")
PY
echo
echo "Accuracy against the true curves (distances in cells):"
echo -n "rvprep, no gap closing:      "; "$tool" score "$work/truth.csv" "$work/lines.gpkg"
echo -n "rvprep, gaps closed:         "; "$tool" score "$work/truth.csv" "$work/closed.gpkg"
if [ -f "$work/grass.gpkg" ]; then
    echo -n "GRASS r.thin + r.to.vect:    "; "$tool" score "$work/truth.csv" "$work/grass.gpkg" --flip-y "$side"
fi

#!/usr/bin/env bash
# End-to-end tests of `rvprep skeleton` and `rvprep vectorize`.
# Usage: vector_cli_test.sh CASE RVPREP WORKDIR (WORKDIR/demo-output made by
# the cli.demo case). GeoJSON outputs are read back with Python's json.
set -uo pipefail

case_name=$1
rvprep=$2
work=$3
demo="$work/demo-output"

fail_label="vector $case_name"
# shellcheck source=shell_helpers.sh
source "$(dirname "$0")/shell_helpers.sh"

need_demo index.html
case_folder "vector-$case_name"

case "$case_name" in
lines)
    # A line broken by a gap of 3 cells: joined with --close-gaps 4, and the
    # coordinates follow the control points the demo's map carries.
    mask_png "$tmp/broken.png" "..................." "..#####...#######.." "..................."
    run vectorize "$tmp/broken.png" "$tmp/broken.geojson" --kind binary --lines --close-gaps 4 --simplify 0.5 --json
    expect_rc 0
    [ "$(py 'j["lines"]["count"], len(j["lines"]["joins"]), j["lines"]["topology"]["dangles"]' <<<"$out")" = "1 1 2" ] ||
        fail "expected one joined line: $out"
    [ "$(py 'len(j["features"]), j["features"][0]["geometry"]["coordinates"][0], j["features"][0]["properties"]["length"]' \
        <"$tmp/broken.geojson")" = "1 [2.5, 1.5] 14.0" ] || fail "unexpected line: $(cat "$tmp/broken.geojson")"
    run vectorize "$tmp/broken.png" "$tmp/apart.geojson" --kind binary --lines --close-gaps 3.5 --json
    expect_rc 0
    [ "$(py 'j["lines"]["count"], len(j["lines"]["joins"])' <<<"$out")" = "2 0" ] ||
        fail "expected two lines: $out"
    # Ends one row apart need a turn of 14 degrees: refused at 10, reported as a gap.
    mask_png "$tmp/offset.png" "..................." "..#####............" "..........#######.." "..................."
    run vectorize "$tmp/offset.png" "$tmp/offset.geojson" --kind binary --lines --close-gaps 5 --angle 10 --json
    expect_rc 0
    [ "$(py 'j["lines"]["count"], j["lines"]["topology"]["gaps"]' <<<"$out")" = "2 1" ] ||
        fail "expected two lines and one gap left: $out"
    # Lines and polygons of the demo's cleaned ink, in the map's coordinates.
    # The map's control points tie cell corners to metres (2.5 m a cell).
    run vectorize "$demo/map.tif" "$tmp/map.geojson" --polygons --assume-binary --band 2 --min-area 10000 --json
    expect_rc 0
    [ "$(py 'j["georeferenced"]' <<<"$out")" = "True" ] || fail "the map's control points were not used: $out"
    [ "$(py 'min(p[0] for p in j["features"][0]["geometry"]["coordinates"][0]), max(p[1] for p in j["features"][0]["geometry"]["coordinates"][0])' \
        <"$tmp/map.geojson")" = "500000.0 4200000.0" ] || fail "the polygon is not on the map's corner"
    run vectorize "$demo/ink-deburred.png" "$tmp/ink.gpkg" --kind binary --lines --polygons --close-gaps 6 --spur 4
    expect_rc 0
    expect_in "topology:" "$out"
    expect_in "polygons:" "$out"
    [ -s "$tmp/ink.gpkg" ] || fail "no GeoPackage written"
    run vectorize "$demo/ink-deburred.png" "$tmp/both.shp" --kind binary --lines --polygons
    expect_rc 2
    expect_in "GeoPackage" "$err"
    run vectorize "$demo/ink-deburred.png" "$tmp/x.gpkg" --kind binary
    expect_rc 2
    ;;
question)
    # A band not marked binary: Cancel without a terminal, OK with --assume-binary.
    run vectorize "$demo/ink-deburred.png" "$tmp/ink.gpkg" --lines
    expect_rc 1
    expect_in "cancelled" "$err"
    [ -z "$(ls -A "$tmp")" ] || fail "a cancelled run left files: $(ls -A "$tmp")"
    run vectorize "$demo/ink-deburred.png" "$tmp/ink.fgb" --lines --assume-binary
    expect_rc 0
    [ -s "$tmp/ink.fgb" ] || fail "no FlatGeobuf written"
    ;;
empty)
    # An empty layer gives a layer with no features; specks give none either.
    mask_png "$tmp/blank.png" 40 30
    run vectorize "$tmp/blank.png" "$tmp/blank.geojson" --kind binary --lines
    expect_rc 0
    [ "$(py 'j["type"], len(j["features"])' <"$tmp/blank.geojson")" = "FeatureCollection 0" ] ||
        fail "expected an empty collection: $(cat "$tmp/blank.geojson")"
    mask_png "$tmp/specks.png" "#.#.#.#" "......." "#.#.#.#"
    run vectorize "$tmp/specks.png" "$tmp/specks.geojson" --kind binary --polygons --min-area 2
    expect_rc 0
    [ "$(py 'len(j["features"])' <"$tmp/specks.geojson")" = "0" ] || fail "specks were kept"
    # Lines and polygons of an empty layer: a GeoPackage with both layers, empty.
    run vectorize "$tmp/blank.png" "$tmp/blank.gpkg" --kind binary --lines --polygons
    expect_rc 0
    [ "$(python3 -c 'import sqlite3, sys; d = sqlite3.connect(sys.argv[1]);
print(*[d.execute("select count(*) from " + t).fetchone()[0] for t in ("blank_lines", "blank_areas")])' \
        "$tmp/blank.gpkg")" = "0 0" ] || fail "expected two empty layers in $tmp/blank.gpkg"
    # 10^6 separate specks (every other cell of every other line of 2000 x 2000):
    # no line, and no polygon of 2 cells or more.
    python3 - "$tmp/million.png" <<'PY'
import struct, sys, zlib
w = h = 2000
on = bytes(255 if x % 2 == 0 else 0 for x in range(w))
raw = b''.join(b'\0' + (on if y % 2 == 0 else bytes(w)) for y in range(h))
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PY
    run vectorize "$tmp/million.png" "$tmp/million.gpkg" --kind binary --lines --polygons --min-area 2 --json
    expect_rc 0
    [ "$(py 'j["lines"]["count"], j["polygons"]["count"], j["lines"]["topology"]["dangles"]' <<<"$out")" = "0 0 0" ] ||
        fail "specks gave vectors: $out"
    ;;
bad-output)
    run vectorize "$demo/ink-binary.tif" "$tmp/no/such/folder/ink.gpkg" --lines
    expect_rc 1
    expect_in "cannot write $tmp/no/such/folder/ink.gpkg" "$err"
    mkdir "$tmp/dir.gpkg"
    run vectorize "$demo/ink-binary.tif" "$tmp/dir.gpkg" --lines
    expect_rc 1
    expect_in "folder" "$err"
    run vectorize "$demo/ink-binary.tif" "$tmp/no/such/folder/ink.fgb" --polygons
    expect_rc 1
    expect_in "cannot write $tmp/no/such/folder/ink.fgb" "$err"
    run vectorize "$demo/ink-binary.tif" "$tmp/ink.dxf" --lines
    expect_rc 2
    [ "$(ls -A "$tmp")" = "dir.gpkg" ] || fail "failed runs left files: $(ls -A "$tmp")"
    ;;
skeleton)
    mask_png "$tmp/stroke.png" "............" ".##########." ".##########." ".##########." "............"
    run skeleton "$tmp/stroke.png" "$tmp/skeleton.png" --kind binary
    expect_rc 0
    run vectorize "$tmp/skeleton.png" "$tmp/skeleton.geojson" --kind binary --lines --simplify 0 --json
    expect_rc 0
    [ "$(py 'j["lines"]["count"], j["lines"]["topology"]["dangles"]' <<<"$out")" = "1 2" ] ||
        fail "expected one line with two ends: $out"
    [ "$(py 'sorted(set(p[1] for p in j["features"][0]["geometry"]["coordinates"]))' <"$tmp/skeleton.geojson")" = "[2.5]" ] ||
        fail "the centreline is not on the middle row: $(cat "$tmp/skeleton.geojson")"
    ;;
pipeline)
    # A whole sheet: segmentation, cleaning and vectorizing in one run; the
    # step's vector file is named from the pipeline file's folder.
    cat >"$tmp/sheet.json" <<JSON
{"steps": [
  {"op": "segment", "template": "$demo/ink.tem", "layer": 1, "mask": true},
  {"op": "clean-binary"}, {"op": "deburr"},
  {"op": "vectorize", "vectors": "sheet.geojson", "lines": true, "close-gaps": 6, "spur": 4, "rule": "river blue"}
]}
JSON
    run run "$tmp/sheet.json" "$demo/map.tif" "$tmp/layer.tif"
    expect_rc 0
    expect_in "topology:" "$out"
    [ -s "$tmp/layer.tif" ] || fail "the pipeline wrote no layer"
    [ "$(py 'len(j["features"]) > 0, j["features"][0]["properties"]["rule"], j["features"][0]["geometry"]["coordinates"][0][0] > 500000' \
        <"$tmp/sheet.geojson")" = "True river blue True" ] || fail "unexpected vectors: $(head -c 400 "$tmp/sheet.geojson")"
    # A step without its vector file is refused and writes nothing.
    echo '{"steps": [{"op": "vectorize", "lines": true}]}' >"$tmp/bad.json"
    run run "$tmp/bad.json" "$demo/ink-binary.tif" "$tmp/bad.tif"
    expect_rc 1
    expect_in "vectors" "$err"
    [ ! -e "$tmp/bad.tif" ] || fail "a failed pipeline wrote its output"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok [vector $case_name]"

#!/usr/bin/env bash
# End-to-end tests of the command on georeferenced files made here with GDAL's
# own programs: every subcommand that writes keeps its input's coordinate
# system, geotransform and corners (compared with `gdalinfo -json`), and what
# still fits of nodata, colour table, class names and compression; outputs
# through named drivers and creation options; inputs GDAL reads whatever
# their name.
# Usage: gis_test.sh CASE RVPREP WORKDIR   (the demo output in WORKDIR is used)
set -uo pipefail

case_name=$1
rvprep=$(realpath "$2")
work=$(realpath "$3")
demo="$work/demo-output"

fail_label=$case_name
# shellcheck source=shell_helpers.sh
source "$(dirname "$0")/shell_helpers.sh"

need_demo map.tif
command -v gdalinfo >/dev/null || fail "gdalinfo is missing (gdal-bin)"
tmp=$(mktemp -d "$work/gis-$case_name-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

run() {
    "$rvprep" "$@" >"$tmp/out.txt" 2>"$tmp/err.txt" || fail "rvprep $* failed: $(cat "$tmp/err.txt")"
}

# A rotated grid in UTM 33N, written into a VRT around a source.
georef_vrt() {  # georef_vrt SRC OUT.vrt [EXTRA-BAND-XML]
    gdal_translate -q -of VRT "$1" "$2"
    python3 - "$2" "${3:-}" <<'EOF'
import re, sys
path, extra = sys.argv[1], sys.argv[2]
t = open(path).read()
t = re.sub(r'<GCPList.*?</GCPList>', '', t, flags=re.S)
t = t.replace('<VRTRasterBand', '<SRS>EPSG:32633</SRS>\n  <GeoTransform>440720, 2.5, 0.75, 3751320, 0.5, -2.5</GeoTransform>\n  <VRTRasterBand', 1)
if extra:
    t = re.sub(r'<ColorInterp>.*?</ColorInterp>|<ColorTable>.*?</ColorTable>', '', t, flags=re.S)
    t = t.replace('</VRTRasterBand>', extra + '</VRTRasterBand>', 1)
open(path, 'w').write(t)
EOF
}

make_inputs() {
    georef_vrt "$demo/map.tif" rgb.vrt
    gdal_translate -q rgb.vrt rgb.tif -co COMPRESS=LZW -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64
    georef_vrt "$demo/ink-binary.tif" binary.vrt
    gdal_translate -q binary.vrt binary.tif -co COMPRESS=DEFLATE
    # 19 classes with names: the quantized map's indices halved, a table of
    # 19 entries and an attribute table.
    local ct rat
    ct=$(python3 -c "print('<ColorInterp>Palette</ColorInterp><ColorTable>' + ''.join('<Entry c1=\"%d\" c2=\"%d\" c3=\"%d\" c4=\"255\"/>' % (i*13, 200-i*7, i*5) for i in range(19)) + '</ColorTable>')")
    rat=$(python3 -c "print('<GDALRasterAttributeTable tableType=\"thematic\"><FieldDefn index=\"0\"><Name>Value</Name><Type>0</Type><Usage>5</Usage></FieldDefn><FieldDefn index=\"1\"><Name>Class_Name</Name><Type>2</Type><Usage>2</Usage></FieldDefn>' + ''.join('<Row index=\"%d\"><F>%d</F><F>class %d</F></Row>' % (i, i, i) for i in range(19)) + '</GDALRasterAttributeTable>')")
    gdal_translate -q -of VRT -scale 0 255 0 18 -ot Byte "$demo/quantized.png" lut0.vrt
    georef_vrt lut0.vrt lut.vrt "$ct$rat"
    gdal_translate -q lut.vrt lut.tif -co COMPRESS=LZW
    gdal_translate -q lut.vrt lut.png
    # An elevation model: the gray map in metres, the white paper nodata.
    gdal_translate -q -of VRT -ot Int16 -scale 0 255 -500 2050 -a_nodata 2050 "$demo/gray.png" dem0.vrt
    georef_vrt dem0.vrt dem.vrt
    gdal_translate -q dem.vrt dem.tif -co COMPRESS=DEFLATE -co PREDICTOR=2
}

# A small Int16 elevation grid in UTM 33N: five nodata cells (-9999) and
# three cells of 255 m.
elevation_grid() {
    cat >dem-small.asc <<'EOF'
ncols 5
nrows 4
xllcorner 500000
yllcorner 4000000
cellsize 30
NODATA_value -9999
-9999 -9999 100 255 255
-9999 120 130 255 300
140 150 -9999 170 180
190 200 210 220 -9999
EOF
    gdal_translate -q -ot Int16 -a_srs EPSG:32633 dem-small.asc dem-small.tif
}

# What gdalinfo says of a file, as one line of "key=value" facts.
facts() {  # facts FILE
    gdalinfo -json "$1" | python3 -c '
import json, sys
j = json.load(sys.stdin)
b = j["bands"][0]
wkt = j.get("coordinateSystem", {}).get("wkt", "")
gt = j.get("geoTransform")
corners = j.get("cornerCoordinates", {})
ct = b.get("colorTable", {}).get("count", 0)
rat = len(j.get("rat", b.get("rat", {})).get("row", [])) if ("rat" in j or "rat" in b) else 0
comp = j.get("metadata", {}).get("IMAGE_STRUCTURE", {}).get("COMPRESSION", "none")
print(json.dumps({"wkt": wkt, "gt": gt, "corners": corners, "nodata": b.get("noDataValue"),
                  "table": ct, "rat": rat, "compression": comp, "block": b.get("block")}))'
}

fact() {  # fact FACTS KEY
    python3 -c "import json,sys; print(json.dumps(json.loads(sys.argv[1])[sys.argv[2]]))" "$1" "$2"
}

same_crs() {  # same_crs A B: the two files' systems are the same (and there is one)
    local a b
    a=$(gdalsrsinfo --single-line -o proj4 "$1" 2>/dev/null)
    b=$(gdalsrsinfo --single-line -o proj4 "$2" 2>/dev/null)
    [ -n "$a" ] && [ "$a" = "$b" ]
}

# check INPUT OUTPUT WANTS...: each want is grid, nodata, table, rat or a
# compression name; prints the row of the table.
check() {
    local in=$1 out=$2 sub=$3
    shift 3
    local fi fo
    fi=$(facts "$in")
    fo=$(facts "$out")
    same_crs "$in" "$out" || fail "$sub: the coordinate system of $out differs from $in's"
    [ "$(fact "$fi" gt)" = "$(fact "$fo" gt)" ] || fail "$sub: geotransform $(fact "$fo" gt), not $(fact "$fi" gt)"
    [ "$(fact "$fi" corners)" = "$(fact "$fo" corners)" ] || fail "$sub: corners differ"
    local row="$sub | kept | kept"
    for want in "$@"; do
        case "$want" in
        nodata)
            [ "$(fact "$fi" nodata)" = "$(fact "$fo" nodata)" ] || fail "$sub: nodata $(fact "$fo" nodata), not $(fact "$fi" nodata)"
            row="$row | kept";;
        no-nodata)
            [ "$(fact "$fo" nodata)" = "null" ] || fail "$sub: nodata $(fact "$fo" nodata) on an output where it means nothing"
            row="$row | dropped (meaningless)";;
        table=*)
            [ "$(fact "$fo" table)" = "${want#table=}" ] || fail "$sub: table of $(fact "$fo" table) entries, not ${want#table=}"
            row="$row | ${want#table=}";;
        rat=*)
            [ "$(fact "$fo" rat)" = "${want#rat=}" ] || fail "$sub: attribute table of $(fact "$fo" rat) rows, not ${want#rat=}"
            row="$row | rat ${want#rat=}";;
        *)
            [ "$(fact "$fo" compression)" = "\"$want\"" ] || fail "$sub: compression $(fact "$fo" compression), not $want"
            row="$row | $want";;
        esac
    done
    echo "$row"
}

case "$case_name" in
carry)
    make_inputs
    run convert rgb.tif convert.tif
    check rgb.tif convert.tif convert LZW
    run convert lut.png convert-lut.png
    check lut.png convert-lut.png "convert PNG to PNG" table=19 rat=19
    run convert lut.png convert-lut.tif
    run convert convert-lut.tif convert-lut-back.png
    check lut.png convert-lut-back.png "PNG to GeoTIFF to PNG" table=19 rat=19
    run segment rgb.tif segment.tif --template "$demo/ink.tem" --layer 1
    check rgb.tif segment.tif segment LZW
    run segment lut.tif segment-lut.tif --template "$demo/ink.tem" --layer 1 --lut
    check lut.tif segment-lut.tif "segment --lut" rat=19 LZW
    run clean-binary binary.tif clean-binary.tif --kind binary
    check binary.tif clean-binary.tif clean-binary DEFLATE
    run deburr binary.tif deburr.tif --kind binary
    check binary.tif deburr.tif deburr DEFLATE
    run clean-colour lut.tif clean-colour.tif
    check lut.tif clean-colour.tif clean-colour rat=19 LZW
    run clean-colour lut.png clean-colour.png
    check lut.png clean-colour.png "clean-colour PNG" table=19 rat=19
    run quantize rgb.tif quantize.tif --bits 4
    check rgb.tif quantize.tif quantize rat=0 LZW
    run quantize lut.tif quantize-lut.tif --bits 3
    check lut.tif quantize-lut.tif "quantize a lut" rat=0 LZW
    run gray rgb.tif gray.tif
    check rgb.tif gray.tif gray LZW
    run smooth dem.tif smooth.tif
    check dem.tif smooth.tif smooth nodata DEFLATE
    run smooth dem.tif smooth.rvx
    run convert smooth.rvx smooth-back.tif
    check dem.tif smooth-back.tif "smooth via .rvx" nodata
    ;;
formats)
    make_inputs
    run smooth dem.tif cog.tif --of COG --co COMPRESS=ZSTD
    check dem.tif cog.tif "smooth --of COG" nodata ZSTD
    gdalinfo -json cog.tif | python3 -c 'import json,sys; j=json.load(sys.stdin); assert j["metadata"]["IMAGE_STRUCTURE"].get("LAYOUT") == "COG", j["metadata"]' \
        || fail "--of COG wrote no COG"
    run gray rgb.tif tiled.tif --co COMPRESS=DEFLATE --co TILED=YES --co BLOCKXSIZE=32 --co BLOCKYSIZE=32
    [ "$(fact "$(facts tiled.tif)" block)" = "[32, 32]" ] || fail "--co BLOCKXSIZE was not used"
    check rgb.tif tiled.tif "gray --co" DEFLATE
    run gray rgb.tif plain.tif --co COMPRESS=NONE
    check rgb.tif plain.tif "gray --co COMPRESS=NONE" none
    run convert dem.tif scene.envi --of ENVI
    [ -f scene.hdr ] || fail "ENVI's header is missing"
    ls | grep -q 'tmp' && fail "a temporary file was left: $(ls)"
    run convert scene.envi back.tif
    # ENVI holds rotations but not this grid's shear: only the system and
    # nodata are compared.
    same_crs dem.tif back.tif || fail "ENVI lost the coordinate system"
    [ "$(fact "$(facts back.tif)" nodata)" = "2050.0" ] || fail "ENVI lost the nodata value: $(fact "$(facts back.tif)" nodata)"
    # Inputs by content: a VRT, a zipped file, a PNM named .dat.
    run convert rgb.vrt from-vrt.tif
    check rgb.tif from-vrt.tif "VRT input"
    python3 -c "import zipfile; zipfile.ZipFile('z.zip','w').write('rgb.tif', 'in/rgb.tif')"
    run convert /vsizip/z.zip/in/rgb.tif from-zip.tif
    check rgb.tif from-zip.tif "zipped input" LZW
    gdal_translate -q -of PNM "$demo/gray.png" page.dat 2>/dev/null
    run info page.dat
    "$rvprep" convert rgb.tif bad.xyz1 >/dev/null 2>"$tmp/err.txt" && fail "an unknown output type was accepted"
    grep -q -- "--of" "$tmp/err.txt" || fail "the refusal does not point to --of: $(cat "$tmp/err.txt")"
    "$rvprep" gray rgb.tif x.tif --co NOEQUALS >/dev/null 2>"$tmp/err.txt"; [ $? -eq 2 ] || fail "--co without = is not a usage error"
    ;;
info)
    make_inputs
    run info lut.png dem.tif rgb.tif --json
    python3 - "$tmp/out.txt" <<'EOF' || fail "info --json of three files: $(cat "$tmp/out.txt")"
import json, subprocess, sys
got = json.load(open(sys.argv[1]))
assert [j["file"] for j in got] == ["lut.png", "dem.tif", "rgb.tif"], got
lut, dem, rgb = got
assert lut["colour_table_entries"] == 19 and lut["attribute_table"]["rows"] == 19, lut
assert dem["band_list"][0]["nodata"] == 2050 and dem["compression"] == "DEFLATE", dem
assert rgb["crs"]["epsg"] == 32633 and rgb["tiled"] and rgb["block"] == [64, 64], rgb
g = json.loads(subprocess.check_output(["gdalinfo", "-json", "rgb.tif"]))
assert rgb["geotransform"] == g["geoTransform"], (rgb["geotransform"], g["geoTransform"])
for ours, theirs in [("upper_left", "upperLeft"), ("lower_right", "lowerRight"), ("center", "center")]:
    assert all(abs(a - b) < 1e-6 for a, b in zip(rgb["corner_coordinates"][ours], g["cornerCoordinates"][theirs])), ours
EOF
    run info dem.tif --nodata -500
    grep -q "nodata -500" "$tmp/out.txt" || fail "--nodata is not shown: $(cat "$tmp/out.txt")"
    run info dem.tif --no-nodata
    grep -q "nodata" "$tmp/out.txt" && fail "--no-nodata still shows one: $(cat "$tmp/out.txt")"
    # 80 GB of cells that info never reads.
    cat >huge.vrt <<'EOF'
<VRTDataset rasterXSize="100000" rasterYSize="100000"><SRS>EPSG:4326</SRS>
<GeoTransform>10, 0.001, 0, 50, 0, -0.001</GeoTransform>
<VRTRasterBand dataType="Float64" band="1"><NoDataValue>-9999</NoDataValue></VRTRasterBand></VRTDataset>
EOF
    run info huge.vrt
    grep -q "100000 x 100000 cells" "$tmp/out.txt" || fail "info of a huge VRT: $(cat "$tmp/out.txt")"
    "$rvprep" info dem.tif missing.tif >"$tmp/out.txt" 2>"$tmp/err.txt"
    [ $? -eq 1 ] || fail "a missing file among several is not a failure"
    grep -q "dem.tif" "$tmp/out.txt" || fail "the readable file was not described"
    grep -q "missing.tif" "$tmp/err.txt" || fail "the missing file is not named"
    ;;
stats)
    # Nodata out of the statistics, counted apart; the default background of
    # 255 reported on an elevation band, where 255 m is real data.
    elevation_grid
    run histogram dem-small.tif --space band --json
    python3 - "$tmp/out.txt" <<'EOF' || fail "histogram of a DEM with nodata: $(cat "$tmp/out.txt")"
import json, sys
j = json.load(open(sys.argv[1]))
c = j["channels"][0]
assert j["nodata"] == {"cells": 5, "values": [-9999.0], "bands": [0]}, j["nodata"]
assert (c["counted"], c["nodata_cells"], c["background_cells"]) == (12, 5, 3), c
assert (c["min"], c["low_bin"], c["high_bin"], c["peak"]) == (100.0, 0, 200, 1), c
assert "int16" in j["background_note"] and "3 cells" in j["background_note"], j["background_note"]
EOF
    grep -q "warning: 3 cells of value 255 skipped" "$tmp/err.txt" || fail "the skipped background is not in the status: $(cat "$tmp/err.txt")"
    # --no-nodata: the library's own counts (nodata in the bins, the range from -9999).
    run histogram dem-small.tif --space band --json --no-nodata
    python3 - "$tmp/out.txt" <<'EOF' || fail "histogram --no-nodata: $(cat "$tmp/out.txt")"
import json, sys
j = json.load(open(sys.argv[1]))
c = j["channels"][0]
assert j["nodata"] is None and c["counted"] == 17 and c["min"] == -9999 and c["counts"][0] == 5, (j["nodata"], c)
EOF
    run histogram dem-small.tif --space band --background -1
    grep -q "^background" "$tmp/out.txt" && fail "a background no cell holds is still reported: $(cat "$tmp/out.txt")"
    grep -q "15 cells counted" "$tmp/out.txt" || fail "with --background -1 the 255s are not counted: $(cat "$tmp/out.txt")"
    # The census of a colour-table image whose index 0 is nodata.
    gdal_translate -q -ot Byte -scale 100 300 0 18 -a_nodata 0 dem-small.asc classes.tif
    run census classes.tif --kind lut --json
    python3 - "$tmp/out.txt" <<'EOF' || fail "census with nodata: $(cat "$tmp/out.txt")"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["nodata"]["cells"] == 6 and j["counted"] == 14 and j["colours"] == 12, j
assert all(e["index"] != 0 for e in j["entries"]), j["entries"]
EOF
    run census classes.tif --kind lut --json --no-nodata
    python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["counted"] == 20 and j["entries"][0] == {"index": 0, "rgb": [0, 0, 0], "cells": 6}, j' "$tmp/out.txt" \
        || fail "census --no-nodata: $(cat "$tmp/out.txt")"
    # The colour statistic of a map with a nodata collar: exactly the
    # collar's cells leave the bins of black, nothing else changes.

    size=$(gdalinfo -json "$demo/map.tif" | python3 -c 'import json,sys; print(*json.load(sys.stdin)["size"])')
    set -- $size
    gdal_translate -q -srcwin -8 -6 $(($1 + 16)) $(($2 + 12)) -a_nodata 0 "$demo/map.tif" collar.tif
    run histogram collar.tif --space hsv --json
    cp "$tmp/out.txt" with.json
    run histogram collar.tif --space hsv --json --no-nodata
    python3 - with.json "$tmp/out.txt" "$1" "$2" <<'EOF' || fail "the colour statistic with nodata"
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
w, h = int(sys.argv[3]), int(sys.argv[4])
collar = (w + 16) * (h + 12) - w * h
assert a["nodata"]["cells"] == collar, a["nodata"]
for ca, cb in zip(a["channels"], b["channels"]):
    diff = [y - x for x, y in zip(ca["counts"], cb["counts"])]
    assert diff[0] == collar and sum(diff) == collar, (ca["name"], [d for d in diff if d])
    assert ca["counted"] + collar == cb["counted"] and ca["nodata_cells"] == collar, ca
EOF
    ;;
steps)
    # The outputs made in memory (the step forms) keep the grid in single
    # commands and in pipelines; a quantize step drops the old classes.
    make_inputs
    run segment rgb.tif mask.tif --template "$demo/ink.tem" --layer 1 --mask
    check rgb.tif mask.tif "segment --mask" LZW
    run binarize rgb.tif binarize.tif
    check rgb.tif binarize.tif binarize LZW
    run clean-binary binary.tif ink-zero.tif --kind binary --ink zero
    check binary.tif ink-zero.tif "clean-binary --ink zero" DEFLATE
    run skeleton binary.tif skeleton.tif --kind binary
    check binary.tif skeleton.tif skeleton DEFLATE
    echo '{"steps": [{"op": "clean-colour"}, {"op": "quantize", "bits": 3}]}' >q.json
    run run q.json lut.tif run-quantize.tif
    check lut.tif run-quantize.tif "run clean-colour, quantize" rat=0 no-nodata
    echo '{"steps": [{"op": "segment", "template": "'"$demo"'/ink.tem", "layer": 1, "mask": true}, {"op": "clean-binary"}, {"op": "deburr"}]}' >m.json
    run run m.json rgb.tif run-mask.tif
    check rgb.tif run-mask.tif "run segment --mask, clean-binary, deburr" LZW
    echo '{"steps": [{"op": "smooth"}, {"op": "smooth", "neighbours": 4}]}' >s.json
    run run s.json dem.tif run-smooth.tif
    check dem.tif run-smooth.tif "run smooth, smooth" nodata DEFLATE
    ;;
marks)
    # Nodata cells of the source stay nodata in gray, segmentation and
    # quantization outputs, with a value no real result holds; --no-nodata
    # gives the plain kernel's bytes.
    size=$(gdalinfo -json "$demo/map.tif" | python3 -c 'import json,sys; print(*json.load(sys.stdin)["size"])')
    set -- $size
    gdal_translate -q -srcwin -8 -6 $(($1 + 16)) $(($2 + 12)) -a_nodata 0 "$demo/map.tif" collar.tif
    gdal_translate -q -a_nodata none collar.tif plain.tif
    collar_mask() {  # 1 where the collar is, as the cells of a raw band
        python3 -c "
import sys
w, h = $1 + 16, $2 + 12
sys.stdout.buffer.write(bytes(0 if 8 <= x < w - 8 and 6 <= y < h - 6 else 1 for y in range(h) for x in range(w)))" >collar.bin
    }
    collar_mask "$1" "$2"
    for args in "gray" "segment --template $demo/ink.tem --layer 1" "segment --template $demo/ink.tem --layer 1 --mask" \
        "quantize --bits 4" "quantize --bits 8"; do
        set -- $args
        op=$1
        shift
        run "$op" collar.tif nodata.tif "$@"
        run "$op" collar.tif no-nodata.tif "$@" --no-nodata
        run "$op" plain.tif kernel.tif "$@"
        for f in nodata no-nodata kernel; do gdal_translate -q -of ENVI -co INTERLEAVE=BSQ $f.tif $f.bin; done
        cmp -s no-nodata.bin kernel.bin || fail "$args --no-nodata: the cells differ from the plain kernel's"
        nodata=$(fact "$(facts nodata.tif)" nodata)
        python3 - "$args" "$nodata" <<'EOF' || fail "$args: the nodata cells are not marked"
import sys
args, nodata = sys.argv[1], sys.argv[2]
mask = open("collar.bin", "rb").read()
got, plain = open("nodata.bin", "rb").read(), open("kernel.bin", "rb").read()
bands = len(got) // len(mask)
if "--mask" in args:
    # Binary: nodata cells are clear, no nodata value.
    assert nodata == "null", nodata
    assert all(got[i] == 0 for i, m in enumerate(mask) if m), "a collar cell is set"
    assert all(got[i] == plain[i] for i, m in enumerate(mask) if not m), "a data cell changed"
    sys.exit(0)
v = int(float(nodata))
for b in range(bands):
    g = got[b * len(mask):(b + 1) * len(mask)]
    assert all(g[i] == v for i, m in enumerate(mask) if m), "a collar cell is not the nodata value %d" % v
    if "quantize" not in args:
        p = plain[b * len(mask):(b + 1) * len(mask)]
        assert all(g[i] == p[i] for i, m in enumerate(mask) if not m), "a data cell changed"
# No data cell holds the nodata value in every band.
cells = [tuple(got[b * len(mask) + i] for b in range(bands)) for i, m in enumerate(mask) if not m]
assert (v,) * bands not in cells, "a data cell holds the nodata value"
if "--bits 4" in args:
    assert v == 16, v
EOF
        echo "$args: nodata $nodata"
    done
    # In a pipeline a step's "no-nodata" gives the plain kernel too, and
    # its options are checked before any image is read.
    echo '{"steps": [{"op": "gray", "no-nodata": true}]}' >plain-step.json
    run run plain-step.json collar.tif step-plain.tif
    run gray plain.tif kernel.tif
    gdal_translate -q -of ENVI step-plain.tif step-plain.bin; gdal_translate -q -of ENVI kernel.tif kernel.bin
    cmp -s step-plain.bin kernel.bin || fail "a pipeline step's no-nodata does not give the plain kernel's cells"
    [ "$(fact "$(facts step-plain.tif)" nodata)" = "null" ] || fail "a no-nodata step set a nodata value"
    echo '{"steps": [{"op": "gray"}]}' >step.json
    run run step.json collar.tif step.tif
    [ "$(fact "$(facts step.tif)" nodata)" = "0.0" ] || fail "a pipeline step lost the nodata marks"
    echo '{"steps": [{"op": "smooth"}, {"op": "gray", "scale": "1,x"}]}' >bad.json
    "$rvprep" run bad.json collar.tif bad.tif >/dev/null 2>"$tmp/err.txt"
    [ $? -eq 2 ] && grep -q 'steps\[1\] (gray): --scale takes MIN,MAX' "$tmp/err.txt" \
        || fail "a bad step --scale is not refused before the run: $(cat "$tmp/err.txt")"
    # The palette is built without the collar: no entry in use is black,
    # which the plain kernel gives the collar's 3 % of cells.
    run quantize collar.tif q.tif --bits 5
    run census q.tif --json --no-nodata
    python3 - "$tmp/out.txt" "$(fact "$(facts q.tif)" nodata)" <<'EOF' || fail "the nodata colour entered the palette"
import json, sys
j, v = json.load(open(sys.argv[1])), int(float(sys.argv[2]))
assert v == 32, v
assert [e["rgb"] for e in j["entries"] if e["index"] != v].count([0, 0, 0]) == 0, j["entries"]
EOF
    run quantize plain.tif q-plain.tif --bits 5
    run census q-plain.tif --json
    python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert any(e["rgb"] == [0, 0, 0] for e in j["entries"]), j' "$tmp/out.txt" \
        || fail "the plain palette has no black: the test above proves nothing"
    # A collision: a real black cell makes gray 0 a result, so nodata is
    # another value; a colour-table source keeps its nodata entry.
    for b in 1 2 3; do
        printf 'ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n0 0 %d\n9 200 255\n' $((b == 3)) >b$b.asc
    done
    gdal_translate -q b1.asc b1.tif; gdal_translate -q b2.asc b2.tif; gdal_translate -q b3.asc b3.tif
    gdalbuildvrt -q -separate small.vrt b1.tif b2.tif b3.tif
    gdal_translate -q -ot Byte -a_nodata 0 small.vrt small.tif
    run gray small.tif small-gray.tif
    gdal_translate -q -of ENVI small-gray.tif small-gray.bin
    python3 -c 'import sys; c=open("small-gray.bin","rb").read(); assert c[1] == c[0] != 0 and c[2] == 0, list(c)' \
        || fail "gray: the nodata value collides with a real result"
    [ "$(fact "$(facts small-gray.tif)" nodata)" = "$(python3 -c 'print(float(open("small-gray.bin","rb").read()[0]))')" ] \
        || fail "gray: the nodata value is not set"
    elevation_grid
    gdal_translate -q -ot Byte -scale 100 300 0 18 -a_nodata 0 dem-small.asc classes.tif
    run segment classes.tif classes-seg.tif --kind lut --lut --template "$demo/ink.tem" --layer 0
    [ "$(fact "$(facts classes-seg.tif)" nodata)" = "0.0" ] || fail "segment --lut lost the nodata entry"
    ;;
scale)
    # Values that are no 8-bit colours are refused, naming the band's range,
    # unless --scale maps them.
    elevation_grid
    georef_vrt "$demo/map.tif" rgb.vrt
    gdal_translate -q -ot Int16 -scale 0 255 -500 2050 rgb.vrt rgb16.tif
    gdal_translate -q -ot Float64 -scale 0 255 0 1 "$demo/map.tif" rgb01.tif
    gdal_translate -q -ot UInt16 -scale 0 255 0 65535 -b 1 "$demo/map.tif" gray16.tif
    for c in "gray rgb16.tif o.tif|values from -" "segment rgb16.tif o.tif --template $demo/ink.tem|values from -" \
        "quantize rgb01.tif o.tif|floats from 0" "histogram rgb01.tif --space hsv|floats from 0" \
        "quantize gray16.tif o.tif --kind multi|(uint16) holds values from " \
        "segment gray16.tif o.tif --kind multi --bands 0,0,0 --template $demo/ink.tem|values from " \
        "binarize rgb01.tif o.tif --non-white|floats from 0" \
        "quantize dem-small.tif o.tif --kind multi --bands 0,-1,-1|(int16) holds values from 100 to 300"; do
        "$rvprep" ${c%%|*} >/dev/null 2>"$tmp/err.txt" && fail "${c%%|*} was not refused"
        grep -q -- "${c#*|}" "$tmp/err.txt" && grep -q -- "--scale" "$tmp/err.txt" \
            || fail "${c%%|*}: the refusal does not name the range and --scale: $(cat "$tmp/err.txt")"
        [ -e o.tif ] && fail "${c%%|*}: a refused call wrote its output"
        grep -q "failed; nothing was written" "$tmp/err.txt" && fail "${c%%|*}: a second, vaguer line after the refusal"
    done
    # --scale MIN,MAX is linear and clipped: the Int16 map scaled back is
    # the 8-bit map (to one step of rounding).
    run gray rgb16.tif g16.tif --scale -500,2050
    run gray "$demo/map.tif" g8.tif
    gdal_translate -q -of ENVI g16.tif g16.bin; gdal_translate -q -of ENVI g8.tif g8.bin
    python3 -c '
a, b = open("g16.bin","rb").read(), open("g8.bin","rb").read()
assert len(a) == len(b) and max(abs(x - y) for x, y in zip(a, b)) <= 1, "scaled gray differs from the 8-bit one"' \
        || fail "--scale -500,2050 is not the inverse of the map's scaling"
    check rgb16.tif g16.tif "gray --scale" >/dev/null
    run quantize rgb01.tif q01.tif --scale 0,1 --bits 4
    run quantize gray16.tif q16.tif --kind multi --bands 0,-1,-1 --scale auto
    grep -q -- "--scale auto: 2 % to 98 % of the values of band 0 lie from [0-9]* to [0-9]*" "$tmp/err.txt" \
        || fail "--scale auto does not say its choice: $(cat "$tmp/err.txt")"
    run histogram rgb01.tif --space hsv --scale 0,1 --json
    python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["channels"][2]["counted"] > 0' "$tmp/out.txt" \
        || fail "histogram --scale"
    "$rvprep" gray rgb16.tif o.tif --scale 5,1 >/dev/null 2>&1; [ $? -eq 2 ] || fail "--scale 5,1 is not a usage error"
    # As a pipeline step option.
    echo '{"steps": [{"op": "gray", "scale": "auto"}, {"op": "smooth"}]}' >p.json
    run run p.json rgb16.tif piped.tif
    check rgb16.tif piped.tif "run gray --scale auto" >/dev/null
    # 8-bit and DEM bands that are not read as colours are untouched by all this.
    run smooth dem-small.tif s.tif
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
exit 0

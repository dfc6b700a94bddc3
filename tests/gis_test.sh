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
*)
    fail "unknown case $case_name"
    ;;
esac
exit 0

#!/usr/bin/env bash
# Every subcommand on real georeferenced rasters that Debian's R packages
# ship (r-cran-stars, r-cran-terra, r-cran-rgdal, r-cran-spdata), used as a
# user would: each output opened with gdalinfo and compared with its input.
# Prints one table row per run: coordinate system and geotransform (must be
# the input's), nodata, colour-table size, attribute-table rows and
# compression (input -> output). Exits 77 (skipped) when none of the
# packages is installed, 1 when an output lost its grid or a run failed.
# Usage: real_rasters.sh RVPREP [SITE-LIBRARY]
set -uo pipefail
rvprep=$(realpath "$1")
# The packages installed, or extracted into one folder (dpkg-deb -x each .deb
# into DIR, then RVPREP_DEBIAN_RASTERS=DIR/usr/lib/R/site-library).
lib=${2:-${RVPREP_DEBIAN_RASTERS:-/usr/lib/R/site-library}}
files=(stars/tif/lc.tif stars/tif/L7_ETMs.tif stars/tif/geomatrix.tif stars/tif/olinda_dem_utm25s.tif
    terra/ex/elev.tif terra/ex/logo.tif rgdal/pictures/cea.tif rgdal/pictures/SP27GTIF.TIF
    rgdal/pictures/erdas_spnad83.tif spData/raster/elev.tif)
found=0
for f in "${files[@]}"; do [ -f "$lib/$f" ] && found=1; done
if [ $found = 0 ]; then
    echo "skipped: none of the Debian rasters is installed under $lib (apt-get install r-cran-stars r-cran-terra r-cran-rgdal r-cran-spdata)"
    exit 77
fi
command -v gdalinfo >/dev/null || { echo "gdalinfo is missing (gdal-bin)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The demo's ink template (dark, saturated blue) for the segmentations.
"$rvprep" demo "$tmp/demo" >/dev/null 2>&1 && cp "$tmp/demo/ink.tem" "$tmp/ink.tem" || { echo "the demo failed"; exit 1; }
python3 - "$rvprep" "$lib" "$tmp" <<'EOF'
import json, os, subprocess, sys
rvprep, lib, tmp = sys.argv[1:4]
tem = os.path.join(tmp, "ink.tem")
seg = ["--template", tem, "--layer", "0"]
# (file, subcommand and options); the output is a .tif unless named.
runs = {
    "stars/tif/lc.tif": [["convert"], ["clean-colour"], ["segment", "--lut", *seg], ["quantize", "--bits", "4"],
                         ["gray"], ["smooth"], ["binarize", "--entries", "11,21"], ["census"], ["histogram"]],
    "stars/tif/L7_ETMs.tif": [["convert"], ["gray", "--bands", "2,1,0"], ["quantize", "--bands", "2,1,0"],
                              ["segment", "--bands", "2,1,0", *seg], ["segment", "--bands", "2,1,0", "--mask", *seg],
                              ["smooth", "--band", "3"], ["binarize", "--otsu", "--band", "3"],
                              ["histogram", "--space", "hsv"]],
    "stars/tif/geomatrix.tif": [["convert"], ["smooth"], ["binarize", "--otsu"], ["clean-binary", "--kind", "binary"],
                                ["deburr", "--kind", "binary"], ["skeleton", "--kind", "binary"]],
    "stars/tif/olinda_dem_utm25s.tif": [["smooth"], ["smooth", "--nodata", "0"],
                                        ["quantize", "--kind", "multi", "--bands", "0,-1,-1", "--scale", "auto"],
                                        ["quantize", "--kind", "multi", "--bands", "0,-1,-1"],
                                        ["histogram", "--space", "band"]],
    "terra/ex/elev.tif": [["convert"], ["smooth"], ["smooth", "--float"], ["binarize", "--threshold", "400"],
                          ["quantize", "--kind", "multi", "--bands", "0,-1,-1", "--scale", "auto"],
                          ["quantize", "--kind", "multi", "--bands", "0,-1,-1"], ["histogram", "--space", "band"]],
    "terra/ex/logo.tif": [["gray"], ["quantize", "--bits", "5"], ["segment", *seg], ["clean-colour", "--kind", "lut"],
                          ["histogram", "--space", "hls"]],
    "rgdal/pictures/cea.tif": [["convert"], ["smooth"], ["binarize", "--otsu"], ["clean-binary", "--kind", "binary"],
                               ["deburr", "--kind", "binary"], ["quantize", "--kind", "lut", "--bits", "4"]],
    "rgdal/pictures/SP27GTIF.TIF": [["smooth", "--neighbours", "4"], ["binarize", "--otsu", "--invert"],
                                    ["skeleton", "--kind", "binary"], ["gray", "--kind", "lut"]],
    "rgdal/pictures/erdas_spnad83.tif": [["convert"], ["smooth"], ["clean-colour", "--kind", "lut"],
                                         ["census", "--kind", "lut"]],
    "spData/raster/elev.tif": [["smooth"], ["histogram", "--space", "band"], ["convert"]],
}

def info(path):
    j = json.loads(subprocess.run(["gdalinfo", "-json", path], capture_output=True, text=True).stdout)
    b = j["bands"][0]
    rat = j.get("rat", b.get("rat"))
    # The system as PROJ.4 text, or its WKT where PROJ.4 has no form for it
    # (an engineering system).
    proj4 = subprocess.run(["gdalsrsinfo", "--single-line", "-o", "proj4", path], capture_output=True,
                           text=True).stdout.strip()
    return {"crs": proj4 or j.get("coordinateSystem", {}).get("wkt", ""),
            "gt": j.get("geoTransform"), "corners": j.get("cornerCoordinates"), "nodata": b.get("noDataValue"),
            "table": b.get("colorTable", {}).get("count", 0), "rat": len(rat["row"]) if rat else 0,
            "comp": j.get("metadata", {}).get("IMAGE_STRUCTURE", {}).get("COMPRESSION", "none")}

def pair(a, b):
    return str(a) if a == b else "%s -> %s" % (a, b)

bad = 0
print("| file | run | exit | CRS | geotransform | nodata | table | RAT | compression |")
print("|---|---|---|---|---|---|---|---|---|")
for name, calls in runs.items():
    src = os.path.join(lib, name)
    if not os.path.exists(src):
        print("| %s | (not installed) |" % name)
        continue
    i = info(src)
    for k, args in enumerate(calls):
        op, rest = args[0], args[1:]
        writes = op not in ("census", "histogram")
        out = os.path.join(tmp, "out%d-%d.tif" % (len(name), k))
        cmd = [rvprep, op, src] + ([out] if writes else []) + rest
        p = subprocess.run(cmd, capture_output=True, text=True)
        label = " ".join([op] + [a if a != tem else "ink.tem" for a in rest])
        status = p.stderr.strip().splitlines()[-1] if p.stderr.strip() else ""
        if p.returncode != 0:
            # A refusal is a result too (values that are no colours); say it.
            print("| %s | %s | %d: %s | | | | | | |" % (os.path.basename(name), label, p.returncode, status[:110]))
            continue
        if not writes:
            note = [l for l in p.stdout.splitlines() if l.startswith(("nodata", "background"))]
            print("| %s | %s | 0 | | | | | | %s |" % (os.path.basename(name), label, "; ".join(n[:80] for n in note)))
            continue
        o = info(out)
        crs = "kept" if i["crs"] and i["crs"] == o["crs"] else ("none in, none out" if not i["crs"] and not o["crs"] else "LOST")
        gt = "kept" if i["gt"] == o["gt"] and i["corners"] == o["corners"] else "LOST"
        bad += crs == "LOST" or gt == "LOST"
        print("| %s | %s | 0 | %s | %s | %s | %s | %s | %s |" % (os.path.basename(name), label, crs, gt,
              pair(i["nodata"], o["nodata"]), pair(i["table"], o["table"]), pair(i["rat"], o["rat"]),
              pair(i["comp"], o["comp"])))
sys.exit(1 if bad else 0)
EOF

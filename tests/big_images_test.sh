#!/usr/bin/env bash
# Images larger than --memory, on the built command: every subcommand
# writes the same bytes and prints the same figures with a budget of a few
# bytes (every image in a mapped scratch file) as with none; resident memory
# stays near the budget on an image far beyond it; a scratch folder without
# room is a clear error and leaves nothing; a stopped or killed run leaves
# no scratch file.
# Usage: big_images_test.sh CASE RVPREP WORKDIR
set -uo pipefail
case_name=$1
rvprep=$2
work=$3/$case_name
# sanitized(), counting_failures and finish_counted.
source "$(cd "$(dirname "$0")" && pwd)/shell_helpers.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

counting_failures
# Peak resident memory (KiB) of a command, from the kernel's count of the
# child (getrusage), with its exit code checked.
peak_kib() {
  python3 -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if r.returncode != 0:
    sys.exit("exit %d" % r.returncode)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}

case $case_name in
same)
  # A sample whose sides are no multiple of a strip.
  "$rvprep" demo demo --size 333 --lines 257 >/dev/null 2>&1 || { echo "FAIL: demo"; exit 1; }
  cp demo/map.png map.png
  cp demo/ink.tem ink.tem
  cp demo/ink-binary.tif binary.tif
  "$rvprep" quantize map.png lut.tif --bits 4 >/dev/null 2>&1 || fail "quantize for the colour-table sample"
  printf '{"steps": [{"op": "segment", "template": "ink.tem", "layer": 1, "mask": true}, {"op": "clean-binary"}, {"op": "deburr"}]}' >chain.json
  # NAME|ARGUMENTS (OUT stands for the output file; none: stdout compared).
  # Outputs that are no GeoTIFF hold whole images (GeoTIFFs of some
  # operations go strip by strip and hold none).
  cases=(
    "convert|convert map.png OUT.png"
    "convert-rvx|convert map.png OUT.rvx"
    "gray|gray map.png OUT.rvx"
    "smooth|smooth map.png OUT.rvx --band 1"
    "smooth-float|smooth map.png OUT.rvx --neighbours 4 --float"
    "segment|segment map.png OUT.rvx -t ink.tem -l 1"
    "segment-lut|segment lut.tif OUT.tif -t ink.tem -l 1 --lut"
    "segment-mask|segment map.png OUT.rvx -t ink.tem -l 1 --mask"
    "clean-binary|clean-binary binary.tif OUT.tif"
    "deburr|deburr binary.tif OUT.png"
    "clean-colour|clean-colour lut.tif OUT.tif"
    "quantize|quantize map.png OUT.tif --bits 6"
    "binarize|binarize map.png OUT.tif --band 2 --otsu"
    "histogram|histogram map.png --space hsv --rect 7,5,301,250 --json"
    "histogram-band|histogram binary.tif --rect 0,3,333,200"
    "census|census lut.tif --rect 11,13,200,251 --json"
    "run|run chain.json map.png OUT.tif"
  )
  for c in "${cases[@]}"; do
    name=${c%%|*}
    args=${c#*|}
    for m in 0 16; do
      # shellcheck disable=SC2086
      "$rvprep" ${args//OUT/$name-$m} --memory $m >"$name-$m.txt" 2>"$name-$m.err" || fail "$name with --memory $m: $(cat "$name-$m.err")"
    done
    out=$(ls "$name"-0.* 2>/dev/null | grep -v -e '\.txt$' -e '\.err$' | head -1)
    if [ -n "$out" ]; then
      cmp -s "$out" "${out/-0./-16.}" || fail "$name: the output differs with every image in a scratch file"
    fi
    # The status lines differ only in their times.
    sed -E 's/[0-9.]+ s\b/T s/g' "$name-0.txt" >a.txt
    sed -E 's/[0-9.]+ s\b/T s/g' "$name-16.txt" >b.txt
    cmp -s a.txt b.txt || fail "$name: what it printed differs: $(diff a.txt b.txt | head -4)"
    [ -s "$name-0.txt" ] || [ -n "$out" ] || fail "$name: no output to compare"
  done
  ;;

rss)
  if sanitized; then
    echo "skipped: the sanitizers' own memory would swamp the measure"
    exit 0
  fi
  # 7000 x 7000 RGB (140 MiB of cells, 187 with the gray output, held
  # whole for an .rvx output): in memory the peak holds them all; with --memory 8M it stays near the libraries'
  # own size. The margin is generous: memory is measured, not time.
  gdal_create -q -outsize 7000 7000 -bands 3 -ot Byte -burn 90 -burn 160 -burn 30 big.tif
  in_memory=$(peak_kib "$rvprep" gray big.tif g0.rvx --memory 0) || fail "gray in memory: $in_memory"
  bounded=$(peak_kib "$rvprep" gray big.tif g8.rvx --memory 8M) || fail "gray with --memory 8M: $bounded"
  cmp -s g0.rvx g8.rvx || fail "gray with --memory 8M wrote other bytes"
  echo "peak resident memory: in memory $in_memory KiB, --memory 8M $bounded KiB"
  [ "$in_memory" -gt $((bounded + 90000)) ] ||
    fail "with --memory 8M the peak ($bounded KiB) is not well below the in-memory run's ($in_memory KiB)"
  ;;

chain)
  if sanitized; then
    echo "skipped: the sanitizers' own memory would swamp the measure"
    exit 0
  fi
  # A pipeline reads its first step's sheet strip by strip: even with every
  # image in memory (--memory 0) its peak holds the one-byte images (the
  # mask, the cleaned mask, the copy written), never the RGB sheet or an
  # RGB result of three bytes a cell. 6000 x 6000: 34 MiB a byte per cell.
  gdal_create -q -outsize 6000 6000 -bands 3 -ot Byte -burn 40 -burn 60 -burn 200 -co TILED=YES sheet.tif
  printf '%s' '{"layers": [{"name": "river", "number": 1, "parent": 0, "user_data": 0, "conditions": [{"space": "hsv", "channel": 0, "outside": 0, "range": [200, 240]}]}]}' >river.json
  "$rvprep" template build river.json river.tem >/dev/null 2>&1 || fail "template build"
  printf '{"steps": [{"op": "segment", "template": "river.tem", "mask": true}, {"op": "clean-binary"}]}' >chain.json
  base=$(peak_kib "$rvprep" info sheet.tif) || fail "info: $base"
  peak=$(peak_kib "$rvprep" run chain.json sheet.tif out.tif --memory 0 --threads 2) || fail "run: $peak"
  byte_image=$((6000 * 6000 / 1024))
  echo "peak resident memory: $peak KiB; the process alone $base KiB; a one-byte image $byte_image KiB"
  [ "$peak" -lt $((base + 5 * byte_image)) ] ||
    fail "the pipeline's peak ($peak KiB) holds more than the one-byte images beside the process ($base KiB)"
  "$rvprep" segment sheet.tif mask.tif -t river.tem --mask >/dev/null 2>&1 || fail "segment --mask"
  "$rvprep" clean-binary mask.tif clean.tif >/dev/null 2>&1 || fail "clean-binary"
  cmp -s clean.tif out.tif || fail "the pipeline's result differs from the commands' one after another"
  ;;

no-room)
  # An image larger than the scratch folder's free space: the open fails
  # with the sizes, exit 1, no output, nothing left in the folder. A VRT
  # without sources is such an image without taking any room itself.
  mkdir scratch
  free=$(df -B1 --output=avail scratch | tail -1)
  side=$(python3 -c "import math; print(int(math.sqrt($free / 3)) + 4096)")
  if [ "$side" -gt 600000 ]; then
    echo "skipped: more free space than the test's image"
    exit 0
  fi
  cat >huge.vrt <<VRT
<VRTDataset rasterXSize="$side" rasterYSize="$side">
  <VRTRasterBand dataType="Byte" band="1"/><VRTRasterBand dataType="Byte" band="2"/><VRTRasterBand dataType="Byte" band="3"/>
</VRTDataset>
VRT
  timeout 30 "$rvprep" gray huge.vrt out.rvx --memory 1M --scratch scratch >out.txt 2>err.txt
  code=$?
  [ "$code" = 1 ] || fail "an image beyond the free space exited $code: $(cat err.txt)"
  grep -q "not enough space for scratch in scratch: the image needs .* GiB, .* free" err.txt ||
    fail "an image beyond the free space said: $(cat err.txt)"
  [ ! -e out.rvx ] || fail "an output was written"
  [ -z "$(ls -A scratch)" ] || fail "files left in the scratch folder: $(ls -A scratch)"
  timeout 10 "$rvprep" gray huge.vrt out.tif --scratch no/such/folder >out.txt 2>err.txt
  code=$?
  [ "$code" = 2 ] || fail "--scratch to a missing folder exited $code"
  grep -q -- "--scratch no/such/folder: not a folder" err.txt || fail "--scratch to a missing folder said: $(cat err.txt)"
  timeout 10 "$rvprep" gray huge.vrt out.tif --memory lots >out.txt 2>err.txt
  [ $? = 2 ] || fail "--memory lots was accepted"
  grep -q -- "--memory takes a size such as 512M or 2G; not lots" err.txt || fail "--memory lots said: $(cat err.txt)"
  ;;

leftovers)
  # A stop (SIGINT) and a SIGKILL in the middle of work on mapped images
  # leave nothing in the scratch folder.
  mkdir scratch
  gdal_create -q -outsize 3000 3000 -bands 3 -ot Byte -burn 3 -burn 200 -burn 100 big.tif
  printf '{"steps": [{"op": "gray"}, {"op": "smooth"}, {"op": "smooth"}, {"op": "smooth"}]}' >steps.json
  for signal in INT KILL; do
    for delay in 0.2 0.5; do
      "$rvprep" run steps.json big.tif out.tif --memory 1M --scratch scratch >/dev/null 2>&1 &
      pid=$!
      sleep "$delay"
      kill -s "$signal" "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      [ -z "$(ls -A scratch)" ] || fail "SIG$signal after ${delay}s left: $(ls -A scratch)"
    done
  done
  ;;
esac

finish_counted

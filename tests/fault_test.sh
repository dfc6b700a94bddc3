#!/usr/bin/env bash
# Faults an unlucky user meets, rerun on the built command: a full disk, two
# writers to one path, a memory limit, SIGKILL in the middle of a write, and
# hostile inputs. Each case checks the exit code, the message, that the file
# standing at the output path before is intact, and that no temporary is
# left beside it.
# Usage: fault_test.sh CASE RVPREP WORKDIR
set -uo pipefail
case_name=$1
rvprep=$2
work=$3/$case_name
tests_dir=$(cd "$(dirname "$0")" && pwd)
# sanitized(), counting_failures and finish_counted.
source "$tests_dir/shell_helpers.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

counting_failures
# expect CODE PATTERN -- command...: runs it (10 s at most) and checks both.
expect() {
  local code=$1 pattern=$2
  shift 3
  timeout 10 "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$code" ] || fail "$* exited $got, not $code: $(cat err.txt)"
  grep -q -- "$pattern" err.txt || fail "$* said '$(cat err.txt)', not '$pattern'"
}
no_leftovers() {
  local left
  left=$(find "$1" -name '*.tmp[0-9]*' | head -3)
  [ -z "$left" ] || fail "temporaries left: $left"
}

# A small RGB image and a colour-table one, made by the command itself.
"$rvprep" demo demo --size 200 >/dev/null 2>&1 || { echo "FAIL: demo"; exit 1; }
map=$PWD/demo/map.png

case "$case_name" in
full-disk)
  # A 1 MiB file system that already holds an old file at each output
  # path; every new output is bigger than the space left.
  if ! unshare -m true 2>/dev/null; then
    echo "skipped: no mount namespace here"
    exit 0
  fi
  # Noise, so that no output compresses into the space left.
  python3 -c "import os; open('noise.ppm','wb').write(b'P6 300 300 255 ' + os.urandom(270000))"
  gdal_translate -q noise.ppm big.tif
  unshare -m bash -c '
    set -u
    rvprep=$1
    mkdir -p disk
    mount -t tmpfs -o size=1m tmpfs disk || exit 77
    for f in out.png out.tif out.rvx t.tem t.json; do printf old > disk/$f; done
    cat /dev/zero > disk/filler 2>/dev/null
    for ext in png tif rvx; do
      timeout 20 "$rvprep" convert big.tif disk/out.$ext > /dev/null 2> err.$ext; echo $? > code.$ext
    done
    "$rvprep" template show demo/ink.tem > ink.json 2>/dev/null
    timeout 20 "$rvprep" template build ink.json disk/t.tem > /dev/null 2> err.tem; echo $? > code.tem
    timeout 20 "$rvprep" template show demo/ink.tem -o disk/t.json > /dev/null 2> err.json; echo $? > code.json
    for f in out.png out.tif out.rvx t.tem t.json; do cat disk/$f > kept.$f; done
    find disk -name "*.tmp[0-9]*" > left.txt
  ' _ "$rvprep"
  status=$?
  if [ $status = 77 ]; then
    echo "skipped: tmpfs cannot be mounted here"
    exit 0
  fi
  for ext in png tif rvx json; do
    [ "$(cat code.$ext)" = 1 ] || fail "writing $ext to a full disk exited $(cat code.$ext)"
    grep -q "the disk is full" err.$ext || fail "writing $ext to a full disk said: $(cat err.$ext)"
  done
  [ "$(cat code.tem)" = 1 ] || fail "template build to a full disk exited $(cat code.tem)"
  for f in out.png out.tif out.rvx t.tem t.json; do
    [ "$(cat kept.$f)" = old ] || fail "the old $f was lost"
  done
  [ ! -s left.txt ] || fail "temporaries left: $(cat left.txt)"
  ;;

two-writers)
  # Two commands writing one path at once leave one whole file of either.
  printf old > out.tif
  for i in 1 2 3 4; do
    "$rvprep" convert "$map" out.tif >/dev/null 2>&1 &
    "$rvprep" quantize "$map" out.tif --bits 3 >/dev/null 2>&1 &
    wait
    "$rvprep" info out.tif >info.txt 2>&1 || fail "round $i left no readable file: $(cat info.txt)"
  done
  no_leftovers .
  ;;

memory)
  # Far too little address space for a 4096 x 4096 RGB image: a clear
  # message and exit 1, never a silent abort; the old output stays.
  if sanitized; then
    echo "skipped: the sanitizers need their own address space"
    exit 0
  fi
  gdal_create -q -outsize 4096 4096 -bands 3 -ot Byte -burn 5 big.tif
  printf old > out.png
  (ulimit -v 230000; timeout 30 "$rvprep" convert big.tif out.png >/dev/null 2>err.txt; echo $? >code.txt)
  [ "$(cat code.txt)" = 1 ] || fail "convert under a memory limit exited $(cat code.txt): $(cat err.txt)"
  grep -q "not enough memory" err.txt || fail "convert under a memory limit said: $(cat err.txt)"
  [ "$(cat out.png)" = old ] || fail "the old out.png was lost"
  no_leftovers .
  ;;

no-threads)
  # The system refuses threads from the k-th on: every operation still gives
  # the bytes of one thread, or a clear failure, never an abort.
  if sanitized; then
    echo "skipped: the sanitizers interpose thread creation themselves"
    exit 0
  fi
  cc -shared -fPIC -O2 -o no_threads.so "$tests_dir/no_threads.c" -ldl || { echo "FAIL: cannot build the shim"; exit 1; }
  gdal_create -q -outsize 2000 1500 -bands 3 -ot Byte -burn 5 -co TILED=YES tiled.tif
  "$rvprep" convert "$map" map.tif >/dev/null 2>&1
  for op in "gray map.tif" "smooth map.tif" "segment map.tif --template demo/ink.tem" "quantize map.tif" \
      "gray tiled.tif"; do
    "$rvprep" $op one.tif --threads 1 >/dev/null 2>&1 || fail "$op on one thread"
    for k in 0 1 2 5; do
      FAIL_THREADS_AFTER=$k LD_PRELOAD=$PWD/no_threads.so timeout 60 "$rvprep" $op many.tif \
        --threads 15 >/dev/null 2>err.txt
      code=$?
      [ $code = 0 ] || fail "$op with threads refused after $k exited $code: $(tail -c 300 err.txt)"
      cmp -s one.tif many.tif || fail "$op with threads refused after $k differs from one thread"
      rm -f many.tif
    done
  done
  no_leftovers .
  ;;

kill)
  # SIGKILL at random moments of a write never leaves a torn file: the
  # path holds the old image or the whole new one.
  gdal_create -q -outsize 3000 3000 -bands 3 -ot Byte -burn 3 big.tif
  "$rvprep" convert "$map" out.tif >/dev/null 2>&1
  for delay in 0.05 0.1 0.2 0.3 0.5; do
    "$rvprep" convert big.tif out.tif >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    "$rvprep" info out.tif >info.txt 2>&1 || fail "SIGKILL after ${delay}s left a torn out.tif: $(cat info.txt)"
  done
  ;;

hostile)
  # A named pipe never blocks, in any format.
  for ext in rvx tif png jpg tem json; do
    mkfifo "pipe.$ext"
  done
  for ext in rvx tif png jpg; do
    expect 1 "not a regular file" -- "$rvprep" info "pipe.$ext"
  done
  expect 1 "cannot" -- "$rvprep" template show pipe.tem
  expect 1 "not a regular file" -- "$rvprep" template build pipe.json t.tem
  # A 72-byte header claiming 2^62 lines of no cell is refused at once; one
  # of 2^31 - 1 empty lines opens, and no command walks its lines.
  python3 -B - "$tests_dir" <<'EOF'
import struct, sys
sys.path.insert(0, sys.argv[1])  # rvx_file.py: the format's checksum
from rvx_file import MAGIC, sealed
for name, lines, info in (('huge.rvx', 1 << 62, 5), ('tall.rvx', (1 << 31) - 1, 5), ('tall-lut.rvx', (1 << 31) - 1, 4)):
    entries = 256 if info == 4 else 0
    h = MAGIC + struct.pack('<IIIIqqqII8x', 1, 64, 0, info, lines, 0, 1, entries, 0) + bytes(3 * entries)
    open(name, 'wb').write(sealed(h))
EOF
  expect 1 "no image can have" -- "$rvprep" info huge.rvx
  expect 0 "" -- "$rvprep" histogram tall.rvx
  for op in smooth convert; do
    expect 0 "wrote" -- "$rvprep" "$op" tall.rvx "t-$op.rvx"
  done
  for op in quantize gray; do
    expect 0 "wrote" -- "$rvprep" "$op" tall-lut.rvx "t-$op.rvx"
  done
  expect 0 "" -- "$rvprep" census tall-lut.rvx
  expect 0 "wrote" -- "$rvprep" clean-colour tall-lut.rvx t-cc.rvx
  expect 0 "wrote" -- "$rvprep" clean-binary tall.rvx t-cb.rvx --assume-binary
  # A truncated JPEG fails with the decoder's message unless accepted.
  gdal_translate -q -of JPEG "$map" whole.jpg
  head -c $(($(stat -c %s whole.jpg) / 2)) whole.jpg > cut.jpg
  printf old > out.tif
  expect 1 "Premature end of JPEG file" -- "$rvprep" convert cut.jpg out.tif
  [ "$(cat out.tif)" = old ] || fail "a refused input replaced the output"
  expect 0 "damaged" -- "$rvprep" convert cut.jpg out.tif --allow-damaged
  # A pipeline run takes it for the inputs it opens.
  printf '{"steps": [{"op": "gray"}]}' > gray.json
  expect 1 "Premature end of JPEG file" -- "$rvprep" run gray.json cut.jpg run-out.tif
  expect 0 "damaged" -- "$rvprep" run gray.json cut.jpg run-out.tif --allow-damaged
  # Signed bytes keep their values.
  printf 'ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n242 5 128\n' > s.asc
  gdal_translate -q -ot Byte -co PIXELTYPE=SIGNEDBYTE s.asc s8.tif
  expect 0 "wrote" -- "$rvprep" convert s8.tif back.tif
  gdal_translate -q -of AAIGrid back.tif back.asc
  [ "$(tail -1 back.asc | xargs)" = "-14 5 -128" ] || fail "signed bytes came back as $(tail -1 back.asc)"
  # Writing through a link keeps the link and the old file's mode.
  "$rvprep" convert "$map" target.tif >/dev/null 2>&1
  chmod 640 target.tif
  ln -s target.tif link.tif
  expect 0 "wrote" -- "$rvprep" quantize "$map" link.tif --bits 3
  [ -L link.tif ] || fail "the link was replaced by a file"
  [ "$(stat -c %a target.tif)" = 640 ] || fail "the mode became $(stat -c %a target.tif)"
  no_leftovers .
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

finish_counted

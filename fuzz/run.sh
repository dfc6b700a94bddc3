#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each for a
# bounded time (RVPREP_FUZZ_SECONDS for every target when set; else 30 s for
# the template reader and 25 s for each image reader) on its seed corpus in
# fuzz/corpus/<target>/. Exits non-zero when a target crashes; the crashing
# input is left as build-fuzz/<target>-crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${RVPREP_FUZZ_JOBS:-4}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DRVPREP_FUZZ=ON -DRVPREP_TESTS=OFF -DRVPREP_CLI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRVPREP_SANITIZE=fuzzer-no-link,address,undefined
cmake --build build-fuzz -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  case "$target" in
    fuzz_read_seg_tem) seconds=${RVPREP_FUZZ_SECONDS:-30} ;;
    *) seconds=${RVPREP_FUZZ_SECONDS:-25} ;;
  esac
  mkdir -p "$work/$target"
  echo "fuzzing $target for ${seconds}s"
  # New inputs go to the scratch directory first; the committed seeds stay.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$target-" "$work/$target" "$corpus"
done

#!/usr/bin/env bash
# Builds rvprep and runs its demonstration over a generated scanned map.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target rvprep_cli
out="${1:-demo-output}"
./build/cli/rvprep demo "$out"

#!/usr/bin/env bash
# Installs what building, testing and benchmarking rvprep needs, from
# Debian's packages; does nothing when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libgdal-dev gdal-bin libcli11-dev nlohmann-json3-dev
  libopencv-dev libleptonica-dev libmagick++-dev imagemagick time
  libcpp-httplib-dev zlib1g-dev libdeflate-dev gdal-bin chromium fonts-wqy-microhei
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-dask python3-distributed python3-skimage python3-opencv
)
# Node.js for the web host's browser tests, unless one is on PATH already.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core drives the system chromium in the web host's tests; it
# downloads no browser of its own.
web_tests="$(cd "$(dirname "$0")/.." && pwd)/web/tests"
if [ ! -d "$web_tests/node_modules/playwright-core" ]; then
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

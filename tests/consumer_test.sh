#!/usr/bin/env bash
# Installs the built library into a scratch prefix, runs the installed
# command, and builds a program against the library twice: with pkg-config
# alone, and with find_package(rvprep).
set -euo pipefail
build="$1"
src="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
# The installed command runs from its prefix, without ldconfig or LD_LIBRARY_PATH.
if [ -e "$work/prefix/bin/rvprep" ]; then
    env -u LD_LIBRARY_PATH "$work/prefix/bin/rvprep" info --help > /dev/null
fi
libdir=$(find "$work/prefix" -name 'librvprep.so' -printf '%h\n' | head -n 1)
pcdir=$(find "$work/prefix" -name rvprep.pc -printf '%h\n' | head -n 1)
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --define-variable=prefix="$work/prefix" --cflags --libs rvprep)
c++ -std=c++17 "$src/tests/consumer/consumer.cpp" $flags -Wl,-rpath,"$libdir" -o "$work/consumer-pc"
"$work/consumer-pc" "$work"
cmake -S "$src/tests/consumer" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cm" > /dev/null
"$work/cm/consumer" "$work"

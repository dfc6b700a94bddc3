#!/usr/bin/env bash
# Builds the include probes: the one whose name ends in "public" must build,
# every other must fail because its header is not found.
# Usage: include_probe.sh BUILD-DIR PROBE...
set -uo pipefail
build=$1
shift
for probe in "$@"; do
    out=$(cmake --build "$build" --target "include_probe_$probe" 2>&1)
    rc=$?
    if [[ "$probe" == *public ]]; then
        [ "$rc" -eq 0 ] || { echo "FAIL: the public headers do not compile for a host:"; echo "$out"; exit 1; }
    else
        [ "$rc" -ne 0 ] || { echo "FAIL: probe $probe reached an internal header"; exit 1; }
        grep -q "No such file or directory" <<<"$out" ||
            { echo "FAIL: probe $probe failed for another reason:"; echo "$out"; exit 1; }
    fi
done
echo "the public headers compile; no internal header is reachable"

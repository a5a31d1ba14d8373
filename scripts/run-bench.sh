#!/bin/sh
# Runs every benchmark program of a build directory and prints its figures.
set -e
build=${1:-build-release}
for b in "$build"/bin/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done

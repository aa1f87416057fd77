#!/usr/bin/env bash
# Runs every benchmark binary of a build briefly, so that they are known to run.
set -euo pipefail
build="$1"
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.01
done

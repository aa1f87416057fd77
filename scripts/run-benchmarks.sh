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
# The whole program, briefly: that it runs, not what it measures (bench/whole_program.sh with its
# 10 s phases gives the figures).
PHASE_SECONDS=1 "$(dirname "$0")/../bench/whole_program.sh" "$build" ||
  echo "whole program: did not complete"

#!/usr/bin/env bash
# Runs every benchmark of a release build: the Google Benchmark programs, then the scripts that
# compare whole processes or peers (bench/*.sh), each printing its own figures and ratios.
set -euo pipefail
build=${1:?build dir}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
for s in "$root"/bench/*.sh; do
  echo "== $(basename "$s")"
  bash "$s" "$build"
done

#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, from a corpus kept under
# build/ (seeded by fuzz/seeds/<target>/ when present). Fails on the first crash.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-20}
# A fixed seed keeps a CI run repeatable; FUZZ_SEED=0 lets libFuzzer pick one.
seed=${FUZZ_SEED:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  echo "fuzz: $name for ${seconds}s"
  "$target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1 || { tail -n 40 "$build/$name.log"; exit 1; }
done

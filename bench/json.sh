#!/usr/bin/env bash
# Canonical JSON figures of bench_json beside the npm `canonicalize` package's on the same
# documents, in the same run, with the ratio. Both sides count CPU time.
set -euo pipefail
build=${1:?build dir}
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/bench/bench_json"
[ -x "$bench" ] || { echo "json.sh: $bench not built"; exit 1; }
[ -d "$root/tests/interop/node_modules/canonicalize" ] || { echo "json.sh: run scripts/install-deps.sh first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QEL_BENCH_JSON_DIR="$work" "$bench" --benchmark_filter='Canonical' \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
node "$root/bench/json_peer.mjs" "$work/out.json" "$work"

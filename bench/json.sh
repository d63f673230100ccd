#!/usr/bin/env bash
# Canonical JSON figures of bench_json beside the npm `canonicalize` package's on the same
# documents, measured in alternating rounds (QEL_BENCH_ROUNDS, 5 by default), with the ratio. Both
# sides count CPU time.
set -euo pipefail
build=${1:?build dir}
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/bench/bench_json"
[ -x "$bench" ] || { echo "json.sh: $bench not built"; exit 1; }
[ -d "$root/tests/interop/node_modules/canonicalize" ] || { echo "json.sh: run scripts/install-deps.sh first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$root/bench/json_peer.mjs" "$bench" "$work" "${QEL_BENCH_ROUNDS:-5}"

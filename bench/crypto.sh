#!/usr/bin/env bash
# ML-DSA-65 and Ed25519 figures of bench_crypto beside an independent implementation's on the
# same inputs (1 KiB message), in the same run, with the ratio. Both sides count CPU time.
set -euo pipefail
build=${1:?build dir}
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/bench/bench_crypto"
[ -x "$bench" ] || { echo "crypto.sh: $bench not built"; exit 1; }
[ -d "$root/tests/interop/node_modules/@noble" ] || { echo "crypto.sh: run scripts/install-deps.sh first"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='MlDsa|Ed25519' --benchmark_out="$out" --benchmark_out_format=json \
  >/dev/null
node "$root/bench/crypto_peer.mjs" "$out"

#!/usr/bin/env bash
# Snapshot capture and restore beside `cp -a` of the same 2,000-file, 200 MiB tree: MB/s,
# files/s and the ratio to cp -a (the target is at least 0.5).
set -euo pipefail
build=${1:?build dir}
exe="$build/bench/bench_snapshot"
[ -x "$exe" ] || { echo "missing $exe (build the release preset)"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$exe" --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
cp = runs["BM_CpA"]["bytes_per_second"]
for name in ("BM_Capture", "BM_Restore", "BM_CpA"):
    b = runs[name]
    mb = b["bytes_per_second"] / 1e6
    print(f"{name[3:]:8} {mb:8.0f} MB/s {b['items_per_second']:9.0f} files/s"
          f"  ratio to cp -a {b['bytes_per_second'] / cp:5.2f}")
PY

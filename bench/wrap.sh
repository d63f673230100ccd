#!/usr/bin/env bash
# Whole-process cost of containment: `qel-d wrap -- <trivial program>` against the bare program,
# in the same hyperfine run, and the difference of the means (the target is at most 5 ms).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
qel="$build/qel-d"
trivial="$build/helpers/qel-helper-exit"
[ -x "$qel" ] && [ -x "$trivial" ] || { echo "missing qel-d or helpers (build the release preset)"; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps.sh)"; exit 1; }
ws=$(mktemp -d)
out=$(mktemp)
trap 'rm -rf "$ws" "$out"' EXIT
cp "$trivial" "$ws/trivial"
cd "$ws"
hyperfine --warmup 20 --runs 300 -N --export-json "$out" \
  --command-name bare "./trivial 0" \
  --command-name wrap "$qel wrap --workspace $ws -- ./trivial 0"
python3 - "$out" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
bare, wrap = r["bare"], r["wrap"]
print(f"bare  mean {bare['mean']*1e3:6.2f} ms  median {bare['median']*1e3:6.2f} ms")
print(f"wrap  mean {wrap['mean']*1e3:6.2f} ms  median {wrap['median']*1e3:6.2f} ms")
print(f"containment costs {(wrap['mean']-bare['mean'])*1e3:.2f} ms (mean), "
      f"{(wrap['median']-bare['median'])*1e3:.2f} ms (median); target at most 5 ms")
PY

#!/usr/bin/env bash
# A short tour of qel-d for a newcomer.
set -euo pipefail
build=${1:?build dir}
qel="$build/qel-d"
echo "\$ qel-d version"
"$qel" version
echo
echo "\$ qel-d --help"
"$qel" --help 2>&1 || true

#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a Debian 12 machine.
# Idempotent: installs only what is missing, and says what it installs.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config python3 git
  libgcrypt20-dev libgtest-dev libgmock-dev googletest libbenchmark-dev libboost-dev unicode-data
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64
  clang-16 libclang-rt-16-dev
  hyperfine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node and npm may come from elsewhere than Debian; Debian's are installed only when none is there.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Wine prefix: made once, silently (the first start takes a while).
if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
  echo "install-deps: creating the Wine prefix"
  WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
  WINEDEBUG=-all wineserver -w || true
fi

# Test oracles and interop peers, pinned by the lockfile.
if [ -f tests/interop/package-lock.json ]; then
  if [ ! -d tests/interop/node_modules ] ||
     [ tests/interop/package-lock.json -nt tests/interop/node_modules/.package-lock.json ]; then
    echo "install-deps: installing the npm test packages"
    (cd tests/interop && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi

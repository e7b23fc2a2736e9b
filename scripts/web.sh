#!/usr/bin/env bash
# Builds the web version into build-web/ and runs its tests under node (installing what it
# needs: Debian's emscripten, and Bullet and libjpeg-turbo built once from Debian's source
# into build-web/deps/).
#   bash scripts/web.sh           build and test
#   bash scripts/web.sh --bench   then time the keyboard natively and as wasm, side by side
set -euo pipefail
cd "$(dirname "$0")/.."
bench=0
for arg in "$@"; do
  case $arg in
    --bench) bench=1 ;;
    *) echo "usage: scripts/web.sh [--bench]" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh        # the native twin that the checks compare with
bash scripts/web/deps.sh build-web/deps
# emcc runs its JavaScript tools with node; Debian keeps their modules here.
export NODE_PATH=/usr/share/nodejs
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
if [ ! -f build-web/CMakeCache.txt ]; then
  emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build-web -j"$jobs"
ctest --test-dir build-web --output-on-failure
if [ "$bench" -eq 1 ]; then
  cmake --build build-web --target web_bench
fi

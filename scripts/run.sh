#!/usr/bin/env bash
# Builds build/touchpiano and runs it: with a window where there is a display, otherwise
# headless with the built-in demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target touchpiano
mkdir -p build/demo
./build/touchpiano --script assets/scripts/demo.txt --log build/demo/demo.log "$@"
echo "demo log: build/demo/demo.log"

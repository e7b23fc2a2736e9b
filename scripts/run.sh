#!/usr/bin/env bash
# Builds build/touchpiano and runs it: in a window where there is a display, otherwise the
# built-in demo offscreen, with its screenshot and recording written to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target touchpiano
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/touchpiano "$@"
fi
mkdir -p build/demo
./build/touchpiano --headless --demo --screenshot build/demo/demo.png --record-audio build/demo/demo.wav \
  --log build/demo/demo.log --data-dir build/demo/data "$@"
echo "no display: played the demo offscreen"
echo "  screenshot: build/demo/demo.png"
echo "  recording:  build/demo/demo.wav"
echo "  log:        build/demo/demo.log"

#!/usr/bin/env bash
# Rebuilds the scene generator and rewrites scenes/*.json from the keyboard layout.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target generate_scenes -j"$(nproc)"
"$build/tools/keyboard_layout/generate_scenes" "$root/scenes"

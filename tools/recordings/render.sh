#!/usr/bin/env bash
# Builds render_recordings in build/recordings-tool and regenerates assets/recordings/*.ogg.
# Usage: tools/recordings/render.sh [soundfont.sf2]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${root}/build/recordings-tool"
soundfont="${1:-/usr/share/sounds/sf2/FluidR3_GM.sf2}"

packages=(cmake make g++ pkg-config libfluidsynth-dev libvorbis-dev fluid-soundfont-gm)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "${root}/tools/recordings" -B "${build}" -DCMAKE_BUILD_TYPE=Release
cmake --build "${build}" --target render_recordings -j "$(nproc)"
"${build}/render_recordings" "${root}/assets/recordings" "${soundfont}"

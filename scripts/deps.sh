#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing (apt-get update once).
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libsdl2-dev libbullet-dev libglm-dev nlohmann-json3-dev libstb-dev libturbojpeg0-dev libjpeg-dev
  libgles-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
  clang-14 libclang-rt-14-dev
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

#!/usr/bin/env bash
# Builds the web version into build-web/ and runs its tests under node (installing what it
# needs: Debian's emscripten, and Bullet and libjpeg-turbo built once from Debian's source
# into build-web/deps/).
#   bash scripts/web.sh           build and test
#   bash scripts/web.sh --bench   then time the keyboard natively and as wasm, side by side
#   bash scripts/web.sh --serve   then serve the page on http://127.0.0.1:8080/ (PORT= to change)
#   bash scripts/web.sh --serve --lan   the same on every interface, for a phone on the network
set -euo pipefail
cd "$(dirname "$0")/.."
bench=0 serve=0 lan=0
for arg in "$@"; do
  case $arg in
    --bench) bench=1 ;;
    --serve) serve=1 ;;
    --lan) lan=1 ;;
    *) echo "usage: scripts/web.sh [--bench] [--serve [--lan]]" >&2; exit 2 ;;
  esac
done
if [ "$lan" -eq 1 ] && [ "$serve" -eq 0 ]; then
  echo "error: --lan only goes with --serve" >&2; exit 2
fi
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
if [ "$serve" -eq 1 ]; then
  port=${PORT:-8080}
  if [ "$lan" -eq 1 ]; then
    bind=0.0.0.0
    # The addresses a phone on the same network can reach (hostname -I lists them).
    for ip in $(hostname -I 2>/dev/null); do
      case $ip in *:*) ;; *) echo "serving: http://$ip:$port/ (open it on the phone)" ;; esac
    done
  else
    bind=127.0.0.1
    echo "serving: http://127.0.0.1:$port/"
  fi
  # http.server sends .wasm as application/wasm; Ctrl-C stops it.
  cd build-web && exec python3 -m http.server --bind "$bind" "$port"
fi

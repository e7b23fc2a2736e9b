#!/usr/bin/env bash
# Builds the web version into build-web/ and runs its tests under node (installing what it
# needs: Debian's emscripten, and Bullet and libjpeg-turbo built once from Debian's source
# into build-web/deps/).
#   bash scripts/web.sh              build and test
#   bash scripts/web.sh --bench      then time the keyboard natively and as wasm, side by side
#   bash scripts/web.sh --dist DIR   then write DIR: the page's files for any static HTTPS host,
#                                    each with a .br and a .gz copy beside it
#   bash scripts/web.sh --serve      then serve that folder (build-web/dist) on
#                                    http://127.0.0.1:8080/ (PORT= to change), compressed
#   bash scripts/web.sh --serve --lan   the same on every interface, for a phone on the network,
#                                    and over HTTPS on HTTPS_PORT (8443) with a self-signed
#                                    certificate made once into build-web/tls/
set -euo pipefail
cd "$(dirname "$0")/.."
bench=0 serve=0 lan=0 dist=
usage() { echo "usage: scripts/web.sh [--bench] [--dist DIR] [--serve [--lan]]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --bench) bench=1 ;;
    --serve) serve=1 ;;
    --lan) lan=1 ;;
    --dist) [ $# -ge 2 ] && [ -n "$2" ] && [ "${2#--}" = "$2" ] || { echo "error: --dist needs a folder" >&2; usage; }
            dist=$2; shift ;;
    *) usage ;;
  esac
  shift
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
# Debian's python: the packaging and the server use its brotli and fontTools modules.
py=/usr/bin/python3
if [ -n "$dist" ]; then
  "$py" scripts/web/package.py dist build-web "$dist"
fi
if [ "$serve" -eq 1 ]; then
  "$py" scripts/web/package.py dist build-web build-web/dist
  port=${PORT:-8080}
  tls=()
  if [ "$lan" -eq 1 ]; then
    bind=0.0.0.0
    https_port=${HTTPS_PORT:-8443}
    ips=()
    for ip in $(hostname -I 2>/dev/null); do case $ip in *:*) ;; *) ips+=("$ip") ;; esac; done
    # One certificate for this folder, made once: a phone that accepted it keeps it.
    cert=build-web/tls/cert.pem key=build-web/tls/key.pem
    if [ ! -f "$cert" ] || [ ! -f "$key" ]; then
      mkdir -p build-web/tls
      san="DNS:localhost,IP:127.0.0.1"
      for ip in "${ips[@]}"; do san+=",IP:$ip"; done
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
        -subj "/CN=touchpiano on $(hostname)" -addext "subjectAltName=$san" \
        -keyout "$key.tmp" -out "$cert.tmp" 2>/dev/null
      mv "$key.tmp" "$key" && mv "$cert.tmp" "$cert"
      echo "made a self-signed certificate: $cert (for $san)"
    fi
    tls=(--tls-port "$https_port" --cert "$cert" --key "$key")
    for ip in "${ips[@]}"; do
      echo "on the phone: https://$ip:$https_port/ (a secure context: wake lock; install and offline once the phone trusts the certificate)"
      echo "          or: http://$ip:$port/ (plays; no install, no offline copy, no wake lock)"
    done
    echo "certificate $cert, $(openssl x509 -in "$cert" -noout -fingerprint -sha256) (the phone shows it before you accept)"
  else
    bind=127.0.0.1
    echo "serving: http://127.0.0.1:$port/"
  fi
  # Ctrl-C stops it.
  exec "$py" scripts/web/serve.py build-web/dist --bind "$bind" --port "$port" "${tls[@]}"
fi

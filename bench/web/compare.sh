#!/usr/bin/env bash
# One run of web_keyboard_timing natively and one under node, side by side with the ratio.
#   compare.sh NATIVE_PROGRAM NODE WASM_JS
set -euo pipefail
native=$1 node=$2 wasm=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$native" >"$out/native.txt"
"$node" "$wasm" >"$out/wasm.txt"
echo "node $("$node" --version), $(nproc) CPUs may run this process"
awk 'FNR == NR { native[$1] = $2; next }
     FNR == 1 { printf "%-30s %12s %12s %8s\n", "median per call", "native us", "wasm us", "ratio" }
     { printf "%-30s %12.2f %12.2f %7.2fx\n", $1, native[$1], $2, $2 / native[$1] }' "$out/native.txt" "$out/wasm.txt"

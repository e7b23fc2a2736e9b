#!/usr/bin/env bash
# Runs web_keyboard_check natively and under node and compares the hinge angles they print:
# every line of one must be in the other, and no angle may differ by more than TOLERANCE
# degrees (floating-point rounding differs between x86-64 with SSE and wasm32).
#   compare_angles.sh NATIVE_PROGRAM NATIVE_SCENES NODE WASM_JS WASM_SCENES [TOLERANCE]
set -euo pipefail
native=$1 native_scenes=$2 node=$3 wasm=$4 wasm_scenes=$5 tolerance=${6:-0.01}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$native" "$native_scenes" >"$out/native.txt"
"$node" "$wasm" "$wasm_scenes" >"$out/wasm.txt"
awk -v tol="$tolerance" '
  FNR == NR { native[$1 " " $2] = $3; next }
  {
    id = $1 " " $2
    if (!(id in native)) { printf "only in the wasm run: %s\n", $0; bad = 1; next }
    d = $3 - native[id]; if (d < 0) d = -d
    if (d > worst) { worst = d; at = id }
    if ($3 + 0 < -1 || $3 + 0 > 1) moved++
    if (d > tol) { printf "%s: native %s, wasm %s (differ by %g, more than %g)\n", id, native[id], $3, d, tol; bad = 1 }
    seen[id] = 1; n++
  }
  END {
    for (id in native) if (!(id in seen)) { printf "only in the native run: %s\n", id; bad = 1 }
    if (n == 0) { print "the wasm run printed no angles"; bad = 1 }
    if (moved == 0) { print "no key swung more than 1 degree: the taps missed"; bad = 1 }
    printf "%d angles compared (%d beyond 1 degree), largest difference %g degrees (%s)\n", n, moved, worst, at
    exit bad
  }' "$out/native.txt" "$out/wasm.txt"

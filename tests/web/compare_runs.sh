#!/usr/bin/env bash
# Runs one check program natively and under node and compares what they print, lines of
# "<name> <name> <value>": every line of one must be in the other, no value may differ by
# more than TOLERANCE (floating-point rounding differs between x86-64 with SSE and wasm32),
# and some value must lie beyond +-1 (a run that did nothing prints zeros).
#   compare_runs.sh TOLERANCE NATIVE_PROGRAM NATIVE_DIR NODE WASM_JS WASM_DIR
# Each program gets its folder as its argument; an empty one gives it none.
set -euo pipefail
tolerance=$1 native=$2 native_dir=$3 node=$4 wasm=$5 wasm_dir=$6
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$native" ${native_dir:+"$native_dir"} >"$out/native.txt"
"$node" "$wasm" ${wasm_dir:+"$wasm_dir"} >"$out/wasm.txt"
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
    if (n == 0) { print "the wasm run printed nothing"; bad = 1 }
    if (moved == 0) { print "no value beyond +-1: the run did nothing"; bad = 1 }
    printf "%d values compared (%d beyond +-1), largest difference %g (%s)\n", n, moved, worst, (at == "" ? "all equal" : at)
    exit bad
  }' "$out/native.txt" "$out/wasm.txt"

#!/usr/bin/env bash
# The web build's native twin: the native tree (flags as in scripts/test.sh) with the web
# comparison programs added, built into NATIVE_DIR. The web build runs it on every build;
# after the first it only rebuilds what changed.
#   web/native_twin.sh SOURCE_DIR NATIVE_DIR
set -euo pipefail
src=$1 dir=$2
# The web configure's settings must not leak into the native one.
unset PKG_CONFIG_LIBDIR PKG_CONFIG_PATH CC CXX
# A build of its own, not a part of the web build's make.
unset MAKEFLAGS MFLAGS MAKELEVEL
# Configured every time (a second or two): make knows a new program's name only after it.
cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTP_BUILD_TESTS=OFF \
  -DTP_BUILD_BENCHMARKS=OFF -DCMAKE_PROJECT_touchpiano_INCLUDE="$src/web/native_twin.cmake" >/dev/null
cmake --build "$dir" --target web_keyboard_check web_clip_check web_banner_check web_jpeg_check web_keyboard_timing -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))"

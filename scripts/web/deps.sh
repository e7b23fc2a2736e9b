#!/usr/bin/env bash
# What the web build needs: Debian's emscripten and node, the header-only libraries, Debian's
# chromium and playwright-core (npm) for the browser tests, and
# Bullet built from Debian's own source with emcmake into build-web/deps/ (kept between runs:
# a second run finds the stamp and builds nothing).
#   scripts/web/deps.sh [DEPS_DIR]   (default: build-web/deps next to scripts/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
deps=$(realpath -m "${1:-$root/build-web/deps}")
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Debian python3 modules for the font subset and the compressed copies; openssl for the
# certificate of --serve --lan.
packages=(emscripten nodejs chromium make dpkg-dev python3-fonttools python3-brotli openssl)
# Debian's npm, unless the installed node brings its own (a nodejs package that bundles npm
# conflicts with Debian's).
command -v npm >/dev/null || packages+=(npm)
# The native build's packages too (the web build's checks compare against a native twin).
bash "$root/scripts/deps.sh" "${packages[@]}"

# emcc runs its JavaScript tools with node; Debian keeps their modules (acorn) here.
export NODE_PATH=/usr/share/nodejs

# The browser tests' driver, from npm into $deps/node (the version they were written against).
playwright=1.40.1
have=$(node -p "require('$deps/node/node_modules/playwright-core/package.json').version" 2>/dev/null || true)
if [ "$have" != "$playwright" ]; then
  mkdir -p "$deps/node"
  echo "installing playwright-core $playwright into $deps/node"
  npm install --prefix "$deps/node" --no-audit --no-fund --silent "playwright-core@$playwright" >/dev/null
else
  echo "playwright-core for the browser tests: cached in $deps/node ($playwright)"
fi

# Every library is built once into $deps/<name>; its stamp (the Debian version) marks it done.
wanted=(bullet libjpeg-turbo)
todo=()
for name in "${wanted[@]}"; do
  if [ -f "$deps/$name/.built" ]; then
    echo "$name for the web: cached in $deps/$name ($(cat "$deps/$name/.built"))"
  else
    todo+=("$name")
  fi
done
[ ${#todo[@]} -gt 0 ] || exit 0

# The source package needs a deb-src entry for the suite the machine runs.
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
has_src() {
  grep -rhsE "^[[:space:]]*deb-src[[:space:]].*[[:space:]]$suite[[:space:]]" /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  # deb822 files: a stanza whose Types include deb-src and whose Suites include the suite.
  awk -v suite="$suite" '
    BEGIN { RS = ""; FS = "\n"; found = 0 }
    {
      types = ""; suites = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/) types = $i
        if ($i ~ /^Suites:/) suites = $i
      }
      if (types ~ /deb-src/ && (" " suites " ") ~ (" " suite " ")) found = 1
    }
    END { exit found ? 0 : 1 }' /etc/apt/sources.list.d/*.sources 2>/dev/null
}
if ! has_src >/dev/null; then
  list=/etc/apt/sources.list.d/touchpiano-deb-src.sources
  echo "adding a deb-src entry for $suite: $list"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suite" | "${sudo_cmd[@]}" tee "$list" >/dev/null
  added=1
fi
# apt-get source reads the source lists that `apt-get update` fetched.
if [ "${added:-0}" -eq 1 ] || ! apt-cache showsrc "${todo[0]}" 2>/dev/null | grep -q '^Package:'; then
  "${sudo_cmd[@]}" apt-get update -qq
fi


# build_source PACKAGE INSTALL CMAKE_ARGS...: Debian's source of PACKAGE (its patches
# applied), configured with emcmake, built and installed into $deps/PACKAGE. INSTALL is
# "all" (every target, cmake --install) or a function that builds and installs only what
# the platform links, called with the source, build and install folders.
build_source() {
  local name=$1 install=$2; shift 2
  local prefix=$deps/$name work=$deps/src/$name
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  # apt fetches as root when its sandbox user cannot write here; that warning is expected.
  (cd "$work" && apt-get source -qq "$name" 2>&1 >/dev/null | grep -v "unsandboxed as root" >&2 || true)
  local src
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)
  [ -n "$src" ] || { echo "error: apt-get source $name left no $name-* folder in $work" >&2; exit 1; }
  local version
  version=$(cd "$src" && dpkg-parsechangelog -S Version)
  local log=$work/build.log
  { emcmake cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
    if [ "$install" = all ]; then
      cmake --build "$work/build" -j"$(nproc)" && cmake --install "$work/build"
    else
      "$install" "$src" "$work/build" "$prefix"
    fi; } >"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "error: building $name for the web failed (log: $log)" >&2; exit 1; }
  echo "$version" >"$prefix/.built"
  echo "$name for the web: built $version into $prefix"
}

# The four libraries of Bullet's pkg-config file alone, with the headers (the whole tree's,
# as Bullet installs them): not Bullet 3's OpenCL and other libraries.
install_bullet() {
  local src=$1 build=$2 prefix=$3 lib
  local libs=(LinearMath BulletCollision BulletDynamics BulletSoftBody)
  cmake --build "$build" --target "${libs[@]}" -j"$(nproc)" &&
    mkdir -p "$prefix/include/bullet" "$prefix/lib/pkgconfig" &&
    (cd "$src/src" && find . -name '*.h' -exec cp --parents {} "$prefix/include/bullet/" \;) &&
    for lib in "${libs[@]}"; do cp "$build/src/$lib/lib$lib.a" "$prefix/lib/" || return 1; done &&
    cp "$build/bullet.pc" "$prefix/lib/pkgconfig/"
}

# The TurboJPEG library alone: the package's dozen programs and tests cost more than it.
install_turbojpeg() {
  local src=$1 build=$2 prefix=$3
  cmake --build "$build" --target turbojpeg-static -j"$(nproc)" &&
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" &&
    cp "$src/turbojpeg.h" "$prefix/include/" &&
    cp "$build/libturbojpeg.a" "$prefix/lib/" &&
    cp "$build/pkgscripts/libturbojpeg.pc" "$prefix/lib/pkgconfig/"
}

for name in "${todo[@]}"; do
  case $name in
    # Static libraries, single precision as in Debian's libbullet-dev; no demos, extras or
    # tests.
    bullet) build_source bullet install_bullet -DBUILD_SHARED_LIBS=OFF -DUSE_DOUBLE_PRECISION=OFF \
      -DUSE_GRAPHICAL_BENCHMARK=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_CPU_DEMOS=OFF \
      -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_PYBULLET=OFF \
      -DINSTALL_LIBS=ON ;;
    # The TurboJPEG API the native build uses, without SIMD (none for wasm). Its type-size
    # probes misread under emcmake (they report 9), so wasm32's sizes are given.
    libjpeg-turbo) build_source libjpeg-turbo install_turbojpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
      -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 \
      -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF ;;
  esac
done

#!/bin/sh
# Builds Vaultix for release with the hardening flags Debian's own packages
# get, makes the Debian package with cpack and checks it with lintian.
#
#   sh scripts/package.sh [BUILD_DIR]
#
# BUILD_DIR defaults to .build/package; the package lands in BUILD_DIR/deb/.
# JOBS bounds the build's parallel jobs (default: one a processor).
# Fails when lintian reports any error or warning.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${1:-.build/package}
# All of dpkg's hardening, binding now included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAULTIX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$(pwd)/deb" >/dev/null)
package=$(ls "$build"/deb/vaultix_*.deb)
echo "== lintian $package"
lintian --fail-on error,warning "$package"

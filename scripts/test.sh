#!/bin/sh
# Builds Vaultix twice, plainly and with the address and undefined-behaviour
# sanitizers, runs the whole test suite on both builds, runs the fuzz targets
# briefly and makes the Debian package, checked by lintian.  The build trees
# stay under .build/.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)
# The trust tests run the built programs as another user, who must be able
# to reach them: a checkout in a private directory (mktemp -d's 0700) builds
# its test trees in a directory of its own under /var/tmp instead.
builds=.build
if [ "$(id -u)" -eq 0 ] &&
  ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$(pwd)" 2>/dev/null; then
  builds=/var/tmp/vaultix-test-$(pwd | cksum | cut -d' ' -f1)
  mkdir -p "$builds"
  chmod 0755 "$builds"
  echo "note: $(pwd) is out of other users' reach; the test builds go to $builds"
fi
for variant in release sanitize; do
  build=$builds/test-$variant
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  cmake -S . -B "$build" -G Ninja -DVAULTIX_SANITIZE=$sanitize >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== tests, $variant build"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure
done
echo "== fuzz targets, bounded"
sh scripts/fuzz.sh 15
echo "== Debian package"
sh scripts/package.sh

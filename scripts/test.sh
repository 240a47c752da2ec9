#!/bin/sh
# Builds Vaultix twice, plainly and with the address and undefined-behaviour
# sanitizers, runs the whole test suite on both builds, runs the fuzz targets
# briefly and makes the Debian package, checked by lintian.  The build trees
# stay under .build/.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)
for variant in release sanitize; do
  build=.build/test-$variant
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

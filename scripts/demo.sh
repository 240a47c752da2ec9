#!/bin/sh
# Installs what is needed, builds and installs Vaultix into ./out, then backs
# up a scratch copy of the sample board with ZIP, on this terminal, and lists
# the day's archive.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/install-deps.sh
cmake -S . -B build -G Ninja -DVAULTIX_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$top/out" >/dev/null
board=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-board-XXXXXX")
sh examples/make-board.sh "$board"
cd "$board"
status=0
"$top/out/bin/vaultix" || status=$?
echo
echo "Board: $board   exit status: $status"
for archive in BACKUP/*.ZIP; do
  [ -e "$archive" ] && unzip -l "$archive"
done
exit $status

#!/bin/sh
# Installs what is needed, builds Vaultix in .build/demo and installs it into
# .build/demo-out, then backs up a scratch copy of the sample board with ZIP,
# on this terminal, and lists the day's archive.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
sh scripts/install-deps.sh
cmake -S . -B .build/demo -G Ninja -DVAULTIX_TESTS=OFF >/dev/null
cmake --build .build/demo -j "$(nproc)"
cmake --install .build/demo --prefix "$top/.build/demo-out" >/dev/null
board=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-board-XXXXXX")
sh examples/make-board.sh "$board"
cd "$board"
status=0
"$top/.build/demo-out/bin/vaultix" || status=$?
echo
echo "Board: $board   exit status: $status"
for archive in BACKUP/*.ZIP; do
  [ -e "$archive" ] && unzip -l "$archive"
done
exit $status

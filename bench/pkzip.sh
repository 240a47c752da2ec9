#!/bin/sh
# Measures pkzip -ex against zip -9 -j in one run on a user file of MB
# megabytes (default 100): time, peak resident size and archive size, for a
# new archive and for adding a small file to an archive that already holds
# the large one.
#
#   sh bench/pkzip.sh BUILD_DIR [MB]
set -eu
build=$1
megabytes=${2:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-pkzip-XXXXXX")
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/user_records" "$(dirname "$0")/user_records.cc"
"$work/user_records" "$megabytes" >"$work/users"
printf 'C:\\PCB\\FILES\r\n' >"$work/dir.lst"
cd "$work"

# measure NAME COMMAND...: one timed run, its wall seconds and peak KiB.
measure() {
  name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  read -r seconds kib <"$work/time"
  printf '%-28s %8.2f s %8d KiB\n' "$name" "$seconds" "$kib"
  eval "${name}_seconds=$seconds"
}

measure pkzip_new "$build/bin/pkzip" -ex OURS users
measure zip9_new zip -9 -j PEER.zip users
measure pkzip_add "$build/bin/pkzip" -ex OURS dir.lst
measure zip9_add zip -9 -j PEER.zip dir.lst
printf 'archive: ours %d bytes, zip -9 %d bytes (ratio %s)\n' "$(stat -c %s OURS.ZIP)" \
  "$(stat -c %s PEER.zip)" \
  "$(awk -v a="$(stat -c %s OURS.ZIP)" -v b="$(stat -c %s PEER.zip)" 'BEGIN { printf "%.4f", a / b }')"
awk -v a="$pkzip_new_seconds" -v b="$zip9_new_seconds" \
  'BEGIN { printf "time of a new archive, ours / zip -9: %.2f\n", a / b }'
awk -v a="$pkzip_add_seconds" -v b="$zip9_add_seconds" \
  'BEGIN { printf "time of an add to it, ours / zip -9: %.2f\n", a / b }'
unzip -tq OURS.ZIP

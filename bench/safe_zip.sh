#!/bin/sh
# zip -9 -j with the guarantee pkzip gives: the new archive is written to a
# temporary file beside the old one, synced, renamed over it, and the
# directory synced, so that a crash leaves the old archive or the new one.
#
#   sh bench/safe_zip.sh ARCHIVE FILE
set -eu
archive=$1
temporary=$archive.new$$
if [ -e "$archive" ]; then
  zip -q -9 -j "$archive" "$2" --out "$temporary"
else
  zip -q -9 -j "$temporary" "$2"
fi
sync "$temporary"
mv -f "$temporary" "$archive"
case $archive in */*) sync "${archive%/*}" ;; *) sync . ;; esac

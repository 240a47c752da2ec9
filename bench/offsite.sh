#!/bin/sh
# Measures vaultix-archive offsite and fetch against the streams they run,
# by hand, in one run, to rclone's SFTP server on 127.0.0.1: offsite against
# age piped into rclone rcat (and rclone copy of the same archive,
# unencrypted), fetch against rclone cat piped into age -d; for dated
# archives of about 8 and 100 MB (a user file that no deflate shrinks).
# Prints the section of docs/benchmarks.md.
#
#   sh bench/offsite.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-offsite-XXXXXX")
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
export RCLONE_CONFIG="$work/rclone.conf" XDG_CACHE_HOME="$work/cache"
mkdir -p "$work/served"
# The server lives no longer than the benchmark could take.
timeout 3600 rclone serve sftp "$work/served" --addr 127.0.0.1:0 --user bench --pass loopback \
  --dir-cache-time 0s \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/server.log" && break
  sleep 0.1
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
rclone config create offsite sftp host 127.0.0.1 port "$port" user bench pass loopback >/dev/null
age-keygen -o "$work/key" 2>/dev/null
age-keygen -y "$work/key" >"$work/pub"
ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/signing"

load=$(cut -d' ' -f1 /proc/loadavg)
results=""
for mb in 8 100; do
  board="$work/board-$mb"
  sh "$top/examples/make-board.sh" "$board" 40 12 ZIP
  head -c $((mb * 1000000)) /dev/urandom >"$board/MAIN/USERS"
  (cd "$board" && "$build/bin/vaultix" >/dev/null)
  archive=$(ls "$board"/BACKUP/*.ZIP)
  name=$(basename "$archive")
  day=${name%.ZIP}
  cat >"$work/stream-$mb.sh" <<SCRIPT
#!/bin/sh
age -R "$work/pub" <"$archive" | rclone rcat offsite:stream/$name.age
SCRIPT
  cat >"$work/back-$mb.sh" <<SCRIPT
#!/bin/sh
rclone cat offsite:board/$name.age | age -d -i "$work/key" >"$work/back-$name"
SCRIPT
  # Emptied through the server, which would otherwise go on listing what it
  # served before, and rclone copy would find its file there.
  cat >"$work/empty-$mb.sh" <<SCRIPT
#!/bin/sh
rm -f "$board/BACKUP/.vaultix-offsite"
for directory in board copy stream; do rclone purge offsite:\$directory 2>/dev/null || true; done
SCRIPT
  # fetch places the archive where the board's disk lost it.
  cat >"$work/lose-$mb.sh" <<SCRIPT
#!/bin/sh
mv "$archive" "$work/kept-$name" 2>/dev/null || true
rm -f "$work/back-$name"
SCRIPT
  chmod +x "$work/stream-$mb.sh" "$work/back-$mb.sh" "$work/empty-$mb.sh" "$work/lose-$mb.sh"
  # vaultix.cfg's paths are the board directory's.
  cd "$board"
  hyperfine -N --runs "$runs" --export-csv "$work/send-$mb.csv" \
    --prepare "$work/empty-$mb.sh" \
    -n offsite "$build/bin/vaultix-archive offsite --to offsite:board --recipients $work/pub --signing-key $work/signing" \
    -n rclone-copy "rclone copy $archive offsite:copy" \
    -n age-rcat "$work/stream-$mb.sh" >/dev/null
  "$build/bin/vaultix-archive" offsite --to offsite:board --recipients "$work/pub" \
    --signing-key "$work/signing" >/dev/null
  hyperfine -N --runs "$runs" --export-csv "$work/fetch-$mb.csv" \
    --prepare "$work/lose-$mb.sh" \
    -n fetch "$build/bin/vaultix-archive fetch $day --from offsite:board --identity $work/key --verify-key $work/signing.pub --into-backup" \
    -n cat-age "$work/back-$mb.sh" >/dev/null
  mv "$work/kept-$name" "$archive" 2>/dev/null || true
  row=$(awk -F, -v bytes="$(stat -c %s "$archive")" 'NR > 1 { m[$1] = $4 }
    END { printf "| %.1f MB | %.3f s | %.3f s | %.2f | %.3f s | %.2f | %.3f s | %.3f s | %.2f |", bytes / 1e6,
          m["offsite"], m["age-rcat"], m["offsite"] / m["age-rcat"], m["rclone-copy"],
          m["offsite"] / m["rclone-copy"], m["fetch"], m["cat-age"], m["fetch"] / m["cat-age"] }' \
    "$work/send-$mb.csv" "$work/fetch-$mb.csv")
  results="$results$row
"
done

cat <<SECTION

## Off-site copies

\`sh bench/offsite.sh BUILD_DIR $runs\`: \`vaultix-archive offsite\` sending one dated ZIP archive
to rclone's SFTP server on 127.0.0.1, against \`age -R | rclone rcat\` by hand (the stream offsite
runs, with nothing around it) and \`rclone copy\` of the same archive, unencrypted, to the same
server; and \`vaultix-archive fetch --into-backup\` of that copy against \`rclone cat | age -d\`
into a file. Medians of $runs runs each by hyperfine; the remote emptied before each send, the
archive taken out of the backup directory before each fetch.

| archive | offsite | age \\| rcat | offsite / age \\| rcat | rclone copy | offsite / rclone copy | fetch | rclone cat \\| age -d | fetch / cat \\| age -d |
|---|---|---|---|---|---|---|---|---|
$results
What offsite does beyond the stream: it tests the archive as \`verify\` does, in a child of its
own that reads it while age does; hashes what it sends (MD5, SHA-1, SHA-256) on its way from age
to rclone, whose rcat checks the size and the remote's hash itself; signs the copy's statement
with ssh-keygen; starts rclone twice more (the listing, then the part's move and the signature
file at once) and age and ssh-keygen once more each for a trial of the keys; and writes its
record twice with a sync each: for the 8 MB archive those fixed costs are most of its time. What
fetch does beyond the stream: it looks the copy up and reads its signature at once, checks the
signature with ssh-keygen, hashes the bytes on their way from rclone to age, syncs the archive
and then tests it as \`verify\` does, a second read of 100 MB after the stream. The
machine's load average was $load when the run began; the ratios come from one run, each tool
timed in turn against the same server.
SECTION

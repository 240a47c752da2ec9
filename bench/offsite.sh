#!/bin/sh
# Measures vaultix-archive offsite against rclone copy of the same archive,
# unencrypted, to rclone's SFTP server on 127.0.0.1, in one run, for dated
# archives of about 8 and 100 MB (a user file that no deflate shrinks); and
# age piped into rclone rcat by hand, the stream offsite runs, beside them.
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

load=$(cut -d' ' -f1 /proc/loadavg)
results=""
for mb in 8 100; do
  board="$work/board-$mb"
  sh "$top/examples/make-board.sh" "$board" 40 12 ZIP
  head -c $((mb * 1000000)) /dev/urandom >"$board/MAIN/USERS"
  (cd "$board" && "$build/bin/vaultix" >/dev/null)
  archive=$(ls "$board"/BACKUP/*.ZIP)
  name=$(basename "$archive")
  cat >"$work/stream-$mb.sh" <<SCRIPT
#!/bin/sh
age -R "$work/pub" <"$archive" | rclone rcat offsite:stream/$name.age
SCRIPT
  # Emptied through the server, which would otherwise go on listing what it
  # served before, and rclone copy would find its file there.
  cat >"$work/empty-$mb.sh" <<SCRIPT
#!/bin/sh
rm -f "$board/BACKUP/.vaultix-offsite"
for directory in board copy stream; do rclone purge offsite:\$directory 2>/dev/null || true; done
SCRIPT
  chmod +x "$work/stream-$mb.sh" "$work/empty-$mb.sh"
  # vaultix.cfg's paths are the board directory's.
  cd "$board"
  hyperfine -N --runs "$runs" --export-csv "$work/times-$mb.csv" \
    --prepare "$work/empty-$mb.sh" \
    -n offsite "$build/bin/vaultix-archive offsite --to offsite:board --recipients $work/pub" \
    -n rclone-copy "rclone copy $archive offsite:copy" \
    -n age-rcat "$work/stream-$mb.sh" >/dev/null
  row=$(awk -F, -v bytes="$(stat -c %s "$archive")" 'NR > 1 { m[$1] = $4 }
    END { printf "| %.1f MB | %.3f s | %.3f s | %.3f s | %.2f | %.2f |", bytes / 1e6, m["offsite"],
          m["rclone-copy"], m["age-rcat"], m["offsite"] / m["rclone-copy"], m["age-rcat"] / m["rclone-copy"] }' \
    "$work/times-$mb.csv")
  results="$results$row
"
done

cat <<SECTION

## Off-site copies

\`sh bench/offsite.sh BUILD_DIR $runs\`: \`vaultix-archive offsite\` sending one dated ZIP archive
to rclone's SFTP server on 127.0.0.1, against \`rclone copy\` of the same archive, unencrypted,
to the same server, and \`age -R | rclone rcat\` by hand (the stream offsite runs, with nothing
around it); medians of $runs runs each by hyperfine, the remote emptied before each run.

| archive | offsite | rclone copy | age \\| rclone rcat | offsite / rclone copy | age \\| rcat / rclone copy |
|---|---|---|---|---|---|
$results
What offsite does beyond the copy: it verifies the archive first (every member read back and
its CRC checked, as \`verify\` does), encrypts it and hashes what it sends (MD5 and SHA-1); it
starts rclone five times (the listing, the part's size and hash, the move, the name's size)
and age twice (a trial of the recipients file, then the stream), and writes its record three
times with a sync each: for the 8 MB archive those fixed costs are most of its time. On SFTP a
hash is the server reading the file once more. The machine's load average was $load when the
run began; the ratios come from one run, each tool timed in turn against the same server.
SECTION

#!/bin/sh
# Measures vaultix-archive verify against unzip on the day's archive of the
# sample board with USERS users (default 300000, a 120 MB user file), in one
# run: its test alone (unzip -tq), and the same proof by hand (unzip into a
# scratch directory, cmp of the ten members with the live files).
#
#   sh bench/archive_verify.sh BUILD_DIR [USERS] [RUNS]
set -eu
build=$(cd "$1" && pwd)
users=${2:-300000}
runs=${3:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-verify-XXXXXX")
trap 'rm -rf "$work"' EXIT
sh "$top/examples/make-board.sh" "$work/board" "$users" 12 ZIP
cd "$work/board"
PATH="$build/bin:$PATH" vaultix >/dev/null
archive=$(ls "$work"/board/BACKUP/*.ZIP)
cat >"$work/by-hand.sh" <<SCRIPT
#!/bin/sh
set -e
rm -rf "$work/out" && mkdir "$work/out"
unzip -qq "$archive" -d "$work/out"
for pair in USERS:USERS USERS.INF:USERS.inf USERS.IBK:USERS.ibk CNAMES:CNAMES CNAMES.IDX:CNAMES.idx \
    CNAMES.@@@:CNAMES.@@@ CNAMES.ADD:CNAMES.add DLPATH.LST:DLPATH.LST MAIN.PTH:MAIN.PTH DIR.LST:DIR.LST; do
  cmp "$work/out/\${pair%%:*}" "$work/board/MAIN/\${pair#*:}"
done
SCRIPT
chmod +x "$work/by-hand.sh"
printf 'archive %s: %d bytes\n' "$(basename "$archive")" "$(stat -c %s "$archive")"
hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/times.csv" \
  -n verify "$build/bin/vaultix-archive verify --quiet" \
  -n unzip-t "unzip -tqq $archive" \
  -n by-hand "$work/by-hand.sh" >/dev/null
# The median of each, and ours against each peer.
awk -F, 'NR > 1 { median[$1] = $4; printf "%-8s median %.3f s\n", $1, $4 }
  END { printf "verify / unzip -tq: %.2f\nverify / unzip and cmp: %.2f\n",
               median["verify"] / median["unzip-t"], median["verify"] / median["by-hand"] }' \
  "$work/times.csv"

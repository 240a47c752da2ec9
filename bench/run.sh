#!/bin/sh
# Measures Vaultix against its peers in one run and writes the table to
# docs/benchmarks.md.  Needs root on a fresh machine only to install
# hyperfine and time.
#
#   sh bench/run.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
runs=${1:-10}
sh scripts/install-deps.sh hyperfine time
build=$top/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target vaultix vaultix-cmd dupekit pkzip arj pak tty_cells
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results
mkdir -p "$results"

median() {  # median seconds of a hyperfine export
  sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' "$1" | head -n 1
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# A board of realistic size: 5,000 users, 300 conferences.
board=$work/board
sh examples/make-board.sh "$board" 5000 300 ZIP
cd "$board"

# The thirty lines the archive run hands to the interpreter, recorded once.
cat > "$work/record.sh" <<REC
#!/bin/sh
printf '%s\n' "\$2" >> "$work/lines"
exec "$bin/vaultix-cmd" "\$@"
REC
chmod +x "$work/record.sh"
COMSPEC=$work/record.sh "$bin/vaultix" >/dev/null
rm -f BACKUP/* EVENTLOG.TXT
{
  echo '#!/bin/sh'
  sed "s/'/'\\\\''/g; s|^|\"$bin/vaultix-cmd\" /C '|; s|\$|'|" "$work/lines"
} > "$work/bare.sh"
chmod +x "$work/bare.sh"

echo "== run overhead"
hyperfine -N --warmup 2 --runs "$runs" --prepare "rm -f $board/BACKUP/* $board/EVENTLOG.TXT" \
  --export-json "$results/run.json" "$bin/vaultix" "$work/bare.sh" >/dev/null 2>&1 ||
  hyperfine --warmup 2 --runs "$runs" --prepare "rm -f $board/BACKUP/* $board/EVENTLOG.TXT" \
    --export-json "$results/run.json" "$bin/vaultix >/dev/null" "$work/bare.sh" >/dev/null
vaultix_run=$(sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' "$results/run.json" | sed -n 1p)
bare_run=$(sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' "$results/run.json" | sed -n 2p)

echo "== archiving: pkzip against zip -9 -j"
files="$board/MAIN/USERS $board/MAIN/USERS.inf $board/MAIN/USERS.ibk $board/MAIN/CNAMES
  $board/MAIN/CNAMES.idx $board/MAIN/CNAMES.@@@ $board/MAIN/CNAMES.add $board/MAIN/DLPATH.LST
  $board/MAIN/MAIN.PTH $board/MAIN/DIR.LST"
{ echo '#!/bin/sh'; for f in $files; do echo "\"$bin/pkzip\" -ex $work/ours \"$f\" >/dev/null"; done; } \
  > "$work/ours.sh"
{ echo '#!/bin/sh'; for f in $files; do echo "zip -q -9 -j $work/theirs.zip \"$f\""; done; } \
  > "$work/theirs.sh"
chmod +x "$work/ours.sh" "$work/theirs.sh"
hyperfine -N --warmup 2 --runs "$runs" --prepare "rm -f $work/ours.ZIP $work/theirs.zip" \
  --export-json "$results/zip.json" "$work/ours.sh" "$work/theirs.sh" >/dev/null
ours_zip=$(sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' "$results/zip.json" | sed -n 1p)
theirs_zip=$(sed -n 's/.*"median": *\([0-9.e+-]*\).*/\1/p' "$results/zip.json" | sed -n 2p)
ours_size=$(stat -c %s "$work/ours.ZIP")
theirs_size=$(stat -c %s "$work/theirs.zip")

echo "== terminal output"
rm -f BACKUP/* EVENTLOG.TXT
set -- $("$build/bench/tty_cells" "$board" "$bin/vaultix")
tty_bytes=$2
tty_cells=$4

echo "== memory"
rm -f BACKUP/* EVENTLOG.TXT
peak_kib=$(/usr/bin/time -f %M "$bin/vaultix" 2>&1 >/dev/null | tail -n 1)
bare_kib=$(/usr/bin/time -f %M "$bin/vaultix-cmd" /C del NOSUCH.FIL 2>&1 >/dev/null | tail -n 1)

echo "== growth"
growth=""
for users in 2500 25000 250000; do
  grown=$work/grown-$users
  sh "$top/examples/make-board.sh" "$grown" "$users" 300 ZIP
  hyperfine -N --warmup 1 --runs 3 --prepare "rm -f $grown/BACKUP/* $grown/EVENTLOG.TXT" \
    --export-json "$results/grow-$users.json" "sh -c 'cd $grown && exec $bin/vaultix >/dev/null'" \
    >/dev/null
  size=$(stat -c %s "$grown/MAIN/USERS")
  seconds=$(median "$results/grow-$users.json")
  growth="$growth| $(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1e6 }') | $(awk -v t="$seconds" 'BEGIN { printf "%.3f s", t }') |
"
  rm -rf "$grown"
done

cd "$top"
mkdir -p docs
{
  echo "# Benchmarks"
  echo
  echo "Made by \`sh bench/run.sh $runs\` on $(date -u +%Y-%m-%d), $(nproc) cores; medians of $runs runs"
  echo "(hyperfine), on a generated board of 5,000 users (a 2 MB user file) and 300 conferences."
  echo "Every figure is a ratio against a peer measured in the same run; the goals are targets to"
  echo "report against, not tests."
  echo
  echo "| what | ours | peer | ratio | goal |"
  echo "|---|---|---|---|---|"
  echo "| whole archive run against a bare script handing the same 30 lines to the same interpreter | $vaultix_run s | $bare_run s | $(ratio "$vaultix_run" "$bare_run") | at most 1.05 |"
  echo "| our pkzip adding the ten files one at a time, time, against Info-ZIP \`zip -9 -j\` | $ours_zip s | $theirs_zip s | $(ratio "$ours_zip" "$theirs_zip") | at most 1 |"
  echo "| the same, archive size | $ours_size B | $theirs_size B | $(ratio "$ours_size" "$theirs_size") | at most 1 |"
  echo "| bytes written to the terminal for an archive run against cells that changed | $tty_bytes B | $tty_cells cells | $(ratio "$tty_bytes" "$tty_cells") | at most 1.5 |"
  echo "| peak resident size of vaultix during a run, against vaultix-cmd alone | $peak_kib KiB | $bare_kib KiB | $(ratio "$peak_kib" "$bare_kib") | at most 4 MiB |"
  echo
  echo "How the archive run's time grows with the user file (same machine, same run):"
  echo
  echo "| user file | median run time |"
  echo "|---|---|"
  printf '%s' "$growth"
} > docs/benchmarks.md
cat docs/benchmarks.md

#!/bin/sh
# Measures Vaultix side by side with its peers in one run and writes the
# results to docs/benchmarks.md.  Every figure there is set against a peer
# measured in the same run; the goals are targets to report against, not
# tests.  Needs root on a fresh machine only, to install hyperfine and time.
#
#   sh bench/run.sh [RUNS]      RUNS timed runs per command (default 20)
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
runs=${1:-20}
case $runs in '' | *[!0-9]* | 0 | 1) echo "usage: sh bench/run.sh [RUNS], RUNS >= 2" >&2 && exit 2 ;; esac
rounds=5
[ "$runs" -ge "$rounds" ] || rounds=$runs
sh scripts/install-deps.sh hyperfine time

build=$top/.build/bench
# GCC 12 at -O3 reports false -Wrestrict overlaps in std::string's inline
# copies, which -Werror would turn into a failed Release build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict \
  >/dev/null
cmake --build "$build" -j 6 \
  --target vaultix vaultix-cmd dupekit pkzip vaultix-archive tty_cells peer_minimal command_cost \
  user_records shapes safe_peer \
  >/dev/null
bin=$build/bin
tty_cells=$build/bench/tty_cells
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-bench-XXXXXX")
trap '[ -n "${VAULTIX_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
csv=$work/csv
mkdir -p "$csv"
# Every run names its interpreter outright.
COMSPEC=$bin/vaultix-cmd
export COMSPEC
started=$(date +%s)
load_at_start=$(cut -d' ' -f1 /proc/loadavg)

say() { printf '== %s\n' "$*" >&2; }
# The median of numbers given one a line.
median() {
  sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
ms3() { awk -v m="$1" 'BEGIN { printf "%.3f ms", m }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.2f MiB", k / 1024 }'; }
at_most() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "missed" }'; }
# compare NAME ROUNDS RUNS WARMUPS PREPARE OURS PEER...: ours and its peers
# side by side, RUNS timed runs each in ROUNDS rounds that turn which goes
# first, so that load coming and going on the machine falls on all alike;
# WARMUPS untimed runs each before the first round.  Leaves $csv/NAME, a
# line a run: 1 (ours), 2, 3... (the peers in order) and its seconds, and
# NAME.cpu, the same for the mean CPU seconds of each round, and NAME.load,
# the load average as the comparison began.  Without a controlling terminal
# (setsid) a vaultix whose output goes to /dev/null draws no screen on the
# terminal this script was started from.
compare() {
  name=$1 round_count=$2 warmups=$4 prepare=$5
  per_round=$((($3 + round_count - 1) / round_count))
  shift 5
  cut -d' ' -f1 /proc/loadavg >"$csv/$name.load"
  : >"$csv/$name"
  : >"$csv/$name.cpu"
  round=1
  while [ "$round" -le "$round_count" ]; do
    order=$(awk -v n=$# -v r="$round" 'BEGIN { for (i = 0; i < n; i++) printf "%d ", (r - 1 + i) % n + 1 }')
    commands=""
    for k in $order; do commands="$commands \"\${$k}\""; done
    json=$csv/$name.$round.json
    eval "setsid -w hyperfine -N --style basic --warmup \"\$warmups\" --runs \"\$per_round\" \
      --prepare \"\$prepare\" --export-json \"\$json\" $commands" >"$json.log" 2>&1 ||
      { cat "$json.log" >&2; exit 1; }
    # hyperfine writes one time a line inside each result's "times" list,
    # and the round's mean user and system seconds before it.
    awk -v order="$order" -v cpu="$csv/$name.cpu" '
      BEGIN { split(order, which, " ") }
      /"command":/ { current = which[++n] }
      /"user":/ { gsub(/[^0-9.e-]/, "", $2); user = $2 }
      /"system":/ { gsub(/[^0-9.e-]/, "", $2); print current, user + $2 >>cpu }
      /"times": \[/ { listing = 1; next }
      listing && /\]/ { listing = 0 }
      listing { gsub(/[ ,]/, ""); print current, $0 }' "$json" >>"$csv/$name"
    warmups=0
    round=$((round + 1))
  done
}
# The median seconds of ours (1) or a peer (2, 3...) in a comparison.
median_of() { awk -v which="$2" '$1 == which { print $2 }' "$csv/$1" | median; }
# The ratio of our median time to a peer's (2 unless given).
time_ratio() { ratio "$(median_of "$1" 1)" "$(median_of "$1" "${2:-2}")"; }
# The ratio of the CPU seconds (user and system, of the process and its
# children) that ours and a peer (2 unless given) took, over all rounds.
cpu_ratio() {
  awk -v peer="${2:-2}" '{ sum[$1] += $2 } END { printf "%.2f", sum[1] / sum[peer] }' "$csv/$1.cpu"
}
load_of() { cat "$csv/$1.load"; }

# The bare script: /bin/sh handing the recorded lines to INTERPRETER.
bare_script() {
  echo '#!/bin/sh'
  sed "s/'/'\\\\''/g; s|^|'$1' /C '|; s|\$|'|" "$2"
}

# new_board DIR USERS: a board of USERS users and 300 conferences; beside it
# DIR.lines, the lines its archive run hands to the interpreter (recorded
# once), DIR.bare, the bare script for them, and DIR.reset, which empties
# the backup directory and the event log again.
new_board() {
  sh "$top/examples/make-board.sh" "$1" "$2" 300 ZIP
  cat >"$1.record" <<EOF
#!/bin/sh
printf '%s\n' "\$2" >>"$1.lines"
exec "$COMSPEC" "\$@"
EOF
  printf '#!/bin/sh\nrm -f "%s"/BACKUP/* "%s"/EVENTLOG.TXT\n' "$1" "$1" >"$1.reset"
  # The script a sysop would write for the same backup, without vaultix.
  cat >"$1.sysop" <<EOF
#!/bin/sh
cd "$1"
day=BACKUP/\$(date +%m-%d-%y).zip
for f in $files; do
  cp "MAIN/\$f" "BACKUP/\$f" && zip -q -9 -j "\$day" "BACKUP/\$f" && rm "BACKUP/\$f"
done
echo "\$(date '+%m-%d-%y %H:%M') archived the user and conference files" >>EVENTLOG.TXT
EOF
  chmod +x "$1.record" "$1.reset" "$1.sysop"
  (cd "$1" && env COMSPEC="$1.record" setsid -w "$bin/vaultix" >/dev/null)
  lines=$(wc -l <"$1.lines")
  [ "$lines" -eq 30 ] || { echo "the archive run handed over $lines lines, not 30" >&2; exit 1; }
  bare_script "$COMSPEC" "$1.lines" >"$1.bare"
  chmod +x "$1.bare"
  "$1.reset"
}

files="USERS USERS.inf USERS.ibk CNAMES CNAMES.idx CNAMES.@@@ CNAMES.add DLPATH.LST MAIN.PTH DIR.LST"
say "board: 5,000 users, 300 conferences"
board=$work/board
new_board "$board" 5000
user_bytes=$(stat -c %s "$board/MAIN/USERS")
cd "$board"

say "run overhead, output to /dev/null"
compare stream "$rounds" "$runs" 2 "$board.reset" "$bin/vaultix" "$board.bare" "$board.sysop"
say "run overhead, on a 25 by 80 pseudo-terminal"
compare screen "$rounds" "$runs" 2 "$board.reset" \
  "$tty_cells --host-only $board $bin/vaultix" "$tty_cells --host-only $board $board.bare"

say "archiving: pkzip -ex against zip -9 -j and the crash-safe zip"
safe_zip="$build/bench/safe_peer zip"
# ten_file_adds BOARD PREFIX: $work/PREFIXours.sh, PREFIXtheirs.sh and
# PREFIXsafe.sh add the board's ten files one at a time to PREFIXours.ZIP,
# PREFIXtheirs.zip and PREFIXsafe.zip; no-PREFIXzips.sh removes all three.
ten_file_adds() {
  for who in ours theirs safe; do
    {
      echo '#!/bin/sh'
      for f in $files; do
        case $who in
          ours) echo "'$bin/pkzip' -ex '$work/$2ours' '$1/MAIN/$f' >/dev/null" ;;
          theirs) echo "zip -q -9 -j '$work/$2theirs.zip' '$1/MAIN/$f'" ;;
          safe) echo "$safe_zip '$work/$2safe.zip' '$1/MAIN/$f'" ;;
        esac
      done
    } >"$work/$2$who.sh"
  done
  printf '#!/bin/sh\nrm -f "%s/%sours.ZIP" "%s/%stheirs.zip" "%s/%ssafe.zip"\n' \
    "$work" "$2" "$work" "$2" "$work" "$2" >"$work/no-$2zips.sh"
  chmod +x "$work/$2ours.sh" "$work/$2theirs.sh" "$work/$2safe.sh" "$work/no-$2zips.sh"
}
ten_file_adds "$board" ""
compare zip "$rounds" "$runs" 2 "$work/no-zips.sh" "$work/ours.sh" "$work/theirs.sh" "$work/safe.sh"
# The same on the small sample board that the repository ships, where the
# fixed cost of each add weighs most.
sample=$work/sample
sh "$top/examples/make-board.sh" "$sample"
ten_file_adds "$sample" sample-
compare zip-sample "$rounds" "$runs" 2 "$work/no-sample-zips.sh" "$work/sample-ours.sh" \
  "$work/sample-theirs.sh" "$work/sample-safe.sh"
# Where the time goes: the user file alone into a new archive, and one small
# file into the day's full archive.
"$work/no-zips.sh"
"$work/ours.sh"
"$work/theirs.sh"
"$work/safe.sh"
for who in ours.ZIP theirs.zip safe.zip; do cp "$work/$who" "$work/$who.full"; done
printf '#!/bin/sh\nfor a in ours.ZIP theirs.zip safe.zip; do cp "%s/$a.full" "%s/$a"; done\n' \
  "$work" "$work" >"$work/full-zips.sh"
chmod +x "$work/full-zips.sh"
compare zip-users "$rounds" "$runs" 2 "$work/no-zips.sh" "$bin/pkzip -ex $work/ours $board/MAIN/USERS" \
  "zip -q -9 -j $work/theirs.zip $board/MAIN/USERS" "$safe_zip $work/safe.zip $board/MAIN/USERS"
compare zip-small "$rounds" "$runs" 2 "$work/full-zips.sh" \
  "$bin/pkzip -ex $work/ours $board/MAIN/DIR.LST" "zip -q -9 -j $work/theirs.zip $board/MAIN/DIR.LST" \
  "$safe_zip $work/safe.zip $board/MAIN/DIR.LST"
# The timed runs leave no archive behind: each is made once more for its size.
"$work/no-zips.sh"
"$work/ours.sh"
"$work/theirs.sh"
unzip -tqq "$work/ours.ZIP"
unzip -tqq "$work/theirs.zip"
ours_size=$(stat -c %s "$work/ours.ZIP")
theirs_size=$(stat -c %s "$work/theirs.zip")

say "restore: vaultix-archive restore --force of the ten files against unzip -o and a crash-safe unzip"
"$board.reset"
setsid -w "$bin/vaultix" >/dev/null
day=$(cd "$board/BACKUP" && ls | grep -i '\.zip$' | head -n 1)
mkdir -p "$work/unzipped" "$work/unzipped-safe"
# Every file changed, so that each is put back.
{
  echo '#!/bin/sh'
  for f in $files; do echo "printf x >>'$board/MAIN/$f'"; done
} >"$work/change.sh"
chmod +x "$work/change.sh"
compare restore "$rounds" "$runs" 2 "$work/change.sh" \
  "$bin/vaultix-archive restore ${day%.*} --force" \
  "unzip -o -qq $board/BACKUP/$day -d $work/unzipped" \
  "$build/bench/safe_peer unzip $board/BACKUP/$day $work/unzipped-safe"
"$board.reset"

say "screen mode against stream mode, on all CPUs, two and one"
screen_rows=""
for cpus in all 2 1; do
  case $cpus in all) mask=0-$(($(nproc) - 1)) ;; 2) mask=0-1 ;; *) mask=0 ;; esac
  line=$(taskset -c "$mask" sh "$top/bench/screen_mode.sh" "$build" "" "$((runs * 2))" | grep 'screen/stream')
  screen_wall=$(echo "$line" | sed 's/.*screen\/stream \([0-9.]*\) wall.*/\1/')
  screen_rows="$screen_rows| $cpus | ${line#  } | $(at_most "$screen_wall" 1.02) |
"
done

say "pkzip on files of six shapes: 1, 10 and 100 MB into a new archive, on all CPUs, two and one"
# peak_of COMMAND...: the peak resident size of one run, in KiB.
peak_of() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
large=$work/large
mkdir -p "$large"
printf '#!/bin/sh\nrm -f "%s/ours.ZIP" "%s/theirs.zip"\n' "$large" "$large" >"$work/no-large.sh"
chmod +x "$work/no-large.sh"
all_cpus=0-$(($(nproc) - 1))
large_rows=""
large_verdicts=""
large_reasons=""
# The repetitive shape is the generated board's user file, the realistic
# and the random ones come from bench/user_records.cc, the rest from
# bench/shapes.cc.  The realistic one goes last: its 100 MB archive is the
# one the add below goes into.
for shape in repetitive random log padded boundary realistic; do
  for megabytes in 1 10 100; do
    file=$work/users-$shape-$megabytes
    case $shape in
      repetitive)
        sh "$top/examples/make-board.sh" "$work/shape-board" $((megabytes * 2500)) 1 ZIP
        mv "$work/shape-board/MAIN/USERS" "$file"
        rm -rf "$work/shape-board"
        ;;
      random) "$build/bench/user_records" --random "$megabytes" >"$file" ;;
      realistic) "$build/bench/user_records" "$megabytes" >"$file" ;;
      *) "$build/bench/shapes" "$shape" "$megabytes" >"$file" ;;
    esac
    case $megabytes in
      1) set -- 3 6 1 ;;
      10) set -- 3 3 0 ;;
      *) set -- 1 1 0 ;;
    esac
    for cpus in all 2 1; do
      case $cpus in all) mask=$all_cpus ;; 2) mask=0-1 ;; *) mask=0 ;; esac
      name=large-$shape-$megabytes-$cpus
      # GNU time notes pkzip's peak on every timed run, at a cost to pkzip
      # alone.
      compare "$name" "$1" "$2" "$3" "$work/no-large.sh" \
        "/usr/bin/time -f %M -a -o $csv/$name.peak taskset -c $mask $bin/pkzip -ex $large/ours $file" \
        "taskset -c $mask zip -q -9 -j $large/theirs.zip $file"
      ours_kib=$(sort -n "$csv/$name.peak" | tail -n 1)
      # Each run's preparation removes both archives: the one that ran
      # first in the last round is made once more for its size.
      [ -e "$large/ours.ZIP" ] || taskset -c "$mask" "$bin/pkzip" -ex "$large/ours" "$file" >/dev/null
      [ -e "$large/theirs.zip" ] || taskset -c "$mask" zip -q -9 -j "$large/theirs.zip" "$file"
      unzip -tqq "$large/ours.ZIP"
      unzip -p "$large/ours.ZIP" | cmp -s - "$file" ||
        { echo "$name: the archive does not hold the file" >&2; exit 1; }
      ours_bytes=$(stat -c %s "$large/ours.ZIP")
      theirs_bytes=$(stat -c %s "$large/theirs.zip")
      size_ratio=$(awk -v a="$ours_bytes" -v b="$theirs_bytes" 'BEGIN { printf "%.3f", a / b }')
      verdict=met
      [ "$(at_most "$(time_ratio "$name")" 1)" = met ] || verdict="missed (time)"
      [ "$(at_most "$size_ratio" 1)" = met ] || verdict="missed (size)"
      [ "$(at_most "$ours_kib" 65536)" = met ] || verdict="missed (peak)"
      case $verdict in
        met) ;;
        *) large_reasons="$large_reasons $shape/$megabytes MB/$cpus," ;;
      esac
      large_verdicts="$large_verdicts $verdict"
      large_rows="$large_rows| $shape | $megabytes MB | $cpus | $(ms "$(median_of "$name" 1)") |"
      large_rows="$large_rows $(ms "$(median_of "$name" 2)") | $(time_ratio "$name") |"
      large_rows="$large_rows $(cpu_ratio "$name") | $ours_bytes B | $theirs_bytes B | $size_ratio |"
      large_rows="$large_rows $ours_kib KiB | $(load_of "$name") | $verdict |
"
    done
    if [ "$megabytes" = 100 ]; then
      case $shape in
        repetitive | random | realistic)
          # Kept for the add beside it below; the crash-safe zip starts
          # from zip's archive, which it would have written.
          cp "$large/ours.ZIP" "$large/ours.ZIP.$shape"
          cp "$large/theirs.zip" "$large/theirs.zip.$shape"
          cp "$large/theirs.zip" "$large/safe.zip.$shape"
          ;;
      esac
    fi
    [ "$shape$megabytes" = realistic100 ] || rm -f "$file"
  done
done
# On one CPU, the largest file that deflates at the strongest level.
one_cpu_kib=$(sort -n "$csv/large-realistic-100-1.peak" | tail -n 1)
rm -f "$work/users-realistic-100"
# DIR.LST into each shape's archive of its 100 MB file.
for shape in repetitive random realistic; do
  printf '#!/bin/sh\nfor a in ours.ZIP theirs.zip safe.zip; do cp "%s/$a.%s" "%s/$a"; done\n' \
    "$large" "$shape" "$large" >"$work/big-zips.sh"
  chmod +x "$work/big-zips.sh"
  compare "add-big-$shape" "$rounds" "$runs" 2 "$work/big-zips.sh" \
    "$bin/pkzip -ex $large/ours $board/MAIN/DIR.LST" \
    "zip -q -9 -j $large/theirs.zip $board/MAIN/DIR.LST" "$safe_zip $large/safe.zip $board/MAIN/DIR.LST"
done
"$work/big-zips.sh"
# What starting the tool costs, against the copy command built the same way.
compare start "$rounds" "$runs" 2 true "$bin/pkzip --version" "$bin/dupekit --version"
add_ours_kib=$(peak_of "$bin/pkzip" -ex "$large/ours" "$board/MAIN/DIR.LST")
add_theirs_kib=$(peak_of zip -q -9 -j "$large/theirs.zip" "$board/MAIN/DIR.LST")
unzip -tqq "$large/ours.ZIP"
rm -rf "$large"

say "terminal output: bytes against changed cells"
: >"$work/tty"
for i in 1 2 3 4 5; do
  "$board.reset"
  "$tty_cells" "$board" "$bin/vaultix" | awk '{ printf "%.4f %s %s\n", $2 / $4, $2, $4 }' >>"$work/tty"
done
set -- $(sort -n "$work/tty" | sed -n 3p)
tty_ratio=$1 tty_bytes=$2 tty_cells_changed=$3

say "memory: peak resident size"
# The interpreter that notes its caller's peak so far (VmHWM) before it
# carries out the line: the caller is vaultix, or /bin/sh for the bare script.
cat >"$work/hwm" <<EOF
#!/bin/sh
sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB\$/\1/p' /proc/\$PPID/status >>"\$HWM_LOG"
exec "$COMSPEC" "\$@"
EOF
chmod +x "$work/hwm"
bare_script "$work/hwm" "$board.lines" >"$work/bare-hwm"
chmod +x "$work/bare-hwm"
peak() {  # LOG COMMAND...: the largest peak the interpreter noted
  log=$1
  shift
  : >"$log"
  "$board.reset"
  env HWM_LOG="$log" COMSPEC="$work/hwm" "$@" >/dev/null
  [ "$(wc -l <"$log")" -eq 30 ] || { echo "$log: not 30 notes" >&2; exit 1; }
  sort -n "$log" | tail -n 1
}
ours_stream_kib=$(peak "$work/hwm-vaultix" setsid -w "$bin/vaultix")
sh_stream_kib=$(peak "$work/hwm-sh" setsid -w "$work/bare-hwm")
ours_screen_kib=$(peak "$work/hwm-vaultix-pty" "$tty_cells" "$board" "$bin/vaultix")
sh_screen_kib=$(peak "$work/hwm-sh-pty" "$tty_cells" "$board" "$work/bare-hwm")
minimal_kib=$(for i in 1 2 3; do
  /usr/bin/time -f %M "$build/bench/peer_minimal" 2>&1 >/dev/null | tail -n 1
done | median)

say "the price of a command: RunCommand against /bin/sh, the interpreter's own del"
# Three ways of handing one cheap line to the interpreter 1000 times:
# RunCommand lending each run the terminal, RunCommand with the
# output streamed, and /bin/sh.  del of a file that is not there is done by
# the interpreter itself, so this is the price of starting it.
cheap_line='del NOSUCH.FIL > NUL'
cost() {  # MODE: "wall cpu", the median milliseconds of a command in that mode
  for round in 1 2 3 4 5; do
    case $1 in
      screen) "$tty_cells" --host-only "$work" "$build/bench/command_cost" "$work/cost" 1000 \
        "$cheap_line" >/dev/null ;;
      stream) setsid -w "$build/bench/command_cost" "$work/cost" 1000 "$cheap_line" >/dev/null ;;
      sh)
        (cd "$work" && /usr/bin/time -f '%e %U %S' -o "$work/cost.time" sh -c \
          'i=0; while [ $i -lt 1000 ]; do "$COMSPEC" /C "$0"; i=$((i + 1)); done' "$cheap_line")
        awk '{ printf "%.4f %.4f\n", $1, $2 + $3 }' "$work/cost.time" >"$work/cost"
        ;;
    esac
    cat "$work/cost"
  done >"$work/cost.$1"
  echo "$(awk '{ print $1 }' "$work/cost.$1" | median) $(awk '{ print $2 }' "$work/cost.$1" | median)"
}
set -- $(cost screen) $(cost stream) $(cost sh)
cost_screen=$1 cpu_screen=$2 cost_stream=$3 cpu_stream=$4 cost_sh=$5 cpu_sh=$6

say "growth: the archive run as the user file grows from 1 MB to 100 MB"
growth=""
growth_ratios=""
first_seconds=""
for users in 2500 25000 250000; do
  grown=$work/grown-$users
  new_board "$grown" "$users"
  cd "$grown"
  compare "grow-$users" 5 5 1 "$grown.reset" "$bin/vaultix" "$grown.bare"
  cd "$board"
  ours=$(median_of "grow-$users" 1)
  bare=$(median_of "grow-$users" 2)
  [ -n "$first_seconds" ] || first_seconds=$ours
  size=$(awk -v s="$(stat -c %s "$grown/MAIN/USERS")" 'BEGIN { printf "%.0f MB", s / 1e6 }')
  growth="$growth| $size | $(ms "$ours") | $(ms "$bare") | $(ratio "$ours" "$bare") |"
  growth="$growth $(cpu_ratio "grow-$users") |"
  growth="$growth $(ratio "$ours" "$first_seconds") |
"
  growth_ratios="$growth_ratios $(ratio "$ours" "$bare")"
  rm -rf "$grown" "$grown".*
done

stream_ours=$(median_of stream 1)
stream_bare=$(median_of stream 2)
screen_ours=$(median_of screen 1)
screen_bare=$(median_of screen 2)
zip_ours=$(median_of zip 1)
zip_theirs=$(median_of zip 2)
stream_ratio=$(ratio "$stream_ours" "$stream_bare")
screen_ratio=$(ratio "$screen_ours" "$screen_bare")
zip_ratio=$(ratio "$zip_ours" "$zip_theirs")
size_ratio=$(ratio "$ours_size" "$theirs_size")
tty_shown=$(awk -v r="$tty_ratio" 'BEGIN { printf "%.2f", r }')
# What 30 commands on terminals of their own cost beyond streamed ones, as a
# share of the bare script's run on the pseudo-terminal.
screen_share=$(awk -v a="$cost_screen" -v b="$cost_stream" -v t="$screen_bare" \
  'BEGIN { printf "%.1f", 30 * (a - b) / (t * 1000) * 100 }')
memory_verdict=$(at_most "$ours_screen_kib" 4096)
[ "$(at_most "$ours_stream_kib" 4096)" = met ] || memory_verdict=missed

cd "$top"
mkdir -p docs
{
  cat <<EOF
# Benchmarks

Written by \`sh bench/run.sh $runs\` on $(date -u +%Y-%m-%d) ($(nproc) cores, Linux $(uname -r), load average
$load_at_start at the start and $(cut -d' ' -f1 /proc/loadavg) at the end) in $(($(date +%s) - started)) s. Times are medians of $runs runs of each command (hyperfine), taken in $rounds
rounds that turn which command goes first, after 2 warm-up runs each. The board is
generated: 5,000 users (a $((user_bytes / 1000000)) MB user file in 400-byte records, with its .inf and .ibk
companions) and a CNAMES of 300 conferences. Every figure is set against a peer measured in
the same run; the goals are targets to report against, not tests.

| measure | vaultix | peer | ratio | CPU ratio | goal | |
|---|---|---|---|---|---|---|
| run overhead: the whole archive run, output to /dev/null, against /bin/sh handing the same 30 lines to the same interpreter | $(ms "$stream_ours") | $(ms "$stream_bare") | $stream_ratio | $(cpu_ratio stream) | at most 1.05 | $(at_most "$stream_ratio" 1.05) |
| the same run against the script a sysop would write (cp, \`zip -9 -j\`, rm for each file, a log line; load $(load_of stream)) | $(ms "$stream_ours") | $(ms "$(median_of stream 3)") | $(time_ratio stream 3) | $(cpu_ratio stream 3) | at most 0.9 | $(at_most "$(time_ratio stream 3)" 0.9) |
| the same on a 25 by 80 pseudo-terminal (screen mode), both run by \`bench/tty_cells\` | $(ms "$screen_ours") | $(ms "$screen_bare") | $screen_ratio | $(cpu_ratio screen) | at most 1.05 | $(at_most "$screen_ratio" 1.05) |
| archiving: our \`pkzip -ex\` adding the ten files one at a time, against Info-ZIP \`zip -9 -j\` doing the same | $(ms "$zip_ours") | $(ms "$zip_theirs") | $zip_ratio | $(cpu_ratio zip) | at most 1 | $(at_most "$zip_ratio" 1) |
| the same, size of the archive | $ours_size B | $theirs_size B | $size_ratio | | at most 0.97 | $(at_most "$size_ratio" 0.97) |
| terminal output: bytes written to the terminal during an archive run, against the cells that changed on it (median of 5 runs) | $tty_bytes B | $tty_cells_changed cells | $tty_shown | | at most 1.5 | $(at_most "$tty_shown" 1.5) |
| peak resident size of vaultix, output to /dev/null, against /bin/sh running the bare script | $ours_stream_kib KiB | $sh_stream_kib KiB | $(ratio "$ours_stream_kib" "$sh_stream_kib") | | at most 4 MiB | $(at_most "$ours_stream_kib" 4096) |
| the same on the pseudo-terminal (screen mode) | $ours_screen_kib KiB | $sh_screen_kib KiB | $(ratio "$ours_screen_kib" "$sh_screen_kib") | | at most 4 MiB | $(at_most "$ours_screen_kib" 4096) |
| peak resident size of vaultix in screen mode, against a C++ program that only starts (\`bench/peer_minimal.cc\`) | $ours_screen_kib KiB ($(mib "$ours_screen_kib")) | $minimal_kib KiB | $(ratio "$ours_screen_kib" "$minimal_kib") | | at most 4 MiB | $memory_verdict |

The CPU ratio sets the user and system seconds of each command and its children against the
peer's (in screen mode those of \`bench/tty_cells\`, which reads the terminal, included); load
from other work on the machine moves it less than the clock.

Where pkzip's time goes (medians as above). Each ratio is pkzip's against \`zip -9 -j\` and
against the crash-safe zip (\`bench/safe_peer.cc zip\`, compiled, no shell: \`zip -9 -j\` run into a temporary file beside the
archive, synced, renamed over it, the directory synced: the guarantee pkzip gives), all three
measured in the same run; the load is the load average as the row began.

| one pkzip run | pkzip | zip -9 -j | crash-safe zip | ratio: zip | ratio: crash-safe | CPU ratio: zip | CPU ratio: crash-safe | load | goal | |
|---|---|---|---|---|---|---|---|---|---|---|
$(for row in "zip|the ten files of the 5,000-user board one at a time (the table above)|1" \
  "zip-sample|the same on the sample board of \`examples/make-board.sh\` (40 users)|1" \
  "zip-users|the $((user_bytes / 1000000)) MB user file of the board into a new archive|1" \
  "zip-small|DIR.LST into the day's archive of all ten files|1" \
  "add-big-repetitive|DIR.LST into the archive holding the 100 MB repetitive user file below|1" \
  "add-big-random|DIR.LST into the archive holding the 100 MB random user file below|1" \
  "add-big-realistic|DIR.LST into the archive holding the 100 MB realistic user file below|1"; do
  name=${row%%|*} rest=${row#*|}
  what=${rest%|*}
  safe_goal=$(at_most "$(time_ratio "$name" 3)" 1)
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | at most 1 against the crash-safe zip | %s |\n' \
    "$what" "$(ms "$(median_of "$name" 1)")" "$(ms "$(median_of "$name" 2)")" \
    "$(ms "$(median_of "$name" 3)")" "$(time_ratio "$name")" "$(time_ratio "$name" 3)" \
    "$(cpu_ratio "$name")" "$(cpu_ratio "$name" 3)" "$(load_of "$name")" "$safe_goal"
done)
| starting: \`pkzip --version\` against \`dupekit --version\` | $(ms "$(median_of start 1)") | $(ms "$(median_of start 2)") (dupekit) | | $(time_ratio start) | | $(cpu_ratio start) | | $(load_of start) | | |

Files of six shapes, \`pkzip -ex\` into a new archive against \`zip -9 -j\` pinned to the same
CPUs (\`taskset\`: all $(nproc), two, one), both measured in the same rounds (medians of 6, 3 and 1
runs for 1, 10 and 100 MB, in 3, 3 and 1 rounds that turn which goes first). The size is that of
the last timed run's archives; pkzip's peak resident size (GNU time's %M) is the largest of its
timed runs. The repetitive shape is the generated board's user file (\`examples/make-board.sh\`);
the realistic one (\`bench/user_records.cc\`) has space-padded fields and binary counters; the
random one (\`bench/user_records.cc --random\`) has a random password, random phone numbers and
60 random bytes of counters and dates a record; the log, the zero-padded records and the
chunk-boundary mix (each MiB 64 KiB of random bytes, then text) come from \`bench/shapes.cc\`.
The level choice's cost bounds were measured on fourteen shapes, these six among them (at
10 MB, before this run); it was checked apart, not in this run, on real files of the machine that neither
the bench nor the tests make (a package list, a tar of a script library, shared
libraries, a tar of time zones, a tar of headers). Goals: time and size at
most 1 of zip's, peak at most 64 MiB.

| shape | file | CPUs | pkzip | zip -9 -j | time ratio | CPU ratio | pkzip's archive | zip's archive | size ratio | pkzip's peak | load | |
|---|---|---|---|---|---|---|---|---|---|---|---|---|
$(printf '%s' "$large_rows")

Cells that miss a goal (shape/CPUs): ${large_reasons:-none}; the reasons are under "Named cells"
below.

On one CPU (\`taskset -c 0\`), the 100 MB realistic file: a peak of $one_cpu_kib KiB (goal: at most
16 MiB, $(at_most "$one_cpu_kib" 16384)). DIR.LST into the archive holding that file: a peak of
$add_ours_kib KiB against zip's $add_theirs_kib KiB.

Restoring: \`vaultix-archive restore DATE --force\` putting back all ten files of the day's archive
(each changed before the run) against \`unzip -o\` of the same archive into a directory, and
against the crash-safe unzip (\`bench/safe_peer.cc unzip\`: \`unzip -o\` into a temporary
directory, each file synced and renamed into place, the directory synced: what restore
guarantees). Medians of $runs runs in $rounds rounds; load $(load_of restore).

| restore | vaultix-archive | unzip -o | crash-safe unzip | ratio: unzip | ratio: crash-safe | CPU ratio: unzip | CPU ratio: crash-safe | goal | |
|---|---|---|---|---|---|---|---|---|---|
| the ten files of the 5,000-user board | $(ms "$(median_of restore 1)") | $(ms "$(median_of restore 2)") | $(ms "$(median_of restore 3)") | $(time_ratio restore) | $(time_ratio restore 3) | $(cpu_ratio restore) | $(cpu_ratio restore 3) | at most 1 against the crash-safe unzip | $(at_most "$(time_ratio restore 3)" 1) |

Screen mode against stream mode (\`bench/screen_mode.sh\`, $((runs * 2)) rounds each, under
\`taskset\`): the sample board's archive run on a 25 by 80 pseudo-terminal against the same run
with its output on a pipe, each started straight by \`bench/tty_cells\`, which only reads what
comes (no emulator) from the terminal and the pipe alike; its own CPU is left out, and on one
CPU its reading is in both runs' clock. Goal: at most 1.02.

| CPUs | medians and ratios | |
|---|---|---|
$(printf '%s' "$screen_rows")

What one command costs: the line "$cheap_line", which the interpreter carries out itself, 1000
times a run (medians of 5 runs; \`bench/command_cost.cc\` hands them to \`RunCommand\`):

| one command | vaultix | peer | ratio | CPU: vaultix | CPU: peer | CPU ratio |
|---|---|---|---|---|---|---|
| \`RunCommand\` lending the command a terminal of its own (screen mode), against \`RunCommand\` with the output streamed | $(ms3 "$cost_screen") | $(ms3 "$cost_stream") | $(ratio "$cost_screen" "$cost_stream") | $(ms3 "$cpu_screen") | $(ms3 "$cpu_stream") | $(ratio "$cpu_screen" "$cpu_stream") |
| \`RunCommand\` streamed, against /bin/sh handing the same line to the same interpreter | $(ms3 "$cost_stream") | $(ms3 "$cost_sh") | $(ratio "$cost_stream" "$cost_sh") | $(ms3 "$cpu_stream") | $(ms3 "$cpu_sh") | $(ratio "$cpu_stream" "$cpu_sh") |

How the archive run grows with the user file (medians of 5 runs each in 5 alternating rounds,
after 1 warm-up run; the peer is the bare script on the same board):

| user file | vaultix | bare script | ratio | CPU ratio | vaultix against the 1 MB run |
|---|---|---|---|---|---|
EOF
  printf '%s' "$growth"
  cat <<EOF

## How it is measured

- The board comes from \`examples/make-board.sh\`. Its archive run is recorded once through an
  interpreter that notes each line and carries it out; the bare script is those 30 lines, each
  handed by /bin/sh to \`vaultix-cmd /C\`, the interpreter vaultix itself is given (COMSPEC). Before
  every timed run the backup directory and the event log are emptied, so that each run builds
  the day's archive afresh.
- Runs with output to /dev/null are started without a controlling terminal, so that vaultix
  draws no screen anywhere and the bare script's commands find none either.
- Screen mode: \`bench/tty_cells\` starts the program on a fresh 25 by 80 pseudo-terminal and
  reads it through a terminal emulator until it ends; it hosts vaultix and the bare script
  alike. For the terminal-output row it also counts the bytes written to that terminal and,
  between reads, the cells whose character or colours changed; a cell that changes twice
  before the next read counts once.
- Archiving: the three scripts add the same ten files in the archive run's order, one process
  a file, to an archive that does not exist before the first. Our pkzip builds each new archive
  beside the old one, reads every entry back against its CRC and syncs it before it replaces
  the old one; \`zip\` writes its new archive to a temporary file and renames it over the old
  one, without reading it back or syncing it; the crash-safe zip (\`bench/safe_peer.cc\`) syncs
  as pkzip does, without reading back.
- Memory: the interpreter of the measured run first notes the caller's VmHWM from
  /proc/PPID/status, then carries out the line; the largest of the 30 notes is the caller's
  peak (vaultix, or /bin/sh for the bare script). The archivers' own memory is not counted.
  The minimal C++ program is measured with GNU time (%M); it has no children.

## Reading the results

- Screen mode costs more than streaming because every command is lent the run's one
  pseudo-terminal, with its modes and size set back, in a session that the interpreter leads,
  and a terminal emulator that starts from the console's cells, so that the command's output
  lands in the screen's model; the bare script's commands all share one terminal and need no
  emulator. Per command that is
  $(awk -v a="$cost_screen" -v b="$cost_stream" 'BEGIN { printf "%.2f", a - b }') ms of the clock ($(awk -v a="$cpu_screen" -v b="$cpu_stream" 'BEGIN { printf "%.2f", a - b }') ms of CPU) over a streamed one (the table above); 30 commands make
  $screen_share % of the bare script's run on the pseudo-terminal. Where the gap between the two
  screen-mode runs is larger than that, the table does not account for it: while this was
  developed the gap grew with the load that other work put on the machine and shrank when it
  was quiet, as if a command started in a session of its own waited longer for a CPU.
- The writer sends only the cells that changed, and when the viewport scrolls it moves the
  band's rows on the terminal with a scroll region and line feeds instead of drawing them
  again: $tty_shown bytes a changed cell.
- pkzip deflates a file in chunks of at most a megabyte, joined into one deflate stream, side
  by side: one worker a CPU it may run on, as many as fit in 64 MiB. A worker at level 10-12
  holds about 9.5 MiB (the near-optimal compressor 7.4 MiB after a 1 MiB chunk, the chunk, its
  output, the probe's chains), so 6 fit; at levels 1-9 about 2.5 MiB, so 22 fit (at -ex each worker is ready for level 12). A file smaller
  than a chunk a worker is cut into one chunk a worker, no smaller than 256 KiB (a chunk's empty
  window costs about 1.3% of the size there). Each chunk gets a level from a budget: the probe
  follows zip -9's hash chains over four 48 KiB slices spread over the chunk, which estimates
  what zip -9 would spend on it; a level may cost at most 0.75 of that times the CPUs it has
  (the first whole, each further one at 0.45, since the machine is shared), where a level's
  cost is bounded by the most it cost against zip -9 over many shapes, and by its most
  nanoseconds a byte against the estimate. The strongest level within the budget that never
  came out larger than zip -9 on such data is taken; when none is, the strongest within it.
  The level depends on the CPUs, so the archive's bytes do too; each entry inflates to the same
  bytes with the same CRC on any number of them. At -ex a file's entry may mix levels.
- Named cells, where no level within the budget reaches zip -9's size. The figures are from
  the shapes the level choice was measured on, against zlib's level 9, which is zip -9's
  algorithm. Zero-padded records: only levels 11 and 12 came out smaller than zip -9 there
  (0.975 and 0.907 of its size) at 4 and 10 times its CPU, more than one or two CPUs give, and
  more than six workers give at 0.45 a further CPU; levels 9 and 10, 0.4-4% larger, are taken.
  Prose and the chunk-boundary mix at 1 MB: the lazy levels 7-9 came out 0.2-2.3% larger than
  zip -9 on prose, and the near-optimal levels 10-12 cost 1.7-2.5 times its CPU; a 1 MB file is
  at most four chunks, which do not buy them (at 10 MB and up the same mix meets both goals).
  The random records on all CPUs: every level but 12 came out 1-2.5% larger than zip -9 there,
  and 12 costs 7.6 times its CPU; where no level within the budget is smaller, the strongest
  within it is taken, which on data with long runs is mostly the smaller one (the realistic and
  repetitive shapes) but not on these records, where level 9 is.
- The check inflates the written chunks
  side by side, each from a fresh window. pkzip then syncs the new archive, renames it over
  the old one and syncs the directory, as the crash-safe zip does; plain \`zip\` neither checks
  nor syncs. The syncs wait for the disk: the clock counts that wait, the CPU time does not. For
  the ten files pkzip took $zip_ratio of zip's time by the clock and $(cpu_ratio zip) of its CPU time,
  $(time_ratio zip 3) of the crash-safe zip's.
- Each program carries its own C++ runtime (\`-static-libstdc++ -static-libgcc\`), so a start
  resolves only libc, zlib and libdeflate: pkzip starts in $(time_ratio start) of the copy command's
  time. This is an exception to Debian's policy of linking against shared libraries, stated
  here: only the compiler's own runtime is linked in (a rebuild picks up its fixes, as for any
  inlined template code); zlib and libdeflate, which get security updates, stay shared.
  \`-DVAULTIX_STATIC_RUNTIME=OFF\` builds without it. What is left of a small add's $(time_ratio zip-small) of zip's time is the two syncs, the
  private work directory made and removed, and the check; against the crash-safe zip, which
  syncs as often, it is $(time_ratio zip-small 3). Into the archive that holds the 100 MB file it
  copies the $((ours_bytes / 1000000)) MB entry as \`zip\` copies it, compares it with the old archive and syncs it:
  $(cpu_ratio add-big-realistic) of zip's CPU time; the rest of its $(time_ratio add-big-realistic) by the clock is the wait for the disk.
- Against the bare script the archive run takes $(echo $growth_ratios | awk '{ printf "%s, %s and %s", $1, $2, $3 }') times as long with a user file of
  1, 10 and 100 MB: what grows with the file is the archivers' and the copy command's work.

vaultix-archive's verify is measured apart, by \`bench/archive_verify.sh\`: docs/benchmarks-verify.md.
EOF
} >docs/benchmarks.md
cat docs/benchmarks.md
sh bench/offsite.sh "$build" >>docs/benchmarks.md

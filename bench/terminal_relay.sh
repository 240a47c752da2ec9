#!/bin/sh
# What keeping root's terminal from the board's user costs a run at a
# terminal: root's archive run of the sample board on a 25 by 80
# pseudo-terminal (bench/tty_cells, which only hosts it), the board owned by
# another user (the run switches, through the relay) and by root (no switch,
# no relay), for two builds in the same rounds: one with the relay, one
# without.  The runs take turns in a fresh order every round; each ratio is
# the median of the rounds' ratios.  Needs root.
#
#   sh bench/terminal_relay.sh BUILD OTHER_BUILD [ROUNDS]
set -eu
usage='usage: sh bench/terminal_relay.sh BUILD OTHER_BUILD [ROUNDS]'
build=$(cd "${1:?$usage}" && pwd)
other=$(cd "${2:?$usage}" && pwd)
rounds=${3:-40}
[ "$(id -u)" = 0 ] || { echo "terminal_relay.sh: the switch needs root" >&2 && exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-relay-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
sh "$top/examples/make-board.sh" "$work/theirs" >/dev/null
cp -a "$work/theirs" "$work/roots"
chown -R nobody "$work/theirs"
unset COMSPEC
printf 'load average at start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$rounds" "$build" "$other" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time
work, rounds, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
host = builds[0] + "/bench/tty_cells"
boards = ("theirs", "roots")
def timed(build, board):
    place = work + "/" + board
    for name in os.listdir(place + "/BACKUP"):
        os.unlink(place + "/BACKUP/" + name)
    if os.path.exists(place + "/EVENTLOG.TXT"):
        os.unlink(place + "/EVENTLOG.TXT")
    start = time.perf_counter()
    child = subprocess.Popen([host, "--host-only", place, build + "/bin/vaultix"], cwd=place,
                             stdout=subprocess.PIPE)
    said = child.stdout.read().decode()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s on %s" % (build, board))
    host_cpu = int(said.split("host_cpu_us ")[1]) / 1e6
    return wall, usage.ru_utime + usage.ru_stime - host_cpu
keys = [(b, board) for b in builds for board in boards]
for key in keys * 3:  # warm-up
    timed(*key)
times = {key: [] for key in keys}
for _ in range(rounds):
    random.shuffle(keys)
    for key in keys:
        times[key].append(timed(*key))
for board in boards:
    ours, theirs = times[(builds[0], board)], times[(builds[1], board)]
    print("%s board: %.1f ms (CPU %.1f ms) against %.1f ms (CPU %.1f ms): "
          "first/second %.3f wall, %.3f CPU" % (
              board, 1000 * statistics.median(a[0] for a in ours),
              1000 * statistics.median(a[1] for a in ours),
              1000 * statistics.median(b[0] for b in theirs),
              1000 * statistics.median(b[1] for b in theirs),
              statistics.median(a[0] / b[0] for a, b in zip(ours, theirs)),
              statistics.median(a[1] / b[1] for a, b in zip(ours, theirs))))
PY
printf 'load average at end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

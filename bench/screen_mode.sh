#!/bin/sh
# Screen mode against stream mode: the sample board's archive run on a 25 by
# 80 pseudo-terminal against the same run with its output streamed to a pipe,
# both started straight by bench/tty_cells and drained alike by it, so that
# on few CPUs neither pays for a reader the other lacks; the CPU is the
# program's and its commands', the host's own left out.  The runs take turns, in
# a fresh order every round, so that load coming and going on the machine
# falls on all alike; each ratio is the median of the rounds' ratios.  With
# a second build directory its vaultix runs in the same rounds.
#
#   sh bench/screen_mode.sh BUILD [OTHER_BUILD] [ROUNDS]
set -eu
build=$(cd "${1:?usage: sh bench/screen_mode.sh BUILD [OTHER_BUILD] [ROUNDS]}" && pwd)
other=${2:-}
[ -z "$other" ] || other=$(cd "$other" && pwd)
rounds=${3:-40}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vaultix-screen-XXXXXX")
trap 'rm -rf "$work"' EXIT
sh "$top/examples/make-board.sh" "$work/board" >/dev/null
unset COMSPEC
printf 'load average at start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/board" "$rounds" "$build" $other <<'PY'
import os, random, statistics, subprocess, sys, time
board, rounds, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
host = builds[0] + "/bench/tty_cells"
def runs(build):
    vaultix = build + "/bin/vaultix"
    # The stream has no controlling terminal, so it draws no screen there.
    return {"screen": [host, "--drain", board, vaultix],
            "stream": [host, "--drain-stream", board, vaultix]}
commands = {(b, mode): argv for b in builds for mode, argv in runs(b).items()}
def timed(argv):
    for name in os.listdir(board + "/BACKUP"):
        os.unlink(board + "/BACKUP/" + name)
    if os.path.exists(board + "/EVENTLOG.TXT"):
        os.unlink(board + "/EVENTLOG.TXT")
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=board, stdout=subprocess.PIPE)
    said = child.stdout.read().decode()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %r" % argv)
    # The host's own CPU left out: what reading the output costs it is
    # not the program's.
    host = int(said.split("host_cpu_us ")[1]) / 1e6
    return wall, usage.ru_utime + usage.ru_stime - host
keys = list(commands)
for key in keys * 3:  # warm-up
    timed(commands[key])
times = {key: [] for key in keys}
for _ in range(rounds):
    random.shuffle(keys)
    for key in keys:
        times[key].append(timed(commands[key]))
for b in builds:
    screen, stream = times[(b, "screen")], times[(b, "stream")]
    wall = statistics.median(s[0] / t[0] for s, t in zip(screen, stream))
    cpu = statistics.median(s[1] / t[1] for s, t in zip(screen, stream))
    print("%s\n  screen %.1f ms (CPU %.1f ms), stream %.1f ms (CPU %.1f ms): "
          "screen/stream %.3f wall, %.3f CPU" % (
              b, 1000 * statistics.median(s[0] for s in screen),
              1000 * statistics.median(s[1] for s in screen),
              1000 * statistics.median(t[0] for t in stream),
              1000 * statistics.median(t[1] for t in stream), wall, cpu))
if len(builds) == 2:
    for mode in ("screen", "stream"):
        ours, theirs = times[(builds[0], mode)], times[(builds[1], mode)]
        print("%s, first build against the second: %.3f wall, %.3f CPU" % (
            mode, statistics.median(a[0] / b[0] for a, b in zip(ours, theirs)),
            statistics.median(a[1] / b[1] for a, b in zip(ours, theirs))))
PY
printf 'load average at end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

#!/bin/sh
# Builds the libFuzzer targets with clang 14 (address and undefined-behaviour
# sanitizers) and runs each on a copy of its seed corpus.
#
#   sh scripts/fuzz.sh [SECONDS_PER_TARGET] [RUNS]
#
# SECONDS_PER_TARGET (default 20; 0 for no limit) bounds each target's run;
# RUNS, when given, ends it after that many executions in all.  FUZZ_JOBS
# (default 1) parallel jobs share each target's work and corpus; FUZZ_TARGETS
# picks targets (default all ten, run side by side).  Prints one line per
# target; fails on any crash, leak, timeout or out-of-memory, whose input is
# kept under .build/fuzz/runs/TARGET/.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
seconds=${1:-20}
runs=${2:-}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-"config_reader_fuzz command_line_fuzz console_fuzz event_log_fuzz zip_reader_fuzz
  remote_listing_fuzz recipients_fuzz offsite_record_fuzz copy_signature_fuzz archive_headers_fuzz"}
if [ "$seconds" -eq 0 ] && [ -z "$runs" ]; then
  echo "usage: sh scripts/fuzz.sh [SECONDS_PER_TARGET] [RUNS]: 0 seconds needs RUNS" >&2
  exit 2
fi

sh scripts/install-deps.sh clang-14 libclang-rt-14-dev
build=$top/.build/fuzz
# fuzz/compat gives clang 14 the <source_location> that its libstdc++ leaves out.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DVAULTIX_FUZZ=ON -DVAULTIX_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-isystem $top/fuzz/compat" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

# The build's undefined-behaviour checks report and go on; here each one
# ends the run, so libFuzzer keeps the input.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

max_len() {
  case $1 in
    config_reader_fuzz) echo 8192 ;;
    command_line_fuzz) echo 512 ;;
    console_fuzz) echo 512 ;;
    event_log_fuzz) echo 1024 ;;
    zip_reader_fuzz) echo 4096 ;;
    remote_listing_fuzz) echo 4096 ;;
    recipients_fuzz) echo 2048 ;;
    offsite_record_fuzz) echo 512 ;;
    copy_signature_fuzz) echo 2048 ;;
    archive_headers_fuzz) echo 4096 ;;
  esac
}

# fuzz_target TARGET: runs it in .build/fuzz/runs/TARGET and writes its figures
# to result there.
fuzz_target() {
  target=$1
  work=$build/runs/$target
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$top/fuzz/corpus/$target/"* "$work/corpus/"
  set -- -max_len="$(max_len "$target")" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/"
  [ "$seconds" -gt 0 ] && set -- "$@" -max_total_time="$seconds"
  if [ -n "$runs" ]; then
    set -- "$@" -runs=$(((runs + jobs - 1) / jobs))
  fi
  start=$(date +%s)
  status=0
  if [ "$jobs" -gt 1 ]; then
    # Each job logs to fuzz-JOB.log; fuzz.log gets them again as they end.
    (cd "$work" && "$build/fuzz/$target" "$@" -jobs="$jobs" -workers="$jobs" corpus \
      >"$work/fuzz.log" 2>&1) || status=$?
    logs=$(find "$work" -maxdepth 1 -name 'fuzz-*.log')
  else
    "$build/fuzz/$target" "$@" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
    logs=$work/fuzz.log
  fi
  end=$(date +%s)
  # shellcheck disable=SC2086
  executions=$(awk '/^Done [0-9]+ runs/ { n += $2 } END { print n + 0 }' $logs)
  # The coverage of the corpus the run leaves, from libFuzzer's last line of
  # a pass over it that runs nothing new.
  "$build/fuzz/$target" -runs=0 -max_len="$(max_len "$target")" "$work/corpus" \
    >"$work/coverage.log" 2>&1 || status=$?
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/coverage.log" | tail -n 1)
  files=$(find "$work/corpus" -type f | wc -l)
  bytes=$(du -sb "$work/corpus" | cut -f1)
  wall=$((end - start))
  rate=$((executions / (wall > 0 ? wall : 1)))
  findings=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [ "$findings" -gt 0 ] && status=1
  printf '%s %s %s %s %s %s %s %s\n' "$status" "$executions" "$wall" "$rate" "$files" "$bytes" \
    "$findings" "$coverage" >"$work/result"
}

for target in $targets; do
  fuzz_target "$target" &
done
wait

failed=0
for target in $targets; do
  work=$build/runs/$target
  if [ ! -f "$work/result" ]; then
    echo "$target: no result, see $work/fuzz.log"
    failed=1
    continue
  fi
  read -r status executions wall rate files bytes findings coverage <"$work/result"
  printf '%-20s %10s executions in %5s s (%s/s), corpus %s files (%s bytes), %s\n' \
    "$target" "$executions" "$wall" "$rate" "$files" "$bytes" "$coverage"
  if [ "$status" -ne 0 ]; then
    echo "$target: FAILED: $findings finding(s) in $work, log $work/fuzz.log"
    grep -E 'ERROR|property failed|SUMMARY|Test unit written' "$work/fuzz.log" | head -n 20
    failed=1
  fi
done
exit $failed

#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, coverage) in their own
# build folder and runs each for SECONDS (default 60):
#   option_parser_fuzz      option strings through the engine's parser and table
#   transcode_dry_run_fuzz  `steadify-cli transcode --dry-run` argument lists over lavfi inputs
#   transcode_run_fuzz      real conversions of tiny lavfi inputs, 3 s per case at most
# The corpus grows in BUILD/fuzz-corpus/<target> (kept between runs, seeded
# from tests/fuzz/<seeds>); findings land in BUILD/fuzz-findings/. Every
# target gets the engine's option names as its dictionary, plus
# tests/fuzz/<seeds>.dict when there is one. Prints, per target, executions,
# executions per second, corpus size and peak RSS.
# Exit code 1 when a target found something: make it a regression test.
#
# Usage: bench/fuzz.sh [SECONDS]
#   FUZZ_BUILD_DIR=build-fuzz, FUZZ_JOBS=2 for the build,
#   FUZZ_BUILD_TYPE=RelWithDebInfo (Debug builds faster, runs our code slower),
#   FUZZ_TARGETS="option_parser_fuzz transcode_dry_run_fuzz transcode_run_fuzz"
# Not part of ./test.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
command -v clang++-14 > /dev/null || { echo "needs clang++-14 (apt-get install -y clang-14)" >&2; exit 2; }

targets=${FUZZ_TARGETS:-option_parser_fuzz transcode_dry_run_fuzz transcode_run_fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${FUZZ_BUILD_TYPE:-RelWithDebInfo}" \
  -DSTEADIFY_BUILD_TESTS=OFF -DSTEADIFY_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 > /dev/null
# shellcheck disable=SC2086  # one word per target
cmake --build "$build" -j "${FUZZ_JOBS:-2}" --target $targets
# Absolute: the dry-run target works in a scratch folder of its own.
build=$(cd "$build" && pwd)

# Every option name of the engine's table, as a dictionary for every target.
names="$build/fuzz-options.dict"
grep -o '^ *{"[^"]*",' "$root/src/engine/options/option_table.cpp" | sed 's/^ *{"\(.*\)",/"-\1"/' > "$names"

# Fast unwinding: the slow one costs more than ten times the executions.
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
summary=()
run() {
  local target=$1 seeds=$2
  local corpus="$build/fuzz-corpus/$target" findings="$build/fuzz-findings" log="$build/fuzz-$target.log"
  local dict="$build/fuzz-$target.dict"
  mkdir -p "$corpus" "$findings"
  cat "$names" > "$dict"
  [ ! -f "$root/tests/fuzz/$seeds.dict" ] || cat "$root/tests/fuzz/$seeds.dict" >> "$dict"
  echo "== $target: $seconds s (log $log)"
  local rc=0
  "$build/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -close_fd_mask=3 \
    -print_final_stats=1 -dict="$dict" -artifact_prefix="$findings/$target-" \
    "$corpus" "$root/tests/fuzz/$seeds" < /dev/null > "$log" 2>&1 || rc=$?
  local execs rate rss
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  local files bytes
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sk "$corpus" | cut -f1)
  local line="$target: ${execs:-?} executions, ${rate:-?}/s, corpus $files files (${bytes} KiB), peak RSS ${rss:-?} MiB"
  if [ "$rc" -ne 0 ]; then
    line="$line, FINDING (exit $rc): see $log and $findings"
    status=1
  fi
  echo "$line"
  summary+=("$line")
}

for target in $targets; do
  run "$target" "${target%_fuzz}"
done
echo
printf '%s\n' "${summary[@]}"
exit "$status"

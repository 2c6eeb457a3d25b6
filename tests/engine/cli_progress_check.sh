#!/usr/bin/env bash
# "steadify-cli transcode" status line and -progress: off a terminal every
# report is a line of its own on stderr and the last one carries "L";
# -nostats keeps only the last line, -v error none; on a terminal the line
# is refreshed in place; -progress pipe:1 writes
# key=value blocks to stdout ending with "progress=end".
#   cli_progress_check.sh STEADIFY_CLI
set -uo pipefail
cli=$1
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d "${STEADIFY_TEST_TMP:-/tmp}/progress-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

run() { "$cli" transcode -f lavfi -i testsrc2=d=2:s=160x120 -c:v mpeg4 "$@"; }

run -stats_period 0.05 -progress pipe:1 a.avi >progress.txt 2>err.txt || fail "run: $(tail -5 err.txt)"
grep -q $'\r' err.txt && fail "carriage return off a terminal"
status=$(grep -c '^frame= *[0-9]* fps=.* L\?size= *[0-9]*kB time=[0-9:.]* bitrate=.* speed=' err.txt)
[ "$status" -ge 2 ] || fail "status lines: $status: $(cat err.txt)"
grep -q '^frame=   50 fps=.* Lsize=' err.txt || fail "no last status line: $(cat err.txt)"
[ "$(tail -1 progress.txt)" = "progress=end" ] || fail "progress end: $(tail -3 progress.txt)"
[ "$(grep -c '^progress=' progress.txt)" -eq "$status" ] || fail "blocks $(grep -c '^progress=' progress.txt) != lines $status"
grep -q '^out_time_us=2000000$' progress.txt || fail "last time: $(grep out_time_us progress.txt | tail -1)"
grep -q '^frame=50$' progress.txt || fail "last frame: $(cat progress.txt)"

run -nostats b.avi 2>err.txt || fail "nostats: $(tail -5 err.txt)"
[ "$(grep -c '^frame=' err.txt)" -eq 1 ] && grep -q '^frame=   50 .*Lsize=' err.txt || fail "nostats: $(cat err.txt)"

run -v error c.avi 2>err.txt || fail "-v error: $(cat err.txt)"
! grep -q 'frame=' err.txt || fail "-v error shows the status line: $(cat err.txt)"

# On a terminal the line is refreshed in place: every report of the run
# stands on one screen line, each after a carriage return.
if command -v script >/dev/null; then
  script -qfec "'$cli' transcode -f lavfi -i testsrc2=d=2:s=160x120 -c:v mpeg4 -stats_period 0.05 d.avi >/dev/null" \
    /dev/null >tty.txt || fail "terminal run: $(tail -5 tty.txt)"
  screen_line=$(grep -a 'Lsize=' tty.txt)
  [ "$(grep -o $'\rframe=' <<<"$screen_line" | wc -l)" -ge 2 ] || fail "not refreshed in place: $(cat -A tty.txt)"
fi
exit 0

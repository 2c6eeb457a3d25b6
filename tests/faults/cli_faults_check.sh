#!/usr/bin/env bash
# "steadify-cli transcode" with outputs that cannot take the run, and option
# strings that fail: exit code 1, the cause on stderr (the error lines of
# the log as well as the final message), never a success.
#   cli_faults_check.sh STEADIFY_CLI
set -uo pipefail
cli=$1
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d "${STEADIFY_TEST_TMP:-/tmp}/faults-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
input=(-f lavfi -i testsrc2=s=160x120:r=25:d=2)

# expect_failure TEXT ARGS...: transcode ARGS exits 1 with TEXT on stderr.
expect_failure() {
  local text=$1
  shift
  "$cli" "$@" >out.txt 2>err.txt
  local code=$?
  [ "$code" -eq 1 ] || fail "$* exited $code: $(cat err.txt)"
  grep -qF -- "$text" err.txt || fail "$*: no \"$text\" in: $(cat err.txt)"
}

expect_failure "steadify-cli: Error writing trailer of /dev/full: No space left on device" \
  transcode "${input[@]}" -f matroska /dev/full
expect_failure "steadify-cli: Error writing output file #0 (/dev/full): No space left on device" \
  transcode "${input[@]}" -c:v rawvideo -f nut /dev/full

# A filter that fails after some frames is named, with its own reason: fed
# with decoded frames, and making its own frames in a graph of its own.
stab_cause="vidstabdetect (result=/dev/full): cannot write to transform file: No space left on device"
expect_failure "steadify-cli: Error while filtering stream #0:0: $stab_cause" \
  transcode "${input[@]}" -vf vidstabdetect=result=/dev/full -f null none
expect_failure "steadify-cli: Error while filtering: $stab_cause" \
  transcode -filter_complex testsrc2=s=160x120:r=25:d=2,vidstabdetect=result=/dev/full -f null none
! grep -q "Error while decoding" err.txt || fail "a filter's failure blamed on the decoder: $(cat err.txt)"

# Root writes into a read-only folder: that case runs as another user.
mkdir read-only && chmod 555 read-only
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$dir"
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  "${as_user[@]}" "$cli" transcode "${input[@]}" read-only/out.mkv >out.txt 2>err.txt
  code=$?
  [ "$code" -eq 1 ] || fail "read-only folder exited $code: $(cat err.txt)"
  grep -qF "read-only/out.mkv: Permission denied" err.txt || fail "read-only folder: $(cat err.txt)"
  [ ! -e read-only/out.mkv ] || fail "read-only/out.mkv created"
else
  echo "read-only folder: skipped (root without setpriv)"
fi

# The folder goes while the run writes (real-time input, 4 s).
mkdir vanishing
"$cli" transcode -re -f lavfi -i testsrc2=s=160x120:r=25:d=4 vanishing/out.mkv >out.txt 2>err.txt &
run=$!
for _ in $(seq 100); do [ -e vanishing/out.mkv ] && break; sleep 0.05; done
sleep 0.5
rm -rf vanishing
wait "$run"
code=$?
[ "$code" -eq 1 ] || fail "vanishing folder exited $code: $(cat err.txt)"
grep -qF "steadify-cli: Output file #0 (vanishing/out.mkv) was removed during the run; what was written is lost." \
  err.txt || fail "vanishing folder: $(cat err.txt)"

# The line that explains a failed option string reaches stderr, in a run, a
# dry run and with the log in a file; a refused library option is named.
expect_failure "Move this option before the file it belongs to." transcode "${input[@]}" -re out.mkv
expect_failure "Move this option before the file it belongs to." transcode --dry-run "${input[@]}" -re out.mkv
expect_failure "Move this option before the file it belongs to." --log-file log.txt transcode "${input[@]}" -re out.mkv
grep -qF "Move this option before the file it belongs to." log.txt || fail "log file: $(cat log.txt)"
expect_failure "Unable to find a suitable output format for 'out.unknown'" transcode --dry-run "${input[@]}" out.unknown
expect_failure 'steadify-cli: Error initializing output stream 0:0 -- Error setting option "b" to value "abc"' \
  transcode "${input[@]}" -b:v abc out.mkv
expect_failure 'Error setting option "movflags" to value "nonsense"' transcode "${input[@]}" -movflags nonsense out.mp4
# -loglevel of the option string holds from its first line.
expect_failure "Move this option" transcode -loglevel error "${input[@]}" -re out.mkv
! grep -q "\[Info\]" err.txt || fail "-loglevel error still shows information lines: $(cat err.txt)"
[ ! -e out.mkv ] && [ ! -e out.mp4 ] || fail "a failed run left an output behind"
echo "all output fault checks passed"

#!/usr/bin/env bash
# steadify-cli transcode with "-" for standard input (-i -) and standard
# output (an output -): the media go through the pipes with the same frames
# as a file-to-file run, nothing but the media reaches stdout, a file named
# "-" is never read, written or removed, and the misuses are refused with a
# message (no format for stdout, stdin read twice, stdout written twice,
# stdout redirected onto an input, an mp4 that cannot be read from a pipe).
#   cli_pipe_check.sh STEADIFY_CLI
set -uo pipefail
cli=$1
fail() { echo "FAIL: $*"; exit 1; }
mkdir -p "${STEADIFY_TEST_TMP:-/tmp}"
dir=$(mktemp -d "${STEADIFY_TEST_TMP:-/tmp}/pipe-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

checksums() { "$cli" transcode -nostats -loglevel error -i "$1" -f framemd5 "$2" 2>err.txt || fail "framemd5 of $1: $(cat err.txt)"; }

"$cli" transcode -nostats -loglevel error -f lavfi -i testsrc=size=64x48:rate=25:d=1 -f lavfi -i sine=d=1 \
  -c:v rawvideo -c:a pcm_s16le in.nut 2>err.txt || fail "fixture: $(cat err.txt)"
# A file named "-" beside it, which no run below may touch.
printf 'not media' >./-

# The reference: file to file.
"$cli" transcode -nostats -i in.nut -c:v ffv1 -c:a pcm_s16le file.nut 2>err.txt || fail "file run: $(cat err.txt)"
checksums file.nut file.md5

# Through both pipes, with the log and the status lines on (they go to stderr).
cat in.nut | "$cli" transcode -stats -loglevel info -i - -c:v ffv1 -c:a pcm_s16le -f nut - 2>piped-err.txt | cat >piped.nut
codes=("${PIPESTATUS[@]}")
[ "${codes[1]}" -eq 0 ] || fail "pipe run exit code ${codes[1]}: $(cat piped-err.txt)"
[ -s piped-err.txt ] || fail "no log or status lines on stderr"
[ "$(head -c 24 piped.nut)" = "nut/multimedia container" ] || fail "stdout does not start with the media: $(head -c 80 piped.nut | od -c | head -3)"
checksums piped.nut piped.md5
cmp -s file.md5 piped.md5 || fail "frames differ: $(diff file.md5 piped.md5 | head -5)"
[ "$(grep -c '^0,' piped.md5)" -eq 25 ] || fail "picture count: $(grep -c '^0,' piped.md5)"
[ "$(cat ./-)" = "not media" ] || fail "the file named - changed"

# The dry run's dumps stay off stdout when stdout carries an output.
"$cli" transcode --dry-run -i in.nut -f nut - >dry-out.txt 2>dry-err.txt </dev/null || fail "dry run: $(cat dry-err.txt)"
[ ! -s dry-out.txt ] || fail "dry run wrote to stdout: $(cat dry-out.txt)"
grep -q "^Output #0, nut, to 'pipe:1':" dry-err.txt || fail "dry run dump: $(cat dry-err.txt)"

# -f null - writes nothing anywhere.
"$cli" transcode -nostats -i in.nut -f null - >null-out.txt 2>err.txt || fail "null output: $(cat err.txt)"
[ ! -s null-out.txt ] || fail "null output wrote to stdout"

# Refusals: usage errors (exit 2) with their reason, nothing written.
refused() {
  local expect=$1 code
  shift
  "$@" >refused-out.txt 2>refused-err.txt
  code=$?
  [ "$code" -eq 2 ] || fail "$*: exit code $code: $(cat refused-err.txt)"
  grep -q -- "$expect" refused-err.txt || fail "$*: $(cat refused-err.txt)"
  [ ! -s refused-out.txt ] || fail "$*: wrote to stdout"
}
refused "give one with -f" "$cli" transcode -i in.nut -c copy -
refused "can be read only once" "$cli" transcode -i - -i - -f nut - <in.nut
refused "only one output" "$cli" transcode -i in.nut -f nut - -f nut -
refused "both write to standard output" "$cli" transcode -progress - -i in.nut -f nut -
[ "$(cat ./-)" = "not media" ] || fail "the file named - changed"
[ ! -e pipe:1 ] && [ ! -e pipe:0 ] || fail "files named after the pipes: $(ls)"

# Standard output appended to an input, or standard input read from the
# output: the same file, refused before anything is written.
before=$(sha1sum <in.nut)
"$cli" transcode -nostats -i in.nut -c copy -f nut - >>in.nut 2>err.txt
[ $? -eq 1 ] || fail "stdout onto the input: exit code"
grep -q "same as Input #0" err.txt || fail "stdout onto the input: $(cat err.txt)"
[ "$(sha1sum <in.nut)" = "$before" ] || fail "the input changed"
cp in.nut copy.nut
"$cli" transcode -nostats -y -i - -c copy copy.nut <copy.nut 2>err.txt
[ $? -eq 1 ] || fail "stdin from the output: exit code"
grep -q "same as Input #0" err.txt || fail "stdin from the output: $(cat err.txt)"
cmp -s in.nut copy.nut || fail "the output that is the input changed"
# An mp4 whose index follows its media cannot be read from a pipe (once
# the media are past the reading buffer): a failure that says so, not an
# empty output and exit code 0.
"$cli" transcode -nostats -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:d=2 -c:v libx264 -crf 0 \
  plain.mp4 2>err.txt || fail "mp4 fixture: $(cat err.txt)"
cat plain.mp4 | "$cli" transcode -nostats -i - -c copy -f nut - >from-mp4.nut 2>err.txt
code=${PIPESTATUS[1]}
[ "$code" -eq 1 ] || fail "mp4 through a pipe: exit code $code: $(cat err.txt)"
grep -q "^steadify-cli: pipe:0: " err.txt || fail "mp4 through a pipe, the reason: $(cat err.txt)"
grep -q "cannot be read from a pipe" err.txt || fail "mp4 through a pipe, the advice: $(cat err.txt)"
echo "pipes: all checks passed"

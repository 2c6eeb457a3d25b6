#!/usr/bin/env bash
# "steadify-cli transcode": the dry run prints the dumps and the stream
# mapping and leaves the folder as it was; engine failures exit 1. A dry run
# writes nothing: no write target (output, -progress, two-pass log,
# -vstats_file, -sdp_file, attachment dump) changes a file, and one that is an
# input is refused. Without --dry-run the conversion runs: exit 0 for a
# finished file, 1 with the library's message for an output that cannot be
# written; after Ctrl-C, SIGTERM or SIGHUP "stopped by SIG..." and an end by
# that signal, the output still closed properly.
#   cli_transcode_check.sh STEADIFY_CLI WRITE_FIXTURE
set -uo pipefail
cli=$1
write_fixture=$2
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d "${STEADIFY_TEST_TMP:-/tmp}/transcode-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

out=$("$cli" transcode --dry-run -f lavfi -i testsrc2=d=1 -vf scale=320:240 -c:v libx264 out.mp4 2>err.txt)
code=$?
[ "$code" -eq 0 ] || fail "dry run exit code $code: $(cat err.txt)"
grep -q "^Input #0, lavfi, from 'testsrc2=d=1':" <<<"$out" || fail "no input dump: $out"
grep -q "^Output #0, mp4, to 'out.mp4':" <<<"$out" || fail "no output dump: $out"
grep -q "^  Stream #0:0: Video: h264" <<<"$out" || fail "no output stream line: $out"
grep -q "^Stream mapping:$" <<<"$out" || fail "no stream mapping: $out"
grep -q "^  Stream #0:0 -> #0:0 (libx264)$" <<<"$out" || fail "no mapping line: $out"
grep -q "^    filter graph: scale=320:240$" <<<"$out" || fail "no graph line: $out"
[ ! -e out.mp4 ] || fail "out.mp4 left behind"

# Words with blanks and quotes reach the engine as they were written.
"$cli" transcode --dry-run -f lavfi -i "testsrc2=d=1" -metadata 'title=a "quoted" title' \
  -vf "drawtext=text='a b':x=1" out.mkv >out.txt 2>err.txt || fail "quoted words: $(cat err.txt)"
grep -q "^    title *: a \"quoted\" title$" out.txt || fail "title: $(cat out.txt)"
grep -q "^    filter graph: drawtext=text='a b':x=1$" out.txt || fail "graph: $(cat out.txt)"

# Existing outputs keep their contents, an existing empty one stays.
printf 'keep me' >kept.mkv
: >empty.mkv
"$cli" transcode --dry-run -f lavfi -i testsrc2=d=1 kept.mkv empty.mkv >/dev/null 2>err.txt ||
  fail "existing outputs: $(cat err.txt)"
[ "$(cat kept.mkv)" = "keep me" ] || fail "kept.mkv changed"
[ -e empty.mkv ] && [ ! -s empty.mkv ] || fail "empty.mkv not kept"

# An option the engine does not know: its message, exit code 1.
"$cli" transcode --dry-run -f lavfi -i testsrc2=d=1 -vf scale=320:240 -c:v libx264 -nosuchoption 1 out.mp4 \
  >/dev/null 2>err.txt
code=$?
[ "$code" -eq 1 ] || fail "unknown option: exit code $code"
grep -q "^steadify-cli: Option not found$" err.txt || fail "unknown option: $(cat err.txt)"
[ ! -e out.mp4 ] && [ ! -e 1 ] || fail "files left behind: $(ls)"

# An engine refusal keeps its own text.
"$cli" transcode --dry-run -f lavfi -i testsrc2=d=1 -c:v copy -vf scale=320:240 out.mkv >/dev/null 2>err.txt
[ $? -eq 1 ] || fail "copy with filter: exit code"
grep -q "^steadify-cli: Filtergraph \"scale=320:240\" was defined for video output stream 0:0 but codec copy" err.txt ||
  fail "copy with filter: $(cat err.txt)"

# A folder of existing files, each a possible write target; every dry run
# below leaves every byte of it as it was.
mkdir files && cd files || fail "files folder"
"$write_fixture" victim.mp4 || fail "fixture victim.mp4"
"$write_fixture" 'clip [1]: "视频".mkv' notes.txt || fail "fixture with attachment"
printf 'P5\n4 4\n255\n%016d' 0 >img.pgm && cp img.pgm img001.pgm
for f in out.mkv progress.txt ffencoder2pass-0.log stats-0.log vstats.log session.sdp notes.txt dump.bin; do
  printf 'old contents of %s\n' "$f" >"$f"
done
ln -s victim.mp4 link.mp4
ln -s victim.mp4 pass-0.log
hashes() { find . -type f -print0 | sort -z | xargs -0 sha256sum; ls -la --time-style=+ . | sed 1d; }
before=$(hashes)
clip='clip [1]: "视频".mkv'
# Each line: the arguments of one dry run, then the exit code it must give.
while IFS='|' read -r expected args; do
  eval "set -- $args"
  "$cli" transcode --dry-run "$@" >/dev/null 2>err.txt
  code=$?
  [ "$code" -eq "$expected" ] || fail "exit code $code, not $expected: $args: $(cat err.txt)"
  if [ "$expected" -eq 1 ]; then
    grep -q "same as Input #0 - refused\." err.txt || fail "no refusal: $args: $(cat err.txt)"
  fi
  rm -f err.txt
  [ "$(hashes)" = "$before" ] || fail "files changed by: $args"
done <<'RUNS'
1|-i victim.mp4 -progress victim.mp4 o.mkv
1|-i victim.mp4 -progress file:victim.mp4 o.mkv
1|-i victim.mp4 -progress link.mp4 o.mkv
1|-i victim.mp4 -progress "$PWD/victim.mp4" o.mkv
1|-i file:victim.mp4 -progress cache:victim.mp4 o.mkv
1|-progress victim.mp4 -i victim.mp4 o.mkv
1|-i victim.mp4 victim.mp4
1|-i victim.mp4 -y link.mp4
1|-i victim.mp4 -f matroska cache:victim.mp4
1|-i victim.mp4 -vstats_file victim.mp4 o.mkv
1|-i victim.mp4 -sdp_file ./victim.mp4 o.mkv
1|-i victim.mp4 -c:v mpeg4 -pass 1 -passlogfile pass o.mkv
1|-i img.pgm img.pgm
1|-i img001.pgm img%03d.pgm
1|-i "$clip" "file:$clip"
0|-i victim.mp4 -progress progress.txt -vstats_file vstats.log -sdp_file session.sdp out.mkv
0|-i victim.mp4 -c:v mpeg4 -pass 1 out.mkv
0|-i victim.mp4 -c:v mpeg4 -pass 1 -passlogfile stats o.mkv
0|-y -dump_attachment:t notes.txt -i "$clip" -dump_attachment:t dump.bin -i "$clip" o.mkv
0|-dump_attachment:t "" -i "$clip" o.mkv
0|-i "$clip" -map 0 -c copy out.mkv
RUNS
cd .. || exit 1

"$cli" transcode --dry-run -f lavfi -i testsrc2=d=1 >/dev/null 2>&1
[ $? -eq 2 ] || fail "no output: exit code"
[ -z "$(ls | grep -v -e '^err.txt$' -e '^out.txt$' -e '^kept.mkv$' -e '^empty.mkv$' -e '^files$')" ] ||
  fail "left: $(ls)"


# Frames per stream of a file, as the libraries decode it (framecrc lines
# start with the stream index).
frames() { "$cli" transcode -v error -i "$1" -f framecrc pipe:1 2>/dev/null | grep -c "^$2,"; }

"$cli" transcode -f lavfi -i testsrc2=d=2:s=320x240 -f lavfi -i sine=d=2 -c:v libx264 -c:a aac out.mp4 \
  >run.txt 2>err.txt
code=$?
[ "$code" -eq 0 ] || fail "conversion: exit code $code: $(tail -5 err.txt)"
[ ! -s run.txt ] || fail "conversion printed to stdout: $(cat run.txt)"
grep -q "Stream mapping:" err.txt || fail "no log at info level: $(cat err.txt)"
[ "$(frames out.mp4 0)" -eq 50 ] || fail "video frames: $(frames out.mp4 0)"
[ "$(frames out.mp4 1)" -ge 86 ] || fail "audio frames: $(frames out.mp4 1)"

"$cli" transcode -v error -f lavfi -i testsrc2=d=1 -c:v libx264 no/such/folder/out.mp4 >/dev/null 2>err.txt
code=$?
[ "$code" -eq 1 ] || fail "missing folder: exit code $code"
grep -q "^steadify-cli: .*No such file or directory" err.txt || fail "missing folder: $(cat err.txt)"

# An existing output is replaced only with -y; -n (or nothing) refuses
# before anything is opened, and a device such as /dev/null is written.
kept=$(sha256sum out.mp4)
for args in "" "-n"; do
  # shellcheck disable=SC2086
  "$cli" transcode -v error $args -f lavfi -i testsrc2=d=0.2 out.mp4 >/dev/null 2>err.txt
  code=$?
  [ "$code" -eq 1 ] || fail "existing output ($args): exit code $code: $(cat err.txt)"
  grep -q "^steadify-cli: the output out.mp4 exists; give -y" err.txt || fail "existing output ($args): $(cat err.txt)"
  [ "$(sha256sum out.mp4)" = "$kept" ] || fail "existing output ($args) was changed"
done
"$cli" transcode -v error -y -n -f lavfi -i testsrc2=d=0.2 out.mp4 >/dev/null 2>err.txt
[ $? -eq 2 ] || fail "-y with -n: $(cat err.txt)"
"$cli" transcode -v error -f lavfi -i testsrc2=d=0.2 -f null /dev/null >/dev/null 2>err.txt || fail "/dev/null: $(cat err.txt)"
"$cli" transcode -v error -f lavfi -i testsrc2=d=0.2 -y -c:v mpeg4 out.mp4 >/dev/null 2>err.txt || fail "-y: $(cat err.txt)"
[ "$(frames out.mp4 0)" -eq 5 ] || fail "-y did not replace the output: $(frames out.mp4 0) frames"

# A reader that goes away: the write fails, the run ends as failed with the
# library's message (not killed silently by SIGPIPE).
"$cli" transcode -v error -f lavfi -i testsrc=s=320x240:d=5 -c:v rawvideo -f nut pipe:1 2>err.txt | head -c 1000 >/dev/null
code=${PIPESTATUS[0]}
[ "$code" -eq 1 ] || fail "closed pipe: exit code $code: $(cat err.txt)"
grep -q "Broken pipe" err.txt || fail "closed pipe: $(cat err.txt)"

# A stop signal (Ctrl-C, a scheduler's SIGTERM, a closed terminal's SIGHUP)
# mid-run: the output is closed properly and the tool ends by that signal.
for sig in INT TERM HUP; do
  rm -f long.mkv progress.txt
  "$cli" transcode -v error -f lavfi -i testsrc2=d=600:s=320x240 -c:v mpeg4 \
    -stats_period 0.1 -progress progress.txt long.mkv >/dev/null 2>err.txt &
  pid=$!
  # Until frames were written (the progress file says so), however slow the machine.
  for _ in $(seq 1200); do grep -q '^frame=[1-9]' progress.txt 2>/dev/null && break; sleep 0.1; done
  grep -q '^frame=[1-9]' progress.txt || fail "SIG$sig: the run never got going: $(cat err.txt)"
  kill -"$sig" "$pid"
  wait "$pid"
  code=$?
  [ "$code" -eq $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status $code: $(cat err.txt)"
  grep -q "^steadify-cli: stopped by SIG$sig" err.txt || fail "SIG$sig: $(cat err.txt)"
  [ "$(frames long.mkv 0)" -gt 0 ] || fail "SIG$sig: the output is not readable"
done
echo "ok"

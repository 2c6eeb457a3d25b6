#!/usr/bin/env bash
# Checks of "steadify-cli libs", one case per run.
#   cli_checks.sh CASE STEADIFY_CLI
set -uo pipefail

case_name=$1
cli=$2
fail() { echo "FAIL: $*"; exit 1; }

# Runs the tool; sets out, err and code.
run() {
  local tmp
  tmp=$(mktemp -d)
  "$cli" "$@" >"$tmp/out" 2>"$tmp/err"
  code=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
  rm -rf "$tmp"
}

case "$case_name" in
  versions)
    run libs --versions
    [ "$code" -eq 0 ] || fail "exit code $code: $err"
    for lib in avutil swscale swresample avcodec avformat avfilter avdevice; do
      # name, the version built with, the version loaded, the file
      grep -Eq "^$lib +[0-9]+\.[0-9]+\.[0-9]+ +[0-9]+\.[0-9]+\.[0-9]+ +/.*lib$lib\.so\.[0-9]+$" \
        <<<"$out" || fail "no version line for $lib in:"$'\n'"$out"
    done
    ;;
  formats)
    run libs --formats
    [ "$code" -eq 0 ] || fail "exit code $code: $err"
    expected=$'File formats:\n D. = Demuxing supported\n .E = Muxing supported\n --'
    [ "$(head -n 4 <<<"$out")" = "$expected" ] || fail "header is"$'\n'"$(head -n 4 <<<"$out")"
    grep -Eq '^ DE? +matroska' <<<"$out" || fail "no matroska line"
    ;;
  filters)
    run libs --filters
    [ "$code" -eq 0 ] || fail "exit code $code: $err"
    for filter in vidstabdetect vidstabtransform unsharp; do
      grep -Eq "^ ... $filter +V->V " <<<"$out" || fail "no $filter line"
    done
    ;;
  bogus-library)
    dir=$(mktemp -d "${STEADIFY_TEST_TMP:-/tmp}/cli-libs-XXXXXX" 2>/dev/null || mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    echo "This text stands where a shared library should be, and is long enough to be read." \
      >"$dir/libavutil.so.57"
    run --libs "$dir" libs
    [ "$code" -eq 1 ] || fail "exit code $code, expected 1"
    [ "$err" = "Load library $dir/libavutil.so.57 error(#0): $dir/libavutil.so.57: invalid ELF header" ] ||
      fail "message: $err"
    [ -z "$out" ] || fail "printed: $out"
    ;;
  usage)
    run libs --no-such-listing
    [ "$code" -eq 2 ] || fail "unknown libs option: exit code $code"
    run --log-level loud libs
    [ "$code" -eq 2 ] || fail "unknown log level: exit code $code"
    run frobnicate
    [ "$code" -eq 2 ] || fail "unknown command: exit code $code"
    run --libs
    [ "$code" -eq 2 ] || fail "--libs without a value: exit code $code"
    run
    [ "$code" -eq 2 ] || fail "no command: exit code $code"
    run --help
    [ "$code" -eq 0 ] && grep -q '^  libs ' <<<"$out" || fail "--help: $code $out"
    run libs --help
    [ "$code" -eq 0 ] && grep -q -- '--sample-fmts' <<<"$out" || fail "libs --help: $code $out"
    run --version
    [ "$code" -eq 0 ] && grep -Eq '^steadify-cli [0-9]+\.[0-9]+\.[0-9]+$' <<<"$out" ||
      fail "--version: $code $out"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"

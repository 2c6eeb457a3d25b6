#!/usr/bin/env bash
# "steadify-cli options": one line per option of the engine's table, no header.
#   cli_options_check.sh STEADIFY_CLI
set -uo pipefail
cli=$1
fail() { echo "FAIL: $*"; exit 1; }

out=$("$cli" options) || fail "exit code $?"
lines=$(wc -l <<<"$out")
[ "$lines" -eq 195 ] || fail "$lines lines"
[ "$(head -n 1 <<<"$out")" = "-L                                 global       show license" ] ||
  fail "first line: $(head -n 1 <<<"$out")"
grep -Eq '^-vf <filter_graph> +output +set video filters$' <<<"$out" || fail "no -vf line"
grep -Eq '^-ss <time_off> +input/output +set the start time offset$' <<<"$out" || fail "no -ss line"
grep -Eq '^-find_stream_info +input +' <<<"$out" || fail "no -find_stream_info line"
[ "$(tail -n 1 <<<"$out" | awk '{print $1}')" = "-FrameOutputHook" ] || fail "last line: $(tail -n 1 <<<"$out")"
"$cli" options extra >/dev/null 2>&1 && fail "an argument is refused"
echo "ok: 195 options"

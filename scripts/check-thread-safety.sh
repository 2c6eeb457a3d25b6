#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the core library: every source
# file of src/ is compiled with clang++ -fsyntax-only and
# -Wthread-safety -Werror=thread-safety, with the include paths and
# definitions of an existing build's compile_commands.json (the default
# build is made with g++, which ignores the lock annotations).
#   scripts/check-thread-safety.sh [build-dir]   (default: build)
# Exit status 0 when the analysis finds nothing, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
builddir="${1:-build}"
clang="${CLANGXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [ -z "$clang" ]; then
  echo "check-thread-safety: clang++ not found" >&2
  exit 2
fi
if [ ! -f "$builddir/compile_commands.json" ]; then
  echo "check-thread-safety: $builddir/compile_commands.json missing; configure a build first" >&2
  exit 2
fi

# One line per core source file: the directory, then the flags clang needs
# (includes, definitions, the language standard).
python3 - "$builddir/compile_commands.json" "$PWD/src/" > "$builddir/thread-safety-commands.txt" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
src = sys.argv[2]
for e in entries:
    if not e["file"].startswith(src):
        continue
    args = shlex.split(e["command"])
    keep = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-D"):
            keep += [a, args[i + 1]]
            i += 2
            continue
        if a.startswith(("-I", "-D", "-std=", "-isystem")):
            keep.append(a)
        i += 1
    print(e["directory"] + "\t" + e["file"] + "\t" + shlex.join(keep))
PY

status=0
jobs="${JOBS:-$(nproc)}"
export clang
# shellcheck disable=SC2016
xargs -a "$builddir/thread-safety-commands.txt" -d '\n' -P "$jobs" -I{} bash -c '
  IFS=$'"'"'\t'"'"' read -r dir file flags <<< "$1"
  cd "$dir"
  eval "\"$clang\" -fsyntax-only -Wthread-safety -Werror=thread-safety -Wno-unknown-warning-option $flags \"$file\""
' _ {} || status=1
if [ "$status" -eq 0 ]; then
  echo "check-thread-safety: no findings in $(wc -l < "$builddir/thread-safety-commands.txt") files"
fi
exit "$status"

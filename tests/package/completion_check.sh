#!/usr/bin/env bash
# Sources the generated bash completion of steadify-cli and checks what it
# offers for partial command lines.
#   completion_check.sh COMPLETION_FILE WORK_DIR
set -uo pipefail

completion=$1
work=$2
# The helpers every completion builds on (_init_completion, _filedir).
source /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed"; exit 1; }
source "$completion" || { echo "cannot source $completion"; exit 1; }

rm -rf "$work" && mkdir -p "$work/sub dir" && cd "$work" || exit 1
touch clip.mp4 OLD.MKV "a b'c [x].mov" 视频.mp4 notes.txt plot.svg

failures=0

# The completions bash would offer for LINE (the cursor at its end), sorted,
# one line.
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -a COMP_WORDS <<<"$line"  # a backslash keeps a blank in its word
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _steadify_cli steadify-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|'
}

expect() {
    local line=$1 want=$2 got
    got=$(complete_line "$line")
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' completes to '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

# Commands and global options.
expect 'steadify-cli st' 'stabilize'
expect 'steadify-cli ' 'analyse|libs|options|process|stabilize|transcode'
expect 'steadify-cli --l' '--libs|--log-file|--log-level'
expect 'steadify-cli --libs sub\ dir an' 'analyse'
expect 'steadify-cli --log-level info pro' 'process'
expect 'steadify-cli --log-level w' 'warning'
# Each command's own options, read from its help (analyse has no --smoothing;
# its --accuracy shares a help line with --shakiness).
expect 'steadify-cli stabilize --sm' '--smoothing'
expect 'steadify-cli analyse --sm' ''
expect 'steadify-cli analyse --a' '--accuracy|--analysis-width'
expect 'steadify-cli process --o' '--optzoom|--output|--overwrite'
expect 'steadify-cli libs --pi' '--pix-fmts'
expect 'steadify-cli transcode --dr' '--dry-run'
expect 'steadify-cli transcode -filter_c' '-filter_complex|-filter_complex_script|-filter_complex_threads'
# Values with fixed choices, also written --crop=VALUE.
expect 'steadify-cli stabilize --crop ' 'black|keep'
expect 'steadify-cli process --crop=b' 'black'
expect 'steadify-cli stabilize --path ' 'classic|smooth'
expect 'steadify-cli stabilize --shakiness ' ''
expect 'steadify-cli transcode -c:v ' ''
# Video files for the files to stabilise, any file where a file is named,
# folders for --libs.
expect 'steadify-cli stabilize ' "OLD.MKV|a b'c [x].mov|clip.mp4|sub dir|视频.mp4"
expect 'steadify-cli stabilize --tripod c' 'clip.mp4'
expect 'steadify-cli stabilize --plot p' 'plot.svg'
expect 'steadify-cli analyse --output n' 'notes.txt'
expect 'steadify-cli analyse -o n' 'notes.txt'  # the short spelling takes what --output takes
expect 'steadify-cli --libs ' 'sub dir'
expect 'steadify-cli transcode -i n' 'notes.txt'
expect 'steadify-cli stabilize -- ' "OLD.MKV|a b'c [x].mov|clip.mp4|sub dir|视频.mp4"

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion checks passed"

#!/usr/bin/env bash
# Time per frame of the motion estimator (src/motion) on one core, against
# the analysis it replaces (vid.stab's vidstabdetect at the window's
# settings, shakiness 5, accuracy 15, one OpenMP thread) on the same
# rendered hand-held clip (tests/motion/synthetic_clip.h), at 640x360 and
# 960x540. The two run alternately, RUNS times each, so a change of load on
# a shared machine hits both alike. CPU seconds are what count: the
# estimator's from its own clock (frames rendered beforehand), vid.stab's
# from /usr/bin/time of steadify-cli transcode on the raw frames minus the
# same run without the filter (reading and converting the frames).
#
# Usage: bench/motion.sh [BUILD_DIR]   (default: build; RUNS=5, FRAMES=120,
#        SIZES="640x360 960x540"; needs motion_bench and steadify-cli built)
set -euo pipefail

build=${1:-build}
bench="$build/tests/motion/motion_bench"
cli="$build/cli/steadify-cli"
for program in "$bench" "$cli"; do
  [ -x "$program" ] || { echo "motion.sh: build $program first" >&2; exit 1; }
done
runs=${RUNS:-5}
frames=${FRAMES:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cpu_seconds() {  # the command's user + system CPU seconds
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ print $1 + $2 }' "$work/time"
}

for size in ${SIZES:-640x360 960x540}; do
  width=${size%x*}
  height=${size#*x}
  "$bench" "$width" "$height" "$frames" 1 0 1 "$work/clip.gray"
  : >"$work/ours"
  : >"$work/vidstab"
  for _ in $(seq "$runs"); do
    "$bench" "$width" "$height" "$frames" 1 0 1 | sed -n 's/.*, \([0-9.]*\) ms\/frame CPU.*/\1/p' >>"$work/ours"
    read_s=$(OMP_NUM_THREADS=1 cpu_seconds "$cli" transcode -f rawvideo -pix_fmt gray -s "$size" -r 30 \
      -i "$work/clip.gray" -vf format=yuv420p -f null - -y -nostats)
    detect_s=$(OMP_NUM_THREADS=1 cpu_seconds "$cli" transcode -f rawvideo -pix_fmt gray -s "$size" -r 30 \
      -i "$work/clip.gray" -vf "format=yuv420p,vidstabdetect=shakiness=5:accuracy=15:result=$work/clip.trf" \
      -f null - -y -nostats)
    awk -v d="$detect_s" -v r="$read_s" -v n="$frames" 'BEGIN { printf "%.3f\n", 1000 * (d - r) / n }' >>"$work/vidstab"
  done
  ours=$(median <"$work/ours")
  theirs=$(median <"$work/vidstab")
  awk -v s="$size" -v o="$ours" -v t="$theirs" -v r="$runs" 'BEGIN {
    printf "%s: estimator %.2f ms/frame, vidstabdetect %.2f ms/frame (CPU, one core, medians of %d): %.2fx\n",
           s, o, t, r, t / o }'
  "$bench" "$width" "$height" "$frames" 1 0 1 | tail -1
done

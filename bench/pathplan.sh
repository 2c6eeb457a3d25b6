#!/usr/bin/env bash
# Planning time and peak memory of the camera-path planner on synthetic
# hand-held walks (1280x720, 35 measuring fields a frame, sway, jitter and a
# slight roll) of increasing length, up to 54,000 frames (30 minutes at 30
# fps): time and memory must grow linearly. Runs BUILD_DIR's pathplan_bench
# (built with the tests) under /usr/bin/time; prints one line per length:
# frames, model and planning seconds, frames per second, CPU seconds, peak RSS.
#
# Usage: bench/pathplan.sh [BUILD_DIR]   (default: build; FRAMES="1000 6000 54000")
set -euo pipefail

build=${1:-build}
bench="$build/tests/pathplan/pathplan_bench"
[ -x "$bench" ] || { echo "pathplan.sh: build $bench first (cmake --build $build --target pathplan_bench)" >&2; exit 1; }
for frames in ${FRAMES:-1000 6000 54000}; do
  /usr/bin/time -f "cpu %U s  peak %M KiB" "$bench" "$frames" 2>&1 | paste -sd ' '
done

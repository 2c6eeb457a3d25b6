#!/usr/bin/env bash
# Installs what is missing, builds Steadify and stabilises a video with
# `steadify-cli stabilize`: pass 1 analyses the camera shake, pass 2 writes
# the steadied copy beside the input.
#   ./run.sh            stabilise a generated 10 s shaky sample (in build/sample/)
#                       and report the shake before and after, with a plot
#   ./run.sh VIDEO      stabilise VIDEO; the result is VIDEO's name + "_steadify"
#                       (an existing result is left alone: move it away first)
#   ./run.sh --window   open the window
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"
root=$PWD

# ./run.sh --window: build and open the window instead.
if [ "${1:-}" = --window ]; then
  ./scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEADIFY_BUILD_GUI=ON >/dev/null
  cmake --build build --parallel "$(nproc)" --target steadify
  exec "$root/build/app/steadify"
fi

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target steadify-cli

cli=$root/build/cli/steadify-cli

if [ $# -gt 1 ]; then
  echo "usage: $0 [VIDEO | --window]" >&2
  exit 2
fi

if [ $# -eq 1 ]; then
  case "$1" in
    /*) video=$1 ;;
    *) video=$caller/$1 ;;
  esac
  exec "$cli" stabilize -- "$video"
fi

sample=$root/build/sample
mkdir -p "$sample"
video=$sample/shaky.mp4
rm -f "$video" "$sample/shaky_steadify.mp4" "$sample/camera-path.svg"
echo "Writing a 10 s shaky sample clip: $video"
# A textured scene (a still part of the Mandelbrot set) seen through a window
# that jitters from frame to frame by two sines in x and two in y.
"$cli" transcode -v error -f lavfi \
  -i "mandelbrot=s=800x500:r=30:start_scale=0.01:end_scale=0.01:start_x=-0.743643887037151:start_y=0.131825904205330:maxiter=200,trim=duration=10,crop=720:400:x='40+28*sin(n*0.9)+9*sin(n*2.3)':y='50+22*cos(n*0.7)+8*sin(n*3.1)'" \
  -f lavfi -i "sine=frequency=440:d=10" -c:v libx264 -c:a aac -shortest "$video"

# The window wanders by up to 15 % of the picture's height: a crop budget of
# 20 % lets the planned path hold the camera still.
"$cli" stabilize --report --crop-ratio 0.8 --plot "$sample/camera-path.svg" "$video"
echo
echo "Stabilised: $sample/shaky_steadify.mp4"
echo "Camera path as filmed and as planned: $sample/camera-path.svg"

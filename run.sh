#!/usr/bin/env bash
# Installs what is missing, builds Steadify and stabilises a video in two
# passes through the engine: pass 1 analyses the camera shake into a
# transforms file, pass 2 writes the steadied copy beside the input.
#   ./run.sh            stabilise a generated 10 s shaky sample (in build/sample/)
#   ./run.sh VIDEO      stabilise VIDEO; the result is VIDEO's name + "_steadify"
#   ./run.sh --window   open the window
set -euo pipefail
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
  echo "usage: $0 [VIDEO]" >&2
  exit 2
fi

if [ $# -eq 0 ]; then
  mkdir -p build/sample
  video=$root/build/sample/shaky.mp4
  rm -f "$video" "${video%.mp4}_steadify.mp4"
  echo "Writing a 10 s shaky sample clip: $video"
  # A textured scene seen through a window that jitters from frame to frame.
  "$cli" transcode -v error -f lavfi \
    -i "testsrc2=s=800x500:r=30:d=10,crop=720:400:x='40+28*sin(n*0.9)+9*sin(n*2.3)':y='50+22*cos(n*0.7)+8*sin(n*3.1)'" \
    -f lavfi -i "sine=frequency=440:d=10" -c:v libx264 -c:a aac -shortest "$video"
else
  video=$1
  case "$video" in
    /*) ;;
    *) video=$PWD/$video ;;
  esac
  if [ ! -f "$video" ]; then
    echo "$0: $1: no such file" >&2
    exit 1
  fi
fi

name=$(basename -- "$video")
dir=$(dirname -- "$video")
case "$name" in
  ?*.*) base=${name%.*}; ext=.${name##*.} ;;
  *) base=$name; ext="" ;;
esac
result=$dir/${base}_steadify$ext
if [ -e "$result" ]; then
  echo "$0: $result already exists; move it away first" >&2
  exit 1
fi

# The transforms file lives in a private folder: its name goes into the
# filter text, which must not depend on the characters of the video's path.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trf=$work/transforms.trf

echo "Pass 1: analysing the shake of $video"
"$cli" transcode -i "$video" -vf "vidstabdetect=shakiness=5:accuracy=15:show=0:result=$trf" -f null -
echo "Pass 2: writing $result"
"$cli" transcode -i "$video" -vf "vidstabtransform=smoothing=10:input=$trf,unsharp=5:5:0.8:3:3:0.4" "$result"
echo
echo "Stabilised: $result"

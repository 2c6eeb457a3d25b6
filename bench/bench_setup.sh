# Sourced by the benchmark scripts (bash, set -euo pipefail): the build, the
# tool, a work folder removed at exit, the reference program built from
# ../shared/bench when it is there, and the shaky 1280x720 30 fps 10 s input
# clip with audio.
#   BUILD_DIR argument: $1 of the script (default: build); RUNS: $runs_default.
# Sets: root, build, runs, cli, work, direct (empty without the reference),
# and writes $work/in.mp4 (unless the script set bench_clip=0 first).

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-$runs_default}
cli="$build/cli/steadify-cli"
reference_src="$root/../shared/bench/direct_pipeline.c"
[ -x "$cli" ] || { echo "no $cli: build the project first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (apt-get install -y time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

direct=""
if [ -f "$reference_src" ]; then
  direct="$build/bench/direct_pipeline"
  mkdir -p "$build/bench"
  # shellcheck disable=SC2046
  cc -O2 -o "$direct" "$reference_src" \
    $(pkg-config --cflags --libs libavformat libavfilter libavcodec libavutil) -ldl
else
  echo "no $reference_src: timing the tool alone, without the reference"
fi

if [ "${bench_clip:-1}" = 1 ]; then
  echo "making the input clip..."
  shake="crop=1280:720:64+48*sin(7*t)+8*sin(31*t):36+30*sin(5*t+1)+6*sin(23*t)"
  "$cli" transcode -loglevel error -f lavfi -i "testsrc2=size=1408x792:rate=30:d=10,$shake" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:d=10" -c:v libx264 -c:a aac "$work/in.mp4"
fi

#!/usr/bin/env bash
# `steadify-cli stabilize` against the window's two passes on a shaky
# 1280x720 30 fps 10 s clip with audio, with the reference program
# ../shared/bench/direct_pipeline.c doing the same two passes as the floor.
#
#   window   pass 1 as the window runs it (vidstabdetect, and the throw-away
#            "_dfix" video encoded with libx264 + aac), then pass 2
#            (vidstabtransform + unsharp -> libx264 + aac), each through
#            `steadify-cli transcode` with the window's option strings
#   cli      `steadify-cli stabilize` (pass 1 encodes nothing, vid.stab gets
#            the cores), and its pass 1 alone (`steadify-cli analyse`)
#   direct   the reference program: pass 1 without encoding (-f none -an,
#            vid.stab sized like the tool's), then pass 2
#
# Every round runs each contestant once, in turn (the machine is shared; the
# load changes from minute to minute). Prints the medians of the wall times,
# the ratio stabilize / window (target <= 0.75) and whether the transforms
# files of the tool's and the window's pass 1 are the same bytes.
#
# Usage: bench/stabilize_vs_window.sh [BUILD_DIR]   (default: build; RUNS=3)
# Needs: a built steadify-cli, /usr/bin/time (package "time"), cc and pkg-config.
set -euo pipefail

runs_default=3
# shellcheck source=bench/bench_setup.sh
source "$(dirname "$0")/bench_setup.sh"

# The window's option strings for this clip (default sliders); the path has
# no character that needs escaping, so the filter texts read as written.
safety="crop=w=trunc(iw/2)*2:h=trunc(ih/2)*2,format=pix_fmts=yuv420p|yuva420p|yuv422p|yuv444p|yuv440p|yuv411p|yuv410p|gray"
pass1_vf="$safety,vidstabdetect=shakiness=5:accuracy=15:show=0:result=$work/window.trf"
pass2_vf="$safety,vidstabtransform=smoothing=10:input=$work/window.trf,unsharp=5:5:0.8:3:3:0.4"
cores=$(nproc)

measure() {
  local name=$1
  shift
  /usr/bin/time -f "$name %e" -o "$work/one.txt" "$@" > /dev/null 2>&1
  cat "$work/one.txt" >> "$work/runs.txt"
}
echo "running $runs rounds..."
for _ in $(seq "$runs"); do
  measure cli_stabilize "$cli" stabilize --path classic --overwrite --output "$work/cli.mp4" "$work/in.mp4"
  measure cli_pass1 "$cli" analyse --overwrite --output "$work/cli.trf" "$work/in.mp4"
  measure window_pass1 "$cli" transcode -loglevel error -y -i "$work/in.mp4" -vf "$pass1_vf" "$work/in_dfix.mp4"
  measure window_pass2 "$cli" transcode -loglevel error -y -i "$work/in.mp4" -vf "$pass2_vf" "$work/window.mp4"
  if [ -n "$direct" ]; then
    measure direct_pass1 "$direct" -q -f none -an -omp $(( (cores * 5 + 3) / 4 )) "$work/in.mp4" "$work/direct.null" \
      "$safety,vidstabdetect=shakiness=5:accuracy=15:show=0:result=$work/direct.trf"
    measure direct_pass2 "$direct" -q "$work/in.mp4" "$work/direct.mp4" \
      "$safety,vidstabtransform=smoothing=10:input=$work/direct.trf,unsharp=5:5:0.8:3:3:0.4"
  fi
done
# With vid.stab on several threads the entries of a frame come in the order
# the threads deliver them: compare each frame's entries as a set, and the
# bytes of a one-thread analysis (OpenMP limit 2: 80 % of it is 1).
OMP_NUM_THREADS=2 "$cli" analyse --overwrite --output "$work/one.trf" "$work/in.mp4" > /dev/null 2>&1
if cmp -s "$work/one.trf" "$work/window.trf"; then bytes=yes; else bytes=NO; fi
same=$(python3 - "$work/cli.trf" "$work/window.trf" <<'EOF'
import re, sys
def frames(path):
    return [sorted(re.findall(r"\(LM [^)]*\)", line)) for line in open(path) if line.startswith("Frame")]
print("yes" if frames(sys.argv[1]) == frames(sys.argv[2]) else "NO")
EOF
)
echo "pass 1 transforms file, tool against the window: same entries per frame: $same; one thread, same bytes: $bytes"

python3 - "$work/runs.txt" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, wall = line.split()
    runs.setdefault(name, []).append(float(wall))
med = {n: statistics.median(w) for n, w in runs.items()}
window = med["window_pass1"] + med["window_pass2"]
print(f"window: pass 1 {med['window_pass1']:.2f} s + pass 2 {med['window_pass2']:.2f} s = {window:.2f} s")
print(f"cli:    stabilize {med['cli_stabilize']:.2f} s (pass 1 alone {med['cli_pass1']:.2f} s)")
if "direct_pass1" in med:
    floor = med["direct_pass1"] + med["direct_pass2"]
    print(f"direct: pass 1 {med['direct_pass1']:.2f} s + pass 2 {med['direct_pass2']:.2f} s = {floor:.2f} s (floor)")
print(f"pass 1: tool / window {med['cli_pass1'] / med['window_pass1']:.2f}")
print(f"stabilize / window {med['cli_stabilize'] / window:.2f} (target <= 0.75); medians of {len(runs['cli_stabilize'])}")
if "direct_pass1" in med:
    print(f"stabilize / floor {med['cli_stabilize'] / floor:.2f}")
EOF

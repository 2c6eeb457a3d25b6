#!/usr/bin/env bash
# The planned camera path (`--path smooth`) against vid.stab's own Gaussian
# path (`--path classic`), and pass 1 at the default analysis width against
# the full picture, judged by the independent instrument
# ../shared/bench/stab_score.py (OpenCV; it shares nothing with vid.stab).
#
#   quality  two generated 1280x720 25 fps 6 s hand-held clips with audio (a
#            walk with a slow sway and a bob, a pan; both with a hand's
#            jitter), each through
#              classic --smoothing 10 / 15 / 30 and smooth --crop-ratio 0.95 / 0.90;
#            per run: jitter_px, path_jitter_px, stability, crop (from
#            stab_score.py --original), the wall time and the planner's own
#            time (its share of the run)
#   pass 1   `analyse` on a 1920x1080 and a 3840x2160 30 fps clip at
#            --analysis-width 960 against 0 (medians of RUNS wall times), and
#            path_jitter_px of the results vid.stab's own correction
#            (--path classic, the same for both) makes from either file
#
# Usage: bench/planner_vs_classic.sh [BUILD_DIR]   (default: build; RUNS=3;
#        PARTS="quality pass1" runs both parts, PARTS=pass1 only the second)
# Needs: a built steadify-cli, /usr/bin/time; for the scores ../shared/bench
# and Debian's python3-opencv and python3-numpy (apt-get install -y
# python3-opencv python3-numpy; for this benchmark only). Without them the
# script times the runs and says that it did not score them. Slow: about
# 40 minutes on a busy 2-core machine.
set -euo pipefail

runs_default=3
bench_clip=0
# shellcheck source=bench/bench_setup.sh
source "$(dirname "$0")/bench_setup.sh"

# SHARED_BENCH: the instrument's folder where ../shared/bench is not beside
# the tree (a git worktree).
score="${SHARED_BENCH:-$root/../shared/bench}/stab_score.py"
scoring=1
if [ ! -f "$score" ]; then
  echo "no $score: timing only, no quality figures"
  scoring=0
elif ! /usr/bin/python3 -c "import cv2, numpy" 2> /dev/null; then
  echo "stab_score.py needs python3-opencv and python3-numpy (apt-get install -y python3-opencv python3-numpy):"
  echo "timing only, no quality figures"
  scoring=0
fi

# A still texture (noise at three scales, luma 40..240) seen through a
# window that follows a camera path with a hand's jitter on top.
texture() { # WIDTH HEIGHT FRAMES RATE
  local w=$1 h=$2 frames=$3 rate=$4
  echo "nullsrc=s=${w}x${h}:r=$rate:d=$(python3 -c "print(1/$rate)"),geq=lum='40+0.25*mod(X*X*31+Y*Y*17+X*Y*7\\,251)+0.35*mod(trunc(X/8)*trunc(X/8)*31+trunc(Y/8)*trunc(Y/8)*17+trunc(X/8)*trunc(Y/8)*7\\,251)+0.2*mod(trunc(X/40)*trunc(X/40)*13+trunc(Y/40)*trunc(Y/40)*29\\,251)':cb=128:cr=128,loop=loop=$((frames - 1)):size=1,setpts=N/$rate/TB"
}
filmed() { # OUT WIDTH HEIGHT SECONDS RATE X Y  (X, Y: crop offsets as expressions of n)
  local out=$1 w=$2 h=$3 seconds=$4 rate=$5 x=$6 y=$7 frames
  frames=$((seconds * rate))
  local margin_w=$((w / 8)) margin_h=$((h / 8))
  "$cli" transcode -loglevel error -f lavfi \
    -i "$(texture $((w + 2 * margin_w)) $((h + 2 * margin_h)) "$frames" "$rate"),crop=$w:$h:x='$x':y='$y':exact=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:d=$seconds" -c:v libx264 -preset veryfast -c:a aac \
    -shortest "$out"
}
jitter_x="+4*sin(n*1.9)+3*sin(n*3.3)"
jitter_y="+3*cos(n*2.1)+2*sin(n*4.1)"
parts=${PARTS:-quality pass1}
part() { [[ " $parts " == *" $1 "* ]]; }
echo "making the clips..."
if part quality; then
  filmed "$work/walk.mp4" 1280 720 6 25 "160+16*sin(n*2*PI/50)$jitter_x" "90+8*sin(n*2*PI/12.5)$jitter_y"
  filmed "$work/pan.mp4" 1280 720 6 25 "20+280*n/150+6*sin(n*2*PI/60)$jitter_x" "90+5*sin(n*2*PI/40)$jitter_y"
fi
if part pass1; then
  filmed "$work/hd.mp4" 1920 1080 5 30 "240+20*sin(n*0.21)$jitter_x" "135+12*sin(n*0.33)$jitter_y"
  filmed "$work/uhd.mp4" 3840 2160 3 30 "480+40*sin(n*0.21)+2$jitter_x" "270+24*sin(n*0.33)+2$jitter_y"
fi

scored() { # OUT ORIGINAL -> one JSON line (or {} without the instrument)
  if [ "$scoring" = 1 ]; then
    /usr/bin/python3 "$score" "$1" --original "$2" --json --crop-step 5 2> /dev/null | tail -1
  else
    echo "{}"
  fi
}

: > "$work/quality.txt"
part quality && for clip in walk pan; do
  echo "$clip: the input..."
  echo "$clip input 0 $(scored "$work/$clip.mp4" "$work/$clip.mp4") {}" >> "$work/quality.txt"
  for config in "classic 10" "classic 15" "classic 30" "smooth 0.95" "smooth 0.90"; do
    set -- $config
    if [ "$1" = classic ]; then args=(--path classic --smoothing "$2"); else args=(--crop-ratio "$2"); fi
    out="$work/$clip-$1-$2.mp4"
    echo "$clip: $1 $2..."
    /usr/bin/time -f "%e" -o "$work/wall.txt" \
      "$cli" stabilize --json --overwrite "${args[@]}" --output "$out" "$work/$clip.mp4" > "$work/run.json" 2> /dev/null
    echo "$clip $1-$2 $(cat "$work/wall.txt") $(scored "$out" "$work/$clip.mp4") $(cat "$work/run.json")" >> "$work/quality.txt"
  done
done

: > "$work/pass1.txt"
: > "$work/pass1-quality.txt"
part pass1 && for clip in hd uhd; do
  for _ in $(seq "$runs"); do
    for width in 960 0; do
      /usr/bin/time -f "$clip $width %e" -a -o "$work/pass1.txt" \
        "$cli" analyse --overwrite --analysis-width "$width" --output "$work/$clip-$width.trf" "$work/$clip.mp4" > /dev/null 2>&1
    done
  done
  for width in 960 0; do
    echo "$clip: correcting from the analysis at width $width..."
    cp "$work/$clip-$width.trf" "$work/$clip.trf"
    "$cli" process --path classic --overwrite --output "$work/$clip-$width.mp4" "$work/$clip.mp4" > /dev/null 2>&1
    echo "$clip $width $(scored "$work/$clip-$width.mp4" "$work/$clip.mp4")" >> "$work/pass1-quality.txt"
  done
done

python3 - "$work/quality.txt" "$work/pass1.txt" "$work/pass1-quality.txt" <<'PY'
import json, statistics, sys

def fields(line, n):
    # "a b c {json} {json}": n plain words, then JSON objects.
    words = line.split(" ", n)
    rest = words[n]
    objects, depth, start = [], 0, 0
    for i, c in enumerate(rest):
        if c == "{":
            if depth == 0: start = i
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0: objects.append(json.loads(rest[start:i + 1]))
    return words[:n], objects

def num(d, k, fmt="{:.2f}"):
    v = d.get(k)
    return fmt.format(v) if isinstance(v, (int, float)) else "-"

if open(sys.argv[1]).read(): print("\nquality (stab_score.py --original; lower jitter is steadier, crop 1 = no zoom)")
if open(sys.argv[1]).read(): print(f"{'clip':6} {'run':13} {'jitter_px':>9} {'path_jitter_px':>14} {'stability':>9} {'crop':>6} {'wall s':>7} {'plan s':>7} {'plan %':>6}")
for line in open(sys.argv[1]):
    (clip, run, wall), objs = fields(line.strip(), 3)
    score = objs[0] if objs else {}
    tool = objs[1] if len(objs) > 1 else {}
    plan = tool.get("planning_seconds")
    share = f"{100 * plan / float(wall):.2f}" if isinstance(plan, (int, float)) and float(wall) > 0 else "-"
    print(f"{clip:6} {run:13} {num(score, 'jitter_px'):>9} {num(score, 'path_jitter_px'):>14} "
          f"{num(score, 'stability', '{:.3f}'):>9} {num(score, 'crop', '{:.3f}'):>6} "
          f"{wall if run != 'input' else '-':>7} {num(tool, 'planning_seconds', '{:.3f}'):>7} {share:>6}")

walls = {}
for line in open(sys.argv[2]):
    clip, width, wall = line.split()
    walls.setdefault((clip, width), []).append(float(wall))
if walls: print("\npass 1 (analyse), median wall time")
quality = {}
try:
    for line in open(sys.argv[3]):
        (clip, width), objs = fields(line.strip(), 2)
        quality[(clip, width)] = objs[0] if objs else {}
except FileNotFoundError:
    pass
for clip in ("hd", "uhd"):
    if (clip, "0") not in walls: continue
    reduced = statistics.median(walls[(clip, "960")])
    full = statistics.median(walls[(clip, "0")])
    q960 = quality.get((clip, "960"), {}).get("path_jitter_px")
    q0 = quality.get((clip, "0"), {}).get("path_jitter_px")
    qtext = (f"; corrected result's path_jitter_px {q960:.2f} (960) vs {q0:.2f} (full), "
             f"{100 * (q960 - q0) / q0:+.1f} %") if q960 is not None and q0 else ""
    print(f"{clip:4}: 960 wide {reduced:.2f} s, full {full:.2f} s: {full / reduced:.1f}x faster{qtext}")
PY

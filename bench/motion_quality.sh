#!/usr/bin/env bash
# The planned path from our own motion estimation, judged by the independent
# instrument ../shared/bench/stab_score.py (OpenCV tracking; it shares
# nothing with vid.stab or with our estimator's code):
#
#   quality  each clip through the planned path (default settings), the
#            planned path measuring the full picture (--analysis-width 0),
#            vid.stab's classic path (--path classic), and, with OLD_CLI=FILE,
#            the planned path of an older build; per run path_jitter_px,
#            jitter_px, jitter_deg, crop, black and the wall time. Clips: the
#            real clips of MEDIA (default ../shared/media, when it is there)
#            and generated ones: a 1280x720 walk (sway, bob, a hand's
#            jitter), a steady 1280x720 shot with sensor noise and a slow pan
#            with a cut in the middle.
#   pass1    `analyse` (our estimator) against `analyse --path classic`
#            (vid.stab at the same analysis width) and, with OLD_CLI, the
#            older build's default analysis, on generated 1280x720,
#            1920x1080 and 3840x2160 30 fps clips of 5 s (medians of RUNS).
#
# Usage: [OLD_CLI=...] [MEDIA=DIR] [RUNS=3] [PARTS="quality pass1"] bench/motion_quality.sh [BUILD_DIR]
# Needs: a built steadify-cli, /usr/bin/time; for the scores ../shared/bench
# (or SHARED_BENCH=DIR) and Debian's python3-opencv and python3-numpy (for
# this benchmark only). The real clips are read where they are, never copied
# into the tree.
set -euo pipefail

runs_default=3
bench_clip=0
# shellcheck source=bench/bench_setup.sh
source "$(dirname "$0")/bench_setup.sh"
parts=${PARTS:-quality pass1}
media=${MEDIA:-$root/../shared/media}
score="${SHARED_BENCH:-$root/../shared/bench}/stab_score.py"
old=${OLD_CLI:-}
[ -z "$old" ] || [ -x "$old" ] || { echo "OLD_CLI=$old is not a program" >&2; exit 1; }

scoring=1
if [ ! -f "$score" ] || ! /usr/bin/python3 -c "import cv2, numpy" 2> /dev/null; then
  echo "no $score or no python3-opencv/python3-numpy: timing only"
  scoring=0
fi

# A still texture seen through a moving window: OUT W H SECONDS RATE X Y [EXTRA_FILTERS]
texture() {
  local w=$1 h=$2 rate=$3 frames=$4 seed=$5
  echo "nullsrc=s=${w}x${h}:r=$rate:d=$(python3 -c "print(1/$rate)"),geq=lum='40+0.25*mod(X*X*$seed+Y*Y*17+X*Y*7\\,251)+0.35*mod(trunc(X/8)*trunc(X/8)*31+trunc(Y/8)*trunc(Y/8)*$seed+trunc(X/8)*trunc(Y/8)*7\\,251)+0.2*mod(trunc(X/40)*trunc(X/40)*13+trunc(Y/40)*trunc(Y/40)*29\\,251)':cb=128:cr=128,loop=loop=$((frames - 1)):size=1,setpts=N/$rate/TB"
}
filmed() { # OUT W H SECONDS RATE X Y [SEED]
  local out=$1 w=$2 h=$3 seconds=$4 rate=$5 x=$6 y=$7 seed=${8:-31} frames
  frames=$((seconds * rate))
  local mw=$((w / 8)) mh=$((h / 8))
  "$cli" transcode -loglevel error -f lavfi \
    -i "$(texture $((w + 2 * mw)) $((h + 2 * mh)) "$rate" "$frames" "$seed"),crop=$w:$h:x='$x':y='$y':exact=1,noise=alls=4:allf=t" \
    -c:v libx264 -preset veryfast -crf 18 "$out"
}

clips=()
if [[ " $parts " == *" quality "* ]]; then
  echo "making the generated clips..."
  filmed "$work/walk.mp4" 1280 720 6 25 "160+40*sin(n/40)+6*sin(n*1.7)+3*sin(n*3.1)" "90+25*sin(n/23+1)+12*abs(sin(n/9))+4*sin(n*2.3)"
  filmed "$work/steady.mp4" 1280 720 6 25 "160" "90"
  # A slow pan, then a cut to another scene that pans on.
  filmed "$work/cut_a.mp4" 1280 720 3 25 "100+n*0.7" "90" 31
  filmed "$work/cut_b.mp4" 1280 720 3 25 "200+n*0.7" "60" 53
  "$cli" transcode -loglevel error -i "$work/cut_a.mp4" -i "$work/cut_b.mp4" \
    -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0" -c:v libx264 -preset veryfast -crf 18 "$work/cut.mp4"
  clips+=("$work/walk.mp4" "$work/steady.mp4" "$work/cut.mp4")
  for f in street_pan.mp4 bike_run.avi; do
    [ -f "$media/$f" ] && clips+=("$media/$f")
  done
fi

results="$work/results.tsv"
: > "$results"
run_one() { # LABEL CLIP PROGRAM ARGS...
  local label=$1 clip=$2 program=$3
  shift 3
  local ext=${clip##*.} out
  out="$work/out-$label-$(basename "${clip%.*}").$ext"
  rm -f "$out"
  local start end
  start=$(date +%s.%N)
  if ! "$program" stabilize --output "$out" "$@" "$clip" > /dev/null 2> "$work/err.txt"; then
    echo "  $label: failed: $(tail -n 2 "$work/err.txt")"
    return
  fi
  end=$(date +%s.%N)
  local figures="-"
  if [ "$scoring" = 1 ]; then
    figures=$(/usr/bin/python3 "$score" "$out" --original "$clip" --json --crop-step 5 2> /dev/null | tail -n 1)
  fi
  printf '%s\t%s\t%s\t%s\n' "$(basename "$clip")" "$label" "$(python3 -c "print(round($end-$start,1))")" "$figures" >> "$results"
}

for clip in "${clips[@]}"; do
  echo "$(basename "$clip")..."
  if [ "$scoring" = 1 ]; then
    printf '%s\t%s\t-\t%s\n' "$(basename "$clip")" input \
      "$(/usr/bin/python3 "$score" "$clip" --json 2> /dev/null | tail -n 1)" >> "$results"
  fi
  run_one planned "$clip" "$cli"
  run_one planned-full "$clip" "$cli" --analysis-width 0
  run_one classic "$clip" "$cli" --path classic
  [ -z "$old" ] || run_one planned-old "$clip" "$old"
done

if [ -s "$results" ]; then
  python3 - "$results" <<'PY'
import json, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
print(f"\n{'clip':<16}{'run':<14}{'path_jitter_px':>15}{'jitter_px':>10}{'jitter_deg':>11}{'crop':>7}{'black':>7}{'wall s':>8}")
for clip, label, wall, figures in rows:
    try:
        f = json.loads(figures)
    except ValueError:
        f = {}
    def g(key, fmt):
        v = f.get(key)
        return fmt.format(v) if isinstance(v, (int, float)) else "-"
    print(f"{clip:<16}{label:<14}{g('path_jitter_px','{:.3f}'):>15}{g('jitter_px','{:.3f}'):>10}"
          f"{g('jitter_deg','{:.4f}'):>11}{g('crop','{:.3f}'):>7}{g('black','{:.4f}'):>7}{wall:>8}")
PY
fi

if [[ " $parts " == *" pass1 "* ]]; then
  echo
  echo "pass 1 (analyse), median wall time of $runs runs"
  for size in 1280x720 1920x1080 3840x2160; do
    w=${size%x*}
    h=${size#*x}
    clip="$work/p1-$size.mp4"
    filmed "$clip" "$w" "$h" 5 30 "$((w / 8))+20*sin(n/9)+5*sin(n*1.3)" "$((h / 8))+15*sin(n/7)"
    for kind in motion classic old; do
      [ "$kind" = old ] && [ -z "$old" ] && continue
      times=()
      for _ in $(seq "$runs"); do
        case $kind in
          motion) args=("$cli" analyse --overwrite -o "$work/a.motion") ;;
          classic) args=("$cli" analyse --overwrite --path classic -o "$work/a.trf") ;;
          old) args=("$old" analyse --overwrite -o "$work/old.trf") ;;
        esac
        start=$(date +%s.%N)
        "${args[@]}" "$clip" > /dev/null 2>&1
        end=$(date +%s.%N)
        times+=("$(python3 -c "print($end-$start)")")
      done
      printf '  %-10s %-8s %6.2f s\n' "$size" "$kind" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
    done
  done
fi

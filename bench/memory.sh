#!/usr/bin/env bash
# Peak memory of the two stabiliser passes on a shaky 1920x1080 30 fps clip
# with audio, 10 s and 30 s long: each pass through `steadify-cli transcode`
# with the window's option strings (default sliders: shakiness 5, accuracy
# 15, smoothing 10; pass 1 writes the _dfix by-product, pass 2 the result,
# both .mp4 = libx264 + aac) and through the reference program
# ../shared/bench/direct_pipeline.c doing the same work.
#
# Prints peak RSS (/usr/bin/time %M) per pass and program, the engine's
# excess over the reference (target: at most +20 MiB) and the growth from
# 10 s to 30 s (target: none beyond noise). One run per configuration: it is
# heavy (1080p on a small machine), so run it when the machine is calm.
#
# Usage: bench/memory.sh [BUILD_DIR]   (default: build; LENGTHS="10 30")
# Needs: a built steadify-cli, /usr/bin/time (package "time"), cc and pkg-config.
set -euo pipefail

runs_default=1
bench_clip=0
# shellcheck source=bench/bench_setup.sh
source "$(dirname "$0")/bench_setup.sh"
lengths=${LENGTHS:-10 30}

pass1() { echo "vidstabdetect=shakiness=5:accuracy=15:show=0:result=$1"; }
pass2() { echo "vidstabtransform=smoothing=10:input=$1,unsharp=5:5:0.8:3:3:0.4"; }

# One line per run: length, pass, program, peak RSS KiB, wall s.
measure() {
  local what=$1
  shift
  /usr/bin/time -f "$what %M %e" -o "$work/one.txt" "$@" > /dev/null
  cat "$work/one.txt" | tee -a "$work/runs.txt"
}

shake="crop=1920:1080:64+48*sin(7*t)+8*sin(31*t):36+30*sin(5*t+1)+6*sin(23*t)"
for len in $lengths; do
  echo "making the ${len} s input..."
  in="$work/in$len.mp4"
  "$cli" transcode -loglevel error -f lavfi -i "testsrc2=size=2048x1152:rate=30:d=$len,$shake" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:d=$len" -c:v libx264 -c:a aac "$in"
  measure "$len pass1 engine" "$cli" transcode -loglevel error -y -i "$in" -vf "$(pass1 "$work/e$len.trf")" \
    "$work/e${len}_dfix.mp4"
  measure "$len pass2 engine" "$cli" transcode -loglevel error -y -i "$in" -vf "$(pass2 "$work/e$len.trf")" \
    "$work/e${len}_steadify.mp4"
  if [ -n "$direct" ]; then
    measure "$len pass1 direct" "$direct" -q "$in" "$work/d${len}_dfix.mp4" "$(pass1 "$work/d$len.trf")"
    measure "$len pass2 direct" "$direct" -q "$in" "$work/d${len}_steadify.mp4" "$(pass2 "$work/d$len.trf")"
    cmp -s "$work/e$len.trf" "$work/d$len.trf" && echo "transforms files identical" ||
      echo "transforms files differ"
  fi
  rm -f "$work"/*"${len}"_*.mp4 "$in"
done

python3 - "$work/runs.txt" <<'EOF'
import sys
rss = {}
for line in open(sys.argv[1]):
    length, pas, prog, kib, wall = line.split()
    rss[(int(length), pas, prog)] = int(kib) / 1024
lengths = sorted({k[0] for k in rss})
print()
print("peak RSS, MiB")
for pas in ("pass1", "pass2"):
    for length in lengths:
        e = rss.get((length, pas, "engine"))
        d = rss.get((length, pas, "direct"))
        line = f"{pas} {length:>3} s: engine {e:.0f}"
        if d is not None:
            line += f", direct {d:.0f}, engine - direct {e - d:+.0f} (target <= +20)"
        print(line)
    if len(lengths) > 1:
        lo, hi = lengths[0], lengths[-1]
        for prog in ("engine", "direct"):
            if (lo, pas, prog) in rss and (hi, pas, prog) in rss:
                print(f"{pas} {prog}: {hi} s - {lo} s = {rss[(hi, pas, prog)] - rss[(lo, pas, prog)]:+.0f} MiB")
EOF

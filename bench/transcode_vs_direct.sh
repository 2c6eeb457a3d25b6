#!/usr/bin/env bash
# The second stabiliser pass on a shaky 1280x720 30 fps 10 s clip with audio
# (decode -> vidstabtransform + unsharp -> libx264 + aac -> mp4), timed through
# `steadify-cli transcode` and through the reference program
# ../shared/bench/direct_pipeline.c built on the same libraries.
# Runs the two alternately (the machine is shared, so the load changes from
# one minute to the next and alternating keeps the comparison fair) and
# reports, per program, the medians of wall time, CPU time (user + system)
# and peak RSS measured by /usr/bin/time, then the engine's overhead.
#
# Usage: bench/transcode_vs_direct.sh [BUILD_DIR]   (default: build; RUNS=5)
# Needs: a built steadify-cli, /usr/bin/time (package "time"), cc and pkg-config.
set -euo pipefail

runs_default=5
# shellcheck source=bench/bench_setup.sh
source "$(dirname "$0")/bench_setup.sh"
echo "making the transforms file..."
"$cli" transcode -loglevel error -i "$work/in.mp4" \
  -vf "vidstabdetect=shakiness=5:accuracy=15:show=0:result=$work/x.trf" -f null -
vf="vidstabtransform=smoothing=10:input=$work/x.trf,unsharp=5:5:0.8:3:3:0.4"

engine_cmd=("$cli" transcode -loglevel error -y -i "$work/in.mp4" -vf "$vf" "$work/engine.mp4")
direct_cmd=("$direct" -q "$work/in.mp4" "$work/direct.mp4" "$vf")

# One line per run: name, wall s, user s, system s, peak RSS KiB.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "$name %e %U %S %M" -o "$work/one.txt" "$@" > /dev/null
  cat "$work/one.txt" >> "$work/runs.txt"
}
echo "running $runs alternating pairs..."
for _ in $(seq "$runs"); do
  measure engine "${engine_cmd[@]}"
  if [ -n "$direct" ]; then measure direct "${direct_cmd[@]}"; fi
done
if [ -n "$direct" ]; then echo "outputs: engine $(stat -c %s "$work/engine.mp4") bytes, direct $(stat -c %s "$work/direct.mp4") bytes"; fi

python3 - "$work/runs.txt" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, wall, user, system, rss = line.split()
    runs.setdefault(name, []).append((float(wall), float(user) + float(system), int(rss) / 1024))
med = {n: [statistics.median(r[i] for r in rs) for i in range(3)] for n, rs in runs.items()}
for n, (wall, cpu, rss) in med.items():
    print(f"{n}: wall {wall:.2f} s, cpu {cpu:.2f} s, peak RSS {rss:.0f} MiB (medians of {len(runs[n])})")
if "direct" in med:
    e, d = med["engine"], med["direct"]
    print(f"engine/direct: wall {e[0] / d[0]:.3f}, cpu {e[1] / d[1]:.3f} (target <= 1.05); "
          f"RSS {e[2] - d[2]:+.0f} MiB (target <= +20)")
EOF

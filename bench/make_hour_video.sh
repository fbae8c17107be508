#!/usr/bin/env bash
# Generates a one-hour 1280x720 H.264 video of about 900 shots of 4 s for the full-run benchmark:
# 16 clips of 4 s from ffmpeg test sources (each hue-shifted), joined 900 times in a fixed
# pseudo-random order without a clip following itself. The clips are encoded once and joined
# without re-encoding, so generating takes about as long as encoding the 16 clips.
# Usage: bench/make_hour_video.sh [OUT]
set -euo pipefail
out=${1:-bench/out/bench_hour_720p.mp4}
[ -s "$out" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=1280x720
sources=("testsrc2=size=$size:rate=25" "mandelbrot=size=$size:rate=25"
         "life=size=$size:rate=25:mold=10:ratio=0.5" "cellauto=size=$size:rate=25:rule=110"
         "smptehdbars=size=$size:rate=25" "rgbtestsrc=size=$size:rate=25"
         "gradients=size=$size:rate=25:speed=0.05" "cellauto=size=$size:rate=25:rule=30")
clip=0
for source in "${sources[@]}"; do
    for hue in 0 160; do
        ffmpeg -nostdin -v error -y -f lavfi -i "$source" -t 4 -vf "hue=h=$hue,format=yuv420p" \
            -c:v libx264 -preset veryfast -g 50 -bf 2 -r 25 "$work/clip$clip.mp4"
        clip=$((clip + 1))
    done
done
python3 - "$work" "$clip" <<'PY'
import random, sys
work, clips = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
order, last = [], -1
while len(order) < 900:
    c = rng.randrange(clips)
    if c != last:
        order.append(c)
        last = c
with open(f"{work}/list.txt", "w") as f:
    f.writelines(f"file 'clip{c}.mp4'\n" for c in order)
PY
mkdir -p "$(dirname "$out")"
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list.txt" -c copy "$out.part.mp4"
mv "$out.part.mp4" "$out"

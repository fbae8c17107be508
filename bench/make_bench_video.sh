#!/usr/bin/env bash
# Generates the benchmark video: 1280x720 H.264 at 25 fps, 3000 frames, twelve shots of 250
# frames from six ffmpeg test sources, joined with cuts.
set -euo pipefail
out=${1:-bench/out/bench_720p.mp4}
mkdir -p "$(dirname "$out")"
[ -s "$out" ] && exit 0
size=1280x720
segment="trim=duration=10,setpts=PTS-STARTPTS,format=yuv420p,settb=1/25"
ffmpeg -v error -y \
    -f lavfi -i "testsrc2=size=$size:rate=25" \
    -f lavfi -i "mandelbrot=size=$size:rate=25" \
    -f lavfi -i "life=size=$size:rate=25:mold=10:ratio=0.5:death_color=#202040:life_color=#e0c060" \
    -f lavfi -i "smptehdbars=size=$size:rate=25" \
    -f lavfi -i "cellauto=size=$size:rate=25:rule=110" \
    -f lavfi -i "rgbtestsrc=size=$size:rate=25" \
    -filter_complex "\
[0]$segment,split[a1][a2];[1]$segment,split[b1][b2];[2]$segment,split[c1][c2];\
[3]$segment,split[d1][d2];[4]$segment,split[e1][e2];\
[5]$segment,hue=H=t,split[f1][f2];\
[a1][b1][c1][d1][e1][f1][a2][b2][c2][d2][e2][f2]concat=n=12[out]" \
    -map "[out]" -frames:v 3000 -c:v libx264 -preset veryfast -b:v 3M -maxrate 4M -bufsize 8M -pix_fmt yuv420p "$out.part.mp4"
mv "$out.part.mp4" "$out"

#!/usr/bin/env bash
# Generates the sample video of the README: 14 s at 25 fps, 640x360 H.264, four shots joined by a
# cut (after frame 100), a cross-fade (frames 176..200) and a left wipe (frames 251..275).
set -euo pipefail
out=${1:-sample/sample.mp4}
mkdir -p "$(dirname "$out")"
[ -s "$out" ] && exit 0
ffmpeg -v error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=4" \
    -f lavfi -i "mandelbrot=size=640x360:rate=25" \
    -f lavfi -i "testsrc=size=640x360:rate=25" \
    -f lavfi -i "smptehdbars=size=640x360:rate=25" \
    -filter_complex "\
[0]format=yuv420p,settb=1/25[a];\
[1]trim=duration=4,setpts=PTS-STARTPTS,format=yuv420p,settb=1/25[b];\
[2]trim=duration=4,setpts=PTS-STARTPTS,format=yuv420p,settb=1/25[c];\
[3]trim=duration=4,setpts=PTS-STARTPTS,format=yuv420p,settb=1/25[d];\
[a][b]concat=n=2,settb=1/25[ab];\
[ab][c]xfade=transition=fade:duration=1:offset=7[abc];\
[abc][d]xfade=transition=wipeleft:duration=1:offset=10[out]" \
    -map "[out]" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$out.part.mp4"
mv "$out.part.mp4" "$out"

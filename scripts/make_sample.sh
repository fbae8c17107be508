#!/usr/bin/env bash
# Generates the sample video of the README: 14 s at 25 fps (350 frames), 640x360 H.264, four shots
# of FFmpeg's generated test sources (frames counted from 1):
#   frames   1-100  testsrc in colour, then an abrupt cut;
#   frames 101-191  the Mandelbrot zoom in grey, then a 0.8 s cross-fade (xfade fade) whose frames
#                   192-210 mix it with the next shot;
#   frames 211-281  testsrc2 in grey, then a 0.4 s left wipe (xfade wipeleft) over frames 282-291;
#   frames 292-350  the colour checker chart, still.
# `vseg --trans_type` finds one boundary in each transition and types them 0, 1 and 2: shots
# 1-100, 101-205, 206-284 and 285-350.
# Both sides of the cross-fade are grey: the shot stage compares the hue-saturation histograms of
# consecutive frames, and through a fade between coloured pictures these change at every frame
# about as much as across a cut. The wipe is shorter than the 20 frames the wipe test looks at in
# one go, so that one test window holds all of it. The encoder runs on one thread, so that every
# machine makes the same file.
set -euo pipefail
out=${1:-sample/sample.mp4}
mkdir -p "$(dirname "$out")"
[ -s "$out" ] && exit 0
ffmpeg -v error -y \
    -f lavfi -i "testsrc=size=640x360:rate=25:duration=4" \
    -f lavfi -i "mandelbrot=size=640x360:rate=25" \
    -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "colorchart=rate=25:patch_size=80x80" \
    -filter_complex "\
[0]format=yuv420p,settb=1/25[a];\
[1]trim=duration=4.4,setpts=PTS-STARTPTS,format=gray,format=yuv420p,settb=1/25[b];\
[2]trim=duration=4,setpts=PTS-STARTPTS,format=gray,format=yuv420p,settb=1/25[c];\
[3]trim=duration=2.8,setpts=PTS-STARTPTS,pad=640:360:80:20,format=yuv420p,settb=1/25[d];\
[a][b]concat=n=2,settb=1/25[ab];\
[ab][c]xfade=transition=fade:duration=0.8:offset=7.6[abc];\
[abc][d]xfade=transition=wipeleft:duration=0.4:offset=11.2[out]" \
    -map "[out]" -c:v libx264 -threads 1 -preset veryfast -pix_fmt yuv420p "$out.part.mp4"
mv "$out.part.mp4" "$out"

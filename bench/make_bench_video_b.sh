#!/usr/bin/env bash
# Generates the second benchmark video: 1280x720 H.264 at 25 fps, exactly 3157 frames, fourteen
# shots from ffmpeg test sources joined by cuts, dissolves (xfade fade, 20 to 30 frames) and wipes
# (xfade wipeleft / slideright, 20 frames), so that the gradual detectors get work too.
# Usage: bench/make_bench_video_b.sh [OUT]   (default bench/out/bench_720p_b.mp4; kept if present)
set -euo pipefail
out=${1:-bench/out/bench_720p_b.mp4}
mkdir -p "$(dirname "$out")"
[ -s "$out" ] && exit 0
size=1280x720
rate=25
frames=3157

# One line per shot: its length in frames, the transition into the next shot (cut, fade,
# wipeleft, slideright) and its length in frames, then the source. The overlaps add up to 180
# frames, so the lengths add up to 3157 + 180. The last shot gets a few spare frames, cut off by
# -frames:v, in case xfade rounds an offset down by a frame.
shots=(
    "230 cut       0  testsrc2=size=$size:rate=$rate"
    "260 fade      25 mandelbrot=size=$size:rate=$rate"
    "190 cut       0  life=size=$size:rate=$rate:mold=10:ratio=0.5:death_color=#202040:life_color=#e0c060"
    "280 wipeleft  20 smptehdbars=size=$size:rate=$rate"
    "210 cut       0  cellauto=size=$size:rate=$rate:rule=110"
    "250 fade      30 rgbtestsrc=size=$size:rate=$rate,hue=H=t"
    "300 slideright 20 gradients=size=$size:rate=$rate:speed=0.02:seed=3"
    "170 cut       0  sierpinski=size=$size:rate=$rate"
    "240 fade      20 mandelbrot=size=$size:rate=$rate:outer=normalized_iteration_count:inner=period"
    "220 wipeleft  20 life=size=$size:rate=$rate:rule=S23/B36:mold=25:ratio=0.3:death_color=#103010:life_color=#f0f0ff"
    "270 cut       0  cellauto=size=$size:rate=$rate:rule=30"
    "200 slideright 20 colorspectrum=size=$size:rate=$rate,hue=H=t/2"
    "257 fade      25 testsrc2=size=$size:rate=$rate,negate"
    "270 end       0  gradients=size=$size:rate=$rate:n=3:speed=0.05:seed=7"
)

graph=""
acc=""
acc_frames=0
i=0
for line in "${shots[@]}"; do
    read -r length into overlap source <<<"$line"
    graph+="$source,trim=end_frame=$length,setpts=PTS-STARTPTS,format=yuv420p,settb=1/$rate[s$i];"
    if [ -z "$acc" ]; then
        acc="s$i"
        acc_frames=$length
    elif [ "$previous_into" = cut ]; then
        # concat hands on a microsecond time base, which xfade refuses to mix with 1/25.
        graph+="[$acc][s$i]concat=n=2:v=1:a=0,settb=1/$rate[j$i];"
        acc="j$i"
        acc_frames=$((acc_frames + length))
    else
        # xfade takes seconds; whole frames at 25 fps are exact in decimal.
        offset=$(awk -v f=$((acc_frames - previous_overlap)) -v r=$rate 'BEGIN { printf "%.2f", f / r }')
        duration=$(awk -v f="$previous_overlap" -v r=$rate 'BEGIN { printf "%.2f", f / r }')
        graph+="[$acc][s$i]xfade=transition=$previous_into:duration=$duration:offset=$offset,settb=1/$rate[j$i];"
        acc="j$i"
        acc_frames=$((acc_frames + length - previous_overlap))
    fi
    previous_into=$into
    previous_overlap=$overlap
    i=$((i + 1))
done
graph+="[$acc]null[out]"

ffmpeg -v error -y -filter_complex "$graph" -map "[out]" -frames:v "$frames" -r "$rate" \
    -c:v libx264 -pix_fmt yuv420p "$out.part.mp4"
count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$out.part.mp4")
if [ "$count" != "$frames" ]; then
    echo "made $count frames instead of $frames" >&2
    exit 1
fi
mv "$out.part.mp4" "$out"

#!/usr/bin/env bash
# Times the scene stage (the vote, the scenes and their files) on generated shots lists, so that
# its growth with the shot count shows: film-like shots (20 to 200 frames) of 100, 1000, 3000,
# 10000 and 20000 shots, and 20000 shots of 2 frames, the most shots the vote's 4300-frame reach
# can hold. Prints time and peak memory per list. The driver links the library of an existing
# build (build/ by default).
#
# With --check, runs bench/vote_check.cpp instead: the fast vote against the literal one (the
# tests' reference), over the same 10000 draws, for 100, 1000 and 3000 film-like shots. The
# literal form takes minutes at 3000 shots; ITERATIONS (third field of a case) shortens it.
#
# Usage: bench/scene_stage.sh [--check] [BUILD_DIR] [CASE...]
#   CASE: film:COUNT, two:COUNT or COUNT (film); with --check also film:COUNT:ITERATIONS
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
if [ "${1:-}" = "--check" ]; then
    check=true
    shift
fi
build=${1:-build}
shift || true
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
    if $check; then
        cases=(film:100 film:1000 film:3000)
    else
        cases=(film:100 film:1000 film:3000 film:10000 film:20000 two:20000)
    fi
fi
lib="$build/libvseg_lib.a"
[ -f "$lib" ] || { echo "no $lib: build the project first" >&2; exit 1; }
out=bench/out/scene_stage
mkdir -p "$out"
if $check; then
    g++ -std=c++17 -O2 -Isrc -Itests $(pkg-config --cflags opencv4) bench/vote_check.cpp \
        tests/scenes/literal_vote.cpp "$lib" $(pkg-config --libs opencv4) -fopenmp \
        -o "$out/vote_check"
else
    g++ -std=c++17 -O2 -Isrc $(pkg-config --cflags opencv4) bench/scene_stage.cpp "$lib" \
        $(pkg-config --libs opencv4 libavformat libavcodec libswscale libavutil) -ljpeg -fopenmp \
        -o "$out/scene_stage"
fi
echo "scene stage on $(nproc) cores; one run per case, each in a fresh process"
for c in "${cases[@]}"; do
    [[ $c == *:* ]] || c="film:$c"
    run="$out/${c//:/_}"
    rm -rf "$run" && mkdir -p "$run"
    if $check; then
        IFS=: read -r shape count iterations <<<"$c"
        "$out/vote_check" "$shape:$count" "$run" ${iterations:+"$iterations"}
    else
        "$out/scene_stage" "$c" "$run"
    fi
done

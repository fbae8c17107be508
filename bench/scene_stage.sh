#!/usr/bin/env bash
# Times the scene stage (the vote, the scenes and their files) for generated shots lists of 100,
# 1000 and 3000 shots, so that its growth with the shot count shows. The driver links the
# library of an existing build (build/ by default, or the folder given as first argument).
# Usage: bench/scene_stage.sh [BUILD_DIR] [SHOT_COUNT...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(100 1000 3000)
lib="$build/libvseg_lib.a"
[ -f "$lib" ] || { echo "no $lib: build the project first" >&2; exit 1; }
out=bench/out/scene_stage
mkdir -p "$out"
g++ -std=c++17 -O2 -Isrc $(pkg-config --cflags opencv4) bench/scene_stage.cpp "$lib" \
    $(pkg-config --libs opencv4) -fopenmp -o "$out/scene_stage"
echo "scene stage on $(nproc) cores; one run per shot count"
for n in "${counts[@]}"; do
    run="$out/$n"
    rm -rf "$run" && mkdir -p "$run"
    "$out/scene_stage" "$n" "$run"
done

#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo, the benchmark, the Python
# module (with its tests and its README example) and the install and package check need (the
# one-node Slurm of the vseg-batch test included), and any
# further packages named as arguments. Safe to run twice: packages already present are left
# alone.
set -euo pipefail

packages=(cmake g++ make pkg-config libopencv-dev libtclap-dev libgtest-dev ffmpeg python3 time
    libjpeg-dev libavcodec-dev libavformat-dev libswscale-dev libavutil-dev man-db groff-base
    dpkg-dev file nlohmann-json3-dev chromium slurm-wlm munge pybind11-dev python3-dev python3-numpy
    python3-pytest python3-matplotlib
    "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

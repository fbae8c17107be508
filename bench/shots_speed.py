#!/usr/bin/env python3
"""Wall time and peak memory of `vseg --shots` on the benchmark video, as a ratio against
ffmpeg's own decode of the same file measured in the same run.

    python3 bench/shots_speed.py [--video V] [--runs 3] [--cpus 0,1]

--cpus pins both commands to the given CPUs (taskset), to stand in for a smaller machine.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd, cwd=None):
    """Runs cmd; returns (wall seconds, peak RSS in MiB), measured by /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + cmd, cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            sys.exit(f"{cmd} failed ({proc.returncode}): {proc.stderr.decode()[-500:]}")
        peak_kib = int(report.read().split()[-1])
    return wall, peak_kib / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--video", default=os.path.join(ROOT, "bench/out/bench_720p.mp4"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/vseg"))
    parser.add_argument("--extra", default="--shots", help="options given to the tool")
    args = parser.parse_args()

    if not os.path.exists(args.video):
        subprocess.run(["bash", os.path.join(ROOT, "bench/make_bench_video.sh"), args.video],
                       check=True)
    pin = ["taskset", "-c", args.cpus] if args.cpus else []

    work = tempfile.mkdtemp(prefix="vseg-bench-")
    try:
        video = os.path.join(work, os.path.basename(args.video))
        os.symlink(os.path.abspath(args.video), video)
        tool_times, ffmpeg_times, peaks = [], [], []
        for _ in range(args.runs):
            wall, peak = timed(pin + [args.tool] + args.extra.split() + [video])
            tool_times.append(wall)
            peaks.append(peak)
            ffmpeg_times.append(timed(pin + ["ffmpeg", "-v", "error", "-i", video,
                                             "-f", "null", "-"])[0])
        tool = statistics.median(tool_times)
        ref = statistics.median(ffmpeg_times)
        cpus = args.cpus or f"all {os.cpu_count()}"
        print(f"video: {args.video}")
        print(f"cpus: {cpus}; runs: {args.runs} (medians)")
        print(f"vseg {args.extra}: {tool:.2f} s  (runs: {', '.join(f'{t:.2f}' for t in tool_times)})")
        print(f"ffmpeg decode: {ref:.2f} s  (runs: {', '.join(f'{t:.2f}' for t in ffmpeg_times)})")
        print(f"ratio: {tool / ref:.2f}x")
        print(f"vseg peak memory: {max(peaks):.0f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

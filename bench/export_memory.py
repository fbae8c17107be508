#!/usr/bin/env python3
"""Peak memory of vseg-export's streamed formats on a list of many shots.

Makes a video of FRAMES one-frame shots (16x16 MJPG, looped by stream copy so that it is quick to
make), writes its shots list, and runs `vseg-export --json` and `--otio` on it, each alone, with
ffmpeg's own decode of the same video as the yardstick measured in the same run. Prints each
peak resident size and its ratio to ffmpeg's.

Usage: python3 bench/export_memory.py [--frames 1000000] [--export build/vseg-export] [--keep DIR]
"""
import argparse
import os
import shutil
import subprocess
import tempfile


def peak_kib(command, cwd):
    """Runs the command and gives its peak resident size in KiB and its exit status."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, cwd=cwd, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        err = child.stderr.read().decode(errors="replace")
    if child.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (command[0], child.returncode, err))
    return usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=1000000)
    parser.add_argument("--export", default="build/vseg-export")
    parser.add_argument("--keep", help="a folder to work in and keep")
    args = parser.parse_args()
    export = os.path.abspath(args.export)
    work = args.keep or tempfile.mkdtemp(prefix="vseg-export-memory-")
    os.makedirs(work, exist_ok=True)
    try:
        loop = 1000
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=gray:size=16x16:rate=25", "-frames:v", str(loop), "-c:v",
                        "mjpeg", "piece.avi"], cwd=work, check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop",
                        str(args.frames // loop - 1), "-i", "piece.avi", "-c", "copy",
                        "many.avi"], cwd=work, check=True)
        frames = args.frames // loop * loop
        with open(os.path.join(work, "many_shots.txt"), "w") as shots:
            for frame in range(1, frames + 1):
                shots.write("%d %d %d %d %d 0\n" % (frame, frame, frame, frame, frame))
        decode = peak_kib(["ffmpeg", "-v", "error", "-i", "many.avi", "-f", "null", "-"], work)
        print("shots: %d" % frames)
        print("ffmpeg decode: %.0f MiB" % (decode / 1024))
        for fmt in ("json", "otio"):
            peak = peak_kib([export, "--" + fmt, "-o", "out", "many.avi"], work)
            print("vseg-export --%s: %.0f MiB, %.1f x ffmpeg's decode" %
                  (fmt, peak / 1024, peak / decode))
    finally:
        if not args.keep:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()

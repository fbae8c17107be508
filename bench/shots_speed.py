#!/usr/bin/env python3
"""Wall time, CPU time and peak memory of vseg on the benchmark videos, as ratios against
ffmpeg's own decode of the same file measured in the same rounds.

    python3 bench/shots_speed.py [--videos V1,V2] [--modes shots,full] [--runs 3] [--cpus 0,1]
                                 [--tool build/vseg[,OTHER]] [--video V] [--extra "OPTIONS"]

Modes: `shots` runs `vseg --shots VIDEO`, `full` runs `vseg VIDEO` (shots and scenes, no
keyframes), `trans` runs `vseg --trans_type VIDEO` and `keyframes` runs `vseg --trans_type
--kf_shot --kf_scene VIDEO` (everything, with both kinds of keyframe images). --videos defaults
to bench/out/bench_720p.mp4 and bench/out/bench_720p_b.mp4, made when missing; --video V
measures that one video only. --extra "OPTIONS" measures one run of the tool with exactly these
options instead of the modes. --tool A,B measures several executables in the same rounds, each
mode of each in turn (a build before a change and after it, say).

Every round runs, per video, each mode and then a loop of cv::VideoCapture::read() over the file
(bench/read_loop.cpp, built into bench/out/ when missing), each followed by `ffmpeg -v error -i
VIDEO -f null -`, so that the tool and its ffmpeg reference see the same machine state. --cpus
pins all of them to the given CPUs (taskset), to stand in for a smaller machine. /usr/bin/time
measures wall seconds, user+system CPU seconds and peak RSS; the table shows medians over the
rounds, the read() loop as a reference for what decoding through OpenCV costs.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_OUT = os.path.join(ROOT, "bench", "out")
GENERATORS = {"bench_720p.mp4": "make_bench_video.sh", "bench_720p_b.mp4": "make_bench_video_b.sh"}
MODES = {"shots": ["--shots"], "full": [], "trans": ["--trans_type"],
         "keyframes": ["--trans_type", "--kf_shot", "--kf_scene"]}
READ_LOOP_SOURCE = os.path.join(ROOT, "bench", "read_loop.cpp")
READ_LOOP = os.path.join(BENCH_OUT, "read_loop")
READ_LABEL = "read() loop"


def timed(cmd, cwd=None):
    """Runs cmd; returns (wall s, user+sys CPU s, peak RSS MiB, stdout) from /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as report:
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%e %U %S %M"] + cmd,
                              cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"{cmd} failed ({proc.returncode}): {proc.stderr.decode()[-500:]}")
        # time appends its line after anything the command wrote to the same report.
        wall, user, system, peak_kib = report.read().split()[-4:]
    return float(wall), float(user) + float(system), int(peak_kib) / 1024.0, proc.stdout


def build_read_loop():
    if (os.path.exists(READ_LOOP)
            and os.path.getmtime(READ_LOOP) >= os.path.getmtime(READ_LOOP_SOURCE)):
        return
    os.makedirs(BENCH_OUT, exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "opencv4"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["g++", "-O2", READ_LOOP_SOURCE, "-o", READ_LOOP] + flags, check=True)


def clear_outputs(folder, keep):
    """Removes what a tool run left in folder, so that every run starts from the same state."""
    for name in os.listdir(folder):
        if name == keep:
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--videos", default=",".join(os.path.join(BENCH_OUT, n) for n in GENERATORS))
    parser.add_argument("--video", help="one video only (instead of --videos)")
    parser.add_argument("--modes", default="shots,full", help="from: " + ", ".join(MODES))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/vseg"),
                        help="one executable, or several separated by commas, measured in the "
                             "same rounds (e.g. a build before a change and after it)")
    parser.add_argument("--extra", help="measure the tool with exactly these options instead")
    args = parser.parse_args()

    videos = [args.video] if args.video else args.videos.split(",")
    tools = args.tool.split(",")
    if args.extra is not None:
        chosen = {f"vseg {args.extra}".strip(): args.extra.split()}
    else:
        unknown = [m for m in args.modes.split(",") if m not in MODES]
        if unknown:
            sys.exit(f"unknown mode {unknown[0]}; known: {', '.join(MODES)}")
        chosen = {m: MODES[m] for m in args.modes.split(",")}
    # label: (executable, options); with several tools each label names its tool too.
    modes = {(f"{label} [{tool}]" if len(tools) > 1 else label): (tool, options)
             for label, options in chosen.items() for tool in tools}
    for video in videos:
        generator = GENERATORS.get(os.path.basename(video))
        if not os.path.exists(video) and generator:
            subprocess.run(["bash", os.path.join(ROOT, "bench", generator), video], cwd=ROOT,
                           check=True)
    build_read_loop()
    pin = ["taskset", "-c", args.cpus] if args.cpus else []

    # samples[video][label] = list of (tool wall, tool CPU, tool peak, ffmpeg wall, ffmpeg CPU)
    samples = {v: {label: [] for label in list(modes) + [READ_LABEL]} for v in videos}
    frames_read = {}
    work = tempfile.mkdtemp(prefix="vseg-bench-")
    try:
        links = {}
        for i, video in enumerate(videos):
            # One folder per video: the tool writes beside the video it is given.
            folder = os.path.join(work, str(i))
            os.makedirs(folder)
            links[video] = os.path.join(folder, os.path.basename(video))
            os.symlink(os.path.abspath(video), links[video])
        for round_number in range(1, args.runs + 1):
            for video in videos:
                link = links[video]
                runs = [(label, pin + [tool] + options + [link])
                        for label, (tool, options) in modes.items()]
                runs.append((READ_LABEL, pin + [READ_LOOP, link]))
                for label, cmd in runs:
                    wall, cpu, peak, out = timed(cmd)
                    if label == READ_LABEL:
                        frames_read[video] = out.decode().strip()
                    else:
                        clear_outputs(os.path.dirname(link), os.path.basename(link))
                    ff_wall, ff_cpu, _, _ = timed(pin + ["ffmpeg", "-v", "error", "-i", link,
                                                         "-f", "null", "-"])
                    samples[video][label].append((wall, cpu, peak, ff_wall, ff_cpu))
                    print(f"round {round_number}: {os.path.basename(video)} {label}: "
                          f"{wall:.2f} s wall, {cpu:.2f} s CPU, {peak:.0f} MiB; "
                          f"ffmpeg {ff_wall:.2f} s wall, {ff_cpu:.2f} s CPU", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    cpus = args.cpus or f"all {os.cpu_count()}"
    print(f"\ntool: {args.tool}")
    print(f"cpus: {cpus}; runs: {args.runs} (medians); ffmpeg: `ffmpeg -v error -i VIDEO -f null -`")
    for video in videos:
        print(f"{os.path.basename(video)}: {frames_read[video]} frames through read()")
    header = ["video", "run", "wall s", "ffmpeg s", "wall ratio", "CPU s", "ffmpeg CPU s",
              "CPU ratio", "peak MiB"]
    rows = []
    for video in videos:
        for label, runs in samples[video].items():
            wall, cpu, peak, ff_wall, ff_cpu = (statistics.median(column) for column in zip(*runs))
            rows.append([os.path.basename(video), label, f"{wall:.2f}", f"{ff_wall:.2f}",
                         f"{wall / ff_wall:.2f}x", f"{cpu:.2f}", f"{ff_cpu:.2f}",
                         f"{cpu / ff_cpu:.2f}x", f"{peak:.0f}"])
    widths = [max(len(header[i]), *(len(r[i]) for r in rows)) for i in range(len(header))]
    print()
    for line in [header, ["-" * w for w in widths]] + rows:
        print("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)) + " |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs two vseg executables on the same videos and compares what they produce, byte for byte.

    python3 bench/compare_outputs.py --old OLD_VSEG --new NEW_VSEG [--workers 1,2,3,4]
                                     [--settings SETTING ...] [--old-setting SETTING]
                                     [--quick] [--keep DIR] [--jobs N] [--vfr-must-match]
                                     [--only NAME ...] [--timeout SECONDS]

Videos: every video of the corpus beside the repository (../shared/corpus), the two benchmark
videos (bench/out/bench_720p.mp4 and bench_720p_b.mp4, generated when missing) and a set of odd
containers made once with ffmpeg into bench/out/odd/ (reused when present).

Each video is run once per executable and thread setting, in a fresh folder holding a link to
it, with `--trans_type --kf_shot --kf_scene`. A setting is a number N (OMP_NUM_THREADS=N; what
--workers lists), `unset` (no OMP_NUM_THREADS), `cpus:LIST` (taskset -c LIST, OMP_NUM_THREADS
unset) or `all` (every CPU, OMP_NUM_THREADS unset). With --old-setting the old executable runs
once per video with that setting, and every run of the new one is compared with it (for example
a build whose results no longer depend on the thread count, against an older one run with
`--old-setting 1`). A run pair is identical when the exit status, the standard output and every
file the run created (names and bytes, the JPEGs included) are the same. Standard error is kept
but only reported, not compared.

--quick runs workers 1 and 4 only and leaves out the two 720p benchmark videos. --keep keeps the
run folders under DIR (they are deleted otherwise). --jobs sets how many runs go at once (each
run is itself multi-threaded). The variable-frame-rate video is listed under "expected to differ"
and not counted, since a tool that fixes positioned reads on it should change its results;
--vfr-must-match counts it like the others.

Exit status: 0 when every counted run pair is identical, 1 otherwise, 2 when a video could not
be made.
"""
import argparse
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(os.path.dirname(ROOT), "shared", "corpus")
BENCH_OUT = os.path.join(ROOT, "bench", "out")
ODD_DIR = os.path.join(BENCH_OUT, "odd")
BENCH_VIDEOS = [("bench_720p.mp4", "make_bench_video.sh"),
                ("bench_720p_b.mp4", "make_bench_video_b.sh")]
TOOL_OPTIONS = ["--trans_type", "--kf_shot", "--kf_scene"]
TEXT_SUFFIXES = (".txt", ".srt")

# Odd containers: name, corpus source, options choosing and scaling its frames, codec and
# muxer options, share of the bytes to keep.
# Sources longer than a few hundred frames or wider than 480 px are cut down, except the one
# 720p file. The time stamp gap of the variable-frame-rate file adds two frame durations after
# frame 80, so one step between frames is three durations long.
SMALL_360 = ["-frames:v", "400", "-vf", "scale=480:270"]
VFR_NAME = "long360_vfr_gap.mp4"
ODD_VIDEOS = [
    ("ci_mixed_h264.ts", "ci_mixed.avi", [],
     ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mpegts"], None),
    ("long360_h264_offset.ts", "long_360.mp4", SMALL_360,
     ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-output_ts_offset", "1.48", "-f", "mpegts"],
     None),
    ("long360_mpeg2.mpg", "long_360.mp4", SMALL_360,
     ["-c:v", "mpeg2video", "-q:v", "4", "-g", "12", "-bf", "2", "-f", "vob"], None),
    ("ci_mixed_mpeg4.avi", "ci_mixed.avi", [], ["-c:v", "mpeg4", "-q:v", "4"], None),
    ("long360_mjpeg.avi", "long_360.mp4", SMALL_360,
     ["-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"], None),
    ("ci_mixed_vp9.webm", "ci_mixed.avi", [],
     ["-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "36", "-deadline", "good", "-cpu-used", "4"],
     None),
    ("ci_mixed_ffv1.mkv", "ci_mixed.avi", [], ["-c:v", "ffv1"], None),
    # The index (moov) comes first, so the cut-off file still announces all 880 frames.
    ("mix720p_truncated.mp4", "mix_720p.mp4", [],
     ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"], 1 / 3),
    # The AVI header counts all frames; cutting the file loses the frames and the index.
    ("ci_mixed_overannounce.avi", "ci_mixed.avi", [], ["-c:v", "copy"], 0.6),
    (VFR_NAME, "long_360.mp4",
     ["-frames:v", "300", "-vf",
      "scale=480:270,setpts='if(gte(N,80),PTS+2/(FRAME_RATE*TB),PTS)'"],
     ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-fps_mode", "passthrough"], None),
]


def make_odd_video(name, source, frame_options, output_options, keep_share):
    path = os.path.join(ODD_DIR, name)
    if os.path.exists(path):
        return path
    os.makedirs(ODD_DIR, exist_ok=True)
    # The extension stays last so that ffmpeg still picks the muxer from it.
    part = os.path.join(ODD_DIR, "part-" + name)
    cmd = (["ffmpeg", "-v", "error", "-y", "-i", os.path.join(CORPUS, source), "-an"]
           + frame_options + output_options + [part])
    subprocess.run(cmd, check=True)
    if keep_share is not None:
        size = os.path.getsize(part)
        with open(part, "r+b") as f:
            f.truncate(int(size * keep_share))
    os.replace(part, path)
    return path


def collect_videos(quick):
    """Returns [(name, path)] in report order: corpus, benchmark, odd containers."""
    videos = []
    for ext in ("mp4", "avi", "webm"):
        videos += glob.glob(os.path.join(CORPUS, "*." + ext))
    videos = [(os.path.basename(p), p) for p in sorted(videos, key=os.path.basename)]
    if not quick:
        for name, script in BENCH_VIDEOS:
            path = os.path.join(BENCH_OUT, name)
            if not os.path.exists(path):
                print(f"making {name} ...", flush=True)
                subprocess.run(["bash", os.path.join(ROOT, "bench", script), path],
                               cwd=ROOT, check=True)
            videos.append((name, path))
    for odd in ODD_VIDEOS:
        if not os.path.exists(os.path.join(ODD_DIR, odd[0])):
            print(f"making odd/{odd[0]} ...", flush=True)
        videos.append((odd[0], make_odd_video(*odd)))
    return videos


def setting_command(setting):
    """The environment changes and the words before the tool for one thread setting."""
    if setting.isdigit():
        return {"OMP_NUM_THREADS": setting}, []
    if setting in ("unset", "all"):
        return {"OMP_NUM_THREADS": None}, []
    if setting.startswith("cpus:"):
        return {"OMP_NUM_THREADS": None}, ["taskset", "-c", setting[len("cpus:"):]]
    raise ValueError(f"unknown thread setting {setting!r}")


def run_one(exe, video, run_dir, setting, timeout):
    """Runs exe on a link to video inside run_dir (made fresh); returns (exit, stdout, stderr,
    seconds). The video is named relative to run_dir so that no run's folder shows up in what
    the tool prints."""
    if os.path.exists(run_dir):
        shutil.rmtree(run_dir)
    os.makedirs(run_dir)
    name = os.path.basename(video)
    os.symlink(os.path.abspath(video), os.path.join(run_dir, name))
    changes, prefix = setting_command(setting)
    env = dict(os.environ)
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    start = time.monotonic()
    try:
        proc = subprocess.run(prefix + [exe] + TOOL_OPTIONS + [name], cwd=run_dir, env=env,
                              capture_output=True, timeout=timeout)
        status, out, err = proc.returncode, proc.stdout, proc.stderr
    except subprocess.TimeoutExpired as e:
        status, out, err = "timeout", e.stdout or b"", e.stderr or b""
    seconds = time.monotonic() - start
    base = run_dir.rstrip(os.sep)
    for suffix, content in ((".stdout", out), (".stderr", err), (".status", f"{status}\n")):
        with open(base + suffix, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
    return status, out, err, seconds


def created_files(run_dir, video_name):
    """Relative names of everything the run left in run_dir; folders end in '/'."""
    names = set()
    for folder, dirs, files in os.walk(run_dir):
        rel = os.path.relpath(folder, run_dir)
        for d in dirs:
            names.add(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            names.add(os.path.normpath(os.path.join(rel, f)))
    names.discard(video_name)
    return names


def show(line):
    text = line.decode("utf-8", "replace").rstrip("\r\n")
    return repr(text[:100] + ("..." if len(text) > 100 else ""))


def first_difference(old, new, text):
    """Describes where two byte strings first part: a line for text, a byte offset otherwise."""
    if text:
        old_lines, new_lines = old.splitlines(True), new.splitlines(True)
        for i in range(max(len(old_lines), len(new_lines))):
            a = old_lines[i] if i < len(old_lines) else None
            b = new_lines[i] if i < len(new_lines) else None
            if a != b:
                a_text = show(a) if a is not None else "<end of file>"
                b_text = show(b) if b is not None else "<end of file>"
                return f"line {i + 1}: old {a_text} | new {b_text}"
    at = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
    return f"first differing byte {at} (sizes {len(old)} / {len(new)})"


def compare(old_run, new_run, video_name):
    """Returns the list of differences between two runs (empty when identical)."""
    diffs = []
    if old_run["status"] != new_run["status"]:
        diffs.append(f"exit status: old {old_run['status']}, new {new_run['status']}")
    if old_run["stdout"] != new_run["stdout"]:
        diffs.append("stdout: " + first_difference(old_run["stdout"], new_run["stdout"], True))
    old_names = created_files(old_run["dir"], video_name)
    new_names = created_files(new_run["dir"], video_name)
    for name in sorted(old_names - new_names):
        diffs.append(f"only in old: {name}")
    for name in sorted(new_names - old_names):
        diffs.append(f"only in new: {name}")
    for name in sorted(old_names & new_names):
        if name.endswith("/"):
            continue
        with open(os.path.join(old_run["dir"], name), "rb") as f:
            old = f.read()
        with open(os.path.join(new_run["dir"], name), "rb") as f:
            new = f.read()
        if old != new:
            diffs.append(f"{name}: " + first_difference(old, new, name.endswith(TEXT_SUFFIXES)))
    return diffs


def print_table(rows, settings):
    header = ["video"] + [f"w={w}" for w in settings] + ["exit", "old s", "new s"]
    widths = [max(len(header[i]), *(len(r[i]) for r in rows)) for i in range(len(header))]
    for line in [header, ["-" * w for w in widths]] + rows:
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip())


def main():
    ap = argparse.ArgumentParser(description="Compare the outputs of two vseg executables.")
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--workers", default="1,2,3,4", help="OMP_NUM_THREADS values, with commas")
    ap.add_argument("--settings", nargs="*",
                    help="thread settings (N, unset, cpus:LIST, all) in place of --workers")
    ap.add_argument("--old-setting",
                    help="run the old executable once per video with this setting only")
    ap.add_argument("--quick", action="store_true",
                    help="workers 1 and 4 only, without the 720p benchmark videos")
    ap.add_argument("--keep", help="keep the run folders under this folder")
    ap.add_argument("--jobs", type=int, default=2, help="runs at once (default 2)")
    ap.add_argument("--vfr-must-match", action="store_true",
                    help="count the variable-frame-rate video like the others")
    ap.add_argument("--only", nargs="*", help="only the videos whose names contain one of these")
    ap.add_argument("--timeout", type=float, default=3600, help="seconds allowed per run")
    a = ap.parse_args()

    if a.settings:
        settings = a.settings
    else:
        settings = ["1", "4"] if a.quick else a.workers.split(",")
    try:
        for setting in settings + ([a.old_setting] if a.old_setting else []):
            setting_command(setting)
    except ValueError as e:
        sys.exit(str(e))
    exes = {"old": os.path.abspath(a.old), "new": os.path.abspath(a.new)}
    for side, exe in exes.items():
        if not os.access(exe, os.X_OK):
            sys.exit(f"--{side} {exe} is not an executable")
    try:
        videos = collect_videos(a.quick)
    except subprocess.CalledProcessError as e:
        print(f"could not make a video: {e}", file=sys.stderr)
        return 2
    if a.only:
        videos = [(n, p) for n, p in videos if any(o in n for o in a.only)]

    work = os.path.abspath(a.keep) if a.keep else tempfile.mkdtemp(prefix="vseg-compare-")
    os.makedirs(work, exist_ok=True)
    old_note = f" (old always {a.old_setting})" if a.old_setting else ""
    print(f"old: {exes['old']}\nnew: {exes['new']}\nsettings: {settings}{old_note}; "
          f"jobs: {a.jobs}; {len(videos)} videos; runs in {work}", flush=True)
    started = time.monotonic()
    runs = {}
    try:
        old_settings = [a.old_setting] if a.old_setting else settings
        tasks = ([(name, path, w, "new") for name, path in videos for w in settings]
                 + [(name, path, w, "old") for name, path in videos for w in old_settings])
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            futures = {}
            for name, path, w, side in tasks:
                run_dir = os.path.join(work, name, f"w{w}", side)
                futures[pool.submit(run_one, exes[side], path, run_dir, w, a.timeout)] = (
                    name, w, side, run_dir)
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                name, w, side, run_dir = futures[future]
                status, out, err, seconds = future.result()
                runs[name, w, side] = {"status": status, "stdout": out, "stderr": err,
                                       "seconds": seconds, "dir": run_dir}
                print(f"[{done}/{len(tasks)}] {name} w={w} {side}: {seconds:.1f} s, "
                      f"exit {status}", flush=True)

        counted_rows, expected_rows, details, notes = [], [], [], []
        identical = total = vfr_identical = vfr_total = 0
        for name, _ in videos:
            expected = name == VFR_NAME and not a.vfr_must_match
            cells, statuses = [], set()
            for w in settings:
                old_run = runs[name, a.old_setting or w, "old"]
                new_run = runs[name, w, "new"]
                statuses |= {str(old_run["status"]), str(new_run["status"])}
                diffs = compare(old_run, new_run, name)
                if old_run["stderr"] != new_run["stderr"]:
                    notes.append(f"{name} w={w}: standard error differs (not compared)")
                cells.append("identical" if not diffs else "DIFFERENT")
                if expected:
                    vfr_total += 1
                    vfr_identical += not diffs
                else:
                    total += 1
                    identical += not diffs
                if diffs:
                    details.append((expected, f"{name} w={w}", diffs))
            seconds = {side: sum(runs[name, w, side]["seconds"]
                                 for w in (old_settings if side == "old" else settings))
                       for side in ("old", "new")}
            row = [name] + cells + ["/".join(sorted(statuses)),
                                    f"{seconds['old']:.1f}", f"{seconds['new']:.1f}"]
            (expected_rows if expected else counted_rows).append(row)

        print()
        print_table(counted_rows, settings)
        for expected, title in ((False, "Differences"), (True, None)):
            if expected and expected_rows:
                print("\nexpected to differ (variable frame rate; --vfr-must-match counts it):")
                print_table(expected_rows, settings)
            listed = [d for d in details if d[0] == expected]
            if listed and title:
                print(f"\n{title}:")
            for _, label, diffs in listed:
                print(f"  {label}:")
                for diff in diffs:
                    print(f"    {diff}")
        for note in notes:
            print(f"note: {note}")
        print(f"\ntimes: old/new columns add up the runs of each video over its settings; "
              f"total elapsed {time.monotonic() - started:.0f} s with {a.jobs} jobs")
        if vfr_total:
            print(f"expected to differ: {vfr_identical} of {vfr_total} runs identical "
                  f"(not counted)")
        print(f"{identical} of {total} runs identical")
        return 0 if identical == total else 1
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs a vseg executable on unusual inputs and interruptions and prints, per case, the exit
status, standard output, standard error, peak memory and time: the before and after figures of
the tool's hardening. Unprivileged cases run as `nobody` when started as root.

    python3 bench/hardening_cases.py --vseg build/vseg [--only NAME ...] [--work DIR]
"""
import argparse
import fcntl
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_OUT = os.path.join(HERE, "out")
F_SETPIPE_SZ = 1031  # fcntl's, from linux/fcntl.h
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def pattern(path, size="160x120", seconds=4, codec=("-c:v", "mjpeg", "-q:v", "5"), extra=()):
    ffmpeg("-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration={seconds}",
           *extra, *codec, path)


def announce_frames(src, dst, count):
    """An AVI whose headers announce `count` frames, without the index that would contradict it."""
    data = bytearray(open(src, "rb").read())
    struct.pack_into("<I", data, data.find(b"avih") + 8 + 16, count)  # dwTotalFrames
    struct.pack_into("<I", data, data.find(b"strh") + 8 + 32, count)  # dwLength
    index = data.find(b"idx1")
    open(dst, "wb").write(data[:index] if index > 0 else data)


def run(cmd, cwd, timeout=600, as_nobody=False, stdout_path=None):
    if as_nobody and os.geteuid() == 0:
        cmd = NOBODY + cmd
    wrapped = ["/usr/bin/time", "-f", "%M %e", "-o", os.path.join(cwd, ".time")] + cmd
    out = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
    start = time.time()
    try:
        p = subprocess.run(wrapped, cwd=cwd, stdout=out, stderr=subprocess.PIPE, timeout=timeout)
        status, stdout, stderr = p.returncode, p.stdout or b"", p.stderr
    except subprocess.TimeoutExpired as e:
        status, stdout, stderr = "timeout", e.stdout or b"", e.stderr or b""
    wall = time.time() - start
    peak_mb = None
    try:
        lines = open(os.path.join(cwd, ".time")).read().split("\n")
        fields = [l for l in lines if l and l[0].isdigit()][-1].split()
        peak_mb = int(fields[0]) / 1024
        os.unlink(os.path.join(cwd, ".time"))
    except (OSError, IndexError, ValueError):
        pass
    # /usr/bin/time adds its own line when the command was killed by a signal.
    stderr = b"\n".join(l for l in stderr.split(b"\n") if not l.startswith(b"Command "))
    return status, stdout.decode(errors="replace"), stderr.decode(errors="replace"), peak_mb, wall


def report(name, result, extra=""):
    status, out, err, peak, wall = result
    print(f"## {name}\nstatus {status}, peak {peak and round(peak)} MB, {wall:.1f} s {extra}")
    print("stdout: " + repr(out[-300:]))
    print("stderr: " + repr(err[-300:]))
    sys.stdout.flush()


def case_huge_counts(vseg, work):
    small = os.path.join(work, "small.avi")
    pattern(small)
    for count, name in ((2000000000, "huge_2e9.avi"), (100000000, "huge_1e8.avi")):
        announce_frames(small, os.path.join(work, name), count)
        r = run([vseg, "--shots", name], work)
        shots = os.path.join(work, name[:-4] + "_shots.txt")
        last = open(shots).read().split("\n")[-2] if os.path.exists(shots) else "(none)"
        report(f"announced {count} frames, 100 in the file", r, f"last shot: {last!r}")


def case_raw_streams(vseg, work):
    cases = [("raw.h264", ("-c:v", "libx264", "-pix_fmt", "yuv420p")),
             ("raw.hevc", ("-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=0")),
             ("still.png", ("-frames:v", "1")),
             ("still.jpg", ("-frames:v", "1"))]
    for name, codec in cases:
        pattern(os.path.join(work, name), codec=codec)
        r = run([vseg, "--shots", name], work)
        shots = os.path.join(work, os.path.splitext(name)[0] + "_shots.txt")
        listed = open(shots).read() if os.path.exists(shots) else "(none)"
        report(f"{name}", r, f"shots list: {listed[:80]!r}")


def case_tiny_frames(vseg, work):
    for size in ("1x1", "2x2", "33x17", "3000x2"):
        name = f"tiny_{size}.mkv"
        # Two patterns, so that the shots list shows whether the pairs were measured.
        ffmpeg("-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration=2", "-f", "lavfi", "-i",
               f"testsrc=size={size}:rate=25:duration=2,negate",
               "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v", "ffv1", os.path.join(work, name))
        r = run([vseg, "--trans_type", name], work)
        shots = os.path.join(work, name[:-4] + "_shots.txt")
        listed = open(shots).read() if os.path.exists(shots) else "(none)"
        report(f"{size} frames", r, f"shots list: {listed!r}")


def case_fifo(vseg, work):
    fifo = os.path.join(work, "pipe.mp4")
    os.mkfifo(fifo)
    feeder = subprocess.Popen(
        f"cat {BENCH_OUT}/odd/ci_mixed_h264.ts > {fifo}" if os.path.exists(
            f"{BENCH_OUT}/odd/ci_mixed_h264.ts") else f"head -c 1000000 /dev/urandom > {fifo}",
        shell=True)
    r = run([vseg, "--shots", "pipe.mp4"], work, timeout=30)
    feeder.kill()
    report("a named pipe given as the video", r)
    r = run([vseg, "--shots", "/dev/zero"], work, timeout=30)
    report("a device given as the video", r)


def case_long_name(vseg, work):
    name = "v" * 240 + ".avi"
    pattern(os.path.join(work, name), seconds=2)
    r = run([vseg, "--shots", name], work)
    report("a 244-byte video name", r, f"files: {len(os.listdir(work))}")


def case_read_only(vseg, work):
    folder = os.path.join(work, "ro")
    os.mkdir(folder)
    pattern(os.path.join(work, "clip.avi"), seconds=2)
    os.chmod(work, 0o777)
    os.chmod(os.path.join(work, "clip.avi"), 0o644)
    os.chmod(folder, 0o555)
    r = run([vseg, "--shots", "--kf_shot", "-p", "ro/a/b", "clip.avi"], work, as_nobody=True)
    report("-p under a read-only folder (as nobody)", r)
    os.chmod(os.path.join(work, "clip.avi"), 0o600)
    r = run([vseg, "--shots", "clip.avi"], work, as_nobody=True)
    report("an unreadable video (as nobody)", r)


def case_full_stdout(vseg, work):
    pattern(os.path.join(work, "clip.avi"), seconds=2)
    r = run([vseg, "--shots", "clip.avi"], work, stdout_path="/dev/full")
    report("standard output on /dev/full", r)


def case_memory(vseg, work):
    for name in ("bench_4k.mp4", "bench_720p.mp4"):
        video = os.path.join(BENCH_OUT, name)
        if not os.path.exists(video):
            print(f"## memory {name}: missing (bench/make_bench_video.sh)")
            continue
        link = os.path.join(work, name)
        os.symlink(video, link)
        for workers in ("1", "4"):
            env_cmd = ["env", f"OMP_NUM_THREADS={workers}", vseg, "--kf_shot", "--kf_scene", name]
            r = run(env_cmd, work, timeout=1800)
            report(f"memory, full run with keyframes, {name}, {workers} workers", r)
            for entry in os.listdir(work):
                if entry.startswith(name[:-4] + "_"):
                    p = os.path.join(work, entry)
                    shutil.rmtree(p) if os.path.isdir(p) else os.unlink(p)


def jpeg_complete(path):
    data = open(path, "rb").read()
    return data.startswith(b"\xff\xd8") and data.endswith(b"\xff\xd9")


def case_kill_images(vseg, work):
    # Many shots, so that writing their images takes a while.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=60", "-vf",
           "hue=h=mod(floor(t/2)*47\\,360)", "-c:v", "libx264", "-g", "250",
           os.path.join(work, "clip.mp4"))
    run([vseg, "--shots", "--kf_shot", "clip.mp4"], work)
    folder = os.path.join(work, "clip_Shot_Keyframes")
    good = {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}
    first = os.path.join(folder, "shot1_1.jpg")
    damaged = leftovers = remaining = kills = 0
    for delay in (0.0, 0.01, 0.02, 0.03, 0.05, 0.08):
        before = os.stat(first)
        p = subprocess.Popen([vseg, "--shots", "--kf_shot", "clip.mp4"], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Kill once the images are being written: the first one has been replaced or rewritten.
        while p.poll() is None:
            now = os.stat(first)
            if (now.st_ino, now.st_mtime_ns) != (before.st_ino, before.st_mtime_ns):
                break
            time.sleep(0.002)
        time.sleep(delay)
        kills += p.poll() is None
        p.send_signal(signal.SIGKILL)
        p.wait()
        for n in os.listdir(folder):
            if n in good:
                damaged += open(os.path.join(folder, n), "rb").read() != good[n]
        left = stray_files(work, good)
        leftovers += len(left)
        # The next run removes what the killed one left.
        run([vseg, "--shots", "--kf_shot", "clip.mp4"], work)
        for path in stray_files(work, good):
            remaining += 1
            os.unlink(path)
    print(f"## kill -9 while writing {len(good)} keyframe images\n"
          f"{kills} kills while images were written, {damaged} images left damaged, "
          f"{leftovers} temporary or stray files left, {remaining} of them still there after "
          f"the next run")


def stray_files(work, good):
    folder = os.path.join(work, "clip_Shot_Keyframes")
    return [os.path.join(folder, n) for n in os.listdir(folder) if n not in good] + [
        os.path.join(work, n) for n in os.listdir(work) if "tmp" in n or n.startswith(".vseg")]


def case_kill_between_link_and_rename(vseg, work):
    """Kills aimed at the instant a result file is renamed into place, then one more run."""
    pattern(os.path.join(work, "clip.avi"), seconds=2)
    kills = left = remaining = 0
    for attempt in range(40):
        p = subprocess.Popen([vseg, "--shots", "clip.avi"], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Stop it as soon as a temporary is visible: it has been linked, not yet renamed.
        while p.poll() is None and not any(n.startswith(".vseg-") for n in os.listdir(work)):
            pass
        kills += p.poll() is None
        p.send_signal(signal.SIGKILL)
        p.wait()
        leftover = [n for n in os.listdir(work) if n.startswith(".vseg-")]
        left += len(leftover)
        if leftover:
            run([vseg, "--shots", "clip.avi"], work)
            still = [n for n in os.listdir(work) if n.startswith(".vseg-")]
            remaining += len(still)
            for n in still:  # each attempt starts from a clean folder
                os.unlink(os.path.join(work, n))
    print(f"## kill -9 between link and rename\n{kills} kills of a running vseg, {left} "
          f"temporaries left, {remaining} of them still there after the next run")


def case_closed_pipe(vseg, work):
    pattern(os.path.join(work, "clip.avi"), seconds=2)
    p = subprocess.run(f"{vseg} clip.avi | head -1; echo \"status ${{PIPESTATUS[0]}}\"",
                       shell=True, executable="/bin/bash", cwd=work, capture_output=True)
    print(f"## vseg clip.avi | head -1\nstdout: {p.stdout!r}\nstderr: {p.stderr!r}\n"
          f"files: {sorted(os.listdir(work))}")


def case_shots_list_between_stages(vseg, work):
    """Another run on a video of the same name replaces the shots list between the stages of a
    first run, held there by a full pipe on its standard output."""
    pattern(os.path.join(work, "clip.avi"), seconds=8)
    pattern(os.path.join(work, "clip.mkv"), size="320x240", seconds=4,
            extra=("-vf", "negate"), codec=("-c:v", "ffv1"))
    r, w = os.pipe()
    size = fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    os.write(w, b"." * (size - len(b"Shot segmentation analysis...\n")))
    err_path = os.path.join(work, ".err")
    with open(err_path, "wb") as err:
        first = subprocess.Popen([vseg, "clip.avi"], cwd=work, stdout=w, stderr=err)
    os.close(w)
    while first.poll() is None and not os.path.exists(os.path.join(work, "clip_shots.srt")):
        time.sleep(0.001)
    subprocess.run([vseg, "--shots", "clip.mkv"], cwd=work, capture_output=True)
    out = b""
    while chunk := os.read(r, 65536):
        out += chunk
    os.close(r)
    first.wait()
    err = open(err_path, "rb").read()
    os.unlink(err_path)
    print(f"## another run writes clip_shots.txt between the stages\nstatus {first.returncode}, "
          f"stdout: {out.lstrip(b'.')!r}\nstderr: {err!r}\nfiles: {sorted(os.listdir(work))}")


def case_control_characters(vseg, work):
    r = run([vseg, "a\nb\t\x1b[2J.avi"], work)
    report("a missing video named with a line feed, a tab and an escape", r)


CASES = {
    "huge": case_huge_counts, "raw": case_raw_streams, "tiny": case_tiny_frames,
    "fifo": case_fifo, "long": case_long_name, "readonly": case_read_only,
    "stdout": case_full_stdout, "kill": case_kill_images, "memory": case_memory,
    "link": case_kill_between_link_and_rename, "pipe": case_closed_pipe,
    "between": case_shots_list_between_stages, "control": case_control_characters,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vseg", required=True)
    ap.add_argument("--only", nargs="*", default=list(CASES))
    ap.add_argument("--work")
    a = ap.parse_args()
    vseg = os.path.abspath(a.vseg)
    root = a.work or tempfile.mkdtemp(prefix="hardening-")
    for name in a.only:
        work = os.path.join(root, name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        CASES[name](vseg, work)


if __name__ == "__main__":
    main()

"""Fixtures of the Python module's tests: videos made with ffmpeg, and runs of the built vseg
binary to compare with. ctest sets PYTHONPATH to the built package, VSEG_BINARY and
VSEG_SOURCE_DIR."""
import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VSEG_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
VSEG = os.environ.get("VSEG_BINARY", str(SOURCE_DIR / "build" / "vseg"))


def make_video(path, source, frames, size="192x144"):
    """An H.264 video of `frames` frames of one of ffmpeg's generated sources, 25 fps."""
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
         "-i", f"{source}=size={size}:rate=25", "-frames:v", str(frames),
         "-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         str(path)],
        check=True)
    return path


class Videos:
    """The README's sample (a cut after frame 100, a dissolve and a wipe), a short clip, the short
    clip turned by its display matrix (which OpenCV's capture reads), and a long one for
    interrupts, each made the first time a test asks for it."""

    def __init__(self, folder):
        self.folder = folder
        self.made = {}

    def __getitem__(self, name):
        if name not in self.made:
            path = self.folder / f"{name}.mp4"
            if name == "sample":
                subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "make_sample.sh"),
                                str(path)], check=True)
            elif name == "short":
                make_video(path, "testsrc2", 40)
            elif name == "turned":
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(self["short"]),
                                "-c", "copy", "-metadata:s:v", "rotate=90", str(path)],
                               check=True)
            elif name == "long":
                make_video(path, "testsrc2", 6000, size="320x240")
            self.made[name] = path
        return self.made[name]


@pytest.fixture(scope="session")
def videos(tmp_path_factory):
    return Videos(tmp_path_factory.mktemp("videos"))


@pytest.fixture
def copy_video(videos, tmp_path):
    """copy_video(name, folder="run") puts a copy of a session video into a fresh folder."""
    def copy(name, folder="run"):
        target = tmp_path / folder
        target.mkdir(exist_ok=True)
        return pathlib.Path(shutil.copy(videos[name], target / videos[name].name))
    return copy


def run_vseg(video, *options):
    """Runs the vseg binary in the video's folder; returns the completed process."""
    video = pathlib.Path(video)
    env = dict(os.environ)
    env.pop("VSEG_PROGRESS", None)
    return subprocess.run([VSEG, *options, video.name], cwd=video.parent, env=env,
                          capture_output=True, text=True)


def folder_files(folder):
    """Every file below the folder, by relative path, with its bytes."""
    folder = pathlib.Path(folder)
    return {str(p.relative_to(folder)): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}

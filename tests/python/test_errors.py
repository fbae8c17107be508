"""Failures raise vseg's errors with the command line's cause lines."""
import pytest

import vseg
from conftest import folder_files, run_vseg

PREFIX = "vseg: "


def cause_lines(completed):
    """The command line's failure lines less the program's name."""
    lines = completed.stderr.splitlines()
    assert lines and all(line.startswith(PREFIX) for line in lines), completed.stderr
    return "\n".join(line[len(PREFIX):] for line in lines)


def test_the_classes_derive_from_one_base():
    for cls in (vseg.VideoError, vseg.OutputError, vseg.ResultsError):
        assert issubclass(cls, vseg.Error) and cls.__module__ == "vseg"
    assert issubclass(vseg.Error, Exception)


# Each row: what to put beside the analysis, the path analysed.
VIDEO_CASES = [
    ("missing", None, "missing.mp4"),
    ("not a video", b"plain text\n", "notes.mp4"),
    ("empty", b"", "empty.avi"),
]


@pytest.mark.parametrize("name,content,file_name", VIDEO_CASES, ids=[c[0] for c in VIDEO_CASES])
def test_an_unreadable_video_raises_video_error(tmp_path, name, content, file_name, monkeypatch):
    if content is not None:
        (tmp_path / file_name).write_bytes(content)
    completed = run_vseg(tmp_path / file_name)
    assert completed.returncode == 255
    monkeypatch.chdir(tmp_path)
    with pytest.raises(vseg.VideoError) as raised:
        vseg.analyse(file_name)
    assert str(raised.value) == cause_lines(completed), name


def test_an_output_that_cannot_be_made_raises_output_error(copy_video, monkeypatch):
    # A regular file where a folder must be made: refused whoever runs the tests.
    by_tool = copy_video("short", "tool")
    (by_tool.parent / "blocker").write_text("")
    completed = run_vseg(by_tool, "--shots", "--kf_shot", "-p", "blocker/keyframes")
    assert completed.returncode == 255
    by_module = copy_video("short", "module")
    (by_module.parent / "blocker").write_text("")
    monkeypatch.chdir(by_module.parent)
    with pytest.raises(vseg.OutputError) as raised:
        vseg.analyse(by_module.name, trans_type=False, scenes=False, kf_shot=True,
                     kf_path="blocker/keyframes")
    assert str(raised.value) == cause_lines(completed)
    assert folder_files(by_module.parent) == folder_files(by_tool.parent)


def test_every_output_failure_is_a_line_of_the_message(copy_video, monkeypatch):
    by_tool = copy_video("short", "tool")
    (by_tool.parent / "short_shots.txt").mkdir()
    (by_tool.parent / "short_shots.srt").mkdir()
    completed = run_vseg(by_tool, "--shots")
    by_module = copy_video("short", "module")
    (by_module.parent / "short_shots.txt").mkdir()
    (by_module.parent / "short_shots.srt").mkdir()
    monkeypatch.chdir(by_module.parent)
    with pytest.raises(vseg.OutputError) as raised:
        vseg.analyse(by_module.name, scenes=False)
    assert str(raised.value) == cause_lines(completed)
    assert len(str(raised.value).splitlines()) == 2


def test_reading_without_results_raises_results_error(copy_video):
    video = copy_video("short")
    with pytest.raises(vseg.ResultsError, match=r"short_shots\.txt: No such file or directory"):
        vseg.read(video)


def test_results_that_do_not_match_name_the_file_and_line(copy_video):
    video = copy_video("short")
    vseg.analyse(video, scenes=False)
    shots = video.parent / "short_shots.txt"
    shots.write_text("1 20 5 10 15 0\n21 99 30 40 50 0\n")
    with pytest.raises(vseg.ResultsError) as raised:
        vseg.read(video)
    assert str(raised.value) == (
        f"{shots}:2: the shot ends at frame 99, past the video's last frame 40")


def test_reading_beside_an_unreadable_video_raises_video_error(copy_video):
    video = copy_video("short")
    vseg.analyse(video, scenes=False)
    video.write_bytes(b"no longer a video")
    with pytest.raises(vseg.VideoError, match="not a video the decoder can open"):
        vseg.read(video)


def test_a_bad_progress_argument_is_a_type_error(copy_video):
    with pytest.raises(TypeError, match="progress"):
        vseg.analyse(copy_video("short"), progress="yes")

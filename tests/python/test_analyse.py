"""vseg.analyse writes what the command line writes and returns what the files hold."""
import json
import os
import shutil

import numpy
import pytest

import vseg
from conftest import folder_files, run_vseg

# Each row: the options of analyse() and the command line's for the same run.
OPTION_CASES = [
    ("defaults", {}, ["--trans_type"]),
    ("shots only, no types", {"trans_type": False, "scenes": False}, ["--shots"]),
    ("keyframes", {"kf_shot": True, "kf_scene": True, "kf_num": 5},
     ["--trans_type", "--kf_shot", "--kf_scene", "-n", "5"]),
    ("keyframes elsewhere", {"kf_shot": True, "kf_path": "frames/of/shots"},
     ["--trans_type", "--kf_shot", "-p", "frames/of/shots"]),
]


@pytest.mark.parametrize("name,options,words", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_files_equal_the_command_line_files(copy_video, name, options, words, monkeypatch):
    by_module = copy_video("sample", "module")
    by_tool = copy_video("sample", "tool")
    completed = run_vseg(by_tool, *words)
    assert completed.returncode == 0, completed.stderr
    monkeypatch.chdir(by_module.parent)
    vseg.analyse(by_module.name, **options)
    assert folder_files(by_module.parent) == folder_files(by_tool.parent), name


def test_every_run_in_one_process_writes_the_same_files(copy_video, monkeypatch):
    # The scene stage's random draws start afresh for every run, on any thread.
    by_tool = copy_video("sample", "tool")
    assert run_vseg(by_tool, "--trans_type", "--kf_scene").returncode == 0
    expected = folder_files(by_tool.parent)
    video = copy_video("sample", "module")
    for run in range(2):
        vseg.analyse(video, kf_scene=True)
        assert folder_files(video.parent) == expected, f"run {run + 1}"


def test_result_holds_the_files_numbers(copy_video):
    video = copy_video("sample")
    result = vseg.analyse(video)
    assert result.video.fps == 25 and str(result.video.fps) == "25"
    assert (result.video.frame_count, result.video.width, result.video.height) == (350, 640, 360)
    assert result.video.duration == 14.0
    assert result.video.name == "sample"
    assert [(s.first, s.last, s.transition) for s in result.shots] == [
        (1, 100, "cut"), (101, 205, "dissolve"), (206, 284, "wipe"), (285, 350, None)]
    lines = (video.parent / "sample_shots.txt").read_text().split("\n")
    assert [s.keyframes for s in result.shots] == [
        tuple(int(n) for n in line.split()[2:5]) for line in lines if line]
    second = result.shots[1]
    assert (second.start, second.end) == (4.0, 8.2)
    assert (second.start_timecode, second.end_timecode) == ("00:00:04:00", "00:00:08:05")
    assert [s.scene for s in result.shots] == [1, 1, 1, 1]
    scene = result.scenes[0]
    assert (scene.first, scene.last, scene.first_shot, scene.last_shot) == (1, 350, 1, 4)
    assert len(scene.keyframes) == 5
    assert result.transition_types


def test_shots_only_leave_an_earlier_scene_list_out(copy_video):
    video = copy_video("sample")
    vseg.analyse(video)
    result = vseg.analyse(video, scenes=False, trans_type=False)
    assert result.scenes == []
    assert [s.scene for s in result.shots] == [None] * 4
    assert [s.transition for s in result.shots] == [None] * 4
    assert not result.transition_types
    assert json.loads(result.to_json())["scene_list"] is False


def test_frame_similarity_has_a_row_per_pair_and_the_cut_is_low(copy_video):
    result = vseg.analyse(copy_video("sample"))
    similarity = result.frame_similarity
    assert similarity.shape == (349, 5) and similarity.dtype == numpy.float32
    assert len(vseg.SIMILARITY_COLUMNS) == 5
    combined = similarity[:, vseg.SIMILARITY_COLUMNS.index("combined_similarity")]
    # Row p holds frames p + 1 and p + 2: the cut after frame 100 is row 99.
    cut_row = result.shots[0].last - 1
    assert combined[cut_row] < 0.03
    # No pair of the first two shots is as unlike as the pair across the cut.
    assert combined[: result.shots[1].last - 1].argmin() == cut_row
    assert numpy.all((similarity[:, 1] >= 0) & (similarity[:, 1] <= 1))


def test_a_one_frame_video_has_no_pair(tmp_path):
    from conftest import make_video
    video = make_video(tmp_path / "one.mp4", "testsrc2", 1)
    result = vseg.analyse(video)
    assert result.frame_similarity.shape == (0, 5)
    assert [(s.first, s.last) for s in result.shots] == [(1, 1)]


def test_read_gives_the_results_without_the_measures(copy_video):
    video = copy_video("sample")
    analysed = vseg.analyse(video, kf_shot=True)
    read = vseg.read(os.fspath(video).encode())
    assert read.frame_similarity is None
    assert read.to_json() == analysed.to_json()
    assert repr(read.shots) == repr(analysed.shots)


def test_to_json_is_the_exporters_document(copy_video):
    export = shutil.which("vseg-export") or os.path.join(
        os.path.dirname(os.environ.get("VSEG_BINARY", "")), "vseg-export")
    video = copy_video("sample")
    result = vseg.analyse(video)
    import subprocess
    subprocess.run([export, "--json", video.name], cwd=video.parent, check=True)
    assert result.to_json() == (video.parent / "sample.json").read_text(encoding="utf-8")


def test_to_dataframe_without_pandas_says_what_is_missing(copy_video, monkeypatch):
    result = vseg.analyse(copy_video("short"), scenes=False)
    monkeypatch.setitem(__import__("sys").modules, "pandas", None)
    with pytest.raises(ImportError, match="pandas"):
        result.to_dataframe()


def test_to_dataframe_has_a_row_per_shot(copy_video):
    pandas = pytest.importorskip("pandas")
    result = vseg.analyse(copy_video("sample"))
    table = result.to_dataframe()
    assert isinstance(table, pandas.DataFrame)
    assert list(table["first"]) == [1, 101, 206, 285]
    assert list(table["transition"])[:3] == ["cut", "dissolve", "wipe"]

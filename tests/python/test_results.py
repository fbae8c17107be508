"""The results of vseg.analyse and vseg.read hold what the files hold."""
import json
import os
import shutil
import subprocess
import sys

import numpy
import pytest

import vseg


@pytest.fixture(scope="module")
def analysed(videos, tmp_path_factory):
    """The sample analysed once, with its shot keyframes: (video path, result)."""
    folder = tmp_path_factory.mktemp("analysed")
    video = shutil.copy(videos["sample"], folder / "sample.mp4")
    return folder / "sample.mp4", vseg.analyse(video, kf_shot=True)


def test_result_holds_the_files_numbers(analysed):
    video, result = analysed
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


def test_frame_similarity_has_a_row_per_pair_and_the_cut_is_low(analysed):
    _, result = analysed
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


def test_read_gives_the_results_without_the_measures(analysed):
    video, result = analysed
    read = vseg.read(os.fspath(video).encode())
    assert read.frame_similarity is None
    assert read.to_json() == result.to_json()
    assert repr(read.shots) == repr(result.shots)
    assert repr(read.scenes) == repr(result.scenes)


def test_to_json_is_the_exporters_document(analysed):
    video, result = analysed
    export = os.path.join(os.path.dirname(os.environ["VSEG_BINARY"]), "vseg-export")
    subprocess.run([export, "--json", video.name], cwd=video.parent, check=True)
    assert result.to_json() == (video.parent / "sample.json").read_text(encoding="utf-8")


def test_to_dataframe_without_pandas_says_what_is_missing(analysed, monkeypatch):
    _, result = analysed
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="pandas"):
        result.to_dataframe()


def test_to_dataframe_has_a_row_per_shot(analysed):
    pandas = pytest.importorskip("pandas")
    _, result = analysed
    table = result.to_dataframe()
    assert isinstance(table, pandas.DataFrame)
    assert list(table["first"]) == [1, 101, 206, 285]
    assert list(table["transition"])[:3] == ["cut", "dissolve", "wipe"]

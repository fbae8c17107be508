"""vseg.analyse writes what the command line writes with the same options."""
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


def test_a_turned_video_gives_the_command_line_files(copy_video, monkeypatch):
    # Read by OpenCV's capture, from the module the package holds.
    by_module = copy_video("turned", "module")
    by_tool = copy_video("turned", "tool")
    completed = run_vseg(by_tool, "--shots")
    assert completed.returncode == 0 and completed.stderr == "", completed.stderr
    monkeypatch.chdir(by_module.parent)
    vseg.analyse(by_module.name, trans_type=False, scenes=False)
    assert folder_files(by_module.parent) == folder_files(by_tool.parent)

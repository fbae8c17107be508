"""The analysis runs without the GIL, reports its progress and stops on Ctrl-C."""
import _thread
import threading
import time

import pytest

import vseg
from conftest import folder_files


def test_ctrl_c_stops_the_analysis_and_leaves_the_files(copy_video):
    video = copy_video("long")
    earlier = video.parent / "long_shots.txt"
    earlier.write_text("an earlier run's list\n")
    before = folder_files(video.parent)
    reports = []
    started = threading.Event()

    def progress(stage, done, total):
        reports.append((stage, done, total))
        if stage == "shots" and done > 0:
            started.set()

    def interrupt():
        started.wait()
        _thread.interrupt_main()

    threading.Thread(target=interrupt, daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        vseg.analyse(video, progress=progress)
    # Stopped inside the frame-pair analysis, and nothing beside the video changed.
    shots = [done for stage, done, total in reports if stage == "shots"]
    assert shots[-1] < reports[0][2]
    assert [stage for stage, _, _ in reports if stage != "shots"] == []
    assert folder_files(video.parent) == before


def test_a_failing_progress_callback_stops_the_run_with_its_exception(copy_video):
    video = copy_video("long")

    def progress(stage, done, total):
        if done > 0:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        vseg.analyse(video, progress=progress)
    assert folder_files(video.parent).keys() == {"long.mp4"}


def test_another_thread_runs_during_the_analysis(copy_video):
    ticks = [0]
    running = threading.Event()
    running.set()

    def ticker():
        while running.is_set():
            time.sleep(0.001)
            ticks[0] += 1

    seen = []
    counter = threading.Thread(target=ticker)
    counter.start()
    try:
        vseg.analyse(copy_video("sample"), scenes=False,
                     progress=lambda stage, done, total: seen.append((stage, done, ticks[0])))
    finally:
        running.clear()
        counter.join()
    shots = [tick for stage, _, tick in seen if stage == "shots"]
    # Between the first and the last report of the decode the other thread went on ticking.
    assert shots[-1] - shots[0] > 50


def test_progress_reports_every_stage_from_start_to_end(copy_video):
    reports = []
    result = vseg.analyse(copy_video("sample"), kf_shot=True,
                          progress=lambda *report: reports.append(report))
    stages = []
    for stage, done, total in reports:
        assert 0 <= done <= total
        if not stages or stages[-1][0] != stage:
            assert done == 0, stage
            stages.append([stage, done, total])
        stages[-1][1] = done
    assert [s[0] for s in stages] == [
        "shots", "verification", "keyframes", "descriptors", "scenes", "keyframes"]
    assert all(done == total for _, done, total in stages)
    assert stages[0][2] == result.video.frame_count


def test_progress_true_draws_the_line_and_none_writes_nothing(copy_video, capfd):
    video = copy_video("short")
    vseg.analyse(video, progress=None)
    assert capfd.readouterr() == ("", "")
    vseg.analyse(video, progress=True)
    out, err = capfd.readouterr()
    assert out == ""
    assert "\rvseg: shots " in err and err.endswith("\r\033[K")


def test_two_threads_analysing_at_once_both_get_their_results(copy_video):
    first = copy_video("sample", "first")
    second = copy_video("sample", "second")
    results = {}

    def analyse(video):
        results[video] = vseg.analyse(video, kf_scene=True)

    threads = [threading.Thread(target=analyse, args=(v,)) for v in (first, second)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[first].to_json() == results[second].to_json()
    assert folder_files(first.parent) == folder_files(second.parent)

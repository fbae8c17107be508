"""The README's Python example runs as printed, headless, and writes its PNG."""
import pathlib
import re
import shutil
import subprocess
import sys

from conftest import SOURCE_DIR


def readme_example():
    text = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Python: `import vseg`"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_example_prints_the_shots_and_plots_them(videos, tmp_path):
    (tmp_path / "sample").mkdir()
    shutil.copy(videos["sample"], tmp_path / "sample" / "sample.mp4")
    completed = subprocess.run([sys.executable, "-c", readme_example()], cwd=tmp_path,
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.splitlines() == [
        "shot 1: frames 1-100, 00:00:00:00 to 00:00:04:00, ends with cut",
        "shot 2: frames 101-205, 00:00:04:00 to 00:00:08:05, ends with dissolve",
        "shot 3: frames 206-284, 00:00:08:05 to 00:00:11:09, ends with wipe",
        "shot 4: frames 285-350, 00:00:11:09 to 00:00:14:00, ends with None",
    ]
    png = pathlib.Path(tmp_path / "sample" / "sample_similarity.png").read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 10000
    assert (tmp_path / "sample" / "sample_shots.txt").is_file()

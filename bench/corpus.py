#!/usr/bin/env python3
"""Runs the tool on every video of a ground-truth corpus and scores it with the corpus's scorer.

    python3 bench/corpus.py CORPUS_DIR [--options "--trans_type"] [--scenes] [--only NAME ...]

The videos are linked into a temporary folder, since the tool writes its results beside the
video. Prints, per video and overall: cut precision and recall, gradual recall per kind,
gradual precision, the share of matched gradual transitions typed right, and with --scenes the
scene boundary figures.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ("dissolve", "fadeblack", "wipe")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("--options", default="--trans_type")
    ap.add_argument("--scenes", action="store_true", help="run the scene stage too and score it")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--tool", default=os.path.join(ROOT, "build/vseg"))
    ap.add_argument("--keep", help="folder to keep the results in")
    a = ap.parse_args()

    sys.path.insert(0, a.corpus)
    import score  # the corpus's own scorer

    work = a.keep or tempfile.mkdtemp(prefix="vseg-corpus-")
    os.makedirs(work, exist_ok=True)
    totals = {"cut": [0, 0, 0], "gradual": [0, 0, 0], "typed": [0, 0], "scenes": [0, 0, 0]}
    kind_totals = {k: [0, 0] for k in KINDS}
    typed_totals = {k: [0, 0] for k in KINDS}
    want = {"dissolve": 1, "fadeblack": 1, "wipe": 2}
    try:
        for gt_path in sorted(glob.glob(os.path.join(a.corpus, "*.json"))):
            name = os.path.splitext(os.path.basename(gt_path))[0]
            if a.only and name not in a.only:
                continue
            gt = json.load(open(gt_path))
            videos = [p for p in glob.glob(os.path.join(a.corpus, name + ".*"))
                      if not p.endswith((".json", ".py"))]
            if not videos:
                continue
            video = os.path.join(work, os.path.basename(videos[0]))
            if not os.path.exists(video):
                os.symlink(os.path.abspath(videos[0]), video)
            opts = a.options.split() + ([] if a.scenes else ["--shots"])
            start = time.monotonic()
            proc = subprocess.run([a.tool] + opts + [video], capture_output=True, text=True)
            wall = time.monotonic() - start
            base = os.path.splitext(video)[0]
            if proc.returncode != 0:
                print(f"{name}: tool failed with status {proc.returncode}: {proc.stderr[-300:]}")
                continue
            res = score.score_shots(gt, score.predicted_boundaries(base + "_shots.txt"), 2)
            truth = gt["transitions"]
            preds = score.predicted_boundaries(base + "_shots.txt")
            pairs = score.match(truth, preds, 2)
            for i, j in pairs.items():
                kind = truth[i]["type"]
                if kind in want and preds[j][1] is not None:
                    typed_totals[kind][0] += preds[j][1] == want[kind]
                    typed_totals[kind][1] += 1
            line = f"{name:18s} {wall:6.1f}s"
            for kind in ("cut", "gradual"):
                r = res[kind]
                for i, key in enumerate(("tp", "fp", "fn")):
                    totals[kind][i] += r[key]
                line += f"  {kind} P={r['precision']:.2f} R={r['recall']:.2f}"
            per_kind = []
            for kind in KINDS:
                idx = [i for i, t in enumerate(truth) if t["type"] == kind]
                if idx:
                    hit = sum(1 for i in idx if i in pairs)
                    kind_totals[kind][0] += hit
                    kind_totals[kind][1] += len(idx)
                    per_kind.append(f"{kind} {hit}/{len(idx)}")
            if per_kind:
                line += "  [" + ", ".join(per_kind) + "]"
            if "gradual_type_accuracy" in res:
                t = res["gradual_type_accuracy"]
                totals["typed"][0] += t["correct"]
                totals["typed"][1] += t["n"]
                line += f"  typed {t['correct']}/{t['n']}"
            if a.scenes:
                sres = score.score_scenes(gt, base + "_scenes.txt", 5)
                b = sres["boundaries"]
                for i, key in enumerate(("tp", "fp", "fn")):
                    totals["scenes"][i] += b[key]
                line += (f"  scenes P={b['precision']:.2f} R={b['recall']:.2f}"
                         f" ({sres['predicted_scenes']}/{sres['true_scenes']})")
            print(line, flush=True)

        def pr(tp, fp, fn):
            p = tp / (tp + fp) if tp + fp else 1.0
            r = tp / (tp + fn) if tp + fn else 1.0
            return f"P={p:.3f} R={r:.3f} (tp={tp} fp={fp} fn={fn})"

        print("overall cut     " + pr(*totals["cut"]))
        print("overall gradual " + pr(*totals["gradual"]))
        print("gradual recall per kind: " + ", ".join(
            f"{k} {h}/{n}" for k, (h, n) in kind_totals.items() if n))
        if totals["typed"][1]:
            print(f"typed right: {totals['typed'][0]}/{totals['typed'][1]} (" + ", ".join(
                f"{k} {r}/{n}" for k, (r, n) in typed_totals.items() if n) + ")")
        if a.scenes:
            print("overall scenes  " + pr(*totals["scenes"]))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""vseg - find the shots, transitions and scenes of a video

SYNOPSIS
    import vseg
    result = vseg.analyse("clip.mp4")                  # as: vseg --trans_type clip.mp4
    result = vseg.analyse("clip.mp4", scenes=False)    # as: vseg --trans_type --shots clip.mp4
    result = vseg.read("clip.mp4")                     # the results written before

DESCRIPTION
    analyse() runs what the vseg command runs, with the same options: it decodes the video,
    finds the boundaries between its shots (abrupt cuts and gradual transitions), tells for
    every gradual transition whether it is a dissolve or a wipe, groups consecutive shots into
    scenes, and writes the same files beside the video, byte for byte, as the command line
    would. It returns a Result: the video's facts, its shots and scenes, and the similarity of
    every pair of consecutive frames as a numpy array.

    read() reads the results that an earlier run left beside a video, as vseg-export does.

    The analysis runs on threads of its own without the GIL, so other Python threads go on
    meanwhile; one analysis runs at a time in a process, and a second waits for the first.
    Ctrl-C stops it with KeyboardInterrupt; every result file is then as it was or complete.

OPTIONS OF analyse()
    trans_type=True   the shots list carries the type of each shot's closing transition
                      (vseg --trans_type); False leaves the column out
    scenes=True       the scene stage runs too; False is vseg --shots
    kf_shot=False     three JPEG keyframes of every shot (vseg --kf_shot)
    kf_scene=False    the keyframes of every scene (vseg --kf_scene)
    kf_num=3          accepted like vseg -n; every shot always gets three keyframes
    kf_path=None      the folder in which the shot keyframe folder is made (vseg -p)
    progress=None     None: nothing is shown; True: vseg's progress line on standard error;
                      a callable: progress(stage, done, total), called on the calling thread

OUTPUT FILES
    Beside the video, named after its path less the extension (clip.mp4 gives clip):
    clip_shots.txt, clip_shots.srt, and with scenes clip_scenes.txt, clip_scenes.srt; with
    kf_shot the folder clip_Shot_Keyframes/ (under kf_path when given), with kf_scene the
    folder clip_Scene_Keyframes/. `man vseg` describes their lines.

RESULT
    result.video             Video: path, name, fps (fractions.Fraction), frame_count,
                             width, height, duration (seconds)
    result.shots             list of Shot: number, first, last (frames from 1, both
                             included), keyframes, transition ('cut', 'dissolve', 'wipe' or
                             None), scene, start, end (seconds), start_timecode, end_timecode
    result.scenes            list of Scene: number, first, last, first_shot, last_shot,
                             keyframes, start, end, start_timecode, end_timecode
    result.frame_similarity  numpy float32 array of shape (frame_count - 1, 5), columns as
                             vseg.SIMILARITY_COLUMNS; row p compares frames p + 1 and p + 2;
                             None for read()
    result.to_json()         the JSON document of vseg-export --json
    result.to_dataframe()    the shots as a pandas DataFrame (needs pandas)

EXCEPTIONS
    vseg.Error          base class; the message is the cause line that vseg prints after
                        "vseg: " on standard error, one line per failure
    vseg.VideoError     the video cannot be read (vseg prints "Can not load video file")
    vseg.OutputError    a result file, image or folder cannot be written
    vseg.ResultsError   the result files are missing or do not match the video (read())

ENVIRONMENT
    OMP_NUM_THREADS     as for vseg: caps the worker count of the frame-pair analysis,
                        which decides the results together with the frame count

EXAMPLE
    import vseg
    result = vseg.analyse("clip.mp4")
    for shot in result.shots:
        print(shot.number, shot.first, shot.last, shot.transition)
    cuts = result.frame_similarity[:, 4] < 0.03   # combined similarity of each pair

SEE ALSO
    vseg(1), vseg-export(1)
"""

from vseg._vseg import (
    SIMILARITY_COLUMNS,
    Error,
    Result,
    ResultsError,
    OutputError,
    Scene,
    Shot,
    Video,
    VideoError,
    analyse,
    read,
)

__all__ = [
    "analyse",
    "read",
    "Result",
    "Video",
    "Shot",
    "Scene",
    "SIMILARITY_COLUMNS",
    "Error",
    "VideoError",
    "OutputError",
    "ResultsError",
]

# help() and tracebacks name the public module, not its native part.
for _name in __all__:
    _item = globals()[_name]
    if isinstance(_item, type):
        _item.__module__ = __name__
del _name, _item

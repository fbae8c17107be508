// The plan of a split: which ffmpeg runs make which pieces, and with which arguments. Pure: no
// file is read or written here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export/video_facts.h"

// A piece to write: shot or scene `number`, 0-based positions [start, end) of the video; empty
// when a stream copy moved both of its ends to the same key frame.
struct split_piece {
    int number;
    int start;
    int end;
};

// One ffmpeg run: pieces [first, first + count) of the non-empty pieces, from an input whose
// first frame is the video's position input_start. Every run counts frames from its input's
// first frame, never times, so that its cuts are exact. A re-encoding run decodes the video
// from its first frame and skips to its first piece by count; a stream copy run past the first
// copies on from the rest that the run before it left (rest_start). The last run of a stream
// copy that ends before the video does leaves a rest too, which no run takes.
struct split_run {
    int input_run;  // -1: the video; else the run whose rest is the input
    int input_start;
    std::size_t first;
    std::size_t count;
    int rest_start;  // where the rest after the run's pieces starts; -1: none
};

// The runs for the non-empty pieces of a video of frame_count frames, at most pieces_per_run
// pieces each (at least 1).
std::vector<split_run> plan_split(const std::vector<split_piece>& pieces,
                                  bool stream_copy,
                                  std::size_t pieces_per_run,
                                  int frame_count);

// Moves every cut to the key frame nearest it, the only place where a stream copy can cut: each
// piece's start, and the last piece's end when it lies before frame_count, the end of the video
// (never to position 0). Keys are in increasing order of position, the first at 0.
void snap_to_key_frames(std::vector<split_piece>& pieces,
                        const std::vector<key_frame>& keys,
                        int frame_count);

// The encoder settings that give exact pieces in the container of the extension.
std::vector<std::string> default_encoder(const std::string& ext);

struct run_paths {
    std::string input;          // the video, or the rest of the run before
    std::string output_prefix;  // the run's segments are prefix + index + "." + ext
    std::string ext;
};

// The ffmpeg arguments of one run of the plan. A stream copy cuts by the key packets of `keys`
// (those its pieces were snapped to); a re-encode needs none.
std::vector<std::string> run_arguments(const split_run& run,
                                       const std::vector<split_piece>& pieces,
                                       const video_facts& video,
                                       const std::vector<key_frame>& keys,
                                       const run_paths& paths,
                                       bool stream_copy,
                                       const std::vector<std::string>& encoder);

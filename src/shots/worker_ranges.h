// How the shot stage splits the frame-pair analysis over its workers: the working scale, the
// team size, the contiguous frame ranges, and the repair of the pairs at the seams between them.
#pragma once

#include <string>
#include <vector>

#include "common/video.h"
#include "shots/shot_records.h"

struct working_scale {
    bool resize;   // true when frames are analysed reduced
    double scale;  // factor for both dimensions, 512 / width when resize, else 1.0
};

// Frames wider than 600 pixels are analysed 512 pixels wide.
working_scale decide_working_scale(double width);

// The default team size of the OpenMP runtime, learnt from a parallel region of its own.
int default_team_size();

// At most four workers, and every range must hold two frames so that each seam has a measured
// pair on both sides: min(team_size, 4, max(1, frame_count / 2)).
int worker_count(int team_size, int frame_count);

// Range i is [chunk*i, chunk*(i+1)) with chunk = frame_count / workers; the last range ends at
// frame_count and so takes the frames left over by the division.
std::vector<frame_range> worker_ranges(int frame_count, int workers);

// Fills each seam pair b-1 (b = chunk*i, i = 1..workers-1), which no worker measures, with the
// field-wise mean of pairs b-2 and b.
void repair_seams(std::vector<frame_similarity>& similarity, int frame_count, int workers);

// Measures every pair of frames 1..frame_count over the ranges of
// worker_count(default_team_size(), frame_count) workers, from one decode of the video, and
// repairs the seams; returns that worker count. The caller sizes similarity to frame_count - 1
// records; transient_pairs collects the transient drops. Records the decode's time stamps in
// `timeline` unless it is null.
int analyse_frame_pairs(const std::string& video_path,
                        int frame_count,
                        const working_scale& working,
                        std::vector<frame_similarity>& similarity,
                        std::vector<int>& transient_pairs,
                        video_timeline* timeline = nullptr);

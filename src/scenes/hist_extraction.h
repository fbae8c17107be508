// Colour descriptors of the shot keyframes: 48-bin hue, saturation and value histograms, each
// scaled to sum 1, laid end to end as one row of 144 floats per keyframe.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "shots/shot_records.h"
#include "video/video_source.h"

// What a pass before the scene stage read at one of its keyframe positions: the descriptor row
// and, for a run that writes scene keyframes, the frame encoded as their image while
// kept_images_bytes leaves room, so that the scene stage need not read it again.
struct keyframe_read {
    cv::Mat descriptor;
    std::vector<uchar> image;  // empty where not kept
};

struct keyframes_read {
    std::map<int, keyframe_read> at;  // by 0-based stream position
    bool keep_images = false;
    std::atomic<std::size_t> image_bytes{0};  // of the images kept
};

// Keeps `frame` as the image of `read`, an entry of `keyframes`, where that keeps images and the
// budget leaves room. Safe on several threads at once for distinct entries.
void keep_image(const cv::Mat& frame, keyframes_read& keyframes, keyframe_read& read);

// Reads the keyframe positions back from base + "_shots.txt" (the first five numbers of each
// line) and decodes those frames again. Returns a matrix of CV_32F rows of 144 columns, one per
// keyframe (row 3s + k - 1 for keyframe k of shot s); a position without a frame gives zeros.
cv::Mat hist_extraction(std::string video_path);

// The same on a video the run has opened, whose reads work from its timeline. Rows already in
// `read` (by position, as the shot keyframe pass made them) are not read again; the frames this
// pass reads go into it as images where it keeps images. With `shots_list`, the bytes the shot
// stage wrote, a file that holds anything else is named on standard error and gives an empty
// matrix (the shot stage's list always has a shot, so a good result never is).
cv::Mat hist_extraction(const video_source& video,
                        keyframes_read* read = nullptr,
                        const std::string* shots_list = nullptr);

// The same with the keyframes read by up to `readers` readers in parallel (frames_at); the rows
// do not depend on it.
cv::Mat hist_extraction(const video_source& video,
                        int readers,
                        keyframes_read* read = nullptr,
                        const std::string* shots_list = nullptr);

// The positions whose descriptors the scene stage reads for the first shot_count shots, in the
// order of its rows.
std::vector<int> descriptor_positions(const std::vector<shot_record>& shots, int shot_count);

// The descriptor of one decoded 8-bit BGR frame as a 1 x 144 CV_32F row: hue over 0..180,
// saturation and value over 0..255 (a value of 255 falls in no bin), each histogram scaled to
// sum 1 and left at zero when no pixel was counted. A frame of another type gives zeros.
cv::Mat keyframe_descriptor(const cv::Mat& frame);

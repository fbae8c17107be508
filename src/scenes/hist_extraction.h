// Colour descriptors of the shot keyframes: 48-bin hue, saturation and value histograms, each
// scaled to sum 1, laid end to end as one row of 144 floats per keyframe.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "video/video_source.h"

// Reads the keyframe positions back from base + "_shots.txt" (the first five numbers of each
// line) and decodes those frames again. Returns a matrix of CV_32F rows of 144 columns, one per
// keyframe (row 3s + k - 1 for keyframe k of shot s); a position without a frame gives zeros.
cv::Mat hist_extraction(std::string video_path);

// The same on a video the run has opened, whose reads work from its timeline. With
// `shots_list`, the bytes the shot stage wrote, a file that holds anything else is named on
// standard error and gives an empty matrix (the shot stage's list always has a shot, so a good
// result never is).
cv::Mat hist_extraction(const video_source& video, const std::string* shots_list = nullptr);

// The same with the keyframes read by `readers` readers in parallel, each over a contiguous part
// of the list; the rows do not depend on it.
cv::Mat hist_extraction(const video_source& video,
                        int readers,
                        const std::string* shots_list = nullptr);

// The readers for a machine of `cpus` processors: 1 to 4.
int descriptor_readers(int cpus);

// The descriptor of one decoded 8-bit BGR frame as a 1 x 144 CV_32F row: hue over 0..180,
// saturation and value over 0..255 (a value of 255 falls in no bin), each histogram scaled to
// sum 1 and left at zero when no pixel was counted. A frame of another type gives zeros.
cv::Mat keyframe_descriptor(const cv::Mat& frame);

// Colour descriptors of the shot keyframes: 48-bin hue, saturation and value histograms, each
// scaled to sum 1, laid end to end as one row of 144 floats per keyframe.
#pragma once

#include <opencv2/core.hpp>
#include <string>

// Reads the keyframe positions back from base + "_shots.txt" (the first five numbers of each
// line) and decodes those frames again. Returns a matrix of CV_32F rows of 144 columns, one per
// keyframe (row 3s + k - 1 for keyframe k of shot s); a position without a frame gives zeros.
cv::Mat hist_extraction(std::string video_path);

// Small synthetic videos for the tests: textured pictures (so that ORB finds keypoints) that
// change at known frames.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A textured picture, different for every seed, width x height, 8-bit BGR.
cv::Mat textured_picture(int seed, int width, int height);

// A flat picture of one BGR colour.
cv::Mat flat_picture(const cv::Scalar& bgr, int width, int height);

// Writes the frames as an MJPG AVI; returns false when the writer could not open the file.
bool write_video(const std::string& path,
                 const std::vector<cv::Mat>& frames,
                 double fps = 25.0,
                 const std::string& fourcc = "MJPG");

// A video of shots: shot i shows textured_picture(seeds[i]) for lengths[i] frames, with a slight
// pan so that consecutive frames are alike but not identical.
std::vector<cv::Mat> shot_frames(const std::vector<int>& seeds,
                                 const std::vector<int>& lengths,
                                 int width = 320,
                                 int height = 240);

// Runs a shell command (for ffmpeg fixtures); returns its exit status.
int run_command(const std::string& command);

// Quotes a text for the shell.
std::string shell_quote(const std::string& text);

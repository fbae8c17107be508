// The tests' videos: textured pictures (so that ORB finds keypoints) that change at known frames,
// written by cv::VideoWriter, and test pictures of ffmpeg's, read back by ffprobe.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "support/tool_run.h"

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

// OpenCV's own capture of the file, which the tool's reads must match; FFmpeg's complaints about
// damaged packets stay off stderr.
cv::VideoCapture opencv_capture(const std::string& path);

// Whether ffmpeg runs here; tests that need it skip without it.
bool have_ffmpeg();

// ffprobe's standard output for the arguments (after "-v error").
std::string probe(const std::vector<std::string>& arguments);

// The frames ffprobe decodes in the first video stream.
int frames_in(const std::string& path);

// ffmpeg's moving test picture (testsrc2, with a running frame counter) of `size` at `rate`, its
// first `frames` frames written to path with `settings` (codec, filters, container).
tool_run ffmpeg_picture(const std::string& path,
                        int frames,
                        const std::vector<std::string>& settings,
                        const std::string& size = "160x120",
                        const std::string& rate = "25");

// A lavfi test picture of 160x120 (`size` otherwise) for `frames` frames at `rate`, with a sine
// tone as long when `audio` names its codec; `codec` gives the video codec and its settings.
void make_video(const std::string& path,
                int frames,
                const std::string& rate,
                const std::vector<std::string>& codec,
                const std::string& audio = "",
                const std::string& size = "160x120");

// The video codec settings of most H.264 fixtures.
extern const std::vector<std::string> h264;

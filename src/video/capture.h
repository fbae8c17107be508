// OpenCV's capture, which only src/video opens: for the probe, and as the fallback of the frame
// stream and of frame_reader where the libav decoder cannot give a frame as the capture would.
#pragma once

#include <opencv2/videoio.hpp>
#include <string>

// Opens a capture with the FFmpeg backend and keeps FFmpeg's own decoder complaints off stderr.
cv::VideoCapture open_video(const std::string& path);

// The container's frame count as an int; false when it is not a number or outside the int range.
bool read_frame_count(const cv::VideoCapture& capture, int& frame_count);

// The frame count the tool works with for the video at path whose container announces
// `announced` frames: the announced count, truncated, unless the file cannot hold it (not a
// number, 0 or less, beyond the int range, or more frames than the file has bytes, as in a
// damaged header); then the frames a capture decodes from the first one up to its first failed
// grab. 0 when no frame decodes.
int usable_frame_count(const std::string& path, double announced);

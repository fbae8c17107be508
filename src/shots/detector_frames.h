// The frames that the dissolve and wipe detectors look at: grey, and at most 512 pixels wide.
#pragma once

#include <opencv2/core.hpp>

#include "common/video.h"

// The working size of a video as the detectors compute it. The scaled width and height are
// truncated, while the image library rounds the size of a scaled frame, so a scaled frame can be
// one pixel larger than scaled_width x scaled_height (644 wide gives 511 here, 512 in the frame).
struct detector_geometry {
    int width;          // as the capture reports it, truncated
    int height;         // likewise
    bool scaled;        // width > 600
    double scale;       // 512.0 / width when scaled, else 1
    int scaled_width;   // (int)(width * scale)
    int scaled_height;  // (int)(height * scale)
};

detector_geometry detector_geometry_of(int width, int height);
detector_geometry detector_geometry_of(const frame_reader& capture);

// Reads the run's next frame (the one at `first` for the run's first read) as a grey image,
// scaled when the geometry says so; false, and an empty image, when there is no frame.
bool read_detector_frame(frame_reader& capture,
                         bool first_read,
                         int first,
                         const detector_geometry& geometry,
                         cv::Mat& grey);

#include "shots/detector_frames.h"

#include <opencv2/imgproc.hpp>

namespace {

constexpr int widest_unscaled = 600;
constexpr double scaled_width_target = 512.0;

}  // namespace

detector_geometry detector_geometry_of(int width, int height) {
    detector_geometry g{};
    g.width = width;
    g.height = height;
    g.scaled = width > widest_unscaled;
    g.scale = g.scaled ? scaled_width_target / width : 1.0;
    g.scaled_width = static_cast<int>(width * g.scale);
    g.scaled_height = static_cast<int>(height * g.scale);
    return g;
}

detector_geometry detector_geometry_of(const frame_reader& capture) {
    return detector_geometry_of(static_cast<int>(capture.property(cv::CAP_PROP_FRAME_WIDTH)),
                                static_cast<int>(capture.property(cv::CAP_PROP_FRAME_HEIGHT)));
}

bool read_detector_frame(frame_reader& capture,
                         bool first_read,
                         int first,
                         const detector_geometry& geometry,
                         cv::Mat& grey) {
    cv::Mat frame;
    const bool read = first_read ? capture.read_at(first, frame) : capture.read_next(frame);
    if (!read || frame.empty()) {
        grey.release();
        return false;
    }
    if (geometry.scaled) {
        cv::Mat scaled;
        cv::resize(frame, scaled, cv::Size(), geometry.scale, geometry.scale, cv::INTER_LINEAR);
        frame = scaled;
    }
    // RGB to grey applied to the BGR frame on purpose: the thresholds were set on these levels.
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    return true;
}

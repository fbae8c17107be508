#include "scenes/hist_extraction.h"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/naming.h"
#include "common/text_matrix.h"
#include "common/video.h"

namespace {

constexpr int bins = 48;
constexpr int channels = 3;
constexpr int descriptor_columns = bins * channels;
constexpr int first_keyframe_column = 2;  // of a shots list row
constexpr int keyframes_per_shot = 3;

}  // namespace

cv::Mat keyframe_descriptor(const cv::Mat& frame) {
    cv::Mat descriptor = cv::Mat::zeros(1, descriptor_columns, CV_32F);
    if (frame.empty() || frame.type() != CV_8UC3) {
        return descriptor;
    }
    cv::Mat hsv;
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    // The upper bounds are exclusive: hue runs 0..179, and a saturation or value of 255 is
    // counted in no bin.
    const float hue_range[] = {0, 180};
    const float level_range[] = {0, 255};
    const float* ranges[channels] = {hue_range, level_range, level_range};
    const int channel[] = {0};
    const int size[] = {bins};
    for (int c = 0; c < channels; ++c) {
        cv::Mat hist;
        const float* range[] = {ranges[c]};
        cv::calcHist(&planes[static_cast<std::size_t>(c)], 1, channel, cv::Mat(), hist, 1, size,
                     range, /*uniform=*/true, /*accumulate=*/false);
        // NORM_L1 leaves an empty histogram at zero, where dividing by the sum would give NaN.
        cv::normalize(hist, hist, 1.0, 0, cv::NORM_L1);
        for (int j = 0; j < bins; ++j) {
            descriptor.at<float>(0, c * bins + j) = hist.at<float>(j);
        }
    }
    return descriptor;
}

cv::Mat hist_extraction(std::string video_path, const video_timeline* timeline) {
    frame_reader reader(video_path, timeline);
    const std::vector<shot_row> shots = read_shots_list(cut_ext2(video_path) + "_shots.txt");
    cv::Mat descriptors = cv::Mat::zeros(static_cast<int>(shots.size()) * keyframes_per_shot,
                                         descriptor_columns, CV_32F);
    cv::Mat frame;
    int row = 0;
    for (const shot_row& shot : shots) {
        for (int k = 0; k < keyframes_per_shot; ++k, ++row) {
            // The number is the 0-based position itself: the frame after the numbered one.
            const int position =
                frame_of(shot[static_cast<std::size_t>(first_keyframe_column + k)]);
            if (reader.read_at(position, frame)) {
                keyframe_descriptor(frame).copyTo(descriptors.row(row));
            }
        }
    }
    return descriptors;
}

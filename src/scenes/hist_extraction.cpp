#include "scenes/hist_extraction.h"

#include <algorithm>
#include <future>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/console.h"
#include "common/naming.h"
#include "common/run_stop.h"
#include "common/task_pool.h"
#include "common/text_matrix.h"
#include "scenes/scene_records.h"
#include "video/frame_reader.h"

namespace {

// Every capture decodes on several threads of its own; a few captures in parallel keep a machine
// busy without crowding it.
constexpr int cpus_per_reader = 4;
constexpr int max_readers = 4;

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
    const float* ranges[histogram_channels] = {hue_range, level_range, level_range};
    const int channel[] = {0};
    const int size[] = {histogram_bins};
    for (int c = 0; c < histogram_channels; ++c) {
        cv::Mat hist;
        const float* range[] = {ranges[c]};
        cv::calcHist(&planes[static_cast<std::size_t>(c)], 1, channel, cv::Mat(), hist, 1, size,
                     range, /*uniform=*/true, /*accumulate=*/false);
        // NORM_L1 leaves an empty histogram at zero, where dividing by the sum would give NaN.
        cv::normalize(hist, hist, 1.0, 0, cv::NORM_L1);
        for (int j = 0; j < histogram_bins; ++j) {
            descriptor.at<float>(0, c * histogram_bins + j) = hist.at<float>(j);
        }
    }
    return descriptor;
}

cv::Mat hist_extraction(std::string video_path) {
    const video_source video(video_path);
    return hist_extraction(video);
}

cv::Mat hist_extraction(const video_source& video, const std::string* shots_list) {
    return hist_extraction(video,
                           readers_at_once(video.frame_pixels(), descriptor_readers(usable_cpus())),
                           shots_list);
}

int descriptor_readers(int cpus) { return std::clamp(cpus / cpus_per_reader, 1, max_readers); }

cv::Mat hist_extraction(const video_source& video, int readers, const std::string* shots_list) {
    const std::string list_path = cut_ext2(video.path()) + "_shots.txt";
    std::vector<shot_row> shots;
    if (shots_list == nullptr) {
        shots = read_shots_list(list_path);
    } else if (!read_own_shots_list(list_path, *shots_list, shots)) {
        return cv::Mat();
    }
    std::vector<int> positions;
    for (const shot_row& shot : shots) {
        for (int k = 0; k < keyframes_per_shot; ++k) {
            // The number is the 0-based position itself: the frame after the numbered one.
            positions.push_back(
                frame_of(shot[static_cast<std::size_t>(first_keyframe_column + k)]));
        }
    }
    const int rows = static_cast<int>(positions.size());
    cv::Mat descriptors = cv::Mat::zeros(rows, descriptor_columns, CV_32F);
    // Each row depends on its frame alone, so readers over contiguous parts of the list, each in
    // one forward pass, give the rows one reader would.
    const int parts = std::clamp(readers, 1, std::max(rows, 1));
    progress_stage progress("descriptors", rows, "keyframes");
    const auto read_part = [&](int part) {
        frame_reader reader(video);
        cv::Mat frame;
        for (int row = rows * part / parts; row < rows * (part + 1) / parts; ++row) {
            stop_if_requested();
            if (reader.read_at(positions[static_cast<std::size_t>(row)], frame)) {
                keyframe_descriptor(frame).copyTo(descriptors.row(row));
            }
            progress.advance();
        }
    };
    task_pool pool(parts > 1 ? parts : 0);
    std::vector<std::future<void>> done;
    for (int part = 0; part < parts; ++part) {
        done.push_back(pool.submit([&read_part, part] { read_part(part); }));
    }
    for (std::future<void>& part : done) {
        part.get();
    }
    return descriptors;
}

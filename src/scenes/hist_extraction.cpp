#include "scenes/hist_extraction.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/console.h"
#include "common/naming.h"
#include "common/run_stop.h"
#include "common/text_matrix.h"
#include "scenes/scene_records.h"
#include "video/frames_at.h"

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

cv::Mat hist_extraction(const video_source& video,
                        const keyframe_descriptors* known,
                        const std::string* shots_list) {
    return hist_extraction(video, pass_readers(video), known, shots_list);
}

std::vector<int> descriptor_positions(const std::vector<shot_record>& shots, int shot_count) {
    std::vector<int> positions;
    const int count = std::clamp(shot_count, 0, static_cast<int>(shots.size()));
    for (int s = 0; s < count; ++s) {
        const shot_record& shot = shots[static_cast<std::size_t>(s)];
        // The number is the 0-based position itself: the frame after the numbered one.
        positions.insert(positions.end(), {shot.keyframe_1, shot.keyframe_2, shot.keyframe_3});
    }
    return positions;
}

cv::Mat hist_extraction(const video_source& video,
                        int readers,
                        const keyframe_descriptors* known,
                        const std::string* shots_list) {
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
            positions.push_back(
                frame_of(shot[static_cast<std::size_t>(first_keyframe_column + k)]));
        }
    }
    const int rows = static_cast<int>(positions.size());
    cv::Mat descriptors = cv::Mat::zeros(rows, descriptor_columns, CV_32F);
    progress_stage progress("descriptors", rows, "keyframes");
    // The rows still to read, by position: each depends on its frame alone, so readers over
    // contiguous parts of them give the rows one reader would.
    std::vector<int> unread;
    for (int row = 0; row < rows; ++row) {
        const int position = positions[static_cast<std::size_t>(row)];
        if (known != nullptr && known->count(position) != 0) {
            known->at(position).copyTo(descriptors.row(row));
            progress.advance();
        } else {
            unread.push_back(row);
        }
    }
    std::stable_sort(unread.begin(), unread.end(), [&](int a, int b) {
        return positions[static_cast<std::size_t>(a)] < positions[static_cast<std::size_t>(b)];
    });
    std::vector<int> unread_positions;
    for (const int row : unread) {
        unread_positions.push_back(positions[static_cast<std::size_t>(row)]);
    }
    frames_at(video, unread_positions, readers, [&](std::size_t i, cv::Mat frame) {
        stop_if_requested();
        keyframe_descriptor(frame).copyTo(descriptors.row(unread[i]));
        progress.advance();
    });
    return descriptors;
}

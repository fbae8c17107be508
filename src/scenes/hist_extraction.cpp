#include "scenes/hist_extraction.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/console.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "common/run_stop.h"
#include "common/text_matrix.h"
#include "keyframes/image_writer.h"
#include "scenes/scene_records.h"
#include "video/frames_at.h"
#include "video/memory_budgets.h"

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

void keep_image(const cv::Mat& frame, keyframes_read& keyframes, keyframe_read& read) {
    if (!keyframes.keep_images || frame.empty() ||
        static_cast<double>(keyframes.image_bytes.load()) >= kept_images_bytes) {
        return;
    }
    std::vector<uchar> image;
    std::string cause;
    if (!encode_jpeg(frame, image, cause)) {
        return;  // the scene stage reads the frame again and names the failure
    }
    const std::size_t bytes = image.size();
    if (static_cast<double>(keyframes.image_bytes.fetch_add(bytes) + bytes) > kept_images_bytes) {
        keyframes.image_bytes -= bytes;
        return;
    }
    read.image = std::move(image);
}

cv::Mat hist_extraction(std::string video_path) {
    const video_source video(video_path);
    return hist_extraction(video);
}

cv::Mat hist_extraction(const video_source& video,
                        keyframes_read* read,
                        const std::string* shots_list) {
    return hist_extraction(video, pass_readers(video), read, shots_list);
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
                        keyframes_read* read,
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
        if (read != nullptr && read->at.count(position) != 0) {
            read->at.at(position).descriptor.copyTo(descriptors.row(row));
            progress.advance();
        } else {
            unread.push_back(row);
        }
    }
    std::stable_sort(unread.begin(), unread.end(), [&](int a, int b) {
        return positions[static_cast<std::size_t>(a)] < positions[static_cast<std::size_t>(b)];
    });
    std::vector<int> unread_positions;
    // The first row of each position keeps its image, made before the pass so that the tasks
    // only fill their own entries.
    std::vector<keyframe_read*> keeping(unread.size(), nullptr);
    for (std::size_t i = 0; i < unread.size(); ++i) {
        const int position = positions[static_cast<std::size_t>(unread[i])];
        if (read != nullptr && read->keep_images &&
            (i == 0 || position != unread_positions.back())) {
            keeping[i] = &read->at[position];
        }
        unread_positions.push_back(position);
    }
    image_writer pool;
    frames_at(video, unread_positions, readers, [&](std::size_t i, cv::Mat frame) {
        stop_if_requested();
        cv::Mat row = descriptors.row(unread[i]);
        keyframe_read* kept = keeping[i];
        pool.run(frame, [row, kept, read](const cv::Mat& picture) mutable {
            keyframe_descriptor(picture).copyTo(row);
            if (kept != nullptr) {
                kept->descriptor = row.clone();
                keep_image(picture, *read, *kept);
            }
        });
        progress.advance();
    });
    pool.wait();
    return descriptors;
}

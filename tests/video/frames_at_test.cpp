/*
 * Checks how many readers a processor count gives, and that reading chosen frames in parallel
 * matches a plain sequential decode. The second test decodes a generated 60-frame clip once as the
 * reference, then requests the same position list with several reader counts. Its callback tallies
 * deliveries and compares pixels, and the totals are checked after each call returns.
 */
#include "video/frames_at.h"

#include <gtest/gtest.h>

#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

TEST(pass_readers, one_per_processor_up_to_three) {
    const struct {
        int cpus;
        int readers;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {15, 3}, {64, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(pass_readers(c.cpus), c.readers) << c.cpus;
    }
}

// Every position is handed over once, as the sequential decode's frame, whatever the readers: the
// pieces they take apart split at key frames, and each reader's positions still increase.
TEST(frames_at, every_position_once_and_exact_whatever_the_readers) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.mp4");
    ASSERT_EQ(
        ffmpeg_picture(path, 60, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "10"}).status, 0);
    std::vector<cv::Mat> sequential;
    cv::VideoCapture capture = opencv_capture(path);
    for (cv::Mat frame; capture.read(frame);) {
        // Copying a cv::Mat shares its pixels, so without the clone a later read could overwrite
        // frames already stored.
        sequential.push_back(frame.clone());
    }
    ASSERT_EQ(sequential.size(), 60u);
    // Repeated positions, both sides of key frames, several in one GOP, and past the end.
    const std::vector<int> positions = {0, 0, 3, 9, 10, 10, 11, 25, 29, 30, 31, 47, 59, 60, 75};
    const video_source video(path);
    // 20 readers outnumber the 15 positions, so some can have nothing to do.
    for (const int readers : {1, 2, 3, 7, 20}) {
        std::vector<int> taken(positions.size(), 0);
        std::map<std::thread::id, std::size_t> last_of_thread;
        bool increasing = true;
        frames_at(video, positions, readers, [&](std::size_t i, cv::Mat frame) {
            ++taken[i];
            const auto last = last_of_thread.find(std::this_thread::get_id());
            // Compares list indices, not positions: the repeated 0 at indices 0 and 1 still counts
            // as increasing.
            increasing = increasing && (last == last_of_thread.end() || last->second < i);
            last_of_thread[std::this_thread::get_id()] = i;
            const int position = positions[i];
            // Positions 60 and 75 must arrive as empty frames; returning here also keeps them from
            // indexing past the reference.
            if (position >= 60) {
                EXPECT_TRUE(frame.empty()) << readers << " readers, at " << position;
                return;
            }
            // A failed assertion leaves only this callback, before cv::norm would throw on
            // mismatched sizes.
            ASSERT_EQ(frame.size(), sequential[position].size());
            EXPECT_EQ(cv::norm(frame, sequential[position], cv::NORM_INF), 0)
                << readers << " readers, at " << position;
        });
        EXPECT_EQ(taken, std::vector<int>(positions.size(), 1)) << readers << " readers";
        EXPECT_TRUE(increasing) << readers << " readers";
        EXPECT_LE(last_of_thread.size(), static_cast<std::size_t>(readers));
    }
}

// End-to-end: gradual transitions made by the test come out of the tool with their types.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

constexpr int width = 320;
constexpr int height = 240;
constexpr int frame_total = 100;
constexpr int transition_start = 40;  // 0-based position of the first mixed frame
constexpr int transition_length = 20;

// Two textured shots panning one pixel a frame, cross-faded over transition_length frames.
std::vector<cv::Mat> dissolve_frames() {
    // The 64 extra columns are room for the pan: the offset is at most 63, and 63 + 320 = 383
    // stays within 384.
    const cv::Mat first = textured_picture(1, width + 64, height);
    const cv::Mat second = textured_picture(2, width + 64, height);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < frame_total; ++i) {
        const cv::Rect view(i % 64, 0, width, height);
        // The share of the second shot: 0 up to position 40, 0.5 at 50, and 1 from 60 on. The
        // clamp keeps the frames outside the transition pure.
        const double t =
            std::clamp((i - transition_start) / static_cast<double>(transition_length), 0.0, 1.0);
        // Declared inside the loop so that each frame gets its own pixels. Copies of a cv::Mat
        // share their data, and one reused matrix would make all the stored frames alike.
        cv::Mat frame;
        cv::addWeighted(first(view), 1 - t, second(view), t, 0, frame);
        frames.push_back(frame);
    }
    return frames;
}

// Two still shots of different tints; the second uncovers the first from the left edge.
std::vector<cv::Mat> wipe_frames() {
    cv::Mat first = textured_picture(1, width, height);
    cv::Mat second = textured_picture(2, width, height);
    // Mixes 40% of the texture with 60% of one flat colour, bluish here and reddish for the second
    // picture (the channel order is blue, green, red).
    cv::addWeighted(first, 0.4, cv::Mat(first.size(), first.type(), cv::Scalar(200, 120, 20)), 0.6,
                    0, first);
    cv::addWeighted(second, 0.4, cv::Mat(second.size(), second.type(), cv::Scalar(20, 40, 220)),
                    0.6, 0, second);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < frame_total; ++i) {
        const double t =
            std::clamp((i - transition_start) / static_cast<double>(transition_length), 0.0, 1.0);
        // A deep copy, since the paste below would otherwise change first itself and all the
        // frames that share it.
        cv::Mat frame = first.clone();
        // The number of columns already uncovered: 0 up to position 40, 160 at 50, and the full
        // 320 from 60 on.
        const int edge = static_cast<int>(t * width);
        if (edge > 0) {
            second(cv::Rect(0, 0, edge, height)).copyTo(frame(cv::Rect(0, 0, edge, height)));
        }
        frames.push_back(frame);
    }
    return frames;
}

// Holds a function and not the frames, so a clip is built only when its turn comes.
struct typed_case {
    const char* name;
    std::vector<cv::Mat> (*frames)();
    int expected_type;
};

}  // namespace

TEST(transition_types, dissolve_and_wipe_are_typed_in_the_sixth_column) {
    const typed_case cases[] = {
        {"dissolve", dissolve_frames, 1},
        {"wipe", wipe_frames, 2},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file(std::string(c.name) + ".avi");
        ASSERT_TRUE(write_video(video, c.frames())) << c.name;
        // The type must be the same with one worker and with four. Both runs write to the same
        // folder, so the second list replaces the first.
        for (const char* workers : {"1", "4"}) {
            program_options in_folder;
            in_folder.folder = dir.path();
            const tool_run run = run_program({"env", std::string("OMP_NUM_THREADS=") + workers,
                                              VSEG_BINARY, "--shots", "--trans_type", video},
                                             in_folder);
            ASSERT_EQ(run.status, 0) << c.name << "\n" << run.err;
            const std::string list = read_file(dir.file(std::string(c.name) + "_shots.txt"));
            std::vector<std::vector<int>> rows;
            std::istringstream lines(list);
            // Reads each line into a row of integers, however many columns it has, so that the
            // column count can be checked too.
            for (std::string line; std::getline(lines, line);) {
                std::istringstream numbers(line);
                rows.emplace_back(std::istream_iterator<int>(numbers),
                                  std::istream_iterator<int>());
            }
            // Exactly two shots: the transition was neither missed nor split into shots of its
            // own. An ASSERT, as the rows are indexed below.
            ASSERT_EQ(rows.size(), 2u) << c.name << " with " << workers << " workers:\n" << list;
            ASSERT_EQ(rows[0].size(), 6u) << c.name;
            EXPECT_EQ(rows[0][5], c.expected_type) << c.name << " with " << workers << " workers";
            EXPECT_EQ(rows[1][5], 0) << c.name << ": the last shot ends the video";
            // The boundary lies inside the transition (frames 41..60).
            EXPECT_GE(rows[0][1], transition_start) << c.name;
            EXPECT_LE(rows[0][1], transition_start + transition_length) << c.name;
        }
    }
}

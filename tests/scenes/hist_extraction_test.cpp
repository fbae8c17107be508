#include "scenes/hist_extraction.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "video/frame_reader.h"
#include "video/memory_budgets.h"

namespace {

constexpr int hue = 0;
constexpr int saturation = 48;
constexpr int value = 96;

// The columns of a descriptor row that are not zero, as (column, value) pairs.
std::vector<std::pair<int, float>> nonzero(const cv::Mat& row) {
    std::vector<std::pair<int, float>> cells;
    for (int c = 0; c < row.cols; ++c) {
        if (row.at<float>(0, c) != 0.0f) {
            cells.emplace_back(c, row.at<float>(0, c));
        }
    }
    return cells;
}

float sum_of(const cv::Mat& row, int first_column) {
    float sum = 0;
    for (int j = 0; j < 48; ++j) {
        sum += row.at<float>(0, first_column + j);
    }
    return sum;
}

}  // namespace

TEST(keyframe_descriptor, bins_of_flat_frames) {
    using cells = std::vector<std::pair<int, float>>;
    struct {
        const char* name;
        cv::Scalar bgr;
        cells expected;
    } cases[] = {
        {"black", {0, 0, 0}, {{hue + 0, 1.0f}, {saturation + 0, 1.0f}, {value + 0, 1.0f}}},
        // A value of 255 falls in no bin, and the empty histogram stays zero.
        {"white", {255, 255, 255}, {{hue + 0, 1.0f}, {saturation + 0, 1.0f}}},
        {"grey 128",
         {128, 128, 128},
         {{hue + 0, 1.0f}, {saturation + 0, 1.0f}, {value + 24, 1.0f}}},
        {"grey 254, the top bin",
         {254, 254, 254},
         {{hue + 0, 1.0f}, {saturation + 0, 1.0f}, {value + 47, 1.0f}}},
        // HSV (57, 242, 200): bins 57*48/180 = 15.2, 242*48/255 = 45.6, 200*48/255 = 37.6.
        {"green", {10, 200, 30}, {{hue + 15, 1.0f}, {saturation + 45, 1.0f}, {value + 37, 1.0f}}},
        // HSV (0, 255, 255): only the hue is counted.
        {"pure red", {0, 0, 255}, {{hue + 0, 1.0f}}},
        // HSV (120, 255, 255): hue bin 120*48/180 = 32.
        {"pure blue", {255, 0, 0}, {{hue + 32, 1.0f}}},
    };
    for (const auto& c : cases) {
        const cv::Mat row = keyframe_descriptor(flat_picture(c.bgr, 64, 48));
        ASSERT_EQ(row.rows, 1) << c.name;
        ASSERT_EQ(row.cols, 144) << c.name;
        ASSERT_EQ(row.type(), CV_32F) << c.name;
        EXPECT_EQ(nonzero(row), c.expected) << c.name;
    }
}

TEST(keyframe_descriptor, each_histogram_sums_to_one) {
    // A quarter black, three quarters grey 128.
    cv::Mat frame = flat_picture({128, 128, 128}, 64, 48);
    frame(cv::Rect(0, 0, 16, 48)).setTo(cv::Scalar(0, 0, 0));
    const cv::Mat row = keyframe_descriptor(frame);
    EXPECT_EQ(
        nonzero(row),
        (std::vector<std::pair<int, float>>{
            {hue + 0, 1.0f}, {saturation + 0, 1.0f}, {value + 0, 0.25f}, {value + 24, 0.75f}}));
}

TEST(keyframe_descriptor, a_frame_of_another_type_gives_zeros) {
    EXPECT_TRUE(nonzero(keyframe_descriptor(cv::Mat())).empty());
    EXPECT_TRUE(nonzero(keyframe_descriptor(cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)))).empty());
}

namespace {

// Positions 0..9 are black, 10..29 grey 140 (whose value bin, 26, keeps a margin of one level
// either side through JPEG).
class hist_extraction_video : public testing::Test {
   protected:
    void SetUp() override {
        std::vector<cv::Mat> frames;
        for (int p = 0; p < 30; ++p) {
            const double level = p < 10 ? 0 : 140;
            frames.push_back(flat_picture(cv::Scalar(level, level, level), 64, 48));
        }
        ASSERT_TRUE(write_video(video, frames));
    }

    temp_dir dir;
    const std::string video = dir.file("clip.avi");
    const std::string shots_list = dir.file("clip_shots.txt");
};

constexpr int black_bin = value + 0;
constexpr int grey_bin = value + 26;

}  // namespace

TEST_F(hist_extraction_video, one_row_per_keyframe_at_the_numbered_position) {
    // The second line carries a sixth number, the transition type, which is not a position.
    write_file(shots_list, "1 15 9 10 29\n16 30 30 0 12 1\n");
    const cv::Mat rows = hist_extraction(video);
    ASSERT_EQ(rows.rows, 6);
    ASSERT_EQ(rows.cols, 144);
    ASSERT_EQ(rows.type(), CV_32F);
    struct {
        const char* name;
        int row;
        int bin;  // the value bin holding everything, or -1 for a row of zeros
    } cases[] = {
        {"position 9 is the last black frame", 0, black_bin},
        {"position 10 is the first grey frame", 1, grey_bin},
        {"the last frame", 2, grey_bin},
        {"past the end: zeros", 3, -1},
        {"back to the first frame", 4, black_bin},
        {"a grey frame again", 5, grey_bin},
    };
    for (const auto& c : cases) {
        const cv::Mat row = rows.row(c.row);
        if (c.bin < 0) {
            EXPECT_TRUE(nonzero(row).empty()) << c.name;
            continue;
        }
        EXPECT_FLOAT_EQ(row.at<float>(0, c.bin), 1.0f) << c.name;
        EXPECT_FLOAT_EQ(row.at<float>(0, saturation), 1.0f) << c.name;
        EXPECT_FLOAT_EQ(sum_of(row, hue), 1.0f) << c.name;
    }
}

TEST_F(hist_extraction_video, readers_over_parts_of_the_list_give_the_same_rows) {
    // Out of order and past the end, so that parts start anywhere.
    write_file(shots_list, "1 15 9 10 29\n16 30 30 0 12\n1 2 3 17 5\n");
    const video_source source(video);
    const cv::Mat one = hist_extraction(source, 1);
    ASSERT_EQ(one.rows, 9);
    for (const int readers : {2, 3, 9, 20}) {
        const cv::Mat rows = hist_extraction(source, readers);
        ASSERT_EQ(rows.size(), one.size()) << readers;
        EXPECT_EQ(cv::norm(rows, one, cv::NORM_INF), 0) << readers << " readers";
    }
}

TEST_F(hist_extraction_video, known_rows_are_taken_and_only_the_others_read) {
    write_file(shots_list, "1 15 9 10 29\n16 30 30 0 12\n");
    const cv::Mat read = hist_extraction(video);
    // Position 10 is known with a marked row; 29 is known as read; the others are read.
    keyframes_read known;
    known.at[10].descriptor = cv::Mat(1, 144, CV_32F, cv::Scalar(7));
    known.at[29].descriptor = read.row(2).clone();
    known.at[99].descriptor = cv::Mat(1, 144, CV_32F, cv::Scalar(5));
    const video_source source(video);
    const cv::Mat rows = hist_extraction(source, 2, &known);
    ASSERT_EQ(rows.size(), read.size());
    for (int row = 0; row < rows.rows; ++row) {
        const cv::Mat expected = row == 1 ? known.at[10].descriptor : read.row(row);
        EXPECT_EQ(cv::norm(rows.row(row), expected, cv::NORM_INF), 0) << row;
    }
}

// Where asked, the frames the pass reads are kept as the scene stage's images of their positions;
// rows known before are neither read nor given an image.
TEST_F(hist_extraction_video, the_frames_read_are_kept_as_images_where_asked) {
    write_file(shots_list, "1 15 9 10 29\n16 30 30 0 12\n");
    const video_source source(video);
    for (const bool keep : {false, true}) {
        keyframes_read read;
        read.keep_images = keep;
        read.at[10].descriptor = cv::Mat::zeros(1, 144, CV_32F);
        hist_extraction(source, 2, &read);
        frame_reader reader(source);
        for (const int position : {9, 29, 30, 0, 12}) {
            cv::Mat frame;
            std::vector<uchar> image;
            if (keep && reader.read_at(position, frame)) {
                ASSERT_TRUE(cv::imencode(".jpg", frame, image));
            }
            EXPECT_EQ(read.at.count(position), keep ? 1u : 0u) << position;
            if (keep) {
                EXPECT_EQ(read.at[position].image, image) << position;
            }
        }
        EXPECT_TRUE(read.at[10].image.empty());
    }
}

// Kept images stop at their budget, whatever the number of frames: noise keeps JPEG large, so a
// few frames of it fill the budget. Those kept are the frames' images; an empty frame keeps none.
TEST(keep_image, stops_at_the_budget) {
    keyframes_read read;
    read.keep_images = true;
    cv::Mat noise(1200, 1600, CV_8UC3);
    cv::RNG random(5);
    int refused = 0;
    for (int position = 0; position < 12; ++position) {
        random.fill(noise, cv::RNG::UNIFORM, 0, 256);
        keyframe_read& entry = read.at[position];
        keep_image(noise, read, entry);
        if (entry.image.empty()) {
            ++refused;
            continue;
        }
        std::vector<uchar> image;
        ASSERT_TRUE(cv::imencode(".jpg", noise, image));
        EXPECT_EQ(entry.image, image) << position;
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 12);
    EXPECT_LE(static_cast<double>(read.image_bytes.load()), kept_images_bytes);
    keep_image(cv::Mat(), read, read.at[99]);
    EXPECT_TRUE(read.at[99].image.empty());
}

TEST_F(hist_extraction_video, reads_the_complete_lines_only) {
    struct {
        const char* name;
        const char* text;
        int rows;
    } cases[] = {
        {"a short line ends the list", "1 15 9 10 29\n16 30 20\n", 3},
        {"blank lines between", "\n1 15 9 10 29\n\n16 30 20 21 22\n", 6},
        {"nothing readable", "shots\n", 0},
    };
    for (const auto& c : cases) {
        write_file(shots_list, c.text);
        EXPECT_EQ(hist_extraction(video).rows, c.rows) << c.name;
    }
}

TEST_F(hist_extraction_video, missing_shots_list_gives_no_rows) {
    const cv::Mat rows = hist_extraction(video);
    EXPECT_EQ(rows.rows, 0);
    EXPECT_EQ(rows.cols, 144);
}

TEST(hist_extraction, a_video_that_cannot_be_opened_gives_rows_of_zeros) {
    temp_dir dir;
    write_file(dir.file("clip_shots.txt"), "1 15 9 10 29\n");
    const cv::Mat rows = hist_extraction(dir.file("clip.avi"));
    ASSERT_EQ(rows.rows, 3);
    EXPECT_EQ(cv::countNonZero(rows), 0);
}

/*
 * Checks that the keyframe step writes three JPEGs per shot into the right folder, each showing
 * the right frame, and that it reports trouble through the right channel. The synthetic videos
 * carry the frame number in their blue level, so a written image can be traced back to its frame.
 * Most tests build a video, run the step through run_step, which gathers both flags and the stderr
 * text, and compare the folder with a map from image name to frame number. Unreadable frames and
 * failed writes are kept apart throughout. The last test calls the step directly to compare the
 * descriptors and images it collects with separate reads of the same frames.
 */
#include "keyframes/store_all_keyframes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "video/frame_reader.h"

namespace {

// The colours step by 8 levels per frame, so 30 frames reach blue 240 and red 15. Beyond 31 frames
// the levels would leave the range 0 to 255 and frames could no longer be told apart.
constexpr int video_frames = 30;

// Frame number f (from 1) is a flat picture whose blue level tells f back even after two JPEG
// encodings.
cv::Scalar colour_of_frame(int frame) { return cv::Scalar(8 * frame, 128, 255 - 8 * frame); }

// The writer picks the container by extension, so the video is written as .avi and then renamed.
void make_video(const std::string& path) {
    std::vector<cv::Mat> frames;
    for (int f = 1; f <= video_frames; ++f) {
        frames.push_back(flat_picture(colour_of_frame(f), 64, 48));
    }
    // The suffix is added to the whole path, so even a target without an extension, such as
    // "clip", is written as AVI before it takes its final name.
    const std::string written = path + ".writing.avi";
    ASSERT_TRUE(write_video(written, frames)) << path;
    std::filesystem::rename(written, path);
}

// The frame number an image shows, or -1 when it is not a readable image.
int shown_frame(const std::string& image_path) {
    const cv::Mat image = cv::imread(image_path);
    if (image.empty()) {
        return -1;
    }
    // Channel 0 is blue in OpenCV's order. Rounding absorbs a JPEG error of just under 4 levels:
    // frame 17 has level 136, and a mean of 139 gives 17.4, still 17.
    return static_cast<int>(std::lround(cv::mean(image)[0] / 8.0));
}

bool is_folder(const std::string& path) { return std::filesystem::is_directory(path); }

// The transition is the same for every shot here; the tests vary only the frame ranges and
// keyframes.
shot_record shot(int first, int last, int k1, int k2, int k3) {
    return shot_record{first, last, k1, k2, k3, transition::cut};
}

// Two shots: frames 1..12 with keyframes 3, 5, 7 and frames 13..30 with keyframes 17, 21, 25.
const std::vector<shot_record> two_shots = {shot(1, 12, 3, 5, 7), shot(13, 30, 17, 21, 25)};

// Shots and images are numbered from 1 in the names, and each value is the frame number from the
// shot's record, also counted from 1.
const std::map<std::string, int> two_shot_images = {
    {"shot1_1.jpg", 3},  {"shot1_2.jpg", 5},  {"shot1_3.jpg", 7},
    {"shot2_1.jpg", 17}, {"shot2_2.jpg", 21}, {"shot2_3.jpg", 25},
};

std::set<std::string> names_of(const std::map<std::string, int>& images) {
    std::set<std::string> names;
    for (const auto& image : images) {
        names.insert(image.first);
    }
    return names;
}

// Runs the step with stderr captured.
struct keyframe_run {
    // The step's return value. It speaks only of the last shot's frames: an unreadable earlier
    // shot or a failed write leaves it false.
    bool last_shot_unreadable = false;
    // Set by the step through its reference parameter when a folder or an image could not be
    // written.
    bool write_failed = false;
    std::string errors;
};

keyframe_run run_step(const std::string& video_path,
                      const std::vector<shot_record>& shots,
                      const std::string& kf_path) {
    keyframe_run run;
    // Capturing starts right before the step and ends right after it, so errors holds only what
    // was printed in between.
    testing::internal::CaptureStderr();
    run.last_shot_unreadable = store_all_keyframes(
        video_path, shots, static_cast<int>(shots.size()), kf_path, run.write_failed);
    run.errors = testing::internal::GetCapturedStderr();
    return run;
}

// Counts newlines, so a message has to end in one to be counted.
int line_count(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Changes the working directory for relative paths and restores it.
class working_directory {
   public:
    // The old directory is saved in the initialiser, before the body changes it.
    explicit working_directory(const std::string& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~working_directory() { std::filesystem::current_path(previous_); }
    // A copy would restore the directory a second time, at a moment of its own, so copying is
    // ruled out.
    working_directory(const working_directory&) = delete;
    working_directory& operator=(const working_directory&) = delete;

   private:
    std::filesystem::path previous_;
};

void expect_images(const std::string& folder,
                   const std::map<std::string, int>& expected,
                   const std::string& context) {
    // The whole set of names is compared, so a surplus file fails as well as a missing one.
    EXPECT_EQ(files_in(folder), names_of(expected)) << context;
    for (const auto& image : expected) {
        EXPECT_EQ(shown_frame(folder + "/" + image.first), image.second)
            << context << ": " << image.first;
    }
}

}  // namespace

TEST(store_all_keyframes, writes_three_keyframes_per_shot_beside_the_video) {
    temp_dir dir;
    // The video's folder has to exist before the writer can create a file in it; the keyframe
    // folder is left for the step to make.
    std::filesystem::create_directory(dir.file("v"));
    make_video(dir.file("v/clip.avi"));

    const keyframe_run run = run_step(dir.file("v/clip.avi"), two_shots, "");

    EXPECT_FALSE(run.last_shot_unreadable);
    EXPECT_FALSE(run.write_failed);
    EXPECT_EQ(run.errors, "");
    expect_images(dir.file("v/clip_Shot_Keyframes"), two_shot_images, "absolute video path");
}

TEST(store_all_keyframes, places_the_folder_by_video_path_and_keyframe_path) {
    // With a keyframe path, the video's own relative folders are kept below it. Only the file name
    // is cleaned: the space and the semicolon in "my clip;1" become underscores, while the dot in
    // "my.dir" stays and is not taken for the start of an extension.
    struct {
        const char* name;
        const char* video;  // relative to the working directory
        const char* kf_path;
        const char* folder;
    } cases[] = {
        {"relative video under a keyframe path", "clip.avi", "out", "out/clip_Shot_Keyframes"},
        {"keyframe path with missing folders", "clip.avi", "a/b/c", "a/b/c/clip_Shot_Keyframes"},
        {"dot slash keeps its directory", "./clip.avi", "", "./clip_Shot_Keyframes"},
        {"dotted directory keeps its name, file name changed", "my.dir/my clip;1.avi", "",
         "my.dir/my_clip_1_Shot_Keyframes"},
        {"video without extension", "clip", "", "clip_Shot_Keyframes"},
        {"video in a folder under a keyframe path", "my.dir/x.avi", "k",
         "k/my.dir/x_Shot_Keyframes"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // Declared after the temporary folder and so destroyed before it: the process has left the
        // folder by the time it is cleaned up.
        working_directory here(dir.path());
        std::filesystem::create_directory("my.dir");
        make_video(c.video);

        const keyframe_run run = run_step(c.video, two_shots, c.kf_path);

        EXPECT_FALSE(run.last_shot_unreadable) << c.name;
        EXPECT_FALSE(run.write_failed) << c.name;
        EXPECT_EQ(run.errors, "") << c.name;
        expect_images(c.folder, two_shot_images, c.name);
    }
}

TEST(store_all_keyframes, absolute_video_under_an_absolute_keyframe_path_keeps_its_folders) {
    temp_dir dir;
    std::filesystem::create_directory(dir.file("v"));
    make_video(dir.file("v/clip.avi"));

    // The folder name begins with "/", so the doubled "/" after the keyframe path stays.
    const keyframe_run run = run_step(dir.file("v/clip.avi"), two_shots, dir.file("out"));

    EXPECT_FALSE(run.write_failed);
    EXPECT_EQ(run.errors, "");
    // With a temporary folder /t the images are expected in /t/out//t/v/clip_Shot_Keyframes. The
    // video's full path is repeated below the keyframe path, and the system reads the doubled
    // slash as one.
    expect_images(dir.file("out/") + dir.file("v/clip_Shot_Keyframes"), two_shot_images,
                  "absolute keyframe path");
}

TEST(store_all_keyframes, no_shots_makes_the_folder_only) {
    temp_dir dir;
    make_video(dir.file("clip.avi"));

    const keyframe_run run = run_step(dir.file("clip.avi"), {}, "");

    // With no last shot there is nothing unreadable, so an empty list counts as success.
    EXPECT_FALSE(run.last_shot_unreadable);
    EXPECT_FALSE(run.write_failed);
    EXPECT_TRUE(is_folder(dir.file("clip_Shot_Keyframes")));
    EXPECT_EQ(files_in(dir.file("clip_Shot_Keyframes")), std::set<std::string>{});
}

TEST(store_all_keyframes, undecodable_keyframe_drops_the_whole_shot) {
    // Frames run from 1 to 30, so 31, 99 and 0 cannot be decoded. One such keyframe costs the shot
    // all three images, even those that decode: 19 and 26 are readable, but 33 is not, so shot 2
    // writes nothing. Later shots keep their own number, which is why shot3 can follow shot1.
    struct {
        const char* name;
        std::vector<shot_record> shots;
        bool last_shot_unreadable;
        std::map<std::string, int> images;
    } cases[] = {
        {"last shot's third keyframe past the end",
         {shot(1, 12, 3, 5, 7), shot(13, 40, 19, 26, 33)},
         true,
         {{"shot1_1.jpg", 3}, {"shot1_2.jpg", 5}, {"shot1_3.jpg", 7}}},
        {"last shot's first keyframe is the last frame",
         {shot(1, 12, 3, 5, 7), shot(13, 40, 30, 31, 32)},
         true,
         {{"shot1_1.jpg", 3}, {"shot1_2.jpg", 5}, {"shot1_3.jpg", 7}}},
        {"middle shot past the end leaves a gap in the numbering",
         {shot(1, 10, 3, 5, 7), shot(11, 20, 13, 99, 17), shot(21, 30, 23, 25, 27)},
         false,
         {{"shot1_1.jpg", 3},
          {"shot1_2.jpg", 5},
          {"shot1_3.jpg", 7},
          {"shot3_1.jpg", 23},
          {"shot3_2.jpg", 25},
          {"shot3_3.jpg", 27}}},
        {"middle shot with keyframe 0",
         {shot(1, 10, 3, 5, 7), shot(11, 20, 0, 15, 17), shot(21, 30, 23, 25, 27)},
         false,
         {{"shot1_1.jpg", 3},
          {"shot1_2.jpg", 5},
          {"shot1_3.jpg", 7},
          {"shot3_1.jpg", 23},
          {"shot3_2.jpg", 25},
          {"shot3_3.jpg", 27}}},
        {"only the last shot counts for the result",
         {shot(1, 10, 3, 50, 7), shot(11, 30, 15, 20, 25)},
         false,
         {{"shot2_1.jpg", 15}, {"shot2_2.jpg", 20}, {"shot2_3.jpg", 25}}},
        {"shot shorter than four frames shows one frame three times",
         {shot(1, 3, 1, 1, 1), shot(4, 30, 10, 16, 22)},
         false,
         {{"shot1_1.jpg", 1},
          {"shot1_2.jpg", 1},
          {"shot1_3.jpg", 1},
          {"shot2_1.jpg", 10},
          {"shot2_2.jpg", 16},
          {"shot2_3.jpg", 22}}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        make_video(dir.file("clip.avi"));

        const keyframe_run run = run_step(dir.file("clip.avi"), c.shots, "");

        // In the case with frame 50 the first shot is lost, yet the result is false because the
        // last shot was read in full.
        EXPECT_EQ(run.last_shot_unreadable, c.last_shot_unreadable) << c.name;
        EXPECT_FALSE(run.write_failed) << c.name;
        // An undecodable frame is reported neither on stderr nor as a failed write; only the
        // return value can tell of it.
        EXPECT_EQ(run.errors, "") << c.name;
        expect_images(dir.file("clip_Shot_Keyframes"), c.images, c.name);
    }
}

TEST(store_all_keyframes, video_that_cannot_be_opened_gives_no_images) {
    temp_dir dir;

    const keyframe_run run = run_step(dir.file("missing.avi"), two_shots, "");

    // No frame of the last shot can be read from a missing video, so this counts as unreadable,
    // not as a failed write.
    EXPECT_TRUE(run.last_shot_unreadable);
    EXPECT_FALSE(run.write_failed);
    EXPECT_EQ(files_in(dir.file("missing_Shot_Keyframes")), std::set<std::string>{});
}

TEST(store_all_keyframes, overwrites_images_of_an_earlier_run) {
    temp_dir dir;
    make_video(dir.file("clip.avi"));
    std::filesystem::create_directory(dir.file("clip_Shot_Keyframes"));
    // This text is no image, so if the step left the old file in place, shown_frame would give -1
    // instead of 3.
    write_file(dir.file("clip_Shot_Keyframes/shot1_1.jpg"), "left from before");

    const keyframe_run run = run_step(dir.file("clip.avi"), two_shots, "");

    EXPECT_FALSE(run.write_failed);
    expect_images(dir.file("clip_Shot_Keyframes"), two_shot_images, "second run");
}

TEST(store_all_keyframes, folder_that_cannot_be_made_is_named_once) {
    struct {
        const char* name;
        const char* video;
        const char* kf_path;
        // In the second case the blocker is a parent of the wanted folder, so creating the missing
        // folders fails on the way down.
        const char* blocker;  // a plain file standing where a folder must be
    } cases[] = {
        {"a file has the folder's name", "clip.avi", "", "clip_Shot_Keyframes"},
        {"a file stands in the keyframe path", "clip.avi", "out/sub", "out"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        working_directory here(dir.path());
        make_video(c.video);
        write_file(c.blocker, "not a folder");

        const keyframe_run run = run_step(c.video, two_shots, c.kf_path);

        EXPECT_TRUE(run.write_failed) << c.name;
        // The video itself is fine here, so the failed folder must not pass for an unreadable
        // shot.
        EXPECT_FALSE(run.last_shot_unreadable) << c.name;
        // Six images are lost with the folder, yet there is one message, and it names the folder.
        EXPECT_EQ(line_count(run.errors), 1) << c.name << ": " << run.errors;
        EXPECT_NE(run.errors.find("clip_Shot_Keyframes"), std::string::npos)
            << c.name << ": " << run.errors;
    }
}

TEST(store_all_keyframes, images_that_cannot_be_written_are_named_once_per_folder) {
    temp_dir dir;
    make_video(dir.file("clip.avi"));
    const std::string folder = dir.file("clip_Shot_Keyframes");
    // A folder standing under an image's name makes that one write fail.
    std::filesystem::create_directories(folder + "/shot1_2.jpg");
    // A second blocked image in another shot shows that the message is not repeated per shot.
    std::filesystem::create_directories(folder + "/shot2_3.jpg");

    const keyframe_run run = run_step(dir.file("clip.avi"), two_shots, "");

    EXPECT_TRUE(run.write_failed);
    EXPECT_FALSE(run.last_shot_unreadable);
    EXPECT_EQ(line_count(run.errors), 1) << run.errors;
    // The one message names the first image that failed, in shot order.
    EXPECT_NE(run.errors.find(folder + "/shot1_2.jpg"), std::string::npos) << run.errors;
    // A failed write does not stop the step: shot1_3 and the images of shot 2 come after the first
    // failure and are still written.
    for (const char* written : {"shot1_1.jpg", "shot1_3.jpg", "shot2_1.jpg", "shot2_2.jpg"}) {
        EXPECT_EQ(shown_frame(folder + "/" + written), two_shot_images.at(written)) << written;
    }
}

TEST(store_all_keyframes, same_pass_gives_the_descriptor_rows_a_read_of_each_frame_gives) {
    temp_dir dir;
    make_video(dir.file("clip.avi"));
    // The rows are those of the frames after the numbered ones: 1..29 here, 30 lies past the end.
    const std::vector<shot_record> shots = {shot(1, 12, 3, 5, 7), shot(13, 30, 20, 20, 30)};

    keyframes_read read;
    // Has to be set before the pass, since the encoded images compared below are collected during
    // it.
    read.keep_images = true;
    bool write_failed = false;
    const video_source video(dir.file("clip.avi"));
    store_all_keyframes(video, shots, static_cast<int>(shots.size()), "", write_failed, &read);

    const std::vector<int> positions = descriptor_positions(shots, 2);
    // Keyframe 20 appears twice in shot 2, so the positions hold a duplicate; the pass keeps a
    // single entry for each distinct position.
    EXPECT_EQ(read.at.size(), std::set<int>(positions.begin(), positions.end()).size());
    frame_reader reader(video);
    for (const int position : positions) {
        cv::Mat frame;
        reader.read_at(position, frame);
        // Stops the test before at() would throw for a position the pass did not collect.
        ASSERT_EQ(read.at.count(position), 1u) << position;
        const keyframe_read& entry = read.at.at(position);
        // The largest difference has to be exactly 0, so both ways of reading must give identical
        // values, not merely close ones.
        EXPECT_EQ(cv::norm(entry.descriptor, keyframe_descriptor(frame), cv::NORM_INF), 0)
            << position;
        // The image the scene stage would write for the position.
        std::vector<uchar> image;
        // Position 30 gives no frame, and an empty picture cannot be encoded, so image stays empty
        // and the collected entry has to be empty too.
        if (!frame.empty()) {
            cv::imencode(".jpg", frame, image);
        }
        EXPECT_EQ(entry.image, image) << position;
    }
    // Positions end at 29, so keyframe 30 is a real frame by its number but past the end as a
    // position; its descriptor is a row of zeros and not a missing entry.
    EXPECT_EQ(cv::countNonZero(read.at.at(30).descriptor), 0);
}

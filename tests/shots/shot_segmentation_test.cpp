/*
 * Runs the whole segmentation stage on small videos made on the spot and checks its status, its
 * console text and the files it leaves beside the video. The calls go through a helper that
 * captures both output streams, except in the last test, which passes its own video object so that
 * it can inspect the frame times afterwards. Status 0 is success, -3 a video that cannot be loaded
 * and -4 an output that could not be written. Each test has its own temporary folder.
 */
#include "shots/shot_segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Captures both streams around one call to the stage. A capture has to be collected before the
// same stream is captured again, which is done here, so a test may call this several times in a
// row.
run_result run_stage(const std::string& video_path,
                     bool kf_shot = false,
                     int kf_num = 3,
                     const std::string& kf_path = "") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status =
        shot_segmentation(video_path, kf_shot, kf_num, kf_path, /*trans_type=*/false);
    const std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}

// Names of everything in a folder, for checking that nothing was written.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so two listings of the same folder can be compared
    // only after sorting.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(shot_segmentation, refuses_what_cannot_be_loaded) {
    temp_dir folder;
    const cv::Mat picture = textured_picture(1, 64, 48);
    write_file(folder.file("empty.avi"), "");
    write_file(folder.file("notes.txt"), "not a video\n");
    std::filesystem::create_directory(folder.file("folder.avi"));
    // The accepted range is open, so exactly 100 is refused, while a later test shows 99.9
    // accepted.
    ASSERT_TRUE(write_video(folder.file("fps100.avi"), {picture, picture}, 100.0));
    {
        // A container without a single frame: its frame count is 0.
        cv::VideoWriter writer(folder.file("frameless.avi"), cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, picture.size());
        // The writer is closed at the end of this block, before the folder is listed, so finishing
        // the file cannot show up as a change.
        ASSERT_TRUE(writer.isOpened());
    }
    // Taken once the inputs exist; an equal listing at the end shows that a refused video leaves
    // no list, subtitles or keyframe folder. The runs ask for keyframes so that such a folder
    // would be noticed.
    const std::vector<std::string> before = entries(folder.path());

    const struct {
        const char* name;
        const char* file;
        const char* cause;
    } cases[] = {
        {"missing file", "missing.avi", "No such file or directory"},
        {"directory", "folder.avi", "not a regular file"},
        {"empty file", "empty.avi", "not a video the decoder can open"},
        {"text file", "notes.txt", "not a video the decoder can open"},
        {"no frames", "frameless.avi", "no frame decodes"},
        {"100 frames per second", "fps100.avi", "frame rate 100 outside (0, 100)"},
    };
    for (const auto& c : cases) {
        const run_result result = run_stage(folder.file(c.file), /*kf_shot=*/true);
        EXPECT_EQ(result.status, -3) << c.name;
        EXPECT_EQ(result.out, "Can not load video file\n") << c.name;
        EXPECT_EQ(result.err, "vseg: " + folder.file(c.file) + ": " + c.cause + "\n") << c.name;
    }
    EXPECT_EQ(entries(folder.path()), before);
}

TEST(shot_segmentation, one_frame_video_is_one_shot) {
    temp_dir folder;
    const std::string path = folder.file("single.avi");
    ASSERT_TRUE(write_video(path, {textured_picture(1, 320, 240)}));
    const run_result result = run_stage(path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Shot segmentation analysis...\n");
    EXPECT_EQ(read_file(folder.file("single_shots.txt")), "1 1 1 1 1\n");
}

TEST(shot_segmentation, a_list_file_that_cannot_be_written_fails_the_stage) {
    // A folder in the list file's place makes its write fail; the subtitle file is still written.
    temp_dir folder;
    const std::string path = folder.file("clip.avi");
    ASSERT_TRUE(write_video(path, shot_frames({1, 2}, {20, 20})));
    std::filesystem::create_directory(folder.file("clip_shots.txt"));
    const run_result result = run_stage(path);
    EXPECT_EQ(result.status, -4);
    EXPECT_EQ(result.out, "Shot segmentation analysis...\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("clip_shots.txt")));
    EXPECT_TRUE(file_exists(folder.file("clip_shots.srt")));
}

TEST(shot_segmentation, keyframes_that_cannot_be_written_fail_the_stage) {
    // A file in the keyframe folder's place; the shot files are still written.
    temp_dir folder;
    const std::string path = folder.file("clip.avi");
    ASSERT_TRUE(write_video(path, shot_frames({1, 2}, {20, 20})));
    // With an empty keyframe path the folder is named after the video, clip.avi giving
    // clip_Shot_Keyframes, so a plain file of that name stops it from being created.
    write_file(folder.file("clip_Shot_Keyframes"), "");
    const run_result result = run_stage(path, /*kf_shot=*/true);
    EXPECT_EQ(result.status, -4);
    EXPECT_EQ(result.out, "Shot segmentation analysis...\n");
    EXPECT_FALSE(read_file(folder.file("clip_shots.txt")).empty());
    EXPECT_FALSE(read_file(folder.file("clip_shots.srt")).empty());
}

TEST(shot_segmentation, frame_rate_just_below_100_is_accepted_and_kf_num_is_unused) {
    temp_dir folder;
    const std::string path = folder.file("clip.avi");
    ASSERT_TRUE(write_video(path, shot_frames({1, 2}, {20, 20}), 99.9));
    const run_result first = run_stage(path, /*kf_shot=*/false, /*kf_num=*/3);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "Shot segmentation analysis...\n");
    // Read before the second run, which writes to the same two paths.
    const std::string list = read_file(folder.file("clip_shots.txt"));
    const std::string subtitles = read_file(folder.file("clip_shots.srt"));
    EXPECT_FALSE(list.empty());
    EXPECT_FALSE(file_exists(folder.file("clip_Shot_Keyframes")));

    const run_result second = run_stage(path, /*kf_shot=*/false, /*kf_num=*/-5);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(folder.file("clip_shots.txt")), list);
    EXPECT_EQ(read_file(folder.file("clip_shots.srt")), subtitles);
}

TEST(shot_segmentation, keyframes_are_the_decoded_frames_on_a_timeline_with_a_gap) {
    // From frame 81 on every frame is shown two frame durations late, so a frame number times the
    // frame period no longer tells where a frame lies; the stage's own decode does.
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir folder;
    const std::string path = folder.file("gap.mp4");
    // The filter counts frames from 0, so N = 80 is frame 81. Position 90 is shown at 92 frame
    // periods, and a seek to 90 periods would land on position 88. The passthrough mode keeps the
    // shifted timestamps without adding or dropping frames to fill the gap.
    const tool_run made = ffmpeg_picture(
        path, 300,
        {"-pix_fmt", "yuv420p", "-vf", "setpts='if(gte(N,80),PTS+2/(FRAME_RATE*TB),PTS)'",
         "-fps_mode", "passthrough", "-c:v", "libx264", "-g", "30"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<cv::Mat> sequential;
    {
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        cv::Mat frame;
        while (capture.read(frame)) {
            // A later read may reuse the buffer of frame, so without a copy earlier entries could
            // end up showing later pictures.
            sequential.push_back(frame.clone());
        }
    }
    ASSERT_EQ(sequential.size(), 300u);

    video_source video(path);
    testing::internal::CaptureStdout();
    const int status = shot_segmentation(video, /*kf_shot=*/true, 3, "", /*trans_type=*/false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(video.timeline().msec.size(), 300u);
    // Encodes a decoded frame in memory with OpenCV's default JPEG settings. The comparison below
    // is byte for byte, so it holds only while the stage's keyframes are encoded with the same
    // settings.
    const auto encoded = [&](int position) {
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", sequential[static_cast<std::size_t>(position)], bytes);
        return std::string(bytes.begin(), bytes.end());
    };
    std::istringstream shots(read_file(folder.file("gap_shots.txt")));
    int first = 0;
    int last = 0;
    int keyframes[3] = {};
    int shot = 0;
    int beyond_gap = 0;
    // Five numbers are read per row, which fits a list without types; a sixth column would be
    // taken for the next row's first frame.
    while (shots >> first >> last >> keyframes[0] >> keyframes[1] >> keyframes[2]) {
        ++shot;
        for (int k = 0; k < 3; ++k) {
            const std::string image = folder.file("gap_Shot_Keyframes/shot" + std::to_string(shot) +
                                                  "_" + std::to_string(k + 1) + ".jpg");
            // List numbers start at 1 and positions in sequential at 0: frame 81 is position 80.
            const int position = keyframes[k] - 1;
            beyond_gap += position > 80 ? 1 : 0;
            const std::string written = read_file(image);
            if (written != encoded(position)) {
                int shown = -1;
                // For the failure message alone, looks up to five positions to either side, within
                // 0 to 299, for the picture that was written; -1 means none of them matches.
                for (int p = std::max(0, position - 5); p <= std::min(299, position + 5); ++p) {
                    shown = written == encoded(p) ? p : shown;
                }
                ADD_FAILURE() << image << " shows position " << shown << ", not " << position;
            }
        }
    }
    // Keeps the test from passing without reaching the gap: an empty list, or keyframes that all
    // lie at or before position 80, would otherwise go unnoticed.
    EXPECT_GE(beyond_gap, 3);
}

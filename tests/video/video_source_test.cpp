#include "video/video_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

std::vector<cv::Mat> numbered_frames(int count) { return shot_frames({3}, {count}, 160, 120); }

bool append_byte(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    return static_cast<bool>(out << 'x');
}

// Another file with the same content moved over the path.
bool replace_by_copy(const std::string& path) {
    const std::string copy = path + ".copy";
    std::error_code error;
    std::filesystem::copy_file(path, copy, error);
    std::filesystem::rename(copy, path, error);
    return !error;
}

bool set_times_to_2001(const std::string& path) {
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The same file rewritten with another's content, as `cat other > path` does.
bool rewrite_with(const std::string& path, const std::string& other) {
    const std::string content = read_file(other);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out << content);
}

}  // namespace

TEST(usable_frame_rate, strictly_between_0_and_100_as_a_float) {
    struct {
        const char* name;
        double fps;
        bool usable;
    } cases[] = {
        {"25", 25, true},
        {"99.9", 99.9, true},
        {"100", 100, false},
        {"just below 100, 100 as a float", 99.999999999, false},
        {"0", 0, false},
        {"negative", -25, false},
        {"not a number", std::nan(""), false},
        {"1000 (a rate some players accept)", 1000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_frame_rate(c.fps), c.usable) << c.name;
    }
}

TEST(video_source, probes_rate_size_and_count_once) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(37), 20.0));
    const video_source video(path);
    EXPECT_EQ(video.refusal(), "");
    EXPECT_TRUE(video.opened());
    EXPECT_EQ(video.fps(), 20.0);
    EXPECT_EQ(video.width(), 160);
    EXPECT_EQ(video.height(), 120);
    EXPECT_EQ(video.frame_count(), 37);
    EXPECT_TRUE(video.unchanged());
}

TEST(video_source, names_why_a_file_is_no_video) {
    temp_dir dir;
    write_file(dir.file("text.avi"), "not a video\n");
    ASSERT_TRUE(write_video(dir.file("fast.avi"), numbered_frames(5), 120.0));
    struct {
        const char* name;
        std::string path;
        std::string refusal;
    } cases[] = {
        {"missing", dir.file("missing.avi"), "No such file or directory"},
        {"a folder", dir.path(), "not a regular file"},
        {"text", dir.file("text.avi"), "not a video the decoder can open"},
        {"a rate outside the rule", dir.file("fast.avi"), "frame rate 120 outside (0, 100)"},
    };
    for (const auto& c : cases) {
        const video_source video(c.path);
        EXPECT_EQ(video.refusal(), c.refusal) << c.name;
        EXPECT_EQ(video.frame_count(), 0) << c.name;
    }
}

TEST(video_source, obtains_a_timeline_with_key_packets_when_none_was_kept) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(12)));
    const video_source video(path);
    const video_timeline& timeline = video.timeline();
    ASSERT_EQ(timeline.msec.size(), 12u);
    for (std::size_t k = 0; k < timeline.msec.size(); ++k) {
        EXPECT_NEAR(timeline.msec[k], 40.0 * static_cast<double>(k), 1e-6) << k;
    }
    // Every MJPG picture is a key frame.
    ASSERT_EQ(timeline.key_packets.size(), 12u);
    EXPECT_EQ(timeline.key_packets.back(), 11);
}

TEST(video_source, notices_a_file_changed_after_the_probe) {
    struct {
        const char* name;
        std::function<bool(const std::string&)> change;
    } cases[] = {
        {"appended to", append_byte},
        {"truncated", [](const std::string& path) { return truncate(path.c_str(), 1000) == 0; }},
        {"replaced", replace_by_copy},
        {"deleted", [](const std::string& path) { return std::filesystem::remove(path); }},
        {"touched", set_times_to_2001},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("clip.avi");
        ASSERT_TRUE(write_video(path, numbered_frames(5)));
        const video_source video(path);
        ASSERT_TRUE(video.unchanged()) << c.name;
        ASSERT_TRUE(c.change(path)) << c.name;
        EXPECT_FALSE(video.unchanged()) << c.name;
    }
}

// The probe's facts are the capture's, whether the libav decoder tells them or, for a stream that
// OpenCV turns, the capture itself.
TEST(video_source, probes_what_the_capture_reports) {
    temp_dir dir;
    std::vector<std::string> paths = {dir.file("picture.png"), dir.file("clip.avi")};
    ASSERT_TRUE(cv::imwrite(paths[0], flat_picture(cv::Scalar(10, 20, 30), 64, 48)));
    ASSERT_TRUE(write_video(paths[1], numbered_frames(37), 12.5));
    if (have_ffmpeg()) {
        paths.push_back(dir.file("plain.mkv"));
        make_video(paths.back(), 30, "30000/1001", h264);
        paths.push_back(dir.file("turned.mp4"));
        make_video(dir.file("plain.mp4"), 20, "25", h264, "", "160x96");
        ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-i", dir.file("plain.mp4"), "-c", "copy",
                               "-metadata:s:v", "rotate=90", paths.back()})
                      .status,
                  0);
    }
    for (const std::string& path : paths) {
        const cv::VideoCapture capture = opencv_capture(path);
        ASSERT_TRUE(capture.isOpened()) << path;
        const video_source video(path);
        EXPECT_TRUE(video.opened()) << path;
        EXPECT_EQ(video.fps(), capture.get(cv::CAP_PROP_FPS)) << path;
        EXPECT_EQ(video.announced_frame_count(), capture.get(cv::CAP_PROP_FRAME_COUNT)) << path;
        EXPECT_EQ(video.width(), capture.get(cv::CAP_PROP_FRAME_WIDTH)) << path;
        EXPECT_EQ(video.height(), capture.get(cv::CAP_PROP_FRAME_HEIGHT)) << path;
    }
    if (have_ffmpeg()) {
        EXPECT_EQ(video_source(paths.back()).width(), 96);
    }
}

TEST(usable_frame_count, believes_what_the_file_can_hold_and_counts_the_rest) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(37)));
    struct {
        const char* name;
        double announced;
        int expected;
    } cases[] = {
        {"announced", 37, 37},
        {"over-announced, but the file could hold it", 40.9, 40},
        {"more frames than bytes", 1e8, 37},
        {"beyond the int range", 5e9, 37},
        {"not a number", std::nan(""), 37},
        {"zero", 0, 37},
        {"below one", 0.5, 37},
        {"negative", -9.2e18, 37},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_frame_count(path, c.announced), c.expected) << c.name;
    }
    EXPECT_EQ(usable_frame_count(dir.file("missing.avi"), 0), 0);
}

TEST(readers_at_once, large_frames_leave_room_for_fewer_readers) {
    for (const bool libav : {false, true}) {
        EXPECT_EQ(readers_at_once(320 * 240, 3, libav), 3) << libav;
        EXPECT_EQ(readers_at_once(320 * 240, 1, libav), 1) << libav;
        EXPECT_EQ(readers_at_once(0, 0, libav), 1) << libav;
    }
    EXPECT_EQ(readers_at_once(4096 * 2160, 4, false), 1);
    // Readers on the libav decoder share the processors, so as many fit at least.
    for (const double pixels : {1280.0 * 720, 1920.0 * 1080, 4096.0 * 2160}) {
        EXPECT_GE(readers_at_once(pixels, 4, true), readers_at_once(pixels, 4, false)) << pixels;
    }
}

// Under a limit on the address space, the open of a 720p video fails once its decoder threads no
// longer fit: that is named as out of memory, never as a file the decoder cannot open. Where the
// limit falls depends on the machine (the capture starts a thread per CPU), so limits from below
// the tool's own loading up to where it runs are all tried.
TEST(video_source, an_open_that_runs_out_of_memory_says_so) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    // H.264 starts its frame threads at the open (MJPG would fail later, at the first frame).
    make_video(dir.file("clip.mp4"), 5, "25", h264, "", "1280x720");
    program_options in_folder;
    in_folder.folder = dir.path();
    int out_of_memory = 0;
    int completed = 0;
    for (int megabytes = 200; megabytes <= 1600 && completed == 0; megabytes += 25) {
        const tool_run run =
            run_program({"prlimit", "--as=" + std::to_string(megabytes * 1024 * 1024), VSEG_BINARY,
                         "--shots", "clip.mp4"},
                        in_folder);
        EXPECT_FALSE(contains(run.err, "not a video the decoder can open"))
            << megabytes << " MB: " << run.err;
        out_of_memory += contains(run.err, "vseg: clip.mp4: out of memory") ? 1 : 0;
        completed += run.status == 0 ? 1 : 0;
    }
    if (completed == 0) {
        // A sanitizer's shadow memory alone exceeds any such limit.
        GTEST_SKIP() << "the tool runs under no address-space limit up to 1600 MB";
    }
    EXPECT_GT(out_of_memory, 0);
}

// The video changes once the shot stage has begun to decode it: the run fails naming the change,
// and the results of an earlier run stay as they were.
TEST(video_source, a_video_changed_during_the_run_fails_it_and_replaces_no_result) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    struct {
        const char* name;
        std::function<bool(const temp_dir&)> change;
    } cases[] = {
        {"rewritten in place",
         [](const temp_dir& dir) {
             return rewrite_with(dir.file("clip.mp4"), dir.file("other.mp4"));
         }},
        {"replaced",
         [](const temp_dir& dir) {
             std::error_code error;
             std::filesystem::rename(dir.file("other.mp4"), dir.file("clip.mp4"), error);
             return !error;
         }},
        {"deleted",
         [](const temp_dir& dir) { return std::filesystem::remove(dir.file("clip.mp4")); }},
        {"truncated",
         [](const temp_dir& dir) { return truncate(dir.file("clip.mp4").c_str(), 20000) == 0; }},
    };
    temp_dir sources;
    const std::string clip = sources.file("clip.mp4");
    const std::string other = sources.file("other.mp4");
    make_video(clip, 500, "25", h264, "", "320x240");
    const tool_run made = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "mandelbrot=size=320x240:rate=25", "-frames:v", "500",
                                       "-pix_fmt", "yuv420p", "-c:v", "libx264", other});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const auto& c : cases) {
        temp_dir dir;
        for (const std::string& source : {clip, other}) {
            std::filesystem::copy(source, dir.path());
        }
        write_file(dir.file("clip_shots.txt"), "earlier\n");
        write_file(dir.file("clip_scenes.txt"), "earlier\n");
        program_options in_folder;
        in_folder.folder = dir.path();
        in_folder.stdout_path = dir.file("out.txt");
        // The change comes as soon as the stage has printed its line, well before its decode
        // of 500 frames ends.
        tool_run run;
        std::atomic<bool> ended{false};
        std::thread tool([&] {
            run = run_program({VSEG_BINARY, "--kf_shot", "--kf_scene", "clip.mp4"}, in_folder);
            ended = true;
        });
        while (!ended &&
               !contains(read_file(in_folder.stdout_path), "Shot segmentation analysis")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool changed = !ended && c.change(dir);
        tool.join();
        EXPECT_TRUE(changed) << c.name << ": the change came after the run";
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_TRUE(contains(run.err, "vseg: clip.mp4: the video changed while it was read\n"))
            << c.name << ": " << run.err;
        EXPECT_EQ(read_file(dir.file("clip_shots.txt")), "earlier\n") << c.name;
        EXPECT_EQ(read_file(dir.file("clip_scenes.txt")), "earlier\n") << c.name;
        EXPECT_FALSE(file_exists(dir.file("clip_shots.srt"))) << c.name;
        EXPECT_FALSE(file_exists(dir.file("clip_Shot_Keyframes"))) << c.name;
    }
}

// Files cut short, whose containers still announce every frame: the lists end at the last frame
// the file holds, and standard error says what the container announced.
TEST(video_source, lists_end_where_a_truncated_file_ends) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    struct {
        const char* name;
        const char* file;
        const char* encoder;
    } cases[] = {
        {"H.264 with its index first", "cut.mp4", "-c:v libx264 -g 25 -movflags +faststart"},
        {"MJPEG in AVI", "cut.avi", "-c:v mjpeg -q:v 5"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string full = dir.file(std::string("full-") + c.file);
        const std::string path = dir.file(c.file);
        // Three shots of 100 frames.
        std::vector<std::string> arguments = words_of(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:d=4 "
            "-f lavfi -i rgbtestsrc=size=160x120:rate=25:d=4 "
            "-f lavfi -i smptebars=size=160x120:rate=25:d=4 "
            "-filter_complex concat=n=3 -frames:v 300 -pix_fmt yuv420p " +
            std::string(c.encoder));
        arguments.push_back(full);
        const tool_run made = run_program(arguments);
        ASSERT_EQ(made.status, 0) << c.name << ": " << made.err;
        copy_first_bytes(full, path, std::filesystem::file_size(full) * 6 / 10);
        // The frames the file holds, as ffmpeg's decode counts them: with any number of decoder
        // threads, though a capture's count can fall short by the frames its decoder still held
        // when it reported the truncated last packet.
        const int decoded = frames_in(path);
        ASSERT_GT(decoded, 30) << c.name;
        ASSERT_LT(decoded, 290) << c.name;

        const tool_run run = run_tool(dir.path(), {c.file});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_TRUE(contains(run.err, std::string("vseg: ") + c.file +
                                          ": the file ends after frame " + std::to_string(decoded) +
                                          "; its container announced 300 frames\n"))
            << c.name << ": " << run.err;
        const std::string stem = dir.file(std::string(c.file).substr(0, 3));
        const std::string shots = read_file(stem + "_shots.txt");
        const std::string scenes = read_file(stem + "_scenes.txt");
        const std::string last_shot = shots.substr(shots.rfind('\n', shots.size() - 2) + 1);
        const std::string last_scene = scenes.substr(scenes.rfind('\n', scenes.size() - 2) + 1);
        EXPECT_EQ(std::stoi(last_shot.substr(last_shot.find(' ') + 1)), decoded)
            << c.name << ": " << shots;
        EXPECT_EQ(std::stoi(last_scene.substr(last_scene.find(' ') + 1)), decoded)
            << c.name << ": " << scenes;
        // The exporter's own decode of the file reaches the same last frame, so it takes the lists.
        const tool_run exported = run_export(dir.path(), {"--csv", c.file});
        EXPECT_EQ(exported.status, 0) << c.name << ": " << exported.err;
        const std::string csv = read_file(stem + ".csv");
        EXPECT_TRUE(contains(csv, "," + std::to_string(decoded) + ",")) << c.name << ": " << csv;
    }
}

// Bytes in the middle of an H.264 file overwritten: the decode goes on after the damage, the
// frames after it keep the file's numbering (the cut at frame 201 and the end at 300 stay where
// they are), the stretch that did not decode is named, and the run succeeds.
TEST(video_source, a_damaged_stretch_is_named_and_the_rest_keeps_its_numbering) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string source = dir.file("source.avi");
    const std::string path = dir.file("clip.mp4");
    ASSERT_TRUE(write_video(source, shot_frames({1, 2, 3}, {100, 100, 100})));
    const tool_run made = run_program({"ffmpeg", "-v", "error", "-y", "-i", source, "-c:v",
                                       "libx264", "-g", "25", "-pix_fmt", "yuv420p", path});
    ASSERT_EQ(made.status, 0) << made.err;
    const tool_run intact = run_tool(dir.path(), {"--shots", "clip.mp4"});
    ASSERT_EQ(intact.status, 0) << intact.err;
    const std::string intact_shots = read_file(dir.file("clip_shots.txt"));
    ASSERT_NE(intact_shots.find("\n201 300 "), std::string::npos) << intact_shots;

    // A tenth of the file, from 40 % on, becomes a run of one byte.
    {
        const std::uintmax_t size = std::filesystem::file_size(path);
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(size * 4 / 10));
        ASSERT_TRUE(file << std::string(size / 10, 'Z')) << path;
    }
    const tool_run run = run_tool(dir.path(), {"--shots", "clip.mp4"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t named = run.err.find("vseg: clip.mp4: frames ");
    ASSERT_NE(named, std::string::npos) << run.err;
    int first = 0;
    int last = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str() + named, "vseg: clip.mp4: frames %d-%d", &first, &last),
              2)
        << run.err;
    EXPECT_TRUE(contains(run.err, "-" + std::to_string(last) + " could not be decoded\n"))
        << run.err;
    EXPECT_GT(first, 100) << run.err;
    EXPECT_LT(last, 201) << run.err;
    EXPECT_LT(first, last) << run.err;
    const std::string shots = read_file(dir.file("clip_shots.txt"));
    EXPECT_NE(shots.find("\n201 300 "), std::string::npos) << shots;
    EXPECT_EQ(shots.rfind("1 ", 0), 0u) << shots;
}

// The key packets of an open GOP (MPEG-2's) come two packets before the pictures that show
// before them, so each key frame is placed where its own picture shows; a video the capture
// decodes (a rotated one) gets the same from its key packets' stamps.
TEST(key_frames_of, each_key_frame_where_its_picture_shows) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const struct {
        const char* name;
        std::vector<std::string> settings;
        std::vector<int> positions;
        std::vector<int> packets;
    } cases[] = {
        {"open-GOP MPEG-2",
         {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "3"},
         // The encoder ends the stream on an I-frame.
         {0, 12, 24, 36, 48, 59},
         {0, 10, 22, 34, 46, 58}},
        {"H.264 with B-frames",
         {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "24", "-sc_threshold", "0"},
         {0, 24, 48},
         {0, 24, 48}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        std::vector<std::string> settings = c.settings;
        settings.insert(settings.end(), {"-f", "mp4"});
        ASSERT_EQ(ffmpeg_picture(dir.file("plain.mp4"), 60, settings).status, 0) << c.name;
        const tool_run rotated =
            run_program({"ffmpeg", "-v", "error", "-i", dir.file("plain.mp4"), "-c", "copy",
                         "-metadata:s:v", "rotate=90", dir.file("rotated.mp4")});
        ASSERT_EQ(rotated.status, 0) << rotated.err;
        for (const char* file : {"plain.mp4", "rotated.mp4"}) {
            const video_source video(dir.file(file));
            ASSERT_EQ(video.refusal(), "") << c.name << " " << file;
            EXPECT_EQ(video.timeline().libav, std::string(file) == "plain.mp4")
                << c.name << " " << file;
            std::vector<int> positions;
            std::vector<int> packets;
            key_frames_of(video, positions, packets);
            EXPECT_EQ(positions, c.positions) << c.name << " " << file;
            EXPECT_EQ(packets, c.packets) << c.name << " " << file;
        }
    }
}

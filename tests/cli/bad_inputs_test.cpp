// End-to-end runs of the built tool on unusual inputs and places: what it prints on each stream,
// its exit status and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Goes to standard output whatever the cause; the cause itself goes to standard error.
const std::string refusal_line = "Can not load video file\n";
const std::string shots_lines = "Shot segmentation analysis...\nCompleted!\n";
const std::string full_run_lines =
    "Shot segmentation analysis...\nScene segmentation analysis...\nCompleted!\n";

// Frames 1..17 and 18..40: the cut lies at no seam between worker ranges for any worker count.
const std::string two_shot_list = "1 17 5 9 13\n18 40 23 28 33\n";

// Two shots of 17 and 23 frames, 40 in all. A failed assertion here leaves only this helper, not
// the test that called it.
void make_clip(const std::string& path) {
    ASSERT_TRUE(write_video(path, shot_frames({1, 2}, {17, 23}))) << path;
}

// Overwrites four bytes in place, lowest byte first as AVI stores numbers: 4000000000 is
// 0xEE6B2800 and becomes 00 28 6B EE. The four bytes must already exist.
void store_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The clip with AVI headers announcing `count` frames, and without the index that would tell the
// demuxer otherwise.
void make_over_announcing_clip(const std::string& path, std::uint32_t count) {
    make_clip(path);
    std::string bytes = read_file(path);
    // A chunk starts with its four-letter name and a four-byte size, so its fields are counted
    // from 8 bytes after the name.
    const std::size_t main_header = bytes.find("avih");
    const std::size_t stream_header = bytes.find("strh");
    // Checked before the writes, as an offset computed from npos would wrap around to a wrong
    // place.
    ASSERT_NE(main_header, std::string::npos);
    ASSERT_NE(stream_header, std::string::npos);
    store_u32(bytes, main_header + 8 + 16, count);    // dwTotalFrames
    store_u32(bytes, stream_header + 8 + 32, count);  // dwLength
    // Everything from the index on is cut off; a file without one is written whole.
    const std::size_t index = bytes.find("idx1");
    write_file(path, index == std::string::npos ? bytes : bytes.substr(0, index));
}

// A pattern that changes at its middle, made by ffmpeg with the given size and encoder options.
void make_pattern(const std::string& path, const std::string& size, const std::string& options) {
    // Two seconds at 25 frames a second are 50 frames; joined with its negative, the pattern makes
    // 100 frames with a cut after the 50th.
    const std::string source = "testsrc=size=" + size + ":rate=25:duration=2";
    std::vector<std::string> command = {"ffmpeg",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        source,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        source + ",negate",
                                        "-filter_complex",
                                        "[0][1]concat=n=2:v=1"};
    // The options stand after the inputs and before the path, where ffmpeg applies them to the
    // output file.
    for (const std::string& word : words_of(options)) {
        command.push_back(word);
    }
    command.push_back(path);
    const tool_run made = run_program(command);
    ASSERT_EQ(made.status, 0) << made.err;
}

// The shots list's last frame number: the second number of its last line.
int last_listed_frame(const std::string& list) {
    // The search starts before the closing newline, so it finds the end of the line before. For
    // two_shot_list that leaves "18 40 23 28 33", and stoi stops at the space after 40. A list of
    // one line has no such newline and is read from its start. The list must not be empty.
    const std::size_t start = list.rfind('\n', list.size() - 2);
    const std::string line = list.substr(start == std::string::npos ? 0 : start + 1);
    return std::stoi(line.substr(line.find(' ') + 1));
}

// The scene list's last frame number: its last line's second number.
int last_scene_frame(const std::string& list) {
    // Unlike the shots list, this one must not end in a newline: the last line would then be empty
    // and stoi would throw.
    const std::size_t start = list.rfind('\n');
    const std::string line = list.substr(start == std::string::npos ? 0 : start + 1);
    return std::stoi(line.substr(line.find(' ') + 1));
}

// Lets a run without privileges enter the folder and create files in it. chmod sets the mode
// exactly, without regard to the umask.
void open_to_everyone(const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); }

}  // namespace

// Each case prepares a fresh folder, runs the tool on one path and expects the same refusal with
// its own cause. The name is printed as it was given, and no file may be added or removed.
TEST(bad_inputs, refusals_name_their_cause) {
    struct {
        const char* name;
        std::function<void(const temp_dir&)> make;
        const char* video;
        // Root passes over permission bits, so the unreadable file is refused only in a run
        // without privileges.
        bool unprivileged;
        const char* cause;
    } cases[] = {
        {"missing", [](const temp_dir&) {}, "clip.avi", false, "No such file or directory"},
        {"folder", [](const temp_dir& d) { std::filesystem::create_directory(d.file("clip.avi")); },
         "clip.avi", false, "not a regular file"},
        // A decoder would drain the pipe and then wait for more: it is refused before any read.
        {"named pipe", [](const temp_dir& d) { mkfifo(d.file("clip.mp4").c_str(), 0666); },
         "clip.mp4", false, "not a regular file"},
        {"device", [](const temp_dir&) {}, "/dev/zero", false, "not a regular file"},
        {"empty", [](const temp_dir& d) { write_file(d.file("clip.avi"), ""); }, "clip.avi", false,
         "not a video the decoder can open"},
        {"text", [](const temp_dir& d) { write_file(d.file("clip.mp4"), "1 2 3\n"); }, "clip.mp4",
         false, "not a video the decoder can open"},
        {"unreadable",
         [](const temp_dir& d) {
             make_clip(d.file("clip.avi"));
             // Write permission only: the file is there, but opening it for reading fails.
             chmod(d.file("clip.avi").c_str(), 0200);
         },
         "clip.avi", true, "Permission denied"},
        {"frame rate",
         [](const temp_dir& d) {
             // The video itself is sound and decodable, so the frame rate is the one reason left
             // to refuse it.
             const cv::Mat picture = textured_picture(1, 64, 48);
             ASSERT_TRUE(write_video(d.file("clip.avi"), {picture, picture}, 120.0));
         },
         "clip.avi", false, "frame rate 120 outside (0, 100)"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        open_to_everyone(dir.path());
        c.make(dir);
        // Taken after the case made its files, so that only what the run itself adds or removes
        // shows up as a difference.
        const std::set<std::string> before = files_in(dir.path());
        run_options options;
        options.unprivileged = c.unprivileged;
        const tool_run run = run_tool(dir.path(), {c.video}, options);
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_EQ(run.out, refusal_line) << c.name;
        EXPECT_EQ(run.err, std::string("vseg: ") + c.video + ": " + c.cause + "\n") << c.name;
        EXPECT_EQ(files_in(dir.path()), before) << c.name;
    }
}

// The capture is loaded only for a video that needs it: a copy of the tool without its module
// reads every other video, and names the module, with each place it looked, where one needs it.
TEST(bad_inputs, without_its_capture_module_only_the_videos_that_need_it_fail) {
    temp_dir dir;
    std::filesystem::create_directory(dir.file("tool"));
    const std::string tool = dir.file("tool/vseg");
    // Only the program is copied; the module it would load stays behind.
    std::filesystem::copy_file(VSEG_BINARY, tool);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    run_options options;
    options.binary = tool;
    make_clip(dir.file("clip.avi"));
    const tool_run plain = run_tool(dir.path(), {"--shots", "clip.avi"}, options);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, shots_lines);
    EXPECT_EQ(plain.err, "");
    // Skipping this late keeps the checks above for machines without ffmpeg.
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    // OpenCV turns a stream by its display matrix; only its capture reads it so.
    make_video(dir.file("plain.mp4"), 20, "25", h264);
    // The stream is copied, not encoded again: only the rotation noted in the file differs from
    // plain.mp4.
    ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-i", dir.file("plain.mp4"), "-c", "copy",
                           "-metadata:s:v", "rotate=90", dir.file("turned.mp4")})
                  .status,
              0);
    const tool_run turned = run_tool(dir.path(), {"--shots", "turned.mp4"}, options);
    // The folder as the loader resolves it.
    const std::string folder = std::filesystem::canonical(dir.file("tool")).string() + "/";
    EXPECT_EQ(turned.status, 255);
    EXPECT_EQ(turned.out, refusal_line);
    // Both places are reported in the order they were tried, beside the program and then under
    // ../lib/vseg, followed by the usual refusal that names the video.
    EXPECT_EQ(turned.err, "vseg: cannot load OpenCV's capture: " + folder +
                              "libvseg_capture.so: cannot open shared object file: No such file "
                              "or directory; " +
                              folder +
                              "../lib/vseg/libvseg_capture.so: cannot open shared object file: No "
                              "such file or directory\nvseg: turned.mp4: not a video the decoder "
                              "can open\n");
    // The tool as built, with its module beside it, reads the turned video.
    EXPECT_EQ(run_tool(dir.path(), {"--shots", "turned.mp4"}).status, 0);
}

TEST(bad_inputs, frame_counts_the_file_cannot_hold_are_counted_by_decoding) {
    // The announced counts step past different limits: 100 million and 2 billion still fit a
    // signed 32-bit int, whose maximum is 2147483647, while 4 billion would read as -294967296.
    // None may decide how many frames are analysed.
    struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* video;
        int frames;  // the frames the file holds
    } cases[] = {
        {"announces 100 million frames",
         [](const std::string& p) { make_over_announcing_clip(p, 100000000); }, "clip.avi", 40},
        {"announces 2 billion frames",
         [](const std::string& p) { make_over_announcing_clip(p, 2000000000); }, "clip.avi", 40},
        {"announces more than the int range",
         [](const std::string& p) { make_over_announcing_clip(p, 4000000000u); }, "clip.avi", 40},
        // A raw stream and a still image announce no usable count.
        {"raw H.264 stream",
         [](const std::string& p) { make_pattern(p, "160x120", "-c:v libx264 -pix_fmt yuv420p"); },
         "clip.h264", 100},
        {"still image",
         [](const std::string& p) { ASSERT_TRUE(cv::imwrite(p, textured_picture(1, 160, 120))); },
         "picture.png", 1},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        c.make(dir.file(c.video));
        const tool_run run = run_tool(dir.path(), {c.video});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, full_run_lines) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        // Results are named after the video without its extension: clip.h264 gives clip_shots.txt
        // and picture.png gives picture_shots.txt.
        const std::string base = std::filesystem::path(c.video).stem().string();
        const std::string shots = read_file(dir.file(base + "_shots.txt"));
        // Stops the test on an empty list, which last_listed_frame cannot take.
        ASSERT_NE(shots, "") << c.name;
        EXPECT_EQ(last_listed_frame(shots), c.frames) << c.name << ":\n" << shots;
        EXPECT_EQ(last_scene_frame(read_file(dir.file(base + "_scenes.txt"))), c.frames) << c.name;
        // Among these cases only the altered AVI clips have 40 frames, so the count picks them
        // out. Their keyframes lie a quarter of the shot's span apart, in whole frames: (17 - 1) /
        // 4 = 4 gives 5, 9, 13, and (40 - 18) / 4 = 5 gives 23, 28, 33.
        if (c.frames == 40) {
            EXPECT_EQ(shots, two_shot_list) << c.name;
        }
    }
}

// No exact shots are asked for, as such pictures say little about cuts. The run must succeed
// without a message, and its list must reach from frame 1 to the last one. For the very wide case,
// 2 x 512 / 3000 is about 0.34, hence a height of nothing.
TEST(bad_inputs, unusual_frames_run_to_the_end) {
    struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* video;
    } cases[] = {
        // Frames too small for the keypoint detector have no keypoints, as blank frames.
        {"1x1 frames", [](const std::string& p) { make_pattern(p, "1x1", "-c:v ffv1"); },
         "clip.mkv"},
        {"2x2 frames", [](const std::string& p) { make_pattern(p, "2x2", "-c:v ffv1"); },
         "clip.mkv"},
        {"odd size", [](const std::string& p) { make_pattern(p, "33x17", "-c:v ffv1"); },
         "clip.mkv"},
        // Analysed 512 wide, its height would round to nothing.
        {"very wide", [](const std::string& p) { make_pattern(p, "3000x2", "-c:v ffv1"); },
         "clip.mkv"},
        {"corrupt packets",
         [](const std::string& p) {
             make_clip(p);
             std::string bytes = read_file(p);
             // Changes every seventh byte over a stretch of 4000, starting a third of the way in
             // to stay clear of the headers. XOR with a value other than zero alters each byte it
             // meets, and the damage is the same on each run. The clip needs at least 6000 bytes
             // for the stretch to fit.
             for (std::size_t at = bytes.size() / 3; at < bytes.size() / 3 + 4000; at += 7) {
                 bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
             }
             write_file(p, bytes);
         },
         "clip.avi"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        c.make(dir.file(c.video));
        const tool_run run = run_tool(dir.path(), {"--trans_type", "--kf_shot", c.video});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, full_run_lines) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        const std::string shots = read_file(dir.file("clip_shots.txt"));
        ASSERT_NE(shots, "") << c.name;
        EXPECT_EQ(shots.rfind("1 ", 0), 0u) << c.name << ":\n" << shots;
        // Damaged packets must not shorten the list, so the clip still counts 40 frames; the
        // patterns have 100. One side is made a std::string because comparing two char pointers
        // would compare addresses.
        EXPECT_EQ(last_listed_frame(shots), c.video == std::string("clip.avi") ? 40 : 100)
            << c.name << ":\n"
            << shots;
    }
}

TEST(bad_inputs, a_name_near_the_file_system_limit_works) {
    temp_dir dir;
    // Every result name of a full run stays within 255 bytes; temporary names must too.
    const std::string base(240, 'v');
    make_clip(dir.file(base + ".avi"));
    const tool_run run = run_tool(dir.path(), {base + ".avi"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, full_run_lines);
    // The whole folder is compared, so a temporary file left behind fails the test too.
    EXPECT_EQ(files_in(dir.path()),
              (std::set<std::string>{base + ".avi", base + "_shots.txt", base + "_shots.srt",
                                     base + "_scenes.txt", base + "_scenes.srt"}));
}

TEST(bad_inputs, places_that_cannot_be_written_name_the_real_cause) {
    temp_dir dir;
    open_to_everyone(dir.path());
    make_clip(dir.file("clip.avi"));
    // Readable by everyone whatever the umask, so that the keyframe folder is the only obstacle
    // for the unprivileged run.
    ASSERT_EQ(chmod(dir.file("clip.avi").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.file("ro"));
    run_options unprivileged;
    unprivileged.unprivileged = true;

    // A read-only folder above the keyframe path.
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    tool_run run =
        run_tool(dir.path(), {"--shots", "--kf_shot", "-p", "ro/a/b", "clip.avi"}, unprivileged);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Shot segmentation analysis...\n");
    // The message gives the folder that was wanted and then the part of its path that failed: ro/a
    // is the first one that has to be created.
    EXPECT_EQ(run.err,
              "vseg: cannot create folder ro/a/b/clip_Shot_Keyframes: ro/a: Permission denied\n");
    // The shots list is written before the keyframes and stays although the run fails.
    EXPECT_TRUE(file_exists(dir.file("clip_shots.txt")));

    // A video in a read-only folder: its results cannot be written beside it.
    ASSERT_EQ(std::rename(dir.file("clip.avi").c_str(), dir.file("ro/clip.avi").c_str()), 0);
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    run = run_tool(dir.path(), {"--shots", "ro/clip.avi"}, unprivileged);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Shot segmentation analysis...\n");
    // Failing on the first file does not keep the second from being tried, so each gets its own
    // line.
    EXPECT_EQ(run.err,
              "vseg: cannot write ro/clip_shots.txt: Permission denied\n"
              "vseg: cannot write ro/clip_shots.srt: Permission denied\n");
    EXPECT_EQ(files_in(dir.file("ro")), std::set<std::string>{"clip.avi"});
}

TEST(bad_inputs, lost_standard_output_fails_the_run) {
    temp_dir dir;
    make_clip(dir.file("clip.avi"));
    run_options to_full_device;
    // Each write to this device fails as if the disk were full.
    to_full_device.stdout_path = "/dev/full";
    const tool_run run = run_tool(dir.path(), {"--shots", "clip.avi"}, to_full_device);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "vseg: cannot write standard output: No space left on device\n");
    // Only the messages are lost: the results are still written, and the exit status alone tells
    // that something went wrong.
    EXPECT_TRUE(file_exists(dir.file("clip_shots.txt")));
    // Printing the help has to notice the lost output as well.
    const tool_run help = run_tool(dir.path(), {"--help"}, to_full_device);
    EXPECT_EQ(help.status, 255);
}

TEST(bad_inputs, control_characters_in_names_are_escaped_on_their_line) {
    temp_dir dir;
    make_clip(dir.file("clip.avi"));
    write_file(dir.file("out\nx"), "");  // a file where the keyframe folder's parent should be
    // A newline, a tab, the terminal sequence that clears the screen, and a backslash. The
    // backslash is doubled in the message, so that a real one cannot be mistaken for the start of
    // an escape.
    const std::string odd = "a\nb\t\x1b[2J\\.avi";
    struct {
        const char* name;
        bool exporter;
        std::vector<std::string> arguments;
        const char* err;
        // The exporter reports the same missing file with 3, where the tool itself ends with 255.
        int status;
    } cases[] = {
        {"missing video",
         false,
         {odd},
         "vseg: a\\nb\\t\\x1b[2J\\\\.avi: No such file or directory\n",
         255},
        {"keyframe folder",
         false,
         {"--shots", "--kf_shot", "-p", "out\nx", "clip.avi"},
         "vseg: cannot create folder out\\nx/clip_Shot_Keyframes: Not a directory\n",
         255},
        {"exporter",
         true,
         {"--csv", odd},
         "vseg-export: a\\nb\\t\\x1b[2J\\\\.avi: No such file or directory\n",
         3},
    };
    for (const auto& c : cases) {
        const tool_run run =
            c.exporter ? run_export(dir.path(), c.arguments) : run_tool(dir.path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

TEST(bad_inputs, a_full_disk_leaves_the_previous_results) {
    temp_dir dir;
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    // Mounting needs root, and even root may be denied it, as in many containers; either way the
    // test is skipped. The user is checked first, so others never try the mount.
    if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "no small file system can be made here";
    }
    // Also runs when an assertion ends the test early. Being declared after dir, it is destroyed
    // first, and the disk is unmounted before the temporary folder goes.
    struct unmount_at_end {
        std::string path;
        ~unmount_at_end() { umount(path.c_str()); }
    } unmount{disk};
    make_clip(disk + "/clip.avi");
    tool_run run = run_tool(disk, {"--shots", "--kf_shot", "clip.avi"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Kept from the successful run, to be compared byte for byte after the failed one.
    const std::string shots = read_file(disk + "/clip_shots.txt");
    const std::string image = read_file(disk + "/clip_Shot_Keyframes/shot1_1.jpg");
    // Fill what is left, then run again: nothing written, nothing damaged, nothing left behind.
    if (FILE* filler = std::fopen((disk + "/filler").c_str(), "wb")) {
        const std::vector<char> zeros(1 << 16, 0);
        // fwrite may only have filled the stream's buffer, so fflush is needed to make a full disk
        // show. The loop ends at the first write or flush that fails.
        while (std::fwrite(zeros.data(), 1, zeros.size(), filler) == zeros.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    run = run_tool(disk, {"--shots", "--kf_shot", "clip.avi"});
    EXPECT_EQ(run.status, 255);
    // Only the cause is looked for, as the messages of several failed files may stand around it.
    EXPECT_TRUE(contains(run.err, "No space left on device")) << run.err;
    // The old files must survive, so a result may not be emptied or overwritten before its new
    // content is completely stored.
    EXPECT_EQ(read_file(disk + "/clip_shots.txt"), shots);
    EXPECT_EQ(read_file(disk + "/clip_Shot_Keyframes/shot1_1.jpg"), image);
    EXPECT_EQ(files_in(disk), (std::set<std::string>{"clip.avi", "clip_shots.txt", "clip_shots.srt",
                                                     "clip_Shot_Keyframes", "filler"}));
}

#include "video/frame_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "video/frame_reader.h"
#include "video/frame_stream.h"

namespace {

// A step in making a fixture, run in the test's folder; false when it failed.
using step = std::function<bool(const std::string& folder)>;

// ffmpeg with the words of `arguments`, then `more` (words with blanks of their own).
step ffmpeg(const std::string& arguments, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words = words_of("ffmpeg -nostdin -v error -y " + arguments);
    words.insert(words.end(), more.begin(), more.end());
    return [words](const std::string& folder) {
        program_options in_folder;
        in_folder.folder = folder;
        const tool_run run = run_program(words, in_folder);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status == 0;
    };
}

// A moving test picture with a running frame counter, and a tone for a second stream.
std::string picture(const std::string& size) {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=25";
}
const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000";

const std::string as_h264 = " -c:v libx264 -pix_fmt yuv420p";

// The steps, run in the test's folder, that make the video `file`.
struct fixture {
    const char* name;
    const char* file;
    std::vector<step> steps;
};

void PrintTo(const fixture& f, std::ostream* out) { *out << f.name; }

// The file cut to its first third, as a copy stopped short would be.
step cut_to_a_third(const std::string& full, const std::string& file) {
    return [=](const std::string& folder) {
        const std::string from = folder + "/" + full;
        copy_first_bytes(from, folder + "/" + file, std::filesystem::file_size(from) / 3);
        return true;
    };
}

// The file cut where its packet `packet` (from 1) begins.
step cut_before_packet(const std::string& full, const std::string& file, int packet) {
    return [=](const std::string& folder) {
        program_options in_folder;
        in_folder.folder = folder;
        const tool_run run = run_program({"ffprobe", "-v", "error", "-select_streams", "v",
                                          "-show_entries", "packet=pos", "-of", "csv=p=0", full},
                                         in_folder);
        std::istringstream positions(run.out);
        std::string position;
        for (int k = 0; k < packet && std::getline(positions, position); ++k) {
        }
        if (run.status != 0 || position.empty()) {
            return false;
        }
        copy_first_bytes(folder + "/" + full, folder + "/" + file, std::stoull(position));
        return true;
    };
}

// The first stream header of an AVI made to announce `frames` frames.
step announce_frames(const std::string& file, std::uint32_t frames) {
    return [=](const std::string& folder) {
        const std::string path = folder + "/" + file;
        const std::size_t at = read_file(path).find("strh");
        if (at == std::string::npos) {
            return false;
        }
        // The header's length field, little-endian, 40 bytes after its tag.
        const char length[4] = {
            static_cast<char>(frames & 0xff), static_cast<char>((frames >> 8) & 0xff),
            static_cast<char>((frames >> 16) & 0xff), static_cast<char>(frames >> 24)};
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at + 40));
        return static_cast<bool>(out.write(length, sizeof length));
    };
}

step write_text(const std::string& file, const std::string& text) {
    return [=](const std::string& folder) {
        write_file(folder + "/" + file, text);
        return true;
    };
}

const fixture exact_fixtures[] = {
    {"h264_bframes_mp4",
     "v.mp4",
     {ffmpeg(picture("320x240") + " " + tone + " -t 4 -map 0:v -map 1:a" + as_h264 +
             " -bf 3 -c:a aac v.mp4")}},
    // Audio is the first stream, and the time stamps start at 1.48 s.
    {"h264_offset_ts",
     "v.ts",
     {ffmpeg(picture("160x120") + " " + tone + " -t 4 -map 1:a -map 0:v" + as_h264 +
             " -c:a mp2 -output_ts_offset 1.48 v.ts")}},
    {"mpeg2_ps_mpg",
     "v.mpg",
     {ffmpeg(picture("352x288") + " " + tone +
             " -t 4 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 v.mpg")}},
    {"mpeg4_bframes_avi",
     "v.avi",
     {ffmpeg(picture("322x242") + " -frames:v 100 -c:v mpeg4 -bf 2 -q:v 4 v.avi")}},
    {"mjpeg_422_avi",
     "v.avi",
     {ffmpeg(picture("176x144") + " -frames:v 80 -c:v mjpeg -pix_fmt yuvj422p v.avi")}},
    {"mjpeg_420_avi",
     "v.avi",
     {ffmpeg(picture("200x150") + " -frames:v 80 -c:v mjpeg -pix_fmt yuvj420p v.avi")}},
    {"vp9_webm",
     "v.webm",
     {ffmpeg(picture("320x240") +
             " -frames:v 64 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 400k v.webm")}},
    {"ffv1_mkv",
     "v.mkv",
     {ffmpeg(picture("160x120") + " -frames:v 64 -c:v ffv1 -level 3 -slices 4 v.mkv")}},
    {"ffv1_bgr0_avi",
     "v.avi",
     {ffmpeg(picture("160x120") + " -frames:v 64 -c:v ffv1 -pix_fmt bgr0 v.avi")}},
    {"h264_444_mp4",
     "v.mp4",
     {ffmpeg(picture("176x144") + " -frames:v 64 -c:v libx264 -pix_fmt yuv444p v.mp4")}},
    {"h264_rgb_mkv",
     "v.mkv",
     {ffmpeg(picture("176x144") + " -frames:v 64 -pix_fmt rgb24 -c:v libx264rgb v.mkv")}},
    {"h264_720p_mp4",
     "v.mp4",
     {ffmpeg(picture("1280x720") + " -frames:v 30" + as_h264 + " v.mp4")}},
    // Coded as 336x256: OpenCV converts the whole coded picture.
    {"h264_322x242_mkv",
     "v.mkv",
     {ffmpeg(picture("322x242") + " -frames:v 64" + as_h264 + " v.mkv")}},
    // The last packet is cut short and does not decode.
    {"h264_truncated_mp4",
     "v.mp4",
     {ffmpeg(picture("320x240") + " -frames:v 150" + as_h264 + " -movflags +faststart full.mp4"),
      cut_to_a_third("full.mp4", "v.mp4")}},
    // Cut where the 41st frame begins: the header announces 150 frames, 40 are there.
    {"mjpeg_truncated_avi",
     "v.avi",
     {ffmpeg(picture("160x120") + " -frames:v 150 -c:v mjpeg full.avi"),
      cut_before_packet("full.avi", "v.avi", 41)}},
    // The header announces 30 of the 50 frames; OpenCV stops after 31.
    {"mjpeg_under_announcing_avi",
     "v.avi",
     {ffmpeg(picture("160x120") + " -frames:v 50 -c:v mjpeg v.avi"), announce_frames("v.avi", 30)}},
    // Frames 40 on are 50 frames late: a two-second gap in the time stamps.
    {"h264_vfr_gap_mp4",
     "v.mp4",
     {ffmpeg(picture("160x120") + " -frames:v 100 -fps_mode passthrough" + as_h264,
             {"-vf", "setpts=if(lt(N\\,40)\\,N\\,N+50)/25/TB", "v.mp4"})}},
};

// Videos OpenCV reads in full but the reader cannot match to the end.
const fixture refused_fixtures[] = {
    // The cut falls inside the last frame's JPEG, which decodes to a partial picture.
    {"mjpeg_cut_inside_a_frame_avi",
     "v.avi",
     {ffmpeg(picture("160x120") + " -frames:v 150 -c:v mjpeg full.avi"),
      cut_to_a_third("full.avi", "v.avi")}},
    // 320x240 for 40 frames, then 176x144 (which OpenCV keeps converting as 320x240).
    {"h264_size_change_ts",
     "v.ts",
     {ffmpeg(picture("320x240") + " -frames:v 40" + as_h264 + " a.ts"),
      ffmpeg(picture("176x144") + " -frames:v 40" + as_h264 + " b.ts"),
      write_text("list.txt", "file 'a.ts'\nfile 'b.ts'\n"),
      ffmpeg("-f concat -safe 0 -i list.txt -c copy v.ts")}},
};

// The fixture's video; "" when it could not be made.
std::string make_fixture(const temp_dir& dir, const fixture& f) {
    for (const step& s : f.steps) {
        if (!s(dir.path())) {
            return "";
        }
    }
    return dir.file(f.file);
}

// A plain H.264 video of `frames` frames in plain.mp4, and r.mp4, the same with a rotation of
// 90 degrees in its display matrix.
std::vector<step> plain_and_rotated(const std::string& frames) {
    return {ffmpeg(picture("160x120") + " -frames:v " + frames + as_h264 + " plain.mp4"),
            ffmpeg("-i plain.mp4 -c copy -metadata:s:v rotate=90 r.mp4")};
}

struct video_read {
    std::vector<cv::Mat> frames;
    std::vector<double> msec;
    std::vector<double> frame_msec;    // the reader's only
    bool matches_opencv = true;        // the reader's only, after the last grab
    bool frame_after_the_end = false;  // whether one more grab after the loop gave a frame
    // CAP_PROP_FPS, CAP_PROP_FRAME_COUNT, CAP_PROP_FRAME_WIDTH and _HEIGHT before the first grab.
    std::vector<double> facts;
};

video_read read_with_opencv(const std::string& path) {
    video_read read;
    cv::VideoCapture capture = opencv_capture(path);
    read.facts = {capture.get(cv::CAP_PROP_FPS), capture.get(cv::CAP_PROP_FRAME_COUNT),
                  capture.get(cv::CAP_PROP_FRAME_WIDTH), capture.get(cv::CAP_PROP_FRAME_HEIGHT)};
    cv::Mat frame;
    while (capture.read(frame)) {
        read.frames.push_back(frame.clone());
        read.msec.push_back(capture.get(cv::CAP_PROP_POS_MSEC));
    }
    read.frame_after_the_end = capture.grab();
    return read;
}

// Decodes on this thread and converts on `converters` others, each taking every n-th frame, as
// the tool's pool would. A frame that does not convert stays empty.
video_read read_with_decoder(const std::string& path, int decoder_threads, int converters) {
    video_read read;
    frame_decoder decoder(path, decoder_threads);
    EXPECT_TRUE(decoder.is_opened());
    const frame_decoder::capture_facts facts = decoder.opencv_facts();
    read.facts = {facts.fps, facts.frame_count, static_cast<double>(facts.width),
                  static_cast<double>(facts.height)};
    std::vector<decoded_frame> decoded;
    decoded_frame frame;
    while (decoder.grab(frame)) {
        read.msec.push_back(frame.msec());
        read.frame_msec.push_back(frame.frame_msec());
        decoded.push_back(std::move(frame));  // leaves `frame` empty, for grab to fill again
    }
    read.matches_opencv = decoder.matches_opencv();
    read.frame_after_the_end = decoder.grab(frame);

    read.frames.resize(decoded.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < converters; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = t; i < decoded.size(); i += converters) {
                cv::Mat bgr;
                if (to_bgr(decoded[i], bgr)) {
                    read.frames[i] = bgr.clone();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return read;
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The first actual.frames.size() frames are the same pictures; reports the first that is not.
void expect_same_pictures(const video_read& expected,
                          const video_read& actual,
                          const std::string& what) {
    ASSERT_LE(actual.frames.size(), expected.frames.size()) << what;
    int differing = 0;
    for (size_t i = 0; i < actual.frames.size(); ++i) {
        if (!same_picture(actual.frames[i], expected.frames[i]) && differing++ == 0) {
            ADD_FAILURE() << what << ": first differing picture at frame " << i;
        }
    }
    EXPECT_EQ(differing, 0) << what << ": differing pictures";
}

class frame_decoder_exact : public ::testing::TestWithParam<fixture> {};

// Every picture, the frame count and every CAP_PROP_POS_MSEC are cv::VideoCapture's with
// OpenCV's decoder thread count; with other counts the pictures, the count and the frames' own
// times stay the same.
TEST_P(frame_decoder_exact, gives_what_opencv_reads) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = make_fixture(dir, GetParam());
    ASSERT_FALSE(path.empty()) << "could not make the video";
    const video_read expected = read_with_opencv(path);
    ASSERT_GE(expected.frames.size(), 10u) << "OpenCV reads too little of the video";

    const video_read exact = read_with_decoder(path, opencv_decoder_threads(), 3);
    EXPECT_EQ(exact.facts, expected.facts) << "what the capture reports at its open";
    EXPECT_TRUE(exact.matches_opencv);
    ASSERT_EQ(exact.frames.size(), expected.frames.size());
    EXPECT_EQ(exact.frame_after_the_end, expected.frame_after_the_end);
    expect_same_pictures(expected, exact, "OpenCV's thread count");
    EXPECT_EQ(exact.msec, expected.msec);
    for (size_t i = 0; i < exact.msec.size(); ++i) {
        EXPECT_TRUE(exact.msec[i] == 0 || exact.msec[i] == exact.frame_msec[i]) << "frame " << i;
    }

    for (const int threads : {1, 4}) {
        const std::string what = std::to_string(threads) + " decoder threads";
        const video_read read = read_with_decoder(path, threads, 3);
        EXPECT_TRUE(read.matches_opencv) << what;
        ASSERT_EQ(read.frames.size(), expected.frames.size()) << what;
        expect_same_pictures(expected, read, what);
        EXPECT_EQ(read.frame_msec, exact.frame_msec) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(frame_decoder,
                         frame_decoder_exact,
                         ::testing::ValuesIn(exact_fixtures),
                         [](const ::testing::TestParamInfo<fixture>& info) {
                             return std::string(info.param.name);
                         });

class frame_decoder_refuses : public ::testing::TestWithParam<fixture> {};

// The reader gives OpenCV's frames up to where it cannot match, then stops and says so.
TEST_P(frame_decoder_refuses, stops_where_it_cannot_match) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = make_fixture(dir, GetParam());
    ASSERT_FALSE(path.empty()) << "could not make the video";
    const video_read expected = read_with_opencv(path);
    const video_read read = read_with_decoder(path, 4, 2);
    EXPECT_EQ(read.facts, expected.facts) << "what the capture reports at its open";
    EXPECT_FALSE(read.matches_opencv);
    EXPECT_GE(read.frames.size(), 10u);
    EXPECT_LT(read.frames.size(), expected.frames.size());
    expect_same_pictures(expected, read, "before the stop");
}

INSTANTIATE_TEST_SUITE_P(frame_decoder,
                         frame_decoder_refuses,
                         ::testing::ValuesIn(refused_fixtures),
                         [](const ::testing::TestParamInfo<fixture>& info) {
                             return std::string(info.param.name);
                         });

// OpenCV turns the pictures of a stream with a rotation in its display matrix; the reader says
// from the start that it does not.
TEST(frame_decoder, leaves_rotated_video_to_opencv) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    ASSERT_FALSE(make_fixture(dir, {"rotated", "r.mp4", plain_and_rotated("10")}).empty());
    cv::Mat turned;
    ASSERT_TRUE(opencv_capture(dir.file("r.mp4")).read(turned));
    EXPECT_EQ(turned.size(), cv::Size(120, 160));

    EXPECT_TRUE(frame_decoder(dir.file("plain.mp4"), 1).matches_opencv());
    frame_decoder decoder(dir.file("r.mp4"), 1);
    EXPECT_TRUE(decoder.is_opened());
    EXPECT_FALSE(decoder.matches_opencv());
}

TEST(frame_decoder, fails_quietly_on_what_is_no_video) {
    temp_dir dir;
    const std::string text = dir.file("text.mp4");
    write_file(text, "not a video\n");
    for (const std::string& path : {dir.file("missing.mp4"), text}) {
        frame_decoder decoder(path, 2);
        EXPECT_FALSE(decoder.is_opened()) << path;
        decoded_frame frame;
        EXPECT_FALSE(decoder.grab(frame)) << path;
        EXPECT_TRUE(frame.empty());
        cv::Mat bgr;
        EXPECT_FALSE(to_bgr(frame, bgr));
    }
}

// One thread converts the frames of a full-range video (MJPEG gives yuvj420p) and then of a
// limited-range one of the same size, and each as the video's own capture does.
TEST(to_bgr, converts_each_video_as_its_capture_after_another_range_on_the_same_thread) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string full = make_fixture(
        dir, {"mjpeg", "j.avi", {ffmpeg(picture("320x240") + " -frames:v 3 -c:v mjpeg j.avi")}});
    const std::string limited = make_fixture(
        dir, {"h264", "v.mp4", {ffmpeg(picture("320x240") + " -frames:v 3" + as_h264 + " v.mp4")}});
    ASSERT_FALSE(full.empty());
    ASSERT_FALSE(limited.empty());
    for (const std::string& path : {full, limited, full}) {
        cv::Mat expected;
        ASSERT_TRUE(opencv_capture(path).read(expected)) << path;
        frame_decoder decoder(path, 1);
        decoded_frame decoded;
        cv::Mat bgr;
        ASSERT_TRUE(decoder.grab(decoded) && to_bgr(decoded, bgr)) << path;
        EXPECT_TRUE(same_picture(bgr, expected)) << path;
    }
}

// A file cut short in the middle of a frame: the capture's grab fails on the cut packet and the
// next grabs still give the frames its decoder held. Decoder and stream go on alike.
TEST(frame_decoder, goes_on_after_a_failed_grab_as_the_capture_does) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = make_fixture(dir, {"cut",
                                                "v.mp4",
                                                {ffmpeg(picture("320x240") + " -frames:v 150" +
                                                        as_h264 + " -movflags +faststart full.mp4"),
                                                 cut_to_a_third("full.mp4", "v.mp4")}});
    ASSERT_FALSE(path.empty());
    constexpr int calls = 150;  // as many as the container announces
    std::vector<cv::Mat> expected;
    {
        cv::VideoCapture capture = opencv_capture(path);
        for (int k = 0; k < calls; ++k) {
            cv::Mat frame;
            expected.push_back(capture.read(frame) ? frame.clone() : cv::Mat());
        }
    }
    int failures_before_frames = 0;
    for (int k = 1; k < calls; ++k) {
        failures_before_frames += expected[k - 1].empty() && !expected[k].empty() ? 1 : 0;
    }
    ASSERT_GT(failures_before_frames, 0) << "the fixture has no failed grab before more frames";

    for (const int threads : {1, 4}) {
        frame_decoder decoder(path, threads);
        frame_stream stream(path, threads);
        decoded_frame decoded;
        for (int k = 0; k < calls; ++k) {
            const std::string what =
                std::to_string(threads) + " threads, grab " + std::to_string(k);
            ASSERT_EQ(decoder.grab(decoded), !expected[k].empty()) << what;
            ASSERT_EQ(stream.grab(), !expected[k].empty()) << what;
            if (expected[k].empty()) {
                continue;
            }
            cv::Mat bgr;
            ASSERT_TRUE(to_bgr(decoded, bgr)) << what;
            EXPECT_TRUE(same_picture(bgr, expected[k])) << what;
            stream_frame frame;
            ASSERT_TRUE(stream.retrieve(frame) && to_bgr(frame, bgr)) << what;
            EXPECT_TRUE(same_picture(bgr, expected[k])) << what;
        }
    }
}

// Where the decoder stops matching, the stream goes on with a capture: every frame OpenCV reads,
// converted on another thread.
video_read read_with_stream(const std::string& path) {
    video_read read;
    frame_stream stream(path, 4);
    std::vector<stream_frame> frames;
    while (stream.grab()) {
        read.msec.push_back(stream.msec());
        frames.emplace_back();
        EXPECT_TRUE(stream.retrieve(frames.back()));
    }
    read.frames.resize(frames.size());
    std::thread converter([&] {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            cv::Mat bgr;
            if (to_bgr(frames[i], bgr)) {
                read.frames[i] = bgr.clone();
            }
        }
    });
    converter.join();
    return read;
}

TEST(frame_stream, gives_every_frame_opencv_reads_where_the_decoder_cannot) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const fixture rotated = {"h264_rotated_mp4", "r.mp4", plain_and_rotated("30")};
    std::vector<fixture> fixtures(std::begin(refused_fixtures), std::end(refused_fixtures));
    fixtures.push_back(rotated);
    fixtures.push_back(exact_fixtures[0]);
    for (const fixture& f : fixtures) {
        temp_dir dir;
        const std::string path = make_fixture(dir, f);
        ASSERT_FALSE(path.empty()) << f.name;
        const video_read expected = read_with_opencv(path);
        const video_read read = read_with_stream(path);
        ASSERT_EQ(read.frames.size(), expected.frames.size()) << f.name;
        expect_same_pictures(expected, read, f.name);
    }
}

}  // namespace

#include "video/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "video/frame_stream.h"

namespace {

constexpr int fixture_frames = 150;

// No two frames of ffmpeg's test picture are alike.
int make_ffmpeg_video(const std::string& encoder_options,
                      const std::string& path,
                      int frames = fixture_frames) {
    std::vector<std::string> settings = {"-pix_fmt", "yuv420p"};
    for (const std::string& word : words_of(encoder_options)) {
        settings.push_back(word);
    }
    return ffmpeg_picture(path, frames, settings).status;
}

// Distinct frames for the writer: a slow pan over one texture, with the frame number drawn in.
// Consecutive frames stay alike, so an H.264 encoder finds no scene change to start a new GOP at.
std::vector<cv::Mat> numbered_frames(int count) {
    std::vector<cv::Mat> frames = shot_frames({3}, {count}, 160, 120);
    for (int i = 0; i < count; ++i) {
        cv::putText(frames[i], std::to_string(i), cv::Point(20, 70), cv::FONT_HERSHEY_SIMPLEX, 1.5,
                    cv::Scalar(255, 255, 255), 3);
    }
    return frames;
}

std::vector<cv::Mat> sequential_decode(const std::string& path) {
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture = opencv_capture(path);
    cv::Mat frame;
    while (capture.read(frame)) {
        frames.push_back(frame.clone());
    }
    return frames;
}

// The timeline as the tool's own decode records it.
video_timeline record_timeline(const std::string& path) {
    frame_stream stream(path, 2);
    stream.grab_all();
    return stream.take_timeline();
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The frame the reader gives at each probe, in the order given, must be the sequential decode's
// frame at that position, and a plain read after it the next one. The video obtains its timeline
// for the first reader unless the caller kept one.
void expect_exact_reads(const video_source& video, int frame_count) {
    const std::string& path = video.path();
    const std::vector<cv::Mat> sequential = sequential_decode(path);
    ASSERT_EQ(static_cast<int>(sequential.size()), frame_count) << path;
    const int last = frame_count - 1;
    for (int k = 1; k < frame_count; ++k) {
        ASSERT_FALSE(same_picture(sequential[k - 1], sequential[k])) << path << " frame " << k;
    }

    struct {
        const char* name;
        std::vector<int> positions;
    } orders[] = {
        {"increasing", {0, 1, 5, 12, 13, frame_count / 2, last}},
        {"decreasing", {last, frame_count / 2, 13, 12, 5, 1, 0}},
        {"back and forth", {13, 0, last, 12, 1, frame_count / 2, 5, 5}},
    };
    for (const auto& order : orders) {
        frame_reader reader(video);
        ASSERT_TRUE(reader.is_opened()) << path;
        for (const int k : order.positions) {
            cv::Mat frame;
            ASSERT_TRUE(reader.read_at(k, frame)) << path << ", " << order.name << ", at " << k;
            EXPECT_TRUE(same_picture(frame, sequential[k]))
                << path << ", " << order.name << ", at " << k;
            if (k < last) {
                ASSERT_TRUE(reader.read_next(frame))
                    << path << ", " << order.name << ", after " << k;
                EXPECT_TRUE(same_picture(frame, sequential[k + 1]))
                    << path << ", " << order.name << ", after " << k;
            }
        }
    }

    frame_reader reader(video);
    cv::Mat frame;
    for (const int k : {frame_count, frame_count + 10}) {
        EXPECT_FALSE(reader.read_at(k, frame)) << path << " past the end at " << k;
        EXPECT_TRUE(frame.empty()) << path << " past the end at " << k;
    }
    EXPECT_FALSE(reader.read_at(-1, frame)) << path;
    // After a position without a frame, a plain read gives none either (not the frame after the
    // last good read).
    ASSERT_TRUE(reader.read_at(3, frame)) << path;
    EXPECT_FALSE(reader.read_at(frame_count + 1, frame)) << path;
    EXPECT_FALSE(reader.read_next(frame)) << path << " after a read past the end";
    // A read past the end must not spoil the positions that exist.
    ASSERT_TRUE(reader.read_at(5, frame)) << path;
    EXPECT_TRUE(same_picture(frame, sequential[5])) << path;
    ASSERT_TRUE(reader.read_at(last, frame)) << path;
    EXPECT_TRUE(same_picture(frame, sequential[last])) << path;
    EXPECT_FALSE(reader.read_next(frame)) << path << " after the last frame";
}

void expect_exact_reads(const std::string& path, int frame_count) {
    const video_source video(path);
    expect_exact_reads(video, frame_count);
}

}  // namespace

TEST(frame_reader, exact_on_h264_transport_stream_with_start_offset) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.ts");
    ASSERT_EQ(make_ffmpeg_video("-g 50 -c:v libx264 -output_ts_offset 1.48", path), 0);
    expect_exact_reads(path, fixture_frames);
}

TEST(frame_reader, exact_on_mpeg2_program_stream) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.mpg");
    ASSERT_EQ(make_ffmpeg_video("-c:v mpeg2video -g 12 -bf 2 -f mpeg", path), 0);
    expect_exact_reads(path, fixture_frames);
}

TEST(frame_reader, exact_on_mjpg_avi) {
    temp_dir dir;
    const std::string path = dir.file("clip.avi");
    ASSERT_TRUE(write_video(path, numbered_frames(60)));
    expect_exact_reads(path, 60);
}

TEST(frame_reader, exact_when_every_read_after_a_seek_fails) {
    temp_dir dir;
    // The writer's H.264 transport stream has a single keyframe, and a seek into it never reads.
    const std::string path = dir.file("clip.ts");
    if (!write_video(path, numbered_frames(60), 25.0, "avc1")) {
        GTEST_SKIP() << "this OpenCV cannot write H.264 into MPEG-TS";
    }
    expect_exact_reads(path, 60);
}

// A file cut short: its container announces more frames than it holds, and the capture reports
// no time stamp for the last frames its decoder gives, also when a seek lands among them.
TEST(frame_reader, exact_near_the_end_of_a_truncated_file) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string full = dir.file("full.mp4");
    const std::string path = dir.file("cut.mp4");
    ASSERT_EQ(make_ffmpeg_video("-c:v libx264 -g 10 -movflags +faststart", full), 0);
    const std::string whole = read_file(full);
    ASSERT_FALSE(whole.empty());
    write_file(path, whole.substr(0, whole.size() / 2));
    const std::vector<cv::Mat> sequential = sequential_decode(path);
    const int frames = static_cast<int>(sequential.size());
    ASSERT_GT(frames, 40);
    ASSERT_LT(frames, fixture_frames);
    const video_timeline timeline = record_timeline(path);
    // The capture's read loop stops at the grab that meets the truncated packet; the frames its
    // decoder still held come after that grab, and the file holds them too.
    const int held = timeline.reached;
    ASSERT_GE(held, frames);
    ASSERT_EQ(static_cast<int>(timeline.msec.size()), held);
    std::map<int, cv::Mat> after_the_loop;  // by position
    {
        frame_stream stream(path, 2);
        stream_frame decoded;
        cv::Mat bgr;
        while (!stream.ended()) {
            if (stream.grab() && stream.position() >= frames && stream.retrieve(decoded) &&
                to_bgr(decoded, bgr)) {
                after_the_loop[stream.position()] = bgr.clone();
            }
        }
    }
    ASSERT_FALSE(after_the_loop.empty());
    ASSERT_EQ(after_the_loop.rbegin()->first, held - 1);
    const int last = frames - 1;
    video_source kept(path);
    kept.keep_timeline(timeline);
    const video_source obtaining(path);
    for (const video_source* video : {&obtaining, static_cast<const video_source*>(&kept)}) {
        const std::string what = video == &kept ? "with the kept timeline" : "with its own";
        frame_reader reader(*video);
        for (const int k : {last - 40, last - 3, 5, last - 1, last - 30, last, 20, last - 2}) {
            cv::Mat frame;
            ASSERT_TRUE(reader.read_at(k, frame)) << what << ", at " << k;
            EXPECT_TRUE(same_picture(frame, sequential[static_cast<std::size_t>(k)]))
                << what << ", at " << k;
        }
        cv::Mat frame;
        for (const auto& [k, expected] : after_the_loop) {
            ASSERT_TRUE(reader.read_at(k, frame)) << what << ", at " << k;
            EXPECT_TRUE(same_picture(frame, expected)) << what << ", at " << k;
        }
        EXPECT_FALSE(reader.read_at(held, frame)) << what;
        EXPECT_FALSE(reader.read_at(fixture_frames - 1, frame)) << what;
    }
}

// Without time stamps (a raw elementary stream has none: every stamp reads 0), no landing can be
// told apart, so every read must come from decoding forward.
TEST(frame_reader, exact_on_a_stream_without_time_stamps) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.h264");
    ASSERT_EQ(make_ffmpeg_video("-c:v libx264 -g 30 -f h264", path), 0);
    const video_timeline timeline = record_timeline(path);
    ASSERT_EQ(static_cast<int>(timeline.msec.size()), fixture_frames);
    expect_exact_reads(path, fixture_frames);
}

TEST(frame_reader, exact_with_a_timeline_on_every_container) {
    temp_dir dir;
    struct fixture {
        std::string path;
        int frame_count;
    };
    std::vector<fixture> fixtures;
    if (have_ffmpeg()) {
        fixtures.push_back({dir.file("clip.ts"), fixture_frames});
        ASSERT_EQ(
            make_ffmpeg_video("-g 50 -c:v libx264 -output_ts_offset 1.48", fixtures.back().path),
            0);
        fixtures.push_back({dir.file("clip.mpg"), fixture_frames});
        ASSERT_EQ(make_ffmpeg_video("-c:v mpeg2video -g 12 -bf 2 -f mpeg", fixtures.back().path),
                  0);
    }
    fixtures.push_back({dir.file("clip.avi"), 60});
    ASSERT_TRUE(write_video(fixtures.back().path, numbered_frames(60)));
    if (write_video(dir.file("writer.ts"), numbered_frames(60), 25.0, "avc1")) {
        fixtures.push_back({dir.file("writer.ts"), 60});
    }
    for (const fixture& f : fixtures) {
        video_source video(f.path);
        video.keep_timeline(record_timeline(f.path));
        ASSERT_EQ(static_cast<int>(video.timeline().msec.size()), f.frame_count) << f.path;
        expect_exact_reads(video, f.frame_count);
    }
}

// From position 80 on, every frame is shown two frame durations later than a constant rate would
// put it, so position * 1000 / fps no longer names the frame there.
TEST(frame_reader, exact_with_a_timeline_across_a_gap_in_the_time_stamps) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("gap.mp4");
    ASSERT_EQ(make_ffmpeg_video("-vf setpts='if(gte(N,80),PTS+2/(FRAME_RATE*TB),PTS)' "
                                "-fps_mode passthrough -c:v libx264 -g 30",
                                path),
              0);
    video_source video(path);
    video.keep_timeline(record_timeline(path));
    ASSERT_EQ(static_cast<int>(video.timeline().msec.size()), fixture_frames);
    const std::vector<double>& msec = video.timeline().msec;
    ASSERT_GT(msec[80] - msec[79], 2.5 * (msec[79] - msec[78])) << "the fixture has no gap";

    expect_exact_reads(video, fixture_frames);

    const std::vector<cv::Mat> sequential = sequential_decode(path);
    std::vector<int> shuffled(fixture_frames);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    shuffled.resize(60);
    const std::vector<int> after_gap = {0, 78, 79, 80, 81, 82, 85, 100, 110, 120, 130, 140, 149};
    std::vector<int> backwards(after_gap.rbegin(), after_gap.rend());
    struct {
        const char* name;
        std::vector<int> positions;
    } orders[] = {
        {"random", shuffled},
        {"forwards across the gap", after_gap},
        {"backwards across the gap", backwards},
    };
    for (const auto& order : orders) {
        frame_reader reader(video);
        for (const int k : order.positions) {
            cv::Mat frame;
            ASSERT_TRUE(reader.read_at(k, frame)) << order.name << ", at " << k;
            EXPECT_TRUE(same_picture(frame, sequential[k])) << order.name << ", at " << k;
        }
    }

    // A seek far forward is taken where its stamp shows it landed, and decoded forward from there
    // (decoding from the start would take 111 frames).
    frame_reader reader(video);
    cv::Mat frame;
    ASSERT_TRUE(reader.read_at(0, frame));
    ASSERT_TRUE(reader.read_at(110, frame));
    EXPECT_TRUE(same_picture(frame, sequential[110]));
    EXPECT_EQ(reader.seeks(), 1);
    EXPECT_LT(reader.frames_decoded(), 100);

    // A video given no timeline obtains its own from a sequential decode: fps is the average
    // rate here (24.67), so position * 1000 / fps would name a neighbour of many frames after
    // the gap, and the reads must still be exact.
    for (const int k : after_gap) {
        const video_source fresh(path);
        frame_reader plain(fresh);
        ASSERT_TRUE(plain.read_at(0, frame)) << "fresh, at 0 before " << k;
        ASSERT_TRUE(plain.read_at(k, frame)) << "fresh, at " << k;
        EXPECT_TRUE(same_picture(frame, sequential[k])) << "fresh, at " << k;
    }
}

// Reads in increasing order, three per shot of 40 frames, as the keyframe writer and the
// descriptors make them: each lies within a few dozen frames of the one before, so none seeks and
// the whole pass decodes each frame at most once. Far reads seek only when a key frame lies well
// between, and land right; on MPEG-2 the key-frame list, in decode order, puts each key frame two
// positions early.
TEST(frame_reader, increasing_reads_decode_forward_and_seek_only_past_key_frames) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    constexpr int frames = 300;
    temp_dir dir;
    const std::string key_frames_every_100 = "-c:v libx264 -g 100 -keyint_min 100 -sc_threshold 0";
    const struct {
        std::string path;
        std::string options;
    } fixtures[] = {
        {dir.file("clip.mp4"), key_frames_every_100},
        {dir.file("clip.ts"), key_frames_every_100 + " -output_ts_offset 1.48"},
        {dir.file("clip.mpg"), "-c:v mpeg2video -g 12 -bf 2 -f mpeg"},
    };
    std::vector<int> shot_positions;
    for (int shot = 0; shot < frames; shot += 40) {
        for (const int offset : {3, 20, 36}) {
            if (shot + offset < frames) {
                shot_positions.push_back(shot + offset);
            }
        }
    }
    for (const auto& fixture : fixtures) {
        const std::string& path = fixture.path;
        ASSERT_EQ(make_ffmpeg_video(fixture.options, path, frames), 0) << path;
        const std::vector<cv::Mat> sequential = sequential_decode(path);
        ASSERT_EQ(static_cast<int>(sequential.size()), frames) << path;
        video_source kept(path);
        kept.keep_timeline(record_timeline(path));
        const video_source obtaining(path);
        for (const video_source* video : {&obtaining, static_cast<const video_source*>(&kept)}) {
            const std::string name =
                path + (video == &kept ? " with the kept timeline" : " with its own");
            frame_reader reader(*video);
            for (const int k : shot_positions) {
                cv::Mat frame;
                ASSERT_TRUE(reader.read_at(k, frame)) << name << ", at " << k;
                EXPECT_TRUE(same_picture(frame, sequential[k])) << name << ", at " << k;
            }
            EXPECT_EQ(reader.seeks(), 0) << name;
            EXPECT_LE(reader.frames_decoded(), frames) << name;

            // Key frames lie well inside both jumps (at 100 and 200 for H.264). A forward decode
            // would go through 262 frames.
            frame_reader far_reader(*video);
            for (const int k : {5, 150, 260}) {
                cv::Mat frame;
                ASSERT_TRUE(far_reader.read_at(k, frame)) << name << ", at " << k;
                EXPECT_TRUE(same_picture(frame, sequential[k])) << name << ", at " << k;
                ASSERT_TRUE(far_reader.read_next(frame)) << name << ", after " << k;
                EXPECT_TRUE(same_picture(frame, sequential[k + 1])) << name << ", after " << k;
            }
            EXPECT_EQ(far_reader.seeks(), 2) << name;
            EXPECT_LT(far_reader.frames_decoded(), 60) << name;
        }
    }
}

TEST(frame_reader, gives_no_frame_for_a_file_that_is_not_a_video) {
    struct {
        const char* name;
        const char* content;  // nullptr: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"empty file", ""},
        {"text file", "not a video\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string path = dir.file("clip.avi");
        if (c.content != nullptr) {
            write_file(path, c.content);
        }
        const video_source video(path);
        EXPECT_FALSE(video.refusal().empty()) << c.name;
        frame_reader reader(video);
        cv::Mat frame;
        EXPECT_FALSE(reader.is_opened()) << c.name;
        EXPECT_FALSE(reader.read_at(0, frame)) << c.name;
        EXPECT_FALSE(reader.read_next(frame)) << c.name;
        EXPECT_TRUE(frame.empty()) << c.name;
    }
}

// The contact sheet's thumbnails are positioned reads of the exporter: on a file whose time stamps
// jump two frame durations at frame 80, each must be the frame the sequential decode numbers, to
// the pixel (the frames are narrower than a thumbnail, so a thumbnail is the frame as a JPEG).
TEST(frame_reader, every_contact_sheet_thumbnail_is_the_sequential_frame_after_a_gap) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    constexpr int frames = 600;
    temp_dir dir;
    const std::string path = dir.file("gap.mp4");
    // Key frames at 0, 250 and 500 (x264's default interval), so the reads past them seek.
    ASSERT_EQ(make_ffmpeg_video("-vf setpts='if(gte(N,80),PTS+2/(FRAME_RATE*TB),PTS)' "
                                "-fps_mode passthrough -c:v libx264",
                                path, frames),
              0);
    // Frame numbers from 1: three keyframes per shot, most of them after the gap. Landings
    // checked against position * 1000 / fps put 5 of these a frame or two early.
    const std::vector<std::vector<int>> shots = {{1, 150, 20, 75, 140},
                                                 {151, 300, 160, 225, 290},
                                                 {301, 450, 310, 375, 440},
                                                 {451, 600, 460, 525, 590}};
    std::string list;
    for (const std::vector<int>& shot : shots) {
        for (const int number : shot) {
            list += std::to_string(number) + " ";
        }
        list += "\n";
    }
    write_file(dir.file("gap_shots.txt"), list);
    const tool_run run = run_export(dir.path(), {"--html", "gap.mp4"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<cv::Mat> sequential = sequential_decode(path);
    ASSERT_EQ(static_cast<int>(sequential.size()), frames);
    int compared = 0;
    for (std::size_t s = 0; s < shots.size(); ++s) {
        for (int k = 0; k < 3; ++k) {
            const int position = shots[s][2 + k] - 1;
            const std::string image = dir.file("gap_thumbnails/shot000" + std::to_string(s + 1) +
                                               "_" + std::to_string(k + 1) + ".jpg");
            const cv::Mat thumbnail = cv::imread(image);
            ASSERT_FALSE(thumbnail.empty()) << image;
            std::vector<unsigned char> encoded;
            ASSERT_TRUE(cv::imencode(".jpg", sequential[position], encoded));
            EXPECT_TRUE(same_picture(thumbnail, cv::imdecode(encoded, cv::IMREAD_COLOR)))
                << image << " is not frame " << position + 1;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 12);
}

// On the way to a frame, the H.264 and HEVC pictures that no other picture refers to (x264's
// B-frames outside its pyramid) are not decoded: the frames read stay the sequential decode's,
// and fewer pictures are decoded. MPEG-4 Part 2 decodes every picture.
TEST(frame_reader, passes_over_the_pictures_no_other_refers_to_on_the_way_to_a_frame) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    constexpr int frames = 140;
    temp_dir dir;
    const std::string one_gop = " -g 300 -keyint_min 300 -sc_threshold 0";
    const struct {
        std::string path;
        std::string options;
        bool passes_over;
    } fixtures[] = {
        {dir.file("clip.mp4"), "-c:v libx264 -bf 3" + one_gop, true},
        {dir.file("clip.ts"), "-c:v libx264 -bf 3 -output_ts_offset 1.48" + one_gop, true},
        {dir.file("clip.mkv"), "-c:v libx265 -x265-params log-level=none" + one_gop, true},
        {dir.file("clip.avi"), "-c:v mpeg4 -bf 2 -q:v 4" + one_gop, false},
    };
    for (const auto& fixture : fixtures) {
        const std::string& path = fixture.path;
        ASSERT_EQ(make_ffmpeg_video(fixture.options, path, frames), 0) << path;
        const std::vector<cv::Mat> sequential = sequential_decode(path);
        ASSERT_EQ(static_cast<int>(sequential.size()), frames) << path;
        video_source video(path);
        video.keep_timeline(record_timeline(path));
        frame_reader reader(video);
        for (const int k : {100, 120, 121, 139}) {
            cv::Mat frame;
            ASSERT_TRUE(reader.read_at(k, frame)) << path << ", at " << k;
            EXPECT_TRUE(same_picture(frame, sequential[k])) << path << ", at " << k;
        }
        if (fixture.passes_over) {
            EXPECT_LT(reader.frames_decoded(), 100) << path;
        } else {
            EXPECT_EQ(reader.frames_decoded(), frames) << path;
        }
    }
}

// A frame whose stamp is not the one the timeline records for its position (here the timeline
// is altered by 5 ms at position 100) cannot be placed by its stamp: the reader then decodes
// every picture and counts, and the frame is still the sequential decode's.
TEST(frame_reader, a_frame_its_stamp_does_not_place_is_read_by_counting) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    temp_dir dir;
    const std::string path = dir.file("clip.mp4");
    ASSERT_EQ(
        make_ffmpeg_video("-c:v libx264 -bf 3 -g 300 -keyint_min 300 -sc_threshold 0", path, 140),
        0);
    const std::vector<cv::Mat> sequential = sequential_decode(path);
    ASSERT_EQ(static_cast<int>(sequential.size()), 140);
    video_timeline timeline = record_timeline(path);
    timeline.msec[100] += 5.0;
    video_source video(path);
    video.keep_timeline(timeline);
    frame_reader reader(video);
    cv::Mat frame;
    ASSERT_TRUE(reader.read_at(100, frame));
    EXPECT_TRUE(same_picture(frame, sequential[100]));
    // Every picture up to the frame, counted.
    EXPECT_GE(reader.frames_decoded(), 101);
    ASSERT_TRUE(reader.read_next(frame));
    EXPECT_TRUE(same_picture(frame, sequential[101]));
    ASSERT_TRUE(reader.read_at(130, frame));
    EXPECT_TRUE(same_picture(frame, sequential[130]));
}

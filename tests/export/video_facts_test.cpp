// What the exporter takes from the video: the container's own rate, the time of every frame
// after a gap in the stamps, the embedded timecode and the streams.
#include "export/video_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// The ASSERT returns only from this helper, which is why it must be void; the calling test goes
// on, with ffmpeg's stderr in the report.
void ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    const tool_run made = run_program(a);
    ASSERT_EQ(made.status, 0) << made.err;
}

// 50 frames at 25 fps whose stamps jump by 12 frames (0.48 s) after frame 25.
void make_gap_video(const std::string& path) {
    // N counts from 0, so frames 0 to 24 keep their stamps of N/25 s, while frame 25 gets (25 +
    // 12) / 25 = 1.48 s instead of 1.00 s. Passthrough hands each frame on with its stamp, so the
    // gap is not filled with repeated frames.
    const tool_run made =
        ffmpeg_picture(path, 50,
                       {"-vf", "setpts='if(lt(N,25),N,N+12)/(25*TB)'", "-fps_mode", "passthrough",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_EQ(made.status, 0) << made.err;
}

}  // namespace

TEST(read_video_facts, takes_the_containers_own_rate) {
    // The first two rates lie very close to NTSC ones: 2997/125 is exactly 23.976, while
    // 24000/1001 is about 23.97602. A reader that snapped to the nearest NTSC rate would fail
    // them.
    const struct {
        const char* name;
        const char* rate;
        const char* file;
        long long num;
        long long den;
    } cases[] = {
        {"near 23.976 but not NTSC", "2997/125", "a.avi", 2997, 125},
        {"near 29.97 but not NTSC", "2997/100", "b.avi", 2997, 100},
        {"NTSC", "30000/1001", "c.mp4", 30000, 1001},
        {"whole", "25", "d.mkv", 25, 1},
        {"fractional", "25/2", "e.avi", 25, 2},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        make_video(dir.file(c.file), 10, c.rate, {}, "", "64x48");
        const video_facts facts = read_video_facts(dir.file(c.file));
        // Both parts are compared as integers, so a whole rate must come back as 25/1 and no rate
        // may pass through a rounded double.
        EXPECT_EQ(facts.rate.num, c.num) << c.name;
        EXPECT_EQ(facts.rate.den, c.den) << c.name;
        EXPECT_EQ(facts.frame_count, 10) << c.name;
    }
}

TEST(read_frame_stamps, times_after_a_gap_come_from_the_stamps) {
    temp_dir dir;
    make_gap_video(dir.file("gap.mkv"));
    video_facts facts = read_video_facts(dir.file("gap.mkv"));
    // The stamps are read into facts that are already filled, so read_video_facts has to come
    // first; this call then corrects the frame count and sets the times.
    read_frame_stamps(dir.file("gap.mkv"), facts);
    // The container counts by its duration, 62 frames; 50 decode.
    EXPECT_EQ(facts.frame_count, 50);
    EXPECT_TRUE(facts.off_grid);
    // Positions count from 0: 24 is the last frame before the gap, and 24 / 25 = 0.96 s is both
    // its grid time and its stamp.
    EXPECT_TRUE(facts.on_grid(24));
    EXPECT_DOUBLE_EQ(facts.seconds_at(24), 0.96);
    EXPECT_FALSE(facts.on_grid(25));
    // The grid would put frame 25 at 1.00 s; its stamp says 37 / 25 = 1.48 s.
    EXPECT_NEAR(facts.seconds_at(25), 1.48, 1e-9);
    // The end of the last frame: one frame after its stamp.
    EXPECT_NEAR(facts.seconds_at(50), 2.48, 1e-9);
}

TEST(read_video_facts, finds_the_embedded_timecode_and_the_sound) {
    temp_dir dir;
    // The semicolon marks drop-frame timecode and has to survive the round trip.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30000/1001", "-f", "lavfi", "-i",
            "sine=duration=1", "-frames:v", "30", "-c:a", "aac", "-timecode", "01:00:00;00",
            dir.file("tc.mov")});
    make_video(dir.file("plain.mp4"), 10, "25", {}, "", "64x48");
    const video_facts tc = read_video_facts(dir.file("tc.mov"));
    EXPECT_EQ(tc.start_timecode, "01:00:00;00");
    EXPECT_TRUE(tc.has_audio);
    const video_facts plain = read_video_facts(dir.file("plain.mp4"));
    // A file without a timecode gives an empty string, not a zero timecode.
    EXPECT_EQ(plain.start_timecode, "");
    EXPECT_FALSE(plain.has_audio);
}

TEST(vseg_export, a_video_with_a_gap_in_its_stamps_gets_its_times_and_exact_pieces) {
    temp_dir dir;
    make_gap_video(dir.file("gap.mkv"));
    write_file(dir.file("gap_shots.txt"), "1 20 1 2 3\n21 30 21 22 23\n31 50 31 32 33\n");
    const tool_run run = run_export(dir.path(), {"--csv", "--vtt", "--split", "gap.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string csv = read_file(dir.file("gap.csv"));
    // Shot 2 spans the gap: it starts on the grid and ends at the stamp of frame 31.
    EXPECT_NE(csv.find(",2,,21,30,20,29,0.800000,1.680000,00:00:00.800,00:00:01.680,"),
              std::string::npos)
        << csv;
    // Frames 31 to 50 counted from 1 are 30 to 49 counted from 0. The start is (30 + 12) / 25 =
    // 1.68 s and the end (49 + 12 + 1) / 25 = 2.48 s; the plain grid would give 1.2 and 2.0.
    EXPECT_NE(csv.find(",3,,31,50,30,49,1.680000,2.480000,00:00:01.680,00:00:02.480,"),
              std::string::npos)
        << csv;
    const std::string vtt = read_file(dir.file("gap.vtt"));
    EXPECT_NE(vtt.find("shot-3\n00:00:01.680 --> 00:00:02.480\n"), std::string::npos) << vtt;
    // Shot 2 lasts 0.88 s because of the gap but still holds only its 10 frames, so a piece cut by
    // duration times rate would have the wrong count.
    const int frames[] = {20, 10, 20};
    for (int k = 1; k <= 3; ++k) {
        const std::string piece = dir.file("gap-shot-000" + std::to_string(k) + ".mkv");
        EXPECT_EQ(count_video_frames(piece), frames[k - 1]) << piece;
    }
}

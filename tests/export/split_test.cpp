// The split: exact pieces in every container, stream copies, several runs, failures, real
// signals while ffmpeg works, and what an earlier split left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/process_run.h"
#include "export/formats.h"
#include "support/export_fixtures.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

const std::vector<std::string> fast_h264 = {"-c:v",      "libx264",  "-preset",
                                            "ultrafast", "-pix_fmt", "yuv420p"};

bool has_temporary(const std::string& folder) {
    for (const std::string& name : files_in(folder)) {
        if (name.rfind(".vseg-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Whether a piece is being written in a temporary folder of the split.
bool encoding(const std::string& folder) {
    // A temporary folder that is still empty does not count: a file inside means that ffmpeg has
    // begun to write, which is the moment the interruption test waits for.
    for (const std::string& name : files_in(folder)) {
        if (name.rfind(".vseg-", 0) == 0 && !files_in(folder + "/" + name).empty()) {
            return true;
        }
    }
    return false;
}

// Polls the condition every 20 ms until it holds or the time is up, so a test goes on as soon as
// it can. The steady clock keeps the limit right when the system time is changed.
template <typename Condition>
bool within(int seconds, const Condition& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the deadline, so that a condition met during the last sleep still
    // counts.
    return holds();
}

// The MD5 of every frame a decode of the file's first video stream gives, in order, none doubled
// or dropped to keep a rate.
std::vector<std::string> frame_hashes(const std::string& path) {
    const tool_run run = run_program({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0",
                                      "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // framemd5 writes header lines that begin with # and then one line a frame, with the hash as
    // its last field. rfind(' ') finds it however the columns before are padded. A tail without a
    // line feed is not read.
    std::vector<std::string> hashes;
    std::size_t from = 0;
    for (std::size_t to = run.out.find('\n'); to != std::string::npos;
         from = to + 1, to = run.out.find('\n', from)) {
        const std::string line = run.out.substr(from, to - from);
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    return hashes;
}

}  // namespace

TEST(vseg_export_split, an_interruption_stops_ffmpeg_and_leaves_no_temporary_and_nothing_new) {
    temp_dir dir;
    make_video(dir.file("clip.mkv"), 300, "25", fast_h264, "", "640x360");
    write_file(dir.file("clip_shots.txt"),
               "1 100 1 2 3\n101 200 101 102 103\n201 300 201 202 203\n");
    // An earlier split's piece, which an interrupted split must leave as it was.
    write_file(dir.file("clip-shot-0001.mkv"), "earlier piece");
    // Taken after all the inputs are written and before the first run. The same set serves each
    // round, so one round's leftovers would also fail the next.
    const std::set<std::string> before = files_in(dir.path());
    // SIGKILL cannot be caught, so after it the exporter can clean up nothing itself and another
    // process must do it. The other three could be handled in the exporter, and must give the same
    // result seen from outside.
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    for (const int signal_number : signals) {
        const std::string name = strsignal(signal_number);
        process_command command;
        // The slowest preset keeps ffmpeg busy long enough to be interrupted.
        command.arguments = {VSEG_EXPORT_BINARY,
                             "--split",
                             "--split-args",
                             "-c:v libx264 -preset placebo",
                             "-o",
                             dir.path(),
                             dir.file("clip.mkv")};
        command.stdout_path = "/dev/null";
        command.stderr_path = "/dev/null";
        // A group of its own, so that whatever it started can be looked for afterwards.
        command.own_group = true;
        const running_process exporter = start_process(command);
        // Has to stop the test on failure: kill with pid 0 or -1 below would reach the test's own
        // process group or all processes it may signal.
        ASSERT_GT(exporter.pid, 0) << name;
        // A signal sent before a piece is being written would find nothing to clean up, and the
        // checks below would pass without proving anything.
        ASSERT_TRUE(within(30, [&] { return encoding(dir.path()); })) << name;
        kill(exporter.pid, signal_number);  // the exporter alone, as a user's kill reaches it
        process_end end;
        // Collecting the exporter's end also removes its zombie, which would still count as a
        // member of the group. The probe below uses signal 0, which delivers nothing, and needs
        // ESRCH to show that the group is empty.
        ASSERT_TRUE(wait_process(exporter, end)) << name;
        EXPECT_EQ(end.signal, signal_number) << name;
        // Nothing of the run lives on: not ffmpeg, not the watcher once it has cleaned up.
        EXPECT_TRUE(within(10, [&] { return kill(-exporter.pid, 0) != 0 && errno == ESRCH; }))
            << name;
        signal_process(exporter, SIGKILL);
        EXPECT_FALSE(has_temporary(dir.path())) << name;
        EXPECT_EQ(files_in(dir.path()), before) << name;
        EXPECT_EQ(read_file(dir.file("clip-shot-0001.mkv")), "earlier piece") << name;
    }
}

TEST(vseg_export_split, a_new_split_replaces_the_pieces_and_thumbnails_of_an_earlier_one) {
    temp_dir dir;
    make_video(dir.file("clip.mp4"), 60, "25", fast_h264, "", "160x120");
    std::string many;
    // Six shots of ten frames, with their first three frames as keyframes: k = 0 gives "1 10 1 2
    // 3", k = 5 gives "51 60 51 52 53". Three keyframes a shot make the 18 thumbnails expected
    // below.
    for (int k = 0; k < 6; ++k) {
        const int first = k * 10 + 1;
        many += std::to_string(first) + " " + std::to_string(first + 9) + " " +
                std::to_string(first) + " " + std::to_string(first + 1) + " " +
                std::to_string(first + 2) + "\n";
    }
    write_file(dir.file("clip_shots.txt"), many);
    ASSERT_EQ(run_export(dir.path(), {"--split", "--html", "clip.mp4"}).status, 0);
    EXPECT_EQ(files_in(dir.file("clip_thumbnails")).size(), 18u);
    // A piece is known by its name and number, whatever its container, so 0099.mov has to go
    // although the new split writes mp4 and stops at 0002. The notes file shares the prefix but
    // has no number, and stays.
    write_file(dir.file("clip-shot-0099.mov"), "an older split's piece in another container");
    write_file(dir.file("clip-shot-notes.txt"), "not a piece");
    write_file(dir.file("clip_shots.txt"), "1 30 1 2 3\n31 60 31 32 33\n");
    const tool_run again = run_export(dir.path(), {"--split", "--html", "clip.mp4"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::set<std::string> expected = {
        "clip.mp4",           "clip_shots.txt",     "clip.html",          "clip_thumbnails",
        "clip-shot-0001.mp4", "clip-shot-0002.mp4", "clip-shot-notes.txt"};
    EXPECT_EQ(files_in(dir.path()), expected);
    EXPECT_EQ(files_in(dir.file("clip_thumbnails")).size(), 6u);
}

TEST(vseg_export_split, pieces_named_by_a_template_with_the_encoder_asked_for) {
    temp_dir dir;
    make_video(dir.file("clip.mp4"), 50, "25", fast_h264, "", "160x120");
    write_file(dir.file("clip_shots.txt"), "1 25 1 2 3\n26 50 26 27 28\n");
    const tool_run run = run_export(
        dir.path(), {"--split", "--name-template", "$NAME-$NUMBER-at-$START_TIME-$START_FRAME",
                     "--split-args", "-c:v mpeg4 -q:v 3", "clip.mp4"});
    ASSERT_EQ(run.status, 0) << run.err;
    // START_FRAME counts from 1 and START_TIME from 0: shot 2 starts at frame 26, which is
    // position 25 and so 1.000 s at 25 frames a second. The colons of the time become hyphens in
    // the name.
    const std::set<std::string> expected = {"clip.mp4", "clip_shots.txt",
                                            "clip-0001-at-00-00-00.000-1.mp4",
                                            "clip-0002-at-00-00-01.000-26.mp4"};
    EXPECT_EQ(files_in(dir.path()), expected);
    const tool_run codec = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                        "-show_entries", "stream=codec_name,nb_frames", "-of",
                                        "csv=p=0", dir.file("clip-0002-at-00-00-01.000-26.mp4")});
    EXPECT_EQ(codec.out, "mpeg4,25\n");
}

TEST(vseg_export_split, a_stream_copy_carries_the_subtitles) {
    temp_dir dir;
    // The cue lasts until 3.5 s, across the cut at 50 frames or 2 s, so it belongs to both pieces.
    write_file(dir.file("cues.srt"), "1\n00:00:00,000 --> 00:00:03,500\nhello\n");
    const tool_run made =
        run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=160x120:rate=25", "-i", dir.file("cues.srt"), "-frames:v",
                     "100", "-c:v", "mjpeg", "-c:s", "srt", dir.file("clip.mkv")});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir.file("clip_shots.txt"), "1 50 1 2 3\n51 100 51 52 53\n");
    const tool_run run = run_export(dir.path(), {"--split", "--split-copy", "clip.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* piece : {"clip-shot-0001.mkv", "clip-shot-0002.mkv"}) {
        const tool_run streams =
            run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                         "csv=p=0", dir.file(piece)});
        EXPECT_EQ(streams.out, "video\nsubtitle\n") << piece;
    }
}

TEST(vseg_export_split, options_that_cannot_work_are_usage_errors) {
    temp_dir dir;
    // The video and its list are valid, so the options alone can cause the errors. With a single
    // shot in the list even the template 'same' would clash with nothing, and it is still refused.
    make_video(dir.file("clip.mp4"), 10, "25", fast_h264, "", "64x48");
    write_file(dir.file("clip_shots.txt"), "1 10 1 2 3\n");
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* line;
    } cases[] = {
        {{"--split", "--name-template", "same", "clip.mp4"},
         1,
         "vseg-export: --name-template: 'same' names every piece alike"},
        {{"--split", "--name-template", "a/$NUMBER", "clip.mp4"},
         1,
         "vseg-export: --name-template: 'a/$NUMBER' is not a file name"},
        {{"--name-template", "$NUMBER", "--csv", "clip.mp4"},
         1,
         "vseg-export: --name-template needs --split"},
        {{"--split", "--split-copy", "--split-args", "-c:v mpeg4", "clip.mp4"},
         1,
         "vseg-export: --split-args sets the encoder"},
        {{"--edl", "--start-timecode", "25:61:00:00", "clip.mp4"},
         1,
         "vseg-export: --start-timecode: '25:61:00:00' is not a timecode"},
        {{"--edl", "--reel", "TOO-LONG-NAME", "clip.mp4"},
         1,
         "vseg-export: --reel: 'TOO-LONG-NAME'"},
    };
    for (const auto& c : cases) {
        const tool_run run = run_export(dir.path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
    }
}

TEST(split_video, cuts_every_shot_with_its_exact_frames) {
    const struct {
        const char* name;
        const char* file;
        std::vector<std::string> codec;
        const char* audio;
        const char* ext;  // of the pieces
    } cases[] = {
        {"mp4 with B-frames and audio", "clip.mp4", h264, "aac", "mp4"},
        {"mkv with audio", "clip.mkv", h264, "libopus", "mkv"},
        {"MJPG avi", "clip.avi", {"-c:v", "mjpeg", "-q:v", "3"}, "", "avi"},
        {"MPEG-TS", "clip.ts", {"-c:v", "mpeg2video", "-q:v", "3"}, "mp2", "ts"},
        {"no extension", "clip", {"-f", "matroska", "-c:v", "libx264"}, "", "mkv"},
    };
    // Frames expected in the four pieces. They add up to the 75 of the video, so no frame may be
    // lost or doubled at a cut.
    const int lengths[] = {29, 1, 22, 23};
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file(c.file);
        make_video(video, 75, "25", c.codec, c.audio);
        const std::string pieces = dir.file("pieces");
        ASSERT_EQ(mkdir(pieces.c_str(), 0777), 0);
        // split_with takes first whether to cut scenes instead of shots, then whether to copy the
        // streams. Both false means pieces of shots, encoded anew, which is what lets a cut fall
        // on a frame that is no key frame.
        ASSERT_TRUE(split_video(results_of(video, {25, 1}, 75, four_shots()), pieces,
                                split_with(false, false)))
            << c.name;
        EXPECT_EQ(files_in(pieces), piece_names("clip-shot-", 4, c.ext)) << c.name;
        for (int k = 1; k <= 4; ++k) {
            const std::string piece = pieces + "/clip-shot-000" + std::to_string(k) + "." + c.ext;
            EXPECT_EQ(frames_in(piece), lengths[k - 1]) << c.name << " " << piece;
            if (*c.audio != '\0') {
                // Audio is cut between its own frames (AAC: 1024 samples, 21 ms at 48 kHz), so
                // each end of a piece may be one audio frame off.
                EXPECT_NEAR(audio_seconds(piece), lengths[k - 1] / 25.0, 0.043)
                    << c.name << " " << piece;
            }
            if (std::string(c.ext) == "mp4") {
                // The AAC encoder's priming is not counted in, not even in the first piece: the
                // audio ends within one AAC frame of its video.
                EXPECT_NEAR(audio_seconds(piece), lengths[k - 1] / 25.0, 1024.0 / 48000 + 0.001)
                    << c.name << " " << piece;
                // With B-frames the first picture is shown later than it is decoded. A piece that
                // kept this delay in its stamps would start after 0.
                EXPECT_EQ(probe({"-select_streams", "v:0", "-show_entries", "stream=start_time",
                                 "-of", "csv=p=0", piece}),
                          "0.000000\n")
                    << c.name << " " << piece;
            }
        }
    }
}

TEST(split_video, cuts_scenes_and_stops_where_the_shots_end) {
    temp_dir dir;
    const std::string video = dir.file("clip.mp4");
    make_video(video, 75, "25", h264, "aac");
    // The shots list ends at frame 60 of 75.
    const export_results results =
        results_of(video, {25, 1}, 75,
                   {{1, 10, transition::cut}, {11, 35, transition::cut}, {36, 60, transition::end}},
                   /*scene_shots=*/{1, 2});
    // ffmpeg reads "%" in a segment name and "name:" before a file name as its own syntax.
    const std::string folder = dir.file("50% -cut: a");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_TRUE(split_video(results, folder, split_with(true, false)));
    EXPECT_EQ(files_in(folder), piece_names("clip-scene-", 2, "mp4"));
    // Scene 1 is shot 1, frames 1 to 10; scene 2 is shots 2 and 3, frames 11 to 60, so 50 frames
    // and 2 s. Frames 61 to 75 are in no shot and must not end up in the last piece.
    EXPECT_EQ(frames_in(folder + "/clip-scene-0001.mp4"), 10);
    EXPECT_EQ(frames_in(folder + "/clip-scene-0002.mp4"), 50);
    EXPECT_NEAR(audio_seconds(folder + "/clip-scene-0002.mp4"), 2.0, 0.043);
}

TEST(split_video, stream_copy_cuts_at_the_nearest_key_frames) {
    temp_dir dir;
    const std::string video = dir.file("clip.mp4");
    // Key frames at 0, 25 and 50 only.
    make_video(video, 75, "25",
               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-sc_threshold", "0"}, "aac");
    // Shot 2 (positions 20..29) and shot 3 (30..34) both lie nearest key frame 25.
    const export_results results = results_of(video, {25, 1}, 75,
                                              {{1, 20, transition::cut},
                                               {21, 30, transition::cut},
                                               {31, 35, transition::cut},
                                               {36, 62, transition::cut},
                                               {63, 75, transition::end}});
    // The message is read before the result is asserted: the capture has to be ended in both
    // cases, and a failure can then show what was written.
    testing::internal::CaptureStderr();
    const bool split = split_video(results, dir.path(), split_with(false, true));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(split) << err;
    // Pieces keep the numbers of their shots, so 0002 and 0003 are left out and 0004 is not
    // renumbered.
    EXPECT_EQ(files_in(dir.path()),
              (std::set<std::string>{"clip.mp4", "clip-shot-0001.mp4", "clip-shot-0004.mp4",
                                     "clip-shot-0005.mp4"}));
    // The starts at 0, 20, 30, 35 and 62 move to 0, 25, 25, 25 and 50. That gives positions 0 to
    // 25 for shot 1, nothing for shots 2 and 3, 25 to 50 for shot 4, and 50 to the video's end at
    // 75 for shot 5.
    EXPECT_EQ(frames_in(dir.file("clip-shot-0001.mp4")), 25);
    EXPECT_EQ(frames_in(dir.file("clip-shot-0004.mp4")), 25);
    EXPECT_EQ(frames_in(dir.file("clip-shot-0005.mp4")), 25);
    EXPECT_EQ(err,
              "vseg: --split-copy: no piece for shots 2, 3: their first and last frames lie "
              "nearest the same key frame, where a stream copy cuts; their frames are in the "
              "pieces beside them\n");
}

TEST(split_video, many_pieces_take_five_digits_and_several_runs) {
    temp_dir dir;
    const std::string video = dir.file("clip.avi");
    // Four digits end at 9999, so 10001 shots need five, and all the names take the wider form,
    // 00001 included. That keeps the order of the names equal to that of the numbers.
    constexpr int frames = 10001;
    // Every MJPG frame is a key frame, so a stream copy gives every shot its own frame.
    make_video(video, frames, "25", {"-c:v", "mjpeg"}, "", "16x16");
    std::vector<planned_shot> shots;
    for (int frame = 1; frame <= frames; ++frame) {
        shots.push_back({frame, frame, frame == frames ? transition::end : transition::cut});
    }
    ASSERT_TRUE(split_video(results_of(video, {25, 1}, frames, shots), dir.path(),
                            split_with(false, true)));
    const std::set<std::string> names = files_in(dir.path());
    EXPECT_EQ(names.size(), frames + 1u);
    EXPECT_EQ(*names.begin(), "clip-shot-00001.avi");
    // In byte order '-' comes before '.', so the pieces sort ahead of clip.avi, which is the last
    // of the set. The last piece is therefore second from the end.
    EXPECT_EQ(*std::prev(names.end(), 2), "clip-shot-10001.avi");
    for (const char* name : {"clip-shot-00001.avi", "clip-shot-04000.avi", "clip-shot-04001.avi",
                             "clip-shot-10001.avi"}) {
        EXPECT_EQ(frames_in(dir.file(name)), 1) << name;
    }
}

// H.264 with B-frames whose time stamps jump two frames at frame 80, key frames every 50 frames,
// and a list that ends before the video: each copied piece starts at a key frame and holds, to
// the pixel, the frames of the sequential decode up to the next cut, the last one too.
TEST(vseg_export_split, a_stream_copy_after_a_time_stamp_gap_holds_exactly_its_planned_frames) {
    const struct {
        const char* name;
        const char* ext;
        std::vector<std::string> audio;
    } cases[] = {
        {"MP4 with audio", "mp4", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-c:a", "aac"}},
        {"MPEG-TS", "ts", {}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string file = std::string("gap.") + c.ext;
        const std::string video = dir.file(file);
        std::vector<std::string> make = {
            "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25"};
        make.insert(make.end(), c.audio.begin(), c.audio.end());
        // 1/(FRAME_RATE*TB) is one frame in time base units, so frames from 80 on show two frames
        // later: frame 80 at 3.28 s, not 3.20 s. Passthrough keeps that gap, which a constant rate
        // would fill with copies. keyint and scenecut keep x264 from adding key frames to the
        // forced ones at 0, 50 and so on up to 250.
        make.insert(make.end(),
                    {"-frames:v", "300", "-shortest", "-vf",
                     "setpts='if(gte(N,80),PTS+2/(FRAME_RATE*TB),PTS)'", "-fps_mode", "passthrough",
                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params",
                     "keyint=1000:scenecut=0", "-force_key_frames", "expr:eq(mod(n,50),0)", video});
        const tool_run made = run_program(make);
        ASSERT_EQ(made.status, 0) << made.err;
        // The reference takes frames by their order in the source, not by time. The count of 300
        // shows that the gap was not filled, and keeps the slices below in range.
        const std::vector<std::string> sequential = frame_hashes(video);
        ASSERT_EQ(sequential.size(), 300u) << c.name;
        write_file(dir.file("gap_shots.txt"),
                   "1 48 1 2 3\n49 103 49 50 51\n104 147 104 105 106\n148 230 148 149 150\n");
        const tool_run run = run_export(dir.path(), {"--split", "--split-copy", file});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        // Frames 48, 103 and 147 lie nearest the key frames at 50, 100 and 150; the list's end,
        // 230, nearest the key frame at 250.
        // What the copy left after the last piece is gone.
        EXPECT_EQ(files_in(dir.path()).size(), 6u) << c.name;
        // Half-open bounds: piece k holds frames cuts[k] up to but without cuts[k + 1], so 50, 50,
        // 50 and 100 frames. The gap falls into the second piece; cuts timed as frame number
        // divided by rate would be two frames off from there on.
        const int cuts[] = {0, 50, 100, 150, 250};
        for (int k = 0; k < 4; ++k) {
            const std::string piece =
                dir.file("gap-shot-000" + std::to_string(k + 1) + "." + c.ext);
            const std::vector<std::string> expected(sequential.begin() + cuts[k],
                                                    sequential.begin() + cuts[k + 1]);
            // Whole lists are compared, so a missing, extra, reordered or damaged frame fails. A
            // piece that did not start with a key frame would not decode to the same pictures.
            EXPECT_EQ(frame_hashes(piece), expected) << c.name << ": " << piece;
        }
    }
}

TEST(split_video, a_later_run_skips_to_its_first_piece_by_count) {
    temp_dir dir;
    const std::string video = dir.file("clip.mkv");
    make_video(video, 50, "25", h264, "aac", "16x16");
    // Two pieces a run: the later runs decode from the start again and skip by count.
    const std::vector<planned_shot> shots = {{1, 1, transition::cut},
                                             {2, 10, transition::cut},
                                             {11, 20, transition::cut},
                                             {21, 21, transition::cut},
                                             {22, 50, transition::end}};
    // The runs take shots 1 and 2, then 3 and 4, then 5, so the second has 10 frames to pass over
    // and the third 21.
    ASSERT_TRUE(split_video(results_of(video, {25, 1}, 50, shots), dir.path(),
                            split_with(false, false, /*pieces_per_run=*/2)));
    EXPECT_EQ(files_in(dir.path()).size(), 6u);
    const struct {
        const char* piece;
        int frames;
    } expected[] = {{"clip-shot-0001.mkv", 1},
                    {"clip-shot-0002.mkv", 9},
                    {"clip-shot-0003.mkv", 10},
                    {"clip-shot-0004.mkv", 1},
                    {"clip-shot-0005.mkv", 29}};
    for (const auto& e : expected) {
        EXPECT_EQ(frames_in(dir.file(e.piece)), e.frames) << e.piece;
    }
    EXPECT_NEAR(audio_seconds(dir.file("clip-shot-0003.mkv")), 0.4, 0.043);
}

TEST(split_video, a_failure_in_a_later_run_puts_no_piece_in_place) {
    temp_dir dir;
    const std::string video = dir.file("clip.mkv");
    make_video(video, 40, "25", h264, "", "16x16");
    // The list claims 10 frames more than decode: the last run finds its piece short.
    const std::vector<planned_shot> shots = {{1, 10, transition::cut},
                                             {11, 20, transition::cut},
                                             {21, 30, transition::cut},
                                             {31, 50, transition::end}};
    testing::internal::CaptureStderr();
    // The results claim 50 frames though 40 were made. The first run takes shots 1 and 2 and
    // succeeds; the second takes 3 and 4, where frames 31 to 50 yield 10 frames and not 20.
    EXPECT_FALSE(split_video(results_of(video, {25, 1}, 50, shots), dir.path(),
                             split_with(false, false, /*pieces_per_run=*/2)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vseg: cannot write " + dir.file("clip-shot-0004.mkv") +
                       ": it has 10 frames where shot 4 has 20: the video does not decode as the "
                       "list says\n");
    // The good pieces 1 to 3 are not there either: pieces reach the folder once all the runs have
    // succeeded, so a failed split leaves it as it was.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"clip.mkv"});
}

TEST(split_video, failure_names_the_piece_and_leaves_nothing_behind) {
    temp_dir dir;
    make_video(dir.file("clip.mp4"), 75, "25", h264);
    // Bytes that are no video. The results still describe the file as 75 frames, so the split gets
    // as far as reading it and has to report the failure itself.
    write_file(dir.file("broken.mp4"), std::string(4096, 'x'));
    // A plain file where a folder is expected: a path below it fails with ENOTDIR, one below a
    // folder that does not exist with ENOENT, and the two messages differ.
    write_file(dir.file("plain"), "not a folder");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const struct {
        const char* name;
        std::string video;
        std::string folder;
        bool stream_copy;
        std::string expected;  // the start of the failure line
    } cases[] = {
        {"folder under a file", dir.file("clip.mp4"), dir.file("plain/out"), false,
         "vseg: cannot write " + dir.file("plain/out/clip-shot-0001.mp4") + ": Not a directory"},
        {"missing folder", dir.file("clip.mp4"), dir.file("missing"), false,
         "vseg: cannot write " + dir.file("missing/clip-shot-0001.mp4") +
             ": No such file or directory"},
        {"video ffmpeg cannot read", dir.file("broken.mp4"), dir.file("out"), false,
         "vseg: cannot write " + dir.file("out/broken-shot-0001.mp4") +
             ": ffmpeg exited with status 1: "},
        {"video without key frames to copy from", dir.file("broken.mp4"), dir.file("out"), true,
         "vseg: cannot split " + dir.file("broken.mp4") +
             " by stream copy: where its key frames lie is not known"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const bool split = split_video(results_of(c.video, {25, 1}, 75, four_shots()), c.folder,
                                       split_with(false, c.stream_copy));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(split) << c.name;
        EXPECT_EQ(err.compare(0, c.expected.size(), c.expected), 0) << c.name << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_TRUE(files_in(dir.file("out")).empty()) << c.name;
    }
}

TEST(vseg_export, writes_chapters_cues_and_pieces_beside_the_video) {
    temp_dir dir;
    make_video(dir.file("clip.mp4"), 75, "25", h264, "aac");
    write_file(dir.file("clip_shots.txt"),
               "1 29 1 2 3 0\n30 30 30 30 30 1\n31 52 31 32 33 2\n"
               "53 75 53 54 55 0");
    write_file(dir.file("clip_scenes.txt"), "1 30 1 2 3 4 5\n31 75 31 40 50 60 70");
    // The video is given by its full path, so the outputs have to land in its folder and not in
    // the working directory of the test. --chapters names no unit, and with a scene list present
    // it takes scenes.
    const tool_run run = run_program(
        {VSEG_EXPORT_BINARY, "--chapters", "--vtt=scenes", "--split=scenes", dir.file("clip.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // START counts from 0 and END is the position after the last frame, in units of 1/25 s: frames
    // 1 to 30 give 0 to 30, and the next chapter starts at that same 30.
    EXPECT_EQ(read_file(dir.file("clip.ffmetadata")),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=0\nEND=30\ntitle=Scene 1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=30\nEND=75\ntitle=Scene 2\n");
    // 30 / 25 is 1.2 s and 75 / 25 is 3 s. Frame 30 closes shot 2, so the scenes are shots 1 to 2
    // and 3 to 4.
    EXPECT_EQ(read_file(dir.file("clip_scenes.vtt")),
              "WEBVTT\n"
              "\nscene-1\n00:00:00.000 --> 00:00:01.200\nScene 1 (shots 1 to 2)\n"
              "\nscene-2\n00:00:01.200 --> 00:00:03.000\nScene 2 (shots 3 to 4)\n");
    EXPECT_EQ(frames_in(dir.file("clip-scene-0001.mp4")), 30);
    EXPECT_EQ(frames_in(dir.file("clip-scene-0002.mp4")), 45);
}

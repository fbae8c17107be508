/*
 * Checks the chapter text, the WebVTT text and the cut pieces made from one set of shots and
 * scenes, first against exact expected text and then by letting ffmpeg and ffprobe read the
 * result. Most video tests follow one path: make_video encodes a test picture of known length,
 * results_of describes it as shots, split_video cuts it, and frames_in and audio_seconds measure
 * the pieces. Frame numbers in the shot lists start at 1 and include the last frame, while times
 * and cut positions start at 0. The last test runs the whole export program on files in a folder.
 * ffmpeg and ffprobe must be there to run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/split_plan.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Runs ffprobe with the given arguments and returns what it prints. A failed run is recorded with
// EXPECT, since ASSERT needs a function that returns void, so the caller still gets the output and
// goes on with it.
std::string probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> a = {"ffprobe", "-v", "error"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    const tool_run run = run_program(a);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

int frames_in(const std::string& path) {
    // -count_frames decodes the stream, so this is the number of frames that really come out and
    // not a number from the container's header. p=0 leaves out the section name so that atoi meets
    // the digits first; output without a number gives 0.
    return std::atoi(probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", path})
                         .c_str());
}

// A lavfi test picture of 160x120 (`size` otherwise) for `frames` frames at `rate`, with a sine
// tone as long when `audio` names its codec; `codec` gives the video codec and its settings.
void make_video(const std::string& path,
                int frames,
                const std::string& rate,
                const std::vector<std::string>& codec,
                const std::string& audio = "",
                const std::string& size = "160x120") {
    std::vector<std::string> a = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "testsrc2=size=" + size + ":rate=" + rate};
    if (audio.empty()) {
        // Without audio the limit can be a frame count, which is exact at every rate.
        a.insert(a.end(), {"-frames:v", std::to_string(frames)});
    } else {
        // A frame limit would end the audio where the video reaches it, so both sources end
        // by time, at 25 fps.
        const std::string seconds = std::to_string(frames / 25.0);
        // The last argument is still the picture source here, so the duration joins its options;
        // this has to come before the tone is appended. 75 frames give 3.000000 s for both
        // sources.
        a.back() += ":duration=" + seconds;
        a.insert(a.end(),
                 {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
        a.insert(a.end(), {"-c:a", audio});
    }
    // The codec settings follow all inputs and stand right before the output path, because ffmpeg
    // applies options to the file that comes next. That also lets a caller pass -f to choose the
    // container.
    a.insert(a.end(), codec.begin(), codec.end());
    a.push_back(path);
    const tool_run made = run_program(a);
    // An ASSERT in a helper leaves only the helper: the test that called it is marked as failed
    // but runs on.
    ASSERT_EQ(made.status, 0) << made.err;
    // The tests compare piece lengths with this count, so a source with a frame too many or too
    // few is caught here and not blamed on the split.
    ASSERT_EQ(frames_in(path), frames) << path;
}

// With both flags false the split is per shot and encodes anew. The piece limit is a parameter so
// that tests can force several runs with a handful of shots.
split_settings split_with(bool per_scene, bool stream_copy, std::size_t pieces_per_run = 4000) {
    split_settings settings;
    settings.per_scene = per_scene;
    settings.stream_copy = stream_copy;
    settings.pieces_per_run = pieces_per_run;
    return settings;
}

const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};

// One shot as the tests write it: first and last are frame numbers from 1, both included, so {30,
// 30} is a single frame. ends_with is the transition after the last frame, with transition::end
// for the last shot of a list.
struct shot_row {
    int first;
    int last;
    transition ends_with;
};

// Results of a video at path with the shots and, when `scene_shots` is not empty, scenes of that
// many shots each.
export_results results_of(const std::string& path,
                          frame_rate rate,
                          int frame_count,
                          const std::vector<shot_row>& shots,
                          const std::vector<int>& scene_shots = {}) {
    export_results results;
    results.video_path = path;
    // The folder is cut off before the extension, so a dot in a folder name does no harm.
    // "/v/clip.mp4" gives "clip"; a name without a dot stays whole, because npos as the length
    // takes everything.
    const std::size_t slash = path.find_last_of('/');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    results.name = file.substr(0, file.find_last_of('.'));
    results.video.rate = rate;
    results.video.frame_count = frame_count;
    results.video.width = 160;
    results.video.height = 120;
    for (const shot_row& row : shots) {
        shot_entry shot;
        // The number is taken before the shot is appended, so the first shot gets 0 + 1 = 1.
        shot.number = static_cast<int>(results.shots.size()) + 1;
        shot.first = row.first;
        shot.last = row.last;
        // The first frame stands in for all three key frames; it is always inside the shot, even
        // one of a single frame.
        shot.keyframes = {row.first, row.first, row.first};
        shot.ends_with = row.ends_with;
        // One shot with a known transition is enough to set the flag for the whole list, and
        // transition::end counts as known.
        results.has_types = results.has_types || row.ends_with != transition::unknown;
        results.shots.push_back(shot);
    }
    // next_shot is an index from 0, while the numbers stored in a scene start at 1. With counts
    // {1, 3} scene 1 holds shots 1 to 1 and scene 2 holds shots 2 to 4. Each count must be at
    // least 1 and their sum no more than the number of shots, or the indexing below leaves the
    // list.
    int next_shot = 0;
    for (const int count : scene_shots) {
        scene_entry scene;
        scene.number = static_cast<int>(results.scenes.size()) + 1;
        scene.first_shot = next_shot + 1;
        scene.last_shot = next_shot + count;
        scene.first = results.shots[next_shot].first;
        scene.last = results.shots[next_shot + count - 1].last;
        // The link is kept both ways: the scene knows its range of shots, and each of those shots
        // gets the scene's number. Shots beyond the last count keep the value they were made with.
        for (int k = next_shot; k < next_shot + count; ++k) {
            results.shots[k].scene = scene.number;
        }
        next_shot += count;
        results.scenes.push_back(scene);
    }
    results.has_scenes = !scene_shots.empty();
    return results;
}

// Four shots of 29, 1, 22 and 23 frames at 25 fps, in two scenes.
std::vector<shot_row> four_shots() {
    // The second shot has first equal to last, so it covers the shortest case: one frame, from
    // 1.16 to 1.20 s.
    return {{1, 29, transition::cut},
            {30, 30, transition::dissolve},
            {31, 52, transition::wipe},
            {53, 75, transition::end}};
}

// Seconds of the first audio stream, 0 without one; Matroska gives them only as a tag.
double audio_seconds(const std::string& path) {
    // Both places that may hold the length are asked for in one call, and the code below takes the
    // stream's own duration first.
    const nlohmann::json streams = nlohmann::json::parse(
        probe({"-select_streams", "a:0", "-show_entries", "stream=duration:stream_tags=DURATION",
               "-of", "json", path}))["streams"];
    // No audio stream gives an empty list, which must be caught before streams[0] is read.
    if (streams.empty()) {
        return 0;
    }
    const nlohmann::json& stream = streams[0];
    if (stream.contains("duration")) {
        return std::stod(stream["duration"].get<std::string>());
    }
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    // The tag is written as hours, minutes and seconds with a fraction: "00:00:01.160000000" gives
    // 0, 0 and 1.16.
    std::sscanf(stream["tags"]["DURATION"].get<std::string>().c_str(), "%d:%d:%lf", &hours,
                &minutes, &seconds);
    return hours * 3600 + minutes * 60 + seconds;
}

// Gives the names from 0001 up to count, such as "clip-shot-0001.mp4". Tests compare the set with
// the whole folder, so a leftover file fails them just as a missing piece does.
std::set<std::string> piece_names(const std::string& prefix, int count, const std::string& ext) {
    std::set<std::string> names;
    for (int k = 1; k <= count; ++k) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", k);
        names.insert(prefix + number + "." + ext);
    }
    return names;
}

}  // namespace

TEST(chapters_text, gives_one_chapter_per_shot_or_scene_on_exact_frames) {
    const export_results results =
        results_of("/v/clip.mp4", {25, 1}, 75, four_shots(), /*scene_shots=*/{2, 2});
    // START is the first frame minus 1 and END is the last frame, as the end of a chapter is left
    // out: frames 31 to 52 become 30 to 52.
    EXPECT_EQ(chapters_text(results, /*per_shot=*/true),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=0\nEND=29\ntitle=Shot 1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=29\nEND=30\ntitle=Shot 2\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=30\nEND=52\ntitle=Shot 3\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=52\nEND=75\ntitle=Shot 4\n");
    // A scene takes the start of its first shot and the end of its last: shots 1 and 2 cover
    // frames 1 to 30, so START=0 and END=30.
    EXPECT_EQ(chapters_text(results, /*per_shot=*/false),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=0\nEND=30\ntitle=Scene 1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=30\nEND=75\ntitle=Scene 2\n");
    // 90000 frames at this rate last 3003 s. Counting in units of 1001/30000 s keeps the text
    // exact however long the video is.
    const export_results ntsc = results_of("/v/clip.mkv", {30000, 1001}, 90000,
                                           {{1, 1, transition::cut}, {2, 90000, transition::end}});
    EXPECT_EQ(chapters_text(ntsc, /*per_shot=*/true),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=0\nEND=1\ntitle=Shot 1\n"
              "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=1\nEND=90000\ntitle=Shot 2\n");
}

TEST(chapters_text, ffmpeg_muxes_them_at_their_times) {
    struct chapter {
        const char* title;
        double start;
        double end;
    };
    const struct {
        const char* name;
        const char* ext;
        frame_rate rate;
        const char* rate_text;
        int frames;
        std::vector<shot_row> shots;
        double tolerance;  // MP4 keeps chapter times in milliseconds
        std::vector<chapter> expected;
    } cases[] = {
        {"mp4 at 25 fps",
         "mp4",
         {25, 1},
         "25",
         75,
         four_shots(),
         0.0005,
         {{"Shot 1", 0, 1.16},
          {"Shot 2", 1.16, 1.2},
          {"Shot 3", 1.2, 2.08},
          {"Shot 4", 2.08, 3.0}}},
        {"mkv at 29.97 fps",
         "mkv",
         {30000, 1001},
         "30000/1001",
         30,
         {{1, 1, transition::cut}, {2, 30, transition::end}},
         0.000001,
         {{"Shot 1", 0, 0.033367}, {"Shot 2", 0.033367, 1.001}}},
        {"mp4 at 29.97 fps",
         "mp4",
         {30000, 1001},
         "30000/1001",
         30,
         {{1, 1, transition::cut}, {2, 30, transition::end}},
         0.0005,
         {{"Shot 1", 0, 0.033367}, {"Shot 2", 0.033367, 1.001}}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file(std::string("clip.") + c.ext);
        make_video(video, c.frames, c.rate_text, h264);
        const export_results results = results_of(video, c.rate, c.frames, c.shots);
        write_file(dir.file("clip.ffmetadata"), chapters_text(results, /*per_shot=*/true));
        const std::string chaptered = dir.file(std::string("chaptered.") + c.ext);
        // The second input holds only the chapter text, so index 1 in the two map options takes
        // chapters and metadata from there. Copying the streams avoids a second encode.
        const tool_run mux =
            run_program({"ffmpeg", "-v", "error", "-i", video, "-i", dir.file("clip.ffmetadata"),
                         "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", chaptered});
        ASSERT_EQ(mux.status, 0) << c.name << ": " << mux.err;
        const nlohmann::json chapters =
            nlohmann::json::parse(probe({"-show_chapters", "-of", "json", chaptered}))["chapters"];
        // A wrong count ends the test here, before chapters[i] is read beyond what ffprobe listed.
        ASSERT_EQ(chapters.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const nlohmann::json& got = chapters[i];
            EXPECT_EQ(got["tags"]["title"], c.expected[i].title) << c.name << " " << i;
            // Times arrive as strings. At 29.97 fps the first cut is 0.033367 s, which MP4 may
            // give back as 0.033; that is 0.000367 off and within the 0.0005 allowed.
            EXPECT_NEAR(std::stod(got["start_time"].get<std::string>()), c.expected[i].start,
                        c.tolerance)
                << c.name << " " << i;
            EXPECT_NEAR(std::stod(got["end_time"].get<std::string>()), c.expected[i].end,
                        c.tolerance)
                << c.name << " " << i;
        }
    }
}

TEST(vtt_text, gives_one_cue_per_shot_or_scene) {
    const export_results typed =
        results_of("/v/clip.mp4", {25, 1}, 75, four_shots(), /*scene_shots=*/{1, 3});
    // The middle shot is long enough to pass one hour, so the hours field is tested with a value
    // other than 00.
    const export_results untyped = results_of("/v/clip.mp4", {30000, 1001}, 110000,
                                              {{1, 2, transition::unknown},
                                               {3, 108000, transition::unknown},
                                               {108001, 110000, transition::end}});
    const struct {
        const char* name;
        // A reference, so the two results above must outlive the table, as they do here.
        const export_results& results;
        bool per_scene;
        const char* expected;
    } cases[] = {
        {"shots with scenes and types", typed, false,
         "WEBVTT\n"
         "\nshot-1\n00:00:00.000 --> 00:00:01.160\nShot 1 (scene 1), ends with a cut\n"
         "\nshot-2\n00:00:01.160 --> 00:00:01.200\nShot 2 (scene 2), ends with a dissolve\n"
         "\nshot-3\n00:00:01.200 --> 00:00:02.080\nShot 3 (scene 2), ends with a wipe\n"
         "\nshot-4\n00:00:02.080 --> 00:00:03.000\nShot 4 (scene 2)\n"},
        {"scenes", typed, true,
         "WEBVTT\n"
         "\nscene-1\n00:00:00.000 --> 00:00:01.160\nScene 1 (shot 1)\n"
         "\nscene-2\n00:00:01.160 --> 00:00:03.000\nScene 2 (shots 2 to 4)\n"},
        // At 29.97 fps 2 frames last 66.73 ms, 108000 frames 3603.6 s, 110000 3670.333 s.
        {"shots without types or scenes", untyped, false,
         "WEBVTT\n"
         "\nshot-1\n00:00:00.000 --> 00:00:00.067\nShot 1\n"
         "\nshot-2\n00:00:00.067 --> 01:00:03.600\nShot 2\n"
         "\nshot-3\n01:00:03.600 --> 01:01:10.333\nShot 3\n"},
    };
    // The expected texts fix three rules: a cue ends exactly where the next one starts, the scene
    // is named only when there are scenes, and "ends with" appears for a cut, dissolve or wipe but
    // not for an unknown transition or the end of the list.
    for (const auto& c : cases) {
        EXPECT_EQ(vtt_text(c.results, c.per_scene), c.expected) << c.name;
    }
}

TEST(vtt_text, ffmpeg_reads_every_cue_at_its_times) {
    temp_dir dir;
    const export_results results =
        results_of("/v/clip.mp4", {25, 1}, 75, four_shots(), /*scene_shots=*/{1, 3});
    write_file(dir.file("clip.vtt"), vtt_text(results, /*per_scene=*/false));
    // ffprobe gives each cue as one packet, so a cue that is malformed or run together with its
    // neighbour shows up as a wrong packet count.
    const nlohmann::json packets =
        nlohmann::json::parse(probe({"-show_entries", "packet=pts_time,duration_time", "-of",
                                     "json", dir.file("clip.vtt")}))["packets"];
    // Durations are the difference of the cue's two times: the last one is 3.00 - 2.08 = 0.92 s.
    const struct {
        double start;
        double duration;
    } expected[] = {{0, 1.16}, {1.16, 0.04}, {1.2, 0.88}, {2.08, 0.92}};
    ASSERT_EQ(packets.size(), std::size(expected));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_NEAR(std::stod(packets[i]["pts_time"].get<std::string>()), expected[i].start, 1e-6)
            << i;
        EXPECT_NEAR(std::stod(packets[i]["duration_time"].get<std::string>()), expected[i].duration,
                    1e-6)
            << i;
    }
    // Converting to SRT on standard output shows the cue text as ffmpeg understood it. The cue
    // names such as shot-1 give way to SRT's running numbers, and the decimal point becomes a
    // comma.
    const tool_run srt =
        run_program({"ffmpeg", "-v", "error", "-i", dir.file("clip.vtt"), "-f", "srt", "-"});
    ASSERT_EQ(srt.status, 0) << srt.err;
    EXPECT_EQ(srt.out,
              "1\n00:00:00,000 --> 00:00:01,160\nShot 1 (scene 1), ends with a cut\n\n"
              "2\n00:00:01,160 --> 00:00:01,200\nShot 2 (scene 2), ends with a dissolve\n\n"
              "3\n00:00:01,200 --> 00:00:02,080\nShot 3 (scene 2), ends with a wipe\n\n"
              "4\n00:00:02,080 --> 00:00:03,000\nShot 4 (scene 2)\n\n");
}

TEST(split_video, cuts_every_shot_with_its_exact_frames) {
    const struct {
        const char* name;
        const char* file;
        // The last case has no extension to tell ffmpeg the container, so it names Matroska with
        // -f; its pieces are expected to end in mkv.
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
    // Lengths of the four shots in order; they add up to the 75 frames of the video.
    const int lengths[] = {29, 1, 22, 23};
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file(c.file);
        make_video(video, 75, "25", c.codec, c.audio);
        const std::string pieces = dir.file("pieces");
        // The folder has to exist first, since split_video fails on a missing one.
        ASSERT_EQ(mkdir(pieces.c_str(), 0777), 0);
        ASSERT_TRUE(split_video(results_of(video, {25, 1}, 75, four_shots()), pieces,
                                split_with(false, false)))
            << c.name;
        // The source lies one level up, so the folder must hold the four pieces and nothing else.
        EXPECT_EQ(files_in(pieces), piece_names("clip-shot-", 4, c.ext)) << c.name;
        for (int k = 1; k <= 4; ++k) {
            // Three fixed zeros and one digit match the four-digit names because k stays below 10.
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
                // Comparing the text, line end included, demands that the video of every MP4 piece
                // starts at exactly zero and is not shifted to make room for audio.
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
    EXPECT_EQ(frames_in(folder + "/clip-scene-0001.mp4"), 10);
    EXPECT_EQ(frames_in(folder + "/clip-scene-0002.mp4"), 50);
    EXPECT_NEAR(audio_seconds(folder + "/clip-scene-0002.mp4"), 2.0, 0.043);
}

TEST(split_video, stream_copy_cuts_at_the_nearest_key_frames) {
    // The GOP length of 25 sets the key frames, and a scene-cut threshold of 0 keeps the encoder
    // from adding more of its own.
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
    testing::internal::CaptureStderr();
    const bool split = split_video(results, dir.path(), split_with(false, true));
    // The capture is closed before the ASSERT, which would otherwise leave the test with stderr
    // still redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(split) << err;
    // Pieces keep the numbers of their shots, so the two dropped shots leave a gap. The source
    // lies in the same folder and is listed too.
    EXPECT_EQ(files_in(dir.path()),
              (std::set<std::string>{"clip.mp4", "clip-shot-0001.mp4", "clip-shot-0004.mp4",
                                     "clip-shot-0005.mp4"}));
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
    // One more than 10000, so the last number needs five digits and all names are padded to that
    // width. At the default limit of 4000 the pieces take three runs: 4000, 4000 and 2001.
    constexpr int frames = 10001;
    // Every MJPG frame is a key frame, so a stream copy gives every shot its own frame.
    make_video(video, frames, "25", {"-c:v", "mjpeg"}, "", "16x16");
    std::vector<shot_row> shots;
    for (int frame = 1; frame <= frames; ++frame) {
        shots.push_back({frame, frame, frame == frames ? transition::end : transition::cut});
    }
    ASSERT_TRUE(split_video(results_of(video, {25, 1}, frames, shots), dir.path(),
                            split_with(false, true)));
    const std::set<std::string> names = files_in(dir.path());
    // The extra one is the source video, which lies in the same folder.
    EXPECT_EQ(names.size(), frames + 1u);
    EXPECT_EQ(*names.begin(), "clip-shot-00001.avi");
    // "-" sorts before ".", so clip.avi comes after all the pieces and the last piece is second
    // from the end.
    EXPECT_EQ(*std::prev(names.end(), 2), "clip-shot-10001.avi");
    // Besides the first and last piece this looks at 4000 and 4001, the two sides of the border
    // between the first and second run.
    for (const char* name : {"clip-shot-00001.avi", "clip-shot-04000.avi", "clip-shot-04001.avi",
                             "clip-shot-10001.avi"}) {
        EXPECT_EQ(frames_in(dir.file(name)), 1) << name;
    }
}

TEST(split_video, a_later_run_skips_to_its_first_piece_by_count) {
    temp_dir dir;
    const std::string video = dir.file("clip.mkv");
    make_video(video, 50, "25", h264, "aac", "16x16");
    // Two pieces a run: the later runs decode from the start again and skip by count.
    const std::vector<shot_row> shots = {{1, 1, transition::cut},
                                         {2, 10, transition::cut},
                                         {11, 20, transition::cut},
                                         {21, 21, transition::cut},
                                         {22, 50, transition::end}};
    // Five pieces at two a run make three runs: shots 1 and 2, shots 3 and 4, then shot 5 alone.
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
    // A skip that is off by one would show as a wrong length here, most plainly in the pieces of a
    // single frame.
    for (const auto& e : expected) {
        EXPECT_EQ(frames_in(dir.file(e.piece)), e.frames) << e.piece;
    }
    // Piece 3 is the first of the second run, so its 10 frames, 0.4 s, show that audio is skipped
    // along with the video.
    EXPECT_NEAR(audio_seconds(dir.file("clip-shot-0003.mkv")), 0.4, 0.043);
}

TEST(split_video, a_failure_in_a_later_run_puts_no_piece_in_place) {
    temp_dir dir;
    const std::string video = dir.file("clip.mkv");
    make_video(video, 40, "25", h264, "", "16x16");
    // The list claims 10 frames more than decode: the last run finds its piece short.
    const std::vector<shot_row> shots = {{1, 10, transition::cut},
                                         {11, 20, transition::cut},
                                         {21, 30, transition::cut},
                                         {31, 50, transition::end}};
    testing::internal::CaptureStderr();
    // The first run, with shots 1 and 2, can succeed. Shot 4 is in the second run and asks for
    // frames 31 to 50, of which only 31 to 40 exist.
    EXPECT_FALSE(split_video(results_of(video, {25, 1}, 50, shots), dir.path(),
                             split_with(false, false, /*pieces_per_run=*/2)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vseg: cannot write " + dir.file("clip-shot-0004.mkv") +
                       ": it has 10 frames where shot 4 has 20: the video does not decode as the "
                       "list says\n");
    // Only the source may remain, so even the pieces of the run that went well must not appear.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"clip.mkv"});
}

TEST(split_plan, runs_of_at_most_the_limit_and_a_stream_copy_goes_on_from_the_rest) {
    // Each piece begins at the position where the one before ends, counted from 0 with the end
    // left out.
    const std::vector<split_piece> pieces = {
        {1, 0, 5}, {2, 5, 9}, {3, 9, 12}, {4, 12, 20}, {5, 20, 21}};
    const struct {
        const char* name;
        bool stream_copy;
        std::size_t per_run;
        // An input_run of -1 stands for the video itself, any other value for the index of an
        // earlier run; a rest_start of -1 means the run leaves no rest.
        std::vector<std::vector<int>> runs;  // input_run, input_start, first, count, rest_start
    } cases[] = {
        {"one run", false, 4000, {{-1, 0, 0, 5, -1}}},
        {"re-encode: every run from the video",
         false,
         2,
         {{-1, 0, 0, 2, -1}, {-1, 0, 2, 2, -1}, {-1, 0, 4, 1, -1}}},
        {"stream copy: from the rest of the run before",
         true,
         2,
         {{-1, 0, 0, 2, 9}, {0, 9, 2, 2, 20}, {1, 20, 4, 1, -1}}},
        {"a limit of 0 is 1",
         false,
         0,
         {{-1, 0, 0, 1, -1},
          {-1, 0, 1, 1, -1},
          {-1, 0, 2, 1, -1},
          {-1, 0, 3, 1, -1},
          {-1, 0, 4, 1, -1}}},
    };
    // In the stream copy case with two pieces a run, run 0 takes pieces 0 and 1 and leaves a rest
    // from 9. Run 1 reads that rest, starts at 9, takes pieces 2 and 3 and leaves one from 20 for
    // run 2, which has a single piece and no rest.
    for (const auto& c : cases) {
        const std::vector<split_run> runs = plan_split(pieces, c.stream_copy, c.per_run);
        ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            // The five fields are put into one row of ints, in the order of the table, so that a
            // mismatch prints the whole run.
            const std::vector<int> got = {runs[r].input_run, runs[r].input_start,
                                          static_cast<int>(runs[r].first),
                                          static_cast<int>(runs[r].count), runs[r].rest_start};
            EXPECT_EQ(got, c.runs[r]) << c.name << " run " << r;
        }
    }
}

TEST(split_video, failure_names_the_piece_and_leaves_nothing_behind) {
    temp_dir dir;
    make_video(dir.file("clip.mp4"), 75, "25", h264);
    // 4096 equal letters are no video container, so the file opens but cannot be read as a video.
    write_file(dir.file("broken.mp4"), std::string(4096, 'x'));
    write_file(dir.file("plain"), "not a folder");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const struct {
        const char* name;
        std::string video;
        std::string folder;
        bool stream_copy;
        // Only the start is fixed, because what follows the status comes from the ffmpeg or
        // ffprobe in use. A stream copy names the video and ffprobe instead of a piece, as its
        // failure comes before any piece is written.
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
        {"video ffprobe cannot read", dir.file("broken.mp4"), dir.file("out"), true,
         "vseg: cannot split " + dir.file("broken.mp4") + ": ffprobe exited with status 1: "},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const bool split = split_video(results_of(c.video, {25, 1}, 75, four_shots()), c.folder,
                                       split_with(false, c.stream_copy));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(split) << c.name;
        EXPECT_EQ(err.compare(0, c.expected.size(), c.expected), 0) << c.name << ": " << err;
        // Exactly one line end means the failure is one line, whatever the tool itself printed.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_TRUE(files_in(dir.file("out")).empty()) << c.name;
    }
}

TEST(vseg_export, writes_chapters_cues_and_pieces_beside_the_video) {
    temp_dir dir;
    make_video(dir.file("clip.mp4"), 75, "25", h264, "aac");
    // The first two numbers of a line are the shot's first and last frame. The last line has no
    // line end in either list, and it must be read all the same.
    write_file(dir.file("clip_shots.txt"),
               "1 29 1 2 3 0\n30 30 30 30 30 1\n31 52 31 32 33 2\n"
               "53 75 53 54 55 0");
    write_file(dir.file("clip_scenes.txt"), "1 30 1 2 3 4 5\n31 75 31 40 50 60 70");
    // Only the video is named, so the program has to find both lists beside it by its name.
    const tool_run run = run_program(
        {VSEG_EXPORT_BINARY, "--chapters", "--vtt=scenes", "--split=scenes", dir.file("clip.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Scenes are known here, so the chapters are scenes although the option does not ask for them.
    // The lists hold no frame rate; 1/25 has to come from the video.
    EXPECT_EQ(read_file(dir.file("clip.ffmetadata")),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=0\nEND=30\ntitle=Scene 1\n"
              "[CHAPTER]\nTIMEBASE=1/25\nSTART=30\nEND=75\ntitle=Scene 2\n");
    EXPECT_EQ(read_file(dir.file("clip_scenes.vtt")),
              "WEBVTT\n"
              "\nscene-1\n00:00:00.000 --> 00:00:01.200\nScene 1 (shots 1 to 2)\n"
              "\nscene-2\n00:00:01.200 --> 00:00:03.000\nScene 2 (shots 3 to 4)\n");
    // Scene 1 joins shots of 29 and 1 frames, scene 2 shots of 22 and 23, which gives 30 and 45.
    EXPECT_EQ(frames_in(dir.file("clip-scene-0001.mp4")), 30);
    EXPECT_EQ(frames_in(dir.file("clip-scene-0002.mp4")), 45);
}

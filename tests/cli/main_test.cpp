// End-to-end runs of the built tool: command line, console lines, exit status and result files.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "video/video_source.h"

namespace {

// Has no scene line, so an exact match also shows that the scene stage did not announce itself.
const std::string shots_only_lines = "Shot segmentation analysis...\nCompleted!\n";
// Goes to standard output, while the cause of the refusal is expected on standard error.
const std::string refusal_line = "Can not load video file\n";

// The two-shot fixture below: frames 1..17 and 18..40 at 25 fps. The cut lies at pair 16, which is
// no seam between worker ranges for any worker count, so the result does not depend on it.
const std::string two_shot_list = "1 17 5 9 13\n18 40 23 28 33\n";
// The added last column is the transition type, 0 being abrupt in the help text. In both lists a
// row holds first frame, last frame and three keyframes, which lie a whole quarter of the shot's
// length apart: 17 / 4 = 4 gives 5, 9, 13 from frame 1, and 23 / 4 = 5 gives 23, 28, 33 from frame
// 18.
const std::string two_shot_list_with_types = "1 17 5 9 13 0\n18 40 23 28 33 0\n";
// Times are frame number / 25: frame 1 is at 0.040 s, 17 at 0.680, 18 at 0.720 and 40 at 1.600.
// The second entry names both shots, and each name is followed by a blank, which belongs to the
// expected text.
const std::string two_shot_subtitles =
    "1\n00:00:00.040 --> 00:00:00.680\nShot1 \n\n"
    "2\n00:00:00.720 --> 00:00:01.600\nShot1 Shot2 \n\n";

// A failed ASSERT ends only this helper, so the calling test carries on without its video.
void make_two_shot_video(const std::string& path) {
    ASSERT_TRUE(write_video(path, shot_frames({1, 2}, {17, 23}))) << path;
}

// Line breaks and indentation of the usage text depend on the program name's length.
std::string collapse_blanks(const std::string& text) {
    std::string collapsed;
    for (const char c : text) {
        // Tabs are not counted as blanks and would be copied as they are.
        const bool blank = c == ' ' || c == '\n';
        if (!blank) {
            collapsed += c;
        } else if (!collapsed.empty() && collapsed.back() != ' ') {
            // Reached only for the first blank after a word, so leading blanks vanish and a run of
            // them becomes one, while a single blank may remain at the end: " a\n  b\n" gives "a b
            // ".
            collapsed += ' ';
        }
    }
    return collapsed;
}

}  // namespace

TEST(main, no_arguments_is_a_parse_error) {
    temp_dir dir;
    const tool_run run = run_tool(dir.path(), {});
    // Command lines the parser rejects end with 1; runs that fail after parsing end with 255 in
    // the tests below.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "PARSE ERROR")) << run.err;
    EXPECT_TRUE(contains(run.err, "Required argument missing: video_file")) << run.err;
}

TEST(main, version_prints_the_version) {
    temp_dir dir;
    const tool_run run = run_tool(dir.path(), {"--version"});
    EXPECT_EQ(run.status, 0);
    // The program name is printed just as the tool was started, hence the macro in place of a
    // fixed name.
    EXPECT_EQ(run.out, std::string("\n") + VSEG_BINARY + "  version: 1.4.3\n\n");
    EXPECT_EQ(run.err, "");
}

TEST(main, help_lists_every_option) {
    temp_dir dir;
    const tool_run run = run_tool(dir.path(), {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string help = collapse_blanks(run.out);
    // Entries are looked for in the collapsed text, so they must be written with single blanks and
    // no line breaks, or they can never match. On failure the text is shown as the tool laid it
    // out.
    for (const char* entry : {
             "-p <string>, --kf_path <string> The path to extract the keyframes",
             "-n <int>, --kf_num <int> Number of shot keyframes to extract",
             "--trans_type Identify the type of each transition. 0 for abrupt. 1 for dissolve. 2 "
             "for wipe.",
             "--shots Perform only shot segmentation",
             "--kf_scene Extract scene keyframes",
             "--kf_shot Extract shot keyframes",
             "--, --ignore_rest",
             "--version",
             "-h, --help",
             "<string> (required) The video file to be processed",
             "Shot-Scene Segmentation",
         }) {
        EXPECT_TRUE(contains(help, entry)) << entry << "\nin:\n" << run.out;
    }
}

TEST(main, malformed_command_line_is_refused_by_the_parser) {
    struct {
        const char* name;
        std::vector<std::string> arguments;
        // Only a fragment of the parser's message, found anywhere in standard error, so that its
        // layout does not matter.
        const char* message;
    } cases[] = {
        {"value of -n not a number", {"-n", "abc", "clip.avi"}, "Couldn't read argument value"},
        {"value of -n with trailing letters", {"-n", "5x", "clip.avi"}, "Couldn't read argument"},
        {"-n without a value", {"-n"}, "Missing a value for this argument"},
        {"unknown option before the video", {"--bogus", "clip.avi"}, "Couldn't find match"},
        {"two videos", {"clip.avi", "other.avi"}, "Couldn't find match"},
        {"value attached with =", {"--kf_num=7", "clip.avi"}, "Couldn't find match"},
        {"switch given twice", {"--shots", "--shots", "clip.avi"}, "Argument already set"},
    };
    // One folder serves all cases, because a refused command line must write nothing; the check of
    // its files after each run would catch one that did.
    temp_dir dir;
    make_two_shot_video(dir.file("clip.avi"));
    for (const auto& c : cases) {
        const tool_run run = run_tool(dir.path(), c.arguments);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_TRUE(contains(run.err, "PARSE ERROR")) << c.name << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.name << ": " << run.err;
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"clip.avi"}) << c.name;
    }
}

// The same word ahead of a video is a parse error with status 1, as in the table above. Alone, it
// fills the place of the required video argument, so the run gets as far as opening the file and
// fails there with 255.
TEST(main, lone_unknown_option_is_taken_as_the_video_file) {
    temp_dir dir;
    const tool_run run = run_tool(dir.path(), {"--bogus"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, refusal_line);
    EXPECT_EQ(run.err, "vseg: --bogus: No such file or directory\n");
    // Not even an empty result file may be left behind.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{});
}

TEST(main, input_that_is_not_a_video_is_refused) {
    struct {
        const char* name;
        const char* file;
        const char* content;  // nullptr: no such file; "/": a folder
        // The middle part of the error line, which is put together below from the program name,
        // the file as given, and this cause.
        const char* cause;
    } cases[] = {
        {"missing file", "clip.avi", nullptr, "No such file or directory"},
        {"folder", "clips", "/", "not a regular file"},
        {"dotted folder", "clips.avi", "/", "not a regular file"},
        {"empty file", "clip.avi", "", "not a video the decoder can open"},
        {"text file", "clip.txt", "Shot segmentation analysis...\n",
         "not a video the decoder can open"},
        {"text file named like a video", "clip.mp4", "not a video at all\n",
         "not a video the decoder can open"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // Records what the case itself puts into the folder; after the refusal the folder must
        // hold exactly this.
        std::set<std::string> before;
        // The null check has to come first, since building a std::string from a null pointer is
        // undefined.
        if (c.content != nullptr && std::string(c.content) == "/") {
            std::filesystem::create_directory(dir.file(c.file));
            before.insert(c.file);
        } else if (c.content != nullptr) {
            // Also taken for the empty string, which makes a file of zero bytes rather than none.
            write_file(dir.file(c.file), c.content);
            before.insert(c.file);
        }
        // Without --shots, so that a scene stage run after the refusal would show.
        const tool_run run = run_tool(dir.path(), {c.file});
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_EQ(run.out, refusal_line) << c.name;
        EXPECT_EQ(run.err, std::string("vseg: ") + c.file + ": " + c.cause + "\n") << c.name;
        EXPECT_EQ(files_in(dir.path()), before) << c.name;
    }
}

TEST(main, shots_only_run_writes_the_shot_files) {
    struct {
        const char* name;
        std::vector<std::string> arguments;
        // Refers to one of the constants at the top; of the four cases only the one with
        // transition types expects the extra column.
        const std::string& list;
    } cases[] = {
        {"shots only", {"--shots", "clip.avi"}, two_shot_list},
        {"scene keyframes have no effect", {"--shots", "--kf_scene", "clip.avi"}, two_shot_list},
        {"switch after the video", {"clip.avi", "--shots"}, two_shot_list},
        {"transition types", {"--shots", "--trans_type", "clip.avi"}, two_shot_list_with_types},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        make_two_shot_video(dir.file("clip.avi"));
        const tool_run run = run_tool(dir.path(), c.arguments);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, shots_only_lines) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(read_file(dir.file("clip_shots.txt")), c.list) << c.name;
        // The subtitles are the same in every case: transition types show in the list only.
        EXPECT_EQ(read_file(dir.file("clip_shots.srt")), two_shot_subtitles) << c.name;
        // The exact set proves that --kf_scene made no scene lists and no keyframe folder when
        // given along with --shots.
        EXPECT_EQ(files_in(dir.path()),
                  (std::set<std::string>{"clip.avi", "clip_shots.txt", "clip_shots.srt"}))
            << c.name;
    }
}

TEST(main, keyframe_count_option_changes_nothing) {
    temp_dir dir;
    make_two_shot_video(dir.file("clip.avi"));
    // Two shots with three images each, matching the three keyframe columns of the list.
    const std::set<std::string> images = {"shot1_1.jpg", "shot1_2.jpg", "shot1_3.jpg",
                                          "shot2_1.jpg", "shot2_2.jpg", "shot2_3.jpg"};
    const tool_run plain = run_tool(dir.path(), {"--shots", "--kf_shot", "clip.avi"});
    ASSERT_EQ(plain.status, 0);
    // The run without -n sets the standard for the later ones, and the checks below tie it to the
    // known list, so that all runs being wrong in the same way would still show.
    const std::string list = read_file(dir.file("clip_shots.txt"));
    const std::string subtitles = read_file(dir.file("clip_shots.srt"));
    EXPECT_EQ(list, two_shot_list);
    EXPECT_EQ(files_in(dir.file("clip_Shot_Keyframes")), images);

    // One value below and one above the three images a shot gets, so that an effect in either
    // direction would show.
    for (const char* kf_num : {"1", "10"}) {
        // Results of the run before are removed first; otherwise stale files could pass for new
        // ones.
        std::filesystem::remove_all(dir.file("clip_Shot_Keyframes"));
        std::filesystem::remove(dir.file("clip_shots.txt"));
        std::filesystem::remove(dir.file("clip_shots.srt"));
        const tool_run run =
            run_tool(dir.path(), {"--shots", "--kf_shot", "-n", kf_num, "clip.avi"});
        EXPECT_EQ(run.status, 0) << kf_num;
        EXPECT_EQ(run.out, shots_only_lines) << kf_num;
        EXPECT_EQ(read_file(dir.file("clip_shots.txt")), list) << kf_num;
        EXPECT_EQ(read_file(dir.file("clip_shots.srt")), subtitles) << kf_num;
        EXPECT_EQ(files_in(dir.file("clip_Shot_Keyframes")), images) << kf_num;
    }
}

TEST(main, unusual_paths_work_like_any_other) {
    struct {
        const char* name;
        std::vector<std::string> arguments;
        // Given apart from the arguments because its place among them varies. In the names with
        // raw bytes, a hex escape takes in all hex digits that follow it: "\xa9o" ends before the
        // o, but a letter from a to f there would be swallowed.
        const char* video;
        const char* list;       // the shots list file
        // Blanks turn into underscores in the folder's own name, though not in the list's: "my
        // clip.avi" gives "my clip_shots.txt" but "my_clip_Shot_Keyframes". A path given with -p
        // keeps its blanks, as "out/a b" shows.
        const char* keyframes;  // the shot keyframe folder
    } cases[] = {
        {"blanks",
         {"--shots", "--kf_shot", "my clip.avi"},
         "my clip.avi",
         "my clip_shots.txt",
         "my_clip_Shot_Keyframes"},
        {"quotes",
         {"--shots", "--kf_shot", "it's \"q\".avi"},
         "it's \"q\".avi",
         "it's \"q\"_shots.txt",
         "it's_\"q\"_Shot_Keyframes"},
        {"non-ASCII bytes",
         {"--shots", "--kf_shot", "vid\xc3\xa9o\xff.avi"},
         "vid\xc3\xa9o\xff.avi",
         "vid\xc3\xa9o\xff_shots.txt",
         "vid\xc3\xa9o\xff_Shot_Keyframes"},
        {"leading dash after --",
         {"--shots", "--kf_shot", "--", "-clip.avi"},
         "-clip.avi",
         "-clip_shots.txt",
         "-clip_Shot_Keyframes"},
        {"dotted folder",
         {"--shots", "--kf_shot", "my.dir/clip.avi"},
         "my.dir/clip.avi",
         "my.dir/clip_shots.txt",
         "my.dir/clip_Shot_Keyframes"},
        {"dot slash",
         {"--shots", "--kf_shot", "./clip.avi"},
         "./clip.avi",
         "./clip_shots.txt",
         "./clip_Shot_Keyframes"},
        {"keyframe path with missing folders",
         {"--shots", "--kf_shot", "-p", "out/a b", "clip.avi"},
         "clip.avi",
         "clip_shots.txt",
         "out/a b/clip_Shot_Keyframes"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // Needed only by the dotted-folder case, where the dot in the folder's name must not be
        // mistaken for the start of the file's extension.
        std::filesystem::create_directory(dir.file("my.dir"));
        make_two_shot_video(dir.file(c.video));
        const tool_run run = run_tool(dir.path(), c.arguments);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, shots_only_lines) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(read_file(dir.file(c.list)), two_shot_list) << c.name;
        // Three images for each of the two shots; a folder name built differently from the
        // expected one would fail here.
        EXPECT_EQ(files_in(dir.file(c.keyframes)).size(), 6u) << c.name;
    }
}

TEST(main, output_that_cannot_be_written_fails_the_run) {
    struct {
        const char* name;
        std::vector<std::string> arguments;
        // It is created before the run, so the tool finds the name already taken by something of
        // the wrong kind.
        const char* blocker;     // stands where an output must go
        bool blocker_is_folder;  // a folder in a result file's place, else a file in a folder's
        const char* named;       // what the error line names
        // One failed output must not cost the others: the subtitles are still written when the
        // list cannot be, and the other way round.
        const char* written;     // another output that is still written
        // "Completed!" is missing from every case. The scene case has the second line as well,
        // because its stage is announced before its output fails.
        const char* expected_out;
    } cases[] = {
        {"shots list file",
         {"--shots", "clip.avi"},
         "clip_shots.txt",
         true,
         "clip_shots.txt",
         "clip_shots.srt",
         "Shot segmentation analysis...\n"},
        {"shots subtitle file",
         {"--shots", "clip.avi"},
         "clip_shots.srt",
         true,
         "clip_shots.srt",
         "clip_shots.txt",
         "Shot segmentation analysis...\n"},
        {"shot keyframe folder",
         {"--shots", "--kf_shot", "clip.avi"},
         "clip_Shot_Keyframes",
         false,
         "clip_Shot_Keyframes",
         "clip_shots.txt",
         "Shot segmentation analysis...\n"},
        {"scene list file",
         {"clip.avi"},
         "clip_scenes.txt",
         true,
         "clip_scenes.txt",
         "clip_shots.txt",
         "Shot segmentation analysis...\nScene segmentation analysis...\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        make_two_shot_video(dir.file("clip.avi"));
        // A folder cannot be overwritten as a file, and a regular file cannot serve as a folder,
        // so either blocker makes the output fail without any change of permissions.
        if (c.blocker_is_folder) {
            std::filesystem::create_directory(dir.file(c.blocker));
        } else {
            write_file(dir.file(c.blocker), "not a folder");
        }
        const tool_run run = run_tool(dir.path(), c.arguments);
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_EQ(run.out, c.expected_out) << c.name;
        // Only the name is looked for, which leaves the wording of the cause open.
        EXPECT_TRUE(contains(run.err, c.named)) << c.name << ": " << run.err;
        EXPECT_TRUE(file_exists(dir.file(c.written))) << c.name;
    }
}

TEST(main, full_run_writes_shot_and_scene_files) {
    temp_dir dir;
    make_two_shot_video(dir.file("clip.avi"));
    const tool_run first = run_tool(dir.path(), {"clip.avi"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out,
              "Shot segmentation analysis...\nScene segmentation analysis...\nCompleted!\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(dir.file("clip_shots.txt")), two_shot_list);
    // The exact set also shows that no keyframe folder appears unless a switch asks for it, and
    // that no temporary file stays behind.
    EXPECT_EQ(files_in(dir.path()),
              (std::set<std::string>{"clip.avi", "clip_shots.txt", "clip_shots.srt",
                                     "clip_scenes.txt", "clip_scenes.srt"}));
    const std::string scenes = read_file(dir.file("clip_scenes.txt"));
    const std::string scene_subtitles = read_file(dir.file("clip_scenes.srt"));
    // The scene list has no fixed expected text here, so it must at least not be empty; otherwise
    // two empty lists would satisfy the comparison with the second run.
    EXPECT_NE(scenes, "");

    // The scene stage draws from unseeded generators, so a second run gives the same scenes.
    const tool_run second = run_tool(dir.path(), {"--kf_scene", "clip.avi"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(dir.file("clip_scenes.txt")), scenes);
    EXPECT_EQ(read_file(dir.file("clip_scenes.srt")), scene_subtitles);
    EXPECT_TRUE(file_exists(dir.file("clip_Scene_Keyframes/scene1_1.jpg")));
}

TEST(main, tiny_and_truncated_videos_run_to_the_end) {
    const std::string full_run_lines =
        "Shot segmentation analysis...\nScene segmentation analysis...\nCompleted!\n";
    struct {
        const char* name;
        int frames;
        bool truncate;       // keep only the first third of the file's bytes
        const char* shots;   // expected shots list, or "" when only its ends are checked
        // Unlike the shots list, the scene list has no newline after its last line, so none is
        // expected here.
        const char* scenes;  // expected scene list, likewise
    } cases[] = {
        {"one frame", 1, false, "1 1 1 1 1\n", "1 1 1 1 1 0 0"},
        {"two frames", 2, false, "1 2 1 1 1\n", "1 2 1 1 1 0 0"},
        // The container still announces 40 frames; the lists end where the file does.
        {"truncated", 40, true, "", ""},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file("clip.avi");
        // The first shot gets the odd frame: 1 frame splits into 1 and 0, 2 into 1 and 1, 40 into
        // 20 and 20. The two-frame video is still expected to come out as a single shot, "1 2 1 1
        // 1".
        ASSERT_TRUE(
            write_video(video, shot_frames({1, 2}, {c.frames - c.frames / 2, c.frames / 2})))
            << c.name;
        if (c.truncate) {
            // The bytes must be read in full before the same file is written over. Keeping the
            // front part keeps the container's header, and with it the announced frame count.
            const std::string bytes = read_file(video);
            write_file(video, bytes.substr(0, bytes.size() / 3));
        }
        const tool_run run = run_tool(dir.path(), {"clip.avi"});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, full_run_lines) << c.name;
        const std::string shots = read_file(dir.file("clip_shots.txt"));
        const std::string scenes = read_file(dir.file("clip_scenes.txt"));
        // An empty expected text marks the truncated case, whose lists are checked against a frame
        // count taken below.
        if (*c.shots != '\0') {
            EXPECT_EQ(shots, c.shots) << c.name;
            EXPECT_EQ(scenes, c.scenes) << c.name;
        } else {
            int decoded = 0;
            cv::VideoCapture capture = opencv_capture(video);
            // How many frames survive depends on how the encoder spread its bytes, so they are
            // counted here instead of being written into the table.
            while (capture.grab()) {
                ++decoded;
            }
            // If the cut had cost no frame, the checks below would contradict each other, since 40
            // would have to be both present and absent.
            ASSERT_LT(decoded, 40) << c.name;
            // The last frame of a shot is the second number of its row and has a blank on either
            // side. Without the blanks, 12 would also be found in 112.
            const std::string end = " " + std::to_string(decoded) + " ";
            // Searching backwards from position 0 can match only at the very start, so this tests
            // that the list begins with frame 1.
            EXPECT_EQ(shots.rfind("1 ", 0), 0u) << c.name << ":\n" << shots;
            EXPECT_NE(shots.find(end), std::string::npos) << c.name << ":\n" << shots;
            // The announced count must not turn up as a frame number, which it would if the lists
            // followed the container rather than the frames read.
            EXPECT_EQ(shots.find(" 40 "), std::string::npos) << c.name << ":\n" << shots;
            EXPECT_EQ(scenes.rfind("1 ", 0), 0u) << c.name << ":\n" << scenes;
            EXPECT_NE(scenes.find(end), std::string::npos) << c.name << ":\n" << scenes;
            // The run succeeds with status 0 and yet reports the shortfall, so standard error is
            // not expected to be empty here as it is in other successful runs.
            EXPECT_TRUE(contains(run.err, "vseg: clip.avi: the file ends after frame " +
                                              std::to_string(decoded) +
                                              "; its container announced 40 frames\n"))
                << c.name << ": " << run.err;
        }
    }
}

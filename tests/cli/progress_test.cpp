// The progress line: its text, and that it reaches a terminal only, stays off the result streams
// and is taken away before the run ends or reports a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/console.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Standard output of a run through both stages. It is compared whole, so a drawing that strayed
// onto standard output would fail the test.
const std::string full_run_lines =
    "Shot segmentation analysis...\nScene segmentation analysis...\nCompleted!\n";
// Carriage return, then the sequence that erases to the end of the line. A drawing ends in the
// same erase sequence but has its text in between.
const std::string clear = "\r\033[K";

struct terminal_output {
    std::vector<std::string> lines;  // every drawing of the progress line, in order
    std::string rest;                // what the terminal got besides the drawings and clearings
    bool clean_end = false;          // the last drawing was taken away
};

// Takes the received bytes apart, drawing by drawing. For example "\rvseg: shots 0% 0/60
// frames\033[K\r\033[K" gives one line, an empty rest and a clean end. With no drawing at all the
// end counts as clean too, so a caller that expects drawings must check lines as well.
terminal_output split_terminal_output(const std::string& received) {
    terminal_output output;
    // The text may hold no carriage return, line feed or escape, so a match cannot run on into the
    // next drawing. A bare clearing does not match, as it lacks the "vseg: " text.
    static const std::regex drawing("\r(vseg: [^\r\n\033]*)\033\\[K");
    std::size_t at = 0;
    bool shown = false;
    for (std::sregex_iterator m(received.begin(), received.end(), drawing), end; m != end; ++m) {
        // Bytes between the previous drawing, with its clearing, and this one belong to neither
        // and are kept for the caller to check.
        output.rest += received.substr(at, static_cast<std::size_t>(m->position()) - at);
        at = static_cast<std::size_t>(m->position() + m->length());
        const std::string line = (*m)[1].str();
        output.lines.push_back(line);
        shown = true;
        // Whatever follows a drawing must begin with its clearing.
        if (received.compare(at, clear.size(), clear) == 0) {
            // Just one clearing, straight after the drawing, is consumed. A second one, or one
            // elsewhere, ends up in rest and shows there as stray output.
            at += clear.size();
            shown = false;
        }
    }
    // The tail after the last drawing, or the whole text if nothing was drawn. An error message
    // printed after the clearing lands here.
    output.rest += received.substr(at);
    output.clean_end = !shown;
    return output;
}

// The stage names in the order they were first drawn, each run of one stage counted once.
std::vector<std::string> stages_of(const std::vector<std::string>& lines) {
    std::vector<std::string> stages;
    for (const std::string& line : lines) {
        // The 6 is the length of "vseg: ". In "vseg: shots 0% 0/60 frames" the next blank is at
        // 11, so 11 - 6 = 5 characters are taken: "shots".
        const std::string name = line.substr(6, line.find(' ', 6) - 6);
        // Compared with the last name only, so a stage that comes back after another one is listed
        // again.
        if (stages.empty() || stages.back() != name) {
            stages.push_back(name);
        }
    }
    return stages;
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper only, and the
// calling test goes on. The clip has 17 + 23 + 20 = 60 frames.
void make_video(const std::string& path) {
    ASSERT_TRUE(write_video(path, shot_frames({1, 2, 3}, {17, 23, 20}))) << path;
}

}  // namespace

TEST(progress, text_shows_share_rate_and_time_left) {
    struct example {
        const char* name;
        long long done;
        long long total;
        double elapsed;
        int width;
        const char* text;
    };
    // At 487 of 3157 after 1 s, 2670 frames remain, and 2670 / 487 is about 5.5 s, shown as 0:05.
    // At 10/s, 399900 frames take 39990 s, which is 11:06:30. Shares are cut down, not rounded:
    // 300 of 3157 is 9.5%, shown as 9%. A total of zero counts as 100%, and a width of 20 keeps
    // the first 20 characters.
    const example examples[] = {
        {"shots", 0, 3157, 0.0, 79, "vseg: shots 0% 0/3157 frames"},
        // No rate in the first second.
        {"shots", 300, 3157, 0.9, 79, "vseg: shots 9% 300/3157 frames"},
        {"shots", 487, 3157, 1.0, 79, "vseg: shots 15% 487/3157 frames, 487/s, 0:05 left"},
        {"shots", 100, 400000, 10.0, 79, "vseg: shots 0% 100/400000 frames, 10/s, 11:06:30 left"},
        {"shots", 3157, 3157, 4.0, 79, "vseg: shots 100% 3157/3157 frames, 789/s"},
        {"shots", 0, 0, 2.0, 79, "vseg: shots 100% 0/0 frames"},
        {"shots", 487, 3157, 1.0, 20, "vseg: shots 15% 487/"},
    };
    for (const example& e : examples) {
        EXPECT_EQ(progress_text(e.name, e.done, e.total, "frames", e.elapsed, e.width), e.text)
            << e.done << "/" << e.total << " after " << e.elapsed << " s";
    }
}

TEST(progress, a_terminal_sees_each_stage_drawn_in_place_and_cleared) {
    const std::string no_terminal = terminal_unavailable();
    // The text is the reason why no terminal can be had; empty means that one can.
    if (!no_terminal.empty()) {
        GTEST_SKIP() << no_terminal;
    }
    temp_dir dir;
    make_video(dir.file("clip.avi"));
    constexpr int columns = 40;
    const tool_run run =
        run_tool_on_terminal(dir.path(), {"--kf_shot", "--kf_scene", "clip.avi"}, {}, columns);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, full_run_lines);
    // On a terminal run, err holds what the terminal received, while out is captured apart from
    // it.
    const terminal_output terminal = split_terminal_output(run.err);
    EXPECT_EQ(terminal.rest, "") << run.err;
    EXPECT_TRUE(terminal.clean_end) << run.err;
    // "keyframes" stands twice: once for the shots, once for the scenes after the descriptors.
    const std::vector<std::string> stages = {"shots",       "verification", "keyframes",
                                             "descriptors", "scenes",       "keyframes"};
    EXPECT_EQ(stages_of(terminal.lines), stages) << run.err;
    for (const std::string& line : terminal.lines) {
        // Strictly shorter than the terminal is wide, so the line never wraps. A carriage return
        // goes back to the start of the current row only, and a wrapped line would leave its first
        // row behind.
        EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line;
    }
    EXPECT_TRUE(contains(run.err, "vseg: shots 0% 0/60 frames")) << run.err;
}

TEST(progress, only_a_terminal_or_the_setting_shows_it) {
    temp_dir dir;
    make_video(dir.file("clip.avi"));
    const tool_run no_terminal = run_tool(dir.path(), {"--shots", "clip.avi"});
    EXPECT_EQ(no_terminal.status, 0);
    EXPECT_EQ(no_terminal.err, "");
    run_options forced;
    forced.environment = {"VSEG_PROGRESS=1"};
    const tool_run on = run_tool(dir.path(), {"--shots", "clip.avi"}, forced);
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, "Shot segmentation analysis...\nCompleted!\n");
    const terminal_output forced_output = split_terminal_output(on.err);
    EXPECT_EQ(forced_output.rest, "") << on.err;
    EXPECT_TRUE(forced_output.clean_end);
    // Needed beside the two checks above, which would also hold if nothing had been drawn.
    EXPECT_FALSE(forced_output.lines.empty());
    const std::string unavailable = terminal_unavailable();
    // The skip comes this late so that the checks without a terminal run everywhere.
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    // The setting wins over the terminal: 0 keeps the line away even where it would be shown.
    const tool_run off =
        run_tool_on_terminal(dir.path(), {"--shots", "clip.avi"}, {"VSEG_PROGRESS=0"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "");
}

TEST(progress, a_failure_is_reported_on_a_clean_line) {
    const std::string no_terminal = terminal_unavailable();
    if (!no_terminal.empty()) {
        GTEST_SKIP() << no_terminal;
    }
    temp_dir dir;
    make_video(dir.file("clip.avi"));
    // The first image cannot be written while the keyframe stage is drawn.
    std::filesystem::create_directories(dir.file("clip_Shot_Keyframes/shot1_1.jpg"));
    const tool_run run = run_tool_on_terminal(dir.path(), {"--shots", "--kf_shot", "clip.avi"});
    EXPECT_EQ(run.status, 255);
    const terminal_output terminal = split_terminal_output(run.err);
    // The terminal turns the line feed into "\r\n". Nothing but the message may remain once the
    // drawings and their clearings are taken out.
    EXPECT_EQ(terminal.rest,
              "vseg: cannot write image clip_Shot_Keyframes/shot1_1.jpg: Is a directory\r\n")
        << run.err;
    EXPECT_TRUE(terminal.clean_end) << run.err;
}

TEST(progress, terminal_tests_skip_where_no_terminal_can_be_opened) {
    // A mount namespace whose /dev/pts is an empty folder, as on a system that has none.
    std::vector<std::string> isolated = {"unshare", "--mount"};
    // Without root rights, mounting needs a user namespace in which the caller is mapped to root.
    if (geteuid() != 0) {
        isolated.push_back("--map-root-user");
    }
    // With sh -c the first word after the script becomes $0 and the others "$@". The exec thus
    // replaces the shell with that command, and its exit status is the one returned.
    const std::string hide_terminals = "mount -t tmpfs none /dev/pts && exec \"$0\" \"$@\"";
    std::vector<std::string> probe = isolated;
    probe.insert(probe.end(), {"sh", "-c", hide_terminals, "true"});
    // Tried with the harmless command "true" first, to tell a system that forbids namespaces from
    // tests that fail inside one.
    const tool_run possible = run_program(probe);
    if (possible.status != 0) {
        GTEST_SKIP() << "no mount namespace can be made here: " << possible.err;
    }
    // The same isolation, now around this test binary. Its path is resolved here, because
    // /proc/self/exe read in the child would name another program. The part of the filter after
    // the minus leaves this test out, or it would start itself again without end.
    std::vector<std::string> tests = isolated;
    tests.insert(tests.end(),
                 {"sh", "-c", hide_terminals, std::filesystem::read_symlink("/proc/self/exe"),
                  "--gtest_filter=progress.*-progress.terminal_tests_skip_*"});
    program_options options;
    options.limit_seconds = 120;
    const tool_run run = run_program(tests, options);
    // Skipped tests do not make the inner run fail, so its status is still 0.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* name :
         {"a_terminal_sees_each_stage_drawn_in_place_and_cleared",
          "only_a_terminal_or_the_setting_shows_it", "a_failure_is_reported_on_a_clean_line"}) {
        EXPECT_TRUE(contains(run.out, std::string("[  SKIPPED ] progress.") + name)) << run.out;
    }
    EXPECT_TRUE(contains(run.out, "no pseudo-terminal can be opened")) << run.out;
    EXPECT_FALSE(contains(run.out, "FAILED")) << run.out;
}

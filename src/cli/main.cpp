#include <malloc.h>
#include <signal.h>
#include <tclap/CmdLine.h>

#include <opencv2/core/utils/logger.hpp>

#include "cli/run_sequence.h"

namespace {

constexpr int memory_arenas = 4;

int run(int argc, char** argv) {
    TCLAP::CmdLine cmd("Shot-Scene Segmentation", ' ', VSEG_VERSION);
    TCLAP::SwitchArg kf_shot_arg("", "kf_shot", "Extract shot keyframes", cmd, false);
    TCLAP::SwitchArg kf_scene_arg("", "kf_scene", "Extract scene keyframes", cmd, false);
    TCLAP::SwitchArg shots_arg("", "shots", "Perform only shot segmentation", cmd, false);
    TCLAP::SwitchArg trans_type_arg(
        "", "trans_type",
        "Identify the type of each transition. 0 for abrupt. 1 for dissolve. 2 for wipe.", cmd,
        false);
    TCLAP::ValueArg<int> kf_num_arg("n", "kf_num", "Number of shot keyframes to extract", false, 3,
                                    "int");
    TCLAP::ValueArg<std::string> kf_path_arg("p", "kf_path", "The path to extract the keyframes",
                                             false, "", "string");
    TCLAP::UnlabeledValueArg<std::string> video_file_arg(
        "video_file", "The video file to be processed", true, "", "string");
    cmd.add(kf_num_arg);
    cmd.add(kf_path_arg);
    cmd.add(video_file_arg);
    // The parser's own exits (usage errors, --help, --version) come back here, so that a lost
    // standard output is noticed for them too.
    cmd.setExceptionHandling(false);
    try {
        cmd.parse(argc, argv);
    } catch (TCLAP::ArgException& e) {
        try {
            cmd.getOutput()->failure(cmd, e);
        } catch (const TCLAP::ExitException& exit) {
            return exit.getExitStatus();
        }
        return 1;
    } catch (const TCLAP::ExitException& exit) {
        return checked_exit_status(exit.getExitStatus());
    }

    vseg_options options;
    options.kf_shot = kf_shot_arg.getValue();
    options.kf_scene = kf_scene_arg.getValue();
    options.shots = shots_arg.getValue();
    options.trans_type = trans_type_arg.getValue();
    options.kf_num = kf_num_arg.getValue();
    options.kf_path = kf_path_arg.getValue();
    return run_sequence(video_file_arg.getValue(), options);
}

}  // namespace

int main(int argc, char** argv) {
    // OpenCV's own warnings would mix with the tool's output; failures are reported by the tool.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // glibc gives every thread that allocates an arena of its own (up to 8 per CPU), and what the
    // decoding and analysing threads free stays in them: a few arenas keep a 720p run a quarter
    // smaller at no measurable cost.
    mallopt(M_ARENA_MAX, memory_arenas);
    // A reader that goes away (`vseg clip.mp4 | head -1`) fails the status lines, which the run
    // reports at its end, instead of killing the run before its result files are written.
    signal(SIGPIPE, SIG_IGN);
    // What escapes the parser ends the run with one line, never with an abort; the run sequence
    // handles the stages' failures itself.
    try {
        return run(argc, argv);
    } catch (...) {
        return report_caught_failure("");
    }
}

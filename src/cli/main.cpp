#include <malloc.h>
#include <tclap/CmdLine.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "common/status_lines.h"
#include "scenes/FSTG.h"
#include "scenes/hist_extraction.h"
#include "shots/shot_segmentation.h"

namespace {

constexpr int failure_status = 255;
constexpr int memory_arenas = 4;

// One line on standard error for a run that cannot go on.
void report_failure(const std::string& video_file, std::string cause) {
    std::replace(cause.begin(), cause.end(), '\n', ' ');
    print_error((video_file.empty() ? "" : video_file + ": ") + cause);
}

// Lost status lines fail an otherwise good run.
int finish(int status) {
    const int error = status_output_error();
    if (error != 0) {
        print_error(std::string("cannot write standard output: ") + std::strerror(error));
        return failure_status;
    }
    return status;
}

int run(int argc, char** argv, std::string& video_file) {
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
        return finish(exit.getExitStatus());
    }

    const bool kf_shot = kf_shot_arg.getValue();
    const bool kf_scene = kf_scene_arg.getValue();
    const bool shots = shots_arg.getValue();
    const bool trans_type = trans_type_arg.getValue();
    const std::string kf_path = kf_path_arg.getValue();
    video_file = video_file_arg.getValue();

    // The shot stage's decode tells every later read where each frame lies.
    video_timeline timeline;
    // The shot keyframe pass reads the scene stage's descriptor frames too.
    keyframe_descriptors descriptors_read;
    if (shot_segmentation(video_file, kf_shot, kf_num_arg.getValue(), kf_path, trans_type,
                          &timeline, shots ? nullptr : &descriptors_read) != 0) {
        return failure_status;
    }
    if (!shots) {
        print_status("Scene segmentation analysis...");
        const cv::Mat descriptors = hist_extraction(video_file, &timeline, &descriptors_read);
        if (FSTG(video_file, descriptors, kf_scene, &timeline) != 0) {
            return failure_status;
        }
    }
    if (status_output_error() == 0) {
        print_status("Completed!");
    }
    return finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    // OpenCV's own warnings would mix with the tool's output; failures are reported by the tool.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // glibc gives every thread that allocates an arena of its own (up to 8 per CPU), and what the
    // decoding and analysing threads free stays in them: a few arenas keep a 720p run a quarter
    // smaller at no measurable cost.
    mallopt(M_ARENA_MAX, memory_arenas);
    // Whatever escapes the stages ends the run with one line, never with an abort.
    std::string video_file;
    try {
        return run(argc, argv, video_file);
    } catch (const std::bad_alloc&) {
        report_failure(video_file, "out of memory");
    } catch (const cv::Exception& e) {
        report_failure(video_file, e.code == cv::Error::StsNoMem ? "out of memory" : e.err);
    } catch (const std::exception& e) {
        report_failure(video_file, e.what());
    } catch (...) {
        report_failure(video_file, "unexpected failure");
    }
    return failure_status;
}

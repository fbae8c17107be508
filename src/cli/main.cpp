#include <tclap/CmdLine.h>

#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "scenes/FSTG.h"
#include "scenes/hist_extraction.h"
#include "shots/shot_segmentation.h"

int main(int argc, char** argv) {
    // OpenCV's own warnings would mix with the tool's output; failures are reported by the tool.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    TCLAP::CmdLine cmd("Shot-Scene Segmentation", ' ', "1.4.3");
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
    cmd.parse(argc, argv);

    const bool kf_shot = kf_shot_arg.getValue();
    const bool kf_scene = kf_scene_arg.getValue();
    const bool shots = shots_arg.getValue();
    const bool trans_type = trans_type_arg.getValue();
    const int kf_num = kf_num_arg.getValue();
    const std::string kf_path = kf_path_arg.getValue();
    const std::string video_file = video_file_arg.getValue();

    // The shot stage's decode tells every later read where each frame lies.
    video_timeline timeline;
    if (shot_segmentation(video_file, kf_shot, kf_num, kf_path, trans_type, &timeline) != 0) {
        return -1;
    }
    if (!shots) {
        std::cout << "Scene segmentation analysis..." << std::endl;
        const cv::Mat descriptors = hist_extraction(video_file, &timeline);
        if (FSTG(video_file, descriptors, kf_scene, &timeline) != 0) {
            return -1;
        }
    }
    std::cout << "Completed!" << std::endl;
    return 0;
}

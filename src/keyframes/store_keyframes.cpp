#include "keyframes/store_keyframes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "common/naming.h"

std::string scene_image_name(const std::string& folder, int scene_number, int image_index) {
    return folder + "/scene" + int_to_str2(scene_number) + "_" + int_to_str2(image_index) + ".jpg";
}

bool store_keyframes(frame_reader& capture,
                     int frame_number,
                     std::string folder,
                     int scene_number,
                     int image_index,
                     std::string* cause) {
    cv::Mat frame;
    if (!capture.read_at(frame_number, frame) || frame.empty()) {
        return true;  // no frame at that position: nothing to write
    }
    const std::string image = scene_image_name(folder, scene_number, image_index);
    std::string failure;
    errno = 0;
    try {
        if (cv::imwrite(image, frame, std::vector<int>())) {
            return true;
        }
        failure = errno != 0 ? std::strerror(errno) : "the image could not be encoded or saved";
    } catch (const cv::Exception& e) {
        failure = e.err;
        // One failure is one line on standard error.
        std::replace(failure.begin(), failure.end(), '\n', ' ');
    }
    if (cause != nullptr) {
        *cause = failure;
    }
    return false;
}

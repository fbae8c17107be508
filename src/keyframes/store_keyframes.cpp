#include "keyframes/store_keyframes.h"

#include <opencv2/core.hpp>

#include "common/naming.h"
#include "common/output_file.h"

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
    if (write_image(image, frame, failure)) {
        return true;
    }
    if (cause != nullptr) {
        *cause = failure;
    }
    return false;
}

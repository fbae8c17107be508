#include "shots/wipe_detector.h"

bool wipe_detector(frame_reader&, int, int) { return false; }
cv::Mat time_deriv(const cv::Mat&, float& mean_out) {
    mean_out = 0;
    return {};
}
float wipe::round(float x) { return x; }

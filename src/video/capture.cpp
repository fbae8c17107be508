#include "video/capture.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace {

// An announced frame count as an int, truncated; false when it is not a number or beyond the int
// range.
bool count_as_int(double count, int& frame_count) {
    if (!std::isfinite(count) || count < std::numeric_limits<int>::min() ||
        count >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        return false;
    }
    frame_count = static_cast<int>(count);
    return true;
}

}  // namespace

cv::VideoCapture open_video(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0); });
    return cv::VideoCapture(path, cv::CAP_FFMPEG);
}

bool read_frame_count(const cv::VideoCapture& capture, int& frame_count) {
    return count_as_int(capture.get(cv::CAP_PROP_FRAME_COUNT), frame_count);
}

int usable_frame_count(const std::string& path, double announced) {
    int count = 0;
    struct stat st;
    if (count_as_int(announced, count) && count >= 1 && stat(path.c_str(), &st) == 0 &&
        count <= st.st_size) {
        return count;
    }
    cv::VideoCapture capture = open_video(path);
    int frames = 0;
    while (frames < std::numeric_limits<int>::max() && capture.grab()) {
        ++frames;
    }
    return frames;
}

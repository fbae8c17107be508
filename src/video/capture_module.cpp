// The capture module: OpenCV's capture behind the tool's capture interface. It is the only code
// of the tool that links OpenCV's video module.
#include <cstdlib>
#include <mutex>
#include <opencv2/videoio.hpp>

#include "video/capture.h"

namespace {

int opencv_property(capture_property property) {
    switch (property) {
        case capture_property::pos_msec:
            return cv::CAP_PROP_POS_MSEC;
        case capture_property::pos_frames:
            return cv::CAP_PROP_POS_FRAMES;
        case capture_property::fps:
            return cv::CAP_PROP_FPS;
        case capture_property::frame_count:
            return cv::CAP_PROP_FRAME_COUNT;
        case capture_property::frame_width:
            return cv::CAP_PROP_FRAME_WIDTH;
        case capture_property::frame_height:
            return cv::CAP_PROP_FRAME_HEIGHT;
    }
    return -1;
}

class opencv_capture final : public capture_backend {
   public:
    explicit opencv_capture(const char* path) : capture_(path, cv::CAP_FFMPEG) {}
    bool is_opened() const override { return capture_.isOpened(); }
    bool grab() override { return capture_.grab(); }
    bool retrieve(cv::Mat& frame) override { return capture_.retrieve(frame); }
    bool read(cv::Mat& frame) override { return capture_.read(frame); }
    double get(capture_property property) const override {
        return capture_.get(opencv_property(property));
    }
    void set(capture_property property, double value) override {
        capture_.set(opencv_property(property), value);
    }

   private:
    cv::VideoCapture capture_;
};

}  // namespace

extern "C" capture_backend* vseg_open_capture(const char* path) {
    // FFmpeg's complaints about damaged packets would fill stderr; OPENCV_FFMPEG_LOGLEVEL still
    // asks for them.
    static std::once_flag quiet;
    std::call_once(quiet, [] { setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0); });
    return new opencv_capture(path);
}

// OpenCV's capture (cv::VideoCapture on its FFmpeg backend), which only src/video opens: as the
// fallback of the probe, of the frame stream and of frame_reader where the libav decoder cannot
// give a frame as the capture would. OpenCV's video module brings about a hundred libraries of its
// own (its image codecs, GDAL, GStreamer...), whose loading takes longer than a short video's
// analysis, so the capture lives in a module that is loaded at the first open, which most runs
// never make.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

// The capture's properties that the tool reads or sets.
enum class capture_property { pos_msec, pos_frames, fps, frame_count, frame_width, frame_height };

// What the module implements: cv::VideoCapture's calls of the same names.
class capture_backend {
   public:
    virtual ~capture_backend() = default;
    virtual bool is_opened() const = 0;
    virtual bool grab() = 0;
    virtual bool retrieve(cv::Mat& frame) = 0;
    virtual bool read(cv::Mat& frame) = 0;
    virtual double get(capture_property property) const = 0;
    virtual void set(capture_property property, double value) = 0;
};

// The module's one entry point: a capture of the file at `path`, as
// cv::VideoCapture(path, cv::CAP_FFMPEG) opens it.
extern "C" capture_backend* vseg_open_capture(const char* path);
constexpr const char* capture_module = "libvseg_capture.so";
constexpr const char* capture_entry_point = "vseg_open_capture";

// A capture, closed until it opens a file.
class video_capture {
   public:
    video_capture() = default;
    // Opens the file, loading the module first; FFmpeg's own decoder complaints stay off stderr.
    // A module that cannot be loaded is named on stderr (once) and leaves the capture closed.
    explicit video_capture(const std::string& path);

    bool is_opened() const { return backend_ != nullptr && backend_->is_opened(); }
    bool grab() { return is_opened() && backend_->grab(); }
    bool retrieve(cv::Mat& frame) { return is_opened() && backend_->retrieve(frame); }
    bool read(cv::Mat& frame) {
        if (is_opened()) {
            return backend_->read(frame);
        }
        frame.release();
        return false;
    }
    // 0 for a closed capture, as for cv::VideoCapture.
    double get(capture_property property) const {
        return is_opened() ? backend_->get(property) : 0;
    }
    void set(capture_property property, double value) {
        if (is_opened()) {
            backend_->set(property, value);
        }
    }
    void release() { backend_.reset(); }

   private:
    std::unique_ptr<capture_backend> backend_;
};

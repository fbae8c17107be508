#include "common/video.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace {

// Decoding forward is cheaper than a seek for short distances, and always exact.
constexpr int forward_decode_limit = 48;

}  // namespace

cv::VideoCapture open_video(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0); });
    return cv::VideoCapture(path, cv::CAP_FFMPEG);
}

bool read_frame_count(const cv::VideoCapture& capture, int& frame_count) {
    const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
    if (!std::isfinite(count) || count < std::numeric_limits<int>::min() ||
        count >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        return false;
    }
    frame_count = static_cast<int>(count);
    return true;
}

frame_reader::frame_reader(const std::string& path) : path_(path), capture_(open_video(path)) {
    if (capture_.isOpened()) {
        fps_ = capture_.get(cv::CAP_PROP_FPS);
        if (!read_frame_count(capture_, frame_count_)) {
            frame_count_ = 0;
        }
    }
}

bool frame_reader::reopen() {
    capture_.release();
    capture_ = open_video(path_);
    next_position_ = 0;
    return capture_.isOpened();
}

bool frame_reader::decode_forward_to(int position, cv::Mat& frame) {
    if (next_position_ < 0 || next_position_ > position) {
        if (!reopen()) {
            frame.release();
            return false;
        }
    }
    while (next_position_ < position) {
        if (!capture_.grab()) {
            decoded_end_ = next_position_;
            next_position_ = -1;
            frame.release();
            return false;
        }
        ++next_position_;
    }
    return read_next(frame);
}

bool frame_reader::landed_at(int position) const {
    if (!(fps_ > 0)) {
        return true;  // nothing to check against
    }
    const double expected_msec = position * 1000.0 / fps_;
    return std::fabs(capture_.get(cv::CAP_PROP_POS_MSEC) - expected_msec) <= 500.0 / fps_;
}

bool frame_reader::read_at(int position, cv::Mat& frame) {
    past_end_ = false;
    const bool found = seek_and_read(position, frame);
    past_end_ = !found;
    return found;
}

bool frame_reader::seek_and_read(int position, cv::Mat& frame) {
    if (!capture_.isOpened() || position < 0 || position >= decoded_end_) {
        frame.release();
        return false;
    }
    if (next_position_ >= 0 && position >= next_position_ &&
        (seeking_unreliable_ || position - next_position_ <= forward_decode_limit)) {
        return decode_forward_to(position, frame);
    }
    capture_.set(cv::CAP_PROP_POS_FRAMES, position);
    const bool read = capture_.read(frame);
    if (read && landed_at(position)) {
        next_position_ = position + 1;
        return true;
    }
    if (!read && position >= frame_count_) {
        decoded_end_ = std::min(decoded_end_, position);
        next_position_ = -1;
        frame.release();
        return false;  // at or past the end: there is no frame
    }
    // Where the failed seek left the decoder is unknown, so start again from a fresh capture;
    // later reads further on then decode forward from here instead of seeking.
    seeking_unreliable_ = true;
    next_position_ = -1;
    return decode_forward_to(position, frame);
}

bool frame_reader::read_next(cv::Mat& frame) {
    // Nothing follows a position that holds no frame.
    if (past_end_) {
        frame.release();
        return false;
    }
    if (!capture_.isOpened() || !capture_.read(frame)) {
        past_end_ = true;
        if (next_position_ >= 0 && next_position_ < decoded_end_) {
            decoded_end_ = next_position_;
        }
        next_position_ = -1;
        frame.release();
        return false;
    }
    if (next_position_ >= 0) {
        ++next_position_;
    }
    return true;
}

#include "video/frame_stream.h"

#include <utility>

#include "video/video_source.h"

bool to_bgr(const stream_frame& frame, cv::Mat& bgr) {
    if (!frame.bgr.empty()) {
        bgr = frame.bgr;
        return true;
    }
    return to_bgr(frame.decoded, bgr);
}

frame_stream::frame_stream(const std::string& path, int threads) : path_(path) {
    auto decoder = std::make_unique<frame_decoder>(path, threads);
    if (decoder->is_opened() && decoder->matches_opencv()) {
        decoder_ = std::move(decoder);
    } else {
        capture_ = open_video(path);
    }
}

double frame_stream::frame_pixels() const {
    if (decoder_ != nullptr) {
        return decoder_->frame_pixels();
    }
    return capture_.get(cv::CAP_PROP_FRAME_WIDTH) * capture_.get(cv::CAP_PROP_FRAME_HEIGHT);
}

bool frame_stream::switch_to_capture() {
    timeline_.key_packets = decoder_->key_packets();
    decoder_.reset();
    capture_ = open_video(path_);
    // The capture decodes the same frames in the same order, so the frames grabbed so far take
    // it to where the decoder stopped. It sets its conversion up at its first retrieve, for the
    // picture size of that moment, and keeps it; converting the last of those frames sets it up
    // as a capture that converted every frame would have it, also when the size changes here.
    for (int k = 0; k < grabbed_; ++k) {
        if (!capture_.isOpened() || !capture_.grab()) {
            // A capture that cannot get there would give the frames at wrong positions: the
            // stream ends here.
            capture_.release();
            return false;
        }
    }
    cv::Mat discarded;
    if (grabbed_ > 0) {
        capture_.retrieve(discarded);
    }
    return true;
}

bool frame_stream::grab() {
    bool grabbed = false;
    if (decoder_ != nullptr) {
        grabbed = decoder_->grab(last_);
        if (!grabbed && !decoder_->matches_opencv()) {
            // The decoder cannot give this frame as the capture does: the capture takes over.
            grabbed = switch_to_capture() && capture_.grab();
        }
    } else {
        grabbed = capture_.isOpened() && capture_.grab();
    }
    // A grab that finds no frame counts as a frame, as for the capture, whose next grab goes on
    // with what its decoder still holds.
    ++grabbed_;
    if (!grabbed) {
        timeline_open_ = false;
    } else {
        timeline_.reached = grabbed_;
        if (timeline_open_) {
            timeline_.msec.push_back(msec());
        }
    }
    return grabbed;
}

video_timeline frame_stream::take_timeline() {
    if (decoder_ != nullptr) {
        timeline_.key_packets = decoder_->key_packets();
    }
    return std::move(timeline_);
}

double frame_stream::msec() const {
    return decoder_ != nullptr ? last_.frame_msec() : capture_.get(cv::CAP_PROP_POS_MSEC);
}

bool frame_stream::retrieve(stream_frame& frame) {
    if (decoder_ != nullptr) {
        frame.decoded = std::move(last_);
        frame.bgr.release();
        return true;
    }
    frame.decoded = decoded_frame();
    return capture_.retrieve(frame.bgr) && !frame.bgr.empty();
}

#include "video/frame_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "video/capture.h"
#include "video/video_source.h"

namespace {

// A grab gives up after 64 packets that do not decode (OpenCV's default).
constexpr int packets_per_failed_grab = 65;

}  // namespace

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
        fps_ = decoder->frame_rate();
        decoder_ = std::move(decoder);
    } else {
        capture_ = video_capture(path);
    }
}

frame_stream::~frame_stream() = default;

bool frame_stream::is_opened() const { return decoder_ != nullptr || capture_.is_opened(); }

double frame_stream::frame_pixels() const {
    if (decoder_ != nullptr) {
        return decoder_->frame_pixels();
    }
    return capture_.get(capture_property::frame_width) *
           capture_.get(capture_property::frame_height);
}

bool frame_stream::switch_to_capture() {
    timeline_.key_packets = decoder_->key_packets();
    decoder_.reset();
    capture_ = video_capture(path_);
    // The capture decodes the same frames in the same order, so the frames grabbed so far take
    // it to where the decoder stopped. It sets its conversion up at its first retrieve, for the
    // picture size of that moment, and keeps it; converting the last of those frames sets it up
    // as a capture that converted every frame would have it, also when the size changes here.
    for (int k = 0; k < grabbed_; ++k) {
        if (!capture_.grab()) {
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
        grabbed = capture_.grab();
    }
    // A grab that finds no frame counts as a frame, as for the capture, whose next grab goes on
    // with what its decoder still holds.
    ++grabbed_;
    if (!grabbed) {
        ++failures_since_frame_;
        ++failures_;
        return false;
    }
    const double stamp = msec();
    int position = next_position();
    // Frames a damaged stretch held back can still come after it, and then the frames after the
    // stretch: from the first failed grab on, the stamps tell the positions.
    if (failures_ > 0 && decoder_ != nullptr && fps_ > 0 && last_position_ >= 0 &&
        std::isfinite(stamp) && stamp > last_msec_) {
        // A failed grab goes through at most this many packets, so a stamp further on is
        // damaged itself and the capture's count is kept.
        const double most = static_cast<double>(failures_) * packets_per_failed_grab;
        const double frames = std::round((stamp - last_msec_) * fps_ / 1000.0);
        if (frames >= 1 && frames <= most) {
            position = last_position_ + static_cast<int>(frames);
        }
    }
    // From the first frame after grabs that found none, a capture numbers the frames otherwise.
    if (failures_since_frame_ > 0 && timeline_.first_gap < 0) {
        timeline_.first_gap = last_position_ + 1;
    }
    timeline_.msec.resize(static_cast<std::size_t>(position),
                          std::numeric_limits<double>::quiet_NaN());
    timeline_.msec.push_back(stamp);
    if (decoder_ != nullptr && last_.from_key_packet()) {
        timeline_.key_frames.push_back(position);
        timeline_.key_frame_packets.push_back(last_.packet_index());
    }
    timeline_.reached = position + 1;
    last_position_ = position;
    last_msec_ = stamp;
    failures_since_frame_ = 0;
    return true;
}

void frame_stream::grab_all() {
    while (grab() || (decoder_ != nullptr && !ended())) {
    }
}

video_timeline frame_stream::take_timeline() {
    if (decoder_ != nullptr) {
        timeline_.key_packets = decoder_->key_packets();
        timeline_.key_seek_stamps = decoder_->key_seek_stamps();
        timeline_.libav = true;
    }
    return std::move(timeline_);
}

double frame_stream::msec() const {
    return decoder_ != nullptr ? last_.frame_msec() : capture_.get(capture_property::pos_msec);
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

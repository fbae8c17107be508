/*
 * Prepares decoded frames for the shot detectors and caches them by stream position. A request for
 * either kind of frame is answered from its entry if that kind is there; otherwise decode reads
 * the position, fills in what is wanted, updates the byte count and evicts old entries. One read
 * can serve both kinds, which is why the candidate's span should be set through
 * keep_movement_frames before its frames are requested.
 */
#include "shots/detector_frames.h"

#include <opencv2/imgproc.hpp>
#include <utility>

#include "shots/frame_features.h"
#include "shots/shot_records.h"

namespace {

// Positions without a frame hold no pixels; this bounds how many of them are remembered.
constexpr std::size_t max_entries = 4096;

std::size_t pixel_bytes(const cv::Mat& image) { return image.total() * image.elemSize(); }

}  // namespace

detector_geometry detector_geometry_of(int width, int height) {
    detector_geometry g{};
    g.width = width;
    g.height = height;
    g.scaled = width > max_analysed_width;
    g.scale = g.scaled ? reduced_width / width : 1.0;
    g.scaled_width = static_cast<int>(width * g.scale);
    g.scaled_height = static_cast<int>(height * g.scale);
    return g;
}

bool movement_position(int a, int b, int position) {
    if (position == a || position == b) {
        return true;
    }
    const int offset = position - a;
    if (offset < 0 || offset % wipe_step != 0) {
        return false;
    }
    const bool window_start = position < b;
    // The window ending at this position starts wipe_window earlier, and that start must lie in
    // a..b-1. For the span -1..-1 the two conditions exclude each other, so no position from 0 on
    // qualifies.
    const bool window_end = offset >= wipe_window && position - wipe_window < b;
    return window_start || window_end;
}

detector_geometry detector_geometry_of(const frame_reader& capture) {
    return detector_geometry_of(capture.video().width(), capture.video().height());
}

void to_detector_frame(const cv::Mat& frame, const detector_geometry& geometry, cv::Mat& grey) {
    cv::Mat source = frame;
    if (geometry.scaled) {
        scale_frame(frame, source, geometry.scale, geometry.scale);
    }
    // RGB to grey applied to the BGR frame on purpose: the thresholds were set on these levels.
    cv::cvtColor(source, grey, cv::COLOR_RGB2GRAY);
}

frame_cache::frame_cache(frame_reader& reader,
                         bool movement_resize,
                         float movement_fx,
                         float movement_fy,
                         std::size_t byte_budget)
    : reader_(reader),
      geometry_(detector_geometry_of(reader)),
      movement_resize_(movement_resize),
      movement_fx_(movement_fx),
      movement_fy_(movement_fy),
      byte_budget_(byte_budget) {}

// Only records the span for later decodes; frames already cached stay as they are.
void frame_cache::keep_movement_frames(int span_first, int span_last) {
    movement_span_first_ = span_first;
    movement_span_last_ = span_last;
}

cv::Mat frame_cache::detector_frame(int position) {
    const auto found = entries_.find(position);
    const bool known = found != entries_.end();
    if (known && found->second.has_detector_frame) {
        found->second.last_use = ++clock_;
        // The returned cv::Mat shares its pixels with the cache: writing into it would change what
        // later calls receive. Its reference count keeps the pixels alive after the entry is
        // evicted.
        return found->second.grey;
    }
    // The movement frame is made from the same read if the current span may need it, which saves
    // decoding the position again.
    const bool movement_wanted =
        !(known && found->second.has_movement_frame) &&
        movement_position(movement_span_first_, movement_span_last_, position);
    return decode(position, /*for_detector=*/true, movement_wanted).grey;
}

cv::Mat frame_cache::movement_frame(int position) {
    const auto found = entries_.find(position);
    if (found != entries_.end() && found->second.has_movement_frame) {
        found->second.last_use = ++clock_;
        return found->second.movement;
    }
    return decode(position, /*for_detector=*/false, /*movement_wanted=*/true).movement;
}

frame_cache::entry& frame_cache::decode(int position, bool for_detector, bool movement_wanted) {
    cv::Mat frame;
    ++decoded_;
    const bool read = reader_.read_at(position, frame) && !frame.empty();

    const auto found = entries_.find(position);
    const bool grey_wanted = found == entries_.end() || !found->second.has_detector_frame;
    cv::Mat grey;
    // Stays true when the read gives no frame, so an empty grey image is recorded as known and the
    // position is not read again for a detector.
    bool grey_ready = grey_wanted;
    if (read && grey_wanted) {
        if (for_detector) {
            to_detector_frame(frame, geometry_, grey);
        } else {
            // The movement test must not fail for the detectors' sake: a grey frame that cannot
            // be made is left for a detector to meet again.
            try {
                to_detector_frame(frame, geometry_, grey);
            } catch (const cv::Exception&) {
                grey_ready = false;
            }
        }
    }
    cv::Mat movement;
    if (read && movement_wanted) {
        if (movement_resize_) {
            scale_frame(frame, movement, movement_fx_, movement_fy_);
        } else {
            movement = frame;
        }
    }

    // The entry is created only after the images are made, so an exception on the way leaves no
    // half-filled entry behind.
    entry& e = entries_[position];
    if (grey_ready) {
        e.grey = grey;
        e.has_detector_frame = true;
    }
    if (movement_wanted) {
        e.movement = movement;
        e.has_movement_frame = true;
    }
    e.last_use = ++clock_;
    account(e);
    // Erasing from a std::map leaves references to other elements valid, and this position is
    // spared, so e can still be returned.
    evict_all_but(position);
    return e;
}

void frame_cache::account(entry& e) {
    // The old size comes off first because an entry can gain its second image later: one of 100
    // bytes that grows to 400 adds 300 in total.
    bytes_ -= e.bytes;
    e.bytes = pixel_bytes(e.grey) + pixel_bytes(e.movement);
    bytes_ += e.bytes;
}

void frame_cache::evict_all_but(int position) {
    // The newest entry stays even if it alone exceeds the budget. With at least two entries, the
    // scan below always finds one other than position to erase.
    while ((bytes_ > byte_budget_ || entries_.size() > max_entries) && entries_.size() > 1) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != position &&
                (oldest == entries_.end() || it->second.last_use < oldest->second.last_use)) {
                oldest = it;
            }
        }
        bytes_ -= oldest->second.bytes;
        entries_.erase(oldest);
    }
}

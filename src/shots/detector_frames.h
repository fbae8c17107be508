// The frames that the dissolve and wipe detectors look at (grey, and at most 512 pixels wide),
// and a thread's cache of them: the windows of one candidate overlap and step backwards, and a
// seek costs a decode from the previous keyframe, so each frame is decoded once and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <opencv2/core.hpp>

#include "video/frame_reader.h"
#include "video/memory_budgets.h"

// The working size of a video as the detectors compute it. The scaled width and height are
// truncated, while the image library rounds the size of a scaled frame, so a scaled frame can be
// one pixel larger than scaled_width x scaled_height (644 wide gives 511 here, 512 in the frame).
struct detector_geometry {
    int width;          // as the capture reports it, truncated
    int height;         // likewise
    bool scaled;        // width > 600
    double scale;       // 512.0 / width when scaled, else 1
    int scaled_width;   // (int)(width * scale)
    int scaled_height;  // (int)(height * scale)
};

detector_geometry detector_geometry_of(int width, int height);

// Whether the movement test of a candidate whose span is a..b may read the frame at `position`:
// the span's ends, or the ends of one of its wipe windows.
bool movement_position(int a, int b, int position);
detector_geometry detector_geometry_of(const frame_reader& capture);

// Turns a decoded BGR frame into the detectors' grey frame, scaled when the geometry says so.
void to_detector_frame(const cv::Mat& frame, const detector_geometry& geometry, cv::Mat& grey);

// One thread's decoded frames, by stream position, read through its frame_reader. It holds the
// detector frame of every position it decoded and, for the positions the movement test may
// read, the decoded BGR frame scaled as that test scales it, so that a 4K video costs no more
// than a small one. When the frames exceed the byte budget the least recently used go first.
// Not shared between threads.
class frame_cache {
   public:
    frame_cache(frame_reader& reader,
                bool movement_resize,
                float movement_fx,
                float movement_fy,
                std::size_t byte_budget = default_frame_cache_bytes);

    const detector_geometry& geometry() const { return geometry_; }

    // The detector frame at `position`; empty when no frame lies there.
    cv::Mat detector_frame(int position);

    // The BGR frame at `position`, scaled by fx and fy when movement_resize is set; empty when no
    // frame lies there or it cannot be scaled.
    cv::Mat movement_frame(int position);

    // Keeps a movement frame, when decoded anyway, for the positions the movement test of the
    // candidate with the span span_first..span_last may read (movement_position).
    void keep_movement_frames(int span_first, int span_last);

    // The pixel bytes held, and the reads asked of the reader (positions without a frame count).
    std::size_t bytes_held() const { return bytes_; }
    int frames_decoded() const { return decoded_; }

   private:
    struct entry {
        bool has_detector_frame = false;  // false until a read prepared it
        bool has_movement_frame = false;
        cv::Mat grey;      // empty when no frame lies at the position
        cv::Mat movement;  // likewise, or when it could not be scaled
        std::uint64_t last_use = 0;
        std::size_t bytes = 0;
    };

    entry& decode(int position, bool for_detector, bool movement_wanted);
    void account(entry& e);
    void evict_all_but(int position);

    frame_reader& reader_;
    detector_geometry geometry_;
    bool movement_resize_;
    float movement_fx_;
    float movement_fy_;
    std::size_t byte_budget_;
    int movement_span_first_ = -1;  // no span yet: no movement frame is kept
    int movement_span_last_ = -1;
    std::map<int, entry> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t clock_ = 0;
    int decoded_ = 0;
};

#include "shots/dissolve_detector.h"

#include <vector>

namespace {

constexpr int grid_step = 10;               // every tenth row, every tenth pixel
constexpr double monotone_threshold = 0.7;  // 10 frames: 8 of 9 steps; 12 frames: 9 of 11

// The score of a run of `length` frames, frame_at(j) giving the j-th as a detector frame (empty
// when there is none).
template <typename FrameAt>
float dissolve_score(const detector_geometry& g, int length, FrameAt frame_at) {
    if (length <= 0 || g.scaled_width <= 0 || g.scaled_height <= 0) {
        return 0;
    }
    // The slot count comes from the truncated scaled size, which can be smaller than the scaled
    // frame: then some grid pixels find no slot and are dropped.
    const int slots = (g.scaled_width / grid_step + 1) * (g.scaled_height / grid_step + 1);

    // Slot-major: slot i's sequence is sequences[i * length .. (i + 1) * length). Entries of a
    // frame that cannot be read, and slots that no grid pixel fills, stay 0.
    std::vector<int> sequences(static_cast<std::size_t>(slots) * length, 0);
    for (int j = 0; j < length; ++j) {
        const cv::Mat grey = frame_at(j);
        if (grey.empty()) {
            continue;
        }
        const int pixels = static_cast<int>(grey.total());
        const unsigned char* level = grey.ptr<unsigned char>(0);
        int slot = 0;
        // The grid row is k / scaled_width, not the frame's own row: when the two widths
        // differ, the grid slants across the frame.
        for (int k = 0; k < pixels && slot < slots; k += grid_step) {
            if ((k / g.scaled_width) % grid_step == 0) {
                sequences[static_cast<std::size_t>(slot) * length + j] = level[k];
                ++slot;
            }
        }
    }

    int monotone = 0;
    for (int i = 0; i < slots; ++i) {
        if (seq_monotony(&sequences[static_cast<std::size_t>(i) * length], length) >
            monotone_threshold) {
            ++monotone;
        }
    }
    return static_cast<float>(monotone) / static_cast<float>(slots);
}

}  // namespace

float dissolve_detector(frame_cache& frames, int first, int last) {
    return dissolve_score(frames.geometry(), last - first,
                          [&](int j) { return frames.detector_frame(first + j); });
}

float seq_monotony(const int* values, int count) {
    int ups = 0;
    int downs = 0;
    for (int i = 1; i < count; ++i) {
        if (values[i] > values[i - 1]) {
            ++ups;
        } else if (values[i] < values[i - 1]) {
            ++downs;
        }
    }
    // Divided by the count, not the number of steps: a strictly monotone run of n values
    // scores (n - 1) / n.
    if (ups > downs) {
        return static_cast<float>(ups) / static_cast<float>(count);
    }
    if (downs > ups) {
        return static_cast<float>(downs) / static_cast<float>(count);
    }
    return 0;
}

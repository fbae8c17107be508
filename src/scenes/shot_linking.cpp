/*
 * Measures how far apart two shots are, in frames and in looks. The gap comes from the shots
 * table, the visual distance from the descriptor matrix; neither function checks its indices, so
 * both shots must exist in the data passed.
 */
#include "scenes/shot_linking.h"

#include <cmath>
#include <cstddef>

#include "scenes/scene_records.h"

double shot_gap(const std::vector<shot_row>& shot_table, int later, int earlier) {
    // Column 0 is a shot's first frame, column 1 its last: 120 against 100 gives 19, and adjacent
    // shots give 0.
    const float frames_apart = shot_table[static_cast<std::size_t>(later)][0] -
                               shot_table[static_cast<std::size_t>(earlier)][1];
    return static_cast<double>(frames_apart) - 1.0;
}

float estimate_shot_distance(const cv::Mat& descriptors, int a, int b) {
    float best = no_link_distance;
    for (int i = 0; i < keyframes_per_shot; ++i) {
        const float* x = descriptors.ptr<float>(keyframes_per_shot * a + i);
        for (int j = 0; j < keyframes_per_shot; ++j) {
            const float* y = descriptors.ptr<float>(keyframes_per_shot * b + j);
            float sum = 0.0f;
            for (int c = 0; c < descriptor_columns; ++c) {
                const float difference = x[c] - y[c];
                sum += difference * difference;
            }
            const float d = std::sqrt(sum);
            if (best > d) {
                best = d;
            }
        }
    }
    return best;
}

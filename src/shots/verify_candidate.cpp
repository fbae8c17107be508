/*
 * Decides the fate of one gradual-transition candidate by a chain of tests that ends at the first
 * failure. verify_candidate filters on score, on distance to the cuts and on span, then tries the
 * dissolve and, only when that fails, the wipe. Whatever is found must still pass the movement
 * test on its two ends. The video tests arrive as callbacks, so the rules themselves touch no
 * frames; ends_still_alike and ends_similarity hold the frame work behind a movement test. The
 * gradual_profile entry carries both the input and the verdict.
 */
#include "shots/verify_candidate.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "shots/frame_features.h"

namespace {

constexpr double min_score = 0.3;
constexpr float wipe_search_score = 0.5f;  // only stronger candidates are searched for a wipe
constexpr int cut_nearness = 11;           // pairs; a candidate this near a shot end is skipped
constexpr int dissolve_window = 10;
constexpr int dissolve_step = 2;
constexpr int single_call_span = 12;  // up to this span, one dissolve call covers it all
constexpr double dissolve_accepted = 0.15;
constexpr double alike_similarity = 0.05;

// Clears a candidate that had already been given a kind, so the kind goes back to cut along with
// the score and span.
void reject(gradual_profile& entry) {
    entry.candidate_score = 0;
    entry.span_first = -1;
    entry.span_last = -1;
    entry.kind = transition::cut;
}

bool near_shot_end(int pair, const std::vector<cut_record>& cuts, int n_cut) {
    // n_cut may be larger than the vector, so the smaller of the two bounds the scan.
    const int count = std::min(n_cut, static_cast<int>(cuts.size()));
    for (int c = 0; c < count; ++c) {
        // A 1-based frame number against a pair index, compared as they are.
        const int offset = cuts[c].last_frame - pair;
        // Both limits count: with last_frame 100, pairs 89 to 111 are skipped.
        if (offset >= -cut_nearness && offset <= cut_nearness) {
            return true;
        }
    }
    return false;
}

bool find_dissolve(int a, int b, const candidate_tests& tests) {
    const int span = b - a;
    if (span > single_call_span) {
        // Overlapping windows of 10 positions, 2 apart. A span of 20 gives k = 0..4, so starts a
        // to a + 8, the last window ending at a + 18; a span of 13 gives the single window at a.
        for (int k = 0; k < (span - dissolve_window) / 2; ++k) {
            const int start = a + dissolve_step * k;
            if (tests.dissolve(start, start + dissolve_window) > dissolve_accepted) {
                return true;
            }
        }
        return false;
    }
    return tests.dissolve(a, b) > dissolve_accepted;
}

}  // namespace

void verify_candidate(gradual_profile& entry,
                      int pair,
                      const std::vector<cut_record>& cuts,
                      int n_cut,
                      const candidate_tests& tests) {
    const float score = entry.candidate_score;
    // Written as a negated >= so that a NaN score is skipped too.
    if (!(static_cast<double>(score) >= min_score)) {
        return;
    }
    if (near_shot_end(pair, cuts, n_cut)) {
        return;
    }
    const int a = entry.span_first;
    const int b = entry.span_last;
    // A span of 0 goes on: the dissolve test then gets first equal to last.
    if (b - a < 0) {
        return;
    }

    // The dissolve goes first and wins: no wipe is searched once it is accepted, and the span
    // stays as it came.
    if (find_dissolve(a, b, tests)) {
        entry.kind = transition::dissolve;
    } else {
        bool wipe = false;
        if (score > wipe_search_score) {
            // The last window may reach up to 19 positions past b.
            for (int ws = a, we = a + wipe_window; we < b + wipe_window;
                 ws += wipe_step, we += wipe_step) {
                if (tests.wipe(ws, we)) {
                    entry.span_first = ws;
                    entry.span_last = we;
                    entry.kind = transition::wipe;
                    wipe = true;
                    break;
                }
            }
        }
        if (!wipe) {
            // No kind has been assigned on this path, so only the score and span are cleared.
            entry.candidate_score = 0;
            entry.span_first = -1;
            entry.span_last = -1;
            return;
        }
    }

    // Ends that still look alike mean movement inside one shot, not a transition.
    if (tests.ends_alike(entry.span_first, entry.span_last)) {
        reject(entry);
    }
}

float ends_similarity(const cv::Mat& first_frame,
                      const cv::Mat& last_frame,
                      bool resize,
                      float fx,
                      float fy,
                      orb_features& detector) {
    cv::Mat histogram[2];
    std::vector<cv::KeyPoint> keypoints[2];
    cv::Mat descriptors[2];
    const cv::Mat* frames[2] = {&first_frame, &last_frame};
    for (int f = 0; f < 2; ++f) {
        // Copies only the matrix header; scaling goes to a separate matrix, so the caller's pixels
        // stay as they are.
        cv::Mat frame = *frames[f];
        if (resize) {
            cv::Mat reduced;
            scale_frame(frame, reduced, fx, fy);
            frame = reduced;
        }
        cv::Mat hsv;
        cv::Mat grey;
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
        hue_saturation_histogram(hsv, histogram[f]);
        detect_keypoints(detector, grey, keypoints[f], descriptors[f]);
    }
    const float correlation =
        static_cast<float>(cv::compareHist(histogram[0], histogram[1], cv::HISTCMP_CORREL));
    const float distance =
        static_cast<float>(cv::compareHist(histogram[0], histogram[1], cv::HISTCMP_BHATTACHARYYA));

    // The match fractions of a pair of the frame-pair analysis.
    std::vector<frame_similarity> pair(1);
    perform_matching(keypoints[0], keypoints[1], descriptors[0], descriptors[1], pair, 0);
    const float fraction_first = pair[0].match_fraction_first;
    const float fraction_second = pair[0].match_fraction_second;
    // Equal histograms give correlation 1 and distance 0, a factor of 1; correlation 0 with
    // distance 1 gives 0. Correlation can be negative, and fabs keeps the product from going below
    // zero: -0.2 with distance 1 gives 0.1.
    return ((fraction_first + fraction_second) / 2) * std::fabs((1 - distance + correlation) / 2);
}

bool ends_still_alike(frame_cache& frames, int first, int last, orb_features& detector) {
    const cv::Mat first_frame = frames.movement_frame(first);
    if (first_frame.empty()) {
        return false;  // an unreadable end leaves the transition confirmed
    }
    const cv::Mat last_frame = frames.movement_frame(last);
    if (last_frame.empty()) {
        return false;
    }
    // The cache has already scaled both frames.
    const float similarity =
        ends_similarity(first_frame, last_frame, /*resize=*/false, 1, 1, detector);
    return static_cast<double>(similarity) >= alike_similarity;
}

#include "shots/find_total_transitions.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "common/console.h"

namespace {

constexpr double confirmed_score = 0.3;  // compared in double against the float score
// A gradual boundary whose frame lies at most this many frames from a taken one is dropped.
constexpr int nearest_gap = 12;

bool contains(const std::vector<int>& frames, int frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

}  // namespace

int find_total_transitions(const std::vector<cut_record>& cuts,
                           const std::vector<gradual_profile>& profile,
                           std::vector<shot_record>& shots,
                           int n_cut,
                           int frame_count) {
    assert(n_cut >= 0 && static_cast<std::size_t>(n_cut) <= cuts.size());
    assert(frame_count < 2 || profile.size() + 1 >= static_cast<std::size_t>(frame_count));

    // Abrupt ends first, then gradual ones in increasing frame order; the last abrupt end is F.
    std::vector<int> boundaries;
    for (int k = 0; k < n_cut; ++k) {
        boundaries.push_back(cuts[static_cast<std::size_t>(k)].last_frame);
    }

    std::vector<int> dissolves;
    std::vector<int> wipes;
    int p = 0;
    while (p < frame_count - 1) {
        const gradual_profile& pair = profile[static_cast<std::size_t>(p)];
        if (!(pair.candidate_score > confirmed_score)) {
            ++p;
            continue;
        }
        const int frame = p + 1;
        const auto near = std::find_if(boundaries.begin(), boundaries.end(), [frame](int b) {
            return b - nearest_gap - 1 < frame && frame < b + nearest_gap + 1;
        });
        if (near != boundaries.end()) {
            // The next pair examined has its first frame 13 frames after that boundary.
            p = *near + nearest_gap;
            continue;
        }
        boundaries.push_back(frame);
        if (pair.kind == transition::dissolve) {
            dissolves.push_back(frame);
        } else if (pair.kind == transition::wipe) {
            wipes.push_back(frame);
        } else {
            print_status("Not identifiable gradual transition");
        }
        p += nearest_gap + 1;
    }

    std::sort(boundaries.begin(), boundaries.end());
    // The caller's bound holds by design; growing keeps every write inside the array anyway.
    if (shots.size() < boundaries.size()) {
        shots.resize(boundaries.size());
    }
    for (std::size_t x = 0; x < boundaries.size(); ++x) {
        shot_record& shot = shots[x];
        shot.last_frame = boundaries[x];
        shot.transition_type = contains(dissolves, shot.last_frame) ? transition::dissolve
                               : contains(wipes, shot.last_frame)   ? transition::wipe
                                                                    : transition::cut;
        shot.first_frame = x == 0 ? 1 : shots[x - 1].last_frame + 1;
        fill_keyframes(shot);
    }
    return static_cast<int>(boundaries.size());
}

#include "shots/gradual_candidates.h"

std::vector<gradual_profile> find_gradual_candidates(const std::vector<frame_similarity>&, int) {
    return {};
}

#include "shots/find_total_transitions.h"

int find_total_transitions(const std::vector<cut_record>&, const std::vector<gradual_profile>&,
                           std::vector<shot_record>&, int, int) {
    return 0;
}

#include "shots/find_abrupt_transitions.h"

int find_abrupt_transitions(const std::vector<frame_similarity>&, std::vector<cut_record>&, int,
                            float, std::vector<int>) {
    return 0;
}

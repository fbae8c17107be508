// Merges the abrupt shot ends and the confirmed gradual transitions into the final shots.
#pragma once

#include <vector>

#include "shots/shot_records.h"

// Fills shots[0..S) and returns S; the caller sizes shots (n_cut plus the candidates whose score
// is not 0). Prints "Not identifiable gradual transition" for each gradual boundary of neither
// type.
int find_total_transitions(const std::vector<cut_record>& cuts,
                           const std::vector<gradual_profile>& profile,
                           std::vector<shot_record>& shots,
                           int n_cut,
                           int frame_count);

// Candidate gradual transitions: valleys of the smoothed similarity profile.
#pragma once

#include <vector>

#include "shots/shot_records.h"

// Returns frame_count - 1 gradual_profile records (none when frame_count < 2) with fields 0..7
// filled from combined_similarity; field 8 is left 0 for the verification.
std::vector<gradual_profile> find_gradual_candidates(
    const std::vector<frame_similarity>& similarity, int frame_count);

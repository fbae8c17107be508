// Splits frames 1..frame_count into shots at abrupt cuts, using the per-pair similarity profile.
#pragma once

#include <vector>

#include "shots/shot_records.h"

// Fills cuts[0..n) and returns n (at least 1); the caller sizes cuts (at least one record, and
// room for frame_count - 1). A drop that the pair analysis found to be one odd frame
// (transient_pairs) never becomes a cut.
int find_abrupt_transitions(const std::vector<frame_similarity>& similarity,
                            std::vector<cut_record>& cuts,
                            int frame_count,
                            float fps,
                            std::vector<int> transient_pairs);

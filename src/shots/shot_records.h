// Records of the shot stage. Frames count from 1 in decode order; a pair index p (0..F-2) is the
// pair of frames p+1 and p+2 and also the 0-based stream position of the pair's first frame.
#pragma once

// Frames wider than this are analysed reduced, by the pair analysis and by the detectors alike.
constexpr double max_analysed_width = 600.0;
constexpr double reduced_width = 512.0;  // the width they are reduced to

struct frame_similarity {         // one per pair index p: frames p+1 and p+2
    float hist_correlation;       // -1..1, correlation of the hue-saturation histograms
    float hist_affinity;          // 0..1, 1 - Bhattacharyya distance
    float match_fraction_first;   // good matches / keypoints of the first frame, 0..1
    float match_fraction_second;  // same for the second frame
    float combined_similarity;    // 0..1, near 0 when the frames differ
};

struct cut_record {  // one shot of the segmentation by abrupt cuts alone
    int first_frame;
    int last_frame;
    int keyframe_1;  // first_frame + q, q = (last_frame - first_frame) / 4
    int keyframe_2;  // first_frame + 2q
    int keyframe_3;  // first_frame + 3q
};

// Per pair index, the gradual analysis. Fields 0..4 come from the candidate step, 5..7 are set by
// it at a candidate's centre and revised by the verification, 8 is set by the verification.
struct gradual_profile {
    float field[9];
};

enum gradual_field {
    smoothed_similarity = 0,  // mean of combined_similarity over pairs p-5..p+5
    smoothed_difference = 1,  // field 0 of p minus field 0 of p-1
    valley_depth = 2,         // depth of the valley whose bottom is p, else 0
    valley_left = 3,          // left bound of that valley (pair index)
    valley_right = 4,         // right bound of that valley (pair index)
    candidate_score = 5,      // at a candidate's centre only, else 0
    span_first = 6,           // first pair of the candidate's span
    span_last = 7,            // last pair of the candidate's span
    transition_kind = 8,      // 1 dissolve, 2 wipe, 0 otherwise
};

struct shot_record {  // one shot of the final segmentation
    int first_frame;
    int last_frame;
    int keyframe_1;
    int keyframe_2;
    int keyframe_3;
    int transition_type;  // of the transition that ends the shot: 0 cut or end, 1 dissolve, 2 wipe
};

// Fills the three keyframe fields of a record whose first and last frames are set.
template <typename Record>
void fill_keyframes(Record& r) {
    const int q = (r.last_frame - r.first_frame) / 4;
    r.keyframe_1 = r.first_frame + q;
    r.keyframe_2 = r.first_frame + 2 * q;
    r.keyframe_3 = r.first_frame + 3 * q;
}

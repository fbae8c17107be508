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

// The wipe test runs over windows of this many pairs, one every wipe_step pairs across a
// candidate's span.
constexpr int wipe_window = 20;
constexpr int wipe_step = 10;

// keyframe_1 .. keyframe_3 of a cut_record or shot_record.
constexpr int keyframes_per_shot = 3;

struct cut_record {  // one shot of the segmentation by abrupt cuts alone
    int first_frame;
    int last_frame;
    int keyframe_1;  // first_frame + q, q = (last_frame - first_frame) / 4
    int keyframe_2;  // first_frame + 2q
    int keyframe_3;  // first_frame + 3q
};

// How a shot ends. The shot stage gives cut, dissolve or wipe, the number its shots list carries;
// a list read back also tells the end of the video, and a list without its type column unknown.
enum class transition : int {
    cut = 0,  // an abrupt cut (in the list also the end, or a gradual one of neither kind)
    dissolve = 1,
    wipe = 2,
    end = 3,      // the last shot, ended by the end of the video
    unknown = 4,  // from a list without its type column
};

// Per pair index p, the gradual analysis. The candidate step fills the smoothed profile and the
// valleys, and at a candidate's centre its score and span, which the verification revises; the
// verification sets the kind.
struct gradual_profile {
    float smoothed_similarity;  // 0..1, mean of combined_similarity over pairs p-5..p+5
    float smoothed_difference;  // smoothed_similarity of p minus that of p-1
    float valley_depth;         // of the valley whose bottom is p, else 0
    int valley_left;            // pair index, left bound of that valley
    int valley_right;           // pair index, right bound of that valley
    float candidate_score;      // at a candidate's centre only, else 0
    int span_first;             // pair index, first pair of the candidate's span; -1 rejected
    int span_last;              // pair index, last pair of the span; -1 rejected
    transition kind;            // dissolve or wipe once verified, else cut
};

struct shot_record {  // one shot of the final segmentation
    int first_frame;
    int last_frame;
    int keyframe_1;
    int keyframe_2;
    int keyframe_3;
    transition transition_type;  // of the transition that ends the shot
};

// Fills the three keyframe fields of a record whose first and last frames are set.
template <typename Record>
void fill_keyframes(Record& r) {
    const int q = (r.last_frame - r.first_frame) / 4;
    r.keyframe_1 = r.first_frame + q;
    r.keyframe_2 = r.first_frame + 2 * q;
    r.keyframe_3 = r.first_frame + 3 * q;
}

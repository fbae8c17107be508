// Constants of the scene stage's tables: the descriptor matrix and the shots list rows it reads.
#pragma once

#include "shots/shot_records.h"

constexpr int histogram_bins = 48;     // per channel of a keyframe descriptor
constexpr int histogram_channels = 3;  // hue, saturation, value
// Columns of a descriptor row; the row of keyframe k (0-based) of shot s is
// keyframes_per_shot * s + k.
constexpr int descriptor_columns = histogram_bins * histogram_channels;
constexpr int first_keyframe_column = 2;
// Keyframes of a scene of several shots, chosen by clustering; a one-shot scene keeps its shot's.
constexpr int scene_keyframes = 5;  // of a shots list row: first, last, then the keyframes
// The distance of two shots when none of their keyframe pairings gives less: larger than any
// distance of two descriptors (each channel sums to 1), so it never links.
constexpr float no_link_distance = 10000.0f;

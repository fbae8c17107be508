// Dissolve score of a run of frames: the share of sampled pixels whose brightness changes
// steadily in one direction.
#pragma once

#include "shots/detector_frames.h"

// The score in 0..1 of the last - first frames from position first, taken from the thread's
// cache.
float dissolve_detector(frame_cache& frames, int first, int last);

// Share of steps going the majority way, divided by count (not by the number of steps).
float seq_monotony(const int* values, int count);

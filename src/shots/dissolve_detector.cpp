#include "shots/dissolve_detector.h"

float dissolve_detector(frame_reader&, int, int) { return 0; }
float seq_monotony(const int*, int) { return 0; }

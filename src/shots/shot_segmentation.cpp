#include "shots/shot_segmentation.h"

int shot_segmentation(std::string, bool, int, std::string, bool) { return -3; }

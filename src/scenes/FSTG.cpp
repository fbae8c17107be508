#include "scenes/FSTG.h"

int FSTG(std::string, const cv::Mat&, bool) { return 0; }

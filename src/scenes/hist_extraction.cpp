#include "scenes/hist_extraction.h"

cv::Mat hist_extraction(std::string) { return cv::Mat(0, 144, CV_32F); }

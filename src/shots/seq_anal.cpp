#include "shots/seq_anal.h"

// Not yet built: placeholder bodies.
cv::Ptr<cv::ORB> create_orb_detector() {
    return cv::ORB::create(400, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31);
}
cv::BFMatcher create_matcher() { return cv::BFMatcher(cv::NORM_HAMMING, false); }
void hue_saturation_histogram(const cv::Mat&, cv::Mat&) {}
void seq_anal(int, int, std::vector<frame_similarity>&, std::vector<int>&, std::string, bool,
              double) {}
void perform_matching(cv::BFMatcher&, const std::vector<cv::KeyPoint>&,
                      const std::vector<cv::KeyPoint>&, const cv::Mat&, const cv::Mat&,
                      std::vector<frame_similarity>&, int) {}
float check_similarity(const cv::Mat&, const cv::Mat&, const std::vector<cv::KeyPoint>&,
                       const std::vector<cv::KeyPoint>&, const cv::Mat&, const cv::Mat&,
                       cv::BFMatcher&) {
    return 0;
}

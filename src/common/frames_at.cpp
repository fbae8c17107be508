#include "common/frames_at.h"

void frames_at(const std::string& video_path,
               const video_timeline* timeline,
               const std::vector<int>& positions,
               const std::function<void(std::size_t, cv::Mat)>& take) {
    if (positions.empty()) {
        return;
    }
    frame_reader reader(video_path, timeline);
    cv::Mat last;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i == 0 || positions[i] != positions[i - 1]) {
            // A new buffer per position, as the one handed over may still be in use.
            cv::Mat frame;
            if (!reader.read_at(positions[i], frame)) {
                frame.release();
            }
            last = frame;
        }
        take(i, last);
    }
}

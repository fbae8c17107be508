// Opening videos and reaching frames exactly. Seeking by frame position is not frame-exact on
// every container (MPEG-TS and MPEG-2 land on the wrong frame near the start, some TS files fail
// every read after a seek), so every positioned read of the tool goes through frame_reader.
#pragma once

#include <limits>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

// Opens a capture with the FFmpeg backend and keeps FFmpeg's own decoder complaints off stderr.
cv::VideoCapture open_video(const std::string& path);

// The container's frame count as an int; false when it is not a number or outside the int range.
bool read_frame_count(const cv::VideoCapture& capture, int& frame_count);

// What one sequential decode from the first frame saw: the time stamp (CAP_PROP_POS_MSEC after
// the read) of every position from 0 up to the first position that gave no frame. Positioned
// reads check where they landed against it, which holds on timelines with gaps, where
// position * 1000 / fps does not.
struct video_timeline {
    std::vector<double> msec;
};

class frame_reader {
   public:
    explicit frame_reader(const std::string& path);

    bool is_opened() const { return capture_.isOpened(); }
    double property(int id) const { return capture_.get(id); }

    // Reads the frame at 0-based stream position `position`; false (and an empty frame) when no
    // frame lies there. The frame is always the one a sequential decode gives at that position.
    bool read_at(int position, cv::Mat& frame);

    // Reads the frame after the last one read; false once a read has found no frame.
    bool read_next(cv::Mat& frame);

   private:
    bool seek_and_read(int position, cv::Mat& frame);
    bool reopen();
    bool decode_forward_to(int position, cv::Mat& frame);
    bool landed_at(int position) const;

    std::string path_;
    cv::VideoCapture capture_;
    double fps_ = 0;
    int frame_count_ = 0;
    int next_position_ = 0;  // position of the frame a plain read gives; -1 when unknown
    bool seeking_unreliable_ = false;
    bool past_end_ = false;  // the last read found no frame, so a plain read gives none either
    int decoded_end_ = std::numeric_limits<int>::max();  // first position a decode found missing
};

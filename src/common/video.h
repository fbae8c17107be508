// Opening videos and reaching frames exactly. Seeking by frame position is not frame-exact on
// every container (MPEG-TS and MPEG-2 land on the wrong frame near the start, some TS files fail
// every read after a seek, files whose frame rate is not constant land a frame or two off), so
// every positioned read of the tool goes through frame_reader.
#pragma once

#include <limits>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

// Opens a capture with the FFmpeg backend and keeps FFmpeg's own decoder complaints off stderr.
cv::VideoCapture open_video(const std::string& path);

// The container's frame count as an int; false when it is not a number or outside the int range.
bool read_frame_count(const cv::VideoCapture& capture, int& frame_count);

// Why the path cannot be a video, before any decoder opens it: "" for a regular file (or a link to
// one) that this process may read, else the cause. A named pipe or a device is refused: a decoder
// would drain it, and the tool reads its video more than once.
std::string unreadable_cause(const std::string& path);

// The frame count the tool works with for the video at path whose container announces
// `announced` frames: the announced count, truncated, unless the file cannot hold it (not a
// number, 0 or less, beyond the int range, or more frames than the file has bytes, as in a
// damaged header); then the frames a capture decodes from the first one up to its first failed
// grab. 0 when no frame decodes.
int usable_frame_count(const std::string& path, double announced);

// What one sequential decode from the first frame saw: the time stamp of every position, in
// milliseconds from the first frame as the capture counts them (CAP_PROP_POS_MSEC), from 0 up to
// the first position that gave no frame. Positioned reads check where they landed against it,
// which holds on timelines with gaps, where position * 1000 / fps does not.
struct video_timeline {
    std::vector<double> msec;
    int frame_count = 0;  // the count the shot stage worked with (usable_frame_count); 0: unknown
    double frame_pixels = 0;  // width x height as the container announces them; 0: unknown
};

// How many frame_readers of the video may decode side by side, at least 1 and at most `wanted`.
// OpenCV gives every capture one decoder thread per online CPU, each holding a few frames (on 15
// CPUs a capture of 4096x2160 frames holds about 530 MB, of 1280x720 frames about 95 MB), so
// large frames leave room for fewer readers at once. The frame size comes from the timeline, or
// from the container without one.
int readers_at_once(const std::string& path, const video_timeline* timeline, int wanted);

// Reads frames by 0-based stream position, each exactly the frame a sequential decode from the
// first frame gives there. It decodes forward from where it stands unless a key frame lies well
// between there and the target, and accepts a seek only where the landing's time stamp shows
// where it landed. The key frames come from one demux-only pass over the file, made the first
// time a read is far enough for a seek to pay. One reader per thread.
class frame_reader {
   public:
    explicit frame_reader(const std::string& path);
    // With the timeline of the same file (nullptr: none), landings are checked against the
    // recorded time stamps; the timeline must outlive the reader.
    frame_reader(const std::string& path, const video_timeline* timeline);

    bool is_opened() const { return capture_.isOpened(); }
    double property(int id) const { return capture_.get(id); }

    // Reads the frame at 0-based stream position `position`; false (and an empty frame) when no
    // frame lies there. The frame is always the one a sequential decode gives at that position.
    bool read_at(int position, cv::Mat& frame);

    // Reads the frame after the last one read; false once a read has found no frame.
    bool read_next(cv::Mat& frame);

    // The work done so far, for tests and benchmarks: frames this reader decoded with grab or
    // read, and seeks. Each seek also decodes inside OpenCV, from the key frame before the
    // target, which frames_decoded does not count.
    int frames_decoded() const { return frames_decoded_; }
    int seeks() const { return seeks_; }

   private:
    bool seek_and_read(int position, cv::Mat& frame);
    int seek_aim(int start, int position);
    bool seek_pays(int start, int aim);
    void learn_key_frames();
    int landed_position(int aim) const;
    bool covered_by_timeline(int position) const;
    bool reopen();
    bool grab();
    bool decode_forward_to(int position, cv::Mat& frame);

    std::string path_;
    cv::VideoCapture capture_;
    const video_timeline* timeline_ = nullptr;
    // Per timeline position: how far a landing's stamp may be from the recorded one; 0 when the
    // stamps cannot tell that position from another (equal stamps, no pts).
    std::vector<double> stamp_tolerance_;
    std::vector<int> positions_by_stamp_;  // timeline positions with a usable stamp, by stamp
    double fps_ = 0;
    int frame_count_ = std::numeric_limits<int>::max();  // the container's count, when it has one
    int next_position_ = 0;  // position of the frame a plain read gives; -1 when unknown
    bool seeking_unreliable_ = false;
    bool past_end_ = false;  // the last read found no frame, so a plain read gives none either
    int decoded_end_ = std::numeric_limits<int>::max();  // first position a decode found missing
    bool key_frames_learnt_ = false;
    // Indices of the key packets in decode order; empty once learnt when the pass found none,
    // and then a fixed distance decides between seeking and decoding forward.
    std::vector<int> key_frames_;
    int frames_decoded_ = 0;
    int seeks_ = 0;
};

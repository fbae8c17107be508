// Reaching frames exactly. Seeking by frame position is not frame-exact on every container
// (MPEG-TS and MPEG-2 land on the wrong frame near the start, some TS files fail every read after
// a seek, files whose frame rate is not constant land a frame or two off), so every positioned
// read of both tools goes through frame_reader, which checks every landing against the video's
// timeline.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "video/frame_stream.h"
#include "video/video_source.h"

// Reads frames by 0-based stream position, each exactly the frame a sequential decode from the
// first frame gives there: on the libav decoder, which seeks to the key packets the timeline
// records, where that decode ran on it without a damaged stretch, else on a capture. It decodes
// forward from where it stands unless a key frame of the timeline lies well between there and the
// target, and accepts a seek only where the landing's time stamp is the one the timeline records
// for a position. Past the timeline's end it only decodes forward. One reader per thread.
class frame_reader {
   public:
    // Reads the video, whose timeline it obtains when none was kept; the video must outlive the
    // reader. Of `readers_beside` readers working at once, each decodes on its share of the
    // processors: side by side they keep the machine busy without crowding it, and fewer
    // decoder threads hold fewer pictures and fill again sooner after a seek.
    explicit frame_reader(const video_source& video, int readers_beside = 1);
    ~frame_reader();

    bool is_opened() const;
    const video_source& video() const { return video_; }

    // Reads the frame at 0-based stream position `position`; false (and an empty frame) when no
    // frame lies there. The frame is always the one a sequential decode gives at that position.
    bool read_at(int position, cv::Mat& frame);

    // Reads the frame after the last one read; false once a read has found no frame.
    bool read_next(cv::Mat& frame);

    // The work done so far, for tests and benchmarks: frames this reader decoded, and seeks. A
    // seek also decodes from the key frame before its aim up to the aim (inside OpenCV for the
    // capture), which frames_decoded does not count; seeks counts each read that seeks once.
    int frames_decoded() const { return frames_decoded_; }
    int seeks() const { return seeks_; }

   private:
    bool seek_and_read(int position, cv::Mat& frame);
    int seek_aim(int start, int position);
    bool seek_pays(int start, int aim) const;
    int landed_position(double msec) const;
    bool covered_by_timeline(int position) const;
    int capture_positions() const;
    void open();
    bool reopen();
    bool grab();
    bool decode_forward_to(int position, cv::Mat& frame);
    bool in_damaged_stretch(int position) const;
    bool read_after_damage(int position, cv::Mat& frame);
    bool open_decoder();
    bool decoder_grab(bool counted);
    bool pass_over_before(int target);
    bool decoder_decode_to(int last, int target, bool counted);
    bool decoder_seek(int start, int aim, int position);
    bool decoder_read(int position, cv::Mat& frame);

    const video_source& video_;
    const video_timeline& timeline_;
    const int decoder_threads_;
    video_capture capture_;
    // Per timeline position: how far a landing's stamp may be from the recorded one; 0 when the
    // stamps cannot tell that position from another (equal stamps, no pts).
    std::vector<double> stamp_tolerance_;
    std::vector<int> positions_by_stamp_;  // timeline positions with a usable stamp, by stamp
    int next_position_ = 0;  // position of the frame a plain read gives; -1 when unknown
    bool seeking_unreliable_ = false;
    bool past_end_ = false;  // the last read found no frame, so a plain read gives none either
    int decoded_end_ = std::numeric_limits<int>::max();  // first position a decode found missing
    int frames_decoded_ = 0;
    int seeks_ = 0;
    // Where the libav decoder gave the whole sequential decode, the reads up to the last position
    // it reached run on one too; the capture then reads only past it.
    std::unique_ptr<frame_decoder> decoder_;
    decoded_frame picture_;  // the frame the decoder grabbed last
    int decoder_next_ = -1;  // position of the frame its next grab gives; -1 when unknown
    bool capture_opened_ = false;
    int decoder_read_position_ = -1;  // the position last read from it; -1: the capture's turn
    // Whether it leaves out the pictures before a sought one that no other picture refers to.
    bool passes_over_ = false;
    bool lost_track_ = false;  // a frame's stamp did not lie where the count expected
    // Past the first position without a frame, a capture numbers the frames otherwise than the
    // sequential stream: there the reader decodes forward with a stream of its own.
    std::unique_ptr<frame_stream> stream_;
    int stream_read_position_ = -1;  // the position last read from it; -1: the capture's turn
};

// The frames of a video in decode order, exactly as a cv::VideoCapture read loop gives them. The
// FFmpeg libraries decode them where they reproduce the capture, and the conversion to BGR then
// runs on whichever thread asks for it; otherwise (a rotated stream, a damaged picture, a change
// of size) a capture takes over from the same frame on, and converts as it reads. The stream
// records the video's timeline as it goes, so no later reader needs a pass of its own.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "video/capture.h"
#include "video/frame_decoder.h"
#include "video/video_source.h"

// One frame of the stream, not yet in BGR when the decoder gave it.
struct stream_frame {
    decoded_frame decoded;
    cv::Mat bgr;  // when a capture read it
};

// The frame as 8-bit BGR; false when it cannot be converted. Safe on any thread; the picture
// may be the calling thread's buffer, valid until its next call.
bool to_bgr(const stream_frame& frame, cv::Mat& bgr);

class frame_stream {
   public:
    // `threads` is the decoder's thread count.
    frame_stream(const std::string& path, int threads);
    ~frame_stream();

    bool is_opened() const;

    // The frame size the container announces, in pixels.
    double frame_pixels() const;

    // Decodes the next frame, as cv::VideoCapture::grab does: false at the end of the video or
    // when decoding fails, and like the capture a later call may find frames again (those its
    // decoder still held when a damaged packet failed a grab).
    bool grab();

    // True once a grab has found the end of the file, after which none gives a frame. A capture
    // does not tell its end, so after a switch to one it stays false.
    bool ended() const { return decoder_ != nullptr && decoder_->ended(); }

    // The whole sequential decode, with no count to stop at: past grabs that find no frame to the
    // end of the file, where the stream tells it; on a capture, which does not, to the first such
    // grab.
    void grab_all();

    // The 0-based position of the last frame grabbed. Each grab takes the next position, one
    // that found no frame too, as for the capture; but after grabs that found none, the libav
    // decoder's next frame lies where its time stamp puts it, so that the frames after a damaged
    // stretch keep the file's numbering.
    int position() const { return last_position_; }
    // The position the next grab would take if no stamp placed it: after the last frame, one
    // more for each grab since that found none.
    int next_position() const { return last_position_ + 1 + failures_since_frame_; }

    // The time stamp of the last frame grabbed, in milliseconds from the first frame.
    double msec() const;

    // What the grabs so far saw: the time stamp of every position up to the first grab that
    // found no frame, and the key packets the libav decoder read.
    video_timeline take_timeline();

    // Hands over the last frame grabbed, as cv::VideoCapture::retrieve would give it; false (and
    // nothing handed over) when the capture cannot give it.
    bool retrieve(stream_frame& frame);

   private:
    bool switch_to_capture();

    std::string path_;
    std::unique_ptr<frame_decoder> decoder_;
    decoded_frame last_;
    video_capture capture_;
    int grabbed_ = 0;  // grabs so far, failed ones included
    video_timeline timeline_;
    double fps_ = 0;  // the decoder's rate, for placing frames by their stamps
    int last_position_ = -1;
    double last_msec_ = 0;
    int failures_since_frame_ = 0;
    int failures_ = 0;  // grabs that found no frame before the last frame
};

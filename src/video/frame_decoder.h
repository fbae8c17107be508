// A sequential video reader on the FFmpeg libraries that gives, frame for frame and bit for bit,
// what a cv::VideoCapture(path, cv::CAP_FFMPEG) read loop gives with OpenCV 4.6, but splits the
// work differently: cv::VideoCapture::retrieve converts YUV to BGR serially on the reading thread
// and OpenCV gives the decoder one thread per online CPU whatever the affinity mask. Here the
// decoder's thread count is the caller's, grab() only decodes, and to_bgr() converts on whichever
// thread calls it, so the conversions can run on a pool.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace ffmpeg {

// Deleters for the FFmpeg objects held by unique_ptr (defined where the FFmpeg headers are).
struct frame_deleter {
    void operator()(AVFrame* frame) const;
};
struct packet_deleter {
    void operator()(AVPacket* packet) const;
};
struct codec_deleter {
    void operator()(AVCodecContext* codec) const;
};
struct format_deleter {
    void operator()(AVFormatContext* format) const;
};

}  // namespace ffmpeg

// One decoded picture and what its BGR conversion needs. It holds its own reference to the
// decoder's buffers, so it stays valid while the decoder goes on, and after the decoder is gone.
class decoded_frame {
   public:
    bool empty() const;

    // CAP_PROP_POS_MSEC as cv::VideoCapture reports it after the grab that gave this frame, when
    // the decoder runs with OpenCV's thread count (opencv_decoder_threads()). OpenCV reports 0 for
    // a frame its decoder hands out without a new packet: all but the first of those drained at
    // the end, and some mid-stream (VP9). Which frames those are depends on the decoder's thread
    // count, so with another count only these zeros move.
    double msec() const { return msec_; }
    // The frame's own time, by OpenCV's rule: the same as msec() except where that is such a 0,
    // and the same for any thread count.
    double frame_msec() const { return frame_msec_; }
    // Whether the frame is the picture of a key packet, and that packet's index in decode order
    // among the video packets read since the decoder opened.
    bool from_key_packet() const { return from_key_packet_; }
    int packet_index() const { return packet_index_; }

   private:
    friend class frame_decoder;
    friend bool to_bgr(const decoded_frame& frame, cv::Mat& bgr);

    std::unique_ptr<AVFrame, ffmpeg::frame_deleter> picture_;
    // OpenCV converts the whole coded picture (e.g. 1920x1088 for 1920x1080 H.264) and copies out
    // the visible part; the chroma filtering at the right and bottom edges depends on it.
    int coded_width_ = 0;
    int coded_height_ = 0;
    double msec_ = 0;
    double frame_msec_ = 0;
    bool from_key_packet_ = false;
    int packet_index_ = 0;
};

// The decoder thread count OpenCV 4.6 uses: one per online CPU, whatever the affinity mask.
int opencv_decoder_threads();

class frame_decoder {
   public:
    // Opens the first video stream of `path` as OpenCV does. `threads` is the decoder's thread
    // count, e.g. the affinity mask's CPU count (0 lets FFmpeg choose), lowered for pictures so
    // large that so many threads would hold more than 256 MB of them: the pictures, their order
    // and count, and frame_msec() do not depend on it; msec() equals CAP_PROP_POS_MSEC with
    // opencv_decoder_threads() only. FFmpeg's messages follow OPENCV_FFMPEG_LOGLEVEL (as for
    // OpenCV's captures) and are off without it.
    frame_decoder(const std::string& path, int threads);
    frame_decoder(const frame_decoder&) = delete;
    frame_decoder& operator=(const frame_decoder&) = delete;

    bool is_opened() const { return codec_ != nullptr; }
    // Whether the open failed for want of memory (or of threads, which need memory too).
    bool out_of_memory() const { return out_of_memory_; }

    // The picture size the container announces, in pixels; 0 when the decoder is not open.
    double frame_pixels() const;
    // The stream's frame rate as FFmpeg guesses it, in frames per second; 0 when unknown.
    double frame_rate() const;
    // What a cv::VideoCapture that opened the file reports before its first grab, computed as
    // OpenCV 4.6 computes it: CAP_PROP_FPS, CAP_PROP_FRAME_COUNT, CAP_PROP_FRAME_WIDTH and
    // CAP_PROP_FRAME_HEIGHT. Only for an open decoder that matches_opencv() (OpenCV swaps the
    // sizes of a turned stream).
    struct capture_facts {
        double fps = 0;
        double frame_count = 0;
        int width = 0;
        int height = 0;
    };
    capture_facts opencv_facts() const;

    // False when this reader does not give what cv::VideoCapture gives for the file, and the
    // caller must read it with cv::VideoCapture instead. Known at the open: the stream has a
    // display-matrix rotation (OpenCV turns the pictures), or an OPENCV_FFMPEG_* variable changes
    // how OpenCV reads. Found by grab, which then fails: the picture size or format changes
    // mid-stream, or a picture is damaged (cut short, or the decoder reports errors), as the last
    // one of a truncated file often is: the parts the decoder did not write hold whatever the
    // reused buffer held, which depends on how long the caller keeps earlier frames.
    bool matches_opencv() const { return matches_opencv_; }

    // Decodes the next frame, exactly as cv::VideoCapture::grab does. False at the end of the
    // video or on a failure; as with the capture, a later call may give the frames the decoder
    // still held when a damaged packet failed a grab. Once matches_opencv() is false, every
    // later call is false too.
    bool grab(decoded_frame& out);

    // True once the file is read to its end and the decoder drained: no later grab gives a frame.
    bool ended() const { return ended_; }

    // The indices, in decode order, of the key packets of the video stream read so far.
    const std::vector<int>& key_packets() const { return key_packets_; }
    // For each of those, the stamp seek() takes to land on it: the one the demuxer seeks by (the
    // pts where it says so, as MP4 does, else the dts, which MPEG-TS and MPEG-PS seek by; by the
    // pts a TS demuxer lands on the next key frame), in the stream's time base; key_unseekable
    // when the packet carries neither.
    const std::vector<std::int64_t>& key_seek_stamps() const { return key_seek_stamps_; }
    static constexpr std::int64_t key_unseekable = INT64_MIN;

    // The key packets of the rest of the video, read without decoding: each one's index among
    // the video packets, and where its picture shows, each packet that a frame comes of taken
    // for one frame and the frames in the order of their pts. False when that order is not
    // known: a packet without a pts, or two with one pts. For a video whose frames something
    // else decoded; no grab gives a frame afterwards.
    bool read_key_packets(std::vector<int>& indices, std::vector<int>& positions, int& frames);

    // Moves to the key packet of seek stamp `stamp` (or the last one before it), so that the next
    // grab decodes from there. Where it landed only the grabbed frames' stamps tell: the frames
    // of packets that refer to pictures before the key frame come out damaged and are passed
    // over. False when the demuxer cannot seek.
    bool seek(std::int64_t stamp);
    // Tells the decoder how many frames a sequential decode would have grabbed by now, once the
    // caller knows where a seek landed, so that it stops where the capture stops.
    void renumber(std::int64_t frames_grabbed) { frame_number_ = frames_grabbed; }

    // From the next packet on, the H.264 and HEVC pictures that no other picture refers to are
    // not decoded when their packets' stamps (as frame_msec() counts them) lie below `msec`:
    // they give no frame, and grabs go on with the next one. Every frame still given is the one
    // the sequential decode gives, since none is made from those. -infinity decodes them all.
    void pass_over_unreferenced_before(double msec) { pass_over_before_msec_ = msec; }

   private:
    bool open(const std::string& path, int threads);
    bool decode_next();
    bool reproducible(const AVFrame& picture) const;
    bool passes_over(const AVPacket& packet) const;
    double pos_msec(std::int64_t pts) const;

    std::unique_ptr<AVFormatContext, ffmpeg::format_deleter> format_;
    std::unique_ptr<AVCodecContext, ffmpeg::codec_deleter> codec_;
    std::unique_ptr<AVPacket, ffmpeg::packet_deleter> packet_;
    std::unique_ptr<AVFrame, ffmpeg::frame_deleter> picture_;
    int stream_index_ = -1;
    int opened_width_ = 0;  // the codec's size once open, as OpenCV keeps it
    int opened_height_ = 0;
    std::int64_t frame_number_ = 0;
    std::int64_t picture_pts_ = 0;  // OpenCV's picture_pts: unset unless a packet gave the frame
    // What OpenCV's scaler is set up for: the container's picture size, and the coded size and
    // format at the first frame.
    int width_ = 0;
    int height_ = 0;
    int coded_width_ = 0;
    int coded_height_ = 0;
    int format_id_ = -1;
    bool matches_opencv_ = true;
    bool finished_ = false;
    bool out_of_memory_ = false;
    bool ended_ = false;
    bool drained_ = false;     // the last receive found the decoder holding no frame
    bool after_seek_ = false;  // no frame decoded since the last seek
    std::vector<int> key_packets_;
    std::vector<std::int64_t> key_seek_stamps_;
    int packets_read_ = 0;           // of the video stream
    bool references_known_ = false;  // the codec tells which pictures others refer to
    double pass_over_before_msec_ = -std::numeric_limits<double>::infinity();
};

// The frame in BGR exactly as cv::VideoCapture::retrieve gives it (8-bit, 3 channels); false when
// it cannot convert. Safe to call on several threads at once: each keeps its own scaler, and
// `bgr` shows the calling thread's picture buffer, valid until its next call (clone to keep it).
bool to_bgr(const decoded_frame& frame, cv::Mat& bgr);

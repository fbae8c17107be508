#include "video/frame_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "video/memory_budgets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg {

void frame_deleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void packet_deleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void codec_deleter::operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
void format_deleter::operator()(AVFormatContext* format) const { avformat_close_input(&format); }

}  // namespace ffmpeg

namespace {

// OpenCV's defaults for OPENCV_FFMPEG_READ_ATTEMPTS and OPENCV_FFMPEG_DECODE_ATTEMPTS: how many
// packets of other streams, and how many failed decodes, one grab goes through before it fails.
constexpr int max_read_attempts = 4096;
constexpr int max_decode_attempts = 64;

// What the decoder hands on from a packet to the frame it makes of it, in the frame's
// reordered_opaque: whether the demuxer found the packet cut short, whether it is a key packet,
// and above those its index in decode order.
constexpr std::int64_t corrupt_packet = 1;
constexpr std::int64_t key_packet = 2;
constexpr int packet_index_shift = 2;

// Variables that change how OpenCV opens or reads a video; this reader does not follow them.
constexpr const char* opencv_read_variables[] = {"OPENCV_FFMPEG_CAPTURE_OPTIONS",
                                                 "OPENCV_FFMPEG_READ_ATTEMPTS",
                                                 "OPENCV_FFMPEG_DECODE_ATTEMPTS"};

// The tool's convention for FFmpeg's messages (see open_video): OPENCV_FFMPEG_LOGLEVEL when set,
// otherwise none. The level is global to the process, and OpenCV sets it once when its FFmpeg
// backend starts, so it is set again at every open.
void set_log_level() {
    const char* level = std::getenv("OPENCV_FFMPEG_LOGLEVEL");
    av_log_set_level(level != nullptr ? std::atoi(level) : AV_LOG_QUIET);
}

// OpenCV's r2d: 0 for a rational with a zero term.
double as_double(AVRational r) {
    return r.num == 0 || r.den == 0 ? 0.0 : static_cast<double>(r.num) / r.den;
}

// Below this OpenCV takes a rate or a duration for unknown.
constexpr double opencv_eps_zero = 0.000025;

// A double made an int64_t as OpenCV's plain cast does on x86-64 (cvttsd2si): toward zero, and
// the "integer indefinite" INT64_MIN for NaN and for values outside the range.
std::int64_t cast_to_int64(double value) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!(value >= -limit && value < limit)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// One scaler and destination picture per thread, kept between calls like OpenCV's own.
struct bgr_scaler {
    struct context_deleter {
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };
    std::unique_ptr<SwsContext, context_deleter> context;
    std::unique_ptr<AVFrame, ffmpeg::frame_deleter> picture;
    // What the context converts from. sws_getCachedContext alone would not do: it keeps a context
    // made for a full-range format (yuvj420p) for the limited-range one it maps that to.
    int width = 0;
    int height = 0;
    int format = -1;
};

// The time stamp OpenCV takes from a frame: the presentation time unless unset or 0, else the
// decoding time of the packet.
std::int64_t frame_pts(const AVFrame& picture) {
    return picture.pts != AV_NOPTS_VALUE && picture.pts != 0 ? picture.pts : picture.pkt_dts;
}

}  // namespace

bool decoded_frame::empty() const { return picture_ == nullptr || picture_->buf[0] == nullptr; }

double frame_decoder::frame_pixels() const {
    if (codec_ == nullptr) {
        return 0;
    }
    const AVCodecParameters* parameters = format_->streams[stream_index_]->codecpar;
    return static_cast<double>(parameters->width) * parameters->height;
}

double frame_decoder::frame_rate() const {
    if (codec_ == nullptr) {
        return 0;
    }
    const AVRational rate =
        av_guess_frame_rate(format_.get(), format_->streams[stream_index_], nullptr);
    return rate.num > 0 && rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0;
}

int opencv_decoder_threads() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

frame_decoder::frame_decoder(const std::string& path, int threads) {
    bool opened = false;
    try {
        opened = open(path, threads);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    } catch (...) {
    }
    if (!opened) {
        codec_.reset();
        format_.reset();
    }
}

// CvCapture_FFMPEG's get_fps, get_duration_sec and get_total_frames.
frame_decoder::capture_facts frame_decoder::opencv_facts() const {
    capture_facts facts;
    if (codec_ == nullptr) {
        return facts;
    }
    const AVStream* stream = format_->streams[stream_index_];
    facts.fps = as_double(stream->avg_frame_rate);
    if (facts.fps < opencv_eps_zero) {
        facts.fps = 1.0 / as_double(stream->time_base);
    }
    double seconds = static_cast<double>(format_->duration) / static_cast<double>(AV_TIME_BASE);
    if (seconds < opencv_eps_zero) {
        seconds = static_cast<double>(stream->duration) * as_double(stream->time_base);
    }
    std::int64_t frames = stream->nb_frames;
    if (frames == 0) {
        frames = cast_to_int64(std::floor(seconds * facts.fps + 0.5));
    }
    facts.frame_count = static_cast<double>(frames);
    facts.width = opened_width_;
    facts.height = opened_height_;
    return facts;
}

bool frame_decoder::open(const std::string& path, int threads) {
    set_log_level();
    for (const char* name : opencv_read_variables) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            matches_opencv_ = false;
        }
    }

    // FFmpeg reports a failed allocation or thread start as ENOMEM (EAGAIN from pthread_create).
    const auto failed = [this](int result) {
        if (result == AVERROR(ENOMEM) || result == AVERROR(EAGAIN)) {
            out_of_memory_ = true;
        }
        return result < 0;
    };
    AVFormatContext* format = nullptr;
    if (failed(avformat_open_input(&format, path.c_str(), nullptr, nullptr))) {
        return false;
    }
    format_.reset(format);
    if (failed(avformat_find_stream_info(format, nullptr))) {
        return false;
    }
    // OpenCV takes the first video stream, not av_find_best_stream's choice.
    for (unsigned i = 0; i < format->nb_streams && stream_index_ < 0; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream_index_ = static_cast<int>(i);
        }
    }
    if (stream_index_ < 0) {
        return false;
    }
    AVStream* stream = format->streams[stream_index_];
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        return false;
    }
    std::unique_ptr<AVCodecContext, ffmpeg::codec_deleter> codec(avcodec_alloc_context3(decoder));
    if (codec == nullptr) {
        out_of_memory_ = true;
        return false;
    }
    if (failed(avcodec_parameters_to_context(codec.get(), parameters))) {
        return false;
    }
    codec->thread_count = std::max(threads, 0);
    // Each frame thread holds about two and a half pictures: for very large pictures fewer
    // threads keep the decoder's memory bounded (4096x2160: 7 threads).
    const int picture_bytes = av_image_get_buffer_size(
        static_cast<AVPixelFormat>(parameters->format), parameters->width, parameters->height, 1);
    if (threads > 0 && picture_bytes > 0) {
        const int fitting = static_cast<int>(decoder_picture_bytes / (2.5 * picture_bytes));
        codec->thread_count = std::min(threads, std::max(fitting, 2));
    }
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;  // FFmpeg's default, kept by OpenCV
    if (failed(avcodec_open2(codec.get(), decoder, nullptr))) {
        return false;
    }
    // As OpenCV: keep the container's size should the decoder have changed it when opening.
    if (parameters->width != 0 && codec->width != parameters->width) {
        codec->width = parameters->width;
    }
    if (parameters->height != 0 && codec->height != parameters->height) {
        codec->height = parameters->height;
    }
    opened_width_ = codec->width;
    opened_height_ = codec->height;

    // OpenCV turns the pictures by the display matrix's angle (CAP_PROP_ORIENTATION_AUTO is on
    // by default); this reader leaves those files to it.
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix != nullptr &&
        !(std::fabs(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix))) < 0.5)) {
        matches_opencv_ = false;
    }

    packet_.reset(av_packet_alloc());
    picture_.reset(av_frame_alloc());
    if (packet_ == nullptr || picture_ == nullptr) {
        out_of_memory_ = true;
        return false;
    }
    references_known_ =
        parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC;
    codec_ = std::move(codec);
    return true;
}

// OpenCV 4.6's CvCapture_FFMPEG::grabFrame, step for step: the same calls in the same order give
// the same frames, including at the end (the decoder is drained with an empty packet), after a
// read error (the blank packet then counts as one of stream 0) and on packets that do not decode.
bool frame_decoder::decode_next() {
    const AVStream* stream = format_->streams[stream_index_];
    // OpenCV stops one frame after the count the container announces, when it announces one.
    if (stream->nb_frames > 0 && frame_number_ > stream->nb_frames) {
        ended_ = true;
        return false;
    }
    picture_pts_ = AV_NOPTS_VALUE;
    // A frame left from an earlier packet comes first. OpenCV leaves its time stamp unset, so
    // CAP_PROP_POS_MSEC is 0 for it (all but the first frame drained at the end are such).
    int received = avcodec_receive_frame(codec_.get(), picture_.get());
    drained_ = received == AVERROR_EOF;
    bool valid = received >= 0;
    int read_attempts = 0;
    int decode_attempts = 0;
    while (!valid) {
        av_packet_unref(packet_.get());
        int result = av_read_frame(format_.get(), packet_.get());
        if (result == AVERROR(EAGAIN)) {
            continue;
        }
        if (result == AVERROR_EOF) {
            packet_->data = nullptr;
            packet_->size = 0;
            packet_->stream_index = stream_index_;
        }
        if (packet_->stream_index != stream_index_) {
            av_packet_unref(packet_.get());
            if (++read_attempts > max_read_attempts) {
                break;
            }
            continue;
        }
        // Packets come in decode order, so a key packet's index is the number of frames decoded
        // before it: its position in a closed GOP, a little below it in an open one (MPEG-2).
        const bool key = result >= 0 && (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        const std::int64_t index = packets_read_;
        if (result >= 0) {
            if (key) {
                key_packets_.push_back(packets_read_);
                const bool by_pts = (format_->iformat->flags & AVFMT_SEEK_TO_PTS) != 0;
                std::int64_t stamp = by_pts ? packet_->pts : packet_->dts;
                if (stamp == AV_NOPTS_VALUE) {
                    stamp = by_pts ? packet_->dts : packet_->pts;
                }
                key_seek_stamps_.push_back(stamp == AV_NOPTS_VALUE ? key_unseekable : stamp);
            }
            ++packets_read_;
        }
        // The decoder hands the value on to the frame it makes from the packet, whatever the
        // order it gives the frames in.
        codec_->reordered_opaque =
            ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 ? corrupt_packet : 0) |
            (key ? key_packet : 0) | (index << packet_index_shift);
        codec_->skip_frame =
            result >= 0 && passes_over(*packet_) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        result = avcodec_send_packet(codec_.get(), packet_.get());
        if (result < 0) {
            // The end was sent before. A decoder on several threads can hand out the error of a
            // truncated last packet before the frames it still holds: it has ended only once it
            // says it holds none.
            ended_ = result == AVERROR_EOF && drained_;
            break;
        }
        result = avcodec_receive_frame(codec_.get(), picture_.get());
        drained_ = result == AVERROR_EOF;
        if (result >= 0) {
            picture_pts_ = frame_pts(*picture_);
            valid = true;
        } else if (result != AVERROR(EAGAIN) && ++decode_attempts > max_decode_attempts) {
            break;
        }
    }
    if (valid) {
        ++frame_number_;
    }
    return valid;
}

// Only where the codec's own rule for leaving pictures out matches what no other picture refers
// to; a packet without a stamp, or with 0 (OpenCV then takes the dts), is always decoded.
bool frame_decoder::passes_over(const AVPacket& packet) const {
    return references_known_ && packet.pts != AV_NOPTS_VALUE && packet.pts != 0 &&
           pos_msec(packet.pts) < pass_over_before_msec_;
}

// (pts - stream start) * time base in milliseconds, computed as OpenCV does, so that the doubles
// are equal. An unset start time is subtracted too; the difference wraps as it does in OpenCV.
double frame_decoder::pos_msec(std::int64_t pts) const {
    if (pts == AV_NOPTS_VALUE) {
        return 0;
    }
    const AVStream* stream = format_->streams[stream_index_];
    const AVRational base = stream->time_base;
    const double seconds_per_tick =
        base.num == 0 || base.den == 0 ? 0. : static_cast<double>(base.num) / base.den;
    const auto ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(pts) -
                                                 static_cast<std::uint64_t>(stream->start_time));
    return static_cast<double>(ticks) * seconds_per_tick * 1000;
}

bool frame_decoder::read_key_packets(std::vector<int>& indices,
                                     std::vector<int>& positions,
                                     int& frames) {
    if (codec_ == nullptr) {
        return false;
    }
    finished_ = true;
    std::vector<std::int64_t> shown;  // the pts of each packet a frame comes of
    std::vector<std::int64_t> key_pts;
    bool ordered = true;
    while (av_read_frame(format_.get(), packet_.get()) >= 0) {
        if (packet_->stream_index == stream_index_) {
            ordered = ordered && packet_->pts != AV_NOPTS_VALUE;
            // The frame of a packet before the start of an edit list is dropped.
            if ((packet_->flags & AV_PKT_FLAG_DISCARD) == 0) {
                shown.push_back(packet_->pts);
                if ((packet_->flags & AV_PKT_FLAG_KEY) != 0) {
                    indices.push_back(packets_read_);
                    key_pts.push_back(packet_->pts);
                }
            }
            ++packets_read_;
        }
        av_packet_unref(packet_.get());
    }
    std::sort(shown.begin(), shown.end());
    if (!ordered || std::adjacent_find(shown.begin(), shown.end()) != shown.end()) {
        indices.clear();
        return false;
    }
    for (const std::int64_t pts : key_pts) {
        positions.push_back(
            static_cast<int>(std::lower_bound(shown.begin(), shown.end(), pts) - shown.begin()));
    }
    frames = static_cast<int>(shown.size());
    return true;
}

bool frame_decoder::seek(std::int64_t stamp) {
    if (codec_ == nullptr || finished_ || stamp == key_unseekable) {
        return false;
    }
    try {
        if (av_seek_frame(format_.get(), stream_index_, stamp, AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        avcodec_flush_buffers(codec_.get());
        // Until renumber() the count towards the container's announced one starts again (the
        // first frame's set-up is kept).
        frame_number_ = std::min<std::int64_t>(frame_number_, 1);
        ended_ = false;
        drained_ = false;
        after_seek_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

// Whether the frame converts as OpenCV converts it. OpenCV sets its scaler up for the first
// frame's coded size and format, and its picture size is the container's; it keeps them when the
// stream changes mid-way, but converts as many rows as the decoder's coded height at the time, so
// once that changes even the pictures of the old size come out otherwise. And a damaged picture
// may hold stale pixels where the decoder wrote none: those of a reused buffer, which depend on how
// long the caller keeps earlier frames (OpenCV keeps none).
bool frame_decoder::reproducible(const AVFrame& picture) const {
    return picture.width == width_ && picture.height == height_ && picture.format == format_id_ &&
           codec_->coded_width == coded_width_ && codec_->coded_height == coded_height_ &&
           (picture.reordered_opaque & corrupt_packet) == 0 && picture.decode_error_flags == 0 &&
           (picture.flags & AV_FRAME_FLAG_CORRUPT) == 0;
}

bool frame_decoder::grab(decoded_frame& out) {
    if (finished_ || codec_ == nullptr) {
        return false;
    }
    try {
        // Gives the buffer back before decoding, as OpenCV's loop does.
        if (out.picture_ != nullptr) {
            av_frame_unref(out.picture_.get());
        }
        const AVFrame& picture = *picture_;
        for (;;) {
            // A failed grab is not the end: like the capture, the next one goes on with what the
            // decoder still holds and the packets after it.
            if (!decode_next()) {
                return false;
            }
            if (frame_number_ == 1 && format_id_ < 0) {
                const AVCodecParameters* parameters = format_->streams[stream_index_]->codecpar;
                width_ = parameters->width;
                height_ = parameters->height;
                coded_width_ = codec_->coded_width;
                coded_height_ = codec_->coded_height;
                format_id_ = picture.format;
            }
            if (reproducible(picture)) {
                break;
            }
            // The frames that refer to pictures before a seek's key frame are not the sequential
            // decode's; the caller looks past them.
            const bool same_geometry = picture.width == width_ && picture.height == height_ &&
                                       picture.format == format_id_;
            if (!(after_seek_ && same_geometry)) {
                matches_opencv_ = false;
                finished_ = true;
                return false;
            }
            av_frame_unref(picture_.get());
        }
        after_seek_ = false;
        if (out.picture_ == nullptr) {
            out.picture_.reset(av_frame_alloc());
            if (out.picture_ == nullptr) {
                finished_ = true;
                return false;
            }
        }
        out.from_key_packet_ = (picture.reordered_opaque & key_packet) != 0;
        out.packet_index_ = static_cast<int>(picture.reordered_opaque >> packet_index_shift);
        out.msec_ = pos_msec(picture_pts_);
        out.frame_msec_ = pos_msec(frame_pts(picture));
        out.coded_width_ = coded_width_;
        out.coded_height_ = coded_height_;
        av_frame_move_ref(out.picture_.get(), picture_.get());
        return true;
    } catch (...) {
        finished_ = true;
        return false;
    }
}

// OpenCV 4.6's CvCapture_FFMPEG::retrieveFrame: the whole coded picture through
// sws_getCachedContext(coded size, frame format -> BGR24, SWS_BICUBIC) into a picture from
// av_frame_get_buffer(..., 32), then the visible part copied out. Other flags (such as
// SWS_ACCURATE_RND) or another buffer change the pixels.
bool to_bgr(const decoded_frame& frame, cv::Mat& bgr) {
    try {
        const AVFrame* picture = frame.picture_.get();
        if (picture == nullptr || picture->data[0] == nullptr) {
            return false;
        }
        const int width = frame.coded_width_;
        const int height = frame.coded_height_;
        thread_local bgr_scaler scaler;
        if (scaler.context == nullptr || scaler.width != width || scaler.height != height ||
            scaler.format != picture->format) {
            scaler.context.reset(
                sws_getContext(width, height, static_cast<AVPixelFormat>(picture->format), width,
                               height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (scaler.context == nullptr) {
                return false;
            }
            scaler.width = width;
            scaler.height = height;
            scaler.format = picture->format;
        }
        if (scaler.picture == nullptr || scaler.picture->width != width ||
            scaler.picture->height != height) {
            scaler.picture.reset(av_frame_alloc());
            if (scaler.picture == nullptr) {
                return false;
            }
            scaler.picture->format = AV_PIX_FMT_BGR24;
            scaler.picture->width = width;
            scaler.picture->height = height;
            if (av_frame_get_buffer(scaler.picture.get(), 32) < 0) {
                scaler.picture.reset();
                return false;
            }
        }
        if (sws_scale(scaler.context.get(), picture->data, picture->linesize, 0, height,
                      scaler.picture->data, scaler.picture->linesize) <= 0) {
            return false;
        }
        // The visible part, in place: a copy would cost a frame's bytes per thread.
        bgr = cv::Mat(picture->height, picture->width, CV_8UC3, scaler.picture->data[0],
                      scaler.picture->linesize[0]);
        return true;
    } catch (...) {
        return false;
    }
}

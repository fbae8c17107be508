/*
 * Both public functions open the file afresh through one helper, which returns an owning handle
 * and sets the index of the chosen video stream. One then fills the caller's struct from stream
 * parameters and metadata, the other reads packets to the end and counts those of that stream.
 * Nothing is shared between calls, and the handle closes the file on every return path.
 */
#include "video/container.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

#include <memory>

namespace {

struct format_closer {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

using format_handle = std::unique_ptr<AVFormatContext, format_closer>;

// The container and the index of its best video stream; null when either is missing.
format_handle open_container(const std::string& path, int& video) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    // Ownership starts only here: a failed open has already freed the context and left the pointer
    // null.
    format_handle format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return nullptr;
    }
    video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return video < 0 ? nullptr : std::move(format);
}

const char* timecode_tag(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
    return entry != nullptr ? entry->value : nullptr;
}

}  // namespace

bool read_container_facts(const std::string& path, container_facts& facts) {
    int video = -1;
    const format_handle format = open_container(path, video);
    if (format == nullptr) {
        return false;
    }
    AVStream* stream = format->streams[video];
    // A container whose clock ticks once a frame (AVI's rate and scale) states the rate itself;
    // the codec's own guess may round it to a standard rate.
    const AVRational ticks = av_inv_q(stream->time_base);
    // With a time base of 1/25 and an average of 25/1 the two are equal and 25/1 is taken; with
    // 1/90000 they differ and FFmpeg guesses.
    const bool ticks_frames = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 &&
                              av_cmp_q(stream->avg_frame_rate, ticks) == 0;
    const AVRational guessed =
        ticks_frames ? ticks : av_guess_frame_rate(format.get(), stream, nullptr);
    if (guessed.num > 0 && guessed.den > 0) {
        int num = 0;
        int den = 0;
        // Lowest terms, so 50/2 is stored as 25/1. An unknown rate skips this and leaves the
        // caller's values.
        av_reduce(&num, &den, guessed.num, guessed.den, 1 << 30);
        facts.rate_num = num;
        facts.rate_den = den;
    }
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    const char* timecode = timecode_tag(format->metadata);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        facts.has_audio = facts.has_audio || s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        facts.has_subtitles =
            facts.has_subtitles || s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        // The container's own tag wins, then the first stream that has one.
        if (timecode == nullptr) {
            timecode = timecode_tag(s->metadata);
        }
    }
    // Copied into the string while the format is open, since the tag's text belongs to it.
    facts.start_timecode = timecode != nullptr ? timecode : "";
    return true;
}

int count_video_packets(const std::string& path) {
    int video = -1;
    const format_handle format = open_container(path, video);
    if (format == nullptr) {
        return -1;
    }
    AVPacket* packet = av_packet_alloc();
    int frames = 0;
    while (av_read_frame(format.get(), packet) >= 0) {
        frames += packet->stream_index == video ? 1 : 0;
        // Releases the packet's data before the next read reuses the struct, for skipped streams
        // too.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return frames;
}

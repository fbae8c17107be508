#include "export/video_facts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>
#include <opencv2/videoio.hpp>
#include <thread>
#include <utility>

#include "common/frame_stream.h"
#include "common/video.h"
#include "export/results.h"

namespace {

// A container clock of whole milliseconds puts a frame up to half a millisecond off the exact
// ratio; a stamp further off than this is a real gap or a change of rate.
constexpr double grid_tolerance_seconds = 0.001;
constexpr int decoder_threads = 4;

struct format_closer {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

// The rate as the decoder reports it, for a container that gives no rational rate: the NTSC
// rates n * 1000 / 1001, whole rates, else the rate in thousandths.
frame_rate nearest_ratio(double fps) {
    for (const long long n : {24LL, 30LL, 48LL, 60LL, 120LL}) {
        if (std::fabs(fps - static_cast<double>(n) * 1000.0 / 1001.0) < 1e-3) {
            return {n * 1000, 1001};
        }
    }
    if (std::fabs(fps - std::round(fps)) < 1e-3) {
        return {static_cast<long long>(std::round(fps)), 1};
    }
    return {static_cast<long long>(std::round(fps * 1000.0)), 1000};
}

const char* timecode_tag(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
    return entry != nullptr ? entry->value : nullptr;
}

// The container's facts: rate, streams and embedded timecode. False when it cannot be opened.
bool read_container(const std::string& path, video_facts& facts) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    std::unique_ptr<AVFormatContext, format_closer> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return false;
    }
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        return false;
    }
    AVStream* stream = format->streams[video];
    // A container whose clock ticks once a frame (AVI's rate and scale) states the rate itself;
    // the codec's own guess may round it to a standard rate.
    const AVRational ticks = av_inv_q(stream->time_base);
    const bool ticks_frames = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 &&
                              av_cmp_q(stream->avg_frame_rate, ticks) == 0;
    const AVRational guessed =
        ticks_frames ? ticks : av_guess_frame_rate(format.get(), stream, nullptr);
    if (guessed.num > 0 && guessed.den > 0) {
        int num = 0;
        int den = 0;
        av_reduce(&num, &den, guessed.num, guessed.den, 1 << 30);
        facts.rate = {num, den};
    } else {
        facts.rate = {0, 1};
    }
    const char* timecode = timecode_tag(format->metadata);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        facts.has_audio = facts.has_audio || s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        facts.has_subtitles =
            facts.has_subtitles || s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (timecode == nullptr) {
            timecode = timecode_tag(s->metadata);
        }
    }
    facts.start_timecode = timecode != nullptr ? timecode : "";
    return true;
}

}  // namespace

double video_facts::stamp_seconds(long long position) const {
    const long long last = std::min(position, static_cast<long long>(frame_msec.size()) - 1);
    return (frame_msec[static_cast<std::size_t>(last)] - frame_msec.front()) / 1000.0 +
           static_cast<double>(position - last) * static_cast<double>(rate.den) /
               static_cast<double>(rate.num);
}

bool video_facts::on_grid(long long position) const {
    if (!off_grid) {
        return true;
    }
    const double grid = static_cast<double>(position) * static_cast<double>(rate.den) /
                        static_cast<double>(rate.num);
    return std::fabs(stamp_seconds(position) - grid) < grid_tolerance_seconds;
}

double video_facts::seconds_at(long long position) const {
    if (on_grid(position)) {
        return static_cast<double>(position) * static_cast<double>(rate.den) /
               static_cast<double>(rate.num);
    }
    return stamp_seconds(position);
}

std::string unreadable_video(const std::string& path) { return unreadable_cause(path); }

video_facts read_video_facts(const std::string& path) {
    const std::string unreadable = unreadable_cause(path);
    if (!unreadable.empty()) {
        throw video_error(unreadable);
    }
    cv::VideoCapture capture = open_video(path);
    if (!capture.isOpened()) {
        throw video_error("not a video the decoder can open");
    }
    video_facts facts;
    if (!read_container(path, facts) || !(facts.rate.value() > 0 && facts.rate.value() < 1000)) {
        const double fps = capture.get(cv::CAP_PROP_FPS);
        if (!(fps > 0 && fps < 1000)) {
            throw video_error("no usable frame rate");
        }
        facts.rate = nearest_ratio(fps);
    }
    facts.frame_count = usable_frame_count(path, capture.get(cv::CAP_PROP_FRAME_COUNT));
    if (facts.frame_count <= 0) {
        throw video_error("no frame decodes");
    }
    facts.width = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
    facts.height = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    return facts;
}

void read_frame_stamps(const std::string& path, video_facts& facts) {
    {
        frame_stream stream(path, decoder_threads);
        std::vector<double>& msec = facts.frame_msec;
        msec.reserve(static_cast<std::size_t>(facts.frame_count));
        while (static_cast<int>(msec.size()) < facts.frame_count && stream.grab()) {
            msec.push_back(stream.msec());
        }
        // A container that announces more frames than decode: the count is what decodes.
        if (!msec.empty()) {
            facts.frame_count = static_cast<int>(msec.size());
        }
        // Stamps that go back say nothing about when a frame shows: the grid then.
        if (!msec.empty() && std::is_sorted(msec.begin(), msec.end())) {
            facts.off_grid = true;
            bool all_on_grid = true;
            for (long long p = 0; all_on_grid && p <= facts.frame_count; ++p) {
                all_on_grid = facts.on_grid(p);
            }
            facts.off_grid = !all_on_grid;
        }
    }
}

int count_video_frames(const std::string& path) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        return -1;
    }
    std::unique_ptr<AVFormatContext, format_closer> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return -1;
    }
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        return -1;
    }
    AVPacket* packet = av_packet_alloc();
    int frames = 0;
    while (av_read_frame(format.get(), packet) >= 0) {
        frames += packet->stream_index == video ? 1 : 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return frames;
}

bool read_exact_frames(const std::string& path,
                       const video_facts& facts,
                       const std::vector<int>& positions,
                       const std::function<bool(std::size_t, const cv::Mat&)>& on_frame) {
    video_timeline timeline;
    timeline.msec = facts.frame_msec;
    if (timeline.msec.empty()) {
        // Landings are only checked against recorded stamps.
        video_facts stamped = facts;
        read_frame_stamps(path, stamped);
        timeline.msec = std::move(stamped.frame_msec);
    }
    timeline.frame_count = facts.frame_count;
    timeline.frame_pixels = static_cast<double>(facts.width) * facts.height;
    frame_reader reader(path, &timeline);
    if (!reader.is_opened()) {
        return false;
    }
    cv::Mat frame;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!reader.read_at(positions[i], frame)) {
            frame.release();
        }
        if (!on_frame(i, frame)) {
            break;
        }
    }
    return true;
}

#include "video/video_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "common/console.h"
#include "common/task_pool.h"
#include "video/capture.h"
#include "video/frame_decoder.h"
#include "video/frame_stream.h"
#include "video/memory_budgets.h"

namespace {

std::string rate_outside(float fps) {
    std::ostringstream cause;
    cause << "frame rate " << fps << " outside (0, " << max_fps << ")";
    return cause.str();
}

}  // namespace

bool usable_frame_rate(double fps) {
    const auto rate = static_cast<float>(fps);
    return rate > 0 && rate < max_fps;
}

std::string unreadable_cause(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    close(fd);
    return "";
}

int decoder_threads_per_reader(int readers) {
    return std::max(1, usable_cpus() / std::max(readers, 1));
}

int readers_at_once(double frame_pixels, int wanted, bool libav) {
    for (int readers = wanted; readers > 1; --readers) {
        const int threads = libav ? decoder_threads_per_reader(readers) : opencv_decoder_threads();
        const double reader_bytes =
            reader_fixed_bytes + reader_bytes_per_pixel_and_thread * threads * frame_pixels;
        if (readers * reader_bytes <= readers_bytes) {
            return readers;
        }
    }
    return 1;
}

int readers_at_once(const video_source& video, int wanted) {
    const video_timeline& timeline = video.timeline();
    return readers_at_once(video.frame_pixels(), wanted, timeline.libav && timeline.first_gap < 0);
}

bool video_source::identify(const std::string& path, identity& id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

video_source::video_source(std::string path) : path_(std::move(path)) {
    refusal_ = unreadable_cause(path_);
    if (!refusal_.empty() || !identify(path_, probed_)) {
        return;
    }
    cv::VideoCapture capture = open_video(path_);
    if (!capture.isOpened()) {
        // The capture does not say why; the libav decoder, opened as the capture opens, does.
        const frame_decoder decoder(path_, opencv_decoder_threads());
        refusal_ = decoder.out_of_memory() ? "out of memory" : "not a video the decoder can open";
        return;
    }
    opened_ = true;
    fps_ = capture.get(cv::CAP_PROP_FPS);
    width_ = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
    height_ = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    if (!usable_frame_rate(fps_)) {
        refusal_ = rate_outside(static_cast<float>(fps_));
        return;
    }
    announced_frame_count_ = capture.get(cv::CAP_PROP_FRAME_COUNT);
    frame_count_ = usable_frame_count(path_, announced_frame_count_);
    if (frame_count_ <= 0) {
        refusal_ = "no frame decodes";
    }
}

const video_timeline& video_source::timeline() const {
    std::call_once(timeline_made_, [this] {
        frame_stream stream(path_, usable_cpus());
        stream.grab_all();
        timeline_ = stream.take_timeline();
    });
    return timeline_;
}

void video_source::keep_timeline(video_timeline timeline) {
    std::call_once(timeline_made_, [&] {
        frame_count_ = std::min(frame_count_, timeline.reached);
        timeline_ = std::move(timeline);
    });
}

void key_frames_of(const video_source& video,
                   std::vector<int>& positions,
                   std::vector<int>& packets) {
    positions.clear();
    packets.clear();
    const video_timeline& timeline = video.timeline();
    if (timeline.libav) {
        positions = timeline.key_frames;
        packets = timeline.key_frame_packets;
        return;
    }
    if (!video.unchanged()) {
        return;
    }
    frame_decoder decoder(video.path(), 1);
    std::vector<int> indices;
    std::vector<int> shown;
    int frames = 0;
    // Packets that make no frame of the timeline, or frames that come of none, leave the order
    // of the stamps untold.
    if (decoder.read_key_packets(indices, shown, frames) && frames == timeline.reached) {
        positions = shown;
        packets = indices;
    }
}

bool video_source::unchanged() const {
    identity now;
    if (changed_ || !identify(path_, now) || now.device != probed_.device ||
        now.inode != probed_.inode || now.size != probed_.size ||
        now.modified.tv_sec != probed_.modified.tv_sec ||
        now.modified.tv_nsec != probed_.modified.tv_nsec) {
        changed_ = true;
    }
    return !changed_;
}

bool video_source::changed_while_read() const {
    if (unchanged()) {
        return false;
    }
    if (!change_reported_.exchange(true)) {
        print_error(path_ + ": the video changed while it was read", failure_kind::video);
    }
    return true;
}

/*
 * Settles what a run may assume about its video file and keeps watch that the file stays the same.
 * Construction goes from the cheap checks to the dear ones: the path, a decoder or else a capture,
 * the frame rate, then the frame count; the first failure leaves its cause in refusal_. The
 * timeline is made at most once, by whichever of timeline() and keep_timeline() comes first, as
 * both share one once_flag. The identity recorded at the start is what unchanged() compares the
 * path with later, and the first difference it finds is final.
 */
#include "video/video_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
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

// An announced frame count as an int, truncated; false when it is not a number or beyond the int
// range.
bool count_as_int(double count, int& frame_count) {
    // Casting a double outside the int range is undefined, so the range is tested first. The upper
    // bound is INT_MAX + 1, exclusive, because 2147483647.5 still truncates to a valid int.
    if (!std::isfinite(count) || count < std::numeric_limits<int>::min() ||
        count >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        return false;
    }
    frame_count = static_cast<int>(count);
    return true;
}

}  // namespace

int usable_frame_count(const std::string& path, double announced) {
    int count = 0;
    struct stat st;
    // A frame needs at least a byte, so a 1000-byte file announcing 5000 frames is counted by
    // decoding instead. A failed stat leads there too.
    if (count_as_int(announced, count) && count >= 1 && stat(path.c_str(), &st) == 0 &&
        count <= st.st_size) {
        return count;
    }
    // The frames a capture's read loop grabs, up to its first failed grab.
    frame_stream stream(path, usable_cpus());
    int frames = 0;
    while (frames < std::numeric_limits<int>::max() && stream.grab()) {
        ++frames;
    }
    return frames;
}

bool usable_frame_rate(double fps) {
    // The narrowing comes before the test, so 99.9999999 rounds to 100.0f and fails; NaN fails
    // both comparisons.
    const auto rate = static_cast<float>(fps);
    return rate > 0 && rate < max_fps;
}

std::string unreadable_cause(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return std::strerror(errno);
    }
    // This must precede the open below, which on a named pipe would block until a writer appears.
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
    // Fewer readers get more threads each on libav, so the cost is worked out anew for each count.
    // With 15 processors and 1280x720 frames, 3 readers of 5 threads take about 66 MiB each, 197
    // MiB together, and fit the 256 MiB; at 4096x2160 neither 3 nor 2 fit. A single reader is
    // returned without a check against the budget.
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
    // The identity is taken before a decoder opens the file, so a file replaced during the probe
    // shows up as changed.
    if (!refusal_.empty() || !identify(path_, probed_)) {
        return;
    }
    // The libav decoder opens the file as the capture does and tells what the capture would
    // report. The capture does not say why it cannot open a file; the decoder does.
    const frame_decoder decoder(path_, opencv_decoder_threads());
    const char* cannot_open =
        decoder.out_of_memory() ? "out of memory" : "not a video the decoder can open";
    frame_decoder::capture_facts facts;
    if (decoder.matches_opencv()) {
        if (!decoder.is_opened()) {
            refusal_ = cannot_open;
            return;
        }
        facts = decoder.opencv_facts();
    } else {
        // A stream that OpenCV turns, or variables that change how it reads: its capture tells.
        const video_capture capture(path_);
        if (!capture.is_opened()) {
            refusal_ = cannot_open;
            return;
        }
        facts.fps = capture.get(capture_property::fps);
        facts.frame_count = capture.get(capture_property::frame_count);
        facts.width = static_cast<int>(capture.get(capture_property::frame_width));
        facts.height = static_cast<int>(capture.get(capture_property::frame_height));
    }
    // Set before the rate is judged, so a video refused for its rate still counts as opened and
    // has its size.
    opened_ = true;
    fps_ = facts.fps;
    width_ = facts.width;
    height_ = facts.height;
    if (!usable_frame_rate(fps_)) {
        refusal_ = rate_outside(static_cast<float>(fps_));
        return;
    }
    announced_frame_count_ = facts.frame_count;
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
    // If timeline() has already run, the argument is dropped and the frame count stays. Otherwise
    // the count can only shrink: 40 probed and 38 reached gives 38.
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
    // Packets of a replaced file must not be matched with the timeline of the old one.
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
    // changed_ is tested first, so a file put back later still counts as changed; one that has
    // vanished does too.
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
    // exchange returns the old value, so of several threads that notice the change just one prints
    // it.
    if (!change_reported_.exchange(true)) {
        print_error(path_ + ": the video changed while it was read", failure_kind::video);
    }
    return true;
}

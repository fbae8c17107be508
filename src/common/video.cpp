#include "common/video.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/frame_decoder.h"

namespace {

// Without a key-frame list (the demux-only capture did not open or flagged no key frame),
// decoding forward is cheaper than a seek for short distances.
constexpr int forward_decode_limit = 48;

// OpenCV 4.6 seeks to 16 frames before the target and decodes forward from the key frame at or
// before that point, so a seek starts decoding at the last key frame at or before target - 16.
constexpr int seek_backoff = 16;

// Besides its decoding, a seek (demuxer seek, decoder flush and restart of its threads) costs
// about as much as decoding 15 to 20 720p H.264 frames.
constexpr int seek_overhead = 16;

// With a timeline, seeks aim this many frames before the target. On a file without a constant
// frame rate OpenCV counts frames from the key frame's time stamp and can land a frame or two
// late; an early landing is told by its stamp and decoded forward from.
constexpr int seek_margin = 8;

// A frame decoded after a seek carries the stamp it had in the sequential decode, to the bit, so
// a landing is accepted within a quarter of the distance to the nearest other recorded stamp,
// and never further than this.
constexpr double max_stamp_tolerance_msec = 1.0;

// What the captures of readers side by side may hold, and a model of one capture's memory fitted
// to measurements (see readers_at_once).
constexpr double readers_bytes = 256.0 * (1 << 20);
constexpr double reader_fixed_bytes = 48.0 * (1 << 20);
constexpr double reader_bytes_per_pixel_and_thread = 4.0;

}  // namespace

cv::VideoCapture open_video(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0); });
    return cv::VideoCapture(path, cv::CAP_FFMPEG);
}

namespace {

// An announced frame count as an int, truncated; false when it is not a number or beyond the int
// range.
bool count_as_int(double count, int& frame_count) {
    if (!std::isfinite(count) || count < std::numeric_limits<int>::min() ||
        count >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        return false;
    }
    frame_count = static_cast<int>(count);
    return true;
}

}  // namespace

bool read_frame_count(const cv::VideoCapture& capture, int& frame_count) {
    return count_as_int(capture.get(cv::CAP_PROP_FRAME_COUNT), frame_count);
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

int usable_frame_count(const std::string& path, double announced) {
    int count = 0;
    struct stat st;
    if (count_as_int(announced, count) && count >= 1 && stat(path.c_str(), &st) == 0 &&
        count <= st.st_size) {
        return count;
    }
    cv::VideoCapture capture = open_video(path);
    int frames = 0;
    while (frames < std::numeric_limits<int>::max() && capture.grab()) {
        ++frames;
    }
    return frames;
}

int readers_at_once(const std::string& path, const video_timeline* timeline, int wanted) {
    double pixels = timeline != nullptr ? timeline->frame_pixels : 0;
    if (!(pixels > 0)) {
        const cv::VideoCapture capture = open_video(path);
        pixels = capture.get(cv::CAP_PROP_FRAME_WIDTH) * capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    }
    const double reader_bytes =
        reader_fixed_bytes + reader_bytes_per_pixel_and_thread * opencv_decoder_threads() * pixels;
    const double fitting = readers_bytes / reader_bytes;
    return std::max(1, std::min(wanted, static_cast<int>(fitting)));
}

frame_reader::frame_reader(const std::string& path) : frame_reader(path, nullptr) {}

frame_reader::frame_reader(const std::string& path, const video_timeline* timeline)
    : path_(path), capture_(open_video(path)), timeline_(timeline) {
    if (capture_.isOpened()) {
        fps_ = capture_.get(cv::CAP_PROP_FPS);
        // Without a count (raw elementary streams report garbage), a failed seek says nothing
        // about where the video ends.
        if (!read_frame_count(capture_, frame_count_) || frame_count_ <= 0) {
            frame_count_ = std::numeric_limits<int>::max();
        }
    }
    if (timeline_ == nullptr) {
        return;
    }
    // A landing's stamp names a position only if no other recorded stamp lies near it. Stamps
    // need not be distinct nor in order (a file without pts gives 0 everywhere; the frames that
    // leave the threaded decoder after the last packet have no pts and also give 0), so the
    // nearest other stamp is looked for over the whole timeline, not only at the neighbours.
    const std::vector<double>& msec = timeline_->msec;
    stamp_tolerance_.assign(msec.size(), 0.0);
    for (int p = 0; p < static_cast<int>(msec.size()); ++p) {
        if (std::isfinite(msec[p])) {
            positions_by_stamp_.push_back(p);
        }
    }
    std::stable_sort(positions_by_stamp_.begin(), positions_by_stamp_.end(),
                     [&](int a, int b) { return msec[a] < msec[b]; });
    const int n = static_cast<int>(positions_by_stamp_.size());
    for (int i = 0; i < n; ++i) {
        const double stamp = msec[positions_by_stamp_[i]];
        double gap = std::numeric_limits<double>::infinity();
        if (i > 0) {
            gap = std::min(gap, stamp - msec[positions_by_stamp_[i - 1]]);
        }
        if (i + 1 < n) {
            gap = std::min(gap, msec[positions_by_stamp_[i + 1]] - stamp);
        }
        stamp_tolerance_[positions_by_stamp_[i]] = std::min(gap / 4, max_stamp_tolerance_msec);
    }
}

bool frame_reader::covered_by_timeline(int position) const {
    return timeline_ != nullptr && position < static_cast<int>(timeline_->msec.size());
}

bool frame_reader::reopen() {
    capture_.release();
    capture_ = open_video(path_);
    next_position_ = 0;
    return capture_.isOpened();
}

bool frame_reader::grab() {
    if (!capture_.grab()) {
        return false;
    }
    ++frames_decoded_;
    return true;
}

bool frame_reader::decode_forward_to(int position, cv::Mat& frame) {
    if (next_position_ < 0 || next_position_ > position) {
        if (!reopen()) {
            frame.release();
            return false;
        }
    }
    while (next_position_ < position) {
        if (!grab()) {
            decoded_end_ = next_position_;
            next_position_ = -1;
            frame.release();
            return false;
        }
        ++next_position_;
    }
    return read_next(frame);
}

// The position of the frame the capture last grabbed after seeking to `aim`, told by its time
// stamp; -1 when the stamp does not tell.
int frame_reader::landed_position(int aim) const {
    const double msec = capture_.get(cv::CAP_PROP_POS_MSEC);
    // The capture reports 0 for a frame it has no time stamp for, such as the frames its decoder
    // still holds at the end of the file: such a landing tells nothing.
    if (msec == 0) {
        return -1;
    }
    if (!covered_by_timeline(aim)) {
        // Without recorded stamps only a landing on the aim itself can be recognised, and only
        // where the frame rate is constant.
        if (!(fps_ > 0)) {
            return aim;  // nothing to check against
        }
        return std::fabs(msec - aim * 1000.0 / fps_) <= 500.0 / fps_ ? aim : -1;
    }
    const std::vector<double>& recorded = timeline_->msec;
    const auto next = std::lower_bound(positions_by_stamp_.begin(), positions_by_stamp_.end(), msec,
                                       [&](int p, double m) { return recorded[p] < m; });
    // Each tolerance is below half the distance to any other stamp, so at most one matches.
    if (next != positions_by_stamp_.end() &&
        std::fabs(recorded[*next] - msec) < stamp_tolerance_[*next]) {
        return *next;
    }
    if (next != positions_by_stamp_.begin() &&
        std::fabs(recorded[*(next - 1)] - msec) < stamp_tolerance_[*(next - 1)]) {
        return *(next - 1);
    }
    return -1;
}

// Key frames are learnt from a demux-only capture, which reads packets without decoding them:
// about 20 ms for 3000 720p H.264 frames, against several seconds to decode them. Packets come
// in decode order, so the index of a key packet is the number of frames decoded before it. In a
// closed GOP that is its position; in an open GOP (MPEG-2) the few frames shown before the key
// frame are decoded after it, so the index is a little below the position. The list only steers
// the choice between seeking and decoding forward, and a wrong entry costs time, not exactness.
void frame_reader::learn_key_frames() {
    key_frames_learnt_ = true;
    cv::VideoCapture packets(path_, cv::CAP_FFMPEG, {cv::CAP_PROP_FORMAT, -1});
    if (!packets.isOpened()) {
        return;
    }
    for (int index = 0; packets.grab(); ++index) {
        if (packets.get(cv::CAP_PROP_LRF_HAS_KEY_FRAME) != 0) {
            key_frames_.push_back(index);
        }
    }
}

// A seek to `aim` decodes from the last key frame at or before aim - seek_backoff, so it saves
// work only when that key frame lies well after `start`, the position a forward decode would
// begin at. Near reads decide without the key frames, so short videos never pay for learning.
bool frame_reader::seek_pays(int start, int aim) {
    if (aim - start <= seek_backoff + seek_overhead) {
        return false;
    }
    if (!key_frames_learnt_) {
        learn_key_frames();
    }
    if (key_frames_.empty()) {
        return aim - start > forward_decode_limit;
    }
    const auto key =
        std::upper_bound(key_frames_.begin(), key_frames_.end(), start + seek_overhead);
    return key != key_frames_.end() && *key <= aim - seek_backoff;
}

// Where to seek to for `position`, or -1 to decode forward from `start`. With a timeline the aim
// lies a little before the position, on a frame whose stamp tells it apart from every other; for
// a position whose own stamp does not, the landing is checked before it and decoded forward.
int frame_reader::seek_aim(int start, int position) {
    if (seeking_unreliable_) {
        return -1;
    }
    int aim = position;
    if (covered_by_timeline(position)) {
        aim = position - seek_margin;
        while (aim > start && !(stamp_tolerance_[aim] > 0)) {
            --aim;
        }
    }
    return aim > start && seek_pays(start, aim) ? aim : -1;
}

bool frame_reader::read_at(int position, cv::Mat& frame) {
    past_end_ = false;
    const bool found = seek_and_read(position, frame);
    past_end_ = !found;
    return found;
}

bool frame_reader::seek_and_read(int position, cv::Mat& frame) {
    if (!capture_.isOpened() || position < 0 || position >= decoded_end_) {
        frame.release();
        return false;
    }
    // A forward decode goes on from where the capture stands, or from a fresh capture at 0.
    const int start = next_position_ >= 0 && next_position_ <= position ? next_position_ : 0;
    const int aim = seek_aim(start, position);
    if (aim < 0) {
        return decode_forward_to(position, frame);
    }
    ++seeks_;
    capture_.set(cv::CAP_PROP_POS_FRAMES, aim);
    const bool grabbed = grab();
    const int landed = grabbed ? landed_position(aim) : -1;
    if (landed >= 0 && landed <= position) {
        next_position_ = landed + 1;
        if (landed < position) {
            return decode_forward_to(position, frame);
        }
        if (capture_.retrieve(frame)) {
            return true;
        }
    }
    if (!grabbed && aim >= frame_count_ && !covered_by_timeline(aim)) {
        decoded_end_ = std::min(decoded_end_, aim);
        next_position_ = -1;
        frame.release();
        return false;  // at or past the end: there is no frame
    }
    // Where the failed seek left the decoder is unknown, so start again from a fresh capture;
    // later reads then decode forward instead of seeking.
    seeking_unreliable_ = true;
    next_position_ = -1;
    return decode_forward_to(position, frame);
}

bool frame_reader::read_next(cv::Mat& frame) {
    // Nothing follows a position that holds no frame.
    if (past_end_) {
        frame.release();
        return false;
    }
    if (!capture_.isOpened() || !capture_.read(frame)) {
        past_end_ = true;
        if (next_position_ >= 0 && next_position_ < decoded_end_) {
            decoded_end_ = next_position_;
        }
        next_position_ = -1;
        frame.release();
        return false;
    }
    ++frames_decoded_;
    if (next_position_ >= 0) {
        ++next_position_;
    }
    return true;
}

#include "video/frame_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/task_pool.h"
#include "video/capture.h"

namespace {

// Without key packets in the timeline (a capture decoded it, or the container flags none),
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

}  // namespace

frame_reader::frame_reader(const video_source& video, int readers_beside)
    : video_(video),
      timeline_(video.timeline()),
      decoder_threads_(decoder_threads_per_reader(readers_beside)) {
    if (!(timeline_.libav && timeline_.first_gap < 0 &&
          timeline_.key_seek_stamps.size() == timeline_.key_packets.size() && open_decoder())) {
        decoder_.reset();
        open();
    }
    // A landing's stamp names a position only if no other recorded stamp lies near it. Stamps
    // need not be distinct nor in order (a file without pts gives 0 everywhere; the frames that
    // leave the threaded decoder after the last packet have no pts and also give 0), so the
    // nearest other stamp is looked for over the whole timeline, not only at the neighbours.
    const std::vector<double>& msec = timeline_.msec;
    const int covered = capture_positions();
    stamp_tolerance_.assign(static_cast<std::size_t>(covered), 0.0);
    for (int p = 0; p < covered; ++p) {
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
    // Pictures can be passed over only where each frame's stamp tells its position and the
    // stamps rise with the positions, so that a packet's stamp tells whether its frame shows
    // before the one sought.
    passes_over_ = decoder_ != nullptr && covered > 0;
    for (int p = 0; p < covered && passes_over_; ++p) {
        passes_over_ = stamp_tolerance_[p] > 0 && (p == 0 || msec[p] > msec[p - 1]);
    }
}

frame_reader::~frame_reader() = default;

bool frame_reader::is_opened() const {
    return decoder_ != nullptr ? decoder_->is_opened() : capture_.is_opened();
}

// Opens the capture on the file the video probed, and on no other: a changed file gives no
// frames, and the stage that reads them names the change.
void frame_reader::open() {
    capture_opened_ = true;
    if (video_.unchanged()) {
        capture_ = video_capture(video_.path());
    }
    if (!video_.unchanged()) {
        capture_.release();
    }
}

bool frame_reader::covered_by_timeline(int position) const {
    return position < capture_positions();
}

bool frame_reader::reopen() {
    capture_.release();
    open();
    next_position_ = 0;
    return capture_.is_opened();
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

// The position of a frame grabbed after a seek, told by its time stamp; -1 when the stamp does
// not tell.
int frame_reader::landed_position(double msec) const {
    // The capture reports 0 for a frame it has no time stamp for, such as the frames its decoder
    // still holds at the end of the file: such a landing tells nothing.
    if (msec == 0) {
        return -1;
    }
    const std::vector<double>& recorded = timeline_.msec;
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

// A seek to `aim` decodes from the last key frame at or before aim - seek_backoff, so it saves
// work only when that key frame lies well after `start`, the position a forward decode would
// begin at. The key packets' indices in decode order are their positions in a closed GOP and a
// little below them in an open one (MPEG-2): a wrong entry costs time, not exactness.
bool frame_reader::seek_pays(int start, int aim) const {
    if (aim - start <= seek_backoff + seek_overhead) {
        return false;
    }
    const std::vector<int>& keys = timeline_.key_packets;
    if (keys.empty()) {
        return aim - start > forward_decode_limit;
    }
    const auto key = std::upper_bound(keys.begin(), keys.end(), start + seek_overhead);
    return key != keys.end() && *key <= aim - seek_backoff;
}

// Where to seek to for `position`, or -1 to decode forward from `start`. The aim lies a little
// before the position, on a frame whose stamp tells it apart from every other; for a position
// whose own stamp does not, the landing is checked before it and decoded forward. Past the
// timeline no stamp can tell a landing, so only a forward decode is exact there.
int frame_reader::seek_aim(int start, int position) {
    if (seeking_unreliable_ || !covered_by_timeline(position)) {
        return -1;
    }
    int aim = position - seek_margin;
    while (aim > start && !(stamp_tolerance_[aim] > 0)) {
        --aim;
    }
    return aim > start && seek_pays(start, aim) ? aim : -1;
}

int frame_reader::capture_positions() const {
    return timeline_.first_gap >= 0 ? timeline_.first_gap : static_cast<int>(timeline_.msec.size());
}

bool frame_reader::in_damaged_stretch(int position) const {
    return timeline_.first_gap >= 0 && position >= timeline_.first_gap &&
           position < timeline_.reached;
}

// Decodes forward as the sequential stream did, so every frame lies where the timeline has it.
bool frame_reader::read_after_damage(int position, cv::Mat& frame) {
    frame.release();
    if (stream_ == nullptr || stream_->position() >= position) {
        stream_.reset();
        if (!video_.unchanged()) {
            return false;
        }
        stream_ = std::make_unique<frame_stream>(video_.path(), decoder_threads_);
    }
    while (stream_->position() < position) {
        if (!stream_->grab()) {
            if (stream_->ended() || stream_->next_position() > timeline_.reached) {
                return false;
            }
            continue;
        }
        ++frames_decoded_;
    }
    stream_frame decoded;
    cv::Mat bgr;
    if (stream_->position() != position || !stream_->retrieve(decoded) || !to_bgr(decoded, bgr)) {
        return false;
    }
    frame = bgr.clone();
    stream_read_position_ = position;
    return true;
}

// The reader's decoder runs on its share of the processors, as readers_at_once counts it.
bool frame_reader::open_decoder() {
    decoder_next_ = -1;
    picture_ = decoded_frame();
    if (!video_.unchanged()) {
        return false;
    }
    decoder_ = std::make_unique<frame_decoder>(video_.path(), decoder_threads_);
    if (!video_.unchanged() || !decoder_->is_opened() || !decoder_->matches_opencv()) {
        return false;
    }
    decoder_next_ = 0;
    return true;
}

bool frame_reader::decoder_grab(bool counted) {
    if (!decoder_->grab(picture_)) {
        return false;
    }
    frames_decoded_ += counted ? 1 : 0;
    return true;
}

// Seeks to the last key packet at or before `position` that lies after `start`, and where the
// first frame's stamp shows a landing after the position (or none), to the key packets before
// it, as OpenCV backs off. True when the decoder stands at a known position after `start` and
// not after `position`; then it decodes on to `aim` uncounted, as a capture's seek does.
bool frame_reader::decoder_seek(int start, int aim, int position) {
    constexpr int tries = 3;
    const std::vector<int>& keys = timeline_.key_packets;
    auto key = std::upper_bound(keys.begin(), keys.end(), position);
    for (int attempt = 0; attempt < tries && key != keys.begin(); ++attempt) {
        --key;
        if (*key <= start) {
            break;
        }
        if (!decoder_->matches_opencv()) {
            open_decoder();  // a damaged picture after the last seek ended that decoder
        }
        const std::int64_t stamp =
            timeline_.key_seek_stamps[static_cast<std::size_t>(key - keys.begin())];
        decoder_next_ = -1;
        pass_over_before(position);
        if (!decoder_->seek(stamp) || !decoder_grab(false)) {
            return false;
        }
        const int landed = landed_position(picture_.frame_msec());
        if (landed > start && landed <= position) {
            decoder_->renumber(landed + 1);
            decoder_next_ = landed + 1;
            return decoder_decode_to(std::min(aim - 1, position), position, false);
        }
        if (landed >= 0 && landed <= start) {
            return false;  // far before: decoding on from start costs less
        }
    }
    return false;
}

// Sets the decoder up for a read of `target` before it decodes any packet for it: a packet sent
// for an earlier read may still hold a picture that this one needs. True when the reads towards
// the target pass over pictures (see decoder_decode_to).
bool frame_reader::pass_over_before(int target) {
    const bool passing = passes_over_ && covered_by_timeline(target);
    decoder_->pass_over_unreferenced_before(
        passing ? timeline_.msec[static_cast<std::size_t>(target)] - stamp_tolerance_[target]
                : -std::numeric_limits<double>::infinity());
    return passing;
}

// Grabs up to and including the frame at `last`, on the way to `target`. Where the stamps tell
// every position, the pictures before the target that no other refers to are passed over, and
// each frame is placed by its stamp; a frame that does not lie where the count expects loses
// track (lost_track_).
bool frame_reader::decoder_decode_to(int last, int target, bool counted) {
    const bool passing = pass_over_before(target);
    const std::vector<double>& msec = timeline_.msec;
    while (decoder_next_ <= last) {
        if (!decoder_grab(counted)) {
            decoder_next_ = -1;
            return false;
        }
        if (!passing) {
            ++decoder_next_;
            continue;
        }
        const double stamp = picture_.frame_msec();
        const int at = stamp == msec[static_cast<std::size_t>(decoder_next_)]
                           ? decoder_next_
                           : landed_position(stamp);
        if (at < decoder_next_ || at > target) {
            lost_track_ = true;
            decoder_next_ = -1;
            return false;
        }
        decoder_next_ = at + 1;
        decoder_->renumber(decoder_next_);
    }
    return true;
}

// As the capture's read, on the libav decoder.
bool frame_reader::decoder_read(int position, cv::Mat& frame) {
    frame.release();
    if (decoder_next_ != position + 1 || picture_.empty()) {
        const int start = decoder_next_ >= 0 && decoder_next_ <= position ? decoder_next_ : 0;
        const int aim = seek_aim(start, position);
        const bool sought = aim >= 0;
        // The stamps did not lead to the position: from here on every picture is decoded.
        const auto decoding_all = [&] {
            lost_track_ = false;
            passes_over_ = false;
            return decoder_read(position, frame);
        };
        if (sought) {
            ++seeks_;
            if (!decoder_seek(start, aim, position)) {
                if (lost_track_) {
                    return decoding_all();
                }
                // Where the seeks left the decoder tells nothing: later reads decode forward.
                seeking_unreliable_ = true;
                decoder_next_ = -1;
            }
        }
        if ((decoder_next_ < 0 || decoder_next_ > position + 1) && !open_decoder()) {
            return false;
        }
        if (!decoder_decode_to(position, position, true)) {
            if (lost_track_) {
                return decoding_all();
            }
            if (!sought) {
                return false;
            }
            // A picture after the seek's key frame that only the sequential decode gives
            // right: from here on the reader decodes forward from the first frame.
            seeking_unreliable_ = true;
            return decoder_read(position, frame);
        }
    }
    cv::Mat bgr;
    if (!to_bgr(picture_, bgr)) {
        return false;
    }
    frame = bgr.clone();
    decoder_read_position_ = position;
    return true;
}

bool frame_reader::read_at(int position, cv::Mat& frame) {
    past_end_ = false;
    const bool found = seek_and_read(position, frame);
    past_end_ = !found;
    return found;
}

bool frame_reader::seek_and_read(int position, cv::Mat& frame) {
    stream_read_position_ = -1;
    decoder_read_position_ = -1;
    if (decoder_ != nullptr) {
        if (position < 0) {
            frame.release();
            return false;
        }
        // Past the timeline the decoder reads on forward; only where it no longer gives the
        // capture's frames does the capture take over there.
        const bool found = decoder_read(position, frame);
        if (found || position < timeline_.reached || decoder_->matches_opencv()) {
            return found;
        }
        if (!capture_opened_) {
            open();
        }
    }
    if (in_damaged_stretch(position)) {
        return read_after_damage(position, frame);
    }
    if (timeline_.first_gap >= 0 && position >= timeline_.reached) {
        frame.release();
        return false;  // the decode found nothing there
    }
    if (!capture_.is_opened() || position < 0 || position >= decoded_end_) {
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
    capture_.set(capture_property::pos_frames, aim);
    const bool grabbed = grab();
    const int landed = grabbed ? landed_position(capture_.get(capture_property::pos_msec)) : -1;
    if (landed >= 0 && landed <= position) {
        next_position_ = landed + 1;
        if (landed < position) {
            return decode_forward_to(position, frame);
        }
        if (capture_.retrieve(frame)) {
            return true;
        }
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
    if (stream_read_position_ >= 0) {
        return read_at(stream_read_position_ + 1, frame);
    }
    if (decoder_read_position_ >= 0) {
        return read_at(decoder_read_position_ + 1, frame);
    }
    if (decoder_ != nullptr && !capture_opened_) {
        return read_at(std::max(decoder_next_, 0), frame);
    }
    if (!capture_.read(frame)) {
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

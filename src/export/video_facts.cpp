#include "export/video_facts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "export/results.h"
#include "video/container.h"
#include "video/frame_reader.h"
#include "video/video_source.h"

namespace {

// A container clock of whole milliseconds puts a frame up to half a millisecond off the exact
// ratio; a stamp further off than this is a real gap or a change of rate.
constexpr double grid_tolerance_seconds = 0.001;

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

// The video the facts were read from, probed once for every later read of the export.
std::shared_ptr<const video_source> source_of(const std::string& path, const video_facts& facts) {
    return facts.source != nullptr ? facts.source : std::make_shared<const video_source>(path);
}

}  // namespace

double video_facts::stamp_seconds(long long position) const {
    const long long last = std::min(position, static_cast<long long>(frame_msec.size()) - 1);
    // A position that did not decode has no stamp: the rate's grid there.
    if (std::isnan(frame_msec[static_cast<std::size_t>(last)]) || std::isnan(frame_msec.front())) {
        return static_cast<double>(position) * static_cast<double>(rate.den) /
               static_cast<double>(rate.num);
    }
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
    auto source = std::make_shared<const video_source>(path);
    if (!source->refusal().empty()) {
        throw video_error(source->refusal());
    }
    video_facts facts;
    container_facts container;
    const bool rational = read_container_facts(path, container) && container.rate_num > 0 &&
                          container.rate_den > 0 &&
                          usable_frame_rate(static_cast<double>(container.rate_num) /
                                            static_cast<double>(container.rate_den));
    facts.rate = rational ? frame_rate{container.rate_num, container.rate_den}
                          : nearest_ratio(source->fps());
    facts.has_audio = container.has_audio;
    facts.has_subtitles = container.has_subtitles;
    facts.start_timecode = container.start_timecode;
    facts.frame_count = source->frame_count();
    facts.width = source->width();
    facts.height = source->height();
    facts.source = std::move(source);
    return facts;
}

void read_frame_stamps(const std::string& path, video_facts& facts) {
    const std::shared_ptr<const video_source> source = source_of(path, facts);
    const std::vector<double>& decoded = source->timeline().msec;
    std::vector<double>& msec = facts.frame_msec;
    msec.assign(decoded.begin(), decoded.begin() + std::min<std::ptrdiff_t>(
                                                       static_cast<std::ptrdiff_t>(decoded.size()),
                                                       facts.frame_count));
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

std::vector<key_frame> read_key_frames(const std::string& path, const video_facts& facts) {
    std::vector<int> positions;
    std::vector<int> packets;
    key_frames_of(*source_of(path, facts), positions, packets);
    std::vector<key_frame> keys;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        keys.push_back({positions[k], packets[k]});
    }
    return keys;
}

int count_video_frames(const std::string& path) { return count_video_packets(path); }

bool read_exact_frames(const std::string& path,
                       const video_facts& facts,
                       const std::vector<int>& positions,
                       const std::function<bool(std::size_t, const cv::Mat&)>& on_frame) {
    // The reader works from the video's timeline, so every frame is the one a sequential decode
    // gives at its position, also after a gap in the time stamps.
    const std::shared_ptr<const video_source> source = source_of(path, facts);
    frame_reader reader(*source);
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

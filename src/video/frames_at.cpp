#include "video/frames_at.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "common/task_pool.h"
#include "video/frame_reader.h"

namespace {

// A positioned read gains little from its decoder's frame threads: each frame waits for the one it
// refers to, and every seek empties them. So a pass spreads over readers first, the processors
// shared among them. More than three were slower: with fewer threads each, the longest approach
// takes longer.
constexpr int max_readers = 3;

// Pieces per reader: enough for the readers to even out, few enough that a reader mostly decodes
// on into the next key frame's positions instead of seeking.
constexpr std::size_t pieces_per_reader = 8;

// Where `positions` split into pieces that readers can take apart: only before a position whose
// decode starts from a later key frame than the one before it, so that no two readers decode the
// same approach, and at most about pieces_per_reader per reader. Where the libav decoder did not
// give every frame, the key frames recorded need not be all there are, so into `readers` runs of
// equal length. The last entry is the end.
std::vector<std::size_t> piece_starts(const video_source& video,
                                      const std::vector<int>& positions,
                                      std::size_t readers) {
    const std::size_t count = positions.size();
    const video_timeline& timeline = video.timeline();
    const std::vector<int>& keys = timeline.key_frames;
    std::vector<std::size_t> starts;
    if (!timeline.libav || keys.empty()) {
        for (std::size_t part = 0; part < readers; ++part) {
            starts.push_back(count * part / readers);
        }
    } else {
        const auto key_of = [&](int position) {
            return std::upper_bound(keys.begin(), keys.end(), position) - keys.begin();
        };
        const std::size_t least = count / (readers * pieces_per_reader);
        starts.push_back(0);
        for (std::size_t i = 1; i < count; ++i) {
            if (i - starts.back() >= least && key_of(positions[i]) != key_of(positions[i - 1])) {
                starts.push_back(i);
            }
        }
    }
    starts.push_back(count);
    return starts;
}

}  // namespace

int pass_readers(int cpus) { return std::clamp(cpus, 1, max_readers); }

int pass_readers(const video_source& video) {
    return readers_at_once(video, pass_readers(usable_cpus()));
}

void frames_at(const video_source& video,
               const std::vector<int>& positions,
               int readers,
               const std::function<void(std::size_t, cv::Mat)>& take) {
    const std::size_t count = positions.size();
    if (count == 0) {
        return;
    }
    const std::size_t wanted =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(readers, 1)), 1, count);
    const std::vector<std::size_t> starts = piece_starts(video, positions, wanted);
    const std::size_t pieces = starts.size() - 1;
    const std::size_t parts = std::min(wanted, pieces);
    std::mutex taking;
    // Each reader takes the next piece as it comes free, so its positions still increase.
    std::atomic<std::size_t> next_piece{0};
    const auto read_pieces = [&] {
        frame_reader reader(video, static_cast<int>(parts));
        cv::Mat last;
        for (std::size_t piece = next_piece++; piece < pieces; piece = next_piece++) {
            for (std::size_t i = starts[piece]; i < starts[piece + 1]; ++i) {
                if (i == starts[piece] || positions[i] != positions[i - 1]) {
                    // A new buffer per position, as the one handed over may still be in use.
                    cv::Mat frame;
                    if (!reader.read_at(positions[i], frame)) {
                        frame.release();
                    }
                    last = frame;
                }
                const std::lock_guard<std::mutex> one_at_a_time(taking);
                take(i, last);
            }
        }
    };
    task_pool pool(parts > 1 ? static_cast<int>(parts) : 0);
    std::vector<std::future<void>> done;
    for (std::size_t part = 0; part < parts; ++part) {
        done.push_back(pool.submit(read_pieces));
    }
    for (std::future<void>& part : done) {
        part.get();
    }
    release_freed_memory();
}

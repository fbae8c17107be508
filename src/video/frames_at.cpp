#include "video/frames_at.h"

#include <algorithm>
#include <future>
#include <mutex>

#include "common/task_pool.h"
#include "video/frame_reader.h"

namespace {

// Every capture decodes on several threads of its own; a few captures in parallel keep a machine
// busy without crowding it.
constexpr int cpus_per_reader = 4;
constexpr int max_readers = 4;

}  // namespace

int pass_readers(int cpus) { return std::clamp(cpus / cpus_per_reader, 1, max_readers); }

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
    const std::size_t parts =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(readers, 1)), 1, count);
    std::mutex taking;
    const auto read_part = [&](std::size_t part) {
        frame_reader reader(video, static_cast<int>(parts));
        cv::Mat last;
        for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
            if (i == count * part / parts || positions[i] != positions[i - 1]) {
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
    };
    task_pool pool(parts > 1 ? static_cast<int>(parts) : 0);
    std::vector<std::future<void>> done;
    for (std::size_t part = 0; part < parts; ++part) {
        done.push_back(pool.submit([&read_part, part] { read_part(part); }));
    }
    for (std::future<void>& part : done) {
        part.get();
    }
    release_freed_memory();
}

/*
 * Runs image writing and other per-frame work on a pool, holding the caller back when too much is
 * queued. Every task goes through run, which first makes room by waiting for the oldest tasks and
 * then records the new one's future and byte size. Image tasks also fill in a record kept for the
 * writer's lifetime, which is read only after waiting for them. The queues have no lock, so one
 * thread must make all the calls.
 */
#include "keyframes/image_writer.h"

#include <algorithm>
#include <utility>

#include "common/output_file.h"
#include "video/memory_budgets.h"

namespace {

// The frames queued at once: enough to keep every pool thread busy while the reading thread
// decodes on, and never more than images_in_flight_bytes of them, whatever the frame size.
constexpr int frames_per_thread = 2;

double bytes_of(const cv::Mat& frame) {
    return static_cast<double>(frame.total() * frame.elemSize());
}

}  // namespace

image_writer::image_writer() : pool_(usable_cpus(), pool_priority::behind_decoder) {}

void image_writer::make_room(const cv::Mat& frame) {
    const std::size_t most =
        static_cast<std::size_t>(std::max(pool_.size(), 1) * frames_per_thread);
    // With 4 threads, at most 8 tasks are queued. Once the queue is empty the loop ends, so a
    // single frame over the byte limit is still accepted instead of waiting forever.
    while (!in_flight_.empty() && (in_flight_.size() >= most ||
                                   bytes_in_flight_ + bytes_of(frame) > images_in_flight_bytes)) {
        in_flight_.front().first.get();
        bytes_in_flight_ -= in_flight_.front().second;
        in_flight_.pop_front();
    }
}

void image_writer::run(cv::Mat frame, std::function<void(const cv::Mat&)> task) {
    make_room(frame);
    // Measured before the frame is moved into the task, which leaves this one empty. Copies of a
    // cv::Mat share pixels, so the caller must not alter them until the task has run.
    const double bytes = bytes_of(frame);
    bytes_in_flight_ += bytes;
    in_flight_.emplace_back(
        pool_.submit([task = std::move(task), frame = std::move(frame)] { task(frame); }), bytes);
}

void image_writer::write(std::string path, cv::Mat frame, std::size_t order) {
    images_.push_back(image{std::move(path), "", order, false});
    image& queued = images_.back();
    run(std::move(frame), [&queued](const cv::Mat& picture) {
        queued.written = write_image(queued.path, picture, queued.cause);
    });
}

void image_writer::write_encoded(std::string path,
                                 const std::vector<uchar>& encoded,
                                 std::size_t order) {
    images_.push_back(image{std::move(path), "", order, false});
    image& queued = images_.back();
    // The empty frame adds no bytes, so only the task count limits these. The encoded bytes are
    // held by reference.
    run(cv::Mat(), [&queued, &encoded](const cv::Mat&) {
        queued.written = write_encoded_image(queued.path, encoded, queued.cause);
    });
}

void image_writer::wait() {
    while (!in_flight_.empty()) {
        in_flight_.front().first.get();
        in_flight_.pop_front();
    }
    // The loop pops entries without subtracting their sizes, so the total is reset here.
    bytes_in_flight_ = 0;
}

bool image_writer::first_failure(std::string& path, std::string& cause) {
    wait();
    const image* first = nullptr;
    for (const image& queued : images_) {
        // Compares order, not queue position, because callers may queue images out of rank. The
        // arguments stay untouched when nothing failed.
        if (!queued.written && (first == nullptr || queued.order < first->order)) {
            first = &queued;
        }
    }
    if (first == nullptr) {
        return false;
    }
    path = first->path;
    cause = first->cause;
    return true;
}

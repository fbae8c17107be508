// Keyframe images encoded and written on a pool while the calling thread reads the next frames.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/task_pool.h"

class image_writer {
   public:
    image_writer();
    image_writer(const image_writer&) = delete;
    image_writer& operator=(const image_writer&) = delete;

    // Queues the image at `path` (its extension names the format); waits first while the queued
    // frames hold too much memory. `order` ranks it for first_failure.
    void write(std::string path, cv::Mat frame, std::size_t order);

    // Queues the writing of an image already encoded, which must stay in place until written.
    void write_encoded(std::string path, const std::vector<uchar>& encoded, std::size_t order);

    // Queues other work on one frame under the same bound.
    void run(cv::Mat frame, std::function<void(const cv::Mat&)> task);

    // Waits for everything queued.
    void wait();

    // Waits for everything queued. The image of the lowest order that could not be written: its
    // path and cause; false when every one was.
    bool first_failure(std::string& path, std::string& cause);

   private:
    void make_room(const cv::Mat& frame);

    struct image {
        std::string path;
        std::string cause;
        std::size_t order;
        bool written = false;
    };
    std::deque<image> images_;  // a deque, so that the tasks' references stay valid
    task_pool pool_;
    std::deque<std::pair<std::future<void>, double>> in_flight_;  // with each task's frame bytes
    double bytes_in_flight_ = 0;
};

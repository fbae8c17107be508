#include "shots/seq_anal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>

#include "common/console.h"
#include "common/run_stop.h"
#include "common/task_pool.h"
#include "shots/frame_features.h"
#include "video/frame_stream.h"
#include "video/memory_budgets.h"

namespace {

constexpr double dissimilar_pair = 0.03;  // a pair below this arms the transient check
constexpr double alike_again = 0.05;      // the reference and the frame after next still match

// The histogram, keypoints and descriptors of one analysed frame.
struct frame_analysis {
    cv::Mat histogram;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Histogram, keypoints and descriptors of a frame, reusing the thread's images.
void analyse_frame(const cv::Mat& frame,
                   orb_features& detector,
                   cv::Mat& hsv,
                   cv::Mat& grey,
                   frame_analysis& analysis) {
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    hue_saturation_histogram(hsv, analysis.histogram);
    // RGB2GRAY on a BGR frame on purpose: the grey weights stay those the thresholds were tuned
    // with (0.299 on blue).
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    detect_keypoints(detector, grey, analysis.keypoints, analysis.descriptors);
}

// A pool thread's own detector and working images: the detector keeps its buffers between
// calls.
struct analysis_tools {
    orb_features detector;
    cv::Mat frame;
    cv::Mat reduced;
    cv::Mat hsv;
    cv::Mat grey;
};

analysis_tools& thread_tools() {
    thread_local analysis_tools tools;
    return tools;
}

// One decoded frame: analysed, then measured against the frame decoded before it.
struct frame_job {
    int position = 0;    // 0-based stream position
    bool first = false;  // the first decoded frame: analysed at its decoded size
    stream_frame frame;  // as decoded, until analysed
    frame_analysis analysis;
    std::shared_future<void> analysed;
    frame_similarity pair{};  // with the frame before, unless first
};

// Fields 0 to 4 of the pair of two analysed frames.
frame_similarity measure_pair(const frame_analysis& first, const frame_analysis& second) {
    std::vector<frame_similarity> pair(1);
    frame_similarity& p = pair[0];
    p.hist_correlation =
        static_cast<float>(cv::compareHist(first.histogram, second.histogram, cv::HISTCMP_CORREL));
    p.hist_affinity = static_cast<float>(
        1.0 - cv::compareHist(first.histogram, second.histogram, cv::HISTCMP_BHATTACHARYYA));
    perform_matching(first.keypoints, second.keypoints, first.descriptors, second.descriptors, pair,
                     0);
    const float a = std::fabs((p.hist_correlation + p.hist_affinity) / 2);
    p.combined_similarity = (p.match_fraction_first + p.match_fraction_second) / 2 * ((a * a) * a);
    return p;
}

// The pool's work for one frame: its analysis (reduced unless it is the first), then its pair
// with the frame before, once that one is analysed too.
void analyse_and_measure(frame_job& job,
                         std::promise<void>& analysed,
                         const std::shared_ptr<frame_job>& before,
                         bool resize,
                         double scale) {
    analysis_tools& tools = thread_tools();
    try {
        const bool converted = to_bgr(job.frame, tools.frame);
        job.frame = stream_frame();
        if (!converted) {
            throw std::runtime_error("a decoded frame could not be converted");
        }
        if (resize && !job.first) {
            scale_frame(tools.frame, tools.reduced, scale, scale);
            analyse_frame(tools.reduced, tools.detector, tools.hsv, tools.grey, job.analysis);
        } else {
            analyse_frame(tools.frame, tools.detector, tools.hsv, tools.grey, job.analysis);
        }
        analysed.set_value();
    } catch (...) {
        job.frame = stream_frame();
        analysed.set_exception(std::current_exception());
        throw;
    }
    if (before) {
        // Submitted earlier, so it is running or done: the wait is short.
        before->analysed.get();
        job.pair = measure_pair(before->analysis, job.analysis);
    }
}

// The pairs of [s, e), taken in decode order: the gaps that no decoded frame closes get zeros,
// and the transient check, which needs the pairs in order, runs here. The records grow with the
// frames taken, so a caller may leave them to the decode: those after the last frame decoded are
// then not made.
class pairs_in_order {
   public:
    pairs_in_order(int s, int e, std::vector<frame_similarity>& similarity)
        : e_(e), similarity_(similarity), next_pair_(s) {}

    // Takes the next decoded frame; `before` is the one decoded before it.
    void take(const frame_job& job, const frame_job* before, std::vector<int>& transient_pairs) {
        if (job.first) {
            // The pairs before the first decoded frame have no previous frame.
            zero_pairs(next_pair_, job.position - 1);
            next_pair_ = job.position;
            return;
        }
        zero_pairs(next_pair_, job.position - 2);
        grow_to(job.position);
        similarity_[static_cast<std::size_t>(job.position - 1)] = job.pair;
        if (armed_) {
            // One odd frame broke the similarity when the frame before it and the frame after it
            // are alike.
            const float again = check_similarity(reference_.descriptors, job.analysis.descriptors,
                                                 reference_.keypoints, job.analysis.keypoints,
                                                 reference_.histogram, job.analysis.histogram);
            if (static_cast<double>(again) > alike_again) {
                transient_pairs.push_back(job.position - 1);
            }
            armed_ = false;
        } else if (static_cast<double>(job.pair.combined_similarity) < dissimilar_pair) {
            before->analysis.histogram.copyTo(reference_.histogram);
            before->analysis.descriptors.copyTo(reference_.descriptors);
            reference_.keypoints = before->analysis.keypoints;
            armed_ = true;
        }
        next_pair_ = job.position;
    }

    // The pairs after the last frame taken, as far as the caller made them, have no measure.
    void finish() {
        zero_pairs(next_pair_, std::min(e_ - 2, static_cast<int>(similarity_.size()) - 1));
    }

   private:
    void zero_pairs(int first_pair, int last_pair) {
        last_pair = std::min(last_pair, e_ - 2);
        grow_to(last_pair + 1);
        for (int pair = first_pair; pair <= last_pair; ++pair) {
            similarity_[static_cast<std::size_t>(pair)] = frame_similarity{0, 0, 0, 0, 0};
        }
    }

    void grow_to(int pairs) {
        if (pairs > static_cast<int>(similarity_.size())) {
            similarity_.resize(static_cast<std::size_t>(pairs));
        }
    }

    const int e_;
    std::vector<frame_similarity>& similarity_;
    int next_pair_;  // pairs from here to e-2 are not final yet
    frame_analysis reference_;
    bool armed_ = false;
};

// Decoded frames waiting for the pool, as many as keep every pool thread busy, fewer for large
// frames so that memory stays bounded whatever the video's length.
int frames_in_flight(int pool_threads, const frame_stream& stream) {
    const double frame_bytes = std::max(3.0 * stream.frame_pixels(), 1.0);
    return static_cast<int>(
        std::clamp(frames_in_flight_bytes / frame_bytes, 2.0, 2.0 * pool_threads + 2));
}

// Every pool thread keeps a frame in BGR: with very large frames fewer threads suffice, as the
// decode is then the slower part by far.
int pool_threads(int threads, const frame_stream& stream) {
    const double frame_bytes = std::max(3.0 * stream.frame_pixels(), 1.0);
    return std::min(threads, static_cast<int>(std::max(pool_frame_bytes / frame_bytes, 2.0)));
}

// Analysing a frame takes about as much processor time as decoding it, so a pool of half the
// processors and one more keeps up with the decoder; more threads would only take time from the
// decoder's own.
int analysis_threads() { return usable_cpus() / 2 + 1; }

// OpenCV's own threads inside every pool thread would only oversubscribe the machine; the setting
// is process-wide and changes no result.
class opencv_threads_off {
   public:
    opencv_threads_off() : threads_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~opencv_threads_off() { cv::setNumThreads(threads_); }
    opencv_threads_off(const opencv_threads_off&) = delete;
    opencv_threads_off& operator=(const opencv_threads_off&) = delete;

   private:
    int threads_;
};

}  // namespace

working_scale decide_working_scale(double width) {
    if (width > max_analysed_width) {
        return {true, reduced_width / width};
    }
    return {false, 1.0};
}

void analyse_range(video_source& video,
                   int s,
                   int e,
                   bool resize,
                   double scale,
                   std::vector<frame_similarity>& similarity,
                   std::vector<int>& transient_pairs,
                   int threads) {
    const opencv_threads_off single_threaded_opencv;
    frame_stream stream(video.path(), usable_cpus());
    // The decoding thread takes the pairs in order; the pool's threads analyse and measure.
    task_pool pool(pool_threads(threads, stream), pool_priority::behind_decoder);
    const int window = frames_in_flight(pool.size(), stream);
    progress_stage progress("shots", e, "frames");
    pairs_in_order pairs(s, e, similarity);

    // Decode: the next frame; the stream records its time stamp.
    int position = 0;
    auto grab = [&] {
        stop_if_requested();
        progress.advance();
        const bool grabbed = stream.grab();
        ++position;
        return grabbed;
    };
    // Decode and discard up to the start: seeking is not frame-exact.
    while (position < s) {
        grab();
    }

    // Analyse and measure on the pool; take in order. What a frame's analysis threw fails the
    // run, here on the decoding thread.
    std::deque<std::pair<std::shared_ptr<frame_job>, std::future<void>>> in_flight;
    std::shared_ptr<frame_job> before;  // the last frame decoded
    std::shared_ptr<frame_job> taken;   // the last frame taken in order
    auto take_oldest = [&] {
        auto [job, measured] = std::move(in_flight.front());
        in_flight.pop_front();
        measured.get();
        pairs.take(*job, taken.get(), transient_pairs);
        taken = std::move(job);
    };
    auto oldest_done = [&] {
        return in_flight.front().second.wait_for(std::chrono::seconds(0)) ==
               std::future_status::ready;
    };
    // A position without a frame makes no job: the next decoded frame is compared with the last
    // one decoded. After a damaged stretch the stream places the next frame by its time stamp.
    while (position < e) {
        if (!grab()) {
            if (stream.ended()) {
                break;  // every later grab would find no frame either
            }
            continue;
        }
        const int frame_position = stream.position();
        if (frame_position >= e) {
            break;
        }
        position = std::max(position, frame_position + 1);
        auto job = std::make_shared<frame_job>();
        if (stream.retrieve(job->frame)) {
            job->position = frame_position;
            job->first = before == nullptr;
            auto analysed = std::make_shared<std::promise<void>>();
            job->analysed = analysed->get_future().share();
            std::future<void> measured = pool.submit([job, analysed, before, resize, scale] {
                analyse_and_measure(*job, *analysed, before, resize, scale);
            });
            in_flight.emplace_back(job, std::move(measured));
            before = std::move(job);
        }
        while (!in_flight.empty() &&
               (static_cast<int>(in_flight.size()) > window || oldest_done())) {
            take_oldest();
        }
    }
    while (!in_flight.empty()) {
        take_oldest();
    }
    pairs.finish();
    video.keep_timeline(stream.take_timeline());
}

void analyse_frame_pairs(video_source& video,
                         const working_scale& working,
                         std::vector<frame_similarity>& similarity,
                         std::vector<int>& transient_pairs) {
    analyse_range(video, 0, video.frame_count(), working.resize, working.scale, similarity,
                  transient_pairs, analysis_threads());
    release_freed_memory();
}

void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale) {
    video_source video(video_path);
    analyse_range(video, s, e, resize, scale, similarity, transient_pairs, analysis_threads());
}

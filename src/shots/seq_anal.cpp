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
#include "shots/good_matches.h"
#include "video/frame_stream.h"
#include "video/memory_budgets.h"

namespace {

constexpr double good_match_ratio = 0.8;
constexpr float good_match_ratio_f = 0.8f;
constexpr double dissimilar_pair = 0.03;  // a pair below this arms the transient check
constexpr double alike_again = 0.05;      // the reference and the frame after next still match

// The histogram, keypoints and descriptors of one analysed frame.
struct frame_analysis {
    cv::Mat histogram;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Good matches over the keypoints of one frame; above 1 (more matches than keypoints) means 0.
float match_fraction(int good, std::size_t keypoint_count) {
    const float fraction =
        keypoint_count == 0
            ? static_cast<float>(good)
            : static_cast<float>(static_cast<double>(good) / static_cast<double>(keypoint_count));
    return fraction > 1 ? 0.0f : fraction;
}

// The two match fractions of a pair of frames, the first frame being the query set.
template <typename Judge>
void match_fractions(const std::vector<cv::KeyPoint>& keypoints_first,
                     const std::vector<cv::KeyPoint>& keypoints_second,
                     const cv::Mat& descriptors_first,
                     const cv::Mat& descriptors_second,
                     Judge is_good,
                     float& fraction_first,
                     float& fraction_second) {
    // A frame without keypoints has a descriptor matrix without columns.
    if (descriptors_first.cols != descriptors_second.cols) {
        fraction_first = 0;
        fraction_second = 0;
        return;
    }
    // The exact fast count: the same two nearest distances as a brute-force knnMatch (k = 2).
    const int good = count_good_matches(descriptors_first, descriptors_second, is_good);
    fraction_first = match_fraction(good, keypoints_first.size());
    fraction_second = match_fraction(good, keypoints_second.size());
}

// Histogram, keypoints and descriptors of a frame, reusing the thread's images.
void analyse_frame(const cv::Mat& frame,
                   cv::ORB& detector,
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

// A pool thread's own detector and working images: OpenCV does not promise that one
// detector can serve two threads at once.
struct analysis_tools {
    cv::Ptr<cv::ORB> detector = create_orb_detector();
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
            analyse_frame(tools.reduced, *tools.detector, tools.hsv, tools.grey, job.analysis);
        } else {
            analyse_frame(tools.frame, *tools.detector, tools.hsv, tools.grey, job.analysis);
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

cv::Ptr<cv::ORB> create_orb_detector() {
    constexpr int max_features = 400;
    constexpr float pyramid_scale = 1.2f;
    constexpr int pyramid_levels = 8;
    constexpr int edge_threshold = 31;  // pixels left out at the borders, as large as the patch
    constexpr int first_level = 0;
    constexpr int points_per_descriptor_test = 2;  // WTA_K: plain binary tests
    constexpr int patch_size = 31;
    return cv::ORB::create(max_features, pyramid_scale, pyramid_levels, edge_threshold, first_level,
                           points_per_descriptor_test, cv::ORB::HARRIS_SCORE, patch_size);
}

void scale_frame(const cv::Mat& frame, cv::Mat& scaled, double fx, double fy) {
    // The size cv::resize itself computes from the factors.
    const cv::Size size(cv::saturate_cast<int>(frame.cols * fx),
                        cv::saturate_cast<int>(frame.rows * fy));
    if (frame.empty() || (size.width > 0 && size.height > 0)) {
        cv::resize(frame, scaled, cv::Size(), fx, fy, cv::INTER_LINEAR);
    } else {
        cv::resize(frame, scaled, cv::Size(std::max(size.width, 1), std::max(size.height, 1)), 0, 0,
                   cv::INTER_LINEAR);
    }
}

void detect_keypoints(cv::ORB& detector,
                      const cv::Mat& grey,
                      std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& descriptors) {
    if (grey.rows < 2 || grey.cols < 2) {
        keypoints.clear();
        descriptors.release();
        return;
    }
    detector.detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
}

void hue_saturation_histogram(const cv::Mat& hsv, cv::Mat& histogram) {
    const int channels[] = {0, 1};
    const int bins[] = {50, 60};
    // Channel 0 (hue, 0..179) gets the 0..256 range and channel 1 (saturation) the 0..180 one:
    // hue fills only 35 of its bins and saturations from 180 up are not counted. The thresholds
    // of the shot stage were tuned on these histograms.
    const float range_0[] = {0, 256};
    const float range_1[] = {0, 180};
    const float* ranges[] = {range_0, range_1};
    cv::calcHist(&hsv, 1, channels, cv::Mat(), histogram, 2, bins, ranges, true, false);
    cv::normalize(histogram, histogram, 0, 1, cv::NORM_MINMAX);
}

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
    task_pool pool(pool_threads(threads, stream));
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
                  transient_pairs, usable_cpus());
}

void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale) {
    video_source video(video_path);
    analyse_range(video, s, e, resize, scale, similarity, transient_pairs, usable_cpus());
}

void perform_matching(const std::vector<cv::KeyPoint>& keypoints_first,
                      const std::vector<cv::KeyPoint>& keypoints_second,
                      const cv::Mat& descriptors_first,
                      const cv::Mat& descriptors_second,
                      std::vector<frame_similarity>& similarity,
                      int pair) {
    frame_similarity& record = similarity[static_cast<std::size_t>(pair)];
    match_fractions(
        keypoints_first, keypoints_second, descriptors_first, descriptors_second,
        [](float nearer, float other) { return nearer <= good_match_ratio_f * other; },
        record.match_fraction_first, record.match_fraction_second);
}

float check_similarity(const cv::Mat& descriptors_reference,
                       const cv::Mat& descriptors_current,
                       const std::vector<cv::KeyPoint>& keypoints_reference,
                       const std::vector<cv::KeyPoint>& keypoints_current,
                       const cv::Mat& histogram_reference,
                       const cv::Mat& histogram_current) {
    const double correlation =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_CORREL);
    const double distance =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_BHATTACHARYYA);
    float fraction_reference = 0;
    float fraction_current = 0;
    // Here the ratio itself is formed in single precision and compared with the double 0.8, so
    // a ratio of exactly 4/5 is not good; two zero distances give no ratio and no good match.
    match_fractions(
        keypoints_reference, keypoints_current, descriptors_reference, descriptors_current,
        [](float nearer, float other) {
            return static_cast<double>(nearer / other) <= good_match_ratio;
        },
        fraction_reference, fraction_current);
    const double h = (1.0 - distance + correlation) / 2;
    const float fractions = (fraction_reference + fraction_current) / 2;
    return static_cast<float>(fractions * std::fabs(h * h * h));
}

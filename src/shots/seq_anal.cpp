#include "shots/seq_anal.h"

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "common/video.h"

namespace {

constexpr double good_match_ratio = 0.8;
constexpr float good_match_ratio_f = 0.8f;
constexpr double dissimilar_pair = 0.03;  // a pair below this arms the transient check
constexpr double alike_again = 0.05;      // the reference and the frame after next still match
constexpr int max_helpers = 6;            // about what one worker's decoder keeps busy on its own

// The histogram, keypoints and descriptors of one analysed frame.
struct frame_analysis {
    cv::Mat histogram;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Good matches between a query and a train descriptor set; `is_good` judges the two nearest
// distances of a query.
template <typename Judge>
int count_good_matches(cv::BFMatcher& matcher,
                       const cv::Mat& descriptors_query,
                       const cv::Mat& descriptors_train,
                       Judge is_good) {
    // knnMatch throws on an empty train set, and an empty query set has nothing to match.
    if (descriptors_query.empty() || descriptors_train.empty()) {
        return 0;
    }
    std::vector<std::vector<cv::DMatch>> matches;
    matcher.knnMatch(descriptors_query, descriptors_train, matches, 2);
    int good = 0;
    for (const std::vector<cv::DMatch>& nearest : matches) {
        // A train set of one descriptor gives a query only one neighbour: no ratio to judge.
        if (nearest.size() >= 2 && is_good(nearest[0].distance, nearest[1].distance)) {
            ++good;
        }
    }
    return good;
}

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
void match_fractions(cv::BFMatcher& matcher,
                     const std::vector<cv::KeyPoint>& keypoints_first,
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
    const int good = count_good_matches(matcher, descriptors_first, descriptors_second, is_good);
    fraction_first = match_fraction(good, keypoints_first.size());
    fraction_second = match_fraction(good, keypoints_second.size());
}

// Histogram, keypoints and descriptors of a frame, reusing the worker's images.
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
    detector.detectAndCompute(grey, cv::noArray(), analysis.keypoints, analysis.descriptors);
}

// Lowers the calling thread's priority by a nice increment. Linux keeps a nice value per thread,
// and the threads it starts later, the capture's decoder threads among them, inherit it.
void lower_priority(int increment) {
#ifdef __linux__
    if (increment <= 0) {
        return;
    }
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        // A failure only leaves the priority as it was.
        setpriority(PRIO_PROCESS, thread, std::min(current + increment, 19));
    }
#else
    (void)increment;
#endif
}

// A thread's own detector and working images: OpenCV does not promise that one detector can
// serve two threads at once.
struct analysis_tools {
    cv::Ptr<cv::ORB> detector = create_orb_detector();
    cv::Mat reduced;
    cv::Mat hsv;
    cv::Mat grey;
};

// One decodable frame of the range on its way through the worker.
struct frame_job {
    cv::Mat frame;           // as decoded
    bool frame_out = false;  // the frame buffer counts against the worker's limit
    int position = 0;        // 0-based stream position
    bool first = false;      // the range's first decodable frame: analysed at its decoded size
    bool analysed = false;
    bool measured = false;  // its pair with the decodable frame before it is filled
    bool failed = false;    // OpenCV or memory gave up on it: the range ends here
    frame_analysis analysis;
};

// One worker's range. A decoding thread reads the frames in order into a ring of jobs; the
// other threads analyse them, each job as soon as it is decoded, and measure every pair as soon as
// both of its frames are analysed. The transient check needs the pairs in decode order, so it
// takes each measured job in turn, on whichever thread finds the next one measured.
class range_worker {
   public:
    range_worker(int s,
                 int e,
                 std::vector<frame_similarity>& similarity,
                 bool resize,
                 double scale,
                 int slots,
                 int frames)
        : s_(s),
          e_(e),
          similarity_(similarity),
          resize_(resize),
          scale_(scale),
          ring_(static_cast<std::size_t>(slots)),
          max_frames_(frames),
          next_pair_(s) {
        spare_frames_.reserve(static_cast<std::size_t>(frames));
    }

    // Reads the range's frames into the ring; the decoding thread lends a hand when the ring is
    // full.
    void decode(const std::string& video_path, analysis_tools& tools) {
        try {
            cv::VideoCapture capture = open_video(video_path);
            // Decode and discard up to the range start: seeking is not frame-exact.
            bool reached = true;
            for (int position = 0; position < s_ && reached; ++position) {
                reached = capture.grab();
            }
            for (int position = s_; reached && position < e_; ++position) {
                frame_job* job = free_slot(tools);
                if (job == nullptr) {
                    break;
                }
                // An undecodable frame makes no job: the next decoded frame is compared with
                // the last one decoded, and the pairs in between stay zero.
                if (capture.read(job->frame) && !job->frame.empty()) {
                    publish(*job, position);
                } else {
                    release_frame(*job);
                }
            }
        } catch (...) {
            // The capture gave up: the range ends with the frames decoded so far.
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            decoding_done_ = true;
        }
        work_ready_.notify_all();
    }

    // Analyses and measures decoded jobs until none is left to claim.
    void help(analysis_tools& tools) {
        for (;;) {
            long job_index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_ready_.wait(
                    lock, [&] { return stopping_ || claimed_ < produced_ || decoding_done_; });
                if (stopping_ || claimed_ == produced_) {
                    return;
                }
                job_index = claimed_++;
            }
            process(job_index, tools);
        }
    }

    // Ends the work early; the pairs not taken yet stay zero.
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        analysed_.notify_all();
        slot_free_.notify_all();
    }

    // Once every thread is done: the pairs after the last frame taken have no measure.
    void zero_the_rest() { zero_pairs(next_pair_, e_ - 2); }

    const std::vector<int>& transient_pairs() const { return transient_pairs_; }

   private:
    frame_job& slot(long job_index) {
        return ring_[static_cast<std::size_t>(job_index) % ring_.size()];
    }

    // Waits until the next job's slot and a frame buffer are free; nullptr when the worker
    // stops. The job taken last keeps its slot: the next pair compares against it.
    frame_job* free_slot(analysis_tools& tools) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_) {
                return nullptr;
            }
            if (produced_ < taken_ - 1 + static_cast<long>(ring_.size()) &&
                frames_out_ < max_frames_) {
                frame_job& job = slot(produced_);
                if (!spare_frames_.empty()) {
                    job.frame = std::move(spare_frames_.back());
                    spare_frames_.pop_back();
                }
                job.frame_out = true;
                ++frames_out_;
                return &job;
            }
            // The helpers are behind: the decoder lends a hand rather than wait.
            if (claimed_ < produced_) {
                const long job_index = claimed_++;
                lock.unlock();
                process(job_index, tools);
                lock.lock();
                continue;
            }
            slot_free_.wait(lock);
        }
    }

    void publish(frame_job& job, int position) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job.position = position;
            job.first = produced_ == 0;
            job.analysed = false;
            job.measured = false;
            job.failed = false;
            ++produced_;
        }
        work_ready_.notify_one();
    }

    void process(long job_index, analysis_tools& tools) {
        frame_job& job = slot(job_index);
        bool ok = true;
        try {
            analyse(job, tools);
        } catch (...) {
            ok = false;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job.analysed = true;
            job.failed = !ok;
        }
        analysed_.notify_all();
        release_frame(job);
        if (ok && !job.first) {
            frame_job& before = slot(job_index - 1);
            bool usable = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                analysed_.wait(lock, [&] { return before.analysed || stopping_; });
                usable = before.analysed && !before.failed;
            }
            // When the frame before failed, the range ends there and this pair is not used.
            if (usable) {
                try {
                    measure(before, job);
                } catch (...) {
                    ok = false;
                }
            }
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job.measured = true;
            job.failed = !ok;
        }
        take_in_order();
    }

    void analyse(frame_job& job, analysis_tools& tools) {
        // The range's first frame is analysed at its decoded size, even when the others are
        // reduced.
        if (resize_ && !job.first) {
            cv::resize(job.frame, tools.reduced, cv::Size(), scale_, scale_, cv::INTER_LINEAR);
            release_frame(job);
            analyse_frame(tools.reduced, *tools.detector, tools.hsv, tools.grey, job.analysis);
        } else {
            analyse_frame(job.frame, *tools.detector, tools.hsv, tools.grey, job.analysis);
        }
    }

    // Hands a job's decoded frame back to the decoder once it is no longer needed; at most
    // max_frames_ frames are out at a time, as a full-size frame is the bulk of a job.
    void release_frame(frame_job& job) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (job.frame_out) {
                // The room was reserved up front, so this cannot throw.
                spare_frames_.push_back(std::move(job.frame));
                job.frame_out = false;
                --frames_out_;
            }
        }
        slot_free_.notify_one();
    }

    // Fields 0 to 4 of the pair whose second frame is `now`.
    void measure(const frame_job& before, const frame_job& now) {
        const int pair_index = now.position - 1;
        frame_similarity& pair = similarity_[static_cast<std::size_t>(pair_index)];
        const frame_analysis& first = before.analysis;
        const frame_analysis& second = now.analysis;
        pair.hist_correlation = static_cast<float>(
            cv::compareHist(first.histogram, second.histogram, cv::HISTCMP_CORREL));
        pair.hist_affinity = static_cast<float>(
            1.0 - cv::compareHist(first.histogram, second.histogram, cv::HISTCMP_BHATTACHARYYA));
        // The matcher is the worker's one: matching against a given train set clones it, so
        // helpers may match at the same time.
        perform_matching(matcher_, first.keypoints, second.keypoints, first.descriptors,
                         second.descriptors, similarity_, pair_index);
        const float a = std::fabs((pair.hist_correlation + pair.hist_affinity) / 2);
        pair.combined_similarity =
            (pair.match_fraction_first + pair.match_fraction_second) / 2 * ((a * a) * a);
    }

    // Runs the transient check over the measured jobs in decode order. One thread at a time
    // takes jobs; a thread that finds another taking leaves its job to it.
    void take_in_order() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taking_) {
            return;
        }
        taking_ = true;
        while (!stopping_ && taken_ < produced_ && slot(taken_).measured) {
            const long job_index = taken_;
            const bool failed = slot(job_index).failed;
            lock.unlock();
            const bool ok = !failed && take(job_index);
            lock.lock();
            if (!ok) {
                lock.unlock();
                stop();
                lock.lock();
                break;
            }
            ++taken_;
            slot_free_.notify_one();
        }
        taking_ = false;
    }

    bool take(long job_index) {
        try {
            const frame_job& job = slot(job_index);
            const int position = job.position;
            if (job.first) {
                // The pairs before the first decodable frame have no previous frame.
                zero_pairs(next_pair_, position - 1);
                next_pair_ = position;
                return true;
            }
            zero_pairs(next_pair_, position - 2);
            const frame_analysis& before = slot(job_index - 1).analysis;
            const frame_analysis& now = job.analysis;
            const frame_similarity& pair = similarity_[static_cast<std::size_t>(position - 1)];
            if (armed_) {
                // One odd frame broke the similarity when the frame before it and the frame
                // after it are alike.
                const float again =
                    check_similarity(reference_.descriptors, now.descriptors, reference_.keypoints,
                                     now.keypoints, reference_.histogram, now.histogram, matcher_);
                if (static_cast<double>(again) > alike_again) {
                    transient_pairs_.push_back(position - 1);
                }
                armed_ = false;
            } else if (static_cast<double>(pair.combined_similarity) < dissimilar_pair) {
                before.histogram.copyTo(reference_.histogram);
                before.descriptors.copyTo(reference_.descriptors);
                reference_.keypoints = before.keypoints;
                armed_ = true;
            }
            next_pair_ = position;
            return true;
        } catch (...) {
            return false;
        }
    }

    void zero_pairs(int first_pair, int last_pair) {
        for (int pair = first_pair; pair <= std::min(last_pair, e_ - 2); ++pair) {
            similarity_[static_cast<std::size_t>(pair)] = frame_similarity{0, 0, 0, 0, 0};
        }
    }

    const int s_;
    const int e_;
    std::vector<frame_similarity>& similarity_;
    const bool resize_;
    const double scale_;
    cv::BFMatcher matcher_ = create_matcher();
    std::vector<frame_job> ring_;
    const int max_frames_;
    std::vector<cv::Mat> spare_frames_;  // buffers for the decoder to fill again
    int frames_out_ = 0;                 // decoded frames not handed back yet

    std::mutex mutex_;
    std::condition_variable work_ready_;  // a job decoded, decoding done, or stopping
    std::condition_variable analysed_;    // a job analysed, or stopping
    std::condition_variable slot_free_;   // a job taken, or stopping
    long produced_ = 0;                   // jobs decoded, numbered from 0
    long claimed_ = 0;                    // jobs a thread has started to analyse
    long taken_ = 0;                      // jobs through the transient check
    bool decoding_done_ = false;
    bool stopping_ = false;
    bool taking_ = false;

    // Touched only by the thread taking jobs.
    int next_pair_;  // pairs from here to e-2 are not final yet
    frame_analysis reference_;
    bool armed_ = false;
    std::vector<int> transient_pairs_;
};

// Threads joined however the worker leaves.
class joined_threads {
   public:
    joined_threads() = default;
    joined_threads(const joined_threads&) = delete;
    joined_threads& operator=(const joined_threads&) = delete;
    ~joined_threads() { join(); }

    // Starts up to `count` threads running `body`; returns how many started.
    template <typename Body>
    int start(int count, Body body) {
        try {
            threads_.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                threads_.emplace_back(body);
            }
        } catch (const std::exception&) {
            // Out of threads or memory: fewer helpers only make the worker slower.
        }
        return static_cast<int>(threads_.size());
    }

    void join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        threads_.clear();
    }

   private:
    std::vector<std::thread> threads_;
};

}  // namespace

cv::Ptr<cv::ORB> create_orb_detector() {
    return cv::ORB::create(400, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31);
}

cv::BFMatcher create_matcher() { return cv::BFMatcher(cv::NORM_HAMMING, false); }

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

int analysis_helpers(int workers, int cores) {
    // Workers reach the end of their ranges at different times, so each may use every core that
    // no worker thread holds; one helper even without a spare core lets the last worker use the
    // cores the others leave.
    return std::clamp(cores - workers, 1, max_helpers);
}

void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              std::string video_path,
              bool resize,
              double scale) {
    // Inside the stage's parallel region the team is the set of workers sharing the machine.
    seq_anal(s, e, similarity, transient_pairs, video_path, resize, scale,
             analysis_helpers(omp_get_num_threads(), omp_get_num_procs()), /*yield=*/0);
}

void seq_anal(int s,
              int e,
              std::vector<frame_similarity>& similarity,
              std::vector<int>& transient_pairs,
              const std::string& video_path,
              bool resize,
              double scale,
              int helpers,
              int yield) {
    try {
        // Room for every helper's job, two frames decoded ahead and the frame last taken; without
        // helpers, one frame is decoded and analysed at a time.
        const int slots = helpers > 0 ? helpers + 3 : 2;
        // A reduced frame is let go once reduced, so a few full-size buffers serve all helpers.
        const int frames = resize ? std::min(slots, 4) : slots;
        range_worker worker(s, e, similarity, resize, scale, slots, frames);
        analysis_tools tools;
        joined_threads threads;
        threads.start(std::max(helpers, 0), [&worker, yield] {
            lower_priority(yield);
            std::unique_ptr<analysis_tools> own_tools;
            try {
                own_tools = std::make_unique<analysis_tools>();
            } catch (...) {
                // Without a detector of its own this helper leaves its share to the others.
                return;
            }
            try {
                worker.help(*own_tools);
            } catch (...) {
                // A job it claimed may never be finished: end the range rather than wait for it.
                worker.stop();
            }
        });
        // The decoder gets a thread of its own, as the calling thread's priority must stay: it
        // goes back to the runtime's pool.
        joined_threads decoder;
        const bool decoding_apart = decoder.start(1, [&worker, &video_path, yield] {
            lower_priority(yield);
            try {
                analysis_tools decoder_tools;
                worker.decode(video_path, decoder_tools);
            } catch (...) {
                worker.stop();
            }
        }) == 1;
        try {
            if (!decoding_apart) {
                worker.decode(video_path, tools);
            }
            worker.help(tools);
        } catch (...) {
            worker.stop();
        }
        decoder.join();
        threads.join();
        worker.zero_the_rest();
#pragma omp critical
        {
            try {
                const std::vector<int>& found = worker.transient_pairs();
                transient_pairs.insert(transient_pairs.end(), found.begin(), found.end());
            } catch (const std::exception&) {
                // Without memory for the list the drops count as cuts.
            }
        }
    } catch (const std::exception&) {
        // Nothing may leave a worker thread: without memory for its ring the range counts as
        // dissimilar.
        for (int pair = s; pair <= e - 2; ++pair) {
            similarity[static_cast<std::size_t>(pair)] = frame_similarity{0, 0, 0, 0, 0};
        }
    }
}

void perform_matching(cv::BFMatcher& matcher,
                      const std::vector<cv::KeyPoint>& keypoints_first,
                      const std::vector<cv::KeyPoint>& keypoints_second,
                      const cv::Mat& descriptors_first,
                      const cv::Mat& descriptors_second,
                      std::vector<frame_similarity>& similarity,
                      int pair) {
    frame_similarity& record = similarity[static_cast<std::size_t>(pair)];
    match_fractions(
        matcher, keypoints_first, keypoints_second, descriptors_first, descriptors_second,
        [](float nearer, float other) { return nearer <= good_match_ratio_f * other; },
        record.match_fraction_first, record.match_fraction_second);
}

float check_similarity(const cv::Mat& descriptors_reference,
                       const cv::Mat& descriptors_current,
                       const std::vector<cv::KeyPoint>& keypoints_reference,
                       const std::vector<cv::KeyPoint>& keypoints_current,
                       const cv::Mat& histogram_reference,
                       const cv::Mat& histogram_current,
                       cv::BFMatcher& matcher) {
    const double correlation =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_CORREL);
    const double distance =
        cv::compareHist(histogram_current, histogram_reference, cv::HISTCMP_BHATTACHARYYA);
    float fraction_reference = 0;
    float fraction_current = 0;
    // Here the ratio itself is formed in single precision and compared with the double 0.8, so
    // a ratio of exactly 4/5 is not good; two zero distances give no ratio and no good match.
    match_fractions(
        matcher, keypoints_reference, keypoints_current, descriptors_reference, descriptors_current,
        [](float nearer, float other) {
            return static_cast<double>(nearer / other) <= good_match_ratio;
        },
        fraction_reference, fraction_current);
    const double h = (1.0 - distance + correlation) / 2;
    const float fractions = (fraction_reference + fraction_current) / 2;
    return static_cast<float>(fractions * std::fabs(h * h * h));
}

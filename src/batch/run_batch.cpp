/*
 * Runs one task's share of a batch: each video goes through vseg and, when export options are set,
 * vseg-export, with several videos side by side in slots. run_batch picks the share, and
 * batch_runner::run loops in one thread: it fills free slots, collects ended programs, folds the
 * records into the summary, and sleeps until a signal or a timeout. prepare, start_step,
 * finish_step and finish_video carry a video through its slot in that order, and an early failure
 * goes straight to the end. The record written for each video lets a later batch skip it through
 * results_are_current.
 */
#include "batch/run_batch.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/batch_folder.h"
#include "common/console.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "common/process_run.h"
#include "common/task_pool.h"
#include "export/results.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

// Folding reads every record of the list, so a long list is not folded after each video: at
// most once a second, and never for more than a tenth of the time.
constexpr auto fold_interval = std::chrono::seconds(1);
constexpr int fold_share = 10;
// The longest sleep of the main loop, so the progress line, a due fold and the kill deadline are
// looked at even when no signal comes.
constexpr int poll_milliseconds = 250;
// A run that has not ended this long after SIGTERM is killed.
constexpr auto stop_grace = std::chrono::seconds(10);

// Size and modification time stand for a video's content when a later batch decides whether its
// results still hold. Both stay -1 when stat fails, and `error` then holds errno.
struct source_facts {
    long long size = -1;
    long long mtime_ns = -1;
    int error = 0;
};

source_facts facts_of(const std::string& path) {
    struct stat st;
    source_facts facts;
    if (stat(path.c_str(), &st) != 0) {
        facts.error = errno;
        return facts;
    }
    facts.size = static_cast<long long>(st.st_size);
    // Whole nanoseconds, so that comparing is exact: 2 s and 5 ns give 2000000005.
    facts.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return facts;
}

// Looks for the option as a word of its own. results_are_current then expects no scene files.
bool shots_only(const batch_settings& settings) {
    return std::find(settings.vseg_options.begin(), settings.vseg_options.end(), "--shots") !=
           settings.vseg_options.end();
}

// The last line the run wrote on standard error, from `offset` of the log on.
std::string cause_line(const std::string& log, long long offset) {
    std::ifstream in(log, std::ios::binary);
    // The log is shared by both programs of a video; starting at the offset keeps a line of vseg
    // from being given as the cause of a vseg-export failure. A log that cannot be opened yields
    // "".
    in.seekg(offset);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
        }
    }
    return last;
}

// lstat looks at the name itself, so a link counts even when its target is gone.
bool file_exists_here(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A missing log counts as empty, so cause_line would read it from the start.
long long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

std::string ending_of(const std::string& program, const process_end& end) {
    if (end.signal != 0) {
        return program + " was killed by signal " + std::to_string(end.signal) + " (" +
               strsignal(end.signal) + ")";
    }
    return program + " exited with status " + std::to_string(end.exit_status);
}

// What earlier runs left in the video's folder goes before a run, so that no image of an older run
// stays beside the new results: its files but the link, and the folders the tools make. Other
// folders are left alone: they may hold the videos of a source folder named like a video.
void clear_folder(const std::string& folder, const std::string& keep) {
    const auto made_by_the_tools = [](const std::string& name) {
        for (const char* suffix : {"_Shot_Keyframes", "_Scene_Keyframes", "_thumbnails"}) {
            const std::string end = suffix;
            // Strictly longer: "clip_thumbnails" matches, a folder named just "_thumbnails" does
            // not.
            if (name.size() > end.size() &&
                name.compare(name.size() - end.size(), end.size(), end) == 0) {
                return true;
            }
        }
        return false;
    };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code type_error;
        // A link to a folder is treated as a file and goes; remove_all deletes the link and leaves
        // its target alone.
        const bool is_folder = entry.is_directory(type_error) && !entry.is_symlink(type_error);
        if (name != keep && (!is_folder || made_by_the_tools(name))) {
            fs::remove_all(entry.path(), type_error);
        }
    }
}

// Makes `link` point at `target`; the cause when it cannot.
std::string place_link(const std::string& link, const std::string& target) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        // Anything but a link may be a user's own file, so it is reported and not replaced. A link
        // that already has the right target is kept; one with another target is removed first,
        // because symlink fails on an existing name.
        if (!S_ISLNK(st.st_mode)) {
            return link + ": exists and is no symbolic link";
        }
        std::error_code error;
        // The left side runs first and sets `error`, so the test after && sees the outcome of this
        // very call.
        if (fs::read_symlink(link, error).string() == target && !error) {
            return "";
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        return "cannot make the link " + link + ": " + std::strerror(errno);
    }
    return "";
}

// One place for a video being worked on. prepare fills it, start_step gives it a process for each
// step, and finish_video frees it by setting index back to -1; the rest keeps old values until the
// next prepare resets it.
struct running_video {
    int index = -1;         // in the list; -1: the slot is free
    int step = 0;           // 0 vseg, 1 vseg-export
    running_process child;  // pid 0 between its programs
    clock_type::time_point start;
    video_record record;
    // Size of the log just before the current program started.
    long long log_offset = 0;
};

// Holds references to the output path, settings, videos and tools, so these must outlive it. It
// serves one run: the counters, the stop signal and error_ are not reset. All its state is touched
// from one thread, so nothing is locked here.
class batch_runner {
   public:
    batch_runner(const std::string& out,
                 const batch_settings& settings,
                 const std::vector<batch_video>& videos,
                 const batch_tools& tools)
        : out_(out),
          settings_(settings),
          videos_(videos),
          tools_(tools),
          slots_(static_cast<std::size_t>(std::max(1, settings.jobs))),
          cpus_(usable_cpu_list()),
          environment_({"OMP_NUM_THREADS=" + settings.omp_threads, "VSEG_PROGRESS=0"}),
          show_progress_(progress_wanted()) {}

    int run(const std::vector<int>& share);

   private:
    void start_next();
    bool prepare(int index, running_video& slot);
    bool start_step(running_video& slot, std::size_t slot_number);
    void collect();
    void finish_step(running_video& slot, const process_end& end);
    void finish_video(running_video& slot, video_status status, const std::string& cause);
    void stop(int signal);
    void fold(bool now);
    void draw_progress(bool clear);
    std::vector<int> cpus_of(std::size_t slot_number) const;

    const std::string& out_;
    const batch_settings& settings_;
    const std::vector<batch_video>& videos_;
    const batch_tools& tools_;
    // Sized once in the constructor and not resized; references to slots and the index computed in
    // finish_step rely on that.
    std::vector<running_video> slots_;
    const std::vector<int> cpus_;
    const std::vector<std::string> environment_;  // the settings the runs get
    const bool show_progress_;
    // Indices into videos_ that have not been started yet.
    std::deque<int> queue_;
    int total_ = 0;
    // Counts failed and skipped videos too, but not those that a stop left unfinished.
    int finished_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
    // Set when the batch's own files or folders cannot be written. It stays set and decides the
    // exit status in run, ahead of failed videos.
    bool error_ = false;
    int stop_signal_ = 0;
    // Has a meaning only once stop_signal_ is nonzero.
    clock_type::time_point stop_deadline_;
    // True when a record has changed since the last fold that went through.
    bool dirty_ = false;
    clock_type::time_point next_fold_;
    clock_type::time_point started_ = clock_type::now();
    bool progress_shown_ = false;
};

std::vector<int> batch_runner::cpus_of(std::size_t slot_number) const {
    std::vector<int> cpus;
    const std::size_t count = cpus_.size();
    const std::size_t wanted = static_cast<std::size_t>(std::max(1, settings_.threads));
    // An empty list stands for no choice of processors: either none could be read, or one video
    // wants at least as many as there are, so there is nothing to divide.
    if (count == 0 || wanted >= count) {
        return cpus;
    }
    // Videos side by side run on processors of their own as far as there are enough.
    for (std::size_t k = 0; k < wanted; ++k) {
        // With 8 processors and 3 threads, slot 0 takes positions 0 to 2 and slot 1 takes 3 to 5.
        // Slot 2 takes 6, 7 and, wrapping round, 0, which it shares with slot 0.
        cpus.push_back(cpus_[(slot_number * wanted + k) % count]);
    }
    return cpus;
}

// Returns true when the slot is ready for start_step. On each false return the video has already
// been counted and the slot is free again, so start_next can go on to the next one. The steps are
// ordered so that results still current are kept before anything in the folder is removed.
bool batch_runner::prepare(int index, running_video& slot) {
    const batch_video& video = videos_[static_cast<std::size_t>(index)];
    const std::string folder = video_folder(out_, video);
    const std::string record_file = record_path(out_, video);
    slot = running_video{};
    slot.index = index;
    slot.start = clock_type::now();
    slot.record.batch = settings_.id;
    slot.record.source = video.source;
    slot.record.vseg_options = settings_.vseg_options;
    slot.record.export_options = settings_.export_options;
    // Counted here without finish_video, so no record is written; error_ makes the failure show in
    // the exit status.
    if (!make_folder(folder, /*parents=*/true)) {
        error_ = true;
        ++finished_;
        ++failed_;
        slot.index = -1;
        return false;
    }
    if (!settings_.force && results_are_current(out_, settings_, video)) {
        // The old record is kept with its figures and gets just the new batch id and status.
        // results_are_current accepts "skipped" like "done", so the video can be skipped again
        // next time.
        video_record record = read_record(record_file);
        record.batch = settings_.id;
        record.status = video_status::skipped;
        // The write stands left of || so that an earlier error cannot short-circuit it away. The
        // same order is used for the other error_ updates.
        error_ = !write_record(record_file, record) || error_;
        ++finished_;
        ++skipped_;
        dirty_ = true;
        slot.index = -1;
        return false;
    }
    const std::string source = source_path(settings_, video);
    // Taken before the run: if the source changes while it is processed, the record no longer
    // matches and the next batch does it again.
    const source_facts facts = facts_of(source);
    if (facts.error != 0) {
        finish_video(slot, video_status::failed, std::strerror(facts.error));
        return false;
    }
    slot.record.size = facts.size;
    slot.record.mtime_ns = facts.mtime_ns;
    const std::string link_name = file_name_of(video_link(out_, video));
    // A record shows that a batch has worked on this video before. Without one, nothing in the
    // folder is removed.
    if (file_exists_here(record_file)) {
        clear_folder(folder, link_name);
    }
    const std::string link_cause =
        place_link(video_link(out_, video), fs::absolute(source).lexically_normal().string());
    if (!link_cause.empty()) {
        finish_video(slot, video_status::failed, link_cause);
        return false;
    }
    slot.record.status = video_status::running;
    slot.record.host = running_host();
    slot.record.pid = static_cast<int>(getpid());
    if (!write_record(record_file, slot.record)) {
        error_ = true;
    }
    // The log holds the runs of this attempt only.
    std::ofstream(log_path(out_, video), std::ios::trunc);
    dirty_ = true;
    return true;
}

// Starts the program for slot.step. When that fails, finish_video has already recorded the failure
// and freed the slot, so callers may ignore the result.
bool batch_runner::start_step(running_video& slot, std::size_t slot_number) {
    const batch_video& video = videos_[static_cast<std::size_t>(slot.index)];
    const bool exporting = slot.step == 1;
    process_command command;
    command.arguments = {exporting ? tools_.vseg_export : tools_.vseg};
    const std::vector<std::string>& options =
        exporting ? settings_.export_options : settings_.vseg_options;
    command.arguments.insert(command.arguments.end(), options.begin(), options.end());
    // "./" keeps a name that begins with "-" from looking like an option, "--" too.
    command.arguments.push_back("--");
    command.arguments.push_back("./" + file_name_of(video_link(out_, video)));
    command.environment = environment_;
    command.folder = video_folder(out_, video);
    command.stdout_path = "/dev/null";
    command.stderr_path = log_path(out_, video);
    command.own_group = true;
    command.cpus = cpus_of(slot_number);
    // Must be read before the program starts, or its first lines could fall before the offset and
    // be lost to cause_line.
    slot.log_offset = size_of(command.stderr_path);
    slot.child = start_process(command);
    if (slot.child.pid == 0) {
        finish_video(
            slot, video_status::failed,
            "cannot run " + command.arguments[0] + ": " + std::strerror(slot.child.start_error));
        return false;
    }
    return true;
}

void batch_runner::start_next() {
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        running_video& slot = slots_[s];
        // A loop rather than a single try: skipped videos and those that fail at once leave the
        // slot free, and the next one is taken right away. After a stop signal no new video
        // begins.
        while (slot.index < 0 && !queue_.empty() && stop_signal_ == 0) {
            const int index = queue_.front();
            queue_.pop_front();
            if (prepare(index, slot)) {
                start_step(slot, s);
            }
        }
    }
}

// Ends a video in one of three ways: done, failed, or pending for one that a stop interrupted. The
// slot must still hold its index, which is needed for the paths and is cleared last.
void batch_runner::finish_video(running_video& slot,
                                video_status status,
                                const std::string& cause) {
    const batch_video& video = videos_[static_cast<std::size_t>(slot.index)];
    slot.record.status = status;
    slot.record.cause = cause;
    slot.record.wall_seconds =
        std::chrono::duration<double>(clock_type::now() - slot.start).count();
    if (status == video_status::done) {
        // A program that exits with 0 is not enough: its results must also be readable, and an
        // exception turns the video into a failed one.
        try {
            const export_results results = read_results(video_link(out_, video), /*stamps=*/false);
            slot.record.frames = results.video.frame_count;
            slot.record.fps = results.video.rate.value();
            slot.record.width = results.video.width;
            slot.record.height = results.video.height;
            slot.record.shots = static_cast<int>(results.shots.size());
            slot.record.scenes = results.has_scenes ? static_cast<int>(results.scenes.size()) : -1;
        } catch (const std::exception& e) {
            // The parameter is changed along with the record, because the tests below look at it
            // to count and report the failure.
            slot.record.status = status = video_status::failed;
            slot.record.cause = e.what();
        }
    }
    if (status == video_status::pending) {
        // Stopped before it finished: nothing of it counts, and the next run does it again.
        unlink(record_path(out_, video).c_str());
    } else {
        error_ = !write_record(record_path(out_, video), slot.record) || error_;
        ++finished_;
    }
    if (status == video_status::failed) {
        ++failed_;
        // The progress line is erased first, or the message would be written onto the end of it.
        draw_progress(/*clear=*/true);
        print_error(video.source + ": " + slot.record.cause);
    }
    dirty_ = true;
    slot.index = -1;
    slot.child = running_process{};
}

void batch_runner::finish_step(running_video& slot, const process_end& end) {
    slot.child = running_process{};
    // Processor time adds up over both programs, after a negative starting value is raised to 0;
    // peak memory is the larger of the two, as they do not run together.
    slot.record.cpu_seconds = std::max(0.0, slot.record.cpu_seconds) + end.cpu_seconds;
    slot.record.peak_kib = std::max(slot.record.peak_kib, end.peak_kib);
    slot.record.exit_status = end.exit_status;
    const bool exports_next = slot.step == 0 && !settings_.export_options.empty();
    // After a stop, a video still counts as done if its last program ended with 0. One that
    // failed, possibly because of the stop, or that still needs its export is left for the next
    // batch.
    if (stop_signal_ != 0 && (end.exit_status != 0 || exports_next)) {
        finish_video(slot, video_status::pending, "");
        return;
    }
    if (end.exit_status != 0) {
        const std::string program = slot.step == 0 ? "vseg" : "vseg-export";
        std::string cause = cause_line(
            log_path(out_, videos_[static_cast<std::size_t>(slot.index)]), slot.log_offset);
        // A program that exits with an error is reported by its own last line, if there is one.
        // After a signal that line may have nothing to do with the end, so the ending comes first:
        // "vseg was killed by signal 9 (Killed): " and then the line.
        if (cause.empty() || end.signal != 0) {
            cause = ending_of(program, end) + (cause.empty() ? "" : ": " + cause);
        }
        finish_video(slot, video_status::failed, cause);
        return;
    }
    if (exports_next) {
        slot.step = 1;
        // Gives the slot's index, so the export gets the same processors as vseg had. This holds
        // only for a slot that is an element of slots_.
        start_step(slot, static_cast<std::size_t>(&slot - slots_.data()));
        return;
    }
    finish_video(slot, video_status::done, "");
}

// Asks about each busy slot, because pending SIGCHLDs merge: two programs that end together may
// send one signal. finish_step may put the export into the same slot, which is then looked at on
// the next pass.
void batch_runner::collect() {
    for (running_video& slot : slots_) {
        process_end end;
        if (slot.index >= 0 && wait_process(slot.child, end, /*block=*/false)) {
            finish_step(slot, end);
        }
    }
}

void batch_runner::stop(int signal) {
    // The first signal fixes the exit status and the deadline. A later one sends SIGTERM again but
    // does not put off the kill.
    if (stop_signal_ == 0) {
        stop_signal_ = signal;
        stop_deadline_ = clock_type::now() + stop_grace;
    }
    for (const running_video& slot : slots_) {
        if (slot.index >= 0) {
            // SIGTERM whichever signal came in.
            signal_process(slot.child, SIGTERM);
        }
    }
}

void batch_runner::fold(bool now) {
    if (!dirty_ || (!now && clock_type::now() < next_fold_)) {
        return;
    }
    // Only the last fold waits for the lock: while another process folds, this one goes on
    // running videos and tries again later.
    const clock_type::time_point start = clock_type::now();
    bool ok = true;
    if (fold_summary(out_, settings_, videos_, /*wait=*/now, ok)) {
        // Cleared only when the fold went through; otherwise the change stays noted and a later
        // call tries again. No record of this process can change during the fold, since it runs in
        // the same thread.
        dirty_ = false;
    }
    error_ = !ok || error_;
    const clock_type::time_point end = clock_type::now();
    // Counted from the end of the fold: one that took 0.3 s is followed by a pause of at least 3
    // s, one of 0.02 s by the minimum of 1 s. An attempt that found the lock taken also sets the
    // pause.
    next_fold_ = end + std::max<clock_type::duration>(fold_interval, (end - start) * fold_share);
}

void batch_runner::draw_progress(bool clear) {
    if (!show_progress_) {
        return;
    }
    std::string text;
    if (!clear) {
        const double elapsed = std::chrono::duration<double>(clock_type::now() - started_).count();
        // Keeping off the last column stops terminals from wrapping the line.
        text = batch_progress_text(finished_, skipped_, failed_, total_, elapsed,
                                   progress_width() - 1);
    } else if (!progress_shown_) {
        return;
    }
    // "\r" goes back to the first column and "\033[K" erases what a longer earlier line left over.
    // With empty text that clears the line.
    text = "\r" + text + "\033[K";
    const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(ignored);
    progress_shown_ = !clear;
}

int batch_runner::run(const std::vector<int>& share) {
    queue_.assign(share.begin(), share.end());
    total_ = static_cast<int>(share.size());
    // Signals arrive through a descriptor, so that the loop below sees every one in order.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&handled, signal);
    }
    sigset_t previous;
    // Blocked before the first program starts, so that a SIGCHLD waits for the descriptor;
    // signalfd delivers only signals that are blocked.
    sigprocmask(SIG_BLOCK, &handled, &previous);
    // Non-blocking, so the loop that drains it below ends when no signal is left.
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        print_error(std::string("cannot watch signals: ") + std::strerror(errno));
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return batch_error_status;
    }
    // The first videos started show in the summary at once.
    next_fold_ = clock_type::now();
    for (;;) {
        start_next();
        collect();
        fold(/*now=*/false);
        // Worked out after collect, which may have freed the last slot. After a stop the queue may
        // still hold videos, but the loop waits for the busy slots before it ends.
        const bool busy = std::any_of(slots_.begin(), slots_.end(),
                                      [](const running_video& slot) { return slot.index >= 0; });
        if (!busy && (queue_.empty() || stop_signal_ != 0)) {
            break;
        }
        draw_progress(/*clear=*/false);
        pollfd ready{signals, POLLIN, 0};
        // The result is not needed: after a signal, a timeout or an interruption the read below
        // finds what there is.
        poll(&ready, 1, poll_milliseconds);
        signalfd_siginfo info;
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            // SIGCHLD needs no action of its own; it has ended the sleep, and collect does the
            // rest on the next pass.
            if (info.ssi_signo != SIGCHLD) {
                stop(static_cast<int>(info.ssi_signo));
            }
        }
        // Repeated on each pass after the deadline until collect has freed the slots.
        if (stop_signal_ != 0 && clock_type::now() > stop_deadline_) {
            for (const running_video& slot : slots_) {
                if (slot.index >= 0) {
                    signal_process(slot.child, SIGKILL);
                }
            }
        }
    }
    draw_progress(/*clear=*/true);
    // By now no slot is busy, so the summary gets the final state of this share, even if it has to
    // wait for another process.
    fold(/*now=*/true);
    close(signals);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // A stop outranks errors, and errors outrank failed videos. SIGINT, which is 2, gives 130.
    if (stop_signal_ != 0) {
        return 128 + stop_signal_;
    }
    if (error_) {
        return batch_error_status;
    }
    return failed_ > 0 ? batch_failed_status : 0;
}

}  // namespace

std::string batch_progress_text(
    int finished, int skipped, int failed, int total, double elapsed_seconds, int width) {
    std::string text = std::string(program_name()) + ": " + std::to_string(finished) + "/" +
                       std::to_string(total) + " videos";
    if (failed > 0) {
        text += ", " + std::to_string(failed) + " failed";
    }
    // Skipped videos take hardly any time and would make the estimate too low. With 4 of 10
    // finished, 1 of them skipped, after 60 s: 60 / 3 * 6 = 120 s left.
    const int run = finished - skipped;
    if (run > 0 && finished < total) {
        text += ", " + clock_text(elapsed_seconds / run * (total - finished)) + " left";
    }
    // A width of 0 or less means no limit.
    if (width > 0 && static_cast<int>(text.size()) > width) {
        text.resize(static_cast<std::size_t>(width));
    }
    return text;
}

// Checks whether a video can be skipped: finished before, with the same options in the same order,
// from a source with the same size and time, and with its result files still there. The files are
// looked for by name; their content is not read.
bool results_are_current(const std::string& out,
                         const batch_settings& settings,
                         const batch_video& video) {
    const video_record record = read_record(record_path(out, video));
    if ((record.status != video_status::done && record.status != video_status::skipped) ||
        record.vseg_options != settings.vseg_options ||
        record.export_options != settings.export_options) {
        return false;
    }
    const source_facts facts = facts_of(source_path(settings, video));
    if (facts.error != 0 || facts.size != record.size || facts.mtime_ns != record.mtime_ns) {
        return false;
    }
    const std::string base = cut_ext(video_link(out, video));
    std::vector<std::string> results = {base + "_shots.txt", base + "_shots.srt"};
    if (!shots_only(settings)) {
        results.push_back(base + "_scenes.txt");
        results.push_back(base + "_scenes.srt");
    }
    return std::all_of(results.begin(), results.end(), file_exists_here);
}

int run_batch(const std::string& out,
              const batch_settings& settings,
              const std::vector<batch_video>& videos,
              int task,
              const batch_tools& tools) {
    std::vector<int> share;
    for (int i = 0; i < static_cast<int>(videos.size()); ++i) {
        // Deals the videos out in turn: of 7 videos in 3 tasks, task 1 gets the indices 1 and 4.
        // Tasks count from 0, the shares do not overlap, and fewer than 1 task is treated as 1.
        // This depends on each task seeing the list in the same order.
        if (i % std::max(1, settings.tasks) == task) {
            share.push_back(i);
        }
    }
    batch_runner runner(out, settings, videos, tools);
    return runner.run(share);
}

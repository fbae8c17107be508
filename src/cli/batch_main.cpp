// vseg-batch: vseg, and vseg-export on request, over whole archives, on this machine or as a
// Slurm job array.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <opencv2/core/utils/logger.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_folder.h"
#include "batch/find_videos.h"
#include "batch/run_batch.h"
#include "batch/slurm_job.h"
#include "common/console.h"
#include "common/output_file.h"
#include "common/process_run.h"
#include "common/task_pool.h"
#include "video/container.h"

namespace {

// Threads beyond this gain a run little: the shot stage measures its pairs over at most four
// ranges, and any OpenMP team of four or more gives the same results.
constexpr int threads_worth_a_run = 4;
// Slurm's default MaxArraySize allows indices up to 1000.
constexpr int most_array_tasks = 1001;

// The text is not built from the code: the defaults 4 and 1001 repeat threads_worth_a_run and
// most_array_tasks, and the exit statuses repeat the constants of run_batch.h, so a change to one
// needs a change here.
const char usage_text[] =
    "Usage: vseg-batch [options] -o OUT (VIDEO | FOLDER | @LIST)...\n"
    "       vseg-batch --status OUT\n"
    "Runs vseg, and vseg-export on request, on every video given, each in a folder of its own\n"
    "under OUT that mirrors its relative path and holds a link to the video, so the sources\n"
    "stay untouched. Videos whose results are up to date are skipped. OUT/summary.csv and\n"
    "OUT/summary.json tell what became of every video.\n"
    "\n"
    "Inputs:\n"
    "  VIDEO                  a video, whatever its name; relative paths are kept under OUT\n"
    "  FOLDER                 every video below FOLDER, under its path relative to FOLDER\n"
    "  @LIST                  the inputs in the file LIST, one per line (@-: standard input)\n"
    "  --glob PATTERN         file names taken in folders (fnmatch, may be repeated); default:\n"
    "                         the usual video extensions (mp4, mkv, mov, avi, webm, mpg, ts, ...)\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT       the output folder (made when missing)\n"
    "  --trans_type           passed to vseg: the type of each transition\n"
    "  --kf_shot              passed to vseg: shot keyframes\n"
    "  --kf_scene             passed to vseg: scene keyframes\n"
    "  --shots                passed to vseg: shots only\n"
    "  -n, --kf_num N         passed to vseg\n"
    "  --export FORMATS       run vseg-export with these formats, separated by commas: csv,\n"
    "                         json, edl, chapters[=WHAT], vtt[=WHAT], otio, html, split[=WHAT],\n"
    "                         all\n"
    "  -j, --jobs N           videos at once; default: the processors this process may use\n"
    "                         divided by the threads (1 per array task with --slurm)\n"
    "  -t, --threads T        processors each run may use; default: 4, or fewer when there are\n"
    "                         fewer\n"
    "  --force                redo videos whose results are up to date\n"
    "  --status               print how far the batch in OUT is (also while it runs)\n"
    "  --task N               run task N of the batch in OUT, as the job script does\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Slurm:\n"
    "  --slurm                write the job array script OUT/vseg-batch.sbatch and submit it\n"
    "  --dry-run              with --slurm: write the script, do not submit it\n"
    "  --tasks N              array tasks sharing the videos; default: one per video, at most\n"
    "                         1001\n"
    "  --array-limit N        array tasks running at once; default: no limit\n"
    "  --time TIME            --time of every task\n"
    "  --partition NAME       the partition\n"
    "  --mem SIZE             --mem of every task; default: from the frame sizes and the peaks\n"
    "                         measured\n"
    "  --sbatch OPTION        one more #SBATCH line, e.g. --sbatch=--account=media (repeatable)\n"
    "\n"
    "Exit status: 0 every video done or up to date, 1 usage error, 2 a video failed,\n"
    "3 the batch could not go on, 4 (--status) videos still to run, 128+N stopped by signal N.\n"
    "\n"
    "Examples:\n"
    "  vseg-batch --trans_type -o results /mnt/archive\n"
    "  find /mnt/archive -name '*.mp4' | vseg-batch --export csv,json -o results @-\n"
    "  vseg-batch --slurm --time 02:00:00 --array-limit 50 -o /shared/results /shared/archive\n"
    "  vseg-batch --status /shared/results\n";

// A mistake on the command line, thrown while parsing. main catches it apart from other
// exceptions, to add the hint about --help and exit with batch_usage_status.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asked for, before defaults are settled: parse fills it and run turns it
// into batch_settings. Zero or an empty string means not given, which works because the counts
// with a default are refused below 1.
struct request {
    std::string out;
    std::vector<std::string> inputs;
    std::vector<std::string> globs;
    std::vector<std::string> vseg_options;
    std::vector<std::string> export_options;
    int jobs = 0;     // 0: default
    int threads = 0;  // 0: default
    bool force = false;
    bool status = false;
    bool slurm = false;
    bool dry_run = false;
    int tasks = 0;  // 0: default
    // Starts at -1 because 0 is a valid task.
    int task = -1;  // a task of a submitted array
    slurm_request cluster;
};

// Reads a whole decimal number from `least` to 1000000, a bound that also keeps the cast to int
// exact. "12x" fails because the end is not reached, and a number too long for a long fails
// through errno, which is cleared first because strtol does not reset it.
int number_of(const char* option, const char* value, int least) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    // The empty value needs its own test: strtol gives 0 for it and leaves the end at the
    // terminator, which would pass where 0 is allowed.
    if (*value == '\0' || *end != '\0' || errno != 0 || number < least || number > 1000000) {
        throw usage_error(std::string(option) + ": '" + value + "' is not a whole number from " +
                          std::to_string(least));
    }
    return static_cast<int>(number);
}

// Turns "csv,vtt=shots" into --csv and --vtt=shots, checking each format here so that a misspelt
// one stops the batch before a video is run. Order and repeats are kept.
std::vector<std::string> export_options_of(const std::string& formats) {
    const std::set<std::string> plain = {"csv", "json", "edl", "otio", "html", "all"};
    const std::set<std::string> with_what = {"chapters", "vtt", "split"};
    std::vector<std::string> options;
    std::size_t at = 0;
    // The bound is inclusive so that an empty last format is seen: in "csv," the second pass
    // starts at 4, the length, finds "" and refuses it. After the last format, at is the length
    // plus one and the loop ends.
    while (at <= formats.size()) {
        const std::size_t end = std::min(formats.find(',', at), formats.size());
        const std::string format = formats.substr(at, end - at);
        const std::string name = format.substr(0, format.find('='));
        const bool has_what = format.find('=') != std::string::npos;
        const std::string what = has_what ? format.substr(format.find('=') + 1) : "";
        // csv=shots is refused because csv takes no WHAT, and "vtt=" because an empty WHAT is
        // neither shots nor scenes, while plain vtt passes.
        if (!(plain.count(name) && !has_what) &&
            !(with_what.count(name) && (!has_what || what == "shots" || what == "scenes"))) {
            throw usage_error("--export: '" + format + "' is no format of vseg-export");
        }
        options.push_back("--" + format);
        at = end + 1;
    }
    return options;
}

// Reads the options, then checks how they go together. When --help or --version has been answered,
// `done` is set and the returned request is not to be run. The checks after the loop depend on the
// mode, since --status and --task need an output folder but no inputs.
request parse(int argc, char** argv, bool& done) {
    // Numbered from 256, above every character code, so that an option with only a long name
    // cannot be mistaken for a short one in the switch.
    enum : int {
        trans_type = 256,
        kf_shot,
        kf_scene,
        shots,
        export_formats,
        force,
        status,
        glob,
        slurm,
        dry_run,
        tasks,
        array_limit,
        time_limit,
        partition,
        memory,
        sbatch_line,
        task,
        version
    };
    const option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"trans_type", no_argument, nullptr, trans_type},
        {"kf_shot", no_argument, nullptr, kf_shot},
        {"kf_scene", no_argument, nullptr, kf_scene},
        {"shots", no_argument, nullptr, shots},
        {"kf_num", required_argument, nullptr, 'n'},
        {"export", required_argument, nullptr, export_formats},
        {"jobs", required_argument, nullptr, 'j'},
        {"threads", required_argument, nullptr, 't'},
        {"force", no_argument, nullptr, force},
        {"status", no_argument, nullptr, status},
        {"glob", required_argument, nullptr, glob},
        {"slurm", no_argument, nullptr, slurm},
        {"dry-run", no_argument, nullptr, dry_run},
        {"tasks", required_argument, nullptr, tasks},
        {"array-limit", required_argument, nullptr, array_limit},
        {"time", required_argument, nullptr, time_limit},
        {"partition", required_argument, nullptr, partition},
        {"mem", required_argument, nullptr, memory},
        {"sbatch", required_argument, nullptr, sbatch_line},
        {"task", required_argument, nullptr, task},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version},
        {nullptr, 0, nullptr, 0},
    };
    request asked;
    done = false;
    // Keeps getopt_long from printing messages of its own; the errors are thrown below instead.
    opterr = 0;
    std::set<std::string> switches;
    // Keyed by the long name, so -o and --output together count as given twice. Only options that
    // hold a single value or add to vseg's options go through it; --glob, --export and --sbatch
    // add up, and --force may be repeated without effect.
    const auto once = [&](const std::string& name) {
        if (!switches.insert(name).second) {
            throw usage_error(name + " given twice");
        }
    };
    for (;;) {
        // The leading colon makes a missing value come back as ':' rather than '?', which lets the
        // two errors be told apart.
        const int c = getopt_long(argc, argv, ":o:n:j:t:h", options, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'o':
                once("--output");
                asked.out = optarg;
                break;
            case trans_type:
                once("--trans_type");
                asked.vseg_options.push_back("--trans_type");
                break;
            case kf_shot:
                once("--kf_shot");
                asked.vseg_options.push_back("--kf_shot");
                break;
            case kf_scene:
                once("--kf_scene");
                asked.vseg_options.push_back("--kf_scene");
                break;
            case shots:
                once("--shots");
                asked.vseg_options.push_back("--shots");
                break;
            case 'n':
                once("--kf_num");
                asked.vseg_options.push_back("--kf_num");
                // Passed on as the number that was read, not as typed: "+07" reaches vseg as "7".
                asked.vseg_options.push_back(std::to_string(number_of("--kf_num", optarg, 0)));
                break;
            case export_formats: {
                // A repeated --export adds its formats after the earlier ones.
                const std::vector<std::string> more = export_options_of(optarg);
                asked.export_options.insert(asked.export_options.end(), more.begin(), more.end());
                break;
            }
            case 'j':
                once("--jobs");
                asked.jobs = number_of("--jobs", optarg, 1);
                break;
            case 't':
                once("--threads");
                asked.threads = number_of("--threads", optarg, 1);
                break;
            case force:
                asked.force = true;
                break;
            case status:
                asked.status = true;
                break;
            case glob:
                asked.globs.push_back(optarg);
                break;
            case slurm:
                asked.slurm = true;
                break;
            case dry_run:
                asked.dry_run = true;
                break;
            case tasks:
                once("--tasks");
                asked.tasks = number_of("--tasks", optarg, 1);
                break;
            case array_limit:
                once("--array-limit");
                asked.cluster.array_limit = number_of("--array-limit", optarg, 1);
                break;
            case time_limit:
                once("--time");
                asked.cluster.time = optarg;
                break;
            case partition:
                once("--partition");
                asked.cluster.partition = optarg;
                break;
            case memory:
                once("--mem");
                asked.cluster.memory = optarg;
                break;
            case sbatch_line:
                asked.cluster.extra_lines.push_back(optarg);
                break;
            case task:
                asked.task = number_of("--task", optarg, 0);
                break;
            case 'h':
                // Answered as soon as it is met, so options after it are not looked at, while a
                // mistake before it has already been thrown.
                std::cout << usage_text;
                done = true;
                return asked;
            case version:
                std::cout << "vseg-batch " << VSEG_VERSION << "\n";
                done = true;
                return asked;
            case ':':
                throw usage_error(std::string("option needs a value: ") + argv[optind - 1]);
            default:
                throw usage_error(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    // getopt_long has moved the words that are not options to the end, so inputs may stand before,
    // between or after the options.
    asked.inputs.assign(argv + optind, argv + argc);
    if (asked.status || asked.task >= 0) {
        // The output folder is the one word, given with -o or alone.
        if (asked.out.empty() && asked.inputs.size() == 1) {
            // Lets "--status OUT" work without -o. With -o given as well, the extra word stays
            // among the inputs and is refused below.
            asked.out = asked.inputs.front();
            asked.inputs.clear();
        }
        if (asked.out.empty() || !asked.inputs.empty()) {
            throw usage_error(std::string(asked.status ? "--status" : "--task") +
                              " takes one output folder and nothing else");
        }
        // Returns before the checks for a new batch, which would demand inputs; the settings for
        // these two modes are read from the output folder.
        return asked;
    }
    if (asked.out.empty()) {
        throw usage_error("no output folder (-o OUT)");
    }
    if (asked.inputs.empty()) {
        throw usage_error("no video, folder or @LIST given");
    }
    if (asked.dry_run && !asked.slurm) {
        throw usage_error("--dry-run goes with --slurm");
    }
    // Told from the values themselves: number_of refuses 0 for the two counts, so above 0 means
    // given.
    const bool cluster_options = asked.tasks > 0 || asked.cluster.array_limit > 0 ||
                                 !asked.cluster.time.empty() || !asked.cluster.partition.empty() ||
                                 !asked.cluster.memory.empty() ||
                                 !asked.cluster.extra_lines.empty();
    if (cluster_options && !asked.slurm) {
        throw usage_error(
            "--tasks, --array-limit, --time, --partition, --mem and --sbatch go "
            "with --slurm");
    }
    for (const std::string& line : asked.cluster.extra_lines) {
        // A line break would end the #SBATCH comment and leave the rest to the shell as a command.
        // The rfind from position 0 tests only the start of the line: "--account=media" passes,
        // "account=media" does not.
        if (line.find('\n') != std::string::npos || line.rfind("-", 0) != 0) {
            throw usage_error("--sbatch: '" + line + "' is not one sbatch option");
        }
    }
    return asked;
}

// Works on the text of the path, so the folder need not exist yet and symbolic links are not
// resolved: from /data, "a/../b" gives /data/b. With the error code, a failure gives an empty
// string instead of an exception.
std::string absolute_path(const std::string& path) {
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal().string();
}

// Joins the UTC time to the second, the host and the process id, so that batches started in the
// same second, on one machine or on several sharing a folder, get different ids.
std::string batch_id() {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    char host[256] = "";
    // A name that is cut short may come without a terminator; the array starts zeroed and its last
    // byte is held back, so the text still ends.
    gethostname(host, sizeof host - 1);
    return std::string(stamp) + "-" + host + "-" + std::to_string(getpid());
}

// The scene vote's threads: the caller's OMP_NUM_THREADS when set, else the run's share of the
// processors. No result depends on it.
std::string omp_threads_for(int threads) {
    const char* set = std::getenv("OMP_NUM_THREADS");
    // A variable that is set but empty counts as unset.
    if (set != nullptr && *set != '\0') {
        return set;
    }
    return std::to_string(threads);
}

// Fills in the programs the settings call for and prints the error itself, so callers only return
// a status. settings.export_options must be filled before the call, as it decides whether
// vseg-export is looked for.
bool find_tools(const batch_settings& settings, batch_tools& tools) {
    tools.vseg = find_program("vseg");
    if (tools.vseg.empty()) {
        print_error("vseg: not found beside vseg-batch nor on PATH");
        return false;
    }
    if (!settings.export_options.empty()) {
        tools.vseg_export = find_program("vseg-export");
        if (tools.vseg_export.empty()) {
            print_error("vseg-export: not found beside vseg-batch nor on PATH");
            return false;
        }
    }
    return true;
}

// The largest peak measured per frame size by earlier runs into the output folder.
std::map<std::pair<int, int>, long long> measured_peaks(const std::string& out,
                                                        const std::vector<batch_video>& videos) {
    std::map<std::pair<int, int>, long long> peaks;
    for (const batch_video& video : videos) {
        const video_record record = read_record(record_path(out, video));
        // A run that failed may have stopped before its peak, so its figure could be too low to
        // plan with.
        if ((record.status == video_status::done || record.status == video_status::skipped) &&
            record.width > 0 && record.peak_kib > 0) {
            // A size not seen before starts at 0, so its first peak is taken. Two videos of one
            // size with 400000 and 450000 KiB leave 450000.
            long long& peak = peaks[{record.width, record.height}];
            peak = std::max(peak, record.peak_kib);
        }
    }
    return peaks;
}

// The distinct frame sizes, read from each video's container. One that cannot be read is left out
// rather than failing the batch, and array_memory has a least value for when none is left.
std::vector<std::pair<int, int>> frame_sizes(const std::vector<batch_video>& videos) {
    std::set<std::pair<int, int>> sizes;
    for (const batch_video& video : videos) {
        container_facts container;
        if (read_container_facts(video.source, container)) {
            sizes.insert({container.width, container.height});
        }
    }
    return {sizes.begin(), sizes.end()};
}

// Prints the state of the recorded batch and turns it into an exit status, without running or
// writing anything of its own.
int show_status(const std::string& out) {
    batch_settings settings;
    std::vector<batch_video> videos;
    if (!read_batch(out, settings, videos)) {
        return batch_error_status;
    }
    const std::vector<summary_row> rows = summary_rows(out, settings, videos);
    std::cout << (settings.job_id.empty() ? "" : "job " + settings.job_id + ": ")
              << status_text(rows) << std::flush;
    // Unfinished videos come before failures: with one failed and two pending the status is
    // batch_pending_status, and batch_failed_status is returned only once nothing is pending or
    // running.
    if (count_of(rows, video_status::pending) + count_of(rows, video_status::running) > 0) {
        return batch_pending_status;
    }
    return count_of(rows, video_status::failed) > 0 ? batch_failed_status : 0;
}

// Runs one share of a recorded batch. The settings and the list come from the output folder, not
// the command line, so that every task of an array divides the same list in the same way.
int run_task(const std::string& out, int task) {
    batch_settings settings;
    std::vector<batch_video> videos;
    batch_tools tools;
    // The order matters: find_tools looks at the export options that read_batch fills in.
    if (!read_batch(out, settings, videos) || !find_tools(settings, tools)) {
        return batch_error_status;
    }
    // Tasks count from 0, so a batch of 10 has 0 to 9. The lower end was checked when the option
    // was read.
    if (task >= settings.tasks) {
        print_error("--task " + std::to_string(task) + ": the batch has " +
                    std::to_string(settings.tasks) + " tasks");
        return batch_usage_status;
    }
    return run_batch(out, settings, videos, task, tools);
}

// Writes the batch and its script, folds a first summary, submits, then records the job id. The
// batch has to be on disk before sbatch is called, because a task may start at once and reads it
// from there.
int submit(const std::string& out,
           batch_settings& settings,
           const std::vector<batch_video>& videos,
           const request& asked) {
    // The log path stands in double quotes on an #SBATCH line, so a quote would end the value
    // early and a line break would end the line.
    if (out.find_first_of("\"\n") != std::string::npos) {
        print_error(out +
                    ": an output folder for --slurm cannot hold a double quote or a line "
                    "break (sbatch reads it from the script)");
        return batch_usage_status;
    }
    // A given --mem is used as it stands, and then no container or record is read for the
    // estimate.
    const std::string memory =
        !asked.cluster.memory.empty()
            ? asked.cluster.memory
            : array_memory(frame_sizes(videos), measured_peaks(out, videos), settings.jobs);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator, so the string is built from the length. If the link cannot be
    // read, the bare name is left for the shell to find on the node's PATH.
    const std::string program =
        n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "vseg-batch";
    const std::string script = sbatch_script_path(out);
    {
        // The lock lasts to the closing brace and covers only these writes. The logs folder is
        // made here because Slurm does not create missing folders for a task's output.
        const batch_lock lock(out);
        if (!write_batch(out, settings, videos) ||
            !make_folder(state_folder(out) + "/logs", /*parents=*/false) ||
            !write_text_file(script,
                             sbatch_script(out, program, settings, asked.cluster, memory))) {
            return batch_error_status;
        }
    }
    bool ok = true;
    // A first summary before any task runs; a failure to write it stops the batch while nothing
    // has been submitted.
    fold_summary(out, settings, videos, /*wait=*/true, ok);
    if (!ok) {
        return batch_error_status;
    }
    // By now everything but the submission is in place, so the script can be handed to sbatch by
    // hand.
    if (asked.dry_run) {
        std::cout << "wrote " << script << " (" << settings.tasks << " tasks for " << videos.size()
                  << " videos)" << std::endl;
        return 0;
    }
    settings.job_id = submit_script(out, script);
    // submit_script has already printed the reason.
    if (settings.job_id.empty()) {
        return batch_error_status;
    }
    {
        const batch_lock lock(out);
        if (!write_batch(out, settings, videos)) {
            return batch_error_status;
        }
    }
    std::cout << "submitted job " << settings.job_id << ": " << settings.tasks << " tasks for "
              << videos.size() << " videos" << std::endl;
    return 0;
}

// Sends --status and --task to the batch already in the output folder; otherwise sets up a new
// batch and submits it or runs it here. Settings are made in an order where each may rest on the
// one before: threads, then jobs, then the OpenMP threads.
int run(const request& asked) {
    const std::string out = absolute_path(asked.out);
    if (asked.status) {
        return show_status(out);
    }
    if (asked.task >= 0) {
        return run_task(out, asked.task);
    }
    std::vector<batch_video> videos;
    try {
        videos = find_videos(asked.inputs, asked.globs, out);
    } catch (const input_error& e) {
        print_error(e.what());
        return batch_usage_status;
    }
    // Besides telling the user, this keeps settings.tasks at 1 or more below, which the array
    // range 0 to tasks - 1 needs.
    if (videos.empty()) {
        print_error("no videos in the inputs given");
        return batch_usage_status;
    }
    batch_settings settings;
    settings.id = batch_id();
    settings.origin = absolute_path(".");
    settings.vseg_options = asked.vseg_options;
    settings.export_options = asked.export_options;
    const int cpus = usable_cpus();
    // With --slurm the processors of the submitting machine say nothing about the nodes, so they
    // are left out of both defaults. Locally, 16 processors give 4 threads and 4 jobs, and 2
    // processors give 2 threads and 1 job.
    settings.threads = asked.threads > 0 ? asked.threads
                       : asked.slurm     ? threads_worth_a_run
                                         : std::min(cpus, threads_worth_a_run);
    // The division can come to 0, as with --threads 8 on 4 processors, hence the least of 1.
    settings.jobs = asked.jobs > 0 ? asked.jobs
                    : asked.slurm  ? 1
                                   : std::max(1, cpus / settings.threads);
    settings.omp_threads = omp_threads_for(settings.threads);
    settings.force = asked.force;
    // No more tasks than videos, so none is without work: 40 videos give 40 tasks even with
    // --tasks 100, while 5000 videos give 1001 unless --tasks says otherwise.
    settings.tasks = asked.slurm ? std::min(asked.tasks > 0 ? asked.tasks : most_array_tasks,
                                            static_cast<int>(videos.size()))
                                 : 1;
    batch_tools tools;
    // The output folder comes first because the state folder is made without parents. With --slurm
    // the tools are not looked for here: each task finds them on its own node in run_task.
    if (!make_folder(out, /*parents=*/true) || !make_folder(state_folder(out), false) ||
        (!asked.slurm && !find_tools(settings, tools))) {
        return batch_error_status;
    }
    if (asked.slurm) {
        return submit(out, settings, videos, asked);
    }
    {
        // Held only while the list is written and released before the videos run.
        const batch_lock lock(out);
        if (!write_batch(out, settings, videos)) {
            return batch_error_status;
        }
    }
    // A local batch has one task, so task 0 takes the whole list.
    const int status = run_batch(out, settings, videos, /*task=*/0, tools);
    // The counts; the failures were named on standard error as they came.
    const std::string counts = status_text(summary_rows(out, settings, videos));
    // Keeps the text up to and including its first line break.
    std::cout << counts.substr(0, counts.find('\n') + 1) << std::flush;
    return status;
}

}  // namespace

// Parsing and running have separate handlers, so that only a mistake on the command line brings
// the hint about --help. Exceptions that escape run end in batch_error_status.
int main(int argc, char** argv) {
    // Silences OpenCV's own log, which would otherwise mix with the tool's messages.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    set_program_name("vseg-batch");
    request asked;
    try {
        bool done = false;
        asked = parse(argc, argv, done);
        if (done) {
            // Help or version text that could not be written, to a full disk for instance, is
            // reported as a failure.
            return std::cout.flush() ? 0 : batch_error_status;
        }
    } catch (const usage_error& e) {
        print_error(e.what());
        std::cerr << "Try 'vseg-batch --help'." << std::endl;
        return batch_usage_status;
    }
    try {
        // bad_alloc is itself a std::exception, so its handler has to stand first to give the
        // plainer message.
        return run(asked);
    } catch (const std::bad_alloc&) {
        print_error("out of memory");
    } catch (const std::exception& e) {
        print_error(e.what());
    }
    return batch_error_status;
}

// vseg-batch --slurm on a real Slurm: munged, slurmctld and slurmd started here as root on one
// node with a configuration of the test's own, a job array run through them, and its results
// and summary checked against a local run of the same videos. Where the daemons cannot start,
// the test fails and says why.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Applies to each wait_for call on its own, so a start that waits for the munge socket and then
// for the node can take about twice as long.
constexpr int start_limit_seconds = 30;
constexpr int array_limit_seconds = 180;
// Counted for each process that stop_process ends, not for the whole shutdown.
constexpr int stop_limit_seconds = 10;

// Gives the first executable match in PATH order, or an empty string. The sbin folders are
// appended because daemons are often installed there and a PATH may leave them out.
std::string find_command(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A TCP port that was free a moment ago.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to choose a free one.
    // getsockname then writes the chosen port into the same struct; if a call fails, the function
    // returns 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    // Closing the socket releases the port, so that the daemon it is meant for can bind it.
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// Puts a line break and an indent before each line, so the result can follow a colon in a failure
// message directly.
std::string last_lines(const std::string& path, std::size_t count) {
    std::stringstream in(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::string text;
    // The sizes are unsigned, so a plain subtraction would wrap around for a short log. With 10
    // lines and a count of 8 the loop starts at 2; with 3 lines it starts at 0.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        text += "\n    " + lines[i];
    }
    return text;
}

// Works for children of this process. waitpid gives 0 while the child runs; once it has ended, the
// first call reaps it and returns its pid, and later calls return -1, so the answer stays false.
bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Ends a process of ours: SIGTERM, then SIGKILL when it has not gone in time.
void stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(stop_limit_seconds);
    // A child that ends in time is reaped by alive() itself, so the normal way out needs no
    // further waitpid.
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it also keeps the child from
            // staying a zombie.
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The processes whose parent is this one.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders in /proc have purely numeric names; the other entries are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        // A process may end between the listing and this read. The stream then yields no lines and
        // the process is left out.
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                // "PPid:" has five characters, and stoi skips the tab that follows them.
                if (std::stoi(line.substr(5)) == getpid()) {
                    found.push_back(std::stoi(name));
                }
                break;
            }
        }
    }
    return found;
}

// munged, slurmctld and slurmd on this machine, in the foreground as children of the test, with
// everything they keep (key, sockets, state, logs) in one folder. The destructor stops the jobs,
// the daemons and whatever they left running, whether the test passed or not.
class one_node_cluster {
   public:
    // The constructor reports a failed start through failure() instead of throwing, so the
    // destructor runs in that case too and stops the daemons that did come up.
    explicit one_node_cluster(const std::string& folder) : folder_(folder) { start(); }
    // Two copies would both stop the same daemons and kill the same children.
    one_node_cluster(const one_node_cluster&) = delete;
    one_node_cluster& operator=(const one_node_cluster&) = delete;
    ~one_node_cluster() { stop(); }

    // Empty once the node is idle and can take jobs; otherwise the reason the start was given up.
    // Check it before submitting anything.
    const std::string& failure() const { return failure_; }

   private:
    void start();
    void stop();
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& log);
    bool wait_for(const std::function<bool()>& ready, const std::string& what);

    std::string folder_;
    std::string failure_;
    // Kept in starting order, which stop() walks backwards.
    std::vector<std::pair<pid_t, std::string>> daemons_;  // with their logs
};

// Starts a program with its output appended to log and records it, so that wait_for() watches it
// and stop() ends it. The first argument must be a full path, because execv does not search PATH.
// A failed exec is not seen here but shows up in wait_for() as a daemon that ended.
pid_t one_node_cluster::spawn(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    // execv wants pointers to writable characters, hence the copy. The pointers lead into words,
    // which must not change until the exec.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
            // _exit leaves without the exit handlers and buffered output that the child copied
            // from the test process.
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child > 0) {
        daemons_.push_back({child, log});
    }
    return child;
}

// Polls ready every 100 ms until it holds, a recorded daemon has ended or the time is up. In the
// last two cases failure_ gets the reason with the ends of the logs. Watching the daemons lets a
// bad configuration fail at once rather than after the full limit.
bool one_node_cluster::wait_for(const std::function<bool()>& ready, const std::string& what) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(start_limit_seconds);
    while (!ready()) {
        for (const auto& [pid, log] : daemons_) {
            if (!alive(pid)) {
                failure_ =
                    log + ": the daemon ended while waiting for " + what + ":" + last_lines(log, 8);
                return false;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = "no " + what + " after " + std::to_string(start_limit_seconds) + " s";
            for (const auto& [pid, log] : daemons_) {
                failure_ += "\n  " + log + ":" + last_lines(log, 5);
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Brings the cluster up in the order of its dependencies: munged, whose socket the Slurm daemons
// authenticate through, then the configuration, then slurmctld and slurmd. Any step that fails
// sets failure_ and returns; daemons already started stay in daemons_ for stop().
void one_node_cluster::start() {
    if (geteuid() != 0) {
        failure_ =
            "munged, slurmctld and slurmd must be started as root (slurmd runs the jobs "
            "as their users); this test runs as uid " +
            std::to_string(geteuid());
        return;
    }
    std::string programs[4];
    const char* names[4] = {"munged", "slurmctld", "slurmd", "sinfo"};
    // Looks up all four programs before starting any, so a missing package leaves nothing running.
    for (int i = 0; i < 4; ++i) {
        programs[i] = find_command(names[i]);
        if (programs[i].empty()) {
            failure_ = std::string(names[i]) +
                       " not found: install munge and slurm-wlm (bash scripts/setup.sh)";
            return;
        }
    }
    // Job steps that slurmd leaves behind become children of the test, so that stop() finds them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const char* sub : {"munge", "state", "spool", "log"}) {
        fs::create_directories(folder_ + "/" + sub);
    }
    // Keeps other users away from the key. The daemons and client commands of this test run as
    // root and still reach the socket in the same folder.
    chmod((folder_ + "/munge").c_str(), 0700);
    const std::string key = folder_ + "/munge/munge.key";
    {
        // A fresh random key for this run, independent of any munge key installed on the machine.
        // The inner block closes the stream when the key is done.
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string bytes(1024, '\0');
        random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        write_file(key, bytes);
        chmod(key.c_str(), 0400);
    }
    const std::string socket = folder_ + "/munge/socket";
    // In the foreground munged stays a direct child, so the pid from fork remains the one to watch
    // and stop; a daemon that detached itself would look as if it had ended.
    spawn({programs[0], "--foreground", "--force", "--socket=" + socket, "--key-file=" + key,
           "--pid-file=" + folder_ + "/munge/munged.pid", "--seed-file=" + folder_ + "/munge/seed",
           "--log-file=" + folder_ + "/log/munged.log"},
          folder_ + "/log/munged.out");
    // Waits because slurmctld and slurmd need the socket for their credentials.
    if (!wait_for([&] { return file_exists(socket); }, "munge socket")) {
        return;
    }

    char host[256] = "";
    // A name that is cut short may come without a terminator. Passing one byte less than the array
    // leaves its last byte zero.
    gethostname(host, sizeof host - 1);
    std::string node = host;
    // Slurm knows a node by its short host name: "n1.example" becomes "n1". Without a dot, find
    // gives npos and the whole name stays.
    node = node.substr(0, node.find('.'));
    const std::string conf = folder_ + "/slurm.conf";
    // Everything the daemons write goes to the test's folder, and their addresses are on loopback.
    // With CPUs and memory as the shared resources, several array tasks can run on the one node at
    // once, up to its 3 CPUs.
    write_file(conf,
               "ClusterName=vsegtest\n"
               "SlurmctldHost=" +
                   node +
                   "(127.0.0.1)\n"
                   "SlurmctldPort=" +
                   std::to_string(free_port()) +
                   "\n"
                   "SlurmdPort=" +
                   std::to_string(free_port()) +
                   "\n"
                   "AuthType=auth/munge\n"
                   "CredType=cred/munge\n"
                   "AuthInfo=socket=" +
                   socket +
                   "\n"
                   "SlurmUser=root\n"
                   "SlurmdUser=root\n"
                   "StateSaveLocation=" +
                   folder_ +
                   "/state\n"
                   "SlurmdSpoolDir=" +
                   folder_ +
                   "/spool\n"
                   "SlurmctldPidFile=" +
                   folder_ +
                   "/slurmctld.pid\n"
                   "SlurmdPidFile=" +
                   folder_ +
                   "/slurmd.pid\n"
                   "SlurmctldLogFile=" +
                   folder_ +
                   "/log/slurmctld.log\n"
                   "SlurmdLogFile=" +
                   folder_ +
                   "/log/slurmd.log\n"
                   "PlugStackConfig=" +
                   folder_ +
                   "/plugstack.conf\n"
                   // No cgroups: the test may run in a container without them.
                   "ProctrackType=proctrack/linuxproc\n"
                   "TaskPlugin=task/none\n"
                   "JobAcctGatherType=jobacct_gather/none\n"
                   "AccountingStorageType=accounting_storage/none\n"
                   "MpiDefault=none\n"
                   "SchedulerType=sched/builtin\n"
                   "SelectType=select/cons_tres\n"
                   "SelectTypeParameters=CR_CPU_Memory\n"
                   "ReturnToService=2\n"
                   // The node as configured, whatever this machine has.
                   "SlurmdParameters=config_overrides\n"
                   "NodeName=" +
                   node +
                   " NodeAddr=127.0.0.1 CPUs=3 RealMemory=4000 State=UNKNOWN\n"
                   "PartitionName=batch Nodes=" +
                   node + " Default=YES MaxTime=INFINITE State=UP\n");
    write_file(folder_ + "/plugstack.conf", "");
    // The client commands find this cluster through the variable, both sinfo and scancel here and
    // those the batch tool runs, so it must be set before any of them starts.
    setenv("SLURM_CONF", conf.c_str(), 1);
    spawn({programs[1], "-D", "-f", conf}, folder_ + "/log/slurmctld.out");
    spawn({programs[2], "-D", "-f", conf}, folder_ + "/log/slurmd.out");
    const std::string sinfo = programs[3];
    // The result needs no check: on failure wait_for() has already filled failure_, and nothing
    // follows.
    wait_for(
        [&] {
            // sinfo fails until slurmctld answers, and shows another state until slurmd has
            // registered. The exact comparison holds because there is one partition with one node,
            // hence one line.
            const tool_run run = run_program({sinfo, "-h", "-o", "%T"});
            return run.status == 0 && run.out == "idle\n";
        },
        "idle node in sinfo");
}

// Goes from the jobs down to the daemons they need: scancel while the controller can still answer,
// then slurmd, slurmctld and munged, the reverse of the start, and last the processes left over.
// It also has to work after a start that stopped halfway.
void one_node_cluster::stop() {
    const std::string scancel = find_command("scancel");
    if (!daemons_.empty() && !scancel.empty() && getenv("SLURM_CONF") != nullptr) {
        run_program({scancel, "--user=root"});
    }
    for (auto at = daemons_.rbegin(); at != daemons_.rend(); ++at) {
        stop_process(at->first);
    }
    // The daemons have been reaped by now, so these are processes that were handed to the test
    // when their parents ended. Any other child of the test would be killed as well, so none may
    // be needed when the cluster goes out of scope.
    for (const pid_t orphan : children()) {
        kill(orphan, SIGKILL);
        waitpid(orphan, nullptr, 0);
    }
    unsetenv("SLURM_CONF");
}

// The local run, the submission and the status calls all pass through here and so use the same
// binary.
tool_run run_batch_tool(const std::string& folder, const std::vector<std::string>& arguments) {
    run_options options;
    options.binary = VSEG_BATCH_BINARY;
    return run_tool(folder, arguments, options);
}

std::vector<std::string> summary_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::stringstream in(read_file(out + "/summary.csv"));
    for (std::string line; std::getline(in, line);) {
        // Wall and CPU seconds and the peak memory differ from run to run.
        for (int i = 0; i < 3; ++i) {
            // Each pass cuts the last column, so "a,b,1,2,3" becomes "a,b". A line needs at least
            // three commas, since erase throws std::out_of_range when rfind finds none. The header
            // line is cut in the same way.
            line.erase(line.rfind(','));
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Runs the same five files twice, first locally as the reference and then as a job array. One of
// them is no video, so the failure path is compared too, and the names with a space and a leading
// dash must survive the way through the job scripts.
TEST(slurm_batch, a_job_array_gives_the_results_and_summary_of_a_local_run) {
    temp_dir dir;
    const std::vector<std::string> videos = {"src/a.avi", "src/sub/b c.avi", "src/sub/-d.avi",
                                             "src/e.avi"};
    for (std::size_t i = 0; i < videos.size(); ++i) {
        fs::create_directories(fs::path(dir.file(videos[i])).parent_path());
        // Gives the seed pairs 1 and 2, 3 and 4, 5 and 6, 7 and 8, so no two videos share a seed
        // and swapped results would show.
        const int seed = static_cast<int>(i) * 2 + 1;
        ASSERT_TRUE(write_video(dir.file(videos[i]), shot_frames({seed, seed + 1}, {17, 23})));
    }
    write_file(dir.file("src/sub/corrupt.avi"), "RIFF, but no video follows\n");

    // Declared after dir and therefore destroyed before it: the daemons are stopped while their
    // folder still exists, also when an ASSERT leaves the test early.
    const one_node_cluster cluster(dir.file("slurm"));
    ASSERT_EQ(cluster.failure(), "") << "the one-node Slurm did not start";

    const tool_run local =
        run_batch_tool(dir.path(), {"--trans_type", "--threads", "1", "-o", "local", "src"});
    // The corrupt file makes 2 the expected status here; the finished array must report the same
    // below.
    ASSERT_EQ(local.status, 2) << local.err;

    const tool_run submitted =
        run_batch_tool(dir.path(), {"--trans_type", "--threads", "1", "--slurm", "--array-limit",
                                    "3", "-o", "cluster", "src"});
    // Submitting succeeds although one video will fail, as that comes out only when its task runs.
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    ASSERT_EQ(submitted.out.rfind("submitted job ", 0), 0u) << submitted.out;
    // "submitted job " is 14 characters long and the id reaches to the colon: in "submitted job 7:
    // 5 tasks" the colon is at 15, which leaves one character, "7".
    const std::string job = submitted.out.substr(14, submitted.out.find(':') - 14);
    EXPECT_EQ(submitted.out, "submitted job " + job + ": 5 tasks for 5 videos\n");

    // --status tells how far the array is until every task has ended.
    tool_run status;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(array_limit_seconds);
    // Status 4 means that tasks are still pending or running; any other status ends the loop,
    // including an error of the tool itself.
    do {
        status = run_batch_tool(dir.path(), {"--status", "cluster"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (status.status == 4 && std::chrono::steady_clock::now() < deadline);
    // Tells a timeout apart from a wrong result before the exact checks that follow.
    ASSERT_NE(status.status, 4) << "the array did not end in " << array_limit_seconds << " s:\n"
                                << status.out;
    EXPECT_EQ(status.status, 2);
    EXPECT_EQ(status.out, "job " + job +
                              ": 5 videos: 4 done, 0 skipped, 1 failed, 0 running, 0 pending\n"
                              "failed: src/sub/corrupt.avi: vseg: ./corrupt.avi: not a video the "
                              "decoder can open\n");

    // Compares the order of the lines as well, so the summary may not depend on which task ended
    // first.
    EXPECT_EQ(summary_lines(dir.file("cluster")), summary_lines(dir.file("local")));
    for (const std::string& video : videos) {
        // Drops "src/", so "src/sub/b c.avi" gives the base "sub/b c.avi/b c": a folder named
        // after the video with files named after its stem.
        const std::string relative = video.substr(4);
        const std::string base = relative + "/" + fs::path(relative).stem().string();
        for (const char* suffix : {"_shots.txt", "_shots.srt", "_scenes.txt", "_scenes.srt"}) {
            const std::string made_here = read_file(dir.file("local/" + base + suffix));
            EXPECT_NE(made_here, "") << base << suffix;
            EXPECT_EQ(read_file(dir.file("cluster/" + base + suffix)), made_here) << base << suffix;
        }
    }
    // Array indices run from 0 to 4, one per input, so the corrupt file must leave a log as well.
    // For job 7 the fourth is task-7_3.log.
    for (int task = 0; task < 5; ++task) {
        EXPECT_TRUE(file_exists(
            dir.file("cluster/.vseg-batch/logs/task-" + job + "_" + std::to_string(task) + ".log")))
            << task;
    }
}

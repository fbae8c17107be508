/*
 * Starts other programs with fork and exec, gathers what they write, and reports how they ended.
 * start_process prepares arguments, environment and pipes, forks, and learns from a report pipe
 * whether the exec took place. run_process builds on it: it polls the output pipes, collects the
 * child through wait_process, kills it through signal_process on a stop or a passed limit, and
 * fills a process_result that can word its own failure line. A caller of start_process alone has
 * to close the returned descriptors and collect the child itself. find_program supplies paths and
 * is independent of the rest.
 */
#include "common/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// The last line of a complaint that names a cause: ffmpeg ends a failure with lines that only
// say that it failed.
std::string last_cause_line(const std::string& text) {
    // Counted in bytes; a longer line is cut there and gets three dots, so at most 303 bytes are
    // returned.
    constexpr std::size_t longest = 300;
    std::size_t end = text.size();
    // Walks backwards, with end just past the line under test. For "bad option\nConversion
    // failed!\n" the empty tail and then the second line are passed over, and "bad option" is
    // returned. A carriage return also ends a line, so progress text rewritten in place is split
    // up too.
    while (end > 0) {
        const std::size_t start = text.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = text.substr(from, end - from);
        const bool says_nothing = line.find_first_not_of(" \t") == std::string::npos ||
                                  line == "Conversion failed!" ||
                                  line.compare(0, 32, "Error initializing output stream") == 0;
        if (!says_nothing) {
            return line.size() > longest ? line.substr(0, longest) + "..." : line;
        }
        if (start == std::string::npos) {
            break;
        }
        end = start;
    }
    return "";
}

// Marks the end as closed with -1, so that the error paths can close a pipe that was never made,
// or an end closed before, without touching a descriptor number reused since.
void close_end(int& end) {
    if (end >= 0) {
        close(end);
        end = -1;
    }
}

void close_pipe(int ends[2]) {
    close_end(ends[0]);
    close_end(ends[1]);
}

// The environment of this process with each NAME=value of `settings` in place of NAME.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current = *entry;
        const std::string name = current.substr(0, current.find('='));
        bool replaced = false;
        // Names are compared up to the first '=', so a setting PATH=/x drops the inherited PATH
        // but leaves PATHEXT alone.
        for (const std::string& setting : settings) {
            replaced = replaced || setting.substr(0, setting.find('=')) == name;
        }
        if (!replaced) {
            environment.push_back(current);
        }
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

// The null-terminated array that exec expects. The pointers lead into the strings of `words`,
// which must outlive the result and stay unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A folder can pass the access check as well, since its execute bit means search permission; hence
// the test for a regular file.
bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void fail_in_child(int report_fd) {
    // Taken first, because the write below may change errno. _exit then ends the child without
    // flushing stdio buffers or running exit handlers copied from the parent.
    const int error = errno;
    const ssize_t ignored = write(report_fd, &error, sizeof error);
    static_cast<void>(ignored);
    _exit(127);
}

}  // namespace

bool process_result::succeeded() const {
    return spawn_error == 0 && !stopped && !timed_out && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The order matters: a program killed for a stop or the limit also has a signal in its status, and
// would otherwise be reported as killed by signal 9 without the reason.
std::string process_result::failure(const std::string& program) const {
    if (spawn_error != 0) {
        return "cannot run " + program + ": " + std::strerror(spawn_error);
    }
    if (stopped) {
        return program + " was stopped: interrupted";
    }
    if (timed_out) {
        return program + " took too long";
    }
    std::string cause = WIFEXITED(status)
                            ? program + " exited with status " + std::to_string(WEXITSTATUS(status))
                            : program + " was killed by signal " + std::to_string(WTERMSIG(status));
    const std::string line = last_cause_line(err);
    if (!line.empty()) {
        cause += ": " + line;
    }
    return cause;
}

running_process start_process(const process_command& command) {
    running_process process;
    process.own_group = command.own_group;
    if (command.arguments.empty()) {
        process.start_error = EINVAL;
        return process;
    }
    // The child gets all it needs made before the fork: after it, only async-signal-safe calls,
    // for the caller may have other threads.
    std::vector<std::string> arguments = command.arguments;
    // Must live until the fork, like the copy of the arguments, since argv and settings point into
    // both.
    std::vector<std::string> environment;
    if (!command.environment.empty()) {
        environment = environment_with(command.environment);
    }
    const std::vector<char*> argv = pointers_to(arguments);
    const std::vector<char*> settings = pointers_to(environment);
    char* const* const envp = command.environment.empty() ? environ : settings.data();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : command.cpus) {
        CPU_SET(cpu, &cpus);
    }
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // The child reports a failure before exec through a pipe that exec closes.
    int report[2] = {-1, -1};
    // A pipe is made only for a stream without a path. errno is saved before the closing, which
    // may overwrite it.
    if ((command.stdout_path.empty() && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (command.stderr_path.empty() && pipe2(err_pipe, O_CLOEXEC) != 0) ||
        pipe2(report, O_CLOEXEC) != 0) {
        process.start_error = errno;
        close_pipe(out_pipe);
        close_pipe(err_pipe);
        close_pipe(report);
        return process;
    }
    // Read before the fork, so that the child can compare it with getppid: a parent that died
    // before prctl took effect would send no death signal.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        process.start_error = errno;
        close_pipe(out_pipe);
        close_pipe(err_pipe);
        close_pipe(report);
        return process;
    }
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(127);  // the parent is gone already
        }
        if (command.own_group) {
            setpgid(0, 0);
        }
        // The signal mask survives an exec, so signals blocked in the calling thread would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // As a shell starts a program: a SIGPIPE that this process ignores is not passed on.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &default_action, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = command.stdout_path.empty()
                            ? out_pipe[1]
                            : open(command.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = command.stderr_path.empty() ? err_pipe[1]
                                                    : open(command.stderr_path.c_str(),
                                                           O_WRONLY | O_CREAT | O_APPEND, 0666);
        // dup2 leaves close-on-exec off on its copies, so descriptors 0 to 2 stay open in the
        // program while the original pipe ends close at the exec. The output files are opened
        // before chdir, so relative paths for them count from the caller's folder.
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            (!command.folder.empty() && chdir(command.folder.c_str()) != 0) ||
            (!command.cpus.empty() && sched_setaffinity(0, sizeof cpus, &cpus) != 0)) {
            fail_in_child(report[1]);
        }
        // Returns only when it fails, with the cause in errno.
        execvpe(argv[0], argv.data(), envp);
        fail_in_child(report[1]);
    }
    if (command.own_group) {
        setpgid(child, child);  // also here, so that a signal sent at once reaches the group
    }
    // The parent must give up its write ends: while it held them, the reads would never see the
    // end of the stream, and the read of the report below would hang after a successful exec.
    close_end(out_pipe[1]);
    close_end(err_pipe[1]);
    close_end(report[1]);
    int error = 0;
    ssize_t n;
    // Blocks until the exec or a failure. A successful exec closes the last write end and gives 0
    // bytes; a failure gives a whole int, the child's errno.
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        // The failed child has exited or is about to; collecting it here leaves no zombie, and the
        // caller gets pid 0.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        close_end(out_pipe[0]);
        close_end(err_pipe[0]);
        process.start_error = error;
        return process;
    }
    process.pid = child;
    process.out = out_pipe[0];
    process.err = err_pipe[0];
    return process;
}

void signal_process(const running_process& process, int signal) {
    if (process.pid > 0) {
        // A negative pid addresses the process group whose id is that number, which is the child's
        // own pid.
        kill(process.own_group ? -process.pid : process.pid, signal);
    }
}

bool wait_process(const running_process& process, process_end& end, bool block) {
    if (process.pid <= 0) {
        return false;
    }
    rusage usage{};
    pid_t pid;
    // wait4 also yields the resource usage. Without `block` it returns 0 while the child runs,
    // which the test below turns into false, as it does an error.
    while ((pid = wait4(process.pid, &end.status, block ? 0 : WNOHANG, &usage)) < 0 &&
           errno == EINTR) {
    }
    if (pid <= 0) {
        return false;
    }
    end.signal = WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0;
    // As a shell reports it: a program killed by SIGKILL, signal 9, gets 128 + 9 = 137.
    end.exit_status = WIFEXITED(end.status) ? WEXITSTATUS(end.status) : 128 + end.signal;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    end.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    end.peak_kib = usage.ru_maxrss;
    return true;
}

process_result run_process(const process_command& command, const process_options& options) {
    process_result run;
    const running_process child = start_process(command);
    if (child.pid == 0) {
        run.spawn_error = child.start_error;
        return run;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.limit_seconds);
    std::string pending;  // standard output not yet ended by a line feed
    // poll passes over a negative descriptor, so a stream that goes to a file, or has been closed,
    // keeps its place: 0 is output, 1 is error.
    pollfd streams[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    int open_streams = (child.out >= 0 ? 1 : 0) + (child.err >= 0 ? 1 : 0);
    char buffer[16384];
    process_end end;
    bool exited = false;
    while (open_streams > 0) {
        // Comes before the stop and the limit, which signal only while `exited` is false: once
        // collected, the pid may belong to another process.
        if (!exited && wait_process(child, end, /*block=*/false)) {
            exited = true;
            if (child.own_group) {
                signal_process(child, SIGKILL);  // its helpers may hold the streams open
            }
        }
        if (!exited && options.stop != nullptr && *options.stop != 0 && !run.stopped) {
            run.stopped = true;
            signal_process(child, SIGKILL);
        }
        if (!exited && options.limit_seconds > 0 && !run.timed_out &&
            std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            signal_process(child, SIGKILL);
        }
        // Waits at most 100 ms, so a silent program still has its stop flag, limit and exit looked
        // at about ten times a second.
        const int ready = poll(streams, 2, 100);
        if (ready <= 0) {
            continue;  // a timeout or a signal: look at the stop and the limit again
        }
        for (int i = 0; i < 2; ++i) {
            pollfd& stream = streams[i];
            if (stream.fd < 0 || stream.revents == 0) {
                continue;
            }
            // One read for each stream that poll reported: it returns what is there, where a
            // second one could block.
            const ssize_t n = read(stream.fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                close(stream.fd);
                stream.fd = -1;
                --open_streams;
                continue;
            }
            const std::size_t size = static_cast<std::size_t>(n);
            if (i == 1) {
                run.err.append(buffer, size);
                // Trimmed only past twice the limit, so the move of the kept bytes is not repeated
                // at each read: with 1000 to keep, 2001 bytes shrink to 1000. The cut after the
                // loop brings the rest down to the limit.
                if (options.kept_error_bytes > 0 && run.err.size() > 2 * options.kept_error_bytes) {
                    run.err.erase(0, run.err.size() - options.kept_error_bytes);
                }
            } else if (!options.on_line) {
                run.out.append(buffer, size);
            } else {
                pending.append(buffer, size);
                std::size_t start = 0;
                // Hands on the complete lines and keeps the remainder: reads of "ab\ncd" and "e\n"
                // give the lines "ab" and "cde".
                for (std::size_t end_of_line;
                     (end_of_line = pending.find('\n', start)) != std::string::npos;
                     start = end_of_line + 1) {
                    options.on_line(pending.substr(start, end_of_line - start));
                }
                pending.erase(0, start);
            }
        }
    }
    // A last line without a line feed. Only the on_line branch fills `pending`, so the function is
    // set here.
    if (!pending.empty()) {
        options.on_line(pending);
    }
    // Reached when the streams ended before the program was seen to exit, or when there were none
    // to read.
    if (!exited) {
        wait_process(child, end);
    }
    if (child.own_group) {
        signal_process(child, SIGKILL);
    }
    run.status = end.status;
    if (options.kept_error_bytes > 0 && run.err.size() > options.kept_error_bytes) {
        run.err.erase(0, run.err.size() - options.kept_error_bytes);
    }
    return run;
}

std::string find_program(const std::string& name) {
    char self[4096];
    // readlink adds no terminating zero, so the length comes from its result.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string folder(self, static_cast<std::size_t>(n));
        folder = folder.substr(0, folder.rfind('/'));
        if (executable(folder + "/" + name)) {
            return folder + "/" + name;
        }
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    // An empty entry means the current folder, as in a shell: "/a::/b" gives "/a", "." and "/b".
    // The `<=` lets a trailing colon, or an empty PATH, count as such an entry too.
    while (at <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = end == at ? "." : folders.substr(at, end - at);
        if (executable(folder + "/" + name)) {
            // Runs start in their video's folder.
            return std::filesystem::absolute(folder + "/" + name).lexically_normal().string();
        }
        at = end + 1;
    }
    return "";
}

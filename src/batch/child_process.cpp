/*
 * Starts programs with fork and exec and reports how they ended. start_child builds the argument
 * and environment arrays, then forks; the child sets its group, signals, descriptors, folder and
 * processors before exec, and a pipe tells the parent whether that worked. The pid it returns can
 * be given to wait_child or turn up in collect_child; both go through wait4, so processor time and
 * memory come with the status. The other functions supply what a command needs: an environment, a
 * processor list and a program's path.
 */
#include "batch/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// Folders usually have the execute bit too, so access() alone would accept one. stat follows
// links, so a link to a program counts.
bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The pointers borrow the strings' own buffers, so `words` must outlive the result and stay
// unchanged meanwhile. The null at the end is the end mark execve looks for.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void fail_in_child(int report_fd) {
    // Saved first, since write may change errno. An int is far below PIPE_BUF, so the parent reads
    // a whole value or none.
    const int error = errno;
    const ssize_t ignored = write(report_fd, &error, sizeof error);
    static_cast<void>(ignored);
    _exit(127);
}

}  // namespace

pid_t start_child(const child_command& command, std::string& cause) {
    // Copied because execve takes pointers to non-const char, and before the fork because the
    // child must not allocate.
    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> environment = command.environment;
    const std::vector<char*> argv = pointers_to(arguments);
    const std::vector<char*> envp = pointers_to(environment);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : command.cpus) {
        CPU_SET(cpu, &cpus);
    }
    // The child reports a failure before exec through a pipe that exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        cause = std::strerror(errno);
        return 0;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        cause = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (child == 0) {
        close(report[0]);
        setpgid(0, 0);
        // The parent may die between fork and prctl, and then no signal would come; a changed
        // parent pid reveals that case.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(127);  // the batch process is gone already
        }
        // A blocked or ignored signal stays so across exec, so the program would inherit the
        // caller's mask and an ignored SIGPIPE.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int out = command.stdout_path.empty()
                            ? open("/dev/null", O_WRONLY)
                            : open(command.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // Opened before chdir: a relative log path counts from the caller's folder, but a relative
        // argv[0] from command.folder.
        const int err = open(command.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(command.folder.c_str()) != 0 ||
            (!command.cpus.empty() && sched_setaffinity(0, sizeof cpus, &cpus) != 0)) {
            fail_in_child(report[1]);
        }
        execve(argv[0], argv.data(), envp.data());
        fail_in_child(report[1]);
    }
    // As long as the parent held this end, the read below would not see the pipe close after a
    // successful exec.
    close(report[1]);
    setpgid(child, child);  // also here, so that a stop sent at once reaches the group
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A successful exec closes the pipe and read gives 0; a whole int is the errno of the step
    // that failed. The child is reaped here because the caller gets no pid for it.
    if (n == static_cast<ssize_t>(sizeof error)) {
        waitpid(child, nullptr, 0);
        cause = std::strerror(error);
        return 0;
    }
    return child;
}

namespace {

// Returns 0 both when no child has ended under WNOHANG and when wait4 fails; `end` is then left as
// it was.
pid_t wait_for(pid_t which, int flags, child_end& end) {
    int status = 0;
    rusage usage{};
    pid_t pid;
    while ((pid = wait4(which, &status, flags, &usage)) < 0 && errno == EINTR) {
    }
    if (pid <= 0) {
        return 0;
    }
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // A child killed by signal 9 gives 128 + 9 = 137; one that exits with 3 gives 3 and signal 0.
    end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + end.signal;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    end.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    end.peak_kib = usage.ru_maxrss;
    return pid;
}

}  // namespace

child_end wait_child(pid_t pid) {
    child_end end;
    wait_for(pid, 0, end);
    return end;
}

pid_t collect_child(child_end& end) { return wait_for(-1, WNOHANG, end); }

std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current = *entry;
        const std::string name = current.substr(0, current.find('='));
        bool replaced = false;
        for (const std::string& setting : settings) {
            // Whole names are compared, so the setting "A=1" replaces "A=2" but leaves "AB=2".
            replaced = replaced || setting.substr(0, setting.find('=')) == name;
        }
        if (!replaced) {
            environment.push_back(current);
        }
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

std::vector<int> usable_cpu_list() {
    std::vector<int> list;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &cpus)) {
                list.push_back(cpu);
            }
        }
    }
    return list;
}

std::string find_program(const std::string& name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminating null, so the length it returns bounds the string.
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
    // The bound includes size() so that an empty last entry counts: "/bin:" gives "/bin" at 0 and
    // then "." at 5, since an empty PATH entry means the current folder.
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

/*
 * Makes temporary folders and sees that they go, by two routes. Normally the object's destructor
 * removes the tree; if the process dies first, a forked watcher does it. One watcher serves all
 * objects of the process: it starts with the first folder and hears of each over the pipe in
 * watcher_pipe. A folder is announced once it exists and withdrawn only after its removal, so a
 * death in between still leaves it listed.
 */
#include "export/temporary_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>

namespace {

// The watcher reads "+path\0" when a folder is made and "-path\0" when it is gone; when the
// exporter dies its end of the pipe closes, and the watcher removes what is still listed.
int watcher_pipe = -1;

[[noreturn]] void watch(int from_exporter) {
    // Ctrl-C reaches the whole foreground process group; the watcher has to survive it to clean up
    // after the exporter.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        signal(signal_number, SIG_IGN);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    std::set<std::string> listed;
    std::string record;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(from_exporter, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // A record may be split over two reads, so `record` keeps its part until the NUL arrives.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\0') {
                record += buffer[i];
                continue;
            }
            if (record.size() > 1 && record[0] == '+') {
                listed.insert(record.substr(1));
            } else if (record.size() > 1) {
                listed.erase(record.substr(1));
            }
            record.clear();
        }
    }
    // The exporter's children die with it; a file one of them was about to make may still
    // appear for a moment.
    for (const std::string& path : listed) {
        // Up to 50 tries 20 ms apart, about a second for each folder.
        for (int attempt = 0; attempt < 50 && !remove_tree(path); ++attempt) {
            usleep(20000);
        }
    }
    _exit(0);
}

void tell_watcher(char what, const std::string& path) {
    if (watcher_pipe < 0) {
        int ends[2];
        // Close-on-exec keeps ffmpeg from holding the write end, which would delay the end of file
        // that the watcher waits for.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t watcher = fork();
        if (watcher == 0) {
            // With its own copy of the write end open, the watcher would never see the pipe close.
            close(ends[1]);
            watch(ends[0]);
        }
        close(ends[0]);
        if (watcher < 0) {
            close(ends[1]);
            return;
        }
        watcher_pipe = ends[1];
    }
    const std::string record = what + path + '\0';
    std::size_t written = 0;
    while (written < record.size()) {
        const ssize_t n = write(watcher_pipe, record.data() + written, record.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                found.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return found;
}

bool remove_tree(const std::string& path) {
    // lstat, so a symbolic link is unlinked and its target left alone. A path already gone counts
    // as removed.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : names_in(path)) {
            remove_tree(path + "/" + name);
        }
        // Failures inside need no tracking: rmdir refuses a folder that is not empty.
        return rmdir(path.c_str()) == 0 || errno == ENOENT;
    }
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

temporary_folder::temporary_folder(const std::string& folder) {
    std::string name = folder + "/.vseg-XXXXXX";
    // mkdtemp fills in the X's in place. On failure path_ stays empty, which makes the destructor
    // do nothing.
    if (mkdtemp(name.data()) == nullptr) {
        error_ = errno;
        return;
    }
    path_ = name;
    tell_watcher('+', path_);
}

temporary_folder::~temporary_folder() {
    if (!path_.empty()) {
        remove_tree(path_);
        tell_watcher('-', path_);
    }
}

void temporary_folder::release() {
    if (!path_.empty()) {
        tell_watcher('-', path_);
        path_.clear();
    }
}

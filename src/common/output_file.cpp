#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace {

mode_t process_umask() {
    // The umask can only be read by setting it; the file steps run on the main thread.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

void report(const std::string& what, const std::string& path, int error) {
    std::cerr << "vseg: cannot " << what << " " << path << ": " << std::strerror(error)
              << std::endl;
}

bool write_all(int fd, const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_text_file(const std::string& path, const std::string& text) {
    std::vector<char> temp(path.begin(), path.end());
    const std::string suffix = ".tmp-XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        report("write", path, errno);
        return false;
    }
    int error = 0;
    if (fchmod(fd, 0666 & ~process_umask()) != 0 || !write_all(fd, text)) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.data(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.data());
        report("write", path, error);
        return false;
    }
    return true;
}

bool make_folder(const std::string& path, bool parents) {
    if (parents) {
        for (std::size_t at = path.find('/', 1); at != std::string::npos;
             at = path.find('/', at + 1)) {
            const std::string prefix = path.substr(0, at);
            if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
                break;  // the final mkdir below reports the cause
            }
        }
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        const int error = errno;
        struct stat st;
        if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return true;
        }
        report("create folder", path, error);
        return false;
    }
    return true;
}

bool write_image(const std::string& path, const cv::Mat& frame, std::string& cause) {
    errno = 0;
    try {
        if (cv::imwrite(path, frame, std::vector<int>())) {
            return true;
        }
        cause = errno != 0 ? std::strerror(errno) : "the image could not be encoded or saved";
    } catch (const cv::Exception& e) {
        // One failure is one line on standard error; OpenCV's messages may hold line breaks.
        cause = e.err;
        std::replace(cause.begin(), cause.end(), '\n', ' ');
    }
    return false;
}

void report_image_failure(const std::string& image_path, const std::string& cause) {
    std::cerr << "vseg: cannot write image " << image_path << ": " << cause << std::endl;
}

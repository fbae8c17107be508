#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <vector>

#include "common/status_lines.h"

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
    print_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary names in the folder are short whatever the final name's length: the prefix and six
// letters.
std::string temporary_prefix(const std::string& folder) { return folder + "/.vseg-"; }

std::string temporary_name(const std::string& folder) {
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> letter(0, static_cast<int>(sizeof letters) - 2);
    std::string name = temporary_prefix(folder);
    for (int i = 0; i < 6; ++i) {
        name += letters[letter(draw)];
    }
    return name;
}

// Gives the unnamed file a temporary name in its folder; false (errno set) when the system
// cannot link it, as without /proc.
bool link_unnamed(int fd, const std::string& folder, std::string& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_name(folder);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    temp.clear();  // not ours
    return false;
}

// The content, written into a file without a name and linked into place just before the
// rename, so that a kill leaves no temporary file behind. 0 when written; -1 when the system
// offers no unnamed files here; else the cause.
int write_unnamed(const std::string& path,
                  const std::string& folder,
                  const char* data,
                  std::size_t size) {
    // open applies the umask, as fopen would.
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    std::string temp;
    int error = 0;
    if (!write_all(fd, data, size)) {
        error = errno;
    } else if (!link_unnamed(fd, folder, temp)) {
        error = -1;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0 && !temp.empty()) {
        unlink(temp.c_str());
    }
    return error;
}

int write_named(const std::string& path,
                const std::string& folder,
                const char* data,
                std::size_t size) {
    std::string temp = temporary_prefix(folder) + "XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (fchmod(fd, 0666 & ~process_umask()) != 0 || !write_all(fd, data, size)) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.c_str());
    }
    return error;
}

// 0 when the whole content stands under path, else the cause.
int write_atomically(const std::string& path, const char* data, std::size_t size) {
    const std::string folder = folder_of(path);
    const int error = write_unnamed(path, folder, data, size);
    return error == -1 ? write_named(path, folder, data, size) : error;
}

}  // namespace

bool write_text_file(const std::string& path, const std::string& text) {
    const int error = write_atomically(path, text.data(), text.size());
    if (error != 0) {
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
                // The folder above that could not be made, with its own cause.
                report("create folder", path + ": " + prefix, errno);
                return false;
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
    const std::size_t dot = path.rfind('.');
    std::vector<uchar> encoded;
    try {
        if (dot == std::string::npos || !cv::imencode(path.substr(dot), frame, encoded)) {
            cause = "the image could not be encoded";
            return false;
        }
    } catch (const cv::Exception& e) {
        cause = e.err;
        return false;
    }
    const int error =
        write_atomically(path, reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (error != 0) {
        cause = std::strerror(error);
        return false;
    }
    return true;
}

void report_image_failure(const std::string& image_path, const std::string& cause) {
    print_error("cannot write image " + image_path + ": " + cause);
}

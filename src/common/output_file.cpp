#include "common/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <streambuf>
#include <vector>

#include "common/console.h"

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
    print_error("cannot " + what + " " + path + ": " + std::strerror(error), failure_kind::output);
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

// Writes a file's whole content to the descriptor; false with errno set when it cannot.
using content_writer = std::function<bool(int fd)>;

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary names in the folder are short whatever the final name's length: the prefix and six
// letters.
constexpr char temporary_start[] = ".vseg-";
constexpr std::size_t temporary_letters = 6;

std::string temporary_prefix(const std::string& folder) { return folder + "/" + temporary_start; }

bool is_temporary_name(const char* name) {
    const std::size_t start = sizeof temporary_start - 1;
    if (std::strncmp(name, temporary_start, start) != 0 ||
        std::strlen(name) != start + temporary_letters) {
        return false;
    }
    for (const char* letter = name + start; *letter != '\0'; ++letter) {
        if (!std::isalnum(static_cast<unsigned char>(*letter))) {
            return false;
        }
    }
    return true;
}

// A writer locks its temporary from before the temporary has a name until the name is gone, and
// the lock ends with the writer's process, whatever becomes of its process id: a temporary that
// nobody holds is what a dead run left. Where the file system has no locks the temporary stays
// unlocked, and since no run can then tell, none removes it.
void hold(int fd) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file has lost its name (to a run that found it unlocked and removed it).
bool name_lost(int fd, const std::string& name) {
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) != 0) {
        return false;
    }
    if (lstat(name.c_str(), &named) != 0) {
        return errno == ENOENT;
    }
    return !same_file(held, named);
}

// Removes the temporaries of dead runs from the folder, the first time this process writes
// there. A temporary is removed only while this process holds its lock and its name still leads
// to the file locked, so a live writer's temporary, or one that took a freed name, stays.
void remove_dead_temporaries(const std::string& folder) {
    static std::mutex cleaning;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard<std::mutex> lock(cleaning);
        if (!cleaned.insert(folder).second) {
            return;
        }
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int at = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!is_temporary_name(entry->d_name)) {
            continue;
        }
        const int fd =
            openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(held, named)) {
            unlinkat(at, entry->d_name, 0);
        }
        close(fd);
    }
    closedir(dir);
}

// What closing the file would report (the delayed write errors of a network file system), while
// the file and its lock stay open: 0 or the cause.
int flush_error(int fd) {
    const int copy = dup(fd);
    if (copy < 0) {
        return errno;
    }
    return close(copy) == 0 ? 0 : errno;
}

std::string temporary_name(const std::string& folder) {
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> letter(0, static_cast<int>(sizeof letters) - 2);
    std::string name = temporary_prefix(folder);
    for (std::size_t i = 0; i < temporary_letters; ++i) {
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
// rename, so that a kill leaves a temporary file only in that instant. 0 when written; -1 when
// the system offers no unnamed files here; else the cause.
int write_unnamed(const std::string& path, const std::string& folder, const content_writer& fill) {
    // open applies the umask, as fopen would.
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    hold(fd);
    std::string temp;
    int error = 0;
    if (!fill(fd)) {
        error = errno != 0 ? errno : EIO;
    } else if ((error = flush_error(fd)) == 0 && !link_unnamed(fd, folder, temp)) {
        error = -1;
    }
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0 && !temp.empty()) {
        unlink(temp.c_str());
    }
    close(fd);  // the lock ends once the name is gone
    return error;
}

int write_named(const std::string& path, const std::string& folder, const content_writer& fill) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_prefix(folder) + std::string(temporary_letters, 'X');
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        hold(fd);
        // Another run may have taken the name for a leftover in the instant before the lock.
        if (name_lost(fd, temp)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return EEXIST;
    }
    int error = 0;
    if (fchmod(fd, 0666 & ~process_umask()) != 0 || !fill(fd)) {
        error = errno != 0 ? errno : EIO;
    } else {
        error = flush_error(fd);
    }
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.c_str());
    }
    close(fd);  // the lock ends once the name is gone
    return error;
}

// 0 when the whole content stands under path, else the cause.
int write_atomically(const std::string& path, const content_writer& fill) {
    const std::string folder = folder_of(path);
    remove_dead_temporaries(folder);
    const int error = write_unnamed(path, folder, fill);
    return error == -1 ? write_named(path, folder, fill) : error;
}

int write_atomically(const std::string& path, const char* data, std::size_t size) {
    return write_atomically(path, [&](int fd) { return write_all(fd, data, size); });
}
// A stream into a descriptor through a buffer of its own; the first failed write is kept.
class descriptor_buffer : public std::streambuf {
   public:
    explicit descriptor_buffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }
    bool flush_all() { return sync() == 0; }

   protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        if (error_ == 0 && size > 0 && !write_all(fd_, pbase(), size)) {
            error_ = errno != 0 ? errno : EIO;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0 ? 0 : -1;
    }

   private:
    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

}  // namespace

bool write_file_in_parts(const std::string& path,
                         const std::function<bool(std::ostream&)>& produce) {
    const int error = write_atomically(path, [&](int fd) {
        descriptor_buffer buffer(fd);
        std::ostream out(&buffer);
        const bool produced = produce(out);
        const bool flushed = buffer.flush_all();
        if (!produced && flushed) {
            errno = ECANCELED;
        } else if (!flushed) {
            errno = buffer.error();
        }
        return produced && flushed;
    });
    if (error != 0) {
        report("write", path, error);
        return false;
    }
    return true;
}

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

namespace {

// cv::imencode's settings for ".jpg": libjpeg's defaults at quality 95.
constexpr int jpeg_quality = 95;

// What libjpeg writes goes into one buffer of its own, which grows as needed; the encoder frees
// it also after a failure, which jumps back past libjpeg's own calls.
struct jpeg_output {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer to it is one to this
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

void start_output(j_compress_ptr info) {
    auto* output = reinterpret_cast<jpeg_output*>(info->dest);
    output->capacity = 1 << 16;
    output->data = static_cast<unsigned char*>(std::malloc(output->capacity));
    if (output->data == nullptr) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    output->manager.next_output_byte = output->data;
    output->manager.free_in_buffer = output->capacity;
}

boolean grow_output(j_compress_ptr info) {
    auto* output = reinterpret_cast<jpeg_output*>(info->dest);
    // libjpeg calls this with the buffer full.
    auto* grown = static_cast<unsigned char*>(std::realloc(output->data, 2 * output->capacity));
    if (grown == nullptr) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    output->data = grown;
    output->manager.next_output_byte = grown + output->capacity;
    output->manager.free_in_buffer = output->capacity;
    output->capacity *= 2;
    return TRUE;
}

void finish_output(j_compress_ptr info) {
    auto* output = reinterpret_cast<jpeg_output*>(info->dest);
    output->used = output->capacity - output->manager.free_in_buffer;
}

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<jpeg_failure*>(info->err)->jump, 1);
}

}  // namespace

bool encode_jpeg(const cv::Mat& frame, std::vector<uchar>& encoded, std::string& cause) {
    if (frame.empty() || frame.depth() != CV_8U ||
        (frame.channels() != 1 && frame.channels() != 3)) {
        cause = "the image could not be encoded";
        return false;
    }
    jpeg_compress_struct info;
    jpeg_failure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    jpeg_output output;
    output.manager.init_destination = start_output;
    output.manager.empty_output_buffer = grow_output;
    output.manager.term_destination = finish_output;
    // Nothing here may need a destructor: a failure jumps back over it.
    if (setjmp(failure.jump) != 0) {
        char message[JMSG_LENGTH_MAX];
        failure.manager.format_message(reinterpret_cast<j_common_ptr>(&info), message);
        cause = message;
        jpeg_destroy_compress(&info);
        std::free(output.data);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &output.manager;
    info.image_width = static_cast<JDIMENSION>(frame.cols);
    info.image_height = static_cast<JDIMENSION>(frame.rows);
    info.input_components = frame.channels();
    // The rows as they are, converted by libjpeg itself; OpenCV swaps them to RGB first, which
    // gives the same bytes.
    info.in_color_space = frame.channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, jpeg_quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < frame.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(frame.ptr<uchar>(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    encoded.assign(output.data, output.data + output.used);
    std::free(output.data);
    return true;
}

bool write_encoded_image(const std::string& path,
                         const std::vector<uchar>& encoded,
                         std::string& cause) {
    const int error =
        write_atomically(path, reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (error != 0) {
        cause = std::strerror(error);
        return false;
    }
    return true;
}

bool write_image(const std::string& path, const cv::Mat& frame, std::string& cause) {
    std::vector<uchar> encoded;
    return encode_jpeg(frame, encoded, cause) && write_encoded_image(path, encoded, cause);
}

void report_image_failure(const std::string& image_path, const std::string& cause) {
    print_error("cannot write image " + image_path + ": " + cause, failure_kind::output);
}

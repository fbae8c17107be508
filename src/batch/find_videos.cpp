/*
 * Turns command-line inputs into one list of videos without duplicates. find_videos expands "@"
 * lists through list_lines and passes each name to add_input, which searches a folder with
 * videos_in or takes any other name as it is, placed by mirrored_path. The combined list is then
 * checked by relative path, because that path decides where a video's results go. Input that
 * cannot be used ends the whole search with an input_error.
 */
#include "batch/find_videos.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// Lower case without the dot, since is_video_name lowers the extension before it compares.
const char* const video_extensions[] = {"3gp", "avi", "dv",   "flv", "m2ts", "m4v", "mkv",
                                        "mov", "mp4", "mpeg", "mpg", "mts",  "mxf", "ogv",
                                        "ts",  "vob", "webm", "wmv", "y4m"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares the files themselves, so different spellings of one path match. An empty `b` or a
// failed lookup, such as a missing file, counts as different.
bool same_file(const fs::path& a, const std::string& b) {
    std::error_code error;
    return !b.empty() && fs::equivalent(a, b, error);
}

// The videos below the folder with their paths relative to it, sorted by those.
std::vector<batch_video> videos_in(const std::string& folder,
                                   const std::vector<std::string>& globs,
                                   const std::string& skip) {
    std::vector<batch_video> found;
    std::error_code error;
    fs::recursive_directory_iterator entry(folder, fs::directory_options::none, error);
    if (error) {
        throw input_error(folder + ": " + error.message());
    }
    for (; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error) {
            throw input_error(entry->path().string() + ": " + error.message());
        }
        const std::string name = entry->path().filename().string();
        std::error_code type_error;
        // is_directory follows links, hence the second test. A link to a folder then fails
        // is_regular_file below and is passed over, while a link to a video file passes it and is
        // taken.
        const bool folder_entry = entry->is_directory(type_error) && !entry->is_symlink();
        if (name.front() == '.' || (folder_entry && same_file(entry->path(), skip))) {
            if (folder_entry) {
                // `continue` alone would skip the entry but still descend into it at the next
                // increment.
                entry.disable_recursion_pending();
            }
            continue;
        }
        if (folder_entry || !entry->is_regular_file(type_error) || !is_video_name(name, globs)) {
            continue;
        }
        // For the folder "in", the file "in/a/b.mp4" gets the relative path "a/b.mp4".
        found.push_back({entry->path().string(),
                         entry->path().lexically_relative(folder).lexically_normal().string()});
    }
    // An increment that fails leaves the end iterator, so the loop stops as if the search were
    // complete; this check tells the two apart.
    if (error) {
        throw input_error(folder + ": " + error.message());
    }
    // Directory iteration has no defined order; sorting makes the list the same for the same
    // files.
    std::sort(found.begin(), found.end(),
              [](const batch_video& a, const batch_video& b) { return a.relative < b.relative; });
    return found;
}

std::vector<std::string> list_lines(const std::string& list) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list, std::ios::binary);
        if (!file) {
            throw input_error("@" + list + ": " + std::strerror(errno));
        }
        in = &file;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(*in, line)) {
        // getline removes only the "\n", so lists with "\r\n" line ends would otherwise give names
        // ending in "\r".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    // End of file sets other flags; bad() means that reading itself failed and the list may be cut
    // short.
    if (in->bad()) {
        throw input_error("@" + list + ": cannot be read");
    }
    return lines;
}

void add_input(const std::string& input,
               const std::vector<std::string>& globs,
               const std::string& skip,
               std::vector<batch_video>& videos) {
    if (input.empty()) {
        throw input_error("an empty name is no video");
    }
    // Named outright, the output folder is an error; met inside a searched folder, it is passed
    // over by videos_in.
    if (same_file(input, skip)) {
        throw input_error(input + ": is the output folder");
    }
    if (is_folder(input)) {
        const std::vector<batch_video> found = videos_in(input, globs, skip);
        videos.insert(videos.end(), found.begin(), found.end());
    } else {
        videos.push_back({input, mirrored_path(input)});
    }
}

}  // namespace

// Globs replace the extension list instead of adding to it, and fnmatch without flags minds the
// case. Without globs "clip.MP4" is taken as "mp4", while ".mp4" has no extension because its dot
// comes first.
bool is_video_name(const std::string& file_name, const std::vector<std::string>& globs) {
    if (!globs.empty()) {
        return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) {
            return fnmatch(glob.c_str(), file_name.c_str(), 0) == 0;
        });
    }
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string extension = lower(file_name.substr(dot + 1));
    return std::any_of(std::begin(video_extensions), std::end(video_extensions),
                       [&](const char* known) { return extension == known; });
}

std::string mirrored_path(const std::string& path) {
    fs::path normal = fs::path(path).lexically_normal();
    // In a normalized relative path ".." can stand only at the front, so looking at the first
    // element is enough. "./a/../b.mp4" stays "b.mp4"; from /data/in, "../x.mp4" becomes
    // "data/x.mp4".
    if (normal.is_relative() && !normal.empty() && *normal.begin() != "..") {
        return normal.string();
    }
    std::error_code error;
    normal = fs::absolute(path, error).lexically_normal();
    return normal.relative_path().string();
}

std::vector<batch_video> find_videos(const std::vector<std::string>& inputs,
                                     const std::vector<std::string>& globs,
                                     const std::string& skip) {
    std::vector<batch_video> videos;
    for (const std::string& input : inputs) {
        // A lone "@" is an ordinary path. Lines of a list go straight to add_input, so a line that
        // begins with "@" is a name there and lists do not nest.
        if (input.size() > 1 && input.front() == '@') {
            for (const std::string& line : list_lines(input.substr(1))) {
                add_input(line, globs, skip, videos);
            }
        } else {
            add_input(input, globs, skip, videos);
        }
    }
    // The same video twice is taken once; two videos on one relative path cannot both be kept.
    std::map<std::string, std::string> source_of;
    std::vector<batch_video> unique;
    // The first video on a relative path keeps its place in the order. Folders a and b that both
    // hold x.mp4 collide on "x.mp4" and throw, unless both are the same file. The sources are also
    // compared as text because same_file is false for a missing video named twice.
    for (const batch_video& video : videos) {
        const auto [at, added] = source_of.emplace(video.relative, video.source);
        if (added) {
            unique.push_back(video);
        } else if (!same_file(at->second, video.source) && at->second != video.source) {
            throw input_error(at->second + " and " + video.source +
                              " would share the output folder " + video.relative);
        }
    }
    return unique;
}

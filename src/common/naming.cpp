/*
 * Builds output names from a video path by working on its bytes alone. shot_keyframe_folder chains
 * the steps: it cuts the extension, cleans the last component, adds the suffix and puts kf_path in
 * front when one is given. The numbered variants share one helper per task and so give equal
 * results.
 */
#include "common/naming.h"

namespace {

std::string cut_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t component = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A leading "." names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= component) {
        return path;
    }
    return path.substr(0, dot);
}

std::string decimal_text(int value) {
    std::string text;
    while (true) {
        const int digit = value % 10;
        // Negative values leave a negative remainder at some digit: -10 passes once with 0, then
        // fails as -1.
        if (digit < 0 || digit > 9) {
            return "Trouble converting number to string.";
        }
        text.insert(text.begin(), static_cast<char>('0' + digit));
        value -= digit;
        // Tested after the digit is stored, so 0 gives "0".
        if (value == 0) {
            return text;
        }
        value /= 10;
    }
}

}  // namespace

std::string cut_ext(std::string path) { return cut_extension(path); }
std::string cut_ext2(std::string path) { return cut_extension(path); }
std::string cut_ext3(std::string path) { return cut_extension(path); }

std::string change_name(std::string path) {
    constexpr std::size_t replace_limit = 1000;
    for (const char c : {'.', ',', ' ', '=', '^', '&', ';'}) {
        // Each pass replaces the first match, so the search moves on, and a first match beyond the
        // limit means none remains before it.
        for (std::size_t at = path.find(c); at != std::string::npos && at < replace_limit;
             at = path.find(c)) {
            path[at] = '_';
        }
    }
    return path;
}

std::string int_to_str(int value) { return decimal_text(value); }
std::string int_to_str2(int value) { return decimal_text(value); }

std::string shot_keyframe_folder(const std::string& video_path, const std::string& kf_path) {
    const std::string base = cut_ext(video_path);
    const std::size_t slash = base.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // Folders keep their spelling: "my dir/a.b.mp4" gives "my dir/a_b_Shot_Keyframes".
    const std::string folder_name =
        base.substr(0, name_at) + change_name(base.substr(name_at)) + "_Shot_Keyframes";
    if (kf_path.empty()) {
        return folder_name;
    }
    // The video's own folders are kept below kf_path: "out" and "v/a.mp4" give
    // "out/v/a_Shot_Keyframes".
    return kf_path + "/" + folder_name;
}

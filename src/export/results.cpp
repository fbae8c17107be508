/*
 * Reads the shots list and the optional scenes list that lie beside a video, checks them and joins
 * them with the video's facts into one export_results. read_results drives the rest: it loads the
 * texts, asks for the video's facts, parses the shots and then the scenes, and decodes the frame
 * times last. The order matters, since the parsers need the frame count, and the scene parser
 * checks against the parsed shots and writes its scene numbers into them. A list that breaks a
 * rule ends the run of checks with a results_error.
 */
#include "export/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/naming.h"
#include "scenes/scene_records.h"

namespace {

// The columns without the optional transition type, which makes a sixth.
constexpr int shot_columns = 5;
constexpr int scene_columns = 7;

struct numbered_line {
    int number;  // from 1
    std::vector<long long> values;
};

[[noreturn]] void fail_at(const std::string& file_name, int line, const std::string& what) {
    throw results_error(file_name + ":" + std::to_string(line) + ": " + what);
}

// The lines of the text that hold anything, each as its numbers.
std::vector<numbered_line> numbers_by_line(const std::string& text, const std::string& file_name) {
    std::vector<numbered_line> lines;
    std::istringstream input(text);
    std::string line;
    int number = 0;
    while (std::getline(input, line)) {
        // Blank lines are counted though they are left out of the result, so an error names the
        // line an editor shows. Words are split at any white space, which also drops the carriage
        // return of a CRLF line end.
        ++number;
        std::istringstream words(line);
        std::string word;
        numbered_line numbers{number, {}};
        while (words >> word) {
            // Nine digits at most, so up to 999999999: stoll cannot overflow and the later casts
            // to a 32-bit int keep the value. A sign is not a digit, so no value is negative.
            const bool digits =
                word.size() <= 9 && word.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                fail_at(file_name, number, "'" + word + "' is not a frame number");
            }
            numbers.values.push_back(std::stoll(word));
        }
        if (!numbers.values.empty()) {
            lines.push_back(std::move(numbers));
        }
    }
    return lines;
}

// The whole file; only a regular file, since a named pipe or a device would never end or
// never be the same twice.
std::string read_whole(const std::string& path) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the
    // check of the file type. The type is then asked of the descriptor and not of the path, so the
    // file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw results_error(path + ": " + std::strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved because close may change errno before the message is made.
        const int error = errno;
        close(fd);
        throw results_error(path + ": " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw results_error(path + (S_ISDIR(st.st_mode) ? ": a folder, not a result file"
                                                        : ": not a regular file"));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal came before any data; nothing is lost by reading again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw results_error(path + ": " + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // A byte-order mark, as editors on some systems put before UTF-8 text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // Left in place, the mark would be part of the first word, which would then fail as a
        // frame number.
        text.erase(0, 3);
    }
    return text;
}

// Each range must start where the one before ended and end inside the video.
void check_range(const std::string& file_name,
                 int line,
                 const char* what,
                 long long first,
                 long long last,
                 long long expected_first,
                 int frame_count) {
    // The caller passes 1 for the first range and the previous last frame plus 1 for the others,
    // so the accepted ranges follow each other without gaps or overlaps. After a range that ends
    // at 48, only 49 is accepted.
    if (first != expected_first) {
        fail_at(file_name, line,
                std::string("the ") + what + " starts at frame " + std::to_string(first) +
                    (expected_first == 1
                         ? ", not at frame 1"
                         : ", not right after frame " + std::to_string(expected_first - 1)));
    }
    // A range of a single frame, with first equal to last, is allowed.
    if (last < first) {
        fail_at(file_name, line,
                std::string("the ") + what + " ends at frame " + std::to_string(last) +
                    ", before it starts");
    }
    if (last > frame_count) {
        fail_at(file_name, line,
                std::string("the ") + what + " ends at frame " + std::to_string(last) +
                    ", past the video's last frame " + std::to_string(frame_count));
    }
}

}  // namespace

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// There is no default case, so a compiler that checks enum switches can point out a type added
// later. The unknown type leaves the switch and shares the final return with values outside the
// enum.
const char* transition_name(transition type) {
    switch (type) {
        case transition::cut:
            return "cut";
        case transition::dissolve:
            return "dissolve";
        case transition::wipe:
            return "wipe";
        case transition::end:
            return "end";
        case transition::unknown:
            break;
    }
    return "unknown";
}

// Brings shots and scenes into one form, so that a caller can handle either list with the same
// code. The scenes give an empty result when no scenes list was read.
std::vector<span> spans_of(const export_results& results, bool scenes) {
    std::vector<span> spans;
    if (scenes) {
        for (const scene_entry& scene : results.scenes) {
            spans.push_back({scene.number, scene.first, scene.last});
        }
    } else {
        for (const shot_entry& shot : results.shots) {
            spans.push_back({shot.number, shot.first, shot.last});
        }
    }
    return spans;
}

// Turns the list into shots numbered from 1 in file order and throws at the first line that breaks
// a rule. `has_types` is set only when the whole list has been accepted.
std::vector<shot_entry> parse_shots_list(const std::string& text,
                                         const std::string& file_name,
                                         int frame_count,
                                         bool& has_types) {
    const std::vector<numbered_line> lines = numbers_by_line(text, file_name);
    if (lines.empty()) {
        throw results_error(file_name + ": no shot in the file");
    }
    // The first line that holds numbers settles whether the file has transition types; a later
    // line with the other count is refused, so types are given for all the shots or for none.
    const std::size_t columns = lines.front().values.size();
    std::vector<shot_entry> shots;
    for (const numbered_line& line : lines) {
        const std::vector<long long>& v = line.values;
        if (v.size() != shot_columns && v.size() != shot_columns + 1) {
            fail_at(file_name, line.number,
                    std::to_string(v.size()) +
                        " numbers; a shot has 5 (first and last frame, three keyframes) and "
                        "perhaps a transition type");
        }
        if (v.size() != columns) {
            fail_at(file_name, line.number,
                    std::to_string(v.size()) + " numbers where the first line has " +
                        std::to_string(columns));
        }
        check_range(file_name, line.number, "shot", v[0], v[1],
                    shots.empty() ? 1 : shots.back().last + 1, frame_count);
        shot_entry shot;
        shot.number = static_cast<int>(shots.size()) + 1;
        shot.first = static_cast<int>(v[0]);
        shot.last = static_cast<int>(v[1]);
        // The keyframes follow the two range columns, so keyframe k is column 2 + k; each must lie
        // inside its own shot, both ends included.
        for (std::size_t k = 0; k < shot.keyframes.size(); ++k) {
            if (v[2 + k] < v[0] || v[2 + k] > v[1]) {
                fail_at(file_name, line.number,
                        "keyframe " + std::to_string(v[2 + k]) +
                            " lies outside the shot's frames " + std::to_string(v[0]) + " to " +
                            std::to_string(v[1]));
            }
            shot.keyframes[k] = static_cast<int>(v[2 + k]);
        }
        if (v.size() > shot_columns) {
            // Only the upper limit needs a test, since the line reader lets no negative number
            // through.
            if (v[5] > 2) {
                fail_at(file_name, line.number,
                        "transition type " + std::to_string(v[5]) + " is not 0, 1 or 2");
            }
            shot.ends_with = v[5] == 1   ? transition::dissolve
                             : v[5] == 2 ? transition::wipe
                                         : transition::cut;
        }
        shots.push_back(shot);
    }
    has_types = columns > shot_columns;
    // Nothing follows the last shot, so a cut there, or a missing type, becomes the end of the
    // video. A dissolve or wipe stated for the last shot is kept.
    if (shots.back().ends_with == transition::cut || !has_types) {
        shots.back().ends_with = transition::end;
    }
    return shots;
}

// Walks both lists once, side by side: `shot` moves forward only, and each scene takes the shots
// that start within it. Besides returning the scenes it writes the scene number into `shots`,
// which must already be parsed and in order.
std::vector<scene_entry> parse_scene_list(const std::string& text,
                                          const std::string& file_name,
                                          std::vector<shot_entry>& shots,
                                          int frame_count) {
    const std::vector<numbered_line> lines = numbers_by_line(text, file_name);
    if (lines.empty()) {
        throw results_error(file_name + ": no scene in the file");
    }
    std::vector<scene_entry> scenes;
    std::size_t shot = 0;  // the first shot not yet in a scene
    for (const numbered_line& line : lines) {
        const std::vector<long long>& v = line.values;
        if (v.size() != scene_columns) {
            fail_at(file_name, line.number,
                    std::to_string(v.size()) +
                        " numbers; a scene has 7 (first and last frame, five keyframes)");
        }
        check_range(file_name, line.number, "scene", v[0], v[1],
                    scenes.empty() ? 1 : scenes.back().last + 1, frame_count);
        // A scene may start only where the next unassigned shot does. When no shot is left this
        // test is passed over, and the check for a scene without shots refuses the line instead.
        if (shot < shots.size() && shots[shot].first != v[0]) {
            fail_at(file_name, line.number,
                    "the scene starts at frame " + std::to_string(v[0]) + ", where no shot starts");
        }
        scene_entry scene;
        scene.number = static_cast<int>(scenes.size()) + 1;
        scene.first = static_cast<int>(v[0]);
        scene.last = static_cast<int>(v[1]);
        // `shot` is an index from 0 and the stored numbers count from 1. If it is 2 here and the
        // loop takes two shots, it ends at 4, and the scene holds shots 3 to 4: the index after
        // the last shot taken equals that shot's number.
        scene.first_shot = static_cast<int>(shot) + 1;
        while (shot < shots.size() && shots[shot].first <= scene.last) {
            shots[shot].scene = scene.number;
            ++shot;
        }
        scene.last_shot = static_cast<int>(shot);
        // A loop that took nothing leaves last_shot one below first_shot.
        if (scene.last_shot < scene.first_shot) {
            fail_at(file_name, line.number, "the scene holds no shot of the shots list");
        }
        // The file has five keyframe columns for every scene, but a scene made of one shot keeps
        // only the first keyframes_per_shot of them.
        const int keyframes =
            scene.first_shot == scene.last_shot ? keyframes_per_shot : scene_keyframes;
        scene.keyframes.assign(v.begin() + 2, v.begin() + 2 + keyframes);
        scenes.push_back(std::move(scene));
    }
    // Shots are left over, so the scenes list stops too early. No single line is at fault, hence
    // an error without a line number.
    if (shot < shots.size()) {
        throw results_error(file_name + ": the scenes end at frame " +
                            std::to_string(scenes.back().last) + ", the shots at frame " +
                            std::to_string(shots.back().last));
    }
    return scenes;
}

// Runs the cheap checks before the costly ones. A problem with the video file itself is thrown as
// video_error, one with the lists as results_error, so a caller can tell them apart.
export_results read_results(const std::string& video_path, bool stamps, bool scenes) {
    export_results results;
    results.video_path = video_path;
    // With a base of /v/clip the name is clip and the lists are /v/clip_shots.txt and
    // /v/clip_scenes.txt.
    const std::string base = cut_ext(video_path);
    results.name = file_name_of(base);
    // A mistyped video name is about the video, not about the lists named after it.
    const std::string unreadable = unreadable_video(video_path);
    if (!unreadable.empty()) {
        throw video_error(unreadable);
    }
    // The result files before the video is decoded: without them there is nothing to export.
    const std::string shots_path = base + "_shots.txt";
    const std::string shots_text = read_whole(shots_path);
    results.scenes_path = base + "_scenes.txt";
    const std::string& scenes_path = results.scenes_path;
    struct stat st;
    // A missing scenes list is no error and just leaves has_scenes false, unlike a missing shots
    // list, which throws. Only existence is tested here; whether it is a regular file is left to
    // read_whole.
    results.has_scenes = scenes && stat(scenes_path.c_str(), &st) == 0;
    const std::string scenes_text = results.has_scenes ? read_whole(scenes_path) : "";
    results.video = read_video_facts(video_path);
    results.shots =
        parse_shots_list(shots_text, shots_path, results.video.frame_count, results.has_types);
    // Must come after the shots are parsed, because it compares the scenes with them and fills in
    // their scene numbers.
    if (results.has_scenes) {
        results.scenes =
            parse_scene_list(scenes_text, scenes_path, results.shots, results.video.frame_count);
    }
    // The lists are good: now the one decode that the times need.
    if (stamps) {
        // Kept for the message, as read_frame_stamps receives the video's facts and can change the
        // frame count.
        const int announced = results.video.frame_count;
        read_frame_stamps(video_path, results.video);
        // The lists were checked against the announced count, so they are checked again against
        // the count after decoding. The shots are in ascending order, so testing the last one
        // covers them all.
        if (results.shots.back().last > results.video.frame_count) {
            throw results_error(shots_path + ": the shots end at frame " +
                                std::to_string(results.shots.back().last) +
                                ", past the last frame that decodes, " +
                                std::to_string(results.video.frame_count) +
                                " (the video announces " + std::to_string(announced) + ")");
        }
    }
    return results;
}

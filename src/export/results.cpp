#include "export/results.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/naming.h"
#include "video/video_source.h"

namespace {

constexpr int shot_columns = 5;
constexpr int scene_columns = 7;
constexpr int scene_keyframes = 5;
constexpr int one_shot_scene_keyframes = 3;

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
        ++number;
        std::istringstream words(line);
        std::string word;
        numbered_line numbers{number, {}};
        while (words >> word) {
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

std::string read_whole(const std::string& path, const std::string& name) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw results_error(name + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each range must start where the one before ended and end inside the video.
void check_range(const std::string& file_name,
                 int line,
                 const char* what,
                 long long first,
                 long long last,
                 long long expected_first,
                 int frame_count) {
    if (first != expected_first) {
        fail_at(file_name, line,
                std::string("the ") + what + " starts at frame " + std::to_string(first) +
                    (expected_first == 1 ? ", not at frame 1"
                                         : ", not right after frame " +
                                               std::to_string(expected_first - 1)));
    }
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

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* transition_name(transition type) {
    switch (type) {
        case transition::cut: return "cut";
        case transition::dissolve: return "dissolve";
        case transition::wipe: return "wipe";
        case transition::end: return "end";
        case transition::unknown: break;
    }
    return "unknown";
}

frame_rate rate_of(double fps) {
    for (const long long n : {24LL, 30LL, 48LL, 60LL, 120LL}) {
        if (std::fabs(fps - static_cast<double>(n) * 1000.0 / 1001.0) < 1e-3) {
            return {n * 1000, 1001};
        }
    }
    if (std::fabs(fps - std::round(fps)) < 1e-3) {
        return {static_cast<long long>(std::round(fps)), 1};
    }
    return {static_cast<long long>(std::round(fps * 1000.0)), 1000};
}

video_facts read_video_facts(const std::string& path) {
    const video_source video(path);
    if (!video.refusal().empty()) {
        throw video_error(video.refusal());
    }
    video_facts facts;
    facts.rate = rate_of(video.fps());
    facts.frame_count = video.frame_count();
    facts.width = video.width();
    facts.height = video.height();
    return facts;
}

std::vector<shot_entry> parse_shots_list(const std::string& text,
                                         const std::string& file_name,
                                         int frame_count,
                                         bool& has_types) {
    const std::vector<numbered_line> lines = numbers_by_line(text, file_name);
    if (lines.empty()) {
        throw results_error(file_name + ": no shot in the file");
    }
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
        for (std::size_t k = 0; k < shot.keyframes.size(); ++k) {
            shot.keyframes[k] = static_cast<int>(v[2 + k]);
        }
        if (v.size() > shot_columns) {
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
    if (shots.back().ends_with == transition::cut || !has_types) {
        shots.back().ends_with = transition::end;
    }
    return shots;
}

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
        if (shot < shots.size() && shots[shot].first != v[0]) {
            fail_at(file_name, line.number,
                    "the scene starts at frame " + std::to_string(v[0]) + ", where no shot starts");
        }
        scene_entry scene;
        scene.number = static_cast<int>(scenes.size()) + 1;
        scene.first = static_cast<int>(v[0]);
        scene.last = static_cast<int>(v[1]);
        scene.first_shot = static_cast<int>(shot) + 1;
        while (shot < shots.size() && shots[shot].first <= scene.last) {
            shots[shot].scene = scene.number;
            ++shot;
        }
        scene.last_shot = static_cast<int>(shot);
        if (scene.last_shot < scene.first_shot) {
            fail_at(file_name, line.number, "the scene holds no shot of the shots list");
        }
        const int keyframes =
            scene.first_shot == scene.last_shot ? one_shot_scene_keyframes : scene_keyframes;
        scene.keyframes.assign(v.begin() + 2, v.begin() + 2 + keyframes);
        scenes.push_back(std::move(scene));
    }
    if (shot < shots.size()) {
        throw results_error(file_name + ": the scenes end at frame " +
                            std::to_string(scenes.back().last) + ", the shots at frame " +
                            std::to_string(shots.back().last));
    }
    return scenes;
}

export_results read_results(const std::string& video_path) {
    export_results results;
    results.video_path = video_path;
    const std::string base = cut_ext(video_path);
    results.name = file_name_of(base);
    // The result files first: without them there is nothing to export, whatever the video.
    const std::string shots_path = base + "_shots.txt";
    const std::string shots_text = read_whole(shots_path, shots_path);
    results.scenes_path = base + "_scenes.txt";
    const std::string& scenes_path = results.scenes_path;
    std::ifstream scenes_file(scenes_path, std::ios::binary);
    results.has_scenes = static_cast<bool>(scenes_file);
    results.video = read_video_facts(video_path);
    results.shots =
        parse_shots_list(shots_text, shots_path, results.video.frame_count, results.has_types);
    if (results.has_scenes) {
        results.scenes = parse_scene_list(read_whole(scenes_path, scenes_path), scenes_path,
                                          results.shots, results.video.frame_count);
    }
    return results;
}

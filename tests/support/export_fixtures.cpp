#include "support/export_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/tool_run.h"

split_settings split_with(bool per_scene, bool stream_copy, std::size_t pieces_per_run) {
    split_settings settings;
    settings.per_scene = per_scene;
    settings.stream_copy = stream_copy;
    settings.pieces_per_run = pieces_per_run;
    return settings;
}

// Results of a video at path with the shots and, when `scene_shots` is not empty, scenes of that
// many shots each.
export_results results_of(const std::string& path,
                          frame_rate rate,
                          int frame_count,
                          const std::vector<shot_row>& shots,
                          const std::vector<int>& scene_shots) {
    export_results results;
    results.video_path = path;
    const std::size_t slash = path.find_last_of('/');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    results.name = file.substr(0, file.find_last_of('.'));
    results.video.rate = rate;
    results.video.frame_count = frame_count;
    results.video.width = 160;
    results.video.height = 120;
    for (const shot_row& row : shots) {
        shot_entry shot;
        shot.number = static_cast<int>(results.shots.size()) + 1;
        shot.first = row.first;
        shot.last = row.last;
        shot.keyframes = {row.first, row.first, row.first};
        shot.ends_with = row.ends_with;
        results.has_types = results.has_types || row.ends_with != transition::unknown;
        results.shots.push_back(shot);
    }
    int next_shot = 0;
    for (const int count : scene_shots) {
        scene_entry scene;
        scene.number = static_cast<int>(results.scenes.size()) + 1;
        scene.first_shot = next_shot + 1;
        scene.last_shot = next_shot + count;
        scene.first = results.shots[next_shot].first;
        scene.last = results.shots[next_shot + count - 1].last;
        for (int k = next_shot; k < next_shot + count; ++k) {
            results.shots[k].scene = scene.number;
        }
        next_shot += count;
        results.scenes.push_back(scene);
    }
    results.has_scenes = !scene_shots.empty();
    return results;
}

// Four shots of 29, 1, 22 and 23 frames at 25 fps, in two scenes.
std::vector<shot_row> four_shots() {
    return {{1, 29, transition::cut},
            {30, 30, transition::dissolve},
            {31, 52, transition::wipe},
            {53, 75, transition::end}};
}

// Seconds of the first audio stream, 0 without one; Matroska gives them only as a tag.
double audio_seconds(const std::string& path) {
    const nlohmann::json streams = nlohmann::json::parse(
        probe({"-select_streams", "a:0", "-show_entries", "stream=duration:stream_tags=DURATION",
               "-of", "json", path}))["streams"];
    if (streams.empty()) {
        return 0;
    }
    const nlohmann::json& stream = streams[0];
    if (stream.contains("duration")) {
        return std::stod(stream["duration"].get<std::string>());
    }
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    std::sscanf(stream["tags"]["DURATION"].get<std::string>().c_str(), "%d:%d:%lf", &hours,
                &minutes, &seconds);
    return hours * 3600 + minutes * 60 + seconds;
}

std::set<std::string> piece_names(const std::string& prefix, int count, const std::string& ext) {
    std::set<std::string> names;
    for (int k = 1; k <= count; ++k) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", k);
        names.insert(prefix + number + "." + ext);
    }
    return names;
}

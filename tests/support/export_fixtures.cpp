/*
 * Turns a test's short plan of shots and scenes into export_results. end_to_end and scenes_of lay
 * out frames and shots from plain counts; the results_of that takes separate arguments packs them
 * into a planned_results and hands it to the other, which derives numbers, keyframes and the frame
 * count. Shots are filled in before scenes, because a scene takes its frames from its shots and
 * writes its number back into them. The last helpers serve checks on written files: the seconds of
 * audio as ffprobe reports them, and the piece names to expect.
 */
#include "support/export_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "export/results.h"
#include "support/tool_run.h"

split_settings split_with(bool per_scene, bool stream_copy, std::size_t pieces_per_run) {
    split_settings settings;
    settings.per_scene = per_scene;
    settings.stream_copy = stream_copy;
    settings.pieces_per_run = pieces_per_run;
    return settings;
}

export_results results_of(const planned_results& planned) {
    export_results results;
    results.video_path = planned.video_path;
    const std::string file = file_name_of(planned.video_path);
    // Only the last dot ends the stem, so "a.b.mp4" gives "a.b"; without a dot find_last_of
    // returns npos and the whole file name stays.
    results.name = planned.name.empty() ? file.substr(0, file.find_last_of('.')) : planned.name;
    results.video.rate = planned.rate;
    // A planned count wins even when it disagrees with the shots; 0 is kept only when there are no
    // shots to take it from.
    results.video.frame_count = planned.frame_count != 0 || planned.shots.empty()
                                    ? planned.frame_count
                                    : planned.shots.back().last;
    results.video.width = planned.width;
    results.video.height = planned.height;
    results.video.has_audio = planned.has_audio;
    bool some_type = false;
    for (const planned_shot& row : planned.shots) {
        shot_entry shot;
        shot.number = static_cast<int>(results.shots.size()) + 1;
        shot.first = row.first;
        shot.last = row.last;
        const int length = row.last - row.first + 1;
        // Three keyframes of the shot's own go before the mode of the whole plan.
        if (row.keyframes.size() == 3) {
            shot.keyframes = {row.keyframes[0], row.keyframes[1], row.keyframes[2]};
        } else if (planned.keyframes == planned_keyframes::first) {
            shot.keyframes = {row.first, row.first, row.first};
        } else if (planned.keyframes == planned_keyframes::first_and_last) {
            shot.keyframes = {row.first, row.first, row.last};
        } else {
            // Integer division keeps all three inside the shot: 1..29 has length 29 and gives 8,
            // 15 and 22, and the one-frame shot 30..30 gives 30 three times.
            shot.keyframes = {row.first + length / 4, row.first + length / 2,
                              row.first + 3 * length / 4};
        }
        // Any other number of keyframes fails the test but does not stop it; the shot has then
        // been given those of the plan's mode.
        EXPECT_TRUE(row.keyframes.empty() || row.keyframes.size() == 3) << "shot " << shot.number;
        shot.ends_with = row.ends_with;
        some_type = some_type || row.ends_with != transition::unknown;
        results.shots.push_back(shot);
    }
    results.has_types = planned.has_types.value_or(some_type);
    for (const planned_scene& row : planned.scenes) {
        scene_entry scene;
        scene.number = static_cast<int>(results.scenes.size()) + 1;
        scene.first_shot = row.first_shot;
        scene.last_shot = row.last_shot;
        // Shot numbers count from 1 and the vector from 0. The numbers are not checked here, so a
        // scene must name shots that the plan has.
        scene.first = results.shots[row.first_shot - 1].first;
        scene.last = results.shots[row.last_shot - 1].last;
        scene.keyframes = row.keyframes;
        // Where planned scenes overlap, the later one keeps the shot.
        for (int k = row.first_shot; k <= row.last_shot; ++k) {
            results.shots[k - 1].scene = scene.number;
        }
        results.scenes.push_back(scene);
    }
    results.has_scenes = !planned.scenes.empty();
    return results;
}

std::vector<planned_shot> end_to_end(const std::vector<shot_length>& lengths) {
    std::vector<planned_shot> shots;
    int first = 1;
    for (const shot_length& length : lengths) {
        shots.push_back({first, first + length.frames - 1, length.ends_with});
        // The last frame is included, so the next shot starts one past it: lengths 29 and 1 give
        // 1..29 and 30..30.
        first += length.frames;
    }
    return shots;
}

std::vector<planned_scene> scenes_of(const std::vector<int>& shot_counts) {
    std::vector<planned_scene> scenes;
    int next_shot = 1;
    for (const int count : shot_counts) {
        // Counts of 2 and 2 give shots 1..2 and 3..4.
        scenes.push_back({next_shot, next_shot + count - 1});
        next_shot += count;
    }
    return scenes;
}

export_results results_of(const std::string& path,
                          frame_rate rate,
                          int frame_count,
                          const std::vector<planned_shot>& shots,
                          const std::vector<int>& scene_shots) {
    planned_results planned;
    planned.video_path = path;
    planned.rate = rate;
    planned.frame_count = frame_count;
    planned.shots = shots;
    planned.scenes = scenes_of(scene_shots);
    return results_of(planned);
}

// Four shots of 29, 1, 22 and 23 frames at 25 fps, in two scenes.
std::vector<planned_shot> four_shots() {
    return {{1, 29, transition::cut},
            {30, 30, transition::dissolve},
            {31, 52, transition::wipe},
            {53, 75, transition::end}};
}

// Seconds of the first audio stream, 0 without one; Matroska gives them only as a tag.
double audio_seconds(const std::string& path) {
    // At most one stream comes back, the first audio one. A missing "streams" key reads as null,
    // which counts as empty below.
    const nlohmann::json streams = nlohmann::json::parse(
        probe({"-select_streams", "a:0", "-show_entries", "stream=duration:stream_tags=DURATION",
               "-of", "json", path}))["streams"];
    if (streams.empty()) {
        return 0;
    }
    const nlohmann::json& stream = streams[0];
    if (stream.contains("duration")) {
        // ffprobe writes the duration as a string in its JSON, so it is parsed here and not read
        // as a number.
        return std::stod(stream["duration"].get<std::string>());
    }
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    // The tag reads hours:minutes:seconds with a fraction, so "00:01:02.500000000" gives 62.5.
    std::sscanf(stream["tags"]["DURATION"].get<std::string>().c_str(), "%d:%d:%lf", &hours,
                &minutes, &seconds);
    return hours * 3600 + minutes * 60 + seconds;
}

std::set<std::string> piece_names(const std::string& prefix, int count, const std::string& ext) {
    std::set<std::string> names;
    for (int k = 1; k <= count; ++k) {
        char number[16];
        // Padded to at least four digits, so 7 gives "0007" and 12345 keeps its five.
        std::snprintf(number, sizeof number, "%04d", k);
        names.insert(prefix + number + "." + ext);
    }
    return names;
}

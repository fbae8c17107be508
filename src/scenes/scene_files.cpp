/*
 * Turns scenes into the text of the scene list file and into subtitle cues. Cues come either
 * straight from scene records or, in create_srt, from a list file that must already be on disk.
 * Both ways take a scene's first two numbers as the cue's ends.
 */
#include "scenes/scene_files.h"

#include "common/output_file.h"
#include "common/text_matrix.h"

namespace {

constexpr int scene_list_columns = 7;

}  // namespace

std::string scene_list_text(const std::vector<scene_line>& scenes) {
    std::string text;
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        const scene_line& scene = scenes[s];
        // The subtitle writer counts lines by reading to the end of the file, so the last
        // number must be the file's last byte.
        if (s > 0) {
            text += "\n";
        }
        text += std::to_string(scene.first_frame) + " " + std::to_string(scene.last_frame);
        for (const int frame : scene.frames) {
            text += " " + std::to_string(frame);
        }
    }
    return text;
}

std::string scene_subtitle_path(const std::string& scene_list_path) {
    // The size is tested first because it is unsigned: subtracting 4 from a shorter length would
    // wrap. Such a path keeps nothing and gives just ".srt"; "a_scenes.txt" keeps 8 characters and
    // gives "a_scenes.srt".
    const std::size_t kept = scene_list_path.size() >= 4 ? scene_list_path.size() - 4 : 0;
    return scene_list_path.substr(0, kept) + ".srt";
}

std::vector<subtitle_cue> scene_cues(const std::vector<scene_line>& scenes) {
    std::vector<subtitle_cue> cues;
    cues.reserve(scenes.size());
    for (const scene_line& scene : scenes) {
        // A float holds whole numbers exactly only up to 16777216; later frame numbers may be
        // rounded.
        cues.push_back(
            {static_cast<float>(scene.first_frame), static_cast<float>(scene.last_frame)});
    }
    return cues;
}

bool create_srt(std::string scene_list_path, float fps) {
    std::vector<std::vector<float>> table;
    const int scenes = Read_Matrix(scene_list_path.c_str(), table, scene_list_columns);
    std::vector<subtitle_cue> cues;
    cues.reserve(static_cast<std::size_t>(scenes));
    for (int s = 0; s < scenes; ++s) {
        const std::vector<float>& row = table[static_cast<std::size_t>(s)];
        cues.push_back({row[0], row[1]});
    }
    return write_text_file(scene_subtitle_path(scene_list_path), srt_text(cues, fps, "Scene"));
}

// WebVTT cues of the shots or scenes.
#include <string>

#include "export/formats.h"
#include "export/markup.h"
#include "export/timecode.h"

namespace {

std::string shot_cue(const shot_entry& shot) {
    std::string text = "Shot " + std::to_string(shot.number);
    // A scene number of zero or less leaves the scene out of the text.
    if (shot.scene > 0) {
        text += " (scene " + std::to_string(shot.scene) + ")";
    }
    // The last shot and a list without types have no transition to name.
    if (shot.ends_with == transition::cut || shot.ends_with == transition::dissolve ||
        shot.ends_with == transition::wipe) {
        text += std::string(", ends with a ") + transition_name(shot.ends_with);
    }
    return text;
}

std::string scene_cue(const scene_entry& scene) {
    std::string text = "Scene " + std::to_string(scene.number) + " (";
    // A scene of one shot reads "Scene 2 (shot 5)", a longer one "Scene 2 (shots 5 to 8)".
    if (scene.first_shot == scene.last_shot) {
        text += "shot " + std::to_string(scene.first_shot);
    } else {
        text +=
            "shots " + std::to_string(scene.first_shot) + " to " + std::to_string(scene.last_shot);
    }
    return text + ")";
}

}  // namespace

std::string vtt_text(const export_results& results, bool per_scene) {
    const video_facts& video = results.video;
    std::string text = "WEBVTT\n";
    // first and last count from 1 and are inclusive, while clock_time takes 0-based positions. The
    // end is therefore last itself, the position just after the final frame. At 25 fps, frames 1
    // to 25 run from 00:00:00.000 to 00:00:01.000, and a cue starting at frame 26 begins at that
    // same time. The leading newline gives the blank line that separates cues.
    const auto add_cue = [&](const std::string& id, int first, int last, const std::string& what) {
        text += "\n" + id + "\n" + clock_time(first - 1, video) + " --> " +
                clock_time(last, video) + "\n" + escape_markup(what, false) + "\n";
    };
    // With an empty list the result is the header line alone.
    if (per_scene) {
        for (const scene_entry& scene : results.scenes) {
            add_cue("scene-" + std::to_string(scene.number), scene.first, scene.last,
                    scene_cue(scene));
        }
    } else {
        for (const shot_entry& shot : results.shots) {
            add_cue("shot-" + std::to_string(shot.number), shot.first, shot.last, shot_cue(shot));
        }
    }
    return text;
}

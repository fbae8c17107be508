#include "shots/shot_files.h"

#include <cstddef>
#include <utility>

#include "common/output_file.h"
#include "common/subtitles.h"

namespace {

std::string list_line(const shot_record& shot, int last_frame, bool trans_type) {
    std::string line = std::to_string(shot.first_frame) + " " + std::to_string(last_frame) + " " +
                       std::to_string(shot.keyframe_1) + " " + std::to_string(shot.keyframe_2) +
                       " " + std::to_string(shot.keyframe_3);
    if (trans_type) {
        line += " " + std::to_string(static_cast<int>(shot.transition_type));
    }
    return line + "\n";
}

}  // namespace

std::string shots_list_text(const std::vector<shot_record>& shots,
                            int shot_count,
                            bool trans_type,
                            bool last_shot_unreadable) {
    // An unreadable last shot is folded into the one before it; a lone shot has nothing to be
    // folded into and keeps its line.
    const bool fold = last_shot_unreadable && shot_count > 1;
    const int lines = fold ? shot_count - 1 : shot_count;
    std::string text;
    for (int i = 0; i < lines; ++i) {
        const shot_record& shot = shots[static_cast<std::size_t>(i)];
        const int last_frame = fold && i == lines - 1
                                   ? shots[static_cast<std::size_t>(i) + 1].last_frame
                                   : shot.last_frame;
        text += list_line(shot, last_frame, trans_type);
    }
    return text;
}

std::string shots_subtitle_text(const std::vector<shot_record>& shots, int shot_count, float fps) {
    std::vector<subtitle_cue> cues;
    for (int i = 0; i < shot_count; ++i) {
        const shot_record& shot = shots[static_cast<std::size_t>(i)];
        cues.push_back({static_cast<float>(shot.first_frame), static_cast<float>(shot.last_frame)});
    }
    return srt_text(cues, fps, "Shot");
}

bool write_shot_files(const std::vector<shot_record>& shots,
                      int shot_count,
                      float fps,
                      const std::string& base_name,
                      bool trans_type,
                      bool last_shot_unreadable,
                      std::string* written_list) {
    // The subtitle file is written even when the list file failed, so the user gets what can be
    // had; the failure is still the result.
    std::string list = shots_list_text(shots, shot_count, trans_type, last_shot_unreadable);
    const bool list_written = write_text_file(base_name + "_shots.txt", list);
    if (written_list != nullptr) {
        *written_list = std::move(list);
    }
    const bool subtitles_written =
        write_text_file(base_name + "_shots.srt", shots_subtitle_text(shots, shot_count, fps));
    return list_written && subtitles_written;
}

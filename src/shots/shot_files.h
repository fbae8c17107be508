// The shots list file (base + "_shots.txt") and the shots subtitle file (base + "_shots.srt").
#pragma once

#include <string>
#include <vector>

#include "shots/shot_records.h"

// The bytes of the shots list file. With last_shot_unreadable the last shot is folded into the one
// before it (when there is one).
std::string shots_list_text(const std::vector<shot_record>& shots,
                            int shot_count,
                            bool trans_type,
                            bool last_shot_unreadable);

// The bytes of the shots subtitle file: one cue per shot.
std::string shots_subtitle_text(const std::vector<shot_record>& shots, int shot_count, float fps);

// Writes both files, the list first; false when either could not be written (each failure is
// named on standard error). Leaves in `written_list`, unless it is null, the bytes of the list.
bool write_shot_files(const std::vector<shot_record>& shots,
                      int shot_count,
                      float fps,
                      const std::string& base_name,
                      bool trans_type,
                      bool last_shot_unreadable,
                      std::string* written_list = nullptr);

// The SubRip timeline shared by the shots and the scene subtitle files.
#pragma once

#include <string>
#include <vector>

struct subtitle_cue {
    float first_frame;  // frames count from 1
    float last_frame;
};

// "HH:MM:SS.mmm" of a frame number at the frame rate, with a decimal point before the
// milliseconds; hours take more digits from ten on.
std::string srt_time_stamp(float frame, float fps);

// The whole subtitle text: cue i (from 1) runs from the time stamp of its first frame to that of
// its last, and is labelled with the running list "<word>1 <word>2 ... " that restarts every five
// cues.
std::string srt_text(const std::vector<subtitle_cue>& cues, float fps, const std::string& word);

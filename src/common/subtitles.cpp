/*
 * Turns frame ranges into SubRip text: srt_text walks the cues once, formats both ends of each
 * through srt_time_stamp, and appends numbered blocks to one string.
 */
#include "common/subtitles.h"

#include <cmath>
#include <cstdio>

namespace {

std::string two_digits(int value) {
    const std::string digits = std::to_string(value);
    return value > 9 ? digits : "0" + digits;
}

}  // namespace

std::string srt_time_stamp(float frame, float fps) {
    // Needs a nonzero fps, since the casts to int below require a finite t. Frame 2250 at 25 fps
    // gives t = 90: 0 hours, 1 minute, 30 seconds, so "00:01:30.000".
    const float t = frame / fps;
    const int hours = static_cast<int>(std::floor(t / 3600.0f));
    const int minutes = static_cast<int>(std::floor(t / 60.0f - static_cast<float>(hours * 60)));
    const float seconds = t - static_cast<float>(minutes * 60 + hours * 3600);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%.3f", seconds);
    // The leading zero is decided on the unrounded seconds.
    return two_digits(hours) + ":" + two_digits(minutes) + ":" + (seconds < 10 ? "0" : "") +
           formatted;
}

std::string srt_text(const std::vector<subtitle_cue>& cues, float fps, const std::string& word) {
    std::string text;
    std::string label;
    for (std::size_t i = 1; i <= cues.size(); ++i) {
        // True at i = 1, 6, 11, so cue 7 with word "shot" is labelled "shot6 shot7 ".
        if ((i - 1) % 5 == 0) {
            label.clear();
        }
        label += word + std::to_string(i) + " ";
        const subtitle_cue& cue = cues[i - 1];
        text += std::to_string(i) + "\n" + srt_time_stamp(cue.first_frame, fps) + " --> " +
                srt_time_stamp(cue.last_frame, fps) + "\n" + label + "\n\n";
    }
    return text;
}

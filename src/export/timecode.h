// Times of frame positions in the forms the exports use.
#pragma once

#include <string>

#include "export/results.h"

// Seconds from the start of the video to 0-based frame position `position`.
double seconds_at(long long position, const frame_rate& rate);

// Seconds with six decimals and a dot whatever the process locale, so that every reader agrees.
std::string decimal_seconds(double seconds);

// "HH:MM:SS.mmm", milliseconds rounded.
std::string clock_time(long long position, const frame_rate& rate);

// Whether timecodes of the rate count in drop-frame (29.97 and 59.94).
bool drop_frame(const frame_rate& rate);

// SMPTE timecode of a 0-based frame position: "HH:MM:SS:FF" at the rate's whole frames per second,
// "HH:MM:SS;FF" in drop-frame.
std::string smpte_timecode(long long position, const frame_rate& rate);

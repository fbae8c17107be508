// Times of frame positions in the forms the exports use.
#pragma once

#include <string>

#include "export/video_facts.h"

// Seconds with six decimals and a dot whatever the process locale, so that every reader agrees.
std::string decimal_seconds(double seconds);

// "HH:MM:SS.mmm" of 0-based frame position `position`, milliseconds rounded.
std::string clock_time(long long position, const video_facts& video);

// Whether timecodes of the rate count in drop-frame (29.97 and 59.94).
bool drop_frame(const frame_rate& rate);

// SMPTE timecode of a 0-based frame position: "HH:MM:SS:FF" at the rate's whole frames per second,
// "HH:MM:SS;FF" in drop-frame.
std::string smpte_timecode(long long position, const frame_rate& rate);

// The frames from 00:00:00:00 to a timecode "HH:MM:SS:FF" (";" or "." before FF for drop-frame)
// at the rate; false when the text is not a timecode of the rate.
bool timecode_frames(const std::string& timecode, const frame_rate& rate, long long& frames);

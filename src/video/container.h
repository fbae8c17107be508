// What the container of a video says without decoding it: its own rational frame rate, the
// picture size, the streams beside the video and an embedded timecode; and how many video
// packets it holds.
#pragma once

#include <string>

struct container_facts {
    long long rate_num = 0;  // the container's own rate, rate_num / rate_den; 0 when it has none
    long long rate_den = 1;
    int width = 0;  // pixels
    int height = 0;
    bool has_audio = false;
    bool has_subtitles = false;
    std::string start_timecode;  // embedded "HH:MM:SS:FF" (";" in drop-frame); "": none
};

// False when the file cannot be opened as a container with a video stream.
bool read_container_facts(const std::string& path, container_facts& facts);

// The packets of the first video stream, counted without decoding; -1 when the file cannot be
// read.
int count_video_packets(const std::string& path);

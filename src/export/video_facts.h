// What the exporter knows of a video: its rate, frame count, size, the time of every frame, its
// embedded timecode and streams, and exact frames for thumbnails. The only exporter file that
// talks to the video readers.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A frame rate as the ratio num / den (30000/1001 for 29.97).
struct frame_rate {
    long long num = 25;
    long long den = 1;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

class video_source;

struct video_facts {
    frame_rate rate;      // the container's own rational rate
    int frame_count = 0;  // the usable count as the tool takes it; with stamps, what decodes
    int width = 0;
    int height = 0;
    // The time stamp of each 0-based position that a decode from the first frame reached, in
    // milliseconds from the first frame; empty when not read.
    std::vector<double> frame_msec;
    bool off_grid = false;       // some stamp lies off the rate's grid
    std::string start_timecode;  // embedded "HH:MM:SS:FF" (";" in drop-frame); "": none
    bool has_audio = false;
    bool has_subtitles = false;
    // The video probed for these facts, which the later reads of the export share; null for
    // facts made by hand.
    std::shared_ptr<const video_source> source;

    // Whether position p (0..frame_count; frame_count is the end of the last frame) lies where
    // the rate puts it, to within the rounding of a container's clock.
    bool on_grid(long long position) const;
    // Seconds from the first frame to position p: the rate's exact ratio on the grid, else the
    // frame's time stamp (past the decoded frames, the last stamp and whole frames after it).
    double seconds_at(long long position) const;

   private:
    double stamp_seconds(long long position) const;
};

// The facts of the video at path; throws video_error (results.h) naming the cause.
// Why the path cannot be a video (missing, not a regular file, not readable); "" when it may be.
std::string unreadable_video(const std::string& path);

// The facts of the video at path from its container, without frame_msec; throws video_error
// (results.h) naming the cause.
video_facts read_video_facts(const std::string& path);

// Fills frame_msec and off_grid from one decode of the whole video, and lowers frame_count to
// the frames that decode.
void read_frame_stamps(const std::string& path, video_facts& facts);

// A key frame: the position where it shows and the index, in decode order, of its packet, which
// is what a stream copy counts and cuts at.
struct key_frame {
    int position;
    int packet;
};

// The key frames of the video from its timeline, in increasing order; empty when the decode
// that made the timeline could not tell them.
std::vector<key_frame> read_key_frames(const std::string& path, const video_facts& facts);

// The frames of the first video stream of a written file, counted without decoding; -1 when
// the file cannot be read.
int count_video_frames(const std::string& path);

// Reads the frames at the 0-based positions (in increasing order), each exactly the frame a
// decode from the first frame gives there, and hands each to on_frame with its index in
// positions; on_frame returns false to stop. False when the video cannot be opened.
bool read_exact_frames(const std::string& path,
                       const video_facts& facts,
                       const std::vector<int>& positions,
                       const std::function<bool(std::size_t, const cv::Mat&)>& on_frame);

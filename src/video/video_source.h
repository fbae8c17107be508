// The video as a run opens it: probed once for the facts both tools work with, and the timeline
// of its frames, numbered by one sequential decode from the first frame, which every positioned
// read works from. This folder is the only place that talks to the decoder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// What one sequential decode from the first frame saw.
struct video_timeline {
    // The time stamp of every position, in milliseconds from the first frame as the capture
    // counts them (CAP_PROP_POS_MSEC), from 0 up to the first position that gave no frame.
    // Positioned reads check where they landed against it, which holds on timelines with gaps,
    // where position * 1000 / fps does not.
    std::vector<double> msec;
    // The indices, in decode order, of the key packets; empty when the decoder could not tell.
    std::vector<int> key_packets;
    // For each key packet, the stamp the libav decoder seeks to to land on it
    // (frame_decoder::key_seek_stamps).
    std::vector<std::int64_t> key_seek_stamps;
    // The positions of the frames that are the pictures of key packets, in increasing order, and
    // each one's key packet (an index into the video's packets in decode order). Those packets
    // come before the position in an open GOP, two early in MPEG-2's, so only the picture tells
    // where the key frame shows. Recorded while the libav decoder gave the frames: all of them
    // when `libav`.
    std::vector<int> key_frames;
    std::vector<int> key_frame_packets;
    // The libav decoder gave every frame (no capture had to take over), so a reader on one gives
    // the same frames.
    bool libav = false;
    // The positions the decode reached: up to and including the last that gave a frame.
    int reached = 0;
    // The first position that gave no frame, when frames follow it: there the file is damaged,
    // msec holds NaN for the positions without a frame, and the later frames lie where their
    // time stamps put them. -1 when every position up to `reached` gave a frame.
    int first_gap = -1;
};

// The one frame-rate rule of both tools: the rate as a single-precision float, strictly between
// 0 and 100 (a rate that is not a number fails).
bool usable_frame_rate(double fps);
constexpr float max_fps = 100.0f;

class video_source {
   public:
    // Probes the file at path: whether it can be read, its frame rate, size and the frame count
    // the tool works with. The probe's capture is closed again.
    explicit video_source(std::string path);
    video_source(const video_source&) = delete;
    video_source& operator=(const video_source&) = delete;

    const std::string& path() const { return path_; }

    // "" when the video can be analysed, else the cause: the file's own ("not a regular file",
    // the system's), "not a video the decoder can open", "out of memory", a frame rate outside
    // the rule, or "no frame decodes".
    const std::string& refusal() const { return refusal_; }
    bool opened() const { return opened_; }  // a decoder opened it, whatever its frame rate

    double fps() const { return fps_; }  // CAP_PROP_FPS
    int width() const { return width_; }
    int height() const { return height_; }
    double frame_pixels() const { return static_cast<double>(width_) * height_; }
    // The count the tool works with: the probe's (usable_frame_count), and once a decode has
    // been kept, the positions it reached when the file ended before the probe's count. 0 when
    // it was not probed or none decodes.
    int frame_count() const { return frame_count_; }
    // The count the container announces (CAP_PROP_FRAME_COUNT, as it reports it).
    double announced_frame_count() const { return announced_frame_count_; }

    // The timeline of the video. Unless one was kept, the first call obtains it by a sequential
    // decode of the whole file. Safe on several threads at once.
    const video_timeline& timeline() const;
    // Keeps the timeline of a sequential decode from the first frame up to frame_count(), made
    // before any reader; a decode that ended earlier sets the frame count.
    void keep_timeline(video_timeline timeline);

    // False once the file at the path is no longer the one probed: another file, or another size
    // or modification time. Each open of the file checks it, and so does every stage before it
    // writes its results.
    bool unchanged() const;
    // The check a stage makes before it writes: true, after naming the change on standard error
    // (once per run), when the file changed.
    bool changed_while_read() const;

   private:
    struct identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
    };
    static bool identify(const std::string& path, identity& id);

    std::string path_;
    std::string refusal_;
    bool opened_ = false;
    double fps_ = 0;
    int width_ = 0;
    int height_ = 0;
    int frame_count_ = 0;
    double announced_frame_count_ = 0;
    identity probed_;
    mutable std::atomic<bool> changed_{false};
    mutable std::atomic<bool> change_reported_{false};
    mutable std::once_flag timeline_made_;
    mutable video_timeline timeline_;
};

// The frame count the tool works with for the video at path whose container announces
// `announced` frames: the announced count, truncated, unless the file cannot hold it (not a
// number, 0 or less, beyond the int range, or more frames than the file has bytes, as in a
// damaged header); then the frames a capture decodes from the first one up to its first failed
// grab. 0 when no frame decodes.
int usable_frame_count(const std::string& path, double announced);

// The key frames of the video, as video_timeline::key_frames and key_frame_packets hold them: the
// timeline's own when the libav decoder gave every frame; else from its packets, read once more
// without decoding, where each packet makes one frame of the timeline in the order of the time
// stamps. None when neither tells.
void key_frames_of(const video_source& video,
                   std::vector<int>& positions,
                   std::vector<int>& packets);

// Why the path cannot be a video, before any decoder opens it: "" for a regular file (or a link to
// one) that this process may read, else the cause. A named pipe or a device is refused: a decoder
// would drain it, and the tool reads its video more than once.
std::string unreadable_cause(const std::string& path);

// The decoder threads of each of `readers` frame_readers decoding side by side on the libav
// decoder: their share of this process's processors, at least 1.
int decoder_threads_per_reader(int readers);

// How many frame_readers of a video of frames of `frame_pixels` pixels may decode side by side,
// at least 1 and at most `wanted`. Every decoder thread holds a few frames, so large frames leave
// room for fewer readers at once. On the libav decoder the readers share the processors
// (decoder_threads_per_reader); OpenCV gives every capture one thread per online CPU.
int readers_at_once(double frame_pixels, int wanted, bool libav);

// The same for this video, read on the libav decoder where its first decode ran on it whole.
int readers_at_once(const video_source& video, int wanted);

// The frames a stage needs at known positions, from forward passes: the only way the stages after
// the shot analysis reach frames, so that the video input can provide it in one place.
#pragma once

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "video/video_source.h"

// Hands `take(i, frame)` the frame at 0-based stream position positions[i], for every i, each
// exactly the frame a sequential decode gives there; the frame is its own buffer, which `take`
// may keep, and empty where no frame lies. The positions must not decrease. They split into
// pieces at the key frames their decodes start from, so that no approach is decoded twice, and up
// to `readers` readers take the pieces in turn, each passing forward (seeking where that pays); a
// repeated position is not decoded again. The calls of `take` come one at a time but from the
// readers' threads, in increasing order within each thread only. The reads work from the
// video's timeline.
void frames_at(const video_source& video,
               const std::vector<int>& positions,
               int readers,
               const std::function<void(std::size_t, cv::Mat)>& take);

// The readers of a pass for a machine of `cpus` processors: one per processor, at most 3.
int pass_readers(int cpus);

// The readers of a pass over this video on this process's processors: pass_readers, fewer when
// the frame size leaves room for fewer (readers_at_once).
int pass_readers(const video_source& video);

// What the decoding and the frames it hands out may hold, in bytes. Every budget bounds memory
// whatever the video's length; large frames leave room for fewer frames, threads or readers.
#pragma once

#include <cstddef>

// Decoded frames of the frame-pair analysis waiting for its pool.
constexpr double frames_in_flight_bytes = 192.0 * (1 << 20);
// The frames the pool threads of the frame-pair analysis keep in BGR, one each.
constexpr double pool_frame_bytes = 160.0 * (1 << 20);
// Keyframe frames queued for their images or descriptor rows while the reading goes on: nine
// 720p frames, more than the encoding threads take while the readers reach the next.
constexpr double images_in_flight_bytes = 24.0 * (1 << 20);
// Scene keyframe images kept from the passes before the scene stage, so that it need not read
// their frames again: about forty 720p JPEG images of detailed footage, more of plainer frames.
constexpr double kept_images_bytes = 12.0 * (1 << 20);
// One libav decoder's pictures: each frame thread holds about two and a half.
constexpr double decoder_picture_bytes = 256.0 * (1 << 20);
// One verification thread's detector frames: about 330 of a 720p video, whatever its size.
constexpr std::size_t default_frame_cache_bytes = std::size_t{48} << 20;
// The detector frames of all verification threads together, shared out among them.
constexpr std::size_t frame_caches_bytes = 2 * default_frame_cache_bytes;

// The captures of frame readers side by side, and a model of one capture's memory fitted to
// measurements: on 15 CPUs a capture of 4096x2160 frames holds about 530 MB, of 1280x720 frames
// about 95 MB.
constexpr double readers_bytes = 256.0 * (1 << 20);
constexpr double reader_fixed_bytes = 48.0 * (1 << 20);
constexpr double reader_bytes_per_pixel_and_thread = 4.0;

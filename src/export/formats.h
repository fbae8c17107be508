// The export formats. Each text function gives the whole file; the writers make their files in
// `folder` and return false, after a line on standard error, when one cannot be made.
#pragma once

#include <string>

#include "export/results.h"

struct export_settings {
    // The files do not record how long a gradual transition lasts: dissolves and wipes are
    // written this many frames long, centred on the boundary.
    int transition_frames = 0;  // 0: one second
};

// The length in frames of a gradual transition in the exports.
int transition_length(const export_results& results, const export_settings& settings);

// A field of a CSV record (RFC 4180): one that holds a separator, a quote or a line break is
// quoted, its quotes doubled.
std::string csv_field(const std::string& value);

std::string csv_text(const export_results& results);
std::string json_text(const export_results& results);
std::string edl_text(const export_results& results, const export_settings& settings);
std::string chapters_text(const export_results& results, bool per_shot);
std::string vtt_text(const export_results& results, bool per_scene);
std::string otio_text(const export_results& results, const export_settings& settings);

// `<name>.html` and its thumbnails in `<name>_thumbnails/`, made from the video.
bool write_contact_sheet(const export_results& results, const std::string& folder);

// One file per shot (per scene with per_scene), `<name>-shot-0001.<ext>` and so on, cut with the
// system's ffmpeg: re-encoded, frame-exact; with stream_copy at the nearest key frames.
bool split_video(const export_results& results,
                 const std::string& folder,
                 bool per_scene,
                 bool stream_copy);

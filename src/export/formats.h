// The export formats. Each text function gives the whole file, each write function streams it;
// the writers make their files in `folder` and return false, after a line on standard error,
// when one cannot be made.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "export/results.h"

struct export_settings {
    // The files do not record how long a gradual transition lasts: dissolves and wipes are
    // written this many frames long, centred on the boundary.
    int transition_frames = 0;   // 0: one second
    std::string start_timecode;  // of the record side; "": the video's embedded one, else 0
    std::string reel;            // the EDL's source reel; "": AX
    std::string title;           // of the EDL, the timelines and the sequence; "": NAME
};

// The length in frames of a gradual transition in the exports.
int transition_length(const export_results& results, const export_settings& settings);

// A field of a CSV record (RFC 4180): one that holds a separator, a quote or a line break is
// quoted, its quotes doubled.
std::string csv_field(const std::string& value);

// The frames from 00:00:00:00 to the record side's first frame; false when the timecode asked
// for (or embedded in the video) is not one of the video's rate.
bool record_start(const export_results& results,
                  const export_settings& settings,
                  long long& frames);

// The title of the EDL and the timelines.
std::string title_of(const export_results& results, const export_settings& settings);

std::string csv_text(const export_results& results);
void write_json(std::ostream& out, const export_results& results);
std::string json_text(const export_results& results);
std::string chapters_text(const export_results& results, bool per_shot);
std::string vtt_text(const export_results& results, bool per_scene);
void write_otio(std::ostream& out, const export_results& results, const export_settings& settings);
std::string otio_text(const export_results& results, const export_settings& settings);
void write_fcp_xml(std::ostream& out,
                   const export_results& results,
                   const export_settings& settings);

// CMX 3600 gives an event number three digits: a longer list is several files.
constexpr std::size_t edl_events_per_file = 999;
// How many EDL files the shots take, and the text of file `part` (from 0).
std::size_t edl_parts(const export_results& results);
std::string edl_text(const export_results& results,
                     const export_settings& settings,
                     std::size_t part = 0);

// `<name>.html` and its thumbnails in `<name>_thumbnails/`, made from the video; more than
// shots_per_page shots take several pages, `<name>.html`, `<name>-2.html` and so on.
constexpr std::size_t shots_per_page = 500;
bool write_contact_sheet(const export_results& results, const std::string& folder);

struct split_settings {
    bool per_scene = false;
    bool stream_copy = false;
    // The piece names: "" gives `<name>-shot-0001` (`-scene-`); else a template of the fields
    // $NAME, $NUMBER, $START_FRAME, $START_TIME.
    std::string name_template;
    bool own_encoder = false;  // encoder_arguments replace the default
    std::vector<std::string> encoder_arguments;
    // An argument may be 128 KiB long at most (MAX_ARG_STRLEN), and the key frame expression of
    // 4000 cuts takes about 50 KiB: a longer split is made in several runs of this many pieces.
    std::size_t pieces_per_run = 4000;
};

// One file per shot (per scene with per_scene), cut with the system's ffmpeg: re-encoded,
// frame-exact; with stream_copy at the nearest key frames. No piece is put in place before all
// are made, and then the pieces of an earlier split of the same kind go.
bool split_video(const export_results& results,
                 const std::string& folder,
                 const split_settings& settings);

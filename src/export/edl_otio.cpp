/*
 * Writes the shots as CMX 3600 EDL text and as an OTIO timeline in JSON. Both take their
 * transitions from transition_spans and their start times from origin_of, which relies on
 * record_start. An EDL is split into parts: edl_parts gives their number, and edl_text writes one
 * of them, counted from 0. The OTIO writer builds the tracks as a skeleton with placeholders, then
 * hands write_document the functions that make the clips and transitions.
 */
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/json_stream.h"
#include "export/markup.h"
#include "export/timecode.h"
#include "export/transitions.h"

namespace {

// CMX 3600 gives a transition's duration three digits.
constexpr int edl_longest_transition = 999;
constexpr char default_reel[] = "AX";

// A name on one EDL line: a control character in a file name would end the line.
std::string one_line(std::string text) {
    for (char& c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters. The cast keeps accented and other non-ASCII names intact.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    return text;
}

// Where the EDL's and the timelines' sides start, in frames from 00:00:00:00.
struct timeline_origin {
    long long source = 0;  // the video's embedded timecode, else 0
    long long record = 0;
};

timeline_origin origin_of(const export_results& results, const export_settings& settings) {
    timeline_origin origin;
    const video_facts& video = results.video;
    if (!video.start_timecode.empty() &&
        !timecode_frames(video.start_timecode, video.rate, origin.source)) {
        // A timecode that can't be read counts as none, whatever the failed call left in the
        // variable.
        origin.source = 0;
    }
    // If the timecode chosen for the record side can't be read, that side follows the source. With
    // a readable embedded timecode and no setting, both sides start at the same frame: 01:00:00:00
    // at 25 fps puts both at 90000.
    if (!record_start(results, settings, origin.record)) {
        origin.record = origin.source;
    }
    return origin;
}

// One event line in CMX 3600 columns: event number (three digits), reel (8), channel (4),
// transition (4), duration (3), then source in/out and record in/out.
std::string event_line(int number,
                       const std::string& reel,
                       const char* channel,
                       const char* kind,
                       int duration,
                       long long in,
                       long long out,
                       const timeline_origin& origin,
                       const frame_rate& rate) {
    // A plain cut passes 0 and keeps these three blanks, so the timecodes stay in their columns. A
    // transition of 12 frames prints as 012.
    char duration_text[16] = "   ";
    if (duration > 0) {
        std::snprintf(duration_text, sizeof duration_text, "%03d", duration);
    }
    char fields[96];
    // The widths pad short values: the reel AX still fills eight columns.
    std::snprintf(fields, sizeof fields, "%03d  %-8s %-4s  %-4s %3s ", number, reel.c_str(),
                  channel, kind, duration_text);
    // The timeline is the video itself: the record side runs with the source.
    return std::string(fields) + smpte_timecode(origin.source + in, rate) + " " +
           smpte_timecode(origin.source + out, rate) + " " +
           smpte_timecode(origin.record + in, rate) + " " +
           smpte_timecode(origin.record + out, rate) +
           // CRLF: what Avid and most EDL writers emit and every editor's reader takes; a bare
           // LF trips some Windows-era importers.
           "\r\n";
}

ordered_json rational_time(long long frames, double fps) {
    // A braced list of pairs that start with a string becomes a JSON object. The value is a frame
    // count, not seconds, and the rate beside it gives it its length in time.
    return {
        {"OTIO_SCHEMA", "RationalTime.1"}, {"rate", fps}, {"value", static_cast<double>(frames)}};
}

ordered_json time_range(long long start, long long frames, double fps) {
    return {{"OTIO_SCHEMA", "TimeRange.1"},
            {"duration", rational_time(frames, fps)},
            {"start_time", rational_time(start, fps)}};
}

// The fields every OTIO item carries after its schema, metadata and name.
void add_item_fields(ordered_json& item, const ordered_json& source_range) {
    item["source_range"] = source_range;
    item["effects"] = ordered_json::array();
    item["markers"] = ordered_json::array();
    item["enabled"] = true;
}

// Metadata starts as an empty object, not null, and callers that have details to add put them
// under their own key in it.
ordered_json named_object(const char* schema, const std::string& name) {
    ordered_json object;
    object["OTIO_SCHEMA"] = schema;
    object["metadata"] = ordered_json::object();
    object["name"] = name;
    return object;
}

}  // namespace

// The timecode in the settings wins over the video's embedded one. With neither, the result is
// true and 0 frames. False means that the chosen timecode can't be read: the other one isn't
// tried, and the caller must not use the frames.
bool record_start(const export_results& results,
                  const export_settings& settings,
                  long long& frames) {
    const std::string& timecode =
        settings.start_timecode.empty() ? results.video.start_timecode : settings.start_timecode;
    frames = 0;
    return timecode.empty() || timecode_frames(timecode, results.video.rate, frames);
}

std::string title_of(const export_results& results, const export_settings& settings) {
    return settings.title.empty() ? results.name : settings.title;
}

std::size_t edl_parts(const export_results& results) {
    // Division rounded up: with a limit of 999, say, 1000 shots give (1000 + 998) / 999 = 2 parts.
    // The minimum of 1 still gives a header-only EDL when there are no shots.
    return std::max<std::size_t>(
        1, (results.shots.size() + edl_events_per_file - 1) / edl_events_per_file);
}

std::string edl_text(const export_results& results,
                     const export_settings& settings,
                     std::size_t part) {
    const frame_rate& rate = results.video.rate;
    // Worked out over all shots, not just this part's, because the first event of a later part may
    // begin with a transition from the last shot of the part before.
    const std::vector<transition_span> spans = transition_spans(
        results, std::min(transition_length(results, settings), edl_longest_transition));
    const timeline_origin origin = origin_of(results, settings);
    const std::string reel = settings.reel.empty() ? default_reel : settings.reel;
    const char* channel = results.video.has_audio ? "AA/V" : "V";
    const std::string clip = one_line(file_name_of(results.video_path));
    std::string text = "TITLE: " + one_line(title_of(results, settings)) + "\r\n";
    text += drop_frame(rate) ? "FCM: DROP FRAME\r\n" : "FCM: NON-DROP FRAME\r\n";
    const std::vector<shot_entry>& shots = results.shots;
    const std::size_t from = part * edl_events_per_file;
    // A part past the end leaves this below the start, so the loop doesn't run and the text is the
    // header alone.
    const std::size_t to = std::min(shots.size(), from + edl_events_per_file);
    for (std::size_t k = from; k < to; ++k) {
        // Event numbers start again at 1 in each part, so they differ from shot numbers after the
        // first part.
        const int number = static_cast<int>(k - from) + 1;
        const transition_span none;
        // The first shot has nothing before it and the last nothing after it. The empty span
        // stands in there, and the code below relies on it being a cut with no frames; it also
        // keeps the index inside the list.
        const transition_span& incoming = k == 0 ? none : spans[k - 1];
        const transition_span& outgoing = k + 1 == shots.size() ? none : spans[k];
        // In counts from 0 and out is exclusive. Take shots 1 to 100 and 101 to 200 with a
        // dissolve of 6 frames on either side of the cut: the first runs from 0 to 94, the second
        // from 94 to 200. Both ends subtract the same span's frames, so the events meet where the
        // dissolve starts.
        const long long in = shots[k].first - 1 - incoming.before;
        const long long out = shots[k].last - outgoing.before;
        text += "\r\n";
        if (incoming.type == transition::cut) {
            text += event_line(number, reel, channel, "C", 0, in, out, origin, rate);
            text += "* FROM CLIP NAME: " + clip + "\r\n";
            continue;
        }
        // The outgoing clip's zero-length cut at the transition's start, then the incoming clip
        // with the transition, under one event number: as editors read a dissolve or wipe.
        text += event_line(number, reel, channel, "C", 0, in, in, origin, rate);
        // Any type other than a cut or a dissolve is written as wipe W001.
        text +=
            event_line(number, reel, channel, incoming.type == transition::dissolve ? "D" : "W001",
                       incoming.frames(), in, out, origin, rate);
        // Both names are the same because the two sides of the transition come from one video
        // file.
        text += "* FROM CLIP NAME: " + clip + "\r\n";
        text += "* TO CLIP NAME: " + clip + "\r\n";
    }
    return text;
}

void write_otio(std::ostream& out, const export_results& results, const export_settings& settings) {
    const double fps = results.video.rate.value();
    const std::vector<transition_span> spans =
        transition_spans(results, transition_length(results, settings));
    const timeline_origin origin = origin_of(results, settings);
    const std::string clip_name = file_name_of(results.video_path);

    ordered_json media = named_object("ExternalReference.1", clip_name);
    // Starts at the embedded timecode, as the clips' source ranges do. Changing one base without
    // the other would put the clips outside their media.
    media["available_range"] = time_range(origin.source, results.video.frame_count, fps);
    media["available_image_bounds"] = nullptr;
    media["target_url"] = file_url(results.video_path);

    const std::vector<shot_entry>& shots = results.shots;
    // The video track's items: clip k as k, the transition after clip k as -(k + 1).
    std::vector<long long> items;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        items.push_back(static_cast<long long>(k));
        // A plain cut needs no item, since two neighbouring clips already make one. The last shot
        // has no span after it, so the size is tested first. Three shots with a dissolve after the
        // first give 0, -1, 1, 2; the extra 1 tells the transition after clip 0 from clip 0
        // itself.
        if (k + 1 < shots.size() && spans[k].type != transition::cut) {
            items.push_back(-static_cast<long long>(k) - 1);
        }
    }
    const auto clip_of = [&](std::size_t k, bool with_markers) {
        const shot_entry& shot = shots[k];
        // Unlike an EDL event, a clip keeps its full range next to a transition. With the source
        // at 90000, a shot of frames 101 to 200 starts at 90100 and lasts 100 frames.
        const long long start = origin.source + shot.first - 1;
        const long long frames = shot.last - shot.first + 1;
        ordered_json clip = named_object("Clip.2", "Shot " + std::to_string(shot.number));
        // Filled before more keys go into the clip, because a growing ordered object can move its
        // members and leave this reference dangling.
        ordered_json& mine = clip["metadata"]["vseg"];
        mine["shot"] = shot.number;
        mine["scene"] = results.has_scenes ? ordered_json(shot.scene) : ordered_json(nullptr);
        mine["ends_with"] = transition_name(shot.ends_with);
        mine["keyframes"] = shot.keyframes;
        add_item_fields(clip, time_range(start, frames, fps));
        // Scene numbers count from 1 and are checked against the list before they index it. The
        // marker goes on the scene's first shot alone, and the audio track asks for none, so a
        // scene isn't marked twice.
        if (with_markers && results.has_scenes && shot.scene >= 1 &&
            static_cast<std::size_t>(shot.scene) <= results.scenes.size() &&
            results.scenes[shot.scene - 1].first_shot == shot.number) {
            const scene_entry& scene = results.scenes[shot.scene - 1];
            ordered_json marker = named_object("Marker.2", "Scene " + std::to_string(scene.number));
            ordered_json& about = marker["metadata"]["vseg"];
            about["scene"] = scene.number;
            about["first_shot"] = scene.first_shot;
            about["last_shot"] = scene.last_shot;
            marker["color"] = "RED";
            // A point at the scene's first frame, in the clip's own (source) time.
            marker["marked_range"] = time_range(start, 0, fps);
            marker["comment"] = "";
            clip["markers"].push_back(marker);
        }
        // The key here and the active key below must be the same name, or the clip points to no
        // media.
        clip["media_references"] = {{"DEFAULT_MEDIA", media}};
        clip["active_media_reference_key"] = "DEFAULT_MEDIA";
        return clip;
    };
    const auto video_item = [&](std::size_t i) {
        if (items[i] >= 0) {
            return clip_of(static_cast<std::size_t>(items[i]), /*with_markers=*/true);
        }
        // Undoes the coding of the items: -1 gives span 0, the one after clip 0.
        const transition_span& span = spans[static_cast<std::size_t>(-items[i] - 1)];
        const bool dissolve = span.type == transition::dissolve;
        // OTIO names no wipe: a custom transition called "wipe".
        ordered_json between = named_object("Transition.1", dissolve ? "dissolve" : "wipe");
        // The frames that the transition takes before and after the cut. The clips themselves
        // aren't shortened for it.
        between["in_offset"] = rational_time(span.before, fps);
        between["out_offset"] = rational_time(span.after, fps);
        between["transition_type"] = dissolve ? "SMPTE_Dissolve" : "Custom_Transition";
        return between;
    };

    ordered_json track = named_object("Track.1", "V1");
    // A null range means that the track isn't trimmed and plays all its children.
    add_item_fields(track, nullptr);
    track["children"] = placeholder("video");
    track["kind"] = "Video";
    ordered_json stack = named_object("Stack.1", "tracks");
    add_item_fields(stack, nullptr);
    // The stack gets a copy, so the track's keys must all be set before this line.
    stack["children"] = ordered_json::array({track});
    std::vector<streamed_array> arrays = {{"video", items.size(), video_item}};
    if (results.video.has_audio) {
        // The sound of each shot, cut where the picture is.
        ordered_json audio = named_object("Track.1", "A1");
        add_item_fields(audio, nullptr);
        audio["children"] = placeholder("audio");
        audio["kind"] = "Audio";
        stack["children"].push_back(audio);
        // One item per shot and no transitions, so the sound has plain cuts even where the picture
        // dissolves. The array is added together with its placeholder, so neither exists without
        // the other.
        arrays.push_back({"audio", shots.size(),
                          [&](std::size_t k) { return clip_of(k, /*with_markers=*/false); }});
    }

    ordered_json timeline = named_object("Timeline.1", title_of(results, settings));
    // The start on the record side, while the clips' ranges count in source time. The two differ
    // when the settings give their own start timecode.
    timeline["global_start_time"] = rational_time(origin.record, fps);
    // Also a copy, so the audio track has to be in the stack by now.
    timeline["tracks"] = stack;
    write_document(out, timeline, 4, arrays);
}

std::string otio_text(const export_results& results, const export_settings& settings) {
    std::ostringstream text;
    write_otio(text, results, settings);
    return text.str();
}

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "export/formats.h"
#include "export/markup.h"
#include "export/timecode.h"

namespace {

// CMX 3600 gives a transition's duration three digits.
constexpr int edl_longest_transition = 999;

// The gradual transition at the boundary after a shot, in frames on each side of it.
struct transition_span {
    transition type = transition::cut;  // cut, dissolve or wipe
    int before = 0;                     // frames of the outgoing shot it covers
    int after = 0;                      // frames of the incoming shot it covers
    int frames() const { return before + after; }
};

// spans[k] is the boundary between shots k and k+1 (0-based). The transition is centred on the
// boundary (an odd frame goes after it); each end of a shot takes at most half the shot, so that
// two transitions never overlap and every event keeps a frame. A side shortened that way stays
// short: the transition still meets the boundary where the list puts it.
std::vector<transition_span> transition_spans(const export_results& results, int length) {
    std::vector<transition_span> spans;
    const std::vector<shot_entry>& shots = results.shots;
    for (std::size_t k = 0; k + 1 < shots.size(); ++k) {
        transition_span span;
        const transition type = shots[k].ends_with;
        if (type == transition::dissolve || type == transition::wipe) {
            const int outgoing = shots[k].last - shots[k].first + 1;
            const int incoming = shots[k + 1].last - shots[k + 1].first + 1;
            span.before = std::min(length / 2, outgoing / 2);
            span.after = std::min(length - length / 2, incoming / 2);
            if (span.frames() > 0) {
                span.type = type;
            } else {
                span.before = span.after = 0;
            }
        }
        spans.push_back(span);
    }
    return spans;
}

// A name on one EDL line: a control character in a file name would end the line.
std::string one_line(std::string text) {
    for (char& c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    return text;
}

// One event line in CMX 3600 columns: event number (three digits, widening into the two blanks
// after it before the rest moves), reel (8), channel (4), transition (4), duration (3), then
// source in/out and record in/out.
std::string event_line(int number,
                       const char* kind,
                       int duration,
                       long long in,
                       long long out,
                       const frame_rate& rate) {
    char number_text[16];
    std::snprintf(number_text, sizeof number_text, "%03d", number);
    std::string line = number_text;
    line.append(std::max<std::size_t>(1, 5 - std::min<std::size_t>(5, line.size())), ' ');
    char duration_text[16] = "   ";
    if (duration > 0) {
        std::snprintf(duration_text, sizeof duration_text, "%03d", duration);
    }
    char fields[64];
    std::snprintf(fields, sizeof fields, "%-8s %-4s  %-4s %3s ", "AX", "V", kind, duration_text);
    line += fields;
    // Record equals source: the timeline is the video itself.
    const std::string from = smpte_timecode(in, rate);
    const std::string to = smpte_timecode(out, rate);
    line += from + " " + to + " " + from + " " + to;
    // CRLF: what Avid and most EDL writers emit and every editor's reader takes; a bare LF
    // trips some Windows-era importers.
    return line + "\r\n";
}

using ordered_json = nlohmann::ordered_json;

ordered_json rational_time(long long frames, double fps) {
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

ordered_json named_object(const char* schema, const std::string& name) {
    ordered_json object;
    object["OTIO_SCHEMA"] = schema;
    object["metadata"] = ordered_json::object();
    object["name"] = name;
    return object;
}

// "file://" and the absolute path, percent-encoded.
std::string file_url(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string full = error ? path : absolute.lexically_normal().string();
    return "file://" + percent_encoded(full, true);
}

}  // namespace

std::string edl_text(const export_results& results, const export_settings& settings) {
    const frame_rate& rate = results.video.rate;
    const std::vector<transition_span> spans = transition_spans(
        results, std::min(transition_length(results, settings), edl_longest_transition));
    const std::string clip = one_line(file_name_of(results.video_path));
    std::string text = "TITLE: " + one_line(results.name) + "\r\n";
    text += drop_frame(rate) ? "FCM: DROP FRAME\r\n" : "FCM: NON-DROP FRAME\r\n";
    const std::vector<shot_entry>& shots = results.shots;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const int number = static_cast<int>(k) + 1;
        const transition_span none;
        const transition_span& incoming = k == 0 ? none : spans[k - 1];
        const transition_span& outgoing = k + 1 == shots.size() ? none : spans[k];
        const long long in = shots[k].first - 1 - incoming.before;
        const long long out = shots[k].last - outgoing.before;
        text += "\r\n";
        if (incoming.type == transition::cut) {
            text += event_line(number, "C", 0, in, out, rate);
            text += "* FROM CLIP NAME: " + clip + "\r\n";
            continue;
        }
        // The outgoing clip's zero-length cut at the transition's start, then the incoming clip
        // with the transition, under one event number: as editors read a dissolve or wipe.
        text += event_line(number, "C", 0, in, in, rate);
        text += event_line(number, incoming.type == transition::dissolve ? "D" : "W001",
                           incoming.frames(), in, out, rate);
        text += "* FROM CLIP NAME: " + clip + "\r\n";
        text += "* TO CLIP NAME: " + clip + "\r\n";
    }
    return text;
}

std::string otio_text(const export_results& results, const export_settings& settings) {
    const double fps = results.video.rate.value();
    const std::vector<transition_span> spans =
        transition_spans(results, transition_length(results, settings));
    const std::string clip_name = file_name_of(results.video_path);

    ordered_json media = named_object("ExternalReference.1", clip_name);
    media["available_range"] = time_range(0, results.video.frame_count, fps);
    media["available_image_bounds"] = nullptr;
    media["target_url"] = file_url(results.video_path);

    ordered_json children = ordered_json::array();
    const std::vector<shot_entry>& shots = results.shots;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const shot_entry& shot = shots[k];
        const long long start = shot.first - 1;
        const long long frames = shot.last - shot.first + 1;
        ordered_json clip = named_object("Clip.2", "Shot " + std::to_string(shot.number));
        ordered_json& mine = clip["metadata"]["vseg"];
        mine["shot"] = shot.number;
        mine["scene"] = results.has_scenes ? ordered_json(shot.scene) : ordered_json(nullptr);
        mine["ends_with"] = transition_name(shot.ends_with);
        mine["keyframes"] = shot.keyframes;
        add_item_fields(clip, time_range(start, frames, fps));
        if (results.has_scenes && shot.scene >= 1 &&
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
        clip["media_references"] = {{"DEFAULT_MEDIA", media}};
        clip["active_media_reference_key"] = "DEFAULT_MEDIA";
        children.push_back(clip);
        if (k + 1 < shots.size() && spans[k].type != transition::cut) {
            const bool dissolve = spans[k].type == transition::dissolve;
            // OTIO names no wipe: a custom transition called "wipe".
            ordered_json between = named_object("Transition.1", dissolve ? "dissolve" : "wipe");
            between["in_offset"] = rational_time(spans[k].before, fps);
            between["out_offset"] = rational_time(spans[k].after, fps);
            between["transition_type"] = dissolve ? "SMPTE_Dissolve" : "Custom_Transition";
            children.push_back(between);
        }
    }

    ordered_json track = named_object("Track.1", "V1");
    add_item_fields(track, nullptr);
    track["children"] = children;
    track["kind"] = "Video";

    ordered_json stack = named_object("Stack.1", "tracks");
    add_item_fields(stack, nullptr);
    stack["children"] = ordered_json::array({track});

    ordered_json timeline = named_object("Timeline.1", results.name);
    timeline["global_start_time"] = rational_time(0, fps);
    timeline["tracks"] = stack;
    // A file name need not be UTF-8; JSON must be.
    return timeline.dump(4, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace) +
           "\n";
}

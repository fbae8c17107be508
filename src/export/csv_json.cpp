/*
 * Turns finished results into a CSV table with one row per shot, and into a JSON document holding
 * the video's facts, its shots and its scenes. Both formats get their times from times_of, so a
 * shot's start, end and length come from the same figures in each. The CSV is built whole as one
 * string. The JSON starts as a skeleton with placeholders for the two lists, and write_document
 * gets a count and a record-building function for each. json_text runs that same writer into a
 * string.
 */
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "export/formats.h"
#include "export/json_stream.h"
#include "export/timecode.h"

namespace {

constexpr int json_format_version = 1;

// The same microseconds as a JSON number: rounded, so that it prints as the CSV does (0.033367,
// not 0.03336666666666667).
double rounded_seconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

// The times of the frames first..last (1-based, both included) as every export counts them: a
// start at position first - 1, an exclusive end at position last.
struct span_times {
    int first_frame;
    int last_frame;
    double start_seconds;
    double end_seconds;
    double duration_seconds;
    std::string start_time;
    std::string end_time;
    std::string start_timecode;
    std::string end_timecode;
};

// Frames 1 to 30 at 30000/1001 start at position 0 and end at position 30, and last 30 * 1001 /
// 30000 = 1.001 seconds. The next span starts at position 30 too, so neighbours share a boundary
// without gap or overlap.
span_times times_of(int first, int last, const video_facts& video) {
    const double start = video.seconds_at(first - 1);
    const double end = video.seconds_at(last);
    // On the grid the length is the exact ratio of its frames, as the start and end are.
    const bool on_grid = video.on_grid(first - 1) && video.on_grid(last);
    // The casts come before the product, so it can't overflow an int and the division keeps its
    // fraction. Off the grid no such ratio holds, and the length is the difference of the two
    // times.
    const double length = on_grid ? static_cast<double>(last - first + 1) *
                                        static_cast<double>(video.rate.den) /
                                        static_cast<double>(video.rate.num)
                                  : end - start;
    // The values fill span_times in its declaration order. Several neighbours share a type, so
    // swapping two fields there would still compile and exchange their meaning.
    return {first,
            last,
            start,
            end,
            length,
            clock_time(first - 1, video),
            clock_time(last, video),
            smpte_timecode(first - 1, video.rate),
            smpte_timecode(last, video.rate)};
}

// Keys keep the order in which they are added, so these follow whatever the caller has already put
// in the record. The index pair counts from 0 with both ends included: frames 1 to 30 give indexes
// 0 and 29, and a duration of 30 frames.
void add_span(ordered_json& record, const span_times& span) {
    record["first_frame"] = span.first_frame;
    record["last_frame"] = span.last_frame;
    record["first_frame_index"] = span.first_frame - 1;
    record["last_frame_index"] = span.last_frame - 1;
    record["start_seconds"] = rounded_seconds(span.start_seconds);
    record["end_seconds"] = rounded_seconds(span.end_seconds);
    record["start_time"] = span.start_time;
    record["end_time"] = span.end_time;
    record["start_timecode"] = span.start_timecode;
    record["end_timecode"] = span.end_timecode;
    record["duration_frames"] = span.last_frame - span.first_frame + 1;
    record["duration_seconds"] = rounded_seconds(span.duration_seconds);
}

}  // namespace

// A value with a comma, quote or line break is wrapped in quotes and its inner quotes are doubled:
// a"b,c becomes "a""b,c". Anything else, the empty value included, comes back unchanged.
std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string csv_text(const export_results& results) {
    // Escaped once, since the name is the same in all rows. The other fields are joined as they
    // are, so they must not contain a comma, quote or line break.
    const std::string video = csv_field(file_name_of(results.video_path));
    std::string text =
        "video,shot,scene,first_frame,last_frame,first_frame_index,last_frame_index,"
        "start_seconds,end_seconds,start_time,end_time,start_timecode,end_timecode,"
        "duration_frames,duration_seconds,transition,keyframe_1,keyframe_2,keyframe_3\r\n";
    for (const shot_entry& shot : results.shots) {
        const span_times span = times_of(shot.first, shot.last, results.video);
        // The order must match the 19 names in the header above. Without scenes the scene field
        // stays empty, but its column remains so that later columns don't shift.
        const std::string fields[] = {
            video,
            std::to_string(shot.number),
            results.has_scenes ? std::to_string(shot.scene) : "",
            std::to_string(shot.first),
            std::to_string(shot.last),
            std::to_string(shot.first - 1),
            std::to_string(shot.last - 1),
            decimal_seconds(span.start_seconds),
            decimal_seconds(span.end_seconds),
            span.start_time,
            span.end_time,
            span.start_timecode,
            span.end_timecode,
            std::to_string(shot.last - shot.first + 1),
            decimal_seconds(span.duration_seconds),
            transition_name(shot.ends_with),
            std::to_string(shot.keyframes[0]),
            std::to_string(shot.keyframes[1]),
            std::to_string(shot.keyframes[2]),
        };
        std::string line;
        for (const std::string& field : fields) {
            line += (line.empty() ? "" : ",") + field;
        }
        text += line + "\r\n";
    }
    return text;
}

void write_json(std::ostream& out, const export_results& results) {
    const video_facts& facts = results.video;
    const frame_rate& rate = facts.rate;
    ordered_json document;
    // The version leads so that a reader can tell the layout before it reads anything else.
    document["format"] = "vseg-export";
    document["version"] = json_format_version;

    ordered_json video;
    video["file"] = file_name_of(results.video_path);
    video["name"] = results.name;
    video["frame_rate"] = {{"num", rate.num}, {"den", rate.den}};
    video["fps"] = rate.value();
    video["frame_count"] = facts.frame_count;
    video["width"] = facts.width;
    video["height"] = facts.height;
    // The position after the last frame, counted as times_of counts an end, so a shot that runs to
    // the last frame ends at this same time.
    video["duration_seconds"] = rounded_seconds(facts.seconds_at(facts.frame_count));
    video["drop_frame"] = drop_frame(rate);
    document["video"] = std::move(video);
    // Whether "transition" and "scene" carry anything, without a look at every shot.
    document["transition_types"] = results.has_types;
    document["scene_list"] = results.has_scenes;
    // The two placeholders fix where the lists appear in the output. Their names must match those
    // passed to write_document below.
    document["shots"] = placeholder("shots");
    document["scenes"] = placeholder("scenes");

    const auto shot_record = [&](std::size_t i) {
        const shot_entry& shot = results.shots[i];
        ordered_json record;
        record["shot"] = shot.number;
        // Null, not a missing key, so that shot records have the same keys with or without scenes.
        record["scene"] = results.has_scenes ? ordered_json(shot.scene) : ordered_json(nullptr);
        add_span(record, times_of(shot.first, shot.last, facts));
        record["transition"] = transition_name(shot.ends_with);
        record["keyframes"] = shot.keyframes;
        return record;
    };
    const auto scene_record = [&](std::size_t i) {
        const scene_entry& scene = results.scenes[i];
        ordered_json record;
        record["scene"] = scene.number;
        // Scenes go through the same conversion as shots, so a scene's start equals that of a shot
        // with the same first frame.
        add_span(record, times_of(scene.first, scene.last, facts));
        record["first_shot"] = scene.first_shot;
        record["last_shot"] = scene.last_shot;
        record["keyframes"] = scene.keyframes;
        return record;
    };
    write_document(out, document, 2,
                   {{"shots", results.shots.size(), shot_record},
                    {"scenes", results.scenes.size(), scene_record}});
}

// Holds the whole document in memory, unlike a direct call of write_json with a file stream.
std::string json_text(const export_results& results) {
    std::ostringstream text;
    write_json(text, results);
    return text.str();
}

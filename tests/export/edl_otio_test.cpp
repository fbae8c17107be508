/*
 * Checks the two timeline exports, EDL and OTIO, by reading them back instead of only comparing
 * text. Shot lengths go through make_results into edl_text and otio_text. parse_edl turns the
 * EDL's fixed columns into frame numbers, which expect_continuous then walks from 0 to the end of
 * the video, while expect_schemas walks the OTIO tree and checks the fields of its objects. Both
 * formats must centre a transition on the shot boundary and shorten it by the same rule, so one
 * table of cases drives both. The last tests run the export program on real files and vary the
 * start timecode, reel, title and sound.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/results.h"
#include "support/export_fixtures.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;

// Shots laid end to end from frame 1, keyframes at first, first and last; scenes given as their
// shot counts.
export_results make_results(const std::vector<shot_length>& shots,
                            frame_rate rate = {25, 1},
                            const std::vector<int>& scene_shots = {}) {
    // Types are on by default, so each shot's ending reaches the exports. The tests below take the
    // video to be as long as the shots together, and its path and name to be /videos/clip.avi and
    // clip unless they set others.
    planned_results planned;
    planned.rate = rate;
    planned.width = 64;
    planned.height = 48;
    planned.has_types = true;
    planned.keyframes = planned_keyframes::first_and_last;
    planned.shots = end_to_end(shots);
    planned.scenes = scenes_of(scene_shots);
    return results_of(planned);
}

// Cut, dissolve and wipe at 25 fps; the wipe's incoming shot is too short for its half.
export_results mixed_results() {
    // 125 frames with boundaries at 40, 80 and 100, and two scenes of two shots each. The wipe
    // wants 13 frames after frame 80, but half of the 20-frame shot there allows only 10.
    return make_results({{40, transition::dissolve},
                         {40, transition::wipe},
                         {20, transition::cut},
                         {25, transition::end}},
                        {25, 1}, {2, 2});
}

// ---- Reading an EDL back, column by column ----

struct edl_line {
    // Both lines of a transition carry the same number, which is how expect_continuous pairs them.
    int number;
    std::string kind;  // "C", "D" or "W001"
    int duration;      // 0 for a cut
    // Frames counted from timecode zero, not the written timecodes. Out is exclusive, so out minus
    // in is the length and one event's out is the next one's in.
    long long source_in, source_out, record_in, record_out;
};

// What parse_edl returns. Title and fcm are kept without their "TITLE: " and "FCM: " labels; lines
// holds the event lines alone.
struct edl_file {
    std::string title;
    std::string fcm;
    std::vector<edl_line> lines;
};

// Frames of a timecode: non-drop at fps whole frames a second, or drop-frame counting.
long long frames_of(const std::string& tc, int fps, bool drop) {
    // The fields sit at fixed places in an 11-character timecode, so the text must have passed
    // is_timecode first.
    const long long h = std::stoll(tc.substr(0, 2));
    const long long m = std::stoll(tc.substr(3, 2));
    const long long s = std::stoll(tc.substr(6, 2));
    const long long f = std::stoll(tc.substr(9, 2));
    long long frames = ((h * 60 + m) * 60 + s) * fps + f;
    if (drop) {
        // Drop-frame leaves out two numbers a minute at 30 fps and four at 60, except in each
        // tenth minute. 00:01:00;02 is 1800 + 2 - 2 = frame 1800, and 00:10:00;00 is 18000 - 2 * 9
        // = 17982.
        const long long minutes = h * 60 + m;
        frames -= fps / 15 * (minutes - minutes / 10);
    }
    return frames;
}

bool is_timecode(const std::string& tc, bool drop) {
    // The length must be checked first, as the places read below reach index 10.
    if (tc.size() != 11) {
        return false;
    }
    for (const int digit : {0, 1, 3, 4, 6, 7, 9, 10}) {
        // The cast matters because isdigit has undefined behaviour for a negative char, which a
        // byte above 127 can be.
        if (!std::isdigit(static_cast<unsigned char>(tc[digit]))) {
            return false;
        }
    }
    // Only the last separator tells the two ways of counting apart: a semicolon for drop-frame, a
    // colon otherwise.
    return tc[2] == ':' && tc[5] == ':' && tc[8] == (drop ? ';' : ':');
}

bool blank(const std::string& line, std::size_t from, std::size_t count) {
    // substr cuts off at the end of the line, so a line that is too short gives fewer blanks and
    // compares unequal. A start beyond the end would throw; parse_edl has checked the length of 76
    // before it calls this.
    return line.substr(from, count) == std::string(count, ' ');
}

// Reads the EDL with the CMX 3600 columns (1-based): event 1-3 (4 past 999), reel 6-13,
// channel 15-18, transition 21-24, duration 26-28, source in 30-40, source out 42-52, record
// in 54-64, record out 66-76, single blanks between.
edl_file parse_edl(const std::string& text, int fps, bool drop) {
    // Problems are recorded without stopping, since the function returns a value and so cannot use
    // ASSERT. Offsets in the code count from 0, one less than the columns named above.
    edl_file edl;
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CRLF: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // The text was split at CRLF pairs, so a CR or LF still inside a line stood there alone.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
    if (lines.size() < 2) {
        ADD_FAILURE() << "no header";
        return edl;
    }
    EXPECT_EQ(lines[0].rfind("TITLE: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("FCM: ", 0), 0u) << lines[1];
    edl.title = lines[0].substr(7);
    edl.fcm = lines[1].substr(5);
    for (std::size_t k = 2; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        // Blank lines separate the events and lines starting with "* " are notes, so neither is an
        // event.
        if (line.empty() || line.rfind("* ", 0) == 0) {
            continue;
        }
        // The first blank ends the event number, so its position is the number of digits.
        const std::size_t digits = line.find(' ');
        EXPECT_TRUE(digits == 3 || digits == 4) << line;
        EXPECT_EQ(line.size(), 76u) << line;
        // The fixed offsets below make sense only on a full line; a bad one has been reported
        // above and is left out.
        if (line.size() != 76 || (digits != 3 && digits != 4)) {
            continue;
        }
        edl_line event{};
        for (std::size_t c = 0; c < digits; ++c) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[c]))) << line;
        }
        event.number = std::stoi(line.substr(0, digits));
        // The reel stays in column 6 whatever the number's width: three digits are followed by two
        // blanks, four digits by one.
        EXPECT_TRUE(blank(line, digits, 5 - digits)) << line;
        EXPECT_EQ(line.substr(5, 8), "AX      ") << line;
        EXPECT_TRUE(blank(line, 13, 1)) << line;
        EXPECT_EQ(line.substr(14, 4), "V   ") << line;
        EXPECT_TRUE(blank(line, 18, 2)) << line;
        const std::string kind = line.substr(20, 4);
        EXPECT_TRUE(kind == "C   " || kind == "D   " || kind == "W001") << line;
        // Cuts off the padding. In "C   " the first blank is at 1 and leaves "C"; "W001" has none,
        // so find gives npos and the whole text is kept.
        event.kind = kind.substr(0, kind.find(' '));
        EXPECT_TRUE(blank(line, 24, 1)) << line;
        const std::string duration = line.substr(25, 3);
        // A cut must leave the duration blank, and its duration stays at the 0 that the empty
        // braces gave it.
        if (event.kind == "C") {
            EXPECT_TRUE(blank(line, 25, 3)) << line;
        } else {
            // The digits are checked one by one because stoi would also take a number with leading
            // blanks or trailing text.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(duration[0])) &&
                        std::isdigit(static_cast<unsigned char>(duration[1])) &&
                        std::isdigit(static_cast<unsigned char>(duration[2])))
                << line;
            event.duration = std::stoi(duration);
        }
        // Pointers in the order of the columns, so one loop can fill the four fields.
        long long* const times[] = {&event.source_in, &event.source_out, &event.record_in,
                                    &event.record_out};
        for (int t = 0; t < 4; ++t) {
            // Gives offsets 29, 41, 53 and 65: eleven characters and a blank each, the last ending
            // at the line's 76th column.
            const std::size_t column = 29 + 12 * t;
            EXPECT_TRUE(blank(line, column - 1, 1)) << line;
            const std::string tc = line.substr(column, 11);
            EXPECT_TRUE(is_timecode(tc, drop)) << line;
            if (is_timecode(tc, drop)) {
                *times[t] = frames_of(tc, fps, drop);
            }
        }
        edl.lines.push_back(event);
    }
    return edl;
}

// The events numbered from 1, each its incoming clip's record range, continuous from 0 to
// frame_count; a transition's event opens with the outgoing clip's zero-length cut.
void expect_continuous(const edl_file& edl, long long frame_count, const std::string& name) {
    // record is the frame where the next event must begin, and number is the last event number
    // completed. Both move on only after an event's last line.
    long long record = 0;
    int number = 0;
    for (std::size_t k = 0; k < edl.lines.size(); ++k) {
        const edl_line& line = edl.lines[k];
        // Holds only when the source and the record start at the same timecode, so exports with a
        // start timecode of their own cannot be checked with this function.
        EXPECT_EQ(line.source_in, line.record_in) << name << " line " << k;
        EXPECT_EQ(line.source_out, line.record_out) << name << " line " << k;
        // A line opens a transition when the next line has the same event number; there is no
        // other mark for it.
        const bool opens_transition =
            k + 1 < edl.lines.size() && edl.lines[k + 1].number == line.number;
        if (opens_transition) {
            const edl_line& incoming = edl.lines[k + 1];
            EXPECT_EQ(line.number, number + 1) << name << " line " << k;
            EXPECT_EQ(line.kind, "C") << name << " line " << k;
            EXPECT_EQ(line.record_in, line.record_out) << name << " line " << k;
            EXPECT_EQ(line.record_in, record) << name << " line " << k;
            EXPECT_NE(incoming.kind, "C") << name << " line " << k + 1;
            EXPECT_GE(incoming.duration, 1) << name << " line " << k + 1;
            // The transition plays at the head of the incoming clip's event, so it cannot be
            // longer than that event.
            EXPECT_LE(incoming.duration, incoming.record_out - incoming.record_in)
                << name << " line " << k + 1;
            // Leaves record and number as they are, because the incoming line starts at the same
            // frame and has the same number.
            continue;
        }
        // For the second line of a transition this is skipped: its number was checked with the
        // opening line, and its kind is not a cut.
        if (k == 0 || edl.lines[k - 1].number != line.number) {
            EXPECT_EQ(line.number, number + 1) << name << " line " << k;
            EXPECT_EQ(line.kind, "C") << name << " line " << k;
        }
        number = line.number;
        EXPECT_EQ(line.record_in, record) << name << " line " << k;
        // Unlike the opening line of a transition, a line that carries a clip must have some
        // length.
        EXPECT_GT(line.record_out, line.record_in) << name << " line " << k;
        record = line.record_out;
    }
    EXPECT_EQ(record, frame_count) << name;
}

// ---- The OTIO schemas as OTIO writes them: every field, in its order ----

const std::map<std::string, std::vector<std::string>>& otio_fields() {
    // Field names are kept in vectors, not sets, because their order is compared too. A schema not
    // listed here makes expect_schemas fail, so a new kind of object in the export needs an entry.
    static const std::map<std::string, std::vector<std::string>> fields = {
        {"Timeline.1", {"OTIO_SCHEMA", "metadata", "name", "global_start_time", "tracks"}},
        {"Stack.1",
         {"OTIO_SCHEMA", "metadata", "name", "source_range", "effects", "markers", "enabled",
          "children"}},
        {"Track.1",
         {"OTIO_SCHEMA", "metadata", "name", "source_range", "effects", "markers", "enabled",
          "children", "kind"}},
        {"Clip.2",
         {"OTIO_SCHEMA", "metadata", "name", "source_range", "effects", "markers", "enabled",
          "media_references", "active_media_reference_key"}},
        {"Transition.1",
         {"OTIO_SCHEMA", "metadata", "name", "in_offset", "out_offset", "transition_type"}},
        {"ExternalReference.1",
         {"OTIO_SCHEMA", "metadata", "name", "available_range", "available_image_bounds",
          "target_url"}},
        {"Marker.2", {"OTIO_SCHEMA", "metadata", "name", "color", "marked_range", "comment"}},
        {"TimeRange.1", {"OTIO_SCHEMA", "duration", "start_time"}},
        {"RationalTime.1", {"OTIO_SCHEMA", "rate", "value"}},
    };
    return fields;
}

// Every object that names a schema has exactly that schema's fields; rates are the video's.
void expect_schemas(const nlohmann::ordered_json& node,
                    double fps,
                    std::multiset<std::string>& seen) {
    // Walks the tree from the top down and adds the schema of each object it meets to seen, so the
    // caller can count them afterwards. Arrays have no fields of their own and only pass their
    // elements on.
    if (node.is_array()) {
        for (const auto& element : node) {
            expect_schemas(element, fps, seen);
        }
        return;
    }
    if (!node.is_object()) {
        return;
    }
    // Objects without a schema, such as the map of media references, are not checked themselves,
    // but the loop at the end still looks inside them.
    if (node.contains("OTIO_SCHEMA")) {
        const std::string schema = node["OTIO_SCHEMA"];
        seen.insert(schema);
        const auto known = otio_fields().find(schema);
        if (known == otio_fields().end()) {
            ADD_FAILURE() << "unexpected schema " << schema;
            return;
        }
        // The node must be an ordered_json: it gives its keys as written, where plain json would
        // give them sorted.
        std::vector<std::string> keys;
        for (auto it = node.begin(); it != node.end(); ++it) {
            keys.push_back(it.key());
        }
        EXPECT_EQ(keys, known->second) << schema;
        // Rate and value must be written as floating point even when whole, as in 25.0. The rate
        // is compared exactly, so the caller has to pass the same double that the export computes.
        if (schema == "RationalTime.1") {
            EXPECT_TRUE(node["rate"].is_number_float()) << node.dump();
            EXPECT_EQ(node["rate"].get<double>(), fps) << node.dump();
            EXPECT_TRUE(node["value"].is_number_float()) << node.dump();
        }
        if (node.contains("metadata")) {
            EXPECT_TRUE(node["metadata"].is_object()) << schema;
        }
        if (node.contains("name")) {
            EXPECT_TRUE(node["name"].is_string()) << schema;
        }
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
        expect_schemas(it.value(), fps, seen);
    }
}

long long otio_frames(const json& time) {
    // Times are stored as floating point but stand for whole frames; the cast would drop a
    // fraction.
    return static_cast<long long>(time["value"].get<double>());
}

// The video track comes first; a video with sound has an audio track after it. The result refers
// into the timeline, which must outlive it.
const json& clips_track(const json& timeline) { return timeline["tracks"]["children"][0]; }

}  // namespace

// Settings with only the transition length set. The tests show that 0 stands for about one second:
// 25 frames at 25 fps and 30 at 29.97.
export_settings transitions_of(int frames) {
    export_settings settings;
    settings.transition_frames = frames;
    return settings;
}

// The 25-frame dissolve takes 12 frames before the boundary at 40 and 13 after it, so the first
// event ends at frame 28, written 00:00:01:03. The wipe starts at 80 - 12 = 68, or 00:00:02:18,
// and lasts 12 + 10 = 22 frames. An event thus begins where its transition begins, not at the shot
// boundary.
TEST(edl_text, writes_cut_dissolve_and_wipe_events) {
    const std::string expected =
        "TITLE: clip\r\n"
        "FCM: NON-DROP FRAME\r\n"
        "\r\n"
        "001  AX       V     C        00:00:00:00 00:00:01:03 00:00:00:00 00:00:01:03\r\n"
        "* FROM CLIP NAME: clip.avi\r\n"
        "\r\n"
        "002  AX       V     C        00:00:01:03 00:00:01:03 00:00:01:03 00:00:01:03\r\n"
        "002  AX       V     D    025 00:00:01:03 00:00:02:18 00:00:01:03 00:00:02:18\r\n"
        "* FROM CLIP NAME: clip.avi\r\n"
        "* TO CLIP NAME: clip.avi\r\n"
        "\r\n"
        "003  AX       V     C        00:00:02:18 00:00:02:18 00:00:02:18 00:00:02:18\r\n"
        "003  AX       V     W001 022 00:00:02:18 00:00:04:00 00:00:02:18 00:00:04:00\r\n"
        "* FROM CLIP NAME: clip.avi\r\n"
        "* TO CLIP NAME: clip.avi\r\n"
        "\r\n"
        "004  AX       V     C        00:00:04:00 00:00:05:00 00:00:04:00 00:00:05:00\r\n"
        "* FROM CLIP NAME: clip.avi\r\n";
    EXPECT_EQ(edl_text(mixed_results(), {}), expected);
}

// The cut at frame 1800 reads 00:01:00;02. The 30-frame dissolve centred on 2000 starts at 1985,
// which is 185 frames later: with the two skipped numbers that is 6 seconds and 7 frames into the
// minute.
TEST(edl_text, drop_frame_rates_count_in_drop_frame) {
    const std::string expected =
        "TITLE: clip\r\n"
        "FCM: DROP FRAME\r\n"
        "\r\n"
        "001  AX       V     C        00:00:00;00 00:01:00;02 00:00:00;00 00:01:00;02\r\n"
        "* FROM CLIP NAME: clip.avi\r\n"
        "\r\n"
        "002  AX       V     C        00:01:00;02 00:01:06;07 00:01:00;02 00:01:06;07\r\n"
        "* FROM CLIP NAME: clip.avi\r\n"
        "\r\n"
        "003  AX       V     C        00:01:06;07 00:01:06;07 00:01:06;07 00:01:06;07\r\n"
        "003  AX       V     D    030 00:01:06;07 00:01:10;02 00:01:06;07 00:01:10;02\r\n"
        "* FROM CLIP NAME: clip.avi\r\n"
        "* TO CLIP NAME: clip.avi\r\n";
    const export_results results =
        make_results({{1800, transition::cut}, {200, transition::dissolve}, {100, transition::end}},
                     {30000, 1001});
    EXPECT_EQ(edl_text(results, {}), expected);

    // A rate over 1001 is not enough for drop-frame: 23.976 is counted in whole frames like 24,
    // and only 29.97 and 59.94 drop.
    struct {
        const char* name;
        frame_rate rate;
        const char* fcm;
    } cases[] = {
        {"25", {25, 1}, "FCM: NON-DROP FRAME\r\n"},
        {"24", {24, 1}, "FCM: NON-DROP FRAME\r\n"},
        {"30", {30, 1}, "FCM: NON-DROP FRAME\r\n"},
        {"23.976", {24000, 1001}, "FCM: NON-DROP FRAME\r\n"},
        {"29.97", {30000, 1001}, "FCM: DROP FRAME\r\n"},
        {"59.94", {60000, 1001}, "FCM: DROP FRAME\r\n"},
    };
    for (const auto& c : cases) {
        const std::string text = edl_text(make_results({{10, transition::end}}, c.rate), {});
        // The line break in front makes sure that the FCM entry begins a line of its own.
        EXPECT_NE(text.find("\r\n" + std::string(c.fcm)), std::string::npos) << c.name;
    }
}

TEST(edl_text, events_stand_in_their_columns_and_cover_the_video) {
    // Many shots of varied lengths and endings, among them one-frame shots beside transitions.
    const auto varied = [](int count) {
        // Lengths repeat every 7 shots and endings every 5, so 35 shots go through each pairing of
        // the two.
        std::vector<shot_length> shots;
        const transition endings[] = {transition::cut, transition::dissolve, transition::wipe,
                                      transition::dissolve, transition::unknown};
        const int lengths[] = {37, 1, 64, 9, 2, 120, 17};
        for (int k = 0; k < count; ++k) {
            shots.push_back({lengths[k % 7], endings[k % 5]});
        }
        // The last shot has nothing to go over to, whatever ending the cycle gave it.
        shots.back().ends_with = transition::end;
        return shots;
    };
    // fps is the whole number that the timecode counts in, 30 for 29.97 and 60 for 59.94, not the
    // true rate.
    struct {
        const char* name;
        export_results results;
        export_settings settings;
        int fps;
        bool drop;
    } cases[] = {
        {"mixed at 25", mixed_results(), {}, 25, false},
        {"varied at 25", make_results(varied(40), {25, 1}), {}, 25, false},
        {"varied at 29.97, 2 s transitions", make_results(varied(60), {30000, 1001}),
         transitions_of(60), 30, true},
        {"varied at 59.94", make_results(varied(60), {60000, 1001}), {}, 60, true},
        {"past event 999", make_results(varied(1010), {24, 1}), {}, 24, false},
    };
    for (const auto& c : cases) {
        // Past 999 events, files of 999 events each, numbered from 1 in each, whose record
        // timecodes follow on: read together they are one list.
        edl_file edl;
        const std::size_t parts = edl_parts(c.results);
        // Division rounded up, one event for each shot: 1010 shots give 2008 / 999 = 2 files, and
        // 60 shots give 1.
        EXPECT_EQ(parts, (c.results.shots.size() + 998) / 999) << c.name;
        for (std::size_t p = 0; p < parts; ++p) {
            edl_file part = parse_edl(edl_text(c.results, c.settings, p), c.fps, c.drop);
            EXPECT_LE(part.lines.back().number, 999) << c.name;
            EXPECT_EQ(part.lines.front().number, 1) << c.name;
            for (edl_line& line : part.lines) {
                // Undoes the fresh start of the numbering, so event 11 of the second file becomes
                // 1010 and the joined list can be checked as one.
                line.number += static_cast<int>(p * 999);
            }
            edl.title = part.title;
            edl.fcm = part.fcm;
            edl.lines.insert(edl.lines.end(), part.lines.begin(), part.lines.end());
        }
        EXPECT_EQ(edl.title, "clip") << c.name;
        EXPECT_EQ(edl.fcm, c.drop ? "DROP FRAME" : "NON-DROP FRAME") << c.name;
        expect_continuous(edl, c.results.video.frame_count, c.name);
        ASSERT_FALSE(edl.lines.empty()) << c.name;
        // One event for each shot, since both lines of a transition share the incoming shot's
        // number.
        EXPECT_EQ(edl.lines.back().number, static_cast<int>(c.results.shots.size())) << c.name;
    }
}

TEST(edl_text, names_stay_on_one_line) {
    // An EDL is read line by line, so a line break in a name would start a false line. CR and LF
    // each become one underscore. The title is taken from name and the clip note from the path, so
    // both are set.
    export_results results = make_results({{10, transition::end}});
    results.video_path = "/videos/two\nlines\r.avi";
    results.name = "two\nlines\r";
    const std::string text = edl_text(results, {});
    EXPECT_EQ(text.rfind("TITLE: two_lines_\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("* FROM CLIP NAME: two_lines_.avi\r\n"), std::string::npos) << text;
}

// The transition's frames on each side of the boundary, in both timelines.
TEST(edl_otio, transitions_are_centred_and_shortened_by_short_shots) {
    // Half the length, rounded down, goes before the boundary and the rest after it, and each side
    // is held to half of the shot it lies in. With 25 frames and an outgoing shot of 6 that is 3 +
    // 13 = 16. A shot of 10 between two transitions gives 5 to each: 12 + 5 = 17 and 5 + 13 = 18.
    // Only the EDL is capped at 999, because its duration column has three digits; the OTIO
    // offsets stay at 1000 each.
    struct {
        const char* name;
        std::vector<shot_length> shots;
        int setting;
        std::vector<int> edl_durations;                 // of each transition event, in order
        std::vector<std::pair<int, int>> otio_offsets;  // in_offset, out_offset
    } cases[] = {
        {"one second at 25 fps, the odd frame after",
         {{100, transition::dissolve}, {100, transition::end}},
         0,
         {25},
         {{12, 13}}},
        {"an even setting", {{100, transition::wipe}, {100, transition::end}}, 10, {10}, {{5, 5}}},
        {"short outgoing shot",
         {{6, transition::dissolve}, {100, transition::end}},
         0,
         {16},
         {{3, 13}}},
        {"short incoming shot",
         {{100, transition::dissolve}, {5, transition::end}},
         0,
         {14},
         {{12, 2}}},
        {"a short shot between two transitions",
         {{100, transition::dissolve}, {10, transition::wipe}, {100, transition::end}},
         0,
         {17, 18},
         {{12, 5}, {5, 13}}},
        // Both halves round to nothing: the transition still takes the incoming frame.
        {"one-frame shots", {{1, transition::dissolve}, {1, transition::end}}, 0, {1}, {{0, 1}}},
        {"a one-frame transition into a one-frame shot",
         {{10, transition::wipe}, {1, transition::end}},
         1,
         {1},
         {{0, 1}}},
        {"longer than three digits in the EDL",
         {{3000, transition::dissolve}, {3000, transition::end}},
         2000,
         {999},
         {{1000, 1000}}},
        {"a dissolve ending the last shot is no transition",
         {{50, transition::cut}, {50, transition::dissolve}},
         0,
         {},
         {}},
    };
    for (const auto& c : cases) {
        const export_results results = make_results(c.shots);
        const export_settings settings = transitions_of(c.setting);
        // 25 fps is the default rate of make_results, so the reader has to count at the same one.
        const edl_file edl = parse_edl(edl_text(results, settings), 25, false);
        expect_continuous(edl, results.video.frame_count, c.name);
        std::vector<int> durations;
        for (const edl_line& line : edl.lines) {
            // Only the second line of a transition event is not a cut, so each transition gives
            // one entry.
            if (line.kind != "C") {
                durations.push_back(line.duration);
            }
        }
        EXPECT_EQ(durations, c.edl_durations) << c.name;

        const json timeline = json::parse(otio_text(results, settings));
        std::vector<std::pair<int, int>> offsets;
        for (const json& child : clips_track(timeline)["children"]) {
            if (child["OTIO_SCHEMA"] == "Transition.1") {
                // in_offset counts the frames before the boundary and out_offset those after it.
                // Where the cap of 999 does not apply, the two add up to the EDL duration.
                offsets.emplace_back(otio_frames(child["in_offset"]),
                                     otio_frames(child["out_offset"]));
            }
        }
        EXPECT_EQ(offsets, c.otio_offsets) << c.name;
    }
}

// One clip and one media reference for each of the four shots, one transition each for the
// dissolve and the wipe but none for the cut, and one marker for each of the two scenes.
TEST(otio_text, every_object_carries_its_schema_fields) {
    const nlohmann::ordered_json timeline =
        nlohmann::ordered_json::parse(otio_text(mixed_results(), {}));
    std::multiset<std::string> seen;
    expect_schemas(timeline, 25.0, seen);
    EXPECT_EQ(seen.count("Timeline.1"), 1u);
    EXPECT_EQ(seen.count("Stack.1"), 1u);
    EXPECT_EQ(seen.count("Track.1"), 1u);
    EXPECT_EQ(seen.count("Clip.2"), 4u);
    EXPECT_EQ(seen.count("ExternalReference.1"), 4u);
    EXPECT_EQ(seen.count("Transition.1"), 2u);
    EXPECT_EQ(seen.count("Marker.2"), 2u);

    EXPECT_EQ(timeline["name"], "clip");
    EXPECT_EQ(otio_frames(timeline["global_start_time"]), 0);
    const auto& stack = timeline["tracks"];
    EXPECT_EQ(stack["children"].size(), 1u);
    const auto& track = stack["children"][0];
    EXPECT_EQ(track["kind"], "Video");
    EXPECT_TRUE(track["source_range"].is_null());
    for (const auto& child : track["children"]) {
        if (child["OTIO_SCHEMA"] != "Clip.2") {
            continue;
        }
        EXPECT_EQ(child["enabled"], true);
        EXPECT_EQ(child["effects"], nlohmann::ordered_json::array());
        EXPECT_EQ(child["active_media_reference_key"], "DEFAULT_MEDIA");
        // The single reference must stand under the key that the clip names as active, or a reader
        // would find no media for it.
        ASSERT_EQ(child["media_references"].size(), 1u);
        const auto& media = child["media_references"]["DEFAULT_MEDIA"];
        EXPECT_EQ(media["target_url"], "file:///videos/clip.avi");
        EXPECT_EQ(media["name"], "clip.avi");
        EXPECT_EQ(otio_frames(media["available_range"]["start_time"]), 0);
        // The available range is the whole video of 125 frames in each clip; which part of it a
        // shot uses is told by source_range.
        EXPECT_EQ(otio_frames(media["available_range"]["duration"]), 125);
    }
}

// Unlike the EDL events, the clips keep the full range of their shots, and a transition lies
// between two of them as an item of its own. The clip ranges must therefore follow on from 0 to
// 125 as if there were no transitions.
TEST(otio_text, clips_tile_the_video_with_transitions_between_them) {
    const json timeline = json::parse(otio_text(mixed_results(), {}));
    const json& children = clips_track(timeline)["children"];
    const std::vector<std::string> order = {"Clip.2",       "Transition.1", "Clip.2",
                                            "Transition.1", "Clip.2",       "Clip.2"};
    ASSERT_EQ(children.size(), order.size());
    long long next = 0;
    int shot = 0;
    for (std::size_t k = 0; k < children.size(); ++k) {
        const json& child = children[k];
        EXPECT_EQ(child["OTIO_SCHEMA"], order[k]) << k;
        if (child["OTIO_SCHEMA"] != "Clip.2") {
            continue;
        }
        // Counted over clips alone, because the transitions among the children would shift a
        // number taken from k.
        ++shot;
        EXPECT_EQ(child["name"], "Shot " + std::to_string(shot));
        EXPECT_EQ(child["metadata"]["vseg"]["shot"], shot);
        EXPECT_EQ(otio_frames(child["source_range"]["start_time"]), next) << child["name"];
        next += otio_frames(child["source_range"]["duration"]);
    }
    EXPECT_EQ(next, 125);

    // Here child is the index in the track: 1 lies between shots 1 and 2, and 3 between shots 2
    // and 3. The wipe's out_offset is 10, half of the 20-frame shot it leads into.
    struct {
        std::size_t child;
        const char* name;
        const char* type;
        int in_offset;
        int out_offset;
    } transitions[] = {
        {1, "dissolve", "SMPTE_Dissolve", 12, 13},
        {3, "wipe", "Custom_Transition", 12, 10},
    };
    for (const auto& t : transitions) {
        const json& between = children[t.child];
        EXPECT_EQ(between["name"], t.name) << t.name;
        EXPECT_EQ(between["transition_type"], t.type) << t.name;
        EXPECT_EQ(otio_frames(between["in_offset"]), t.in_offset) << t.name;
        EXPECT_EQ(otio_frames(between["out_offset"]), t.out_offset) << t.name;
    }
    const char* endings[] = {"dissolve", "wipe", "cut", "end"};
    for (int k = 0; k < 4; ++k) {
        // Leaves out the transitions at 1 and 3: clips 0, 1, 2 and 3 are children 0, 2, 4 and 5.
        const json& clip = children[k == 0 ? 0 : k == 1 ? 2 : k + 2];
        EXPECT_EQ(clip["metadata"]["vseg"]["ends_with"], endings[k]) << k;
        EXPECT_EQ(clip["metadata"]["vseg"]["scene"], k < 2 ? 1 : 2) << k;
    }
}

TEST(otio_text, scenes_are_markers_on_their_first_clips) {
    // Scenes of 1, 3 and 1 shots begin at shots 1, 2 and 5, so shots 3 and 4 must carry no marker.
    const export_results results = make_results({{10, transition::cut},
                                                 {20, transition::cut},
                                                 {30, transition::dissolve},
                                                 {40, transition::cut},
                                                 {50, transition::end}},
                                                {25, 1}, {1, 3, 1});
    const json timeline = json::parse(otio_text(results, {}));
    std::vector<std::string> found;
    for (const json& child : clips_track(timeline)["children"]) {
        // A transition has no markers field, so value supplies an empty array and the loop passes
        // over it.
        for (const json& marker : child.value("markers", json::array())) {
            found.push_back(child["name"].get<std::string>() + ": " +
                            marker["name"].get<std::string>());
            // The marker is a point of no length, placed in the clip's source time and not
            // relative to the clip's start.
            EXPECT_EQ(marker["marked_range"]["start_time"], child["source_range"]["start_time"]);
            EXPECT_EQ(otio_frames(marker["marked_range"]["duration"]), 0);
            EXPECT_EQ(marker["color"], "RED");
        }
    }
    EXPECT_EQ(found,
              (std::vector<std::string>{"Shot 1: Scene 1", "Shot 2: Scene 2", "Shot 5: Scene 3"}));

    // With cuts only, the track holds nothing but clips, so markers and metadata can be read from
    // each child directly.
    const export_results no_scenes = make_results({{10, transition::cut}, {20, transition::end}});
    const json plain = json::parse(otio_text(no_scenes, {}));
    for (const json& child : clips_track(plain)["children"]) {
        EXPECT_TRUE(child["markers"].empty()) << child["name"];
        EXPECT_TRUE(child["metadata"]["vseg"]["scene"].is_null()) << child["name"];
    }
}

TEST(otio_text, rates_are_written_as_numbers) {
    // The rate is searched for as text, because a parsed number would not show whether 25 was
    // written as 25.0. The digits are enough to give the same double again, which the last check
    // of the loop confirms.
    struct {
        const char* name;
        frame_rate rate;
        const char* rate_text;
    } cases[] = {
        {"25", {25, 1}, "\"rate\": 25.0,"},
        {"29.97", {30000, 1001}, "\"rate\": 29.97002997002997,"},
        {"23.976", {24000, 1001}, "\"rate\": 23.976023976023978,"},
        {"12.5", {12500, 1000}, "\"rate\": 12.5,"},
    };
    for (const auto& c : cases) {
        const std::string text = otio_text(make_results({{10, transition::end}}, c.rate), {});
        EXPECT_NE(text.find(c.rate_text), std::string::npos) << c.name;
        EXPECT_NE(text.find("\"value\": 10.0"), std::string::npos) << c.name;
        EXPECT_EQ(json::parse(text)["global_start_time"]["rate"].get<double>(), c.rate.value())
            << c.name;
    }
}

TEST(otio_text, target_url_is_the_absolute_path_percent_encoded) {
    // Letters, digits and - _ . ~ stay as they are, and so do the slashes between folders; other
    // bytes become a percent sign and two capital hex digits. The UTF-8 path is split in two
    // literals because the "a" after \xa7 would otherwise be read as part of the hex escape. Dot
    // segments are resolved before encoding, so /v/./x/../clip.avi gives /v/clip.avi.
    struct {
        const char* name;
        const char* path;
        const char* url;
    } cases[] = {
        {"plain", "/videos/A-Z_a.z~0.avi", "file:///videos/A-Z_a.z~0.avi"},
        {"space", "/my videos/clip 1.avi", "file:///my%20videos/clip%201.avi"},
        {"reserved characters", "/v/a%b#c?d;e.avi", "file:///v/a%25b%23c%3Fd%3Be.avi"},
        {"UTF-8",
         "/v/\xc3\xa7"
         "a.avi",
         "file:///v/%C3%A7a.avi"},
        {"dot segments", "/v/./x/../clip.avi", "file:///v/clip.avi"},
    };
    for (const auto& c : cases) {
        export_results results = make_results({{10, transition::end}});
        results.video_path = c.path;
        const json timeline = json::parse(otio_text(results, {}));
        const json& clip = clips_track(timeline)["children"][0];
        EXPECT_EQ(clip["media_references"]["DEFAULT_MEDIA"]["target_url"], c.url) << c.name;
    }

    // The folder put in front of a relative path depends on where the test runs, so only the start
    // and the end of the URL are compared.
    export_results relative = make_results({{10, transition::end}});
    relative.video_path = "videos/my clip.avi";
    const json timeline = json::parse(otio_text(relative, {}));
    const std::string url =
        clips_track(timeline)["children"][0]["media_references"]["DEFAULT_MEDIA"]["target_url"];
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    const std::string tail = "/videos/my%20clip.avi";
    EXPECT_EQ(url.compare(url.size() - tail.size(), tail.size(), tail), 0) << url;
}

TEST(otio_text, a_name_that_is_not_utf8_still_makes_json) {
    // The two places treat the bad byte differently. JSON text must be UTF-8, so the name gets
    // U+FFFD, while the URL encodes the path's bytes one by one and keeps the original as %FF,
    // which still names the file.
    export_results results = make_results({{10, transition::end}});
    results.video_path = "/videos/\xff.avi";
    results.name = "\xff";
    const json timeline = json::parse(otio_text(results, {}));
    EXPECT_EQ(timeline["name"], "\xef\xbf\xbd");
    EXPECT_EQ(
        clips_track(timeline)["children"][0]["media_references"]["DEFAULT_MEDIA"]["target_url"],
        "file:///videos/%FF.avi");
}

TEST(vseg_export_edl_otio, writes_edl_and_otio_beside_the_video) {
    temp_dir folder;
    // Three shots of ten frames, each in its own colour, matching the boundaries in the list file.
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 30; ++k) {
        frames.push_back(flat_picture(cv::Scalar(k < 10   ? 200
                                                 : k < 20 ? 90
                                                          : 20,
                                                 40, 120),
                                      64, 48));
    }
    ASSERT_TRUE(write_video(folder.file("my clip.avi"), frames));
    // The last number of a line is the ending: here 1 comes out as a dissolve, 2 as a wipe, and 0
    // closes the last shot. The second scene has only three keyframes and fills its other two
    // places with zeros.
    write_file(folder.file("my clip_shots.txt"),
               "1 10 1 5 10 1\n11 20 11 15 20 2\n21 30 21 25 30 0\n");
    write_file(folder.file("my clip_scenes.txt"), "1 20 1 5 10 15 20\n21 30 21 25 30 0 0");

    // The video is given by its bare name, yet the target URL is expected to be absolute.
    const tool_run run = run_export(folder.path(), {"--edl", "--otio", "my clip.avi"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const edl_file edl = parse_edl(read_file(folder.file("my clip.edl")), 25, false);
    EXPECT_EQ(edl.title, "my clip");
    expect_continuous(edl, 30, "my clip.edl");
    std::vector<std::string> kinds;
    for (const edl_line& line : edl.lines) {
        kinds.push_back(line.kind);
    }
    // The first shot is a cut; each of the other two shots gives a pair, a zero-length cut and
    // then the transition itself. Half of a ten-frame shot is 5, so both transitions run for 10
    // frames, 5 to 15 and 15 to 25.
    EXPECT_EQ(kinds, (std::vector<std::string>{"C", "C", "D", "C", "W001"}));

    const json timeline = json::parse(read_file(folder.file("my clip.otio")));
    const json& children = clips_track(timeline)["children"];
    ASSERT_EQ(children.size(), 5u);
    // canonical resolves symbolic links in the temporary folder's path, so the URL must hold the
    // resolved path. The space in the file name is written %20.
    const std::string expected_url =
        "file://" + std::filesystem::canonical(folder.path()).string() + "/my%20clip.avi";
    long long next = 0;
    int markers = 0;
    for (const json& child : children) {
        if (child["OTIO_SCHEMA"] != "Clip.2") {
            continue;
        }
        const json& media = child["media_references"]["DEFAULT_MEDIA"];
        EXPECT_EQ(media["target_url"], expected_url);
        EXPECT_EQ(otio_frames(media["available_range"]["duration"]), 30);
        EXPECT_EQ(otio_frames(child["source_range"]["start_time"]), next);
        next += otio_frames(child["source_range"]["duration"]);
        markers += static_cast<int>(child["markers"].size());
    }
    EXPECT_EQ(next, 30);
    EXPECT_EQ(markers, 2);
}

TEST(edl_otio, start_timecode_reel_title_and_sound) {
    // 100 frames with the boundary at 50. The 30-frame dissolve begins 15 frames earlier, at 35,
    // which is timecode 00:00:01;05.
    export_results results =
        make_results({{50, transition::dissolve}, {50, transition::end}}, {30000, 1001});
    results.video.has_audio = true;
    // A timecode embedded in the video moves source and record alike, while one asked for moves
    // only the record. One hour in drop-frame is 108000 - 2 * 54 = 107892 frames. 00:59:59;28 is
    // two frames less, 107890, and 35 frames on from there is 107925, or 01:00:01;03.
    const struct {
        const char* name;
        std::string embedded;
        export_settings settings;
        const char* title_line;
        const char* first_event;  // the first event line
        double otio_start;        // global_start_time in frames
        // The first event ends 35 frames in, where the centred dissolve begins.
    } cases[] = {
        {"defaults",
         "",
         {},
         "TITLE: clip\r\n",
         "001  AX       AA/V  C        00:00:00;00 00:00:01;05 00:00:00;00 00:00:01;05\r\n",
         0},
        {"the video's own timecode",
         "01:00:00;00",
         {},
         "TITLE: clip\r\n",
         "001  AX       AA/V  C        01:00:00;00 01:00:01;05 01:00:00;00 01:00:01;05\r\n",
         107892},
        {"asked for",
         "",
         {0, "00:59:59;28", "A001", "My cut"},
         "TITLE: My cut\r\n",
         "001  A001     AA/V  C        00:00:00;00 00:00:01;05 00:59:59;28 01:00:01;03\r\n",
         107890},
    };
    for (const auto& c : cases) {
        // The same results serve each case, so the embedded timecode is set anew every time, also
        // when it is empty.
        results.video.start_timecode = c.embedded;
        const std::string edl = edl_text(results, c.settings);
        EXPECT_EQ(edl.rfind(c.title_line, 0), 0u) << c.name << "\n" << edl;
        EXPECT_NE(edl.find(c.first_event), std::string::npos) << c.name << "\n" << edl;
        const nlohmann::json otio = nlohmann::json::parse(otio_text(results, c.settings));
        // The title setting replaces the video's name in both formats; when empty, the name is
        // used.
        EXPECT_EQ(otio["name"], c.settings.title.empty() ? "clip" : c.settings.title) << c.name;
        EXPECT_EQ(otio["global_start_time"]["value"].get<double>(), c.otio_start) << c.name;
        const nlohmann::json& tracks = otio["tracks"]["children"];
        ASSERT_EQ(tracks.size(), 2u) << c.name;
        EXPECT_EQ(tracks[1]["kind"], "Audio") << c.name;
        // One item for each of the two shots. The video track's dissolve is not repeated here, as
        // that would make three.
        EXPECT_EQ(tracks[1]["children"].size(), 2u) << c.name;
    }
    // Without sound: video events and one track.
    results.video.has_audio = false;
    results.video.start_timecode = "";
    // Without sound the channel column holds V in place of AA/V; the blanks after it keep the
    // later columns where they were.
    EXPECT_NE(edl_text(results, {}).find("001  AX       V     C        "), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(otio_text(results, {}))["tracks"]["children"].size(), 1u);
}

/*
 * Checks the CSV and JSON texts that the exporter makes from a list of shots and scenes. A table
 * of hand-worked cases is turned into export results, these go through csv_text and json_text, and
 * the texts are read back and held against the table. The CSV returns through a strict reader
 * written here, which is itself compared with Python's csv module, and the JSON shots are compared
 * cell by cell with the CSV rows of the same results. Two tests pin the exact text for one small
 * video, and the last runs the real program on a video and its list files.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/results.h"
#include "support/export_fixtures.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

using nlohmann::ordered_json;

using csv_rows = std::vector<std::vector<std::string>>;

// A strict RFC 4180 reader: every record ends in CRLF, a quote only opens a field or is doubled
// inside a quoted one. Fails the test on anything else.
csv_rows read_csv(const std::string& text, const std::string& name) {
    // Each turn of the loop reads one field, quoted or bare, and then the separator after it: a
    // comma keeps the record open and CRLF closes it. On bad input the rows finished so far are
    // returned with the failure recorded, because a function that returns a value cannot use the
    // fatal ASSERT macros.
    csv_rows rows;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            // Starts one past the opening quote. Commas and line breaks up to the closing quote
            // are plain content, which lets a video name with CR and LF in it come back whole.
            for (++i;; ++i) {
                if (i >= text.size()) {
                    ADD_FAILURE() << name << ": unterminated quoted field";
                    return rows;
                }
                if (text[i] == '"') {
                    // Two quotes in a row stand for one. The first is skipped here and the second
                    // by the loop's own step, so the field gains a single quote mark and stays
                    // open.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    // Leaves i on the separator after the closing quote. Another character there
                    // is neither a comma nor CRLF, so it is reported below.
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            // A carriage return ends a bare field whatever follows it; the CRLF check below then
            // rejects one without a line feed. An empty field takes no step here and is pushed as
            // an empty string.
            while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                if (text[i] == '"' || text[i] == '\n') {
                    ADD_FAILURE() << name << ": bare quote or line feed at byte " << i;
                    return rows;
                }
                field += text[i++];
            }
        }
        record.push_back(field);
        field.clear();
        if (i < text.size() && text[i] == ',') {
            // A comma promises one more field. In "a," followed by CRLF, the next turn stops at
            // once on the carriage return and adds an empty second field.
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            rows.push_back(record);
            record.clear();
            i += 2;
        } else {
            // Text that stops right after a field also lands here: i then equals text.size(), a
            // position compare accepts as an empty rest, and that differs from CRLF.
            ADD_FAILURE() << name << ": a field is not followed by a comma or CRLF at byte " << i;
            return rows;
        }
    }
    // Fields are left over here only when the text stops right after a comma, since other breaks
    // of the format have already returned above.
    if (!record.empty()) {
        ADD_FAILURE() << name << ": the last record has no CRLF";
    }
    return rows;
}

// The 19 columns in their written order. csv_records names cells by position in this list, and the
// JSON test counts on the three keyframe columns when it works out how many members a shot has, so
// a new column must be added here in its place.
const std::vector<std::string> csv_header = {"video",
                                             "shot",
                                             "scene",
                                             "first_frame",
                                             "last_frame",
                                             "first_frame_index",
                                             "last_frame_index",
                                             "start_seconds",
                                             "end_seconds",
                                             "start_time",
                                             "end_time",
                                             "start_timecode",
                                             "end_timecode",
                                             "duration_frames",
                                             "duration_seconds",
                                             "transition",
                                             "keyframe_1",
                                             "keyframe_2",
                                             "keyframe_3"};

// Results as read_results gives them (without types, every shot but the last is unknown):
// keyframes at a quarter, half and three quarters, scene keyframes made up but distinct, so that
// the exports are seen to copy them.
export_results make_results(const std::string& video_path,
                            frame_rate rate,
                            int frame_count,
                            const std::vector<planned_shot>& shots,
                            bool has_types,
                            std::vector<planned_scene> scenes) {
    // The scenes come in by value because their keyframes are filled in below; the caller's list
    // keeps none.
    planned_results planned;
    planned.video_path = video_path;
    planned.rate = rate;
    planned.frame_count = frame_count;
    planned.width = 64;
    planned.height = 48;
    planned.has_types = has_types;
    planned.keyframes = planned_keyframes::quarters;
    planned.shots = shots;
    for (planned_scene& scene : scenes) {
        // Shot numbers count from 1, hence the subtraction. A scene of one shot gets three
        // keyframes and a longer one five, in a row from its first frame: shots 1 to 2 starting at
        // frame 1 give 1, 2, 3, 4, 5, while shot 3 alone starting at frame 71 gives 71, 72, 73.
        const int first = shots[scene.first_shot - 1].first;
        const int count = scene.first_shot == scene.last_shot ? 3 : 5;
        for (int k = 0; k < count; ++k) {
            scene.keyframes.push_back(first + k);
        }
    }
    planned.scenes = scenes;
    // The leading :: names the global function that takes planned_results, apart from this
    // namespace's own results_of for an export_case.
    return ::results_of(planned);
}

// What each shot's row must hold, written out by hand.
struct shot_expectation {
    // Only ends are listed, since the test takes each start from the end of the shot before. The
    // scene is text because a video without scenes has an empty cell here.
    const char* scene;
    const char* end_seconds;
    const char* end_time;
    const char* end_timecode;
    const char* transition;
};

// One video with its expected rows. The entries of expected stand in the order of shots, one for
// each, and are matched by index.
struct export_case {
    const char* name;
    const char* video_path;
    frame_rate rate;
    int frame_count;
    bool has_types;
    // Whether timecodes count in drop-frame. It is stated by hand for the JSON check and also
    // picks the separator of the first expected timecode.
    bool drop_frame;
    std::vector<planned_shot> shots;
    std::vector<planned_scene> scenes;
    std::vector<shot_expectation> expected;
};

const std::vector<export_case>& export_cases() {
    // Ends are exclusive: 40 frames at 25 fps end at 1.6 s, timecode 00:00:01:15. At 30000/1001,
    // 1800 frames last 60.06 s but read 00:01:00;02, as drop-frame skips the numbers 00 and 01 in
    // that minute. Over ten minutes 18 numbers are skipped, so 17982 frames reach 00:10:00;00 at
    // 599.9994 s. At 24000/1001 nothing is skipped: 24 frames read 00:00:01:00 and last 1.001 s.
    static const std::vector<export_case> cases = {
        {"types and scenes at 25 fps",
         "/videos/clip.mp4",
         {25, 1},
         100,
         /*has_types=*/true,
         /*drop_frame=*/false,
         {{1, 40, transition::dissolve}, {41, 70, transition::wipe}, {71, 100, transition::end}},
         {{1, 2}, {3, 3}},
         {{"1", "1.600000", "00:00:01.600", "00:00:01:15", "dissolve"},
          {"1", "2.800000", "00:00:02.800", "00:00:02:20", "wipe"},
          {"2", "4.000000", "00:00:04.000", "00:00:04:00", "end"}}},
        {"a comma and quotes in the name, drop-frame across ten minutes",
         "take 1, \"final\".mov",
         {30000, 1001},
         17982,
         /*has_types=*/false,
         /*drop_frame=*/true,
         {{1, 1800, transition::unknown}, {1801, 17982, transition::end}},
         {},
         {{"", "60.060000", "00:01:00.060", "00:01:00;02", "unknown"},
          {"", "599.999400", "00:09:59.999", "00:10:00;00", "end"}}},
        {"a line break in the name, types without scenes at 29.97",
         "two\r\nlines.avi",
         {30000, 1001},
         60,
         /*has_types=*/true,
         /*drop_frame=*/true,
         {{1, 30, transition::cut}, {31, 60, transition::end}},
         {},
         {{"", "1.001000", "00:00:01.001", "00:00:01;00", "cut"},
          {"", "2.002000", "00:00:02.002", "00:00:02;00", "end"}}},
        {"scenes without types at 23.976, whole frames counted",
         "film.mkv",
         {24000, 1001},
         48,
         /*has_types=*/false,
         /*drop_frame=*/false,
         {{1, 24, transition::unknown}, {25, 48, transition::end}},
         {{1, 2}},
         {{"1", "1.001000", "00:00:01.001", "00:00:01:00", "unknown"},
          {"1", "2.002000", "00:00:02.002", "00:00:02:00", "end"}}},
    };
    return cases;
}

// The scene keyframes exist only in the returned results, so a test that needs them must read them
// there and not in the case.
export_results results_of(const export_case& c) {
    return make_results(c.video_path, c.rate, c.frame_count, c.shots, c.has_types, c.scenes);
}

// The rows as a map from column name to value, header checked.
std::vector<std::map<std::string, std::string>> csv_records(const std::string& text,
                                                            const std::string& name) {
    const csv_rows rows = read_csv(text, name);
    std::vector<std::map<std::string, std::string>> records;
    // Without this return, rows[0] below would read past the end of an empty vector.
    if (rows.empty()) {
        ADD_FAILURE() << name << ": no header";
        return records;
    }
    EXPECT_EQ(rows[0], csv_header) << name;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // A row of the wrong width is reported but still mapped as far as both lists reach. A
        // short row therefore lacks its last columns, and a long one loses its extra cells.
        EXPECT_EQ(rows[r].size(), csv_header.size()) << name << " row " << r;
        std::map<std::string, std::string> record;
        for (std::size_t f = 0; f < rows[r].size() && f < csv_header.size(); ++f) {
            record[csv_header[f]] = rows[r][f];
        }
        records.push_back(record);
    }
    return records;
}

// Pins column order, number formats and line ends at once. The quarter keyframes can be checked by
// hand: 40 frames from 1 give 1+10, 1+20 and 1+30, and 60 frames from 41 give 41+15, 41+30 and
// 41+45. Only the file name is written, without its folder.
TEST(csv_text, small_case_exact_text) {
    const export_results results = make_results(
        "/v/clip.mp4", {25, 1}, 100, {{1, 40, transition::dissolve}, {41, 100, transition::end}},
        /*has_types=*/true, {{1, 2}});
    EXPECT_EQ(csv_text(results),
              "video,shot,scene,first_frame,last_frame,first_frame_index,last_frame_index,"
              "start_seconds,end_seconds,start_time,end_time,start_timecode,end_timecode,"
              "duration_frames,duration_seconds,transition,keyframe_1,keyframe_2,keyframe_3\r\n"
              "clip.mp4,1,1,1,40,0,39,0.000000,1.600000,00:00:00.000,00:00:01.600,"
              "00:00:00:00,00:00:01:15,40,1.600000,dissolve,11,21,31\r\n"
              "clip.mp4,2,1,41,100,40,99,1.600000,4.000000,00:00:01.600,00:00:04.000,"
              "00:00:01:15,00:00:04:00,60,2.400000,end,56,71,86\r\n");
}

// Pins member order, indentation and the final line feed. Whole seconds and rates keep a decimal
// point, as in 25.0, and the scene carries its own made-up keyframes 1 to 5 rather than those of
// its shots.
TEST(json_text, small_case_exact_text) {
    const export_results results = make_results(
        "/v/clip.mp4", {25, 1}, 100, {{1, 40, transition::dissolve}, {41, 100, transition::end}},
        /*has_types=*/true, {{1, 2}});
    EXPECT_EQ(json_text(results), R"({
  "format": "vseg-export",
  "version": 1,
  "video": {
    "file": "clip.mp4",
    "name": "clip",
    "frame_rate": {
      "num": 25,
      "den": 1
    },
    "fps": 25.0,
    "frame_count": 100,
    "width": 64,
    "height": 48,
    "duration_seconds": 4.0,
    "drop_frame": false
  },
  "transition_types": true,
  "scene_list": true,
  "shots": [
    {
      "shot": 1,
      "scene": 1,
      "first_frame": 1,
      "last_frame": 40,
      "first_frame_index": 0,
      "last_frame_index": 39,
      "start_seconds": 0.0,
      "end_seconds": 1.6,
      "start_time": "00:00:00.000",
      "end_time": "00:00:01.600",
      "start_timecode": "00:00:00:00",
      "end_timecode": "00:00:01:15",
      "duration_frames": 40,
      "duration_seconds": 1.6,
      "transition": "dissolve",
      "keyframes": [
        11,
        21,
        31
      ]
    },
    {
      "shot": 2,
      "scene": 1,
      "first_frame": 41,
      "last_frame": 100,
      "first_frame_index": 40,
      "last_frame_index": 99,
      "start_seconds": 1.6,
      "end_seconds": 4.0,
      "start_time": "00:00:01.600",
      "end_time": "00:00:04.000",
      "start_timecode": "00:00:01:15",
      "end_timecode": "00:00:04:00",
      "duration_frames": 60,
      "duration_seconds": 2.4,
      "transition": "end",
      "keyframes": [
        56,
        71,
        86
      ]
    }
  ],
  "scenes": [
    {
      "scene": 1,
      "first_frame": 1,
      "last_frame": 100,
      "first_frame_index": 0,
      "last_frame_index": 99,
      "start_seconds": 0.0,
      "end_seconds": 4.0,
      "start_time": "00:00:00.000",
      "end_time": "00:00:04.000",
      "start_timecode": "00:00:00:00",
      "end_timecode": "00:00:04:00",
      "duration_frames": 100,
      "duration_seconds": 4.0,
      "first_shot": 1,
      "last_shot": 2,
      "keyframes": [
        1,
        2,
        3,
        4,
        5
      ]
    }
  ]
}
)");
}

TEST(csv_text, records_hold_each_shot_and_tile_the_video) {
    for (const export_case& c : export_cases()) {
        const auto records = csv_records(csv_text(results_of(c)), c.name);
        // Fatal, because the loop below reads c.expected by the row's index.
        ASSERT_EQ(records.size(), c.expected.size()) << c.name;
        const std::string path = c.video_path;
        // For a bare name such as film.mkv, find_last_of returns npos, and adding 1 wraps to 0, so
        // the whole path is kept.
        const std::string file = path.substr(path.find_last_of('/') + 1);
        int next_first = 1;
        std::string next_start_seconds = "0.000000";
        std::string next_start_time = "00:00:00.000";
        std::string next_start_timecode = c.drop_frame ? "00:00:00;00" : "00:00:00:00";
        for (std::size_t k = 0; k < records.size(); ++k) {
            // A copy, because operator[] on a map cannot be used on a const one. It gives an empty
            // string for a missing column, which then fails the comparison.
            auto row = records[k];
            const shot_expectation& expected = c.expected[k];
            const std::string where = std::string(c.name) + ", shot " + std::to_string(k + 1);
            EXPECT_EQ(row["video"], file) << where;
            EXPECT_EQ(row["shot"], std::to_string(k + 1)) << where;
            EXPECT_EQ(row["scene"], expected.scene) << where;
            EXPECT_EQ(row["end_seconds"], expected.end_seconds) << where;
            EXPECT_EQ(row["end_time"], expected.end_time) << where;
            EXPECT_EQ(row["end_timecode"], expected.end_timecode) << where;
            EXPECT_EQ(row["transition"], expected.transition) << where;
            // Each shot starts where the one before ended, in frames and in every time form.
            const int first = std::stoi(row["first_frame"]);
            const int last = std::stoi(row["last_frame"]);
            EXPECT_EQ(first, next_first) << where;
            EXPECT_EQ(std::stoi(row["first_frame_index"]), first - 1) << where;
            EXPECT_EQ(std::stoi(row["last_frame_index"]), last - 1) << where;
            EXPECT_EQ(std::stoi(row["duration_frames"]), last - first + 1) << where;
            EXPECT_EQ(row["start_seconds"], next_start_seconds) << where;
            EXPECT_EQ(row["start_time"], next_start_time) << where;
            EXPECT_EQ(row["start_timecode"], next_start_timecode) << where;
            // The three numbers are written with six decimals, each up to 0.5e-6 off, so together
            // they may differ by 1.5e-6.
            EXPECT_NEAR(std::stod(row["duration_seconds"]),
                        std::stod(row["end_seconds"]) - std::stod(row["start_seconds"]), 1.5e-6)
                << where;
            // Integer division rounds down: shot 41 to 70 has 30 frames, so its first keyframe is
            // 41 + 7 = 48 and its third is 41 + 90 / 4 = 63.
            const int length = last - first + 1;
            EXPECT_EQ(row["keyframe_1"], std::to_string(first + length / 4)) << where;
            EXPECT_EQ(row["keyframe_3"], std::to_string(first + 3 * length / 4)) << where;
            next_first = last + 1;
            next_start_seconds = row["end_seconds"];
            next_start_time = row["end_time"];
            next_start_timecode = row["end_timecode"];
        }
        // One past the last frame, which shows that the shots reach the end of the video and do
        // not run over it.
        EXPECT_EQ(next_first, c.frame_count + 1) << c.name;
    }
}

TEST(csv_text, python_csv_module_reads_the_same_fields) {
    // A trial import tells whether Python can be used; without it the test is skipped, not failed.
    if (run_program({"python3", "-c", "import csv"}).status != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // newline='' stops Python from translating the line breaks inside quoted fields, and
    // strict=True makes the reader raise an error on bad input. The rows travel back as JSON,
    // which keeps commas, quotes and line breaks in a field intact.
    const std::string script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    rows = list(csv.reader(f, strict=True))\n"
        "with open(sys.argv[2], 'w') as f:\n"
        "    json.dump(rows, f)\n";
    temp_dir folder;
    for (const export_case& c : export_cases()) {
        const std::string text = csv_text(results_of(c));
        write_file(folder.file("shots.csv"), text);
        const tool_run read = run_program(
            {"python3", "-c", script, folder.file("shots.csv"), folder.file("rows.json")});
        // Fatal, because the cases share one rows.json: after a failed run the file could still
        // hold the rows of the case before.
        ASSERT_EQ(read.status, 0) << c.name << ": " << read.err;
        const csv_rows by_python =
            nlohmann::json::parse(read_file(folder.file("rows.json"))).get<csv_rows>();
        EXPECT_EQ(by_python, read_csv(text, c.name)) << c.name;
    }
}

// Every shot member of the JSON but the keyframes is a CSV column, with the same value.
void expect_same_as_csv(const ordered_json& shot,
                        const std::map<std::string, std::string>& row,
                        const std::string& where) {
    // The type of the JSON value decides how it is compared. Null must be an empty cell, strings
    // and integers must match the cell as text, and fractions are compared as numbers because 1.6
    // is written 1.600000 in the CSV.
    for (const auto& [member, value] : shot.items()) {
        if (member == "keyframes") {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(std::to_string(value.at(k).get<int>()),
                          row.at("keyframe_" + std::to_string(k + 1)))
                    << where;
            }
            continue;
        }
        // Fatal only for this helper, not for the calling test. It guards row.at below, which
        // would throw on a missing column.
        ASSERT_EQ(row.count(member), 1u) << where << ": " << member;
        const std::string& cell = row.at(member);
        if (value.is_null()) {
            EXPECT_EQ(cell, "") << where << ": " << member;
        } else if (value.is_string()) {
            EXPECT_EQ(value.get<std::string>(), cell) << where << ": " << member;
        } else if (value.is_number_integer()) {
            EXPECT_EQ(std::to_string(value.get<long long>()), cell) << where << ": " << member;
        } else {
            ASSERT_TRUE(value.is_number_float()) << where << ": " << member;
            // Allows a few units in the last place only, so the JSON must hold the seconds already
            // rounded to the CSV's six decimals.
            EXPECT_DOUBLE_EQ(value.get<double>(), std::stod(cell)) << where << ": " << member;
        }
    }
}

TEST(json_text, parses_back_to_the_video_shots_and_scenes) {
    for (const export_case& c : export_cases()) {
        const export_results results = results_of(c);
        const std::string text = json_text(results);
        ASSERT_FALSE(text.empty()) << c.name;
        EXPECT_EQ(text.back(), '\n') << c.name;
        // ordered_json keeps the members as written, so begin() really is the first member of the
        // text. Plain json would sort them by name.
        const ordered_json document = ordered_json::parse(text);
        ASSERT_TRUE(document.is_object()) << c.name;
        EXPECT_EQ(document.begin().key(), "format") << c.name;
        EXPECT_EQ(document["format"], "vseg-export") << c.name;
        EXPECT_EQ(std::next(document.begin()).key(), "version") << c.name;
        EXPECT_EQ(document["version"], 1) << c.name;

        const std::string path = c.video_path;
        const ordered_json& video = document["video"];
        EXPECT_EQ(video["file"], path.substr(path.find_last_of('/') + 1)) << c.name;
        EXPECT_EQ(video["frame_rate"]["num"], c.rate.num) << c.name;
        EXPECT_EQ(video["frame_rate"]["den"], c.rate.den) << c.name;
        // The rate is not rounded: 24000/1001 has to come back as the same quotient in double
        // precision.
        EXPECT_DOUBLE_EQ(video["fps"].get<double>(),
                         static_cast<double>(c.rate.num) / static_cast<double>(c.rate.den))
            << c.name;
        EXPECT_EQ(video["frame_count"], c.frame_count) << c.name;
        EXPECT_EQ(video["width"], 64) << c.name;
        EXPECT_EQ(video["height"], 48) << c.name;
        EXPECT_EQ(video["drop_frame"], c.drop_frame) << c.name;
        EXPECT_EQ(document["transition_types"], c.has_types) << c.name;
        EXPECT_EQ(document["scene_list"], !c.scenes.empty()) << c.name;

        const auto rows = csv_records(csv_text(results), c.name);
        const ordered_json& shots = document["shots"];
        ASSERT_EQ(shots.size(), rows.size()) << c.name;
        for (std::size_t k = 0; k < shots.size(); ++k) {
            const std::string where = std::string(c.name) + ", shot " + std::to_string(k + 1);
            EXPECT_EQ(shots[k]["scene"].is_null(), c.scenes.empty()) << where;
            // A shot has 16 members against 19 columns: the video column is left out, and the
            // three keyframe columns become one array.
            EXPECT_EQ(shots[k].size(), csv_header.size() - 3) << where;
            expect_same_as_csv(shots[k], rows[k], where);
        }

        const ordered_json& scenes = document["scenes"];
        // The array is there even for a video without scenes; it is then empty.
        ASSERT_TRUE(scenes.is_array()) << c.name;
        ASSERT_EQ(scenes.size(), c.scenes.size()) << c.name;
        int next_first = 1;
        for (std::size_t s = 0; s < scenes.size(); ++s) {
            const std::string where = std::string(c.name) + ", scene " + std::to_string(s + 1);
            const ordered_json& scene = scenes[s];
            // A scene has no times of its own in the table. Its start must equal that of its first
            // shot and its end that of its last shot, in each form.
            const ordered_json& first_shot = shots[c.scenes[s].first_shot - 1];
            const ordered_json& last_shot = shots[c.scenes[s].last_shot - 1];
            EXPECT_EQ(scene["scene"], s + 1) << where;
            EXPECT_EQ(scene["first_frame"], next_first) << where;
            EXPECT_EQ(scene["first_shot"], c.scenes[s].first_shot) << where;
            EXPECT_EQ(scene["last_shot"], c.scenes[s].last_shot) << where;
            for (const char* member : {"first_frame", "first_frame_index", "start_seconds",
                                       "start_time", "start_timecode"}) {
                EXPECT_EQ(scene[member], first_shot[member]) << where << ": " << member;
            }
            for (const char* member :
                 {"last_frame", "last_frame_index", "end_seconds", "end_time", "end_timecode"}) {
                EXPECT_EQ(scene[member], last_shot[member]) << where << ": " << member;
            }
            EXPECT_EQ(scene["duration_frames"],
                      scene["last_frame"].get<int>() - scene["first_frame"].get<int>() + 1)
                << where;
            EXPECT_EQ(scene["keyframes"].get<std::vector<int>>(), results.scenes[s].keyframes)
                << where;
            next_first = scene["last_frame"].get<int>() + 1;
        }
        // Without scenes next_first is still 1, so the end of the video can be checked only when
        // there are some.
        if (!scenes.empty()) {
            EXPECT_EQ(next_first, c.frame_count + 1) << c.name;
        }
    }
}

TEST(json_text, name_that_is_not_utf8_still_exports) {
    // The byte ff cannot occur in UTF-8, and the JSON library throws on such text by default. The
    // export must put U+FFFD, the bytes ef bf bd, in its place and still produce a document.
    const export_results results =
        make_results("clip\xff.avi", {25, 1}, 10, {{1, 10, transition::end}},
                     /*has_types=*/true, {});
    const ordered_json document = ordered_json::parse(json_text(results));
    EXPECT_EQ(document["video"]["file"], "clip\xef\xbf\xbd.avi");
}

// End to end: the tool reads the lists and the video, and writes both files into -o's folder.
TEST(csv_json_export, tool_writes_both_files_from_the_video_and_its_lists) {
    temp_dir folder;
    // The pictures are alike throughout, so the shot boundary at frame 10 can come only from the
    // list file. The comma in the name makes the CSV quote it.
    std::vector<cv::Mat> frames(30, flat_picture(cv::Scalar(40, 90, 160), 64, 48));
    ASSERT_TRUE(write_video(folder.file("my, clip.avi"), frames, 25.0));
    // A shot line holds first frame, last frame, three keyframes and a number for the ending; 1 is
    // read back as dissolve below. The scene line holds first, last and five keyframes, and ends
    // without a line break.
    write_file(folder.file("my, clip_shots.txt"), "1 10 3 5 8 1\n11 30 15 20 25 0\n");
    write_file(folder.file("my, clip_scenes.txt"), "1 30 3 5 8 15 20");
    // The test creates neither out nor out/sub, so the run has to make both levels.
    const tool_run run = run_program({VSEG_EXPORT_BINARY, "--csv", "--json", "-o",
                                      folder.file("out/sub"), folder.file("my, clip.avi")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Compares the whole folder, so a stray extra file fails as well as a missing one.
    EXPECT_EQ(files_in(folder.file("out/sub")),
              (std::set<std::string>{"my, clip.csv", "my, clip.json"}));

    const auto rows = csv_records(read_file(folder.file("out/sub/my, clip.csv")), "tool csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("video"), "my, clip.avi");
    EXPECT_EQ(rows[0].at("transition"), "dissolve");
    EXPECT_EQ(rows[1].at("last_frame"), "30");
    // 30 frames at 25 fps are one second and five frames, which is also the 1.2 s expected in the
    // JSON.
    EXPECT_EQ(rows[1].at("end_timecode"), "00:00:01:05");
    EXPECT_EQ(rows[1].at("scene"), "1");

    const ordered_json document =
        ordered_json::parse(read_file(folder.file("out/sub/my, clip.json")));
    EXPECT_EQ(document["video"]["name"], "my, clip");
    EXPECT_EQ(document["video"]["frame_count"], 30);
    EXPECT_EQ(document["video"]["width"], 64);
    EXPECT_EQ(document["video"]["height"], 48);
    EXPECT_EQ(document["video"]["frame_rate"], (ordered_json{{"num", 25}, {"den", 1}}));
    EXPECT_EQ(document["video"]["duration_seconds"], 1.2);
    ASSERT_EQ(document["scenes"].size(), 1u);
    EXPECT_EQ(document["scenes"][0]["keyframes"], (ordered_json{3, 5, 8, 15, 20}));
}

}  // namespace

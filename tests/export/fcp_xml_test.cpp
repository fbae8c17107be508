// The Final Cut Pro 7 XML, read back by Python's XML parser and checked against the elements the
// format documents for a sequence, its tracks, clip items, files and transitions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "export/formats.h"
#include "support/export_fixtures.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Prints the structure of an xmeml file as JSON: the sequence's facts, and per track its clip
// items (name, start, end, in, out, file id) and transitions (start, end, effect).
const char reader[] = R"(import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "xmeml" and root.get("version") == "5"
seq = root.find("sequence")
out = {"name": seq.findtext("name"), "duration": int(seq.findtext("duration")),
       "timebase": int(seq.findtext("rate/timebase")), "ntsc": seq.findtext("rate/ntsc"),
       "timecode": seq.findtext("timecode/string"), "tracks": {}}
files = {}
for kind in ("video", "audio"):
    out["tracks"][kind] = []
    for track in seq.findall("media/%s/track" % kind):
        items = []
        for item in track:
            if item.tag == "clipitem":
                f = item.find("file")
                if f.find("pathurl") is not None:
                    files[f.get("id")] = f.findtext("pathurl")
                items.append(["clip", item.findtext("name")] +
                             [int(item.findtext(t)) for t in ("start", "end", "in", "out")] +
                             [f.get("id")])
            elif item.tag == "transitionitem":
                items.append(["transition", item.findtext("effect/name"),
                              int(item.findtext("start")), int(item.findtext("end")),
                              item.findtext("effect/effecttype")])
        out["tracks"][kind].append(items)
out["files"] = files
print(json.dumps(out))
)";

// Three shots of 30 frames at 30000/1001 frames a second, counted from 1 with both ends included.
// The transition stored with a shot is the one that leads out of it, so the last shot carries the
// end marker. The path holds spaces and an ampersand because XML and URLs each encode these in
// their own way.
export_results three_shots(bool sound) {
    planned_results planned;
    planned.video_path = "/videos/a & b.mp4";
    planned.rate = {30000, 1001};
    planned.frame_count = 90;
    planned.width = 64;
    planned.height = 48;
    planned.has_audio = sound;
    planned.has_types = true;
    planned.shots = {
        {1, 30, transition::dissolve}, {31, 60, transition::wipe}, {61, 90, transition::end}};
    return results_of(planned);
}

}  // namespace

TEST(write_fcp_xml, the_sequence_holds_every_shot_and_its_transitions) {
    temp_dir dir;
    write_file(dir.file("reader.py"), reader);
    // The picture track must come out the same with and without sound; only the audio tracks may
    // differ.
    for (const bool sound : {false, true}) {
        std::ostringstream xml;
        export_settings settings;
        // The semicolon before the frames marks drop-frame timecode, which belongs with the 29.97
        // rate used here.
        settings.start_timecode = "01:00:00;00";
        settings.transition_frames = 10;
        write_fcp_xml(xml, three_shots(sound), settings);
        write_file(dir.file("cut.xml"), xml.str());
        const tool_run read = run_program({"python3", dir.file("reader.py"), dir.file("cut.xml")});
        // Checked before parsing, because a reader that failed prints no JSON and the parse would
        // throw, hiding Python's own error. The reader also exits with an error when the root
        // element or its version is wrong.
        ASSERT_EQ(read.status, 0) << read.err << xml.str();
        const nlohmann::json got = nlohmann::json::parse(read.out);
        // A bare ampersand would have stopped the XML parser, so getting it back shows that it was
        // escaped in the file.
        EXPECT_EQ(got["name"], "a & b");
        EXPECT_EQ(got["duration"], 90);
        // The rate is written as the rounded timebase 30 plus the NTSC flag, which together stand
        // for 30000/1001.
        EXPECT_EQ(got["timebase"], 30);
        EXPECT_EQ(got["ntsc"], "TRUE");
        EXPECT_EQ(got["timecode"], "01:00:00;00");
        // Starts drop by one and ends stay, so frames 31 to 60 become 30 to 60 with the end
        // excluded. Ten transition frames are centred on the cut: 30 - 5 = 25 to 30 + 5 = 35. The
        // clips keep their full lengths beneath them, and each transition must sit between its two
        // clips because the reader keeps document order.
        const nlohmann::json video = nlohmann::json::parse(R"([[
            ["clip", "Shot 1", 0, 30, 0, 30, "file-1"],
            ["transition", "Cross Dissolve", 25, 35, "transition"],
            ["clip", "Shot 2", 30, 60, 30, 60, "file-1"],
            ["transition", "Wipe", 55, 65, "transition"],
            ["clip", "Shot 3", 60, 90, 60, 90, "file-1"]]])");
        EXPECT_EQ(got["tracks"]["video"], video) << sound;
        // Sound is cut at the same frames but carries no transition items.
        const nlohmann::json audio = nlohmann::json::parse(R"([[
            ["clip", "Shot 1", 0, 30, 0, 30, "file-1"],
            ["clip", "Shot 2", 30, 60, 30, 60, "file-1"],
            ["clip", "Shot 3", 60, 90, 60, 90, "file-1"]]])");
        // A silent video must give no audio track at all, which the reader shows as an empty
        // array; a track without clips would read as an array holding an empty one.
        EXPECT_EQ(got["tracks"]["audio"], sound ? audio : nlohmann::json::array()) << sound;
        // The file is described once, by a URL that encodes its name.
        EXPECT_EQ(got["files"], nlohmann::json({{"file-1", "file:///videos/a%20%26%20b.mp4"}}));
    }
}

// Final Cut Pro 7 XML (xmeml version 5): the interchange file that Premiere Pro and DaVinci
// Resolve import, with the shots on one video track (and one audio track when the video has
// sound) and the dissolves and wipes as transitions.
#include <algorithm>
#include <string>

#include "export/formats.h"
#include "export/markup.h"
#include "export/timecode.h"
#include "export/transitions.h"

namespace {

// Bytes that are not UTF-8 and control characters are replaced first, then the markup characters
// are escaped, quotes included, so one helper serves element text and attribute values alike.
std::string xml_text(const std::string& text) { return escape_markup(valid_text(text), true); }

// xmeml counts in whole frames a second, flagged NTSC for the n * 1000 / 1001 rates.
std::string rate_element(const frame_rate& rate, const std::string& indent) {
    // Adding half the denominator rounds to the nearest whole rate: 30000/1001 gives (30000 + 500)
    // / 1001 = 30, and 24000/1001 gives 24. The lower bound of 1 keeps a rate under half a frame a
    // second from becoming a timebase of 0. The denominator must not be zero.
    const long long timebase = std::max(1LL, (rate.num + rate.den / 2) / rate.den);
    return indent + "<rate>\n" + indent + "  <timebase>" + std::to_string(timebase) +
           "</timebase>\n" + indent + "  <ntsc>" + (rate.den == 1001 ? "TRUE" : "FALSE") +
           "</ntsc>\n" + indent + "</rate>\n";
}

// Gives one position twice, as an SMPTE string and as a plain frame count, both made from `frames`
// so that they cannot disagree. The display format comes from the same rate and tells the reader
// how to count the string.
std::string timecode_element(long long frames, const frame_rate& rate, const std::string& indent) {
    return indent + "<timecode>\n" + rate_element(rate, indent + "  ") + indent + "  <string>" +
           smpte_timecode(frames, rate) + "</string>\n" + indent + "  <frame>" +
           std::to_string(frames) + "</frame>\n" + indent + "  <displayformat>" +
           (drop_frame(rate) ? "DF" : "NDF") + "</displayformat>\n" + indent + "</timecode>\n";
}

}  // namespace

void write_fcp_xml(std::ostream& out,
                   const export_results& results,
                   const export_settings& settings) {
    const video_facts& video = results.video;
    const frame_rate& rate = video.rate;
    // spans[k] belongs to the boundary after shots[k]; write_track relies on this pairing when it
    // looks up the transition that follows a clip.
    const std::vector<transition_span> spans =
        transition_spans(results, transition_length(results, settings));
    long long record = 0;
    // `record` is where the sequence's timecode starts. A start that does not fit the video's rate
    // does not stop the export: the sequence then starts at zero.
    if (!record_start(results, settings, record)) {
        record = 0;
    }
    long long source = 0;
    // `source` is where the file's own timecode starts. It depends only on the timecode embedded
    // in the video, never on settings.start_timecode, so moving the record side leaves the source
    // side alone.
    if (video.start_timecode.empty() || !timecode_frames(video.start_timecode, rate, source)) {
        source = 0;
    }
    const std::string file_name = xml_text(file_name_of(results.video_path));
    const std::vector<shot_entry>& shots = results.shots;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"
           "<xmeml version=\"5\">\n  <sequence id=\"sequence-1\">\n    <name>"
        << xml_text(title_of(results, settings)) << "</name>\n    <duration>" << video.frame_count
        << "</duration>\n"
        << rate_element(rate, "    ") << timecode_element(record, rate, "    ") << "    <media>\n";

    // Shared by the sequence's format and the file's description, so both state the same size and
    // rate. The indent is the caller's, as the element sits at different depths.
    const auto samples = [&](const std::string& indent) {
        return indent + "<samplecharacteristics>\n" + rate_element(rate, indent + "  ") + indent +
               "  <width>" + std::to_string(video.width) + "</width>\n" + indent + "  <height>" +
               std::to_string(video.height) + "</height>\n" + indent + "</samplecharacteristics>\n";
    };
    // The file in full at its first use, by its id after that.
    bool file_written = false;
    // Keeps state between calls: the first call gives the whole description and each later one a
    // reference to its id. The calls must therefore happen in the order in which their results are
    // written, or a reference would precede its definition.
    const auto file_element = [&](const std::string& indent) {
        if (file_written) {
            return indent + "<file id=\"file-1\"/>\n";
        }
        file_written = true;
        std::string text =
            indent + "<file id=\"file-1\">\n" + indent + "  <name>" + file_name + "</name>\n" +
            indent + "  <pathurl>" + xml_text(file_url(results.video_path)) + "</pathurl>\n" +
            rate_element(rate, indent + "  ") + indent + "  <duration>" +
            std::to_string(video.frame_count) + "</duration>\n" +
            timecode_element(source, rate, indent + "  ") + indent + "  <media>\n" + indent +
            "    <video>\n" + samples(indent + "      ") + indent + "    </video>\n";
        if (video.has_audio) {
            text += indent + "    <audio>\n" + indent + "      <channelcount>2</channelcount>\n" +
                    indent + "    </audio>\n";
        }
        return text + indent + "  </media>\n" + indent + "</file>\n";
    };
    // Writes one clip item for each shot. The sequence is the whole video in its own order, so a
    // clip has the same position in the sequence (start, end) as in the file (in, out).
    const auto write_track = [&](bool audio) {
        const std::string kind = audio ? "audio" : "video";
        out << "        <track>\n";
        for (std::size_t k = 0; k < shots.size(); ++k) {
            const shot_entry& shot = shots[k];
            // Shots count from 1 with the last frame included, the clip items from 0 with the end
            // excluded, so only the first frame shifts. Shots 1 to 48 and 49 to 100 become 0 to 48
            // and 48 to 100, which meet without a gap.
            const long long start = shot.first - 1;
            const long long end = shot.last;
            out << "          <clipitem id=\"" << kind << "-clipitem-" << shot.number
                << "\">\n            <name>Shot " << shot.number
                << "</name>\n            <enabled>TRUE</enabled>\n            <duration>"
                << video.frame_count << "</duration>\n"
                << rate_element(rate, "            ") << "            <start>" << start
                << "</start>\n            <end>" << end << "</end>\n            <in>" << start
                << "</in>\n            <out>" << end << "</out>\n"
                << file_element("            ");
            // Sound and picture clips refer to the same file element, so an audio clip has to say
            // which track of the file it takes.
            if (audio) {
                out << "            <sourcetrack>\n              <mediatype>audio</mediatype>\n"
                       "              <trackindex>1</trackindex>\n            </sourcetrack>\n";
            }
            out << "          </clipitem>\n";
            // Transitions go on the video track only, between the two clips they join. The test on
            // k + 1 comes before the lookup: the last shot has no following clip, and spans is not
            // read for it.
            if (!audio && k + 1 < shots.size() && spans[k].type != transition::cut) {
                const transition_span& span = spans[k];
                const bool dissolve = span.type == transition::dissolve;
                const char* effect = dissolve ? "Cross Dissolve" : "Wipe";
                out << "          <transitionitem>\n"
                    << rate_element(rate, "            ") << "            <start>"
                    << end - span.before << "</start>\n            <end>" << end + span.after
                    << "</end>\n            <alignment>center</alignment>\n"
                       "            <effect>\n              <name>"
                    << effect << "</name>\n              <effectid>" << effect
                    << "</effectid>\n              <effectcategory>"
                    << (dissolve ? "Dissolve" : "Wipe")
                    << "</effectcategory>\n              <effecttype>transition</effecttype>\n"
                       "              <mediatype>video</mediatype>\n            </effect>\n"
                       "          </transitionitem>\n";
            }
        }
        out << "        </track>\n";
    };
    out << "      <video>\n        <format>\n" << samples("          ") << "        </format>\n";
    // The video track has to come before the audio track, because its first clip carries the full
    // description of the file that the audio clips refer to by id.
    write_track(/*audio=*/false);
    out << "      </video>\n";
    if (video.has_audio) {
        out << "      <audio>\n";
        write_track(/*audio=*/true);
        out << "      </audio>\n";
    }
    out << "    </media>\n  </sequence>\n</xmeml>\n";
}

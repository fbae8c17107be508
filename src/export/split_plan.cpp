#include "export/split_plan.h"

#include <algorithm>

#include "export/timecode.h"

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The segment muxer reads its file name as a pattern, in which "%%" stands for "%".
std::string pattern_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

// "eq(n,A)+eq(n,B)+...", nested as a balanced tree: ffmpeg's expressions refuse a chain of more
// than about a hundred terms.
std::string any_frame_of(const std::vector<int>& positions, std::size_t from, std::size_t to) {
    constexpr std::size_t chained = 8;
    if (to - from > chained) {
        const std::size_t middle = from + (to - from) / 2;
        return "(" + any_frame_of(positions, from, middle) + ")+(" +
               any_frame_of(positions, middle, to) + ")";
    }
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        text += (i > from ? "+eq(n," : "eq(n,") + std::to_string(positions[i]) + ")";
    }
    return text;
}

std::string joined(const std::vector<int>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(values[i]);
    }
    return text;
}

// Of the positions (in increasing order, at least one), the one nearest `position`; the later
// of two as near.
int nearest(const std::vector<int>& positions, int position) {
    const auto after = std::lower_bound(positions.begin(), positions.end(), position);
    if (after == positions.end()) {
        return positions.back();
    }
    if (after != positions.begin() && position - after[-1] < *after - position) {
        return after[-1];
    }
    return *after;
}

// The key packet that shows at `position`, one of the keys' positions.
int packet_at(const std::vector<key_frame>& keys, int position) {
    return std::lower_bound(keys.begin(), keys.end(), position,
                            [](const key_frame& key, int p) { return key.position < p; })
        ->packet;
}

// The rest after the last piece of a stream copy is thrown away, so the copy stops this long
// after the cut. ffmpeg's clock for -t runs by decode times from the file's earliest stamp, which
// lie before the frames' own by the B-frame delay and any head start of the audio: well past the
// cut, the muxer has seen the key packet it cuts at.
constexpr double rest_copied_seconds = 5;

}  // namespace

std::vector<split_run> plan_split(const std::vector<split_piece>& pieces,
                                  bool stream_copy,
                                  std::size_t pieces_per_run,
                                  int frame_count) {
    const std::size_t per_run = std::max<std::size_t>(1, pieces_per_run);
    std::vector<split_run> runs;
    int input_run = -1;
    int input_start = 0;
    for (std::size_t from = 0; from < pieces.size(); from += per_run) {
        const std::size_t to = std::min(pieces.size(), from + per_run);
        int rest_start = -1;
        if (stream_copy) {
            rest_start = to < pieces.size()                ? pieces[to].start
                         : pieces.back().end < frame_count ? pieces.back().end
                                                           : -1;
        }
        runs.push_back({input_run, input_start, from, to - from, rest_start});
        if (rest_start >= 0) {
            input_run = static_cast<int>(runs.size()) - 1;
            input_start = rest_start;
        }
    }
    return runs;
}

void snap_to_key_frames(std::vector<split_piece>& pieces,
                        const std::vector<key_frame>& keys,
                        int frame_count) {
    std::vector<int> starts;
    for (const key_frame& key : keys) {
        starts.push_back(key.position);
    }
    if (pieces.empty() || starts.empty()) {
        return;
    }
    int& end = pieces.back().end;
    if (end < frame_count) {
        std::vector<int> ends(std::upper_bound(starts.begin(), starts.end(), 0), starts.end());
        ends.push_back(frame_count);
        end = nearest(ends, end);
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        pieces[i].start = std::min(nearest(starts, pieces[i].start), end);
        pieces[i - 1].end = pieces[i].start;
    }
}

// H.264 where it is at home, else the container's usual codec in good quality. B-frames are off:
// the segment muxer takes packets in decoding order, and with B-frames the audio of the last two
// frames before a cut would land in the next piece.
std::vector<std::string> default_encoder(const std::string& ext) {
    const std::string e = lower(ext);
    if (e == "mp4" || e == "m4v" || e == "mov" || e == "mkv" || e == "ts" || e == "m2ts" ||
        e == "mts") {
        return {"-c:v", "libx264", "-crf", "18", "-preset", "veryfast", "-bf", "0", "-c:a", "aac"};
    }
    if (e == "webm") {
        return {"-c:v", "libvpx-vp9", "-crf", "30",        "-b:v", "0",    "-row-mt",
                "1",    "-deadline",  "good", "-cpu-used", "4",    "-c:a", "libopus"};
    }
    if (e == "avi" || e == "mpg" || e == "mpeg" || e == "vob") {
        return {"-q:v", "2", "-bf", "0"};
    }
    return {"-bf", "0"};
}

std::vector<std::string> run_arguments(const split_run& run,
                                       const std::vector<split_piece>& pieces,
                                       const video_facts& video,
                                       const std::vector<key_frame>& keys,
                                       const run_paths& paths,
                                       bool stream_copy,
                                       const std::vector<std::string>& encoder) {
    const split_piece& first = pieces[run.first];
    const split_piece& last = pieces[run.first + run.count - 1];
    const int start = first.start;
    const int end = run.rest_start >= 0 ? run.rest_start : last.end;
    const int skipped = start - run.input_start;  // frames before the first piece
    const bool to_the_end = end >= video.frame_count;
    // Times of the input's own frames: seconds from its first frame.
    const auto input_seconds = [&](int position) {
        return video.seconds_at(position) - video.seconds_at(run.input_start);
    };
    // Where each cut lies as the run counts: a re-encode counts the frames from its input's
    // first frame, the segment muxer of a stream copy the packets in decode order, which put a
    // key frame of an open GOP after frames that show before it.
    const auto counted = [&](int position) {
        return stream_copy ? packet_at(keys, position) - packet_at(keys, run.input_start)
                           : position - run.input_start;
    };
    std::vector<int> cuts;
    for (std::size_t i = run.first + 1; i < run.first + run.count; ++i) {
        cuts.push_back(counted(pieces[i].start));
    }
    if (run.rest_start >= 0) {
        cuts.push_back(counted(run.rest_start));
    }
    std::vector<std::string> a = {
        "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v",
        "error",  "-progress",    "pipe:1",   "-i",       "file:" + paths.input,
        "-map",   "0:V:0",        "-map",     "0:a?"};
    if (stream_copy) {
        // Subtitles go with the pictures they belong to; a re-encode would need their codec.
        a.insert(a.end(), {"-map", "0:s?"});
    }
    a.insert(a.end(), {"-map_chapters", "-1"});
    // An output that reaches its -frames ends all its streams then and there, audio included,
    // so ends are set per stream.
    if (stream_copy) {
        a.insert(a.end(), {"-c", "copy"});
        if (run.rest_start >= 0 && run.first + run.count == pieces.size()) {
            a.insert(a.end(), {"-t", decimal_seconds(input_seconds(end) + rest_copied_seconds)});
        }
    } else {
        // Every decoded frame passes once: none is doubled or dropped to keep a constant rate.
        a.insert(a.end(), {"-fps_mode", "passthrough"});
        a.insert(a.end(), {"-vf", "trim=start_frame=" + std::to_string(skipped) +
                                      ":end_frame=" + std::to_string(end - run.input_start) +
                                      ",setpts=PTS-STARTPTS"});
        std::string audio;
        if (skipped > 0) {
            audio = "atrim=start=" + decimal_seconds(input_seconds(start));
            for (int& cut : cuts) {
                cut -= skipped;
            }
        }
        if (!to_the_end) {
            audio += (audio.empty() ? "atrim=" : ":") + std::string("end=") +
                     decimal_seconds(input_seconds(end));
        }
        if (!audio.empty()) {
            a.insert(a.end(), {"-af", audio + ",asetpts=PTS-STARTPTS"});
        }
        a.insert(a.end(), encoder.begin(), encoder.end());
        if (!cuts.empty()) {
            // The segment muxer cuts only at key frames; these make one at every cut.
            a.insert(a.end(), {"-force_key_frames", "expr:" + any_frame_of(cuts, 0, cuts.size())});
        }
        const std::string e = lower(paths.ext);
        if (e == "mp4" || e == "m4v" || e == "mov") {
            // The audio encoder's priming samples come before time 0; left negative, the MP4
            // muxer hides them with an edit list, where shifting them would lengthen the audio
            // of a run's first piece and start its video late.
            a.insert(a.end(), {"-avoid_negative_ts", "disabled"});
        }
    }
    if (cuts.empty()) {
        a.push_back("file:" + paths.output_prefix + "0." + paths.ext);
    } else {
        a.insert(a.end(),
                 {"-f", "segment", "-segment_frames", joined(cuts), "-reset_timestamps", "1",
                  "file:" + pattern_text(paths.output_prefix) + "%d." + pattern_text(paths.ext)});
    }
    return a;
}

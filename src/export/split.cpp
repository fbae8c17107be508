// The split: ffmpeg runs into a temporary folder, a check of every piece, then all pieces put
// in place at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/naming.h"
#include "common/process_run.h"
#include "export/formats.h"
#include "export/interruption.h"
#include "export/split_plan.h"
#include "export/temporary_folder.h"
#include "export/timecode.h"

namespace {

constexpr std::size_t kept_error_bytes = 64 * 1024;

// The extension of the video's file name, "" without one.
std::string extension_of(const std::string& path) {
    const std::string base = cut_ext(path);
    return base.size() < path.size() ? path.substr(base.size() + 1) : "";
}

// Pads with zeros but never shortens: 7 in 4 digits gives "0007", while 12345 stays as it is. The
// max with 0 keeps a negative pad length from turning into a huge size_t.
std::string number_text(int number, int digits) {
    std::string text = std::to_string(number);
    return std::string(
               static_cast<std::size_t>(std::max(0, digits - static_cast<int>(text.size()))), '0') +
           text;
}

std::string replaced(std::string text, const std::string& field, const std::string& value) {
    // The search goes on after the inserted value, not at its start, so a value that contains the
    // field itself is not expanded again and the loop ends.
    for (std::size_t at = text.find(field); at != std::string::npos;
         at = text.find(field, at + value.size())) {
        text.replace(at, field.size(), value);
    }
    return text;
}

// The piece's file name less its extension.
std::string piece_name(const export_results& results,
                       const split_settings& settings,
                       const span& s,
                       int digits) {
    const std::string number = number_text(s.number, digits);
    if (settings.name_template.empty()) {
        return results.name + (settings.per_scene ? "-scene-" : "-shot-") + number;
    }
    std::string time = clock_time(s.first - 1, results.video);
    std::replace(time.begin(), time.end(), ':', '-');  // a colon is no file name on some systems
    std::string name = replaced(settings.name_template, "$START_FRAME", std::to_string(s.first));
    name = replaced(name, "$START_TIME", time);
    name = replaced(name, "$NUMBER", number);
    // The video's name goes in last because it may hold text such as "$NUMBER", which an earlier
    // place in this order would expand.
    return replaced(name, "$NAME", results.name);
}

// Names at most ten pieces and counts the others: 13 missing numbers give the first ten, then "
// and 3 more".
void report_missing(const std::vector<int>& numbers, bool per_scene) {
    constexpr std::size_t listed = 10;
    std::string list;
    for (std::size_t i = 0; i < std::min(listed, numbers.size()); ++i) {
        list += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
    }
    if (numbers.size() > listed) {
        list += " and " + std::to_string(numbers.size() - listed) + " more";
    }
    print_error(std::string("--split-copy: no piece for ") + (per_scene ? "scene" : "shot") +
                (numbers.size() > 1 ? "s " : " ") + list +
                ": their first and last frames lie nearest the same key frame, where a stream copy "
                "cuts; their frames are in the pieces beside them");
}

// Pieces of an earlier split of this kind that this one does not replace: `<name>-shot-<digits>.`
// and any extension.
std::vector<std::string> stale_pieces(const std::string& folder,
                                      const std::string& prefix,
                                      const std::set<std::string>& made) {
    std::vector<std::string> stale;
    for (const std::string& name : names_in(folder)) {
        if (name.compare(0, prefix.size(), prefix) != 0 || made.count(name) > 0) {
            continue;
        }
        // The digits must be there and run straight into a dot. With the prefix "clip-shot-",
        // "clip-shot-0007.mkv" matches, but "clip-shot-.mkv", "clip-shot-7b.mkv" and
        // "clip-shot-0007" are passed over.
        const std::size_t digits_end = name.find_first_not_of("0123456789", prefix.size());
        if (digits_end == prefix.size() || digits_end == std::string::npos ||
            name[digits_end] != '.') {
            continue;
        }
        struct stat st;
        const std::string path = folder + "/" + name;
        // lstat does not follow links, so a symbolic link or a folder with a matching name is left
        // alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            stale.push_back(path);
        }
    }
    return stale;
}

}  // namespace

// Pieces are made run by run in a temporary folder and renamed into the output folder only after
// the last run has passed its checks, so a run that fails leaves the pieces of an earlier split as
// they were. Returns false after a failure or an interruption; pieces that a stream copy had to
// leave out are reported, but the result is still true.
bool split_video(const export_results& results,
                 const std::string& folder,
                 const split_settings& settings) {
    std::string ext = extension_of(results.video_path);
    if (ext.empty()) {
        ext = "mkv";
    }
    const std::vector<span> spans = spans_of(results, settings.per_scene);
    if (spans.empty()) {
        return true;
    }
    // At least four digits, more when the count needs them, so that names sort in number order:
    // 120 spans give "0001", 12000 give "00001".
    const int digits = std::max(4, static_cast<int>(std::to_string(spans.size()).size()));
    std::vector<split_piece> pieces;
    std::vector<std::string> names;
    for (const span& s : spans) {
        // Spans count frames from 1 with both ends included, pieces are half-open from 0: frames
        // 1..100 become [0, 100), so only the start shifts.
        pieces.push_back({s.number, s.first - 1, s.last});
        names.push_back(piece_name(results, settings, s, digits) + "." + ext);
    }
    std::vector<key_frame> keys;
    // Keys are read for a stream copy only; a re-encode passes the empty list on to run_arguments,
    // which does not look at it then.
    if (settings.stream_copy) {
        keys = read_key_frames(results.video_path, results.video);
        if (keys.empty()) {
            print_error("cannot split " + results.video_path +
                        " by stream copy: where its key frames lie is not known");
            return false;
        }
        // A copy starts at the first key packet; the frames of packets before it go with it.
        if (keys.front().position > 0) {
            keys.insert(keys.begin(), {0, keys.front().packet});
        }
        // Snapping can empty a piece. With keys at 0 and 50 in a video of 100 frames, [0,48)
        // [48,53) [53,100) becomes [0,50) [50,50) [50,100), and the middle piece ends up in
        // `missing`.
        snap_to_key_frames(pieces, keys, results.video.frame_count);
    }
    std::vector<split_piece> wanted;
    std::vector<std::string> paths;  // where each wanted piece goes
    std::vector<int> missing;
    // `names` runs parallel to `pieces`, but `paths` runs parallel to `wanted`. The runs index the
    // non-empty pieces, so from here on only `wanted` and `paths` may be used with run.first.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].start < pieces[i].end) {
            wanted.push_back(pieces[i]);
            paths.push_back(folder + "/" + names[i]);
        } else {
            missing.push_back(pieces[i].number);
        }
    }
    // Made inside the output folder so that the renames at the end stay on one file system. Its
    // destructor clears away the segments on every return below.
    temporary_folder temp(folder);
    if (!temp.made()) {
        print_error("cannot write " + paths.front() + ": " + std::strerror(temp.error()));
        return false;
    }
    const std::vector<split_run> runs = plan_split(
        wanted, settings.stream_copy, settings.pieces_per_run, results.video.frame_count);
    const std::vector<std::string> encoder =
        settings.own_encoder ? settings.encoder_arguments : default_encoder(ext);
    // Must give the same names as run_arguments builds from output_prefix, index and ext. Index
    // run.count, one past the run's pieces, is the rest that a stream copy leaves.
    const auto segment = [&](std::size_t run, std::size_t index) {
        return temp.path() + "/" + std::to_string(run) + "-" + std::to_string(index) + "." + ext;
    };
    progress_stage progress(settings.per_scene ? "split scenes" : "split shots", wanted.back().end,
                            "frames");
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const split_run& run = runs[r];
        // A run with an input_run reads the rest segment of that earlier run, so the runs have to
        // go in order.
        run_paths where;
        where.input = run.input_run < 0
                          ? results.video_path
                          : segment(static_cast<std::size_t>(run.input_run),
                                    runs[static_cast<std::size_t>(run.input_run)].count);
        where.output_prefix = temp.path() + "/" + std::to_string(r) + "-";
        where.ext = ext;
        // Pieces adjoin, so the span from the first start to the last end is the run's share of
        // the progress.
        const long long frames_of_pieces =
            wanted[run.first + run.count - 1].end - wanted[run.first].start;
        long long reported = 0;
        process_options options;
        options.kept_error_bytes = kept_error_bytes;
        options.stop = interruption();
        options.on_line = [&](const std::string& line) {
            if (line.compare(0, 6, "frame=") == 0) {
                // ffmpeg reports a running total, so only the growth is passed on: 40, then 100,
                // advances by 40 and 60. The cap leaves out frames copied into the rest, which
                // belong to no piece of this run.
                const long long frames = std::min(frames_of_pieces, std::atoll(line.c_str() + 6));
                if (frames > reported) {
                    progress.advance(frames - reported);
                    reported = frames;
                }
            }
        };
        process_command ffmpeg;
        ffmpeg.arguments =
            run_arguments(run, wanted, results.video, keys, where, settings.stream_copy, encoder);
        const process_result ran = run_process(ffmpeg, options);
        // Tested before the exit status, so that a run stopped by an interruption is not reported
        // as an ffmpeg failure.
        if (interrupted()) {
            return false;
        }
        const std::size_t segments = run.count + (run.rest_start >= 0 ? 1 : 0);
        std::size_t made = 0;
        // Segments are numbered from 0 without gaps, so the first absent file gives the count.
        while (made < segments && access(segment(r, made).c_str(), F_OK) == 0) {
            ++made;
        }
        if (!ran.succeeded()) {
            // The piece ffmpeg was writing when it stopped.
            const std::size_t failed = std::min(made > 0 ? made - 1 : 0, run.count - 1);
            print_error("cannot write " + paths[run.first + failed] + ": " + ran.failure("ffmpeg"));
            return false;
        }
        // ffmpeg can succeed and still leave segments out, since a cut beyond the last frame opens
        // no new file; the exit status alone would not show it.
        if (made < segments) {
            print_error("cannot write " + paths[run.first + std::min(made, run.count - 1)] +
                        ": ffmpeg found the video shorter than the list, ending before the "
                        "piece's first frame");
            return false;
        }
        // This input was the rest of an earlier run, now used up, and removing it frees its disk
        // space before the next run. The video itself has input_run -1 and is never removed here.
        if (run.input_run >= 0) {
            unlink(where.input.c_str());
        }
        // Only the last run's rest goes here; that of an earlier run is the input of the next.
        if (run.rest_start >= 0 && r + 1 == runs.size()) {
            unlink(segment(r, run.count).c_str());  // what follows the last piece
        }
        // A re-encoded piece holds exactly its frames, or the video is not what the list says.
        for (std::size_t i = 0; !settings.stream_copy && i < run.count; ++i) {
            const split_piece& p = wanted[run.first + i];
            const int frames = count_video_frames(segment(r, i));
            if (frames != p.end - p.start) {
                print_error("cannot write " + paths[run.first + i] + ": it has " +
                            std::to_string(frames) + " frames where " +
                            (settings.per_scene ? "scene " : "shot ") + std::to_string(p.number) +
                            " has " + std::to_string(p.end - p.start) +
                            ": the video does not decode as the list says");
                return false;
            }
        }
    }
    // Every piece is made: they go in place together, and then what an earlier split of the same
    // kind left and this one did not replace.
    std::set<std::string> made_names;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (std::size_t i = 0; i < runs[r].count; ++i) {
            const std::string& path = paths[runs[r].first + i];
            // rename replaces a file of the same name, so a piece from an earlier split gives way
            // without a separate removal.
            if (rename(segment(r, i).c_str(), path.c_str()) != 0) {
                print_error("cannot write " + path + ": " + std::strerror(errno));
                return false;
            }
            made_names.insert(file_name_of(path));
        }
    }
    // Only the built-in names can be recognised as pieces of an earlier split; with a template
    // there is no fixed prefix to look for, so nothing is removed.
    if (settings.name_template.empty()) {
        const std::string prefix = results.name + (settings.per_scene ? "-scene-" : "-shot-");
        for (const std::string& stale : stale_pieces(folder, prefix, made_names)) {
            if (unlink(stale.c_str()) != 0) {
                print_error("cannot remove " + stale + ": " + std::strerror(errno));
                return false;
            }
        }
    }
    if (!missing.empty()) {
        report_missing(missing, settings.per_scene);
    }
    return true;
}

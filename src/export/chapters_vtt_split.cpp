#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/naming.h"
#include "common/progress.h"
#include "common/status_lines.h"
#include "export/formats.h"
#include "export/markup.h"
#include "export/timecode.h"

extern char** environ;

namespace {

// A chapter, cue or piece: shot or scene `number`, frames first..last from 1, both included.
struct span {
    int number;
    int first;
    int last;
};

std::vector<span> spans_of(const export_results& results, bool scenes) {
    std::vector<span> spans;
    if (scenes) {
        for (const scene_entry& scene : results.scenes) {
            spans.push_back({scene.number, scene.first, scene.last});
        }
    } else {
        for (const shot_entry& shot : results.shots) {
            spans.push_back({shot.number, shot.first, shot.last});
        }
    }
    return spans;
}

// The metadata file reads `=`, `;`, `#`, `\` and line feeds in a value as syntax unless escaped.
std::string metadata_value(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string shot_cue(const shot_entry& shot) {
    std::string text = "Shot " + std::to_string(shot.number);
    if (shot.scene > 0) {
        text += " (scene " + std::to_string(shot.scene) + ")";
    }
    // The last shot and a list without types have no transition to name.
    if (shot.ends_with == transition::cut || shot.ends_with == transition::dissolve ||
        shot.ends_with == transition::wipe) {
        text += std::string(", ends with a ") + transition_name(shot.ends_with);
    }
    return text;
}

std::string scene_cue(const scene_entry& scene) {
    std::string text = "Scene " + std::to_string(scene.number) + " (";
    if (scene.first_shot == scene.last_shot) {
        text += "shot " + std::to_string(scene.first_shot);
    } else {
        text +=
            "shots " + std::to_string(scene.first_shot) + " to " + std::to_string(scene.last_shot);
    }
    return text + ")";
}

}  // namespace

std::string chapters_text(const export_results& results, bool per_shot) {
    const frame_rate& rate = results.video.rate;
    // A time base of one frame puts every chapter on the exact frame: Matroska keeps it to the
    // nanosecond, MP4 rounds it to its own millisecond clock. Milliseconds here would round a
    // start before its frame in Matroska, where a player would then show the frame before.
    const std::string time_base = std::to_string(rate.den) + "/" + std::to_string(rate.num);
    const char* kind = per_shot ? "Shot " : "Scene ";
    std::string text = ";FFMETADATA1\n";
    for (const span& chapter : spans_of(results, !per_shot)) {
        text += "[CHAPTER]\nTIMEBASE=" + time_base +
                "\nSTART=" + std::to_string(chapter.first - 1) +
                "\nEND=" + std::to_string(chapter.last) +
                "\ntitle=" + metadata_value(kind + std::to_string(chapter.number)) + "\n";
    }
    return text;
}

std::string vtt_text(const export_results& results, bool per_scene) {
    const frame_rate& rate = results.video.rate;
    std::string text = "WEBVTT\n";
    const auto add_cue = [&](const std::string& id, int first, int last, const std::string& what) {
        text += "\n" + id + "\n" + clock_time(first - 1, rate) + " --> " + clock_time(last, rate) +
                "\n" + escape_markup(what, false) + "\n";
    };
    if (per_scene) {
        for (const scene_entry& scene : results.scenes) {
            add_cue("scene-" + std::to_string(scene.number), scene.first, scene.last,
                    scene_cue(scene));
        }
    } else {
        for (const shot_entry& shot : results.shots) {
            add_cue("shot-" + std::to_string(shot.number), shot.first, shot.last, shot_cue(shot));
        }
    }
    return text;
}

namespace {

// An argument may be 128 KiB long at most (MAX_ARG_STRLEN); the key frame expression of this many
// cuts takes about 50 KiB.
constexpr std::size_t max_cuts_per_run = 4000;
constexpr std::size_t kept_error_bytes = 64 * 1024;

struct program_run {
    int spawn_error = 0;  // errno of a program that could not be started
    int status = 0;       // waitpid status
    std::string last_error_line;
};

// The last line of ffmpeg's complaint that names a cause: it ends a failure with lines that
// only say that it failed.
std::string last_cause_line(const std::string& text) {
    constexpr std::size_t longest = 300;
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = text.substr(from, end - from);
        const bool says_nothing = line.find_first_not_of(" \t") == std::string::npos ||
                                  line == "Conversion failed!" ||
                                  line.compare(0, 32, "Error initializing output stream") == 0;
        if (!says_nothing) {
            return line.size() > longest ? line.substr(0, longest) + "..." : line;
        }
        if (start == std::string::npos) {
            break;
        }
        end = start;
    }
    return "";
}

// Runs the program with its argument vector, standard input from /dev/null, every line of its
// standard output given to on_line, and the last line of its standard error kept.
program_run run_program(const std::vector<std::string>& arguments,
                        const std::function<void(const std::string&)>& on_line) {
    program_run run;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.spawn_error = errno;
        return run;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.spawn_error = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    run.spawn_error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (run.spawn_error != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }
    std::string out;
    std::string err;
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[16384];
    while (open_streams > 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (pollfd& stream : streams) {
            if (stream.fd < 0 || stream.revents == 0) {
                continue;
            }
            const ssize_t n = read(stream.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                close(stream.fd);
                stream.fd = -1;
                --open_streams;
                continue;
            }
            if (&stream == &streams[0]) {
                out.append(buffer, static_cast<std::size_t>(n));
                std::size_t start = 0;
                for (std::size_t end; (end = out.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                    on_line(out.substr(start, end - start));
                }
                out.erase(0, start);
            } else {
                err.append(buffer, static_cast<std::size_t>(n));
                if (err.size() > 2 * kept_error_bytes) {
                    err.erase(0, err.size() - kept_error_bytes);
                }
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    if (!out.empty()) {
        on_line(out);
    }
    while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.last_error_line = last_cause_line(err);
    return run;
}

bool succeeded(const program_run& run) {
    return run.spawn_error == 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// Why the run failed, for the failure line.
std::string failure_of(const std::string& program, const program_run& run) {
    if (run.spawn_error != 0) {
        return "cannot run " + program + ": " + std::strerror(run.spawn_error);
    }
    std::string cause =
        WIFEXITED(run.status)
            ? program + " exited with status " + std::to_string(WEXITSTATUS(run.status))
            : program + " was killed by signal " + std::to_string(WTERMSIG(run.status));
    if (!run.last_error_line.empty()) {
        cause += ": " + run.last_error_line;
    }
    return cause;
}

// The extension of the video's file name, "" without one.
std::string extension_of(const std::string& path) {
    const std::string base = cut_ext(path);
    return base.size() < path.size() ? path.substr(base.size() + 1) : "";
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Encoder settings for a container: H.264 where it is at home, else the container's usual codec
// in good quality. B-frames are off: the segment muxer takes packets in decoding order, and with
// B-frames the audio of the last two frames before a cut would land in the next piece.
std::vector<std::string> encoder_settings(const std::string& ext) {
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

std::string joined(const std::vector<int>& values, const char* between) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i > 0 ? between : "") + std::to_string(values[i]);
    }
    return text;
}

// A piece to write: 0-based positions [start, end) of the video; empty when a stream copy moved
// both of its ends to the same key frame.
struct piece {
    int number;
    int start;
    int end;
    std::string path;
};

// Positions of the key packets of the first video stream in decoding order, which for the
// closed groups of pictures of common files are also their positions in display order.
bool key_frames_of(const std::string& video, std::vector<int>& keys, std::string& cause) {
    int position = 0;
    const program_run run =
        run_program({"ffprobe", "-v", "error", "-select_streams", "V:0", "-show_entries",
                     "packet=flags", "-of", "csv=p=0", "file:" + video},
                    [&](const std::string& line) {
                        if (!line.empty() && line[0] == 'K') {
                            keys.push_back(position);
                        }
                        ++position;
                    });
    if (!succeeded(run)) {
        cause = failure_of("ffprobe", run);
        return false;
    }
    if (keys.empty() || keys.front() != 0) {
        keys.insert(keys.begin(), 0);
    }
    return true;
}

// Moves every piece start to the key frame nearest it, which is where a stream copy can cut.
void snap_to_key_frames(std::vector<piece>& pieces, const std::vector<int>& keys) {
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const int start = pieces[i].start;
        const auto after = std::lower_bound(keys.begin(), keys.end(), start);
        int nearest = after == keys.end() ? keys.back() : *after;
        if (after != keys.begin() && (after == keys.end() || start - after[-1] < *after - start)) {
            nearest = after[-1];
        }
        pieces[i].start = std::min(nearest, pieces.back().end);
        pieces[i - 1].end = pieces[i].start;
    }
}

class temporary_folder {
   public:
    explicit temporary_folder(const std::string& folder) {
        std::string name = folder + "/.vseg-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
        error_ = errno;
    }
    ~temporary_folder() {
        if (path_.empty()) {
            return;
        }
        for (const std::string& name : names()) {
            unlink((path_ + "/" + name).c_str());
        }
        rmdir(path_.c_str());
    }
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    bool made() const { return !path_.empty(); }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    found.push_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        return found;
    }

   private:
    std::string path_;
    int error_ = 0;
};

// One ffmpeg run: the pieces it writes, from `input`, whose first frame is the video's position
// `input_start`. Every run counts frames from its input's first frame, never times, so that its
// cuts are exact. A re-encoding run decodes the video from its first frame and skips to its first
// piece by count; a stream copy run past the first copies on from the rest of the run before.
struct run_plan {
    int number;  // from 0, for the names of its segments
    std::string input;
    int input_start;
    std::vector<const piece*> pieces;
    int rest_start;  // the position where the rest for the next stream copy run starts; -1: none
};

// The segment file of a run for its index-th piece (the index after its last piece for the
// rest).
std::string segment_path(const temporary_folder& temp,
                         const run_plan& plan,
                         std::size_t index,
                         const std::string& ext) {
    return temp.path() + "/" + std::to_string(plan.number) + "-" + std::to_string(index) + "." +
           ext;
}

std::vector<std::string> run_arguments(const export_results& results,
                                       const run_plan& plan,
                                       const temporary_folder& temp,
                                       const std::string& ext,
                                       bool stream_copy) {
    const frame_rate& rate = results.video.rate;
    const int start = plan.pieces.front()->start;
    const int end = plan.rest_start >= 0 ? plan.rest_start : plan.pieces.back()->end;
    const int skipped = start - plan.input_start;  // frames before the first piece
    const bool to_the_end = plan.rest_start >= 0 || end >= results.video.frame_count;
    std::vector<int> cuts;  // positions from the input's first frame
    for (std::size_t i = 1; i < plan.pieces.size(); ++i) {
        cuts.push_back(plan.pieces[i]->start - plan.input_start);
    }
    if (plan.rest_start >= 0) {
        cuts.push_back(plan.rest_start - plan.input_start);
    }
    std::vector<std::string> a = {
        "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v",
        "error",  "-progress",    "pipe:1",   "-i",       "file:" + plan.input,
        "-map",   "0:V:0",        "-map",     "0:a?",     "-map_chapters",
        "-1"};
    // An output that reaches its -frames ends all its streams then and there, audio included,
    // so ends are set per stream.
    if (stream_copy) {
        a.insert(a.end(), {"-c", "copy"});
        if (!to_the_end) {
            a.insert(a.end(), {"-t", decimal_seconds(seconds_at(end - plan.input_start, rate))});
        }
    } else {
        // Every decoded frame passes once: none is doubled or dropped to keep a constant rate.
        a.insert(a.end(), {"-fps_mode", "passthrough"});
        a.insert(a.end(), {"-vf", "trim=start_frame=" + std::to_string(skipped) +
                                      ":end_frame=" + std::to_string(end - plan.input_start) +
                                      ",setpts=PTS-STARTPTS"});
        std::string audio;
        if (skipped > 0) {
            audio = "atrim=start=" + decimal_seconds(seconds_at(skipped, rate));
            for (int& cut : cuts) {
                cut -= skipped;
            }
        }
        if (!to_the_end) {
            audio += (audio.empty() ? "atrim=" : ":") + std::string("end=") +
                     decimal_seconds(seconds_at(end - plan.input_start, rate));
        }
        if (!audio.empty()) {
            a.insert(a.end(), {"-af", audio + ",asetpts=PTS-STARTPTS"});
        }
        const std::vector<std::string> encoder = encoder_settings(ext);
        a.insert(a.end(), encoder.begin(), encoder.end());
        if (!cuts.empty()) {
            // The segment muxer cuts only at key frames; these make one at every cut.
            a.insert(a.end(), {"-force_key_frames", "expr:" + any_frame_of(cuts, 0, cuts.size())});
        }
    }
    if (cuts.empty()) {
        a.push_back("file:" + segment_path(temp, plan, 0, ext));
    } else {
        a.insert(a.end(),
                 {"-f", "segment", "-segment_frames", joined(cuts, ","), "-reset_timestamps", "1",
                  "file:" + pattern_text(temp.path()) + "/" + std::to_string(plan.number) + "-%d." +
                      pattern_text(ext)});
    }
    return a;
}

std::string number_text(int number, int digits) {
    std::string text = std::to_string(number);
    return std::string(
               static_cast<std::size_t>(std::max(0, digits - static_cast<int>(text.size()))), '0') +
           text;
}

void report_missing(const std::vector<int>& numbers, bool per_scene) {
    constexpr std::size_t listed = 10;
    std::vector<int> shown(numbers.begin(),
                           numbers.begin() + static_cast<long>(std::min(listed, numbers.size())));
    std::string list = joined(shown, ", ");
    if (numbers.size() > listed) {
        list += " and " + std::to_string(numbers.size() - listed) + " more";
    }
    print_error(std::string("--split-copy: no piece for ") + (per_scene ? "scene" : "shot") +
                (numbers.size() > 1 ? "s " : " ") + list +
                ": their first and last frames lie nearest the same key frame, where a stream copy "
                "cuts; their frames are in the pieces beside them");
}

}  // namespace

bool split_video(const export_results& results,
                 const std::string& folder,
                 bool per_scene,
                 bool stream_copy) {
    std::string ext = extension_of(results.video_path);
    if (ext.empty()) {
        ext = "mkv";
    }
    const std::vector<span> spans = spans_of(results, per_scene);
    if (spans.empty()) {
        return true;
    }
    const int digits = std::max(4, static_cast<int>(std::to_string(spans.size()).size()));
    std::vector<piece> pieces;
    for (const span& s : spans) {
        pieces.push_back({s.number, s.first - 1, s.last,
                          folder + "/" + results.name + (per_scene ? "-scene-" : "-shot-") +
                              number_text(s.number, digits) + "." + ext});
    }
    if (stream_copy) {
        std::vector<int> keys;
        std::string cause;
        if (!key_frames_of(results.video_path, keys, cause)) {
            print_error("cannot split " + results.video_path + ": " + cause);
            return false;
        }
        snap_to_key_frames(pieces, keys);
    }
    std::vector<const piece*> wanted;
    std::vector<int> missing;
    for (const piece& p : pieces) {
        if (p.start < p.end) {
            wanted.push_back(&p);
        } else {
            missing.push_back(p.number);
        }
    }
    temporary_folder temp(folder);
    if (!temp.made()) {
        print_error("cannot write " + wanted.front()->path + ": " + std::strerror(temp.error()));
        return false;
    }
    progress_stage progress(per_scene ? "split scenes" : "split shots",
                            wanted.back()->end, "frames");
    run_plan plan{0, results.video_path, 0, {}, -1};
    for (std::size_t from = 0; from < wanted.size(); from += max_cuts_per_run, ++plan.number) {
        const std::size_t to = std::min(wanted.size(), from + max_cuts_per_run);
        plan.pieces.assign(wanted.begin() + static_cast<long>(from),
                           wanted.begin() + static_cast<long>(to));
        plan.rest_start = stream_copy && to < wanted.size() ? wanted[to]->start : -1;
        const long long frames_of_pieces = plan.pieces.back()->end - plan.pieces.front()->start;
        long long reported = 0;
        const program_run run = run_program(
            run_arguments(results, plan, temp, ext, stream_copy), [&](const std::string& line) {
                if (line.compare(0, 6, "frame=") == 0) {
                    const long long frames =
                        std::min(frames_of_pieces, std::atoll(line.c_str() + 6));
                    if (frames > reported) {
                        progress.advance(frames - reported);
                        reported = frames;
                    }
                }
            });
        const std::size_t segments = plan.pieces.size() + (plan.rest_start >= 0 ? 1 : 0);
        std::size_t made = 0;
        while (made < segments && access(segment_path(temp, plan, made, ext).c_str(), F_OK) == 0) {
            ++made;
        }
        if (!succeeded(run)) {
            // The piece ffmpeg was writing when it stopped.
            const std::size_t failed = std::min(made > 0 ? made - 1 : 0, plan.pieces.size() - 1);
            print_error("cannot write " + plan.pieces[failed]->path + ": " +
                        failure_of("ffmpeg", run));
            return false;
        }
        if (made < segments) {
            print_error("cannot write " +
                        plan.pieces[std::min(made, plan.pieces.size() - 1)]->path +
                        ": ffmpeg found the video shorter than the list, ending before the "
                        "piece's first frame");
            return false;
        }
        for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
            if (rename(segment_path(temp, plan, i, ext).c_str(), plan.pieces[i]->path.c_str()) !=
                0) {
                print_error("cannot write " + plan.pieces[i]->path + ": " + std::strerror(errno));
                return false;
            }
        }
        if (plan.input != results.video_path) {
            unlink(plan.input.c_str());
        }
        if (plan.rest_start >= 0) {
            plan.input = segment_path(temp, plan, plan.pieces.size(), ext);
            plan.input_start = plan.rest_start;
        }
    }
    if (!missing.empty()) {
        report_missing(missing, per_scene);
    }
    return true;
}

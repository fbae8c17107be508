// vseg-export: a video's result files in the formats editors, players and scripts read.
#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/naming.h"
#include "common/output_file.h"
#include "export/formats.h"
#include "export/interruption.h"
#include "export/results.h"
#include "export/timecode.h"

namespace {

// Turns a video's finished shot and scene results into the export formats asked for on the command
// line. main has parse build a request, and run then reads the results once and derives the
// asked-for outputs from that one copy. Problems with the command line are thrown as usage_error
// before the video is touched, while later failures reach main as exceptions or as a status from
// run. A write that fails does not stop the formats after it; it is remembered and turned into
// output_status at the end. Between the longer steps run looks at the interruption flag, and main
// looks once more before it returns run's status.
constexpr int usage_status = 1;
constexpr int results_status = 2;
constexpr int video_status = 3;
constexpr int output_status = 4;

// The text repeats facts that code elsewhere decides: the four statuses above, the defaults in
// request and parse, and the choice between scenes and shots for chapters in run. A change in one
// of those places needs the same change here.
const char usage_text[] =
    "Usage: vseg-export [options] VIDEO\n"
    "Writes the results of `vseg VIDEO` (VIDEO's _shots.txt and, when present, _scenes.txt) in\n"
    "other formats, taking the frame rate, frame count and size from VIDEO itself.\n"
    "\n"
    "Formats (at least one):\n"
    "  --csv                  NAME.csv: one record per shot (RFC 4180)\n"
    "  --json                 NAME.json: shots and scenes\n"
    "  --edl                  NAME.edl: CMX 3600 edit decision list, one event per shot;\n"
    "                         NAME-1.edl, NAME-2.edl ... of 999 events each past 999 shots\n"
    "  --chapters[=WHAT]      NAME.ffmetadata: FFmpeg chapters, one per scene (default when\n"
    "                         there is a scene list) or per shot (WHAT = scenes or shots)\n"
    "  --vtt[=WHAT]           NAME.vtt: WebVTT, one cue per shot (default) or per scene\n"
    "                         (NAME_scenes.vtt); given twice, both\n"
    "  --otio                 NAME.otio: OpenTimelineIO timeline of the shots\n"
    "  --fcp-xml              NAME.xml: Final Cut Pro 7 XML (Premiere Pro, DaVinci Resolve)\n"
    "  --html                 NAME.html and NAME_thumbnails/: a contact sheet of the shots,\n"
    "                         500 shots a page (NAME-2.html ...)\n"
    "  --split[=WHAT]         NAME-shot-0001.EXT ...: the video cut into its shots (default)\n"
    "                         or scenes (NAME-scene-0001.EXT) with ffmpeg, re-encoded and\n"
    "                         frame-exact\n"
    "  --all                  every format above\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR       write into DIR (made when missing); default: beside VIDEO\n"
    "  --split-copy           with --split: copy the streams (subtitles too): fast, but each\n"
    "                         piece starts at the key frame nearest its first frame\n"
    "  --split-args ARGS      with --split: ffmpeg's encoder options for the pieces, as words\n"
    "                         (default: exact re-encoding, H.264 for mp4, mkv, mov, ts)\n"
    "  --name-template T      with --split: piece names from $NAME, $NUMBER, $START_FRAME and\n"
    "                         $START_TIME; default: $NAME-shot-$NUMBER ($NAME-scene-$NUMBER)\n"
    "  --transition-frames N  length of dissolves and wipes in the EDL, OTIO and XML timelines\n"
    "                         (the result files do not record it); default: one second\n"
    "  --start-timecode TC    the timelines' first timecode, HH:MM:SS:FF; default: the video's\n"
    "                         own when it has one, else 00:00:00:00\n"
    "  --reel NAME            the EDL's source reel, up to 8 letters, digits or _; default: AX\n"
    "  --title TEXT           the title of the EDL and the timelines; default: NAME\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "NAME is VIDEO's file name less its extension.\n"
    "Exit status: 0 done, 1 usage error, 2 result file missing or malformed, 3 video cannot be\n"
    "opened, 4 an output could not be written.\n"
    "\n"
    "Examples:\n"
    "  vseg --trans_type clip.mp4 && vseg-export --all clip.mp4\n"
    "  vseg-export --csv --json -o exports clip.mp4\n"
    "  vseg-export --chapters clip.mp4 && ffmpeg -i clip.mp4 -i clip.ffmetadata \\\n"
    "      -map_metadata 1 -map_chapters 1 -codec copy chaptered.mp4\n"
    "  vseg-export --split=scenes -o scenes clip.mp4\n"
    "  vseg-export --edl --fcp-xml --start-timecode 01:00:00:00 --reel A001 clip.mp4\n";

// Filled by parse and only read after it. The format flags say what to write. split_copy,
// split_args and name_template merely record that the option was given, so that parse can check
// combinations once the whole command line is known; the values the pieces are made with travel in
// split_with.
struct request {
    bool csv = false;
    bool json = false;
    bool edl = false;
    bool chapters = false;
    bool vtt = false;
    bool otio = false;
    bool fcp_xml = false;
    bool html = false;
    bool split = false;
    std::string chapters_of;  // "" (scenes when there is a scene list), "scenes" or "shots"
    // Two flags rather than one word, because --vtt may be given twice and then asks for both
    // files.
    bool vtt_shots = false;
    bool vtt_scenes = false;
    // The default matters for --all, which turns splitting on without choosing what to split by.
    std::string split_of = "shots";
    bool split_copy = false;
    bool split_args = false;
    bool name_template = false;
    // Empty means no -o was given, and run then writes beside the video.
    std::string folder;
    export_settings settings;
    split_settings split_with;
    std::string video;
};

// Caught in main only around parse. Thrown from run, it would land in the general handler there
// and end with output_status, which is why run reports a bad timecode by returning usage_status
// itself.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A null value means the option stood without "=WHAT" and gives the fallback. An empty value, as
// in "--vtt=", is not null and is refused like any other wrong word.
std::string what_of(const char* option, const char* value, const std::string& fallback) {
    if (value == nullptr) {
        return fallback;
    }
    const std::string chosen = value;
    if (chosen != "shots" && chosen != "scenes") {
        throw usage_error(std::string("--") + option + ": '" + chosen +
                          "' is neither shots nor scenes");
    }
    return chosen;
}

// The words of a value, split at blanks.
std::vector<std::string> words_of(const std::string& text) {
    // Quotes have no special meaning, so an argument cannot contain a blank. For " -crf  18" the
    // first word runs from 1 to 5 and gives "-crf"; the search goes on at 5, skips to 7 and takes
    // "18" up to the end of the text.
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // After the last word this is npos, and a search from npos finds nothing, which ends the
        // loop.
        at = end;
    }
    if (words.empty()) {
        throw usage_error("--split-args: no option given");
    }
    return words;
}

// A name template must tell the pieces apart and stay in its folder.
std::string checked_template(const std::string& text) {
    if (text.find('/') != std::string::npos || text.empty()) {
        throw usage_error("--name-template: '" + text + "' is not a file name");
    }
    // $START_TIME alone is not enough: "$NAME-$START_TIME" is refused, while "cut-$NUMBER" passes.
    if (text.find("$NUMBER") == std::string::npos &&
        text.find("$START_FRAME") == std::string::npos) {
        throw usage_error("--name-template: '" + text +
                          "' names every piece alike (give $NUMBER or $START_FRAME)");
    }
    return text;
}

// Sets done when --help or --version has printed its text; the request returned with it is
// unfinished and must not be run. Checks that concern one value are made as the option is met, and
// those that concern several options wait until the loop has ended, so the order of options does
// not matter to them.
request parse(int argc, char** argv, bool& done) {
    enum : int {
        // Starts above the range of a char, so that no long option collides with 'o', 'h', ':' or
        // '?' in the switch.
        csv = 256,
        json,
        edl,
        chapters,
        vtt,
        otio,
        fcp_xml,
        html,
        split,
        all,
        split_copy,
        split_args,
        name_template,
        transition_frames,
        start_timecode,
        reel,
        title,
        version
    };
    // With optional_argument the value counts only when joined by "=". In "--split scenes
    // clip.mp4" optarg is null and "scenes" is left over as a second video, which is refused
    // below. The all-zero entry ends the table for getopt_long.
    const option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"csv", no_argument, nullptr, csv},
        {"json", no_argument, nullptr, json},
        {"edl", no_argument, nullptr, edl},
        {"chapters", optional_argument, nullptr, chapters},
        {"vtt", optional_argument, nullptr, vtt},
        {"otio", no_argument, nullptr, otio},
        {"fcp-xml", no_argument, nullptr, fcp_xml},
        {"html", no_argument, nullptr, html},
        {"split", optional_argument, nullptr, split},
        {"all", no_argument, nullptr, all},
        {"split-copy", no_argument, nullptr, split_copy},
        {"split-args", required_argument, nullptr, split_args},
        {"name-template", required_argument, nullptr, name_template},
        {"transition-frames", required_argument, nullptr, transition_frames},
        {"start-timecode", required_argument, nullptr, start_timecode},
        {"reel", required_argument, nullptr, reel},
        {"title", required_argument, nullptr, title},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version},
        {nullptr, 0, nullptr, 0},
    };
    request asked;
    done = false;
    // Keeps getopt_long from printing messages of its own. The leading ':' in the option string
    // makes it return ':' for a missing value and '?' for an unknown option, so the two get
    // different messages.
    opterr = 0;
    for (;;) {
        // Options may follow the video, as getopt_long permutes them.
        const int c = getopt_long(argc, argv, ":o:h", options, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'o':
                asked.folder = optarg;
                break;
            case csv:
                asked.csv = true;
                break;
            case json:
                asked.json = true;
                break;
            case edl:
                asked.edl = true;
                break;
            case chapters:
                asked.chapters = true;
                // The empty fallback puts the choice off to run, since whether there is a scene
                // list is known only after the results are read. A repeated --chapters replaces
                // the earlier choice, unlike --vtt, which adds to it.
                asked.chapters_of = what_of("chapters", optarg, "");
                break;
            case vtt:
                asked.vtt = true;
                (what_of("vtt", optarg, "shots") == "scenes" ? asked.vtt_scenes : asked.vtt_shots) =
                    true;
                break;
            case otio:
                asked.otio = true;
                break;
            case fcp_xml:
                asked.fcp_xml = true;
                break;
            case html:
                asked.html = true;
                break;
            case split:
                asked.split = true;
                asked.split_of = what_of("split", optarg, "shots");
                break;
            case all:
                // Leaves chapters_of, split_of and vtt_scenes alone, so "--all --split=scenes"
                // cuts into scenes in either order, and "--all --vtt=scenes" writes both WebVTT
                // files.
                asked.csv = asked.json = asked.edl = asked.chapters = asked.otio = asked.fcp_xml =
                    asked.html = asked.split = true;
                asked.vtt = asked.vtt_shots = true;
                break;
            case split_copy:
                asked.split_copy = true;
                break;
            case split_args: {
                asked.split_args = true;
                asked.split_with.own_encoder = true;
                asked.split_with.encoder_arguments = words_of(optarg);
                break;
            }
            case name_template:
                asked.name_template = true;
                asked.split_with.name_template = checked_template(optarg);
                break;
            case start_timecode:
                asked.settings.start_timecode = optarg;
                break;
            case reel: {
                const std::string name = optarg;
                // "A001" passes; "A-01" fails on the hyphen, and a name of nine letters on its
                // length.
                if (name.empty() || name.size() > 8 ||
                    name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789_") != std::string::npos) {
                    throw usage_error("--reel: '" + name +
                                      "' is not 1 to 8 letters, digits or underscores");
                }
                asked.settings.reel = name;
                break;
            }
            case title:
                asked.settings.title = optarg;
                break;
            case transition_frames: {
                char* end = nullptr;
                const long frames = std::strtol(optarg, &end, 10);
                // The test on *end refuses trailing text such as "25x", and the one on *optarg an
                // empty value, for which strtol would return 0. A number too large for long comes
                // back as the largest or smallest long and fails the range check, so the cast to
                // int below cannot lose anything.
                if (*optarg == '\0' || *end != '\0' || frames < 1 || frames > 100000) {
                    throw usage_error(std::string("--transition-frames: '") + optarg +
                                      "' is not a number of frames from 1");
                }
                asked.settings.transition_frames = static_cast<int>(frames);
                break;
            }
            case 'h':
                std::cout << usage_text;
                done = true;
                return asked;
            case version:
                std::cout << "vseg-export " << VSEG_VERSION << "\n";
                done = true;
                return asked;
            case ':':
                throw usage_error(std::string("option needs a value: ") + argv[optind - 1]);
            default:
                throw usage_error(std::string("unknown option or value: ") + argv[optind - 1]);
        }
    }
    // getopt_long has moved whatever is not an option behind the options, so the words from optind
    // on are the videos.
    if (optind == argc) {
        throw usage_error("no video given");
    }
    if (argc - optind > 1) {
        throw usage_error(std::string("one video at a time: '") + argv[optind + 1] +
                          "' is one too many");
    }
    asked.video = argv[optind];
    if (!(asked.csv || asked.json || asked.edl || asked.chapters || asked.vtt || asked.otio ||
          asked.fcp_xml || asked.html || asked.split)) {
        throw usage_error(
            "no format asked for (--csv, --json, --edl, --chapters, --vtt, "
            "--otio, --fcp-xml, --html, --split or --all)");
    }
    // The pair type is spelled out on the first element because a braced list in a range for needs
    // one element type to be deduced.
    for (const auto& [given, name] :
         {std::pair<bool, const char*>{asked.split_copy, "--split-copy"},
          {asked.split_args, "--split-args"},
          {asked.name_template, "--name-template"}}) {
        if (given && !asked.split) {
            throw usage_error(std::string(name) + " needs --split");
        }
    }
    if (asked.split_copy && asked.split_args) {
        throw usage_error("--split-args sets the encoder, which --split-copy does not use");
    }
    // Carries the choices over into the settings that split_video takes; they are set here because
    // --split and --split-copy may come in any order.
    asked.split_with.per_scene = asked.split_of == "scenes";
    asked.split_with.stream_copy = asked.split_copy;
    return asked;
}

// The folder of the video path, "." for a bare name.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // "clip.mp4" gives ".", "/clip.mp4" gives "/" and "a/b/clip.mp4" gives "a/b". The root needs
    // its own case, as cutting at slash 0 would leave an empty path.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Called just before an output that cannot do without scenes, so formats written earlier in the
// same run stay. The exception ends the run with results_status.
void require_scenes(const export_results& results, const char* what) {
    if (!results.has_scenes) {
        throw results_error(results.scenes_path +
                            ": No such file or directory"
                            " (needed for " +
                            what + "=scenes; run vseg without --shots)");
    }
}

// Decides the flag that run hands to read_results. EDL, OTIO and Final Cut XML leave it false when
// they are asked for alone. A new format that uses the times has to be added here.
bool wants_times(const request& asked) {
    return asked.csv || asked.json || asked.chapters || asked.vtt || asked.html || asked.split;
}

// A folder for -o: an existing path must be a folder.
bool output_folder(const std::string& folder) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted. A path that stat cannot
    // reach is left to make_folder, whose result then decides.
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        print_error(folder + ": not a folder (-o names the folder to write into)");
        return false;
    }
    return make_folder(folder, /*parents=*/true);
}

// The EDL files: one, or past 999 shots several that follow one another; the others of an
// earlier run go.
bool write_edl(const export_results& results,
               const export_settings& settings,
               const std::string& stem) {
    const std::size_t parts = edl_parts(results);
    bool written = true;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::string path =
            parts == 1 ? stem + ".edl" : stem + "-" + std::to_string(p + 1) + ".edl";
        // The write stands before "&& written" so that a failed part does not keep the later ones
        // from being tried. Swapping the operands would skip them.
        written = write_text_file(path, edl_text(results, settings, p)) && written;
    }
    // Files of an earlier run are removed only once the whole new set is written, so a failed run
    // does not delete them as well.
    if (written) {
        if (parts > 1) {
            std::remove((stem + ".edl").c_str());
        }
        // Part p is named p + 1, so with three parts the loop begins at "-4.edl", just past the
        // last one written; with a single part it begins at "-1.edl". It stops at the first name
        // that cannot be removed, which relies on the numbers having no gaps.
        for (std::size_t p = parts == 1 ? 0 : parts;; ++p) {
            if (std::remove((stem + "-" + std::to_string(p + 1) + ".edl").c_str()) != 0) {
                break;
            }
        }
    }
    return written;
}

// Returns the exit status and throws results_error when scenes are demanded but absent. The
// outputs are made one after another, with the contact sheet and the split last.
int run(const request& asked) {
    const export_results results = read_results(asked.video, wants_times(asked));
    // The status returned here hardly matters, because main sees the same flag and ends by the
    // interruption instead.
    if (interrupted()) {
        return output_status;
    }
    // A notice only; the exports go on. With a last shot ending at 950 and a video of 1000 frames
    // it is printed, with both at 1000 it is not. The test for an empty list must come first, as
    // back() needs an element.
    if (!results.shots.empty() && results.shots.back().last < results.video.frame_count) {
        print_error(cut_ext(asked.video) + "_shots.txt: the shots end at frame " +
                    std::to_string(results.shots.back().last) + ", the video at frame " +
                    std::to_string(results.video.frame_count) +
                    "; the exports cover the listed frames only");
    }
    long long start = 0;
    // Called for the check alone, as start is not read again in this function. It waits until now
    // because a timecode can be judged only against the video's rate, and it comes before the
    // folder is made so that a bad one leaves nothing behind. A false result without
    // --start-timecode is passed over.
    if (!record_start(results, asked.settings, start)) {
        if (!asked.settings.start_timecode.empty()) {
            print_error("--start-timecode: '" + asked.settings.start_timecode +
                        "' is not a timecode at the video's rate");
            return usage_status;
        }
    }
    const std::string folder = asked.folder.empty() ? folder_of(asked.video) : asked.folder;
    if (!asked.folder.empty() && !output_folder(folder)) {
        return output_status;
    }
    const std::string stem = folder + "/" + results.name;
    bool written = true;
    // The text comes as a callable, so a format that was not asked for costs nothing to skip. As
    // in write_edl, the write comes first and the earlier outcome second.
    const auto write = [&](bool wanted, const std::string& suffix, const auto& text) {
        if (wanted) {
            written = write_text_file(stem + suffix, text()) && written;
        }
    };
    // For formats that are produced straight into a stream instead of being built as one string.
    // The callback reports false when an interruption has arrived by the time the producer
    // returns.
    const auto stream = [&](bool wanted, const std::string& suffix, const auto& produce) {
        if (wanted) {
            written = write_file_in_parts(stem + suffix,
                                          [&](std::ostream& out) {
                                              produce(out);
                                              return !interrupted();
                                          }) &&
                      written;
        }
    };
    write(asked.csv, ".csv", [&] { return csv_text(results); });
    stream(asked.json, ".json", [&](std::ostream& out) { write_json(out, results); });
    if (asked.edl) {
        written = write_edl(results, asked.settings, stem) && written;
    }
    if (asked.chapters) {
        // Without a WHAT, scenes are taken when there is a list and shots otherwise. The check
        // below can therefore throw only for an explicit "--chapters=scenes".
        const bool per_shot =
            asked.chapters_of == "shots" || (asked.chapters_of.empty() && !results.has_scenes);
        if (!per_shot) {
            require_scenes(results, "--chapters");
        }
        write(true, ".ffmetadata", [&] { return chapters_text(results, per_shot); });
    }
    // Stands before both WebVTT writes, so a missing scene list stops the run before either of
    // them is made.
    if (asked.vtt_scenes) {
        require_scenes(results, "--vtt");
    }
    write(asked.vtt_shots, ".vtt", [&] { return vtt_text(results, /*per_scene=*/false); });
    write(asked.vtt_scenes, "_scenes.vtt", [&] { return vtt_text(results, /*per_scene=*/true); });
    stream(asked.otio, ".otio",
           [&](std::ostream& out) { write_otio(out, results, asked.settings); });
    stream(asked.fcp_xml, ".xml",
           [&](std::ostream& out) { write_fcp_xml(out, results, asked.settings); });
    // The contact sheet and the split are not begun once an interruption has come. Leaving written
    // as it is does no harm, since main looks at the flag before it uses the status.
    if (asked.html && !interrupted()) {
        written = write_contact_sheet(results, folder) && written;
    }
    if (asked.split && !interrupted()) {
        if (asked.split_with.per_scene) {
            require_scenes(results, "--split");
        }
        written = split_video(results, folder, asked.split_with) && written;
    }
    return written ? 0 : output_status;
}

}  // namespace

int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    set_program_name("vseg-export");
    // Installed before any work starts, so that interrupted() can be relied on throughout run.
    catch_interruptions();
    // Declared outside both try blocks because the handlers at the end name the video in their
    // messages.
    request asked;
    try {
        bool done = false;
        asked = parse(argc, argv, done);
        if (done) {
            // The flush brings out a failed write, such as to a full disk, which would otherwise
            // go unnoticed; help that could not be printed ends with output_status.
            return std::cout.flush() ? 0 : output_status;
        }
    } catch (const usage_error& e) {
        print_error(e.what());
        std::cerr << "Try 'vseg-export --help'." << std::endl;
        return usage_status;
    }
    try {
        const int status = run(asked);
        // Comes before the return so that an interruption takes precedence over whatever status
        // run arrived at.
        if (interrupted()) {
            end_by_interruption();
        }
        return status;
    } catch (const results_error& e) {
        // Printed without the video's name, unlike the cases below: the message from
        // require_scenes already starts with the path of the result file.
        print_error(e.what());
        return results_status;
    } catch (const video_error& e) {
        print_error(asked.video + ": " + e.what());
        return video_status;
    } catch (const std::bad_alloc&) {
        // Has to be caught ahead of std::exception, its base class, to get its own wording. Both
        // handlers return nothing themselves and fall through to output_status at the end.
        print_error(asked.video + ": out of memory");
    } catch (const std::exception& e) {
        print_error(asked.video + ": " + e.what());
    }
    return output_status;
}

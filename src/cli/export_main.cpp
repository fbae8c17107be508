// vseg-export: a video's result files in the formats editors, players and scripts read.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "common/output_file.h"
#include "common/status_lines.h"
#include "export/formats.h"
#include "export/results.h"

namespace {

constexpr int usage_status = 1;
constexpr int results_status = 2;
constexpr int video_status = 3;
constexpr int output_status = 4;

const char usage_text[] =
    "Usage: vseg-export [options] VIDEO\n"
    "Writes the results of `vseg VIDEO` (VIDEO's _shots.txt and, when present, _scenes.txt) in\n"
    "other formats, taking the frame rate, frame count and size from VIDEO itself.\n"
    "\n"
    "Formats (at least one):\n"
    "  --csv                  NAME.csv: one record per shot (RFC 4180)\n"
    "  --json                 NAME.json: shots and scenes\n"
    "  --edl                  NAME.edl: CMX 3600 edit decision list, one event per shot\n"
    "  --chapters[=WHAT]      NAME.ffmetadata: FFmpeg chapters, one per scene (default when\n"
    "                         there is a scene list) or per shot (WHAT = scenes or shots)\n"
    "  --vtt[=WHAT]           NAME.vtt: WebVTT, one cue per shot (default) or per scene\n"
    "                         (NAME_scenes.vtt)\n"
    "  --otio                 NAME.otio: OpenTimelineIO timeline of the shots\n"
    "  --html                 NAME.html and NAME_thumbnails/: a contact sheet of the shots\n"
    "  --split[=WHAT]         NAME-shot-0001.EXT ...: the video cut into its shots (default)\n"
    "                         or scenes (NAME-scene-0001.EXT) with ffmpeg, re-encoded and\n"
    "                         frame-exact\n"
    "  --all                  every format above\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR       write into DIR (made when missing); default: beside VIDEO\n"
    "  --split-copy           split by stream copy: fast, but each piece starts at the key\n"
    "                         frame nearest its first frame, so pieces are not frame-exact\n"
    "  --transition-frames N  length of dissolves and wipes in the EDL and OTIO timelines\n"
    "                         (the result files do not record it); default: one second\n"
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
    "  vseg-export --split=scenes -o scenes clip.mp4\n";

struct request {
    bool csv = false;
    bool json = false;
    bool edl = false;
    bool chapters = false;
    bool vtt = false;
    bool otio = false;
    bool html = false;
    bool split = false;
    std::string chapters_of;  // "" (scenes when there is a scene list), "scenes" or "shots"
    std::string vtt_of = "shots";
    std::string split_of = "shots";
    bool split_copy = false;
    std::string folder;
    export_settings settings;
    std::string video;
};

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

request parse(int argc, char** argv, bool& done) {
    enum : int { csv = 256, json, edl, chapters, vtt, otio, html, split, all, split_copy,
                 transition_frames, version };
    const option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"csv", no_argument, nullptr, csv},
        {"json", no_argument, nullptr, json},
        {"edl", no_argument, nullptr, edl},
        {"chapters", optional_argument, nullptr, chapters},
        {"vtt", optional_argument, nullptr, vtt},
        {"otio", no_argument, nullptr, otio},
        {"html", no_argument, nullptr, html},
        {"split", optional_argument, nullptr, split},
        {"all", no_argument, nullptr, all},
        {"split-copy", no_argument, nullptr, split_copy},
        {"transition-frames", required_argument, nullptr, transition_frames},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version},
        {nullptr, 0, nullptr, 0},
    };
    request asked;
    done = false;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "+:o:h", options, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'o': asked.folder = optarg; break;
            case csv: asked.csv = true; break;
            case json: asked.json = true; break;
            case edl: asked.edl = true; break;
            case chapters:
                asked.chapters = true;
                asked.chapters_of = what_of("chapters", optarg, "");
                break;
            case vtt:
                asked.vtt = true;
                asked.vtt_of = what_of("vtt", optarg, "shots");
                break;
            case otio: asked.otio = true; break;
            case html: asked.html = true; break;
            case split:
                asked.split = true;
                asked.split_of = what_of("split", optarg, "shots");
                break;
            case all:
                asked.csv = asked.json = asked.edl = asked.chapters = asked.vtt = asked.otio =
                    asked.html = asked.split = true;
                break;
            case split_copy: asked.split_copy = true; break;
            case transition_frames: {
                char* end = nullptr;
                const long frames = std::strtol(optarg, &end, 10);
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
    if (optind == argc) {
        throw usage_error("no video given");
    }
    if (argc - optind > 1) {
        throw usage_error(std::string("one video at a time: '") + argv[optind + 1] +
                          "' is one too many");
    }
    asked.video = argv[optind];
    if (!(asked.csv || asked.json || asked.edl || asked.chapters || asked.vtt || asked.otio ||
          asked.html || asked.split)) {
        throw usage_error("no format asked for (--csv, --json, --edl, --chapters, --vtt, "
                          "--otio, --html, --split or --all)");
    }
    return asked;
}

// The folder of the video path, "." for a bare name.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void require_scenes(const export_results& results, const char* what) {
    if (!results.has_scenes) {
        throw results_error(results.scenes_path + ": No such file or directory"
                            " (needed for " + what + "=scenes; run vseg without --shots)");
    }
}

int run(const request& asked) {
    const export_results results = read_results(asked.video);
    const std::string folder = asked.folder.empty() ? folder_of(asked.video) : asked.folder;
    if (!asked.folder.empty() && !make_folder(folder, /*parents=*/true)) {
        return output_status;
    }
    const std::string stem = folder + "/" + results.name;
    bool written = true;
    const auto write = [&](bool wanted, const std::string& suffix, const auto& text) {
        if (wanted) {
            written = write_text_file(stem + suffix, text()) && written;
        }
    };
    write(asked.csv, ".csv", [&] { return csv_text(results); });
    write(asked.json, ".json", [&] { return json_text(results); });
    write(asked.edl, ".edl", [&] { return edl_text(results, asked.settings); });
    if (asked.chapters) {
        const bool per_shot = asked.chapters_of == "shots" ||
                              (asked.chapters_of.empty() && !results.has_scenes);
        if (!per_shot) {
            require_scenes(results, "--chapters");
        }
        write(true, ".ffmetadata", [&] { return chapters_text(results, per_shot); });
    }
    if (asked.vtt) {
        const bool per_scene = asked.vtt_of == "scenes";
        if (per_scene) {
            require_scenes(results, "--vtt");
        }
        write(true, per_scene ? "_scenes.vtt" : ".vtt",
              [&] { return vtt_text(results, per_scene); });
    }
    write(asked.otio, ".otio", [&] { return otio_text(results, asked.settings); });
    if (asked.html) {
        written = write_contact_sheet(results, folder) && written;
    }
    if (asked.split) {
        const bool per_scene = asked.split_of == "scenes";
        if (per_scene) {
            require_scenes(results, "--split");
        }
        written = split_video(results, folder, per_scene, asked.split_copy) && written;
    }
    return written ? 0 : output_status;
}

}  // namespace

int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    set_program_name("vseg-export");
    request asked;
    try {
        bool done = false;
        asked = parse(argc, argv, done);
        if (done) {
            return std::cout.flush() ? 0 : output_status;
        }
    } catch (const usage_error& e) {
        print_error(e.what());
        std::cerr << "Try 'vseg-export --help'." << std::endl;
        return usage_status;
    }
    try {
        return run(asked);
    } catch (const results_error& e) {
        print_error(e.what());
        return results_status;
    } catch (const video_error& e) {
        print_error(asked.video + ": " + e.what());
        return video_status;
    } catch (const std::bad_alloc&) {
        print_error(asked.video + ": out of memory");
    } catch (const std::exception& e) {
        print_error(asked.video + ": " + e.what());
    }
    return output_status;
}

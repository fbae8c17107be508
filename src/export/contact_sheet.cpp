// The contact sheet: self-contained HTML pages of the shots, grouped by scene, with three
// keyframe thumbnails per shot that are made here from the video, so the sheet needs neither
// vseg's keyframe images nor anything from the network. A long list takes several pages, so that
// a browser lays out a few hundred cards at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/console.h"
#include "common/output_file.h"
#include "export/formats.h"
#include "export/interruption.h"
#include "export/markup.h"
#include "export/temporary_folder.h"
#include "export/timecode.h"

namespace {

constexpr int thumbnail_width = 240;  // pixels; narrower videos keep their own width

// Light and dark colours, cards in a grid that wraps to one column on a phone.
const char style_sheet[] = R"(:root{color-scheme:light dark;--bg:#f3f4f6;--card:#fff;--fg:#111827;
--muted:#4b5563;--line:#d1d5db;--chip:#e5e7eb}
@media (prefers-color-scheme:dark){:root{--bg:#111827;--card:#1f2937;--fg:#f9fafb;
--muted:#9ca3af;--line:#374151;--chip:#374151}}
*{box-sizing:border-box}
body{margin:0;padding:1rem;background:var(--bg);color:var(--fg);
font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif}
h1{font-size:1.5rem;margin:0 0 .5rem;overflow-wrap:anywhere}
dl{margin:0}dd{margin:0}dt{color:var(--muted)}
.facts{display:flex;flex-wrap:wrap;gap:.2rem 1.25rem;margin-bottom:1rem}
.facts div{display:flex;gap:.35rem}
nav{display:flex;flex-wrap:wrap;gap:.4rem;margin-bottom:1.25rem}
nav a{padding:.15rem .55rem;border-radius:999px;background:var(--chip);color:inherit;
text-decoration:none;font-size:.85rem}
section{margin-bottom:1.75rem}
h2{font-size:1.1rem;margin:0 0 .6rem;padding-bottom:.3rem;border-bottom:1px solid var(--line)}
h2 small{display:inline-block;font-weight:normal;font-size:.85rem;color:var(--muted)}
.shots{display:grid;gap:.75rem;grid-template-columns:repeat(auto-fill,minmax(min(100%,20rem),1fr))}
article{background:var(--card);border:1px solid var(--line);border-radius:6px;overflow:hidden}
.frames{display:grid;grid-template-columns:repeat(3,1fr);gap:2px;background:#000}
.frames img{display:block;width:100%;max-width:100%;height:auto}
.missing{display:flex;align-items:center;justify-content:center;color:#9ca3af;font-size:.75rem}
.info{padding:.45rem .65rem .6rem}
h3{font-size:1rem;margin:0 0 .25rem}
.info dl{display:grid;grid-template-columns:auto 1fr;gap:0 .6rem;font-size:.875rem}
.ends{font-size:.8rem;padding:0 .5rem;border-radius:999px;background:var(--chip)}
.ends-dissolve{background:#fde68a;color:#111827}.ends-wipe{background:#bfdbfe;color:#111827}
.frames a{display:block;cursor:zoom-in}
.index{font-size:.85rem;border-collapse:collapse;margin-bottom:1.25rem}
.index td,.index th{padding:.1rem .6rem .1rem 0;text-align:left}
.pages a[aria-current]{background:var(--fg);color:var(--bg)})";

// Text for an element's content or a quoted attribute value.
std::string html_text(const std::string& text) { return escape_markup(valid_text(text), true); }

std::string thumbnail_name(int shot_number, int keyframe_index) {
    char name[48];
    std::snprintf(name, sizeof name, "shot%04d_%d.jpg", shot_number, keyframe_index);
    return name;
}

// "2.400 s": a length of whole frames in seconds.
std::string seconds_text(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f&nbsp;s", seconds);
    return text;
}

// The page of the shots from shot index page * shots_per_page on: `<name>.html` first.
std::string page_name(const std::string& name, std::size_t page) {
    return name + (page == 0 ? "" : "-" + std::to_string(page + 1)) + ".html";
}

std::size_t page_of_shot(int shot_number) {
    return static_cast<std::size_t>(shot_number - 1) / shots_per_page;
}

// "25", "29.97", "23.976": the rate with no more decimals than it has.
std::string rate_text(const frame_rate& rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", rate.value());
    std::string shown = text;
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

cv::Size thumbnail_size(int width, int height) {
    if (width <= thumbnail_width || width <= 0 || height <= 0) {
        return {std::max(width, 1), std::max(height, 1)};
    }
    const int scaled =
        static_cast<int>(std::lround(static_cast<double>(height) * thumbnail_width / width));
    return {thumbnail_width, std::max(scaled, 1)};
}

struct thumbnail {
    bool made = false;
    cv::Size size;
};

using shot_thumbnails = std::array<thumbnail, keyframes_per_shot>;

// Reads every keyframe in one forward pass of one reader and writes its thumbnail. A keyframe
// with no frame at its position gets none; false when a thumbnail could not be written.
bool make_thumbnails(const export_results& results,
                     const std::string& folder,
                     std::vector<shot_thumbnails>& made) {
    struct wanted {
        int position;  // 0-based stream position
        int shot;      // index into results.shots
        int keyframe;  // 0..2
    };
    std::vector<wanted> order;
    for (std::size_t s = 0; s < results.shots.size(); ++s) {
        for (int k = 0; k < keyframes_per_shot; ++k) {
            // Frame numbers count from 1, stream positions from 0.
            order.push_back({results.shots[s].keyframes[k] - 1, static_cast<int>(s), k});
        }
    }
    // The reader decodes forward: reading in position order never goes back.
    std::stable_sort(order.begin(), order.end(),
                     [](const wanted& a, const wanted& b) { return a.position < b.position; });

    made.assign(results.shots.size(), shot_thumbnails{});
    std::vector<int> positions;
    for (const wanted& w : order) {
        positions.push_back(w.position);
    }
    bool written = true;
    int read_position = -1;
    cv::Mat small;
    progress_stage progress("thumbnails", static_cast<long long>(order.size()), "keyframes");
    const bool opened = read_exact_frames(
        results.video_path, results.video, positions, [&](std::size_t i, const cv::Mat& frame) {
            if (interrupted()) {
                return false;
            }
            progress.advance();
            const wanted& w = order[i];
            if (w.position != read_position) {
                read_position = w.position;
                small.release();
                if (!frame.empty()) {
                    const cv::Size size = thumbnail_size(frame.cols, frame.rows);
                    if (size == frame.size()) {
                        small = frame.clone();
                    } else {
                        cv::resize(frame, small, size, 0, 0, cv::INTER_AREA);
                    }
                }
            }
            if (small.empty()) {
                return true;
            }
            const std::string image =
                folder + "/" + thumbnail_name(results.shots[w.shot].number, w.keyframe + 1);
            std::string cause;
            if (!write_image(image, small, cause)) {
                if (written) {
                    report_image_failure(image, cause);  // once: the others fail alike
                }
                written = false;
                return true;
            }
            made[w.shot][w.keyframe] = {true, small.size()};
            return true;
        });
    if (!opened) {
        print_error(results.video_path + ": not a video the decoder can open");
        return false;
    }
    return written && !interrupted();
}

std::string range_text(int first, int last, const video_facts& video) {
    return "frames " + std::to_string(first) + "&ndash;" + std::to_string(last) + " &middot; " +
           clock_time(first - 1, video) + "&ndash;" + clock_time(last, video);
}

// The video as the page links to it: relative to the page's folder when that can be said.
std::string video_url(const export_results& results, const std::string& folder) {
    std::error_code error;
    const std::filesystem::path relative =
        std::filesystem::relative(std::filesystem::absolute(results.video_path, error),
                                  std::filesystem::absolute(folder, error), error);
    if (!error && !relative.empty()) {
        return percent_encoded(relative.string(), true);
    }
    return "file://" +
           percent_encoded(std::filesystem::absolute(results.video_path, error).string(), true);
}

void add_shot(std::string& page,
              const export_results& results,
              const shot_entry& shot,
              const shot_thumbnails& thumbnails,
              const std::string& folder_url,
              const std::string& play_url) {
    const video_facts& video = results.video;
    const std::string number = std::to_string(shot.number);
    const std::string ends = transition_name(shot.ends_with);
    page += "<article id=\"shot-" + number + "\" data-shot=\"" + number + "\" data-first=\"" +
            std::to_string(shot.first) + "\" data-last=\"" + std::to_string(shot.last) +
            "\" data-ends-with=\"" + ends + "\">\n<div class=\"frames\">";
    const cv::Size expected = thumbnail_size(video.width, video.height);
    for (int k = 0; k < keyframes_per_shot; ++k) {
        const std::string frame = std::to_string(shot.keyframes[k]);
        const std::string label =
            "Shot " + number + ", keyframe " + std::to_string(k + 1) + ", frame " + frame;
        if (thumbnails[k].made) {
            const std::string source = folder_url + "/" + thumbnail_name(shot.number, k + 1);
            // A click shows the thumbnail by itself, larger than in its card.
            page += "<a href=\"" + source + "\"><img src=\"" + source +
                    "\" loading=\"lazy\" decoding=\"async\" width=\"" +
                    std::to_string(thumbnails[k].size.width) + "\" height=\"" +
                    std::to_string(thumbnails[k].size.height) + "\" alt=\"" + label +
                    "\" title=\"frame " + frame + "\"></a>";
        } else {
            page +=
                "<div class=\"missing\" style=\"aspect-ratio:" + std::to_string(expected.width) +
                "/" + std::to_string(expected.height) + "\" title=\"" + label + "\">no frame " +
                frame + "</div>";
        }
    }
    const long long frames = shot.last - shot.first + 1;
    const double start = video.seconds_at(shot.first - 1);
    page += "</div>\n<div class=\"info\">\n<h3>Shot " + number + "</h3>\n<dl>\n";
    page += "<dt>Time</dt><dd>" + clock_time(shot.first - 1, video) + "&ndash;" +
            clock_time(shot.last, video) + "</dd>\n";
    page += "<dt>Timecode</dt><dd>" + smpte_timecode(shot.first - 1, video.rate) + "</dd>\n";
    page += "<dt>Frames</dt><dd>" + std::to_string(shot.first) + "&ndash;" +
            std::to_string(shot.last) + "</dd>\n";
    page += "<dt>Length</dt><dd>" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
            ", " + seconds_text(video.seconds_at(shot.last) - start) + "</dd>\n";
    page +=
        "<dt>Ends with</dt><dd><span class=\"ends ends-" + ends + "\">" + ends + "</span></dd>\n";
    page += "<dt>Play</dt><dd><a class=\"play\" href=\"" + play_url +
            "#t=" + decimal_seconds(start) + "\">from " + clock_time(shot.first - 1, video) +
            "</a></dd>\n</dl>\n</div>\n</article>\n";
}

std::string page_text(const export_results& results,
                      const std::vector<shot_thumbnails>& thumbnails,
                      const std::string& folder,
                      std::size_t page_index,
                      std::size_t page_count) {
    const video_facts& video = results.video;
    const int frame_count = video.frame_count;
    const std::string name = html_text(results.name);
    const std::string file_name = file_name_of(results.video_path);
    const std::string folder_url = percent_encoded(results.name + "_thumbnails", false);
    const std::string play_url = html_text(video_url(results, folder));
    const auto page_url = [&](std::size_t p) {
        return percent_encoded(page_name(results.name, p), false);
    };

    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>" +
        name + " &ndash; shots" +
        (page_count > 1 ? " (page " + std::to_string(page_index + 1) + " of " +
                              std::to_string(page_count) + ")"
                        : "") +
        "</title>\n<style>\n" + style_sheet + "\n</style>\n</head>\n<body>\n<header>\n<h1>" + name +
        "</h1>\n<dl class=\"facts\">\n";
    const auto fact = [&page](const char* term, const std::string& value) {
        page += std::string("<div><dt>") + term + "</dt><dd>" + value + "</dd></div>\n";
    };
    fact("File", html_text(file_name));
    fact("Frame rate", rate_text(video.rate) + " fps");
    fact("Frames", std::to_string(frame_count));
    fact("Duration",
         clock_time(frame_count, video) + " (" + seconds_text(video.seconds_at(frame_count)) + ")");
    if (video.width > 0 && video.height > 0) {
        fact("Size", std::to_string(video.width) + "&times;" + std::to_string(video.height));
    }
    fact("Shots", std::to_string(results.shots.size()));
    if (results.has_scenes) {
        fact("Scenes", std::to_string(results.scenes.size()));
    }
    page += "</dl>\n";
    if (page_count > 1) {
        page += "<nav class=\"pages\" aria-label=\"Pages\">";
        for (std::size_t p = 0; p < page_count; ++p) {
            const std::size_t first = p * shots_per_page + 1;
            const std::size_t last = std::min(results.shots.size(), (p + 1) * shots_per_page);
            page += "<a href=\"" + page_url(p) + "\"" +
                    (p == page_index ? " aria-current=\"page\"" : "") + " title=\"shots " +
                    std::to_string(first) + "&ndash;" + std::to_string(last) + "\">" +
                    std::to_string(p + 1) + "</a>";
        }
        page += "</nav>\n";
    }
    if (results.has_scenes && results.scenes.size() > 1) {
        // The index of every scene, on whichever page it starts.
        page +=
            "<table class=\"index\">\n<tr><th>Scene</th><th>Start</th><th>End</th>"
            "<th>Shots</th></tr>\n";
        for (const scene_entry& scene : results.scenes) {
            const std::string number = std::to_string(scene.number);
            const std::size_t on_page = page_of_shot(scene.first_shot);
            page += "<tr><td><a href=\"" + (on_page == page_index ? "" : page_url(on_page)) +
                    "#scene-" + number + "\">Scene " + number + "</a></td><td>" +
                    clock_time(scene.first - 1, video) + "</td><td>" +
                    clock_time(scene.last, video) + "</td><td>" + std::to_string(scene.first_shot) +
                    "&ndash;" + std::to_string(scene.last_shot) + "</td></tr>\n";
        }
        page += "</table>\n";
    }
    page += "</header>\n<main>\n";

    const int page_first = static_cast<int>(page_index * shots_per_page) + 1;
    const int page_last =
        static_cast<int>(std::min(results.shots.size(), (page_index + 1) * shots_per_page));
    const auto add_section = [&](const std::string& id, const std::string& scene,
                                 const std::string& heading, int first_shot, int last_shot) {
        page += "<section id=\"" + id + "\" data-scene=\"" + scene + "\">\n<h2>" + heading +
                "</h2>\n<div class=\"shots\">\n";
        for (int s = std::max(first_shot, page_first); s <= std::min(last_shot, page_last); ++s) {
            add_shot(page, results, results.shots[s - 1], thumbnails[s - 1], folder_url, play_url);
        }
        page += "</div>\n</section>\n";
    };
    if (results.has_scenes) {
        for (const scene_entry& scene : results.scenes) {
            if (scene.last_shot < page_first || scene.first_shot > page_last) {
                continue;
            }
            const std::string number = std::to_string(scene.number);
            const int shots = scene.last_shot - scene.first_shot + 1;
            add_section(scene.first_shot >= page_first ? "scene-" + number
                                                       : "scene-" + number + "-continued",
                        number,
                        "Scene " + number + (scene.first_shot < page_first ? " (continued)" : "") +
                            " <small>" + std::to_string(shots) + (shots == 1 ? " shot" : " shots") +
                            " &middot; " + range_text(scene.first, scene.last, video) + "</small>",
                        scene.first_shot, scene.last_shot);
        }
    } else if (!results.shots.empty()) {
        add_section("all-shots", "all",
                    "All shots <small>" +
                        range_text(results.shots.front().first, results.shots.back().last, video) +
                        "</small>",
                    1, static_cast<int>(results.shots.size()));
    }
    page += "</main>\n</body>\n</html>\n";
    return page;
}

// Puts the made folder where the thumbnails go, as a whole: an earlier run's folder is swapped
// out in one step and goes with the temporary.
bool put_in_place(temporary_folder& made, const std::string& target) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
        if (rename(made.path().c_str(), target.c_str()) != 0) {
            print_error("cannot create folder " + target + ": " + std::strerror(errno));
            return false;
        }
        made.release();
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        print_error("cannot create folder " + target + ": " + std::strerror(EEXIST));
        return false;
    }
    if (renameat2(AT_FDCWD, made.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        print_error("cannot replace folder " + target + ": " + std::strerror(errno));
        return false;
    }
    return true;  // the temporary now holds the earlier folder
}

}  // namespace

bool write_contact_sheet(const export_results& results, const std::string& folder) {
    const std::string target = folder + "/" + results.name + "_thumbnails";
    std::vector<shot_thumbnails> thumbnails(results.shots.size());
    temporary_folder made(folder);
    bool written = made.made();
    if (!written) {
        print_error("cannot create folder " + target + ": " + std::strerror(made.error()));
    } else {
        // The folder ends as one that mkdir would have made.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(made.path().c_str(), 0777 & ~mask);
        written = make_thumbnails(results, made.path(), thumbnails);
        if (interrupted()) {
            return false;
        }
        if (!put_in_place(made, target)) {
            // Without the folder in place the pages must not show its images.
            written = false;
            thumbnails.assign(results.shots.size(), shot_thumbnails{});
        }
    }
    const std::size_t pages =
        std::max<std::size_t>(1, (results.shots.size() + shots_per_page - 1) / shots_per_page);
    for (std::size_t p = 0; p < pages; ++p) {
        written = write_text_file(folder + "/" + page_name(results.name, p),
                                  page_text(results, thumbnails, folder, p, pages)) &&
                  written;
    }
    // Later pages of an earlier, longer sheet.
    for (std::size_t p = pages;; ++p) {
        const std::string stale = folder + "/" + page_name(results.name, p);
        if (unlink(stale.c_str()) != 0) {
            break;
        }
    }
    return written;
}

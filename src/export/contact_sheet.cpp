// The contact sheet: one self-contained HTML page of the shots, grouped by scene, with three
// keyframe thumbnails per shot that are made here from the video, so the sheet needs neither
// vseg's keyframe images nor anything from the network.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/progress.h"
#include "common/status_lines.h"
#include "export/formats.h"
#include "export/markup.h"
#include "export/timecode.h"
#include "video/frame_reader.h"

namespace {

constexpr int thumbnail_width = 240;  // pixels; narrower videos keep their own width
// Sets the length of each `shot_thumbnails` array and how many entries of a shot's `keyframes` are
// read. The `.frames` rule in the style sheet lays out three columns on its own, so a change here
// needs one there too.
constexpr int keyframes_per_shot = 3;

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
.ends-dissolve{background:#fde68a;color:#111827}.ends-wipe{background:#bfdbfe;color:#111827})";

// Text as UTF-8 that a page may hold: bytes that are not UTF-8 (a file name is any bytes) and
// control characters become U+FFFD, which HTML would otherwise refuse or garble.
std::string valid_text(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string valid;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            // Tab and line feed are the control characters that stay; a carriage return is
            // replaced like the rest.
            const bool control = (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
            valid += control ? std::string(replacement) : std::string(1, text[i]);
            ++i;
            continue;
        }
        // The lead byte tells how long the sequence is. 0 marks a byte that cannot start one: a
        // stray continuation byte (0x80 to 0xBF), 0xC0 and 0xC1, which could only start overlong
        // forms, and anything from 0xF5 up.
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        // The length is checked against the end of the text first, so the loop below never reads
        // past it when a name ends in the middle of a character.
        bool good = length > 0 && i + length <= text.size();
        // Keeps the payload bits of the lead byte; each continuation byte then adds six more. The
        // bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is "é".
        unsigned long code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; good && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either, and C1
        // controls are controls too.
        good = good && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
               !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF &&
               !(code >= 0x80 && code < 0xA0);
        if (good) {
            valid.append(text, i, length);
            i += length;
        } else {
            valid += replacement;
            // Steps over one byte only, so a good character right after a broken one survives: C3
            // 41 becomes U+FFFD and then "A". A character cut short after two bytes therefore
            // gives two replacements.
            ++i;
        }
    }
    return valid;
}

// Text for an element's content or a quoted attribute value.
std::string html_text(const std::string& text) { return escape_markup(valid_text(text), true); }

// `make_thumbnails` names the files with this and `add_shot` the image links, so the two agree
// only while both call it the same way, with a keyframe index from 1. Shot 7 has "shot0007_1.jpg"
// to "shot0007_3.jpg"; numbers past 9999 simply grow wider.
std::string thumbnail_name(int shot_number, int keyframe_index) {
    char name[48];
    std::snprintf(name, sizeof name, "shot%04d_%d.jpg", shot_number, keyframe_index);
    return name;
}

// "2.400 s": a length of whole frames in seconds.
std::string seconds_text(long long frames, const frame_rate& rate) {
    // The result holds an entity, so it is markup already and goes into the page without
    // `html_text`.
    char text[48];
    std::snprintf(text, sizeof text, "%.3f&nbsp;s", seconds_at(frames, rate));
    return text;
}

// "25", "29.97", "23.976": the rate with no more decimals than it has.
std::string rate_text(const frame_rate& rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", rate.value());
    std::string shown = text;
    // The three decimals guarantee a point, which stops this loop before it reaches zeros of the
    // whole part: 30 goes from "30.000" to "30." and then to "30", while 30000/1001 goes from
    // "29.970" to "29.97".
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

// Scales down to `thumbnail_width` and keeps the aspect ratio, never scaling up: 1920x1080 becomes
// 240x135, and 200x150 stays as it is. Both sides are at least 1, since a very flat video would
// otherwise round to a height of 0, which `cv::resize` refuses; a size of 0x0 gives 1x1.
cv::Size thumbnail_size(int width, int height) {
    if (width <= thumbnail_width || width <= 0 || height <= 0) {
        return {std::max(width, 1), std::max(height, 1)};
    }
    const int scaled =
        static_cast<int>(std::lround(static_cast<double>(height) * thumbnail_width / width));
    return {thumbnail_width, std::max(scaled, 1)};
}

// What the page needs to know of one keyframe image: whether its file was written, and its size in
// pixels for the `img` tag. The size means nothing while `made` is false.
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
    // One entry per keyframe of every shot. Each carries its shot and keyframe index because
    // sorting by position separates it from its place in the list.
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

    // Done before the video is opened, so that an early return still leaves one entry per shot for
    // `page_text` to index.
    made.assign(results.shots.size(), shot_thumbnails{});
    // The reader works from the video's timeline, so every thumbnail is the frame a sequential
    // decode gives at its position, also after a gap in the time stamps.
    const video_source video(results.video_path);
    frame_reader reader(video);
    if (!reader.is_opened()) {
        print_error(results.video_path + ": not a video the decoder can open");
        return false;
    }
    bool written = true;
    // No entry that gets as far as the comparison below has this position, so the first one always
    // reads.
    int read_position = -1;
    cv::Mat small;
    progress_stage progress("thumbnails", static_cast<long long>(order.size()), "keyframes");
    for (const wanted& w : order) {
        // Counts the entry before any `continue`, so skipped keyframes still bring the progress to
        // its total.
        progress.advance();
        // A keyframe number of 0 or less names no frame; its slot stays unmade and the page shows
        // a placeholder.
        if (w.position < 0) {
            continue;
        }
        // Keyframes that share a frame are neighbours after the sort and share one decode: if all
        // three of a shot are frame 50, position 49 is read once and `small` is written to three
        // files.
        if (w.position != read_position) {
            // Set before the read, so a position that fails is not tried again for the next
            // keyframe that shares it.
            read_position = w.position;
            cv::Mat frame;
            // Without this, a failed read would leave the previous frame's picture in `small`, and
            // it would be saved under this keyframe's name.
            small.release();
            if (reader.read_at(w.position, frame) && !frame.empty()) {
                const cv::Size size = thumbnail_size(frame.cols, frame.rows);
                if (size == frame.size()) {
                    small = frame;
                } else {
                    // Area interpolation averages the source pixels under each target pixel, which
                    // avoids moiré when shrinking, and shrinking is the only case that comes here.
                    cv::resize(frame, small, size, 0, 0, cv::INTER_AREA);
                }
            }
        }
        if (small.empty()) {
            continue;
        }
        const std::string image =
            folder + "/" + thumbnail_name(results.shots[w.shot].number, w.keyframe + 1);
        std::string cause;
        if (!write_image(image, small, cause)) {
            if (written) {
                report_image_failure(image, cause);  // once: the others fail alike
            }
            written = false;
            continue;
        }
        // Reached only once the file is written, so the page links no image that failed.
        made[w.shot][w.keyframe] = {true, small.size()};
    }
    return written;
}

// Both frame numbers are included, and the second time is the end of the last frame, not its
// start. At 25 fps, frames 26 to 50 run from position 25 to position 50, which is from 1 s to 2 s.
// The result is markup.
std::string range_text(int first, int last, const frame_rate& rate) {
    return "frames " + std::to_string(first) + "&ndash;" + std::to_string(last) + " &middot; " +
           clock_time(first - 1, rate) + "&ndash;" + clock_time(last, rate);
}

// Appends one shot's card to `page`. `thumbnails` has to be the entry for this same shot, and
// `folder_url` has to be percent-encoded already, as it goes into the image links unchanged.
void add_shot(std::string& page,
              const export_results& results,
              const shot_entry& shot,
              const shot_thumbnails& thumbnails,
              const std::string& folder_url) {
    const frame_rate& rate = results.video.rate;
    const std::string number = std::to_string(shot.number);
    // Serves as the visible text, the data attribute and the end of a class name, which the style
    // sheet colours for `ends-dissolve` and `ends-wipe`.
    const std::string ends = transition_name(shot.ends_with);
    page += "<article id=\"shot-" + number + "\" data-shot=\"" + number + "\" data-first=\"" +
            std::to_string(shot.first) + "\" data-last=\"" + std::to_string(shot.last) +
            "\" data-ends-with=\"" + ends + "\">\n<div class=\"frames\">";
    // Gives a placeholder the shape its image would have had, so the row keeps its height. It
    // comes from the listed video size, as there is no decoded frame to measure.
    const cv::Size expected = thumbnail_size(results.video.width, results.video.height);
    for (int k = 0; k < keyframes_per_shot; ++k) {
        const std::string frame = std::to_string(shot.keyframes[k]);
        const std::string label =
            "Shot " + number + ", keyframe " + std::to_string(k + 1) + ", frame " + frame;
        if (thumbnails[k].made) {
            page += "<img src=\"" + folder_url + "/" + thumbnail_name(shot.number, k + 1) +
                    "\" width=\"" + std::to_string(thumbnails[k].size.width) + "\" height=\"" +
                    std::to_string(thumbnails[k].size.height) + "\" alt=\"" + label +
                    "\" title=\"frame " + frame + "\">";
        } else {
            page +=
                "<div class=\"missing\" style=\"aspect-ratio:" + std::to_string(expected.width) +
                "/" + std::to_string(expected.height) + "\" title=\"" + label + "\">no frame " +
                frame + "</div>";
        }
    }
    // Both ends are included, hence the 1: frames 26 to 50 are 25 frames.
    const long long frames = shot.last - shot.first + 1;
    page += "</div>\n<div class=\"info\">\n<h3>Shot " + number + "</h3>\n<dl>\n";
    page += "<dt>Time</dt><dd>" + clock_time(shot.first - 1, rate) + "&ndash;" +
            clock_time(shot.last, rate) + "</dd>\n";
    page += "<dt>Frames</dt><dd>" + std::to_string(shot.first) + "&ndash;" +
            std::to_string(shot.last) + "</dd>\n";
    page += "<dt>Length</dt><dd>" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
            ", " + seconds_text(frames, rate) + "</dd>\n";
    page += "<dt>Ends with</dt><dd><span class=\"ends ends-" + ends + "\">" + ends +
            "</span></dd>\n</dl>\n</div>\n</article>\n";
}

std::string page_text(const export_results& results,
                      const std::vector<shot_thumbnails>& thumbnails) {
    const frame_rate& rate = results.video.rate;
    const int frame_count = results.video.frame_count;
    // Escaped once here for both the title and the heading. The folder link below starts from the
    // raw name instead, since escaping first would change the file name it points to.
    const std::string name = html_text(results.name);
    const std::string file_name = file_name_of(results.video_path);
    // Relative to the page, which lies beside the thumbnail folder. The suffix has to match the
    // one in `write_contact_sheet`, or every image link breaks.
    const std::string folder_url = percent_encoded(results.name + "_thumbnails", false);

    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>" +
        name + " &ndash; shots</title>\n<style>\n" + style_sheet +
        "\n</style>\n</head>\n<body>\n<header>\n<h1>" + name + "</h1>\n<dl class=\"facts\">\n";
    // Inserts the value as markup, so that entities such as `&times;` work; text from outside,
    // like the file name, has to pass through `html_text` first.
    const auto fact = [&page](const char* term, const std::string& value) {
        page += std::string("<div><dt>") + term + "</dt><dd>" + value + "</dd></div>\n";
    };
    fact("File", html_text(file_name));
    fact("Frame rate", rate_text(rate) + " fps");
    fact("Frames", std::to_string(frame_count));
    fact("Duration", clock_time(frame_count, rate) + " (" + seconds_text(frame_count, rate) + ")");
    // An unknown size is left out rather than shown as 0.
    if (results.video.width > 0 && results.video.height > 0) {
        fact("Size", std::to_string(results.video.width) + "&times;" +
                         std::to_string(results.video.height));
    }
    fact("Shots", std::to_string(results.shots.size()));
    if (results.has_scenes) {
        fact("Scenes", std::to_string(results.scenes.size()));
    }
    page += "</dl>\n";
    // A single scene needs no navigation. The links rely on the "scene-N" ids given to the
    // sections below.
    if (results.has_scenes && results.scenes.size() > 1) {
        page += "<nav>";
        for (const scene_entry& scene : results.scenes) {
            const std::string number = std::to_string(scene.number);
            page += "<a href=\"#scene-" + number + "\">Scene " + number + "</a>";
        }
        page += "</nav>\n";
    }
    page += "</header>\n<main>\n";

    // Takes shot numbers from 1, both included, and uses them as places in the list: shot s is
    // `results.shots[s - 1]`, with its thumbnails at the same index. Nothing here checks the
    // range, so a scene's shots must lie within the list. An empty range gives a section without
    // cards.
    const auto add_section = [&](const std::string& id, const std::string& scene,
                                 const std::string& heading, int first_shot, int last_shot) {
        page += "<section id=\"" + id + "\" data-scene=\"" + scene + "\">\n<h2>" + heading +
                "</h2>\n<div class=\"shots\">\n";
        for (int s = first_shot; s <= last_shot; ++s) {
            add_shot(page, results, results.shots[s - 1], thumbnails[s - 1], folder_url);
        }
        page += "</div>\n</section>\n";
    };
    if (results.has_scenes) {
        for (const scene_entry& scene : results.scenes) {
            const std::string number = std::to_string(scene.number);
            const int shots = scene.last_shot - scene.first_shot + 1;
            add_section("scene-" + number, number,
                        "Scene " + number + " <small>" + std::to_string(shots) +
                            (shots == 1 ? " shot" : " shots") + " &middot; " +
                            range_text(scene.first, scene.last, rate) + "</small>",
                        scene.first_shot, scene.last_shot);
        }
    } else if (!results.shots.empty()) {
        // Without scenes all shots share one section. It is left out for an empty list, which has
        // no first or last shot to take the range from.
        add_section("all-shots", "all",
                    "All shots <small>" +
                        range_text(results.shots.front().first, results.shots.back().last, rate) +
                        "</small>",
                    1, static_cast<int>(results.shots.size()));
    }
    page += "</main>\n</body>\n</html>\n";
    return page;
}

}  // namespace

// Makes the thumbnails first, because the page records which of them exist and how large they are.
// A failure there does not stop the page, but the result is true only when both the images and the
// page were written.
bool write_contact_sheet(const export_results& results, const std::string& folder) {
    const std::string thumbnails_folder = folder + "/" + results.name + "_thumbnails";
    bool written = make_folder(thumbnails_folder, /*parents=*/false);
    // Starts with every thumbnail unmade, so the page can be built with placeholders alone when
    // `make_thumbnails` is not called.
    std::vector<shot_thumbnails> thumbnails(results.shots.size());
    // Without the folder there is nowhere for thumbnails; make_folder has named it, and the
    // page still lists every shot.
    if (written) {
        written = make_thumbnails(results, thumbnails_folder, thumbnails);
    }
    // The page is written on the left of `&&`, so it is still written when `written` is already
    // false.
    return write_text_file(folder + "/" + results.name + ".html", page_text(results, thumbnails)) &&
           written;
}

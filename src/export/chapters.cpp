// FFmpeg's metadata file of chapters.
#include <cmath>
#include <string>

#include "export/formats.h"

namespace {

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

}  // namespace

std::string chapters_text(const export_results& results, bool per_shot) {
    const video_facts& video = results.video;
    const frame_rate& rate = video.rate;
    const std::vector<span> chapters = spans_of(results, !per_shot);
    bool on_grid = true;
    for (const span& chapter : chapters) {
        on_grid = on_grid && video.on_grid(chapter.first - 1) && video.on_grid(chapter.last);
    }
    // A time base of one frame puts every chapter on the exact frame: Matroska keeps it to the
    // nanosecond, MP4 rounds it to its own millisecond clock. Milliseconds here would round a
    // start before its frame in Matroska, where a player would then show the frame before. Off
    // the grid the stamps count, in microseconds rounded up, so still never before the frame.
    const std::string time_base =
        on_grid ? std::to_string(rate.den) + "/" + std::to_string(rate.num) : "1/1000000";
    const auto at = [&](long long position) {
        return on_grid ? std::to_string(position)
                       : std::to_string(static_cast<long long>(
                             std::ceil(video.seconds_at(position) * 1e6 - 1e-3)));
    };
    const char* kind = per_shot ? "Shot " : "Scene ";
    std::string text = ";FFMETADATA1\n";
    for (const span& chapter : chapters) {
        text += "[CHAPTER]\nTIMEBASE=" + time_base + "\nSTART=" + at(chapter.first - 1) +
                "\nEND=" + at(chapter.last) +
                "\ntitle=" + metadata_value(kind + std::to_string(chapter.number)) + "\n";
    }
    return text;
}

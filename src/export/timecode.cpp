/*
 * Turns 0-based frame positions into the text forms exports need, and parses SMPTE timecodes back
 * into positions. Clock times follow the video's exact rate ratio, or the frame's own stamp where
 * that frame lies off the rate's grid. SMPTE code instead counts in whole nominal frames per
 * second and corrects for the numbers that drop-frame skips. The formatter and the parser share
 * the nominal rate and the drop-frame test, so a change to either must keep them inverse to each
 * other.
 */
#include "export/timecode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

#include "export/formats.h"

std::string decimal_seconds(double seconds) {
    std::ostringstream text;
    // Set before the number is written, since a new stream takes the global locale, which may also
    // group digits.
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << seconds;
    return text.str();
}

std::string clock_time(long long position, const video_facts& video) {
    // Integer arithmetic keeps long videos exact: position 2 at 30000/1001 gives (4004000 + 30000)
    // / 60000 = 67 ms, for 66.73.
    const frame_rate& rate = video.rate;
    // Whole milliseconds from the exact ratio, rounded half up; off the grid from the stamp.
    const long long ms = video.on_grid(position)
                             ? (2000 * position * rate.den + rate.num) / (2 * rate.num)
                             : std::llround(video.seconds_at(position) * 1000.0);
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
}

namespace {

// Rounds to the nearest whole rate, 30000/1001 giving 30, and never below 1 because callers divide
// by it.
long long nominal_fps(const frame_rate& rate) {
    return std::max(1LL, (rate.num + rate.den / 2) / rate.den);
}

}  // namespace

bool drop_frame(const frame_rate& rate) {
    // Compares the ratio as written, so an equal ratio in other terms does not count, nor does
    // 24000/1001.
    return rate.den == 1001 && (rate.num == 30000 || rate.num == 60000);
}

std::string smpte_timecode(long long position, const frame_rate& rate) {
    const long long fps = nominal_fps(rate);
    long long frames = position;
    if (drop_frame(rate)) {
        // Two (four at 59.94) frame numbers are skipped each minute, except every tenth minute.
        const long long dropped = fps / 15;
        // At 29.97 this is 18000 - 18 = 17982 real frames, and a shortened minute below has 1798.
        const long long per_ten_minutes = fps * 600 - 9 * dropped;
        const long long per_minute = fps * 60 - dropped;
        const long long tens = frames / per_ten_minutes;
        const long long rest = frames % per_ten_minutes;
        frames += 9 * dropped * tens;
        if (rest > dropped) {
            // Taking dropped off first allows for the full-length opening minute of each ten.
            // Position 1799 adds nothing and reads 00:00:59;29; position 1800 adds 2 and reads
            // 00:01:00;02.
            frames += dropped * ((rest - dropped) / per_minute);
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", frames / (fps * 3600),
                  frames / (fps * 60) % 60, frames / fps % 60, drop_frame(rate) ? ';' : ':',
                  frames % fps);
    return text;
}

int transition_length(const export_results& results, const export_settings& settings) {
    return settings.transition_frames > 0 ? settings.transition_frames
                                          : static_cast<int>(nominal_fps(results.video.rate));
}

bool timecode_frames(const std::string& timecode, const frame_rate& rate, long long& frames) {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int count = 0;
    char separator = 0;
    int used = 0;
    // %n is not counted among the five results; comparing it with the size rejects trailing text.
    // %2d accepts a sign, hence the tests for negatives.
    if (std::sscanf(timecode.c_str(), "%2d:%2d:%2d%c%2d%n", &hours, &minutes, &seconds, &separator,
                    &count, &used) != 5 ||
        static_cast<std::size_t>(used) != timecode.size() ||
        (separator != ':' && separator != ';' && separator != '.') || hours < 0 || minutes < 0 ||
        minutes > 59 || seconds < 0 || seconds > 59 || count < 0) {
        return false;
    }
    const long long fps = nominal_fps(rate);
    if (count >= fps) {
        return false;
    }
    frames = ((hours * 60LL + minutes) * 60 + seconds) * fps + count;
    // The rate alone decides this, whichever separator was given.
    if (drop_frame(rate)) {
        // The frame numbers that drop-frame skips at the start of each minute but every tenth.
        const long long dropped = fps / 15;
        const long long total_minutes = hours * 60LL + minutes;
        if (minutes % 10 != 0 && seconds == 0 && count < dropped) {
            return false;
        }
        // Undoes the skipping: 00:01:00;02 is 1802 - 2 = 1800, and 00:10:00;00 is 18000 - 2 * 9 =
        // 17982.
        frames -= dropped * (total_minutes - total_minutes / 10);
    }
    return true;
}

/*
 * Keeps a batch's state in plain files under its output folder and folds that state into
 * summaries. write_batch stores the settings as JSON and the video list as raw bytes, and
 * read_batch restores both. Each video's progress lives in a JSON record of its own, which
 * summary_rows reads back in list order, turning stale or foreign records into pending ones. Those
 * rows feed the CSV, the JSON and the status text, so the three agree on what counts as pending.
 * No summary is kept in memory between calls: fold_summary rereads the records each time, under a
 * batch_lock that keeps processes from overwriting each other.
 */
#include "batch/batch_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/console.h"
#include "common/output_file.h"
#include "export/formats.h"
#include "export/results.h"

using ordered_json = nlohmann::ordered_json;

namespace {

constexpr int summary_format_version = 1;
constexpr const char* record_name = "vseg-batch.json";
constexpr const char* log_name = "vseg-batch.log";

// Names need not be UTF-8; JSON text must be, so stray bytes become U+FFFD there.
std::string json_dump(const ordered_json& document) {
    // The default error handler would throw on a byte that is not UTF-8. Replacing is lossy, so a
    // path read back from JSON can differ from the one written; the NUL-separated list of
    // write_batch keeps the exact bytes.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Reads one key leniently: a missing key, a null or a value of the wrong type gives the fallback,
// so files lacking a key still load. Where T is not spelled out, the fallback's own type decides
// how the number is read.
template <typename T>
T value_or(const ordered_json& document, const char* key, T fallback) {
    const auto at = document.find(key);
    if (at == document.end() || at->is_null()) {
        return fallback;
    }
    try {
        return at->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

// A figure, or null when it is not known.
template <typename T>
ordered_json known(T value) {
    // Zero is a known figure and stays; only negative values become null.
    return value < 0 ? ordered_json() : ordered_json(value);
}

// Rounds to the nearest multiple of unit: 12.3456 with unit 1e-2 is 1234.56 units, so 1235 units,
// about 12.35.
double rounded(double value, double unit) { return std::round(value / unit) * unit; }

// Prints at most the given number of places and drops trailing zeros: with 3 places 29.97 goes
// from "29.970" to "29.97", and 25 from "25.000" to "25". A negative value, meaning unknown, gives
// an empty cell.
std::string decimal(double value, int places) {
    if (value < 0) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string digits = text;
    // Zeros are cut only after a decimal point; without this test a number printed with 0 places,
    // such as "100", would shrink to "1".
    if (digits.find('.') != std::string::npos) {
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.') {
            digits.pop_back();
        }
    }
    return digits;
}

std::string whole(long long value) { return value < 0 ? "" : std::to_string(value); }

// Unknown stays -1; otherwise 1536 KiB gives 1.5.
double peak_mib(long long peak_kib) { return peak_kib < 0 ? -1 : peak_kib / 1024.0; }

// The order here is the order of the counts in both the JSON summary and the status line. A status
// left out of this array would be counted in neither.
const video_status reported_statuses[] = {video_status::done, video_status::skipped,
                                          video_status::failed, video_status::running,
                                          video_status::pending};

// The buffer starts zero-filled and its last byte is never offered to gethostname, so the name is
// terminated even if it is cut.
std::string this_host() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return host;
}

// A run whose batch process died without a word (kill -9, a node lost): it will not finish.
// Only a process of this machine can be looked for.
bool abandoned(const video_record& record) {
    // Signal 0 delivers nothing and only tests whether the process exists. ESRCH alone means it is
    // gone; EPERM means it lives under another user, so the record stays running. The pid > 0 test
    // must come first, since kill takes 0 and negative numbers as groups of processes.
    return record.status == video_status::running && record.pid > 0 && record.host == this_host() &&
           kill(record.pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// An empty file counts as read, with empty text: inserting an empty buffer sets the fail bit of
// the string stream, not of the file stream that ok is taken from.
std::string read_text(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in.is_open()) {
        text << in.rdbuf();
    }
    ok = in.is_open() && !in.bad();
    return text.str();
}

std::string running_host() { return this_host(); }

std::string state_folder(const std::string& out) { return out + "/.vseg-batch"; }

std::string video_folder(const std::string& out, const batch_video& video) {
    return out + "/" + video.relative;
}

// The folder itself bears the video's name, so a relative path of "a/b.mp4" gives
// OUT/a/b.mp4/b.mp4.
std::string video_link(const std::string& out, const batch_video& video) {
    return video_folder(out, video) + "/" + file_name_of(video.relative);
}

std::string record_path(const std::string& out, const batch_video& video) {
    return video_folder(out, video) + "/" + record_name;
}

std::string log_path(const std::string& out, const batch_video& video) {
    return video_folder(out, video) + "/" + log_name;
}

// With origin "/data", the source "clips/a.mp4" becomes "/data/clips/a.mp4". An absolute source,
// an empty one, or any source of a batch without an origin comes back unchanged.
std::string source_path(const batch_settings& settings, const batch_video& video) {
    if (video.source.empty() || video.source.front() == '/' || settings.origin.empty()) {
        return video.source;
    }
    return settings.origin + "/" + video.source;
}

bool write_batch(const std::string& out,
                 const batch_settings& settings,
                 const std::vector<batch_video>& videos) {
    ordered_json document;
    document["id"] = settings.id;
    document["origin"] = settings.origin;
    document["vseg_options"] = settings.vseg_options;
    document["export_options"] = settings.export_options;
    document["jobs"] = settings.jobs;
    document["threads"] = settings.threads;
    document["omp_threads"] = settings.omp_threads;
    document["force"] = settings.force;
    document["tasks"] = settings.tasks;
    document["job_id"] = settings.job_id;
    // Paths may hold any byte but NUL, line feeds included.
    std::string list;
    for (const batch_video& video : videos) {
        // Each video adds two NUL-terminated strings, source then relative path, and read_batch
        // relies on that pairing. The terminator has to be appended as a char: as a string literal
        // it would count as empty and add nothing.
        list += video.source + '\0' + video.relative + '\0';
    }
    const std::string folder = state_folder(out);
    // The steps stop at the first failure and batch.json comes last, so in a new output folder its
    // presence means that the list was written before it.
    return make_folder(folder, /*parents=*/true) && write_text_file(folder + "/videos", list) &&
           write_text_file(folder + "/batch.json", json_dump(document));
}

// Needs both files. The outputs are filled as reading goes on, so after a false return they may
// hold part of the batch and should not be used.
bool read_batch(const std::string& out,
                batch_settings& settings,
                std::vector<batch_video>& videos) {
    const std::string folder = state_folder(out);
    bool read = false;
    const std::string text = read_text(folder + "/batch.json", read);
    bool listed = false;
    const std::string list = read_text(folder + "/videos", listed);
    ordered_json document;
    try {
        document = ordered_json::parse(text);
    } catch (const nlohmann::json::exception&) {
        // Text left empty by a failed read also fails to parse and ends here, so both cases share
        // the message below.
        read = false;
    }
    if (!read || !listed || !document.is_object()) {
        print_error(out + ": holds no batch (" + folder + "/batch.json cannot be read)");
        return false;
    }
    // The fallbacks repeat the defaults of batch_settings, so a key that is absent leaves the
    // setting as a new object would have it.
    settings.id = value_or<std::string>(document, "id", "");
    settings.origin = value_or<std::string>(document, "origin", "");
    settings.vseg_options = value_or<std::vector<std::string>>(document, "vseg_options", {});
    settings.export_options = value_or<std::vector<std::string>>(document, "export_options", {});
    settings.jobs = value_or(document, "jobs", 1);
    settings.threads = value_or(document, "threads", 1);
    settings.omp_threads = value_or<std::string>(document, "omp_threads", "");
    settings.force = value_or(document, "force", false);
    settings.tasks = value_or(document, "tasks", 1);
    settings.job_id = value_or<std::string>(document, "job_id", "");
    videos.clear();
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t source_end = list.find('\0', at);
        // The npos test comes before the addition because npos + 1 wraps to 0, and the search
        // would then find the first NUL of the whole list.
        const std::size_t relative_end =
            source_end == std::string::npos ? std::string::npos : list.find('\0', source_end + 1);
        if (relative_end == std::string::npos) {
            print_error(folder + "/videos: cut short");
            return false;
        }
        // For a list of "a", NUL, "b", NUL, the ends are 1 and 3: the source is one character from
        // 0, the relative path one character from 2, and the next pair starts at 4, the list's
        // size, which ends the loop.
        videos.push_back({list.substr(at, source_end - at),
                          list.substr(source_end + 1, relative_end - source_end - 1)});
        at = relative_end + 1;
    }
    return true;
}

const char* status_name(video_status status) {
    switch (status) {
        case video_status::pending:
            return "pending";
        case video_status::running:
            return "running";
        case video_status::done:
            return "done";
        case video_status::skipped:
            return "skipped";
        case video_status::failed:
            return "failed";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check enum switches can warn when a new status is not handled.
    return "pending";
}

video_status status_of_name(const std::string& name) {
    // pending is not in the list because it is already the answer for any name that matches none.
    for (const video_status status :
         {video_status::running, video_status::done, video_status::skipped, video_status::failed}) {
        if (name == status_name(status)) {
            return status;
        }
    }
    return video_status::pending;
}

// Unknown figures are written as plain -1, unlike the summary's null. The keys must match those of
// parse_record, which silently falls back to its default for a key it does not find.
std::string record_text(const video_record& record) {
    ordered_json document;
    document["batch"] = record.batch;
    document["status"] = status_name(record.status);
    document["source"] = record.source;
    document["size"] = record.size;
    document["mtime_ns"] = record.mtime_ns;
    document["vseg_options"] = record.vseg_options;
    document["export_options"] = record.export_options;
    document["exit_status"] = record.exit_status;
    document["cause"] = record.cause;
    document["frames"] = record.frames;
    document["fps"] = record.fps;
    document["width"] = record.width;
    document["height"] = record.height;
    document["shots"] = record.shots;
    document["scenes"] = record.scenes;
    document["wall_seconds"] = record.wall_seconds;
    document["cpu_seconds"] = record.cpu_seconds;
    document["peak_kib"] = record.peak_kib;
    document["host"] = record.host;
    document["pid"] = record.pid;
    return json_dump(document);
}

video_record parse_record(const std::string& text) {
    video_record record;
    ordered_json document;
    try {
        document = ordered_json::parse(text);
    } catch (const nlohmann::json::exception&) {
        // Malformed text gives a default record, pending and with an empty batch id, so a damaged
        // record makes the video look not yet run instead of stopping the caller.
        return record;
    }
    if (!document.is_object()) {
        return record;
    }
    record.batch = value_or<std::string>(document, "batch", "");
    record.status = status_of_name(value_or<std::string>(document, "status", ""));
    record.source = value_or<std::string>(document, "source", "");
    // The LL suffix makes value_or read 64 bits. Present-day modification times in nanoseconds are
    // around 10^18, far beyond an int.
    record.size = value_or(document, "size", -1LL);
    record.mtime_ns = value_or(document, "mtime_ns", -1LL);
    record.vseg_options = value_or<std::vector<std::string>>(document, "vseg_options", {});
    record.export_options = value_or<std::vector<std::string>>(document, "export_options", {});
    record.exit_status = value_or(document, "exit_status", -1);
    record.cause = value_or<std::string>(document, "cause", "");
    record.frames = value_or(document, "frames", -1);
    record.fps = value_or(document, "fps", -1.0);
    record.width = value_or(document, "width", -1);
    record.height = value_or(document, "height", -1);
    record.shots = value_or(document, "shots", -1);
    record.scenes = value_or(document, "scenes", -1);
    record.wall_seconds = value_or(document, "wall_seconds", -1.0);
    record.cpu_seconds = value_or(document, "cpu_seconds", -1.0);
    record.peak_kib = value_or(document, "peak_kib", -1LL);
    record.host = value_or<std::string>(document, "host", "");
    record.pid = value_or(document, "pid", -1);
    return record;
}

video_record read_record(const std::string& path) {
    bool read = false;
    const std::string text = read_text(path, read);
    return read ? parse_record(text) : video_record{};
}

bool write_record(const std::string& path, const video_record& record) {
    return write_text_file(path, record_text(record));
}

// Each row points into videos instead of copying from it, so that vector must outlive the rows and
// must not be resized while they are used.
std::vector<summary_row> summary_rows(const std::string& out,
                                      const batch_settings& settings,
                                      const std::vector<batch_video>& videos) {
    std::vector<summary_row> rows;
    rows.reserve(videos.size());
    for (const batch_video& video : videos) {
        video_record record = read_record(record_path(out, video));
        // A record left by an earlier batch in the same output folder carries another id. The
        // whole record is reset, not just its status, so that no old figures or cause show up
        // beside pending.
        if (record.batch != settings.id || abandoned(record)) {
            record = video_record{};
        }
        rows.push_back({&video, record});
    }
    return rows;
}

std::string summary_csv(const std::vector<summary_row>& rows) {
    std::string text =
        "video,output,status,exit_status,cause,frames,fps,width,height,shots,scenes,"
        "wall_seconds,cpu_seconds,peak_memory_mib\r\n";
    for (const summary_row& row : rows) {
        const video_record& r = row.record;
        // The values must follow the order of the header line above. Only free text goes through
        // csv_field; numbers and status names contain no comma, quote or line break.
        const std::vector<std::string> fields = {
            csv_field(row.video->source),
            csv_field(row.video->relative),
            status_name(r.status),
            whole(r.exit_status),
            csv_field(r.cause),
            whole(r.frames),
            decimal(r.fps, 3),
            whole(r.width),
            whole(r.height),
            whole(r.shots),
            whole(r.scenes),
            decimal(r.wall_seconds, 2),
            decimal(r.cpu_seconds, 2),
            decimal(peak_mib(r.peak_kib), 1),
        };
        std::string line;
        for (const std::string& field : fields) {
            line += (line.empty() ? "" : ",") + field;
        }
        text += line + "\r\n";
    }
    return text;
}

std::string summary_json(const batch_settings& settings, const std::vector<summary_row>& rows) {
    ordered_json document;
    // The version leads so that a reader can tell the layout before it reads anything else.
    document["format"] = "vseg-batch";
    document["version"] = summary_format_version;
    document["batch"] = settings.id;
    // An empty id means the batch was not submitted to a cluster, and becomes null.
    document["job_id"] = settings.job_id.empty() ? ordered_json() : ordered_json(settings.job_id);
    document["vseg_options"] = settings.vseg_options;
    document["export_options"] = settings.export_options;
    ordered_json counts;
    for (const video_status status : reported_statuses) {
        // Statuses that no video has are still listed, with 0, so readers find the same keys in
        // every summary.
        counts[status_name(status)] = count_of(rows, status);
    }
    document["videos"] = rows.size();
    document["counts"] = counts;
    ordered_json list = ordered_json::array();
    for (const summary_row& row : rows) {
        const video_record& r = row.record;
        ordered_json entry;
        entry["video"] = row.video->source;
        entry["output"] = row.video->relative;
        entry["status"] = status_name(r.status);
        entry["exit_status"] = known(r.exit_status);
        entry["cause"] = r.cause.empty() ? ordered_json() : ordered_json(r.cause);
        entry["frames"] = known(r.frames);
        // The units here and below match the places in the CSV: three for fps, two for seconds,
        // one for MiB. Unknown values skip the rounding and go on as -1, which known turns into
        // null.
        entry["fps"] = known(r.fps < 0 ? -1 : rounded(r.fps, 1e-3));
        entry["width"] = known(r.width);
        entry["height"] = known(r.height);
        entry["shots"] = known(r.shots);
        entry["scenes"] = known(r.scenes);
        entry["wall_seconds"] = known(r.wall_seconds < 0 ? -1 : rounded(r.wall_seconds, 1e-2));
        entry["cpu_seconds"] = known(r.cpu_seconds < 0 ? -1 : rounded(r.cpu_seconds, 1e-2));
        entry["peak_memory_mib"] = known(r.peak_kib < 0 ? -1 : rounded(peak_mib(r.peak_kib), 1e-1));
        list.push_back(std::move(entry));
    }
    document["rows"] = std::move(list);
    return json_dump(document);
}

// The return value tells whether the lock was obtained, and ok whether the files were written, so
// callers have to look at both: a failed write returns true with ok false.
bool fold_summary(const std::string& out,
                  const batch_settings& settings,
                  const std::vector<batch_video>& videos,
                  bool wait,
                  bool& ok) {
    ok = true;
    const batch_lock lock(out, wait);
    if (!lock.held()) {
        return false;
    }
    // The records must be read after the lock is taken. Rows gathered before a wait could be older
    // than the summary another process wrote meanwhile, and would replace it.
    const std::vector<summary_row> rows = summary_rows(out, settings, videos);
    // If the CSV cannot be written the JSON is not attempted, and keeps its earlier content.
    ok = write_text_file(out + "/summary.csv", summary_csv(rows)) &&
         write_text_file(out + "/summary.json", summary_json(settings, rows));
    return true;
}

int count_of(const std::vector<summary_row>& rows, video_status status) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const summary_row& row) {
        return row.record.status == status;
    }));
}

std::string status_text(const std::vector<summary_row>& rows) {
    std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " video: " : " videos: ");
    bool first = true;
    for (const video_status status : reported_statuses) {
        text += (first ? "" : ", ") + std::to_string(count_of(rows, status)) + " " +
                status_name(status);
        first = false;
    }
    text += "\n";
    for (const summary_row& row : rows) {
        if (row.record.status == video_status::failed) {
            text += "failed: " + row.video->source + ": " + row.record.cause + "\n";
        }
    }
    return text;
}

// Creates the lock file if needed but not its folder, which write_batch makes. A flock lasts as
// long as any descriptor of the same opening, so close-on-exec keeps programs started meanwhile
// from holding the lock after this object is gone.
batch_lock::batch_lock(const std::string& out, bool wait)
    : fd_(open((state_folder(out) + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ < 0) {
        // Without a lock (a file system that has none) the summary is still whole, if maybe
        // older.
        held_ = true;
        return;
    }
    int result;
    // A signal can interrupt the wait before the lock is granted; only that case tries again.
    while ((result = flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    // EWOULDBLOCK means another process has the lock. Any other error counts as held, like a
    // failed open, so that the summary still gets written where locking does not work.
    held_ = result == 0 || errno != EWOULDBLOCK;
}

// Closing the descriptor releases the lock. The file itself stays, so later processes lock the
// same one.
batch_lock::~batch_lock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

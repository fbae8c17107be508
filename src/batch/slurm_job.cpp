/*
 * Estimates the memory of an array task, builds the job script as one string and hands the written
 * script to sbatch. The estimate is made per frame size, and the largest one times the videos a
 * task runs at once becomes the --mem text put into the script. sbatch_script only returns the
 * text: the caller must have written it, and made the state folder and its logs folder, before
 * submit_script runs. The functions share nothing but the constants, and a failed submission comes
 * back as an empty string.
 */
#include "batch/slurm_job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "batch/batch_folder.h"
#include "common/console.h"
#include "common/process_run.h"

namespace {

// Peaks of full runs of the tool measured on the benchmark videos, in megabytes.
constexpr double peak_720p_megabytes = 300;  // 1280x720
constexpr double peak_4k_megabytes = 700;    // 4096x2160
constexpr double pixels_720p = 1280.0 * 720.0;
constexpr double pixels_4k = 4096.0 * 2160.0;
// Room for what the estimate misses: other codecs, more decoder threads, a larger scene stage.
constexpr double estimate_margin = 1.5;
constexpr double measured_margin = 1.25;
constexpr long long memory_step_megabytes = 50;

// Goes up to a multiple of 50 by integer division: 538 becomes (538 + 49) / 50 * 50 = 550, while
// 500 stays 500.
long long rounded_up(double megabytes) {
    const auto whole = static_cast<long long>(std::ceil(megabytes));
    return (whole + memory_step_megabytes - 1) / memory_step_megabytes * memory_step_megabytes;
}

// A folder in a file name pattern of sbatch, where "%" starts a replacement.
std::string pattern_escaped(const std::string& folder) {
    // Left single, the "%j" in a folder named run%j would be replaced by the job's id.
    std::string escaped;
    for (const char c : folder) {
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return escaped;
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
// becomes 'it'\''s', which closes the quotes, adds an escaped one and opens them again.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

long long memory_megabytes(int width,
                           int height,
                           const std::map<std::pair<int, int>, long long>& measured) {
    const auto at = measured.find({width, height});
    if (at != measured.end() && at->second > 0) {
        // A measured 409600 KiB is 400 megabytes, and 500 with the margin.
        return rounded_up(static_cast<double>(at->second) / 1024.0 * measured_margin);
    }
    // The width is widened before the product so that large sizes cannot overflow an int. For
    // 1920x1080 the line gives about 358 megabytes, 538 with the margin, so 550.
    const double pixels = std::max(0.0, static_cast<double>(width) * height);
    const double per_pixel = (peak_4k_megabytes - peak_720p_megabytes) / (pixels_4k - pixels_720p);
    const double base = peak_720p_megabytes - per_pixel * pixels_720p;
    return rounded_up((base + per_pixel * pixels) * estimate_margin);
}

std::string array_memory(const std::vector<std::pair<int, int>>& frame_sizes,
                         const std::map<std::pair<int, int>, long long>& measured,
                         int jobs) {
    // The size 0x0 gives the line's base, 400 after margin and rounding, so a batch whose frame
    // sizes could not be read still asks for memory.
    long long largest = memory_megabytes(0, 0, measured);
    for (const auto& [width, height] : frame_sizes) {
        largest = std::max(largest, memory_megabytes(width, height, measured));
    }
    return std::to_string(largest * std::max(1, jobs)) + "M";
}

std::string sbatch_script_path(const std::string& out) { return out + "/vseg-batch.sbatch"; }

std::string sbatch_script(const std::string& out,
                          const std::string& self,
                          const batch_settings& settings,
                          const slurm_request& request,
                          const std::string& memory) {
    // sbatch stops reading #SBATCH lines at the first command, so the exec line has to stay last.
    // Array indices start at 0: 40 tasks give 0-39.
    std::string text =
        "#!/bin/bash\n"
        "# Written by vseg-batch --slurm: every task of the array runs its share of the videos\n"
        "# listed in the output folder, skipping those whose results are up to date, and folds\n"
        "# the summary. Submit it again with: sbatch " +
        shell_quoted(sbatch_script_path(out)) +
        "\n"
        "#SBATCH --job-name=vseg-batch\n"
        "#SBATCH --array=0-" +
        std::to_string(settings.tasks - 1) +
        (request.array_limit > 0 ? "%" + std::to_string(request.array_limit) : "") +
        "\n"
        "#SBATCH --cpus-per-task=" +
        std::to_string(std::max(1, settings.jobs) * std::max(1, settings.threads)) +
        "\n"
        "#SBATCH --mem=" +
        memory + "\n";
    if (!request.time.empty()) {
        text += "#SBATCH --time=" + request.time + "\n";
    }
    if (!request.partition.empty()) {
        text += "#SBATCH --partition=" + request.partition + "\n";
    }
    // sbatch takes a value in double quotes, so the folder may hold blanks.
    text += "#SBATCH --output=\"" + pattern_escaped(state_folder(out)) + "/logs/task-%A_%a.log\"\n";
    for (const std::string& line : request.extra_lines) {
        text += "#SBATCH " + line + "\n";
    }
    // exec puts the tool in the shell's place, so its exit status is the task's. The index is
    // expanded when the task runs, not here.
    text += "exec " + shell_quoted(self) + " --task \"$SLURM_ARRAY_TASK_ID\" -- " +
            shell_quoted(out) + "\n";
    return text;
}

std::string submit_script(const std::string& out, const std::string& script) {
    const std::string sbatch = find_program("sbatch");
    if (sbatch.empty()) {
        print_error("sbatch: not found on PATH (is Slurm installed?)");
        return "";
    }
    process_command command;
    command.arguments = {sbatch, "--parsable", script};
    command.folder = out;
    command.stdout_path = state_folder(out) + "/sbatch.out";
    command.stderr_path = state_folder(out) + "/sbatch.err";
    command.own_group = true;
    // Empties what an earlier submission left, so that the message read back below belongs to this
    // one.
    std::ofstream(command.stderr_path, std::ios::trunc);
    const running_process child = start_process(command);
    if (child.pid == 0) {
        print_error("cannot run " + sbatch + ": " + std::strerror(child.start_error));
        return "";
    }
    process_end end;
    wait_process(child, end);
    bool read = false;
    std::string answer = read_text(command.stdout_path, read);
    // With --parsable the answer is the job id, followed by a semicolon and the cluster's name
    // where there is one: "1234;east" gives "1234".
    answer = answer.substr(0, answer.find_first_of(";\n"));
    // Success without a job id counts as a failure too, since the caller takes "" for one.
    if (end.exit_status != 0 || answer.empty()) {
        std::string said = read_text(command.stderr_path, read);
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
            said.pop_back();
        }
        // Line breaks within the message become blanks, to keep the error on one line.
        std::replace(said.begin(), said.end(), '\n', ' ');
        print_error("sbatch " + script + " failed (status " + std::to_string(end.exit_status) +
                    ")" + (said.empty() ? "" : ": " + said));
        return "";
    }
    return answer;
}

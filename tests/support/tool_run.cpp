#include "support/tool_run.h"

#include <unistd.h>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

tool_run run_tool(const std::string& folder,
                  const std::vector<std::string>& arguments,
                  const run_options& options) {
    temp_dir console;
    std::string command = "cd " + shell_quote(folder) + " && timeout 60 ";
    if (options.unprivileged && geteuid() == 0) {
        command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    command += shell_quote(VSEG_BINARY);
    for (const std::string& argument : arguments) {
        command += " " + shell_quote(argument);
    }
    const std::string out =
        options.stdout_path.empty() ? console.file("out") : options.stdout_path;
    command += " >" + shell_quote(out) + " 2>" + shell_quote(console.file("err"));
    tool_run run;
    run.status = run_command(command);
    run.out = options.stdout_path.empty() ? read_file(console.file("out")) : "";
    run.err = read_file(console.file("err"));
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

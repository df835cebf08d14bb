#pragma once
// Runs the real Corvane with a command line and only the environment a
// user's shell would give it, without a session bus (the secrets then stay
// in the private settings files), and keeps what it printed.

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lumbra::backup::test_support {

struct CommandRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline CommandRun RunCorvane(const std::string& home, const std::vector<std::string>& arguments,
                             const std::string& output_folder) {
    std::string command = "env -i HOME=" + Quoted(home) + " PATH=/usr/bin:/bin LANG=C.UTF-8 " +
                          Quoted(std::string(DIST_DIR) + "/Corvane");
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " >" + Quoted(output_folder + "/out") + " 2>" + Quoted(output_folder + "/err");
    const int status = std::system(command.c_str());
    CommandRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::ReadFile(output_folder + "/out");
    run.err = test::ReadFile(output_folder + "/err");
    return run;
}

}  // namespace lumbra::backup::test_support

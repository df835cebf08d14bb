/*
 * Finds a program's icon images. It builds one path per entry of kIconSizes under the program
 * folder's icons directory and keeps the paths that exist. The single-file lookup takes the last
 * one kept, which is the largest because the size list ascends.
 */
#include "app/program_icon.h"

#include "platform/ascii_text.h"
#include "platform/file_system.h"

namespace lumbra::app {

std::vector<std::string> ProgramIconFiles(const std::string& program_folder,
                                          const std::string& program) {
    std::vector<std::string> files;
    // For program "Corvane" in "/opt/c" the first candidate is "/opt/c/icons/corvane_16.png".
    const std::string stem = program_folder + "/icons/" + platform::ToLowerAscii(program) + "_";
    for (const int size : kIconSizes) {
        const std::string file = stem + std::to_string(size) + ".png";
        if (platform::PathExists(file)) {
            files.push_back(file);
        }
    }
    return files;
}

std::string ProgramIconFile(const std::string& program_folder, const std::string& program) {
    const auto files = ProgramIconFiles(program_folder, program);
    return files.empty() ? std::string() : files.back();
}

}  // namespace lumbra::app

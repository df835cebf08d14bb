#pragma once
// The programs' icons: PNG images in the program folder, one per size the
// desktops use, "icons/<program>_<size>.png" with the program's file name in
// lower case ("corvane_48.png"). The windows and the launchers use them.

#include <string>
#include <vector>

namespace lumbra::app {

inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The icon images of the program that exist in `program_folder`, smallest
// first.
std::vector<std::string> ProgramIconFiles(const std::string& program_folder,
                                          const std::string& program);

// The largest icon image of the program that exists; empty when none.
std::string ProgramIconFile(const std::string& program_folder, const std::string& program);

}  // namespace lumbra::app

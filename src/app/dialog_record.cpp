/*
 * Appends each shown message box as one "title|text" line to the file named by the environment
 * variable; when the variable is unset or empty, nothing is recorded.
 */
#include "app/dialog_record.h"

#include <cstdlib>
#include <fstream>

namespace lumbra::app {

void RecordShownMessage(std::string_view title, std::string_view text) {
    const char* path = std::getenv("LUMBRA_DIALOG_RECORD");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::ofstream out(path, std::ios::app);
    out << title << '|' << text << '\n';
}

}  // namespace lumbra::app

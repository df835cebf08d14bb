#pragma once
// Small pieces the whole-process benchmarks share.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbra::bench {

// The variable naming the file where ./dev bench gathers the figures of all
// benchmarks, to print them as one table at the end.
inline constexpr char kFiguresVariable[] = "LUMBRA_BENCH_FIGURES";

// A new private folder under the temporary folder; the caller removes it.
inline std::filesystem::path MakeBenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern)
                                                : std::filesystem::path();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Adds one line "name<TAB>value<TAB>unit<TAB>goal" to the figures file, when
// the variable names one. `goal` is a comparison the value should pass
// ("<= 1.10", "< 5"), or empty for a figure tracked without one. The names
// carry no tab or line break.
inline void RecordFigure(const std::string& name, double value, const std::string& unit,
                         const std::string& goal = {}) {
    const char* path = std::getenv(kFiguresVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s\t%.6g\t%s\t%s\n", name.c_str(), value,
                                     unit.c_str(), goal.c_str());
    if (std::FILE* file = std::fopen(path, "a")) {
        if (length > 0) {
            std::fwrite(line, 1, std::min<std::size_t>(length, sizeof line - 1), file);
        }
        std::fclose(file);
    }
}

}  // namespace lumbra::bench

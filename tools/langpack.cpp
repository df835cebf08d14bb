// Builds one language file from UTF-8 text sources.
//
//   langpack --settings deployment.ini --out en.dat source.txt [source.txt ...]
//
// Sources follow text_source.h. Later sources may add sections or keys; a key
// given twice in one section fails the build instead of hiding a mistake.

#include <cstdio>
#include <string>
#include <vector>

#include "app/deployment_settings.h"
#include "app/language_file.h"
#include "text_source.h"

int main(int argc, char** argv) {
    std::string settings_path;
    std::string out_path;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settings" && i + 1 < argc) {
            settings_path = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else {
            sources.push_back(arg);
        }
    }
    if (settings_path.empty() || out_path.empty() || sources.empty()) {
        std::fprintf(stderr,
                     "usage: langpack --settings deployment.ini --out file.dat source.txt...\n");
        return 2;
    }
    const auto mask = lumbra::app::LoadDeploymentSettings(settings_path).language_mask;
    lumbra::tools::TextSections sections;
    for (const std::string& source : sources) {
        if (!lumbra::tools::ReadTextSource(source, sections)) {
            return 1;
        }
    }
    if (!lumbra::app::WriteLanguageFile(out_path, sections, mask)) {
        std::fprintf(stderr, "langpack: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return 0;
}

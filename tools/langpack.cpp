// Builds one language file from UTF-8 text sources.
//
//   langpack --settings deployment.ini --out en.dat source.txt [source.txt ...]
//
// A source has "[Section]" headers and "Key=Value" lines; "#" starts a
// comment line; "\n" in a value is a line break and "\\" a backslash. Later
// sources may add sections or keys; a key given twice in one section is an
// error, so a mistake in the texts fails the build instead of hiding.

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/deployment_settings.h"
#include "app/language_file.h"

namespace {

using lumbra::app::LanguageEntries;

std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            (value[i + 1] == 'n' || value[i + 1] == '\\')) {
            out.push_back(value[++i] == 'n' ? '\n' : '\\');
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

bool ReadSource(const std::string& path, std::map<std::string, LanguageEntries>& sections,
                std::map<std::string, std::set<std::string>>& seen) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "langpack: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find('=');
        if (section.empty() || eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "%s:%d: expected [Section] or Key=Value\n", path.c_str(), number);
            return false;
        }
        const std::string key = line.substr(0, eq);
        if (!seen[section].insert(key).second) {
            std::fprintf(stderr, "%s:%d: key %s given twice in [%s]\n", path.c_str(), number,
                         key.c_str(), section.c_str());
            return false;
        }
        sections[section].emplace_back(key, Unescape(line.substr(eq + 1)));
    }
    return true;
}

}  // namespace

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
    std::map<std::string, LanguageEntries> sections;
    std::map<std::string, std::set<std::string>> seen;
    for (const std::string& source : sources) {
        if (!ReadSource(source, sections, seen)) {
            return 1;
        }
    }
    if (!lumbra::app::WriteLanguageFile(out_path, sections, mask)) {
        std::fprintf(stderr, "langpack: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return 0;
}

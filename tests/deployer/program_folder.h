#pragma once
// A program folder for tests of Corvane's main window and page views, made
// from the build's program folder: the language files, the skin packs and
// the page engine of the build, and the bridge's test pages in place of the
// product page and the loading page.

#include <filesystem>
#include <string>

namespace lumbra::test {

struct ProgramFolderParts {
    bool engine = true;        // node.so
    bool product_page = true;  // locales/index.html
};

inline void MakeProgramFolder(const std::filesystem::path& folder,
                              const ProgramFolderParts& parts = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(folder / "skin");
    fs::create_directories(folder / "locales");
    fs::create_directory_symlink(DIST_DIR "/language", folder / "language");
    for (const auto& entry : fs::directory_iterator(DIST_DIR "/skin")) {
        if (entry.path().extension() == ".skin") {
            fs::create_symlink(entry.path(), folder / "skin" / entry.path().filename());
        }
    }
    const fs::path pages = SOURCE_ROOT "/tests/fixtures/wke/bridge";
    fs::copy_file(pages / "loading.html", folder / "skin/loading.html");
    if (parts.product_page) {
        fs::copy_file(pages / "index.html", folder / "locales/index.html");
    }
    if (fs::exists(DIST_DIR "/icons")) {
        fs::create_directory_symlink(DIST_DIR "/icons", folder / "icons");
    }
    if (parts.engine) {
        fs::create_symlink(DIST_DIR "/node.so", folder / "node.so");
    }
    for (const char* file : {"deployment.ini", "Config.ini"}) {
        fs::copy_file(std::string(DIST_DIR "/") + file, folder / file);
    }
}

}  // namespace lumbra::test

// The release manifest from any text: a manifest the parser takes holds only
// what the checks that follow rely on (digests of 64 lower-case hex digits,
// versions of four numbers, named artefacts), and a file is never found to
// match an entry whose digest it does not have.
//
// Input: the manifest's text.

#include <algorithm>

#include "fuzz_input.h"
#include "provision/release_manifest.h"

using lumbra::fuzz::Check;

namespace {

bool LowerHex(const std::string& text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = lumbra::provision::ParseReleaseManifest(lumbra::fuzz::AsText(data, size));
    if (!manifest) {
        return 0;
    }
    Check(std::count(manifest->version.begin(), manifest->version.end(), '.') == 3);
    for (const auto& [name, entry] : manifest->artefacts) {
        Check(!name.empty());
        Check(entry.sha256.size() == 64 && LowerHex(entry.sha256));
        Check(std::count(entry.version.begin(), entry.version.end(), '.') == 3);
        Check(manifest->Find(name) == &entry);
    }
    // An empty file has one digest; an entry of size 0 with another one is
    // not matched by it.
    static const std::string empty = [] {
        const std::string file = lumbra::fuzz::ScratchFolder() + "/empty";
        lumbra::fuzz::WriteScratchFile(file, "");
        return file;
    }();
    for (const auto& [name, entry] : manifest->artefacts) {
        const bool matches = lumbra::provision::CheckArtefactFile(*manifest, name, empty) ==
                             lumbra::provision::ArtefactCheck::Matches;
        Check(matches == (entry.size == 0 && entry.sha256 == "e3b0c44298fc1c149afbf4c8996fb924"
                                                             "27ae41e4649b934ca495991b7852b855"));
    }
    return 0;
}

/*
 * Reads the markers that tell how a program folder was installed, and checks a kept folder before
 * it may be started. IsPackageInstall and FindKeptInstall look only at marker files and write
 * access. VerifyProgramFiles first verifies the signature of the kept folder's file list with the
 * update key. It then walks the folder, hashing each file and crossing it off the parsed list, so
 * an unlisted file and a missing one both fail.
 */
#include "update/install_form.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "provision/code_signature.h"
#include "provision/release_manifest.h"

namespace lumbra::update {
namespace {

namespace fs = std::filesystem;

// The marker's "version=" line.
std::string MarkerVersion(const std::string& marker) {
    const auto text = platform::ReadWholeFile(marker);
    if (!text) {
        return {};
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("version=")) {
            return line.substr(8);
        }
    }
    return {};
}

// "<sha256>  <path>" lines of the list, by path; nothing when a line is
// malformed or a path climbs out of the folder.
std::optional<std::map<std::string, std::string>> ParseFileList(const std::string& text) {
    std::map<std::string, std::string> files;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        // A line holds 64 hash characters, two spaces and at least one path character (64 + 2 + 1
        // = 67), and the path starts at index 66.
        if (line.size() < 67 || line.compare(64, 2, "  ") != 0) {
            return std::nullopt;
        }
        const std::string path = line.substr(66);
        const fs::path relative(path);
        // Any "..", even inside a name such as "a..b", rejects the whole list.
        if (relative.is_absolute() || path.find("..") != std::string::npos) {
            return std::nullopt;
        }
        // A path listed twice keeps the hash of its last line.
        files[path] = line.substr(0, 64);
    }
    return files;
}

}  // namespace

bool IsPackageInstall(const std::string& program_folder) {
    const std::string marker = program_folder + "/" + kPackageMarker;
    // A package.ini whose [Package] Name is empty or absent does not make a package install.
    return !program_folder.empty() && platform::PathExists(marker) &&
           !platform::ini::ReadText(marker, "Package", "Name", "", 128).empty();
}

std::optional<KeptInstall> FindKeptInstall(const std::string& program_folder) {
    // The package check comes first, so a folder with both markers counts as a package install.
    if (program_folder.empty() || IsPackageInstall(program_folder) ||
        !platform::PathExists(program_folder + "/" + kSetupMarker)) {
        return std::nullopt;
    }
    // Going back renames both folders: a user who cannot write where they
    // lie (an installation for everyone, used by another user) is not
    // offered it.
    const std::string parent = fs::path(program_folder).parent_path().string();
    if (::access(parent.c_str(), W_OK) != 0) {
        return std::nullopt;
    }
    const std::string kept = parent + "/" + kKeptFolderName;
    const std::string version = MarkerVersion(kept + "/" + kSetupMarker);
    // A marker without a version line gives "", and the kept folder must also hold the Corvane
    // program.
    if (version.empty() || !platform::PathExists(kept + "/Corvane")) {
        return std::nullopt;
    }
    return KeptInstall{kept, version};
}

bool VerifyProgramFiles(const std::string& folder, const std::string& public_key) {
    const std::string list_path = folder + "/" + kFileList;
    const auto list = platform::ReadWholeFile(list_path);
    const auto signature_file = platform::ReadWholeFile(list_path + ".sig");
    if (!list || !signature_file) {
        return false;
    }
    const auto signature = provision::ParseSignatureFile(*signature_file);
    if (!signature || !provision::VerifySignature(*list, *signature, public_key)) {
        return false;
    }
    auto listed = ParseFileList(*list);
    if (!listed) {
        return false;
    }
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error) {
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            return false;
        }
        const fs::directory_entry& entry = *it;
        // Only real directories are passed over. A symlink to a directory goes on to the check
        // below and fails there.
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), folder, error).generic_string();
        // The list, its signature and the setup marker are not listed themselves.
        if (relative == kFileList || relative == std::string(kFileList) + ".sig" ||
            relative == kSetupMarker) {
            continue;
        }
        // Anything else must be a listed regular file with the listed content.
        const auto found = listed->find(relative);
        if (found == listed->end() || entry.is_symlink(error) || !entry.is_regular_file(error)) {
            return false;
        }
        const auto sha256 = provision::FileSha256(entry.path().string());
        if (!sha256 || *sha256 != found->second) {
            return false;
        }
        // Each matched entry is removed, so whatever remains names listed files that were never
        // found.
        listed->erase(found);
    }
    return listed->empty();
}

}  // namespace lumbra::update

#pragma once
// How this program folder came onto the machine, and what that allows.
//
//  - Installed by the system's package manager: the package writes
//    package.ini into the program folder. Such a folder is never replaced
//    by the setup program; a newer version is only announced, and the user
//    updates through the package manager.
//  - Installed by the setup program: the folder holds the setup's marker
//    (.lumbra-install). The setup keeps the folder it replaced beside the
//    new one, one generation deep, as ".LumbraKestrune.previous"; Corvane
//    can go back to it. A kept folder counts only when its signed list of
//    files (program-files.sha256 and its .sig, written by the release and
//    covered by the update key) verifies and every file matches it, so a
//    folder that was changed after it was installed is never started.

#include <optional>
#include <string>

namespace lumbra::update {

inline constexpr char kPackageMarker[] = "package.ini";
inline constexpr char kSetupMarker[] = ".lumbra-install";
inline constexpr char kFileList[] = "program-files.sha256";
inline constexpr char kKeptFolderName[] = ".LumbraKestrune.previous";

// True when the system's package manager installed `program_folder`.
bool IsPackageInstall(const std::string& program_folder);

// The folder the setup program kept when it installed `program_folder`,
// and the version its marker names; nothing when this user cannot write to
// the folder both lie in. Only what the markers say: nothing is verified
// yet.
struct KeptInstall {
    std::string folder;
    std::string version;
};
std::optional<KeptInstall> FindKeptInstall(const std::string& program_folder);

// True when every file of `folder` is named in its signed list with the
// content listed there, and nothing but the setup's marker is left over.
// `public_key` is the update key (base64 of the raw 32 bytes).
bool VerifyProgramFiles(const std::string& folder, const std::string& public_key);

}  // namespace lumbra::update

#pragma once
// The backup file (".lkbackup"): a zip archive holding
//   manifest.json      format, product, version, date, and every other
//                      entry's name, size and SHA-256
//   settings.ini       the setup's choices (profiles/setup_settings.h), no secrets
//   gateway/...        the profile's gateway folder: kestrune.json, the
//                      workspace, the conversations and a consistent copy of
//                      the usage record
//   secrets.sealed     the secrets, only when the user gave a passphrase
//                      (secret_seal.h)
// Names inside are relative, so a backup restores on any machine.

#include <cstdint>
#include <string_view>

namespace lumbra::backup {

inline constexpr char kBackupExtension[] = ".lkbackup";
inline constexpr int kFormatVersion = 1;
inline constexpr char kProductTag[] = "LumbraKestrune";

inline constexpr char kManifestEntry[] = "manifest.json";
inline constexpr char kSettingsEntry[] = "settings.ini";
inline constexpr char kSecretsEntry[] = "secrets.sealed";
inline constexpr char kGatewayPrefix[] = "gateway/";

// Bounds a backup is read within: a file beyond them is refused before
// anything is unpacked, so a crafted archive cannot fill the disk or memory.
inline constexpr std::uint64_t kMostFileBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMostEntryBytes = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kMostTotalBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMostManifestBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMostEntries = 100000;
inline constexpr std::size_t kMostNameBytes = 1024;

// A name the archive may hold: the fixed entries, or "gateway/" and a
// relative path of plain components (no empty, "." or ".." component, no
// leading "/", no backslash, no control character).
bool ValidEntryName(std::string_view name);

}  // namespace lumbra::backup

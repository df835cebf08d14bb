#pragma once
// Where windows find their layouts: a skin folder and, inside it, the
// resource zip (a password-protected zip archive, the "skin pack"). Without a
// resource zip, layouts are read from the skin folder as plain files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::ui {

void SetSkinFolder(std::string folder);
// The zip file name inside the skin folder and its password. An empty name
// switches back to plain files.
void SetResourceZip(std::string file_name, std::string password);

// The bytes of a resource (layout, image) from the zip or the folder.
std::optional<std::string> LoadSkinResource(std::string_view name);

// The largest entry a skin pack may hold. Layouts and images are far
// smaller; an entry declaring more is refused before anything is read.
inline constexpr std::uint64_t kMaxSkinEntrySize = 16u << 20;

// Reads one entry of a zip archive, deciphering it with the password when it
// is enciphered (traditional PKWARE encryption). Empty when the archive, the
// entry or the password is wrong, when the entry declares more than
// kMaxSkinEntrySize, or when its data does not match what it declares.
std::optional<std::string> ReadZipEntry(const std::string& archive, std::string_view entry,
                                        const std::string& password);

}  // namespace lumbra::ui

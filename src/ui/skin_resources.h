#pragma once
// Where windows find their layouts: a skin folder and, inside it, the
// resource zip (a password-protected zip archive, the "skin pack"). Without a
// resource zip, layouts are read from the skin folder as plain files.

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

// Reads one entry of a zip archive, deciphering it with the password when it
// is enciphered. Empty when the archive, the entry or the password is wrong.
std::optional<std::string> ReadZipEntry(const std::string& archive, std::string_view entry,
                                        const std::string& password);

}  // namespace lumbra::ui

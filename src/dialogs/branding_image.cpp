/*
 * Finds an image's bytes for a control's background: the skin's resources are tried first, then a
 * file on disk, and the bytes go to ui::SetBackgroundImage.
 */
#include "dialogs/branding_image.h"

#include <filesystem>

#include "platform/atomic_file.h"
#include "ui/background_image.h"
#include "ui/skin_resources.h"

namespace lumbra::dialogs {
namespace {

// Branding images are small pictures; a larger file is not read at all.
constexpr std::uintmax_t kMaxImageBytes = 16u << 20;

std::optional<std::string> ReadImageFile(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A missing file also lands here, as file_size then sets `error`.
    if (error || size > kMaxImageBytes) {
        return std::nullopt;
    }
    return platform::ReadWholeFile(path);
}

}  // namespace

bool SetBrandingImage(ui::Control& control, const app::AppContext& context,
                      const std::string& image) {
    std::optional<std::string> bytes = ui::LoadSkinResource(image);
    if (!bytes) {
        // A name starting with '/' is used as a path; any other, e.g. "logo.png", is resolved by
        // ProgramPath.
        bytes = ReadImageFile(image.starts_with('/') ? image : context.ProgramPath(image));
    }
    return bytes && ui::SetBackgroundImage(control, *bytes);
}

}  // namespace lumbra::dialogs

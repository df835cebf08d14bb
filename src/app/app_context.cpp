#include "app/app_context.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/language_table.h"
#include "app/settings_layout.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/private_folder.h"
#include "platform/program_version.h"
#include "platform/user_locale.h"

namespace lumbra::app {
namespace {

std::string FolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return file.substr(0, slash);
}

// The version number is the decimal text of the first three numbers read as
// one integer; a text too long for an int saturates instead of overflowing.
int VersionNumber(const std::string& digits) {
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The user's own folder under the all-users data folder,
// "<all users>/LumbraKestrune/<user id>", owner-only. The all-users folder is
// shared, so a folder of that name that another user made, or a link, is
// never used; nothing then.
std::optional<std::string> SharedDataFolder() {
    const auto common = platform::KnownFolderPath(platform::KnownFolder::CommonAppData);
    if (!common) {
        return std::nullopt;
    }
    const std::string product = *common + "/" + kDataFolderName;
    platform::CreateFolders(product, 0755);
    return platform::OwnerOnlyFolder(product, std::to_string(::geteuid()));
}

void FillVersion(AppContext& context, const ContextSources& sources,
                 const std::string& program_file) {
    if (const auto version = platform::ReadFileVersion(program_file)) {
        char text[64];
        std::snprintf(text, sizeof text, "%d%d%d", version->major, version->minor, version->build);
        context.version_number = VersionNumber(text);
        std::snprintf(text, sizeof text, "%d.%d%d", version->major, version->minor, version->build);
        context.short_version_text = text;
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", version->major, version->minor,
                      version->build, version->revision);
        context.version_text = text;
        return;
    }
    const platform::RegistryStore registry =
        sources.registry ? *sources.registry : platform::RegistryStore::ForCurrentUser();
    if (auto stored = registry.ReadText(registry::kProductKey, registry::kSoftwareVersion)) {
        context.version_text = *stored;
    }
}

}  // namespace

AppContext& App() {
    static AppContext context;
    return context;
}

std::string AppContext::ProgramPath(std::string_view name) const {
    return program_folder + "/" + std::string(name);
}

std::string AppContext::DataPath(std::string_view name) const {
    if (data_folder.empty()) {
        return {};
    }
    return data_folder + "/" + std::string(name);
}

bool AppContext::FileExists(const std::string& path, bool strict) const {
    const platform::ScopedRedirectionPause pause(wow64);
    if (!pause.ok()) {
        return false;
    }
    return strict ? platform::PathAttributesReadable(path) : platform::PathExists(path);
}

std::string AppContext::GetVersionText(bool short_form) const {
    return short_form ? short_version_text : version_text;
}

void BuildAppContext(AppContext& context, const ContextSources& sources) {
    context.language_code =
        LanguageFromUserLocale(sources.user_lcid.value_or(platform::UserDefaultLcid()));

    const std::string program_file =
        sources.program_file.empty() ? platform::RunningProgramFile() : sources.program_file;
    context.program_folder = FolderOf(program_file);

    const platform::RunningSystemVersionSource running;
    const platform::OsVersionSource& os = sources.os_version ? *sources.os_version : running;
    const auto record = os.Read();
    context.os_name = record ? platform::OsNameFromVersion(*record) : std::string();

    FillVersion(context, sources, program_file);

    // Native 64-bit builds never run under a 32-bit compatibility layer.
    context.wow64 = false;
    if (record && platform::IsNt6OrLater(*record)) {
        context.vista = true;
    }

    context.deployment = LoadDeploymentSettings(context.ProgramPath(kDeploymentFileName));
}

void SetupFolders(AppContext& context, const FolderOptions& options) {
    using platform::KnownFolder;
    if (auto app_data = platform::KnownFolderPath(KnownFolder::UserAppData)) {
        std::string folder = *app_data + "/" + kDataFolderName;
        // A path with '&' moves to the all-users folder when that can be
        // made the user's own; otherwise the user's folder serves.
        if (folder.find('&') != std::string::npos) {
            if (auto shared = SharedDataFolder()) {
                folder = *shared;
            }
        }
        context.data_folder = folder;
        if (!folder.empty()) {
            platform::CreateFolders(folder, 0700);
        }
    }
    if (options.desktop) {
        if (auto desktop = platform::KnownFolderPath(KnownFolder::Desktop)) {
            context.desktop_folder = *desktop + "/";
        }
    }
    if (auto profile = platform::KnownFolderPath(KnownFolder::Profile)) {
        context.profile_folder = *profile + "/";
    }
}

}  // namespace lumbra::app

#include "app/settings_layout.h"

#include "app/app_context.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace lumbra::app {

std::string SettingsFilePath(const AppContext& context, SettingsFile file) {
    switch (file) {
        case SettingsFile::UserConfig:
            return context.DataPath(kConfigIniName);
        case SettingsFile::ProgramConfig:
            return context.ProgramPath(kConfigIniName);
        case SettingsFile::Catalog: {
            // Checked at every load, not only when it was downloaded: the
            // catalog decides where the user's keys go.
            const std::string downloaded = context.DataPath(kCatalogFileName);
            return !downloaded.empty() && platform::PathExists(downloaded) &&
                           context.catalog_check != nullptr &&
                           context.catalog_check(context, downloaded)
                       ? downloaded
                       : context.ProgramPath(kConfigIniName);
        }
        case SettingsFile::Oem:
            return context.ProgramPath(kOemIniName);
    }
    return {};
}

std::string NumberedSection(std::string_view pattern, std::initializer_list<int> numbers) {
    std::string name;
    const int* number = numbers.begin();
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('<', at);
        const std::size_t close = open == std::string_view::npos ? open : pattern.find('>', open);
        if (close == std::string_view::npos || number == numbers.end()) {
            break;
        }
        name.append(pattern.substr(at, open - at));
        name += std::to_string(*number++);
        at = close + 1;
    }
    name.append(pattern.substr(at));
    return name;
}

int ReadSetting(const AppContext& context, const IntSetting& setting) {
    return platform::ini::ReadInt(SettingsFilePath(context, setting.file), setting.section,
                                  setting.key, setting.fallback);
}

std::string ReadSetting(const AppContext& context, const TextSetting& setting) {
    return platform::ini::ReadText(SettingsFilePath(context, setting.file), setting.section,
                                   setting.key, setting.fallback, setting.buffer_chars);
}

bool WriteSetting(const AppContext& context, const IntSetting& setting, int value) {
    return platform::ini::WriteText(SettingsFilePath(context, setting.file), setting.section,
                                    setting.key, std::to_string(value));
}

bool WriteSetting(const AppContext& context, const TextSetting& setting, const std::string& value) {
    return platform::ini::WriteText(SettingsFilePath(context, setting.file), setting.section,
                                    setting.key, value);
}

}  // namespace lumbra::app

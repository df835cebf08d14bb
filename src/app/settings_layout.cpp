#include "app/settings_layout.h"

#include "app/app_context.h"
#include "platform/ini_file.h"

namespace lumbra::app {

std::string SettingsFilePath(const AppContext& context, SettingsFile file) {
    switch (file) {
        case SettingsFile::UserConfig:
            return context.DataPath(kConfigIniName);
        case SettingsFile::ProgramConfig:
            return context.ProgramPath(kConfigIniName);
        case SettingsFile::Oem:
            return context.ProgramPath(kOemIniName);
    }
    return {};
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

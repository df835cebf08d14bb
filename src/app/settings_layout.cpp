/*
 * Resolves each settings file to a path and routes every read and write of a table entry through
 * the context's policy. A read first asks PolicyValue, which yields a locked value or a preset the
 * user's file lacks, and goes to the INI file only when there is none. A write to the per-user
 * file is refused when the policy locks its key. The Catalog path is chosen again on each call, so
 * a downloaded catalog that fails the context's check is passed over for the program Config.ini.
 */
#include "app/settings_layout.h"

#include "app/app_context.h"
#include "app/settings_policy.h"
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
            // Any failing condition gives the program Config.ini: an empty data path, a missing
            // file, no catalog_check in the context, or the check rejecting the file. Without a
            // catalog_check a downloaded cd.dat is never used.
            return !downloaded.empty() && platform::PathExists(downloaded) &&
                           context.catalog_check != nullptr &&
                           context.catalog_check(context, downloaded)
                       ? downloaded
                       : context.ProgramPath(kConfigIniName);
        }
        case SettingsFile::Oem:
            return context.ProgramPath(kOemIniName);
    }
    // Reached only for a value outside the enum; the empty path is then handed to the INI
    // functions as it is.
    return {};
}

std::string NumberedSection(std::string_view pattern, std::initializer_list<int> numbers) {
    std::string name;
    const int* number = numbers.begin();
    std::size_t at = 0;
    // Copies the text before each '<' and puts the next number in place of the whole "<...>". It
    // stops when no complete placeholder remains or the numbers run out, then appends the rest as
    // written. So ("Model_<i>_<j>", {3}) gives "Model_3_<j>", and numbers left over are ignored.
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('<', at);
        // A '<' with no '>' after it ends the loop, so that '<' and everything after it stay in
        // the name.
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

namespace {

// What the policy puts in place of the user's value, for a setting of the
// per-user file.
std::optional<std::string> PolicyValue(const AppContext& context, SettingsFile file,
                                       const std::string& path, const char* section,
                                       const char* key) {
    // Only settings of the per-user file are subject to the policy; the catalog, the program
    // Config.ini and oem.ini always read as stored.
    if (file != SettingsFile::UserConfig || context.policy == nullptr ||
        context.policy->Find(section, key) == nullptr) {
        return std::nullopt;
    }
    // Whether the user's file holds the key decides whether a preset still counts; a locked value
    // counts either way.
    return context.policy->Override(section, key, platform::ini::HasKey(path, section, key));
}

}  // namespace

int ReadSetting(const AppContext& context, const IntSetting& setting) {
    return ReadSettingAt(context, SettingsFilePath(context, setting.file), setting);
}

std::string ReadSetting(const AppContext& context, const TextSetting& setting) {
    return ReadSettingAt(context, SettingsFilePath(context, setting.file), setting);
}

int ReadSettingAt(const AppContext& context, const std::string& path, const IntSetting& setting) {
    if (auto value = PolicyValue(context, setting.file, path, setting.section, setting.key)) {
        // The policy's text goes through the same conversion as a value read from the file, with
        // the setting's fallback.
        return platform::ini::IntFromValue(value, setting.fallback);
    }
    return platform::ini::ReadInt(path, setting.section, setting.key, setting.fallback);
}

std::string ReadSettingAt(const AppContext& context, const std::string& path,
                          const TextSetting& setting) {
    if (auto value = PolicyValue(context, setting.file, path, setting.section, setting.key)) {
        // Cut like a file read: a buffer of 64 keeps at most 63 characters, and a buffer of 0
        // gives an empty string.
        return value->substr(0, setting.buffer_chars > 0 ? setting.buffer_chars - 1 : 0);
    }
    return platform::ini::ReadText(path, setting.section, setting.key, setting.fallback,
                                   setting.buffer_chars);
}

bool WriteSetting(const AppContext& context, const IntSetting& setting, int value) {
    return WriteSettingAt(context, SettingsFilePath(context, setting.file), setting.file,
                          setting.section, setting.key, std::to_string(value));
}

bool WriteSetting(const AppContext& context, const TextSetting& setting, const std::string& value) {
    return WriteSettingAt(context, SettingsFilePath(context, setting.file), setting.file,
                          setting.section, setting.key, value);
}

bool WriteSettingAt(const AppContext& context, const std::string& path, SettingsFile file,
                    std::string_view section, std::string_view key, std::string_view value) {
    // A locked key returns false before the file is opened, so the user's stored value stays as it
    // was; other files are never checked.
    if (file == SettingsFile::UserConfig && PolicyLocks(context, section, key)) {
        return false;
    }
    return platform::ini::WriteText(path, section, key, value);
}

}  // namespace lumbra::app

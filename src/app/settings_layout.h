#pragma once
// Every settings file, section, key and default the application frame uses,
// in one place. Other subsystems keep their own tables beside their code.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumbra::app {

struct AppContext;

enum class SettingsFile {
    UserConfig,     // <data folder>/Config.ini: selections, keys, token, language
    ProgramConfig,  // <program folder>/Config.ini: appearance, fallback catalog
    Oem,            // <program folder>/oem.ini: branding and the first language
};

inline constexpr char kConfigIniName[] = "Config.ini";
inline constexpr char kOemIniName[] = "oem.ini";

struct IntSetting {
    SettingsFile file;
    const char* section;
    const char* key;
    int fallback;
};

struct TextSetting {
    SettingsFile file;
    const char* section;
    const char* key;
    const char* fallback;
    std::size_t buffer_chars;  // the value keeps at most buffer_chars - 1 characters
};

namespace settings {

// Per-user Config.ini
inline constexpr IntSetting kUserLanguageId{SettingsFile::UserConfig, "Setting", "LCID", 0};
inline constexpr IntSetting kStandbyServer{SettingsFile::UserConfig, "Setting", "StandbyServer", 0};
inline constexpr IntSetting kCanUpdate{SettingsFile::UserConfig, "General", "CanUpdate", 1};
inline constexpr IntSetting kHasNewInstaller{SettingsFile::UserConfig, "main", "HasNewInstaller",
                                             0};

// Program Config.ini
inline constexpr IntSetting kEnableShadow{SettingsFile::ProgramConfig, "Setting", "EnableShadow",
                                          1};

// oem.ini
inline constexpr IntSetting kOemLanguageId{SettingsFile::Oem, "LANG", "LCID", 0};
inline constexpr TextSetting kProductName{SettingsFile::Oem, "UI", "ProductName", "", 260};
inline constexpr TextSetting kTitleText{SettingsFile::Oem, "UI", "TitleText", "", 260};
inline constexpr IntSetting kShowVersion{SettingsFile::Oem, "UI", "ShowVersion", 1};
inline constexpr TextSetting kAboutLogo{SettingsFile::Oem, "UI", "AboutLogo", "", 260};
inline constexpr TextSetting kCompanyName{SettingsFile::Oem, "UI", "CompanyName", "", 260};
inline constexpr TextSetting kOfficialSite{SettingsFile::Oem, "UI", "OfficialSite", "", 260};
inline constexpr TextSetting kDlgBgImage{SettingsFile::Oem, "UI", "DlgBgImage", "", 260};
inline constexpr IntSetting kShowOfficial{SettingsFile::Oem, "UI", "ShowOfficial", 1};

}  // namespace settings

// Registry key of both programs and its values.
namespace registry {
inline constexpr char kProductKey[] = "Software\\LumbraKestrune";
inline constexpr char kSoftwareVersion[] = "SoftwareVersion";  // text, written by the installer
inline constexpr char kUpdateDay[] = "UpdateDay";              // 32-bit number
inline constexpr char kPatch[] = "patch";                      // text
}  // namespace registry

std::string SettingsFilePath(const AppContext& context, SettingsFile file);

int ReadSetting(const AppContext& context, const IntSetting& setting);
std::string ReadSetting(const AppContext& context, const TextSetting& setting);

// Integers are written as decimal text. A failed write is reported to the
// caller, which in this product usually ignores it.
bool WriteSetting(const AppContext& context, const IntSetting& setting, int value);
bool WriteSetting(const AppContext& context, const TextSetting& setting, const std::string& value);

}  // namespace lumbra::app

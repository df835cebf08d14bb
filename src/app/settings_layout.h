#pragma once
// Every settings file, section, key and default the programs use, in one
// place: the per-user Config.ini, the program's Config.ini and the catalog
// that stands in for it, and oem.ini. Each key also names its owner, the
// subsystem that decides what its value means; any other may read it. Code
// elsewhere names a key of Config.ini only through its entry here, so that
// a key is renamed or given a new default in one place
// (tests/layers/settings_keys.py checks it).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lumbra::app {

struct AppContext;

enum class SettingsFile {
    UserConfig,     // <data folder>/Config.ini: selections, secrets, language, network
    ProgramConfig,  // <program folder>/Config.ini: appearance, and the catalog without cd.dat
    Catalog,        // <data folder>/cd.dat when there is one, else the program Config.ini
    Oem,            // <program folder>/oem.ini: branding and the first language
};

enum class SettingOwner {
    App,        // the application frame: language, appearance, branding, secrets
    Provision,  // the network settings
    Config,     // the catalog and the user's selections
    Gateway,    // the gateway's access token
    Update,     // updates and installers
};

inline constexpr char kConfigIniName[] = "Config.ini";
inline constexpr char kOemIniName[] = "oem.ini";
inline constexpr char kCatalogFileName[] = "cd.dat";

// A section written with placeholders ("Model_<i>", "Model_<i>_<j>") is one
// of a numbered family, and NumberedSection gives the name of one member.
// Such entries go to the platform's INI functions with the name made:
// ReadSetting and WriteSetting take the section as it is written.

struct IntSetting {
    SettingsFile file;
    const char* section;
    const char* key;
    int fallback;
    SettingOwner owner;
};

struct TextSetting {
    SettingsFile file;
    const char* section;
    const char* key;
    const char* fallback;
    std::size_t buffer_chars;  // the value keeps at most buffer_chars - 1 characters
    SettingOwner owner;
};

// A section whose key names are data, not fixed: each is named by something
// the programs learn at run time (see the entries).
struct OpenSection {
    SettingsFile file;
    const char* section;
    std::size_t buffer_chars;
    SettingOwner owner;
};

namespace settings {

// The per-user Config.ini.

inline constexpr IntSetting kUserLanguageId{SettingsFile::UserConfig, "Setting", "LCID", 0,
                                            SettingOwner::App};

// Whether closing Parlette's window keeps it running in the background:
// -1 not chosen yet (on where a status icon is shown, asked once where
// none is), 0 no, 1 yes.
inline constexpr IntSetting kKeepRunning{SettingsFile::UserConfig, "Setting", "KeepRunning", -1,
                                         SettingOwner::App};
// Which desktop notifications Parlette shows while its window is elsewhere:
// 1 shown, 0 not.
inline constexpr IntSetting kNotifyReplies{SettingsFile::UserConfig, "Setting", "NotifyReplies", 1,
                                           SettingOwner::App};
inline constexpr IntSetting kNotifyFailures{SettingsFile::UserConfig, "Setting", "NotifyFailures",
                                            1, SettingOwner::App};
inline constexpr IntSetting kNotifySpending{SettingsFile::UserConfig, "Setting", "NotifySpending",
                                            1, SettingOwner::App};

// Which setup (provider, model, keys, agent, gateway files) is in use:
// the id of a profile, empty for the first (src/profiles/). Shared by all.
inline constexpr TextSetting kActiveProfile{
    SettingsFile::UserConfig, "Setting", "ActiveProfile", "", 64, SettingOwner::App};

// Set once the user chose spending caps in a settings dialog: from then on
// caps the organisation only presets no longer fill in those the user left
// off (config/policy_spending_caps.h).
inline constexpr IntSetting kSpendingCapsChosen{SettingsFile::UserConfig, "Setting",
                                                "SpendingCapsChosen", 0, SettingOwner::Config};

// The page's choices.
inline constexpr IntSetting kSelectedProvider{SettingsFile::UserConfig, "Setting",
                                              "SelectModelSubId", 0, SettingOwner::Config};
inline constexpr IntSetting kSelectedModel{SettingsFile::UserConfig, "Setting", "SelectModelId", 0,
                                           SettingOwner::Config};
inline constexpr TextSetting kCurrentAgent{SettingsFile::UserConfig, "Setting", "Agent", "", 1024,
                                           SettingOwner::Config};
// Where the local model server listens; replaces the catalog's baseUrl.
inline constexpr TextSetting kLocalServerUrl{
    SettingsFile::UserConfig, "Setting", "LocalServerUrl", "", 2048, SettingOwner::Config};
// The configuration server's addresses follow this flag.
inline constexpr IntSetting kStandbyServer{SettingsFile::UserConfig, "Setting", "StandbyServer", 0,
                                           SettingOwner::Config};

// Secrets while no keyring holds them (app/secret_store.h): each under its
// own name, the programs' own ones below and every provider's API key under
// the name the catalog's apiKey gives it.
inline constexpr OpenSection kSecrets{SettingsFile::UserConfig, "Setting", 2048, SettingOwner::App};
inline constexpr TextSetting kGatewayToken{SettingsFile::UserConfig, "Setting", "KrToken", "", 1024,
                                           SettingOwner::Gateway};
inline constexpr TextSetting kProxyPassword{
    SettingsFile::UserConfig, "Setting", "ProxyPassword", "", 2048, SettingOwner::Provision};

// 0 never, 1 tell me, 2 install at once.
inline constexpr IntSetting kCanUpdate{SettingsFile::UserConfig, "General", "CanUpdate", 1,
                                       SettingOwner::Update};
inline constexpr IntSetting kHasNewInstaller{SettingsFile::UserConfig, "main", "HasNewInstaller", 0,
                                             SettingOwner::Update};

// "system", "manual" or "none".
inline constexpr TextSetting kProxyMode{SettingsFile::UserConfig, "Network", "ProxyMode", "", 2048,
                                        SettingOwner::Provision};
inline constexpr TextSetting kProxyAddress{
    SettingsFile::UserConfig, "Network", "ProxyAddress", "", 2048, SettingOwner::Provision};
inline constexpr TextSetting kProxyUser{SettingsFile::UserConfig, "Network", "ProxyUser", "", 2048,
                                        SettingOwner::Provision};
inline constexpr TextSetting kExtraCaFile{
    SettingsFile::UserConfig, "Network", "ExtraCaFile", "", 2048, SettingOwner::Provision};

// Models the user typed in, added to the catalog's at every start.
inline constexpr IntSetting kCustomModelCount{SettingsFile::UserConfig, "Model", "count", 0,
                                              SettingOwner::Config};
inline constexpr IntSetting kCustomModelProvider{SettingsFile::UserConfig, "Model_<n>", "sub", -1,
                                                 SettingOwner::Config};
inline constexpr TextSetting kCustomModelId{SettingsFile::UserConfig, "Model_<n>", "id", "", 2048,
                                            SettingOwner::Config};
inline constexpr TextSetting kCustomModelShow{
    SettingsFile::UserConfig, "Model_<n>", "show", "", 2048, SettingOwner::Config};
inline constexpr TextSetting kCustomModelTip{SettingsFile::UserConfig, "Model_<n>", "tip", "", 2048,
                                             SettingOwner::Config};
inline constexpr TextSetting kCustomModelConfig{
    SettingsFile::UserConfig, "Model_<n>", "config", "", 2048, SettingOwner::Config};
inline constexpr IntSetting kCustomModelSuggest{SettingsFile::UserConfig, "Model_<n>", "suggest", 0,
                                                SettingOwner::Config};
// The endpoint id of a "doubao" model, under the model's show name.
inline constexpr OpenSection kDoubaoEndpoints{SettingsFile::UserConfig, "Doubao", 2048,
                                              SettingOwner::Config};

// The program Config.ini.

inline constexpr IntSetting kEnableShadow{SettingsFile::ProgramConfig, "Setting", "EnableShadow", 1,
                                          SettingOwner::App};

// The catalog of providers, models and agent templates: cd.dat, else the
// program Config.ini.

inline constexpr IntSetting kProviderCount{SettingsFile::Catalog, "Model", "count", 5,
                                           SettingOwner::Config};
// The currency of every price in the catalog (the models' "cost"), a
// three-letter code.
inline constexpr TextSetting kCatalogCurrency{SettingsFile::Catalog, "Model", "currency", "", 16,
                                              SettingOwner::Config};
inline constexpr IntSetting kProviderSuggest{SettingsFile::Catalog, "Model_<i>", "suggest", 0,
                                             SettingOwner::Config};
inline constexpr IntSetting kProviderOpen{SettingsFile::Catalog, "Model_<i>", "open", 1,
                                          SettingOwner::Config};
inline constexpr IntSetting kProviderShowApiKey{SettingsFile::Catalog, "Model_<i>", "showApikey", 0,
                                                SettingOwner::Config};
inline constexpr TextSetting kProviderName{SettingsFile::Catalog, "Model_<i>", "name", "", 2048,
                                           SettingOwner::Config};
inline constexpr TextSetting kProviderIcon{SettingsFile::Catalog, "Model_<i>", "icon", "", 2048,
                                           SettingOwner::Config};
inline constexpr TextSetting kProviderBaseUrl{
    SettingsFile::Catalog, "Model_<i>", "baseUrl", "", 2048, SettingOwner::Config};
// The name of the provider's key among the secrets, and of its environment
// variable.
inline constexpr TextSetting kProviderKeyName{
    SettingsFile::Catalog, "Model_<i>", "apiKey", "", 2048, SettingOwner::Config};
inline constexpr TextSetting kProviderApi{SettingsFile::Catalog, "Model_<i>", "api", "", 2048,
                                          SettingOwner::Config};
inline constexpr IntSetting kModelCount{SettingsFile::Catalog, "Model_<i>", "count", 5,
                                        SettingOwner::Config};
inline constexpr IntSetting kModelSuggest{SettingsFile::Catalog, "Model_<i>_<j>", "suggest", 0,
                                          SettingOwner::Config};
inline constexpr IntSetting kModelOpen{SettingsFile::Catalog, "Model_<i>_<j>", "open", 1,
                                       SettingOwner::Config};
inline constexpr TextSetting kModelId{SettingsFile::Catalog, "Model_<i>_<j>", "id", "", 2048,
                                      SettingOwner::Config};
inline constexpr TextSetting kModelShow{SettingsFile::Catalog, "Model_<i>_<j>", "show", "", 2048,
                                        SettingOwner::Config};
inline constexpr TextSetting kModelConfig{
    SettingsFile::Catalog, "Model_<i>_<j>", "config", "", 2048, SettingOwner::Config};
inline constexpr IntSetting kAgentGroupCount{SettingsFile::Catalog, "Agent", "count", 5,
                                             SettingOwner::Config};
inline constexpr IntSetting kAgentGroupOpen{SettingsFile::Catalog, "Agent_<i>", "open", 1,
                                            SettingOwner::Config};
inline constexpr IntSetting kAgentCount{SettingsFile::Catalog, "Agent_<i>", "count", 5,
                                        SettingOwner::Config};
inline constexpr IntSetting kAgentOpen{SettingsFile::Catalog, "Agent_<i>_<j>", "open", 1,
                                       SettingOwner::Config};
inline constexpr TextSetting kAgentFile{SettingsFile::Catalog, "Agent_<i>_<j>", "file", "", 2048,
                                        SettingOwner::Config};

// oem.ini, which is not Config.ini: its names may repeat those above.

inline constexpr IntSetting kOemLanguageId{SettingsFile::Oem, "LANG", "LCID", 0, SettingOwner::App};
inline constexpr TextSetting kProductName{SettingsFile::Oem, "UI", "ProductName", "", 260,
                                          SettingOwner::App};
inline constexpr TextSetting kTitleText{SettingsFile::Oem, "UI", "TitleText", "", 260,
                                        SettingOwner::App};
inline constexpr IntSetting kShowVersion{SettingsFile::Oem, "UI", "ShowVersion", 1,
                                         SettingOwner::App};
inline constexpr TextSetting kAboutLogo{SettingsFile::Oem, "UI", "AboutLogo", "", 260,
                                        SettingOwner::App};
inline constexpr TextSetting kCompanyName{SettingsFile::Oem, "UI", "CompanyName", "", 260,
                                          SettingOwner::App};
inline constexpr TextSetting kOfficialSite{SettingsFile::Oem, "UI", "OfficialSite", "", 260,
                                           SettingOwner::App};
inline constexpr TextSetting kDlgBgImage{SettingsFile::Oem, "UI", "DlgBgImage", "", 260,
                                         SettingOwner::App};
inline constexpr IntSetting kShowOfficial{SettingsFile::Oem, "UI", "ShowOfficial", 1,
                                          SettingOwner::App};

// The settings of the per-user Config.ini that an organisation's policy may
// preset or lock (app/settings_policy.h); the policy file names each by its
// key. Secrets are not among them, since every user may read that file, nor
// are the records the programs keep for themselves (a waiting installer,
// the custom models, the endpoint ids).
struct PolicySetting {
    const char* section;
    const char* key;
};

template <typename Setting>
constexpr PolicySetting PolicyEntry(const Setting& setting) {
    return {setting.section, setting.key};
}

// The spending caps live in the gateway's kestrune.json, not in Config.ini
// (config/policy_spending_caps.h), yet the policy names them like the
// settings above: an amount in the catalog's currency, empty for no cap.
// Their section is one of no file, so no key of Config.ini can stand for them.
inline constexpr PolicySetting kDailySpendingCap{"SpendingCaps", "DailySpendingCap"};
inline constexpr PolicySetting kMonthlySpendingCap{"SpendingCaps", "MonthlySpendingCap"};

inline constexpr PolicySetting kPolicySettings[] = {
    PolicyEntry(kUserLanguageId), PolicyEntry(kKeepRunning),
    PolicyEntry(kNotifyReplies),  PolicyEntry(kNotifyFailures),
    PolicyEntry(kNotifySpending), PolicyEntry(kSelectedProvider),
    PolicyEntry(kSelectedModel),  PolicyEntry(kCurrentAgent),
    PolicyEntry(kLocalServerUrl), PolicyEntry(kStandbyServer),
    PolicyEntry(kCanUpdate),      PolicyEntry(kProxyMode),
    PolicyEntry(kProxyAddress),   PolicyEntry(kProxyUser),
    PolicyEntry(kExtraCaFile),    kDailySpendingCap,
    kMonthlySpendingCap,
};

}  // namespace settings

// Registry key of both programs and its values.
namespace registry {
inline constexpr char kProductKey[] = "Software\\LumbraKestrune";
inline constexpr char kSoftwareVersion[] = "SoftwareVersion";  // text, written by the installer
inline constexpr char kUpdateDay[] = "UpdateDay";              // 32-bit number
inline constexpr char kPatch[] = "patch";                      // text
}  // namespace registry

// The catalog is the data folder's cd.dat when that exists and passes the
// context's catalog check, and the program Config.ini otherwise.
std::string SettingsFilePath(const AppContext& context, SettingsFile file);

// Each placeholder of `pattern` in turn replaced by the next number:
// ("Model_<i>_<j>", {3, 0}) gives "Model_3_0".
std::string NumberedSection(std::string_view pattern, std::initializer_list<int> numbers);

// A setting of the per-user file that the context's policy locks reads as
// the policy's value; one the policy presets reads as the preset while the
// user's file holds none. A write to a locked setting changes nothing and
// returns false (app/settings_policy.h).
int ReadSetting(const AppContext& context, const IntSetting& setting);
std::string ReadSetting(const AppContext& context, const TextSetting& setting);

// Integers are written as decimal text. A failed write is reported to the
// caller, which in this product usually ignores it.
bool WriteSetting(const AppContext& context, const IntSetting& setting, int value);
bool WriteSetting(const AppContext& context, const TextSetting& setting, const std::string& value);
// The same for the file at `path`, which stands for `setting.file` (a store
// that keeps the path of its per-user file), and for any key of a file of the
// table (the writers of numbered and open sections): every reader and writer
// of these files goes through these, so that each honours the policy.
int ReadSettingAt(const AppContext& context, const std::string& path, const IntSetting& setting);
std::string ReadSettingAt(const AppContext& context, const std::string& path,
                          const TextSetting& setting);
bool WriteSettingAt(const AppContext& context, const std::string& path, SettingsFile file,
                    std::string_view section, std::string_view key, std::string_view value);

}  // namespace lumbra::app

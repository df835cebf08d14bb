#pragma once
// The process-wide facts both programs compute once at start-up, before any
// window exists, and read everywhere afterwards: where the program and its
// per-user data live, which system it runs on, its own version and language.
//
// Texts are UTF-8 and paths use '/'. Folders are kept without a trailing
// slash, except the desktop and profile folders, which keep one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/branding.h"
#include "app/deployment_settings.h"
#include "app/endpoints.h"
#include "platform/os_version.h"
#include "platform/registry_store.h"

namespace lumbra::app {

inline constexpr char kDataFolderName[] = "LumbraKestrune";

enum class ProgramKind { Corvane, Parlette };

struct AppContext;
class SettingsPolicy;
// Whether the data folder's catalog file may be used; the check lives with
// the release manifests, above this layer, so the programs install it.
using CatalogCheck = bool (*)(const AppContext& context, const std::string& catalog_file);

struct AppContext {
    ProgramKind program = ProgramKind::Corvane;
    std::string program_folder;
    std::uint32_t language_code = 0;  // 0 is English
    std::string os_name;              // empty when the release is not recognised
    std::string version_text;         // "1.2.10.7"
    std::string short_version_text;   // "1.210"
    int version_number = 0;           // 1210
    bool vista = false;               // the system is NT 6.0 or later; never reset
    bool wow64 = false;               // a 32-bit program on a 64-bit system
    std::string data_folder;
    std::string desktop_folder;  // with a trailing slash
    std::string profile_folder;  // with a trailing slash
    DeploymentSettings deployment;

    // Chosen by the start-up language and branding steps, fixed afterwards.
    std::string locale_name;   // "en_GB", passed to pages and web addresses
    std::string product_name;  // the language text or the oem.ini override
    Branding branding;
    EndpointTable endpoints;  // from the deployment settings, with the language
    std::string skin_folder;  // "<program folder>/skin/"
    std::string skin_file;    // "skin_en.skin"
    // Without a check the data folder's catalog is never used.
    CatalogCheck catalog_check = nullptr;
    // What the organisation presets and locks (app/settings_policy.h), read
    // once at start-up; none: nothing is preset or locked.
    std::shared_ptr<const SettingsPolicy> policy;

    // "<program folder>/<name>".
    std::string ProgramPath(std::string_view name) const;
    // "<data folder>/<name>"; empty while the data folder is unknown, so that
    // nothing is ever read from or written to the root folder by mistake.
    std::string DataPath(std::string_view name) const;
    // strict: the path's attributes can be read; otherwise: the path exists.
    // With the WOW64 flag the test runs with redirection paused, and fails
    // when it cannot be paused.
    bool FileExists(const std::string& path, bool strict) const;
    // The short version text when short_form is set, else the version text.
    std::string GetVersionText(bool short_form) const;
};

// The one context of this process.
AppContext& App();

// Where BuildAppContext takes its facts from; empty members mean "the running
// system": the user locale, the running program file, its OS version and the
// current user's registry store.
struct ContextSources {
    std::optional<std::uint32_t> user_lcid;
    std::string program_file;
    const platform::OsVersionSource* os_version = nullptr;
    std::optional<platform::RegistryStore> registry;
};

// Language code from the user locale, program folder, OS name, version texts
// and number, WOW64 and Vista flags; then the deployment settings of the
// program folder.
void BuildAppContext(AppContext& context, const ContextSources& sources = {});

struct FolderOptions {
    bool desktop = true;  // Parlette does not use the desktop folder
};

// Determines and creates the data folder, and fills the desktop and profile
// folders. An application data path containing '&' moves the data folder to
// the all-users application data folder, into a folder of the user's own
// there ("LumbraKestrune/<user id>", owner-only); when that folder cannot be
// made safely (another user's folder or a link in its place, no right to
// create it), the data folder stays in the user's own application data.
void SetupFolders(AppContext& context, const FolderOptions& options = {});

}  // namespace lumbra::app

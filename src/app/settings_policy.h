#pragma once
// Settings an organisation presets or locks for every user of the machine,
// in one file only the administrator can write:
//
//   /etc/LumbraKestrune/policy.ini
//   [Preset]
//   ProxyMode=system
//   [Locked]
//   SelectModelSubId=2
//   CanUpdate=1
//
// Each name is the key of a setting of the per-user Config.ini that
// settings::kPolicySettings lists, its value written as Config.ini would
// hold it. A preset is a default: it counts while the user's file holds no
// value of its own. A locked value counts whatever the user's file holds,
// and the programs' writers leave the user's value alone (WriteSetting
// refuses). A name in both sections is locked. Names of other settings are
// skipped, and so is the whole file unless it and every folder above it
// belong to root and nobody else may write them (platform/admin_file.h).
//
// The policy is read once at start-up into the context; it stays as read
// until the program ends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_layout.h"

namespace lumbra::app {

inline constexpr char kPolicyFilePath[] = "/etc/LumbraKestrune/policy.ini";
inline constexpr char kPresetSection[] = "Preset";
inline constexpr char kLockedSection[] = "Locked";

class SettingsPolicy {
  public:
    struct Entry {
        const settings::PolicySetting* setting = nullptr;
        std::string value;
        bool locked = false;
    };

    // The entries of a policy file's text; each name it does not take is
    // added to `skipped` when given.
    static SettingsPolicy Parse(std::string_view text, std::vector<std::string>* skipped = nullptr);

    // The entry for the setting with this section and key, if any.
    const Entry* Find(std::string_view section, std::string_view key) const;
    bool Locks(std::string_view section, std::string_view key) const;
    // The value the programs use instead of the user's: the locked one, or
    // the preset while `user_has_value` is false; none otherwise.
    std::optional<std::string> Override(std::string_view section, std::string_view key,
                                        bool user_has_value) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<Entry> entries_;
};

struct LoadedPolicy {
    std::shared_ptr<const SettingsPolicy> policy;  // never null; empty without a usable file
    // One line for the log: which file was read, or why none was.
    std::string report;
};

LoadedPolicy LoadSettingsPolicy(const std::string& path = kPolicyFilePath);

struct AppContext;
// Whether the context's policy locks the setting of the per-user file with
// this section and key.
bool PolicyLocks(const AppContext& context, std::string_view section, std::string_view key);
template <typename Setting>
bool PolicyLocks(const AppContext& context, const Setting& setting) {
    return PolicyLocks(context, setting.section, setting.key);
}

}  // namespace lumbra::app

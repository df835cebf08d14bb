/*
 * Turns an administrator's policy file into a list of entries and answers per-setting questions
 * about it. LoadSettingsPolicy reads the file through ReadAdminFile, parses it with Parse and
 * builds a one-line report. Find, Locks and Override then look entries up by section and key,
 * ignoring ASCII case, and PolicyLocks applies Locks to a context's policy. Each entry points into
 * the static settings::kPolicySettings, so the pointers stay valid while the program runs.
 */
#include "app/settings_policy.h"

#include "app/app_context.h"
#include "platform/admin_file.h"
#include "platform/ascii_text.h"
#include "platform/ini_document.h"

namespace lumbra::app {
namespace {

// Matches on the key alone, ignoring case, since the policy file names settings by key with no
// section; the first table entry with that key is returned, so "proxymode" finds kProxyMode.
const settings::PolicySetting* KnownSetting(std::string_view key) {
    for (const settings::PolicySetting& setting : settings::kPolicySettings) {
        if (platform::EqualsIgnoreAsciiCase(setting.key, key)) {
            return &setting;
        }
    }
    return nullptr;
}

}  // namespace

SettingsPolicy SettingsPolicy::Parse(std::string_view text, std::vector<std::string>* skipped) {
    const auto document = platform::ini::IniDocument::Parse(text);
    SettingsPolicy policy;
    // Locked first: a name in both sections is locked, and its preset is
    // then only a repetition.
    for (const char* section : {kLockedSection, kPresetSection}) {
        const bool locked = std::string_view(section) == kLockedSection;
        for (const std::string& key : document.Keys(section)) {
            const settings::PolicySetting* setting = KnownSetting(key);
            // A name outside the table is reported through `skipped` and never stored.
            if (setting == nullptr) {
                if (skipped != nullptr) {
                    skipped->push_back(key);
                }
                continue;
            }
            // A key already taken, such as a preset also listed under Locked, is dropped, so the
            // first entry kept for a setting wins.
            if (policy.Find(setting->section, setting->key) != nullptr) {
                continue;
            }
            // A key whose value cannot be found is stored with an empty value.
            policy.entries_.push_back(
                Entry{setting, document.Find(section, key).value_or(""), locked});
        }
    }
    return policy;
}

const SettingsPolicy::Entry* SettingsPolicy::Find(std::string_view section,
                                                  std::string_view key) const {
    for (const Entry& entry : entries_) {
        if (platform::EqualsIgnoreAsciiCase(entry.setting->section, section) &&
            platform::EqualsIgnoreAsciiCase(entry.setting->key, key)) {
            return &entry;
        }
    }
    return nullptr;
}

bool SettingsPolicy::Locks(std::string_view section, std::string_view key) const {
    const Entry* entry = Find(section, key);
    return entry != nullptr && entry->locked;
}

std::optional<std::string> SettingsPolicy::Override(std::string_view section, std::string_view key,
                                                    bool user_has_value) const {
    const Entry* entry = Find(section, key);
    // An unlocked preset gives way as soon as the user's file holds a value of its own.
    if (entry == nullptr || (!entry->locked && user_has_value)) {
        return std::nullopt;
    }
    return entry->value;
}

LoadedPolicy LoadSettingsPolicy(const std::string& path) {
    LoadedPolicy loaded;
    const platform::AdminFileRead read = platform::ReadAdminFile(path);
    // Both an absent and a refused file give an empty policy rather than a null pointer, so
    // callers never test loaded.policy for null.
    if (read.outcome == platform::AdminFileRead::Outcome::Absent) {
        loaded.policy = std::make_shared<const SettingsPolicy>();
        loaded.report = "No organisation policy: " + path + " does not exist";
        return loaded;
    }
    if (read.outcome == platform::AdminFileRead::Outcome::Refused) {
        loaded.policy = std::make_shared<const SettingsPolicy>();
        loaded.report = "Organisation policy ignored: " + read.reason;
        return loaded;
    }
    std::vector<std::string> skipped;
    auto policy =
        std::make_shared<const SettingsPolicy>(SettingsPolicy::Parse(read.content, &skipped));
    int locked = 0;
    for (const SettingsPolicy::Entry& entry : policy->entries()) {
        // Presets are the entries that are not locked: 3 entries with 2 locked report "1 preset, 2
        // locked".
        locked += entry.locked ? 1 : 0;
    }
    loaded.report = "Organisation policy read from " + path + ": " +
                    std::to_string(policy->entries().size() - static_cast<std::size_t>(locked)) +
                    " preset, " + std::to_string(locked) + " locked";
    if (!skipped.empty()) {
        loaded.report += "; not a setting it may name:";
        // Skipped names are listed in the order Parse met them, those of the Locked section first.
        for (const std::string& name : skipped) {
            loaded.report += " " + name;
        }
    }
    loaded.policy = std::move(policy);
    return loaded;
}

bool PolicyLocks(const AppContext& context, std::string_view section, std::string_view key) {
    // A context without a policy locks nothing.
    return context.policy != nullptr && context.policy->Locks(section, key);
}

}  // namespace lumbra::app

#pragma once
// The part of a settings file that belongs to one setup: the provider and
// model chosen, the agent template, the local server's address, the models
// the user typed in and the endpoint ids. Everything else of Config.ini
// (language, network, updates, the choice of profile) is shared, and the
// secrets go through the secret store, never through here.

#include <string>
#include <vector>

namespace lumbra::profiles {

struct SettingEntry {
    std::string section;
    std::string key;
    std::string value;
};

// The setup's entries of an INI file, in file order; none when it is missing.
std::vector<SettingEntry> ReadSetupSettings(const std::string& file);

// Entries as INI text, and back. Parsing keeps only setup entries, so a
// text from elsewhere cannot bring shared settings or secrets with it.
std::string SetupSettingsText(const std::vector<SettingEntry>& entries);
std::vector<SettingEntry> ParseSetupSettings(const std::string& text);

// Sets the entries in `file` (made owner-only when new), leaving its other
// entries as they are; written whole and atomically.
bool ApplySetupSettings(const std::vector<SettingEntry>& entries, const std::string& file);

}  // namespace lumbra::profiles

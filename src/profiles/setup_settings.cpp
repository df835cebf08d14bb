/*
 * Picks a setup's own entries out of INI text and merges them into a settings file. IsSetupKey
 * decides which section and key pairs belong to a setup. ParseSetupSettings applies it while
 * reading, and ApplySetupSettings applies it again while writing, so neither direction moves
 * shared settings. SetupSettingsText does no filtering and relies on the parse that reads its text
 * back.
 */
#include "profiles/setup_settings.h"

#include <algorithm>
#include <string_view>

#include "app/settings_layout.h"
#include "platform/atomic_file.h"
#include "platform/ini_document.h"

namespace lumbra::profiles {
namespace {

namespace settings = app::settings;

// Lower-cases ASCII only; every other byte must match exactly.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// "Model_<n>" gives "Model_".
std::string_view NumberedPrefix(std::string_view pattern) {
    return pattern.substr(0, pattern.find('<'));
}

// In the selected provider's section, only four keys count, and other keys there are rejected
// before the later rules are tried. The custom model count and endpoint sections count whole. A
// numbered section counts when at least one digit and nothing else follows the prefix: the prefix
// plus "12" passes, while the bare prefix or the prefix plus "1a" does not.
bool IsSetupKey(std::string_view section, std::string_view key) {
    if (SameName(section, settings::kSelectedProvider.section)) {
        for (const char* own : {settings::kSelectedProvider.key, settings::kSelectedModel.key,
                                settings::kCurrentAgent.key, settings::kLocalServerUrl.key}) {
            if (SameName(key, own)) {
                return true;
            }
        }
        return false;
    }
    if (SameName(section, settings::kCustomModelCount.section) ||
        SameName(section, settings::kDoubaoEndpoints.section)) {
        return true;
    }
    const std::string_view prefix = NumberedPrefix(settings::kCustomModelId.section);
    if (section.size() > prefix.size() && SameName(section.substr(0, prefix.size()), prefix)) {
        const std::string_view number = section.substr(prefix.size());
        return std::all_of(number.begin(), number.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // A trailing carriage return is stripped as well, so CRLF files parse the same as LF ones.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::vector<SettingEntry> ParseSetupSettings(const std::string& text) {
    std::vector<SettingEntry> entries;
    std::string section;
    std::size_t start = 0;
    // A UTF-8 byte-order mark is no part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) {
        start = 3;
    }
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        // A header without ']' clears the section, so keys are dropped until the next proper
        // header.
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            section = close == std::string_view::npos
                          ? std::string()
                          : std::string(Trim(line.substr(1, close - 1)));
            continue;
        }
        const std::size_t equals = line.find('=');
        // Keys that come before any section, and lines without '=', are ignored.
        if (section.empty() || equals == std::string_view::npos) {
            continue;
        }
        // The value is everything after the first '=', trimmed. Example: "Key = a=b\r" gives key
        // "Key" and value "a=b". Duplicate keys are all kept in file order.
        const std::string_view key = Trim(line.substr(0, equals));
        if (!key.empty() && IsSetupKey(section, key)) {
            entries.push_back(
                {section, std::string(key), std::string(Trim(line.substr(equals + 1)))});
        }
    }
    return entries;
}

std::vector<SettingEntry> ReadSetupSettings(const std::string& file) {
    const auto text = platform::ReadWholeFile(file);
    return text ? ParseSetupSettings(*text) : std::vector<SettingEntry>{};
}

std::string SetupSettingsText(const std::vector<SettingEntry>& entries) {
    // Starts from an empty document, so the text holds only the given entries.
    platform::ini::IniDocument document = platform::ini::IniDocument::Parse("");
    for (const SettingEntry& entry : entries) {
        document.Set(entry.section, entry.key, entry.value);
    }
    return document.Serialize();
}

bool ApplySetupSettings(const std::vector<SettingEntry>& entries, const std::string& file) {
    const auto existing = platform::ReadWholeFile(file);
    platform::ini::IniDocument document = platform::ini::IniDocument::Parse(existing.value_or(""));
    for (const SettingEntry& entry : entries) {
        // Entries are filtered again here, so entries built by hand cannot set shared keys.
        if (IsSetupKey(entry.section, entry.key)) {
            document.Set(entry.section, entry.key, entry.value);
        }
    }
    return platform::ReplaceFileContents(file, document.Serialize(), 0600);
}

}  // namespace lumbra::profiles

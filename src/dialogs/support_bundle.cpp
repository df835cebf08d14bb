/*
 * Gathers the support bundle's files, masks the user's secrets in them and writes them into a zip
 * archive. KnownSecrets collects the secret values from the model store and the network settings,
 * longest first. CollectSupportBundle reads each file and passes it with those secrets to
 * MaskSecrets, which replaces the values wherever they occur; for settings files it also replaces
 * the values of INI lines and JSON members whose names look like a secret's. WriteSupportBundle
 * makes the file owner-only before libzip fills it, gives every entry the same mode, and sets the
 * mode again once the archive is written.
 */
#include "dialogs/support_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "app/log_file.h"
#include "app/settings_layout.h"
#include "dialogs/versions_report.h"
#include "gateway/gateway_launch.h"
#include "platform/atomic_file.h"
#include "profiles/profile_paths.h"
#include "provision/environment_check.h"
#include "provision/network_settings.h"

namespace lumbra::dialogs {
namespace {

// Lowers ASCII letters byte by byte; the cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name counts as a secret's when it contains any of these words anywhere, in any letter case:
// "ApiKey" and "ProxyPassword" both match.
bool SecretName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* word : {"key", "token", "secret", "password", "passwd"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// "Name=value" lines whose name is a secret's keep only the name.
std::string MaskIniValues(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    // Walks the text a line at a time; a last line without '\n' ends at text.size(), and start =
    // end + 1 then passes the size and ends the loop.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const auto equals = line.find('=');
        // Comment lines (";"), section headers ("["), names that are not a secret's and lines with
        // nothing after '=' stay as they are; for "ApiKey=abc" equals is 6, so "ApiKey=" is kept
        // and the mark follows it.
        if (equals != std::string::npos && !line.starts_with(";") && !line.starts_with("[") &&
            SecretName(line.substr(0, equals)) && equals + 1 < line.size()) {
            line = line.substr(0, equals + 1) + kSecretMark;
        }
        out += line;
        // The newline is put back only where the input had one, so the output ends the way the
        // input did.
        if (end < text.size()) {
            out += '\n';
        }
        start = end + 1;
    }
    return out;
}

// "name": "value" members of JSON text whose name is a secret's.
std::string MaskJsonValues(std::string text) {
    std::size_t at = 0;
    // Each quote found starts a candidate name, which runs up to the next quote.
    while ((at = text.find('"', at)) != std::string::npos) {
        const auto name_end = text.find('"', at + 1);
        if (name_end == std::string::npos) {
            break;
        }
        const std::string name = text.substr(at + 1, name_end - at - 1);
        std::size_t colon = name_end + 1;
        // Only spaces are skipped, between the name and the colon and between the colon and the
        // value.
        while (colon < text.size() && text[colon] == ' ') {
            ++colon;
        }
        if (colon < text.size() && text[colon] == ':' && SecretName(name)) {
            std::size_t value = colon + 1;
            while (value < text.size() && text[value] == ' ') {
                ++value;
            }
            // Only string values are masked; a number, object or array after a secret's name stays
            // as it is.
            if (value < text.size() && text[value] == '"') {
                std::size_t value_end = value + 1;
                while (value_end < text.size() && text[value_end] != '"') {
                    // A backslash skips the character after it, so an escaped quote inside the
                    // value does not end it.
                    value_end += text[value_end] == '\\' ? 2 : 1;
                }
                const std::string inner = text.substr(value + 1, value_end - value - 1);
                // "${NAME}" names a variable, not the secret itself.
                if (!inner.starts_with("${")) {
                    text.replace(value + 1, value_end - value - 1, kSecretMark);
                }
                at = value + 1 + std::char_traits<char>::length(kSecretMark) + 1;
                continue;
            }
        }
        // When no colon and string value follow, the search goes on just after the candidate's
        // closing quote; for `"a": 1` it resumes after `"a"`.
        at = name_end + 1;
    }
    return text;
}

// Logs are masked by the secrets' values only, so that their lines stay
// whole; settings files also by the names of their entries.
void AddFile(std::vector<BundleItem>& items, const std::string& name, const std::string& path,
             const std::vector<std::string>& secrets, bool settings) {
    // A file that cannot be read is left out of the bundle rather than listed empty.
    if (const auto text = platform::ReadWholeFile(path)) {
        items.push_back({name, MaskSecrets(*text, secrets, settings)});
    }
}

// Deleter used on every early return: zip_discard abandons the archive without writing it.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets, bool by_name) {
    for (const std::string& secret : secrets) {
        // Empty values, such as keys never set, fall under this check too.
        if (secret.size() < 4) {
            continue;  // too short to tell from ordinary text
        }
        // The search resumes just past each mark, so the loop always moves forward; "abcd" in
        // "xabcdabcd" becomes two marks.
        for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
            text.replace(at, secret.size(), kSecretMark);
            at += std::char_traits<char>::length(kSecretMark);
        }
    }
    // The name-based masks run after the value-based ones, INI first and then JSON, on the same
    // text; logs and the network report skip them.
    return by_name ? MaskJsonValues(MaskIniValues(text)) : text;
}

std::vector<std::string> KnownSecrets(const app::AppContext& context,
                                      const config::CModelConfig& store) {
    // The store's values are copied under its lock; empty ones stay in the list and are skipped by
    // MaskSecrets' length check.
    std::vector<std::string> secrets = store.Locked([](const config::ModelStore& data) {
        std::vector<std::string> found = {data.gateway_token, data.access_key, data.secret_key};
        for (const auto& [index, provider] : data.providers) {
            found.push_back(provider.api_key);
        }
        return found;
    });
    // The proxy password comes from the user's settings file; its revealed value is what
    // MaskSecrets searches for.
    secrets.push_back(provision::ReadNetworkSettings(
                          app::SettingsFilePath(context, app::SettingsFile::UserConfig))
                          .proxy_password.reveal());
    // The longest first, so that a secret holding another is masked whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

std::vector<BundleItem> CollectSupportBundle(const app::AppContext& context,
                                             const config::CModelConfig& store,
                                             const std::string& network_report) {
    // The secrets are gathered once and used for every file.
    const std::vector<std::string> secrets = KnownSecrets(context, store);
    std::vector<BundleItem> items;
    AddFile(items, "run.log", app::GetLogPath(), secrets, false);
    AddFile(items, "gateway.log", config::GatewayLogFile(provision::PluginFolder(context)), secrets,
            false);
    // The network report is masked by value only, like the logs.
    items.push_back({"network-check.txt", MaskSecrets(network_report, secrets, false)});
    // The versions report goes in as it is, without masking.
    items.push_back({"versions.txt", VersionsReport(context)});
    // Settings files are masked by name as well as by value.
    AddFile(items, app::kConfigIniName,
            app::SettingsFilePath(context, app::SettingsFile::UserConfig), secrets, true);
    AddFile(items, "kestrune.json", profiles::ActiveProfile(context.data_folder).ConfigFile(),
            secrets, true);
    return items;
}

bool WriteSupportBundle(const std::vector<BundleItem>& items, const std::string& path) {
    // Made owner-only before the archive library writes it, which keeps the
    // mode of the file it replaces.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    // Besides the usual failures, open refuses a symbolic link at path because of O_NOFOLLOW.
    if (fd < 0) {
        return false;
    }
    // The mode given to open applies only to a newly created file, so a file already there is made
    // owner-only here.
    const bool owner_only = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    if (!owner_only) {
        return false;
    }
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        return false;
    }
    // Entries are added in order, under the names shown in the preview; each gets Unix mode 0600
    // of a regular file, which the ZIP format keeps in the upper 16 bits of the external
    // attributes.
    for (const BundleItem& item : items) {
        // With freep 0 libzip neither copies nor frees the content and reads it at zip_close, so
        // items must outlive that call.
        zip_source_t* source =
            zip_source_buffer(archive.get(), item.content.data(), item.content.size(), 0);
        if (source == nullptr) {
            return false;
        }
        const zip_int64_t index =
            zip_file_add(archive.get(), item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source whose add failed still belongs to the caller, so it is freed here.
            zip_source_free(source);
            return false;
        }
        // Unpacked, the logs stay the reader's own, as the archive is.
        if (zip_file_set_external_attributes(
                archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                static_cast<zip_uint32_t>(S_IFREG | 0600) << 16) != 0) {
            return false;
        }
    }
    // zip_close writes the archive; it frees the archive only when it succeeds.
    if (zip_close(archive.get()) != 0) {
        // On failure the archive is still open, and the deleter discards it.
        return false;
    }
    (void)archive.release();  // closed and freed by zip_close
    // Owner-only again after zip_close has replaced the file; a failure here makes the whole write
    // count as failed.
    return ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace lumbra::dialogs

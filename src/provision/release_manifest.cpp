/*
 * Obtains the signed release manifest, either fetched from the update server (the JSON, then the
 * same URL plus ".sig") or read from a folder, and accepts it only after a fixed sequence of
 * checks. The checks run in this order: a trusted key must exist, the signature must verify, the
 * JSON must parse strictly, and the product must match. The serial must then be at least the one
 * recorded in the registry and at least the signed floor shipped in the program folder. Only then
 * is the serial written to the registry. The registry serial is state shared by every program that
 * accepts manifests, which is why recording reads it back after each write.
 */
#include "provision/release_manifest.h"

#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <sstream>

#include "app/app_context.h"
#include "app/settings_layout.h"
#include "platform/unique_fd.h"
#include "provision/code_signature.h"
#include "provision/curl_handles.h"
#include "provision/transfer_options.h"

namespace lumbra::provision {
namespace {

constexpr char kManifestPath[] = "/kr/update/release.json";
constexpr long kConnectSeconds = 10;
// Block size for reading manifest files; the whole file is still capped at kMaxManifestBytes.
constexpr std::size_t kReadBlock = 64 * 1024;
// Two programs may accept manifests at the same moment; the highest serial
// must win, so the store is read back after each write, a bounded number of
// times.
constexpr int kRecordAttempts = 4;

// An empty text passes; ParseEntry separately requires exactly 64 characters.
bool IsLowerHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool IsVersion(std::string_view text) {
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0) {
                return false;
            }
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 5) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

// A missing member reads as a null value, so it is treated the same as a non-string: absent.
std::optional<std::string> Text(const Json::Value& object, const char* name) {
    const Json::Value& value = object[name];
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.asString();
}

std::optional<std::uint64_t> Count(const Json::Value& object, const char* name) {
    const Json::Value& value = object[name];
    // Integers only: a size or serial written as 1.5 or "12" is not one.
    if (!value.isIntegral() || !value.isUInt64()) {
        return std::nullopt;
    }
    return value.asUInt64();
}

// An entry needs an integral size, a 64-character lowercase hex sha256 and a four-part version. If
// any one of them fails, the whole entry is refused.
std::optional<ArtefactEntry> ParseEntry(const Json::Value& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const auto size = Count(value, "size");
    auto sha256 = Text(value, "sha256");
    auto version = Text(value, "version");
    if (!size || !sha256 || sha256->size() != 64 || !IsLowerHex(*sha256) || !version ||
        !IsVersion(*version)) {
        return std::nullopt;
    }
    return ArtefactEntry{*size, std::move(*sha256), std::move(*version)};
}

// The whole stored text must be decimal digits. "12x" and an empty value both give nothing, and
// nothing here means no serial has been recorded.
std::optional<std::uint64_t> RecordedSerial(const platform::RegistryStore& registry) {
    const auto text = registry.ReadText(app::registry::kProductKey, kReleaseSerialValue);
    if (!text) {
        return std::nullopt;
    }
    std::uint64_t serial = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), serial);
    if (error != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return serial;
}

// Keeps `serial` as the highest one seen unless a higher one is recorded
// already; false when the store cannot be written.
bool RecordSerial(platform::RegistryStore& registry, std::uint64_t serial) {
    // Each pass reads the store first. Once it holds this serial or a higher one, possibly written
    // by another program between passes, the job is done. Otherwise this pass writes the serial
    // and tries again.
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        const auto recorded = RecordedSerial(registry);
        if (recorded && *recorded >= serial) {
            return true;
        }
        if (!registry.WriteText(app::registry::kProductKey, kReleaseSerialValue,
                                std::to_string(serial))) {
            return false;
        }
    }
    // After four writes, success depends only on what the store finally shows.
    const auto recorded = RecordedSerial(registry);
    return recorded && *recorded >= serial;
}

// The cap is checked before appending, so the body never exceeds kMaxManifestBytes. Returning 0
// makes libcurl end the transfer with a write error.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxManifestBytes) {
        return 0;  // ends the transfer with an error
    }
    body->append(data, bytes);
    return bytes;
}

// A nonzero return from libcurl's progress callback aborts the transfer as soon as the flag is
// set.
int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Why a fetch gave no answer: the transfer's error text, or the status of
// an answer other than 200.
struct FetchProblem {
    std::string detail;
    int status = 0;
};

// The whole answer of a 200 reply, at most kMaxManifestBytes.
std::optional<std::string> FetchSmall(const std::string& url, const std::atomic<bool>* stop,
                                      FetchProblem& problem) {
    const CurlGlobal global;
    CurlEasy handle(curl_easy_init());
    if (!global.ok() || !handle) {
        return std::nullopt;
    }
    // A URL that is neither http nor https fails before any request is made, leaving the problem's
    // detail empty.
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) {
        return std::nullopt;
    }
    std::string body;
    if (!ApplyTransferSafety(handle.get(), url, Redirects::Follow) ||
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, kConnectSeconds) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(kMaxManifestBytes)) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &CollectBody) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body) != CURLE_OK) {
        return std::nullopt;
    }
    // The stop flag only works through the progress callback, and libcurl calls that only when
    // CURLOPT_NOPROGRESS is 0.
    if (stop != nullptr &&
        (curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &StopWhenAsked) != CURLE_OK ||
         curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, stop) != CURLE_OK ||
         curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L) != CURLE_OK)) {
        return std::nullopt;
    }
    const CURLcode code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) {
        problem.detail = curl_easy_strerror(code);
        return std::nullopt;
    }
    long status = 0;
    // If the status cannot be read it stays 0, and the answer is refused as "HTTP 0".
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        problem.detail = "HTTP " + std::to_string(status);
        problem.status = static_cast<int>(status);
        return std::nullopt;
    }
    return body;
}

}  // namespace

// Reads the whole file in blocks. It gives nothing on an open or read error, or once the total
// would pass kMaxManifestBytes. An empty file gives an empty string.
std::optional<std::string> ReadManifestFile(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string contents;
    std::array<char, kReadBlock> block;
    for (;;) {
        const ssize_t got = ::read(fd.get(), block.data(), block.size());
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return contents;
        }
        if (contents.size() + static_cast<std::size_t>(got) > kMaxManifestBytes) {
            return std::nullopt;
        }
        contents.append(block.data(), static_cast<std::size_t>(got));
    }
}

// The pointer refers into this manifest's map and lives only as long as the manifest does.
const ArtefactEntry* ReleaseManifest::Find(std::string_view name) const {
    const auto it = artefacts.find(name);
    return it == artefacts.end() ? nullptr : &it->second;
}

const char* ManifestFailureText(ManifestFailure failure) {
    switch (failure) {
        case ManifestFailure::NoTrustedKey:
            return "this build trusts no release key (UpdatePublicKey is empty)";
        case ManifestFailure::Unavailable:
            return "the release manifest or its signature could not be fetched";
        case ManifestFailure::BadSignature:
            return "the release manifest's signature does not verify";
        case ManifestFailure::Malformed:
            return "the release manifest is malformed";
        case ManifestFailure::WrongProduct:
            return "the release manifest is another product's";
        case ManifestFailure::Replayed:
            return "the release manifest is older than one accepted before";
        case ManifestFailure::NotRecorded:
            return "the release manifest's serial could not be recorded";
    }
    // Reached only by a value that matches none of the cases above.
    return "the release manifest was refused";
}

// Strict-mode parsing with a root that must be an object. Product, issued, a four-part version, an
// integral serial and an artefacts object are all required. One bad artefact entry, or an empty
// artefact name, refuses the whole manifest. The document and signature fields are left unset
// here.
std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view json) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The reader throws, rather than fails, on arrays or objects nested
    // deeper than its limit.
    try {
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) ||
            !root.isObject()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ReleaseManifest manifest;
    auto product = Text(root, "product");
    auto issued = Text(root, "issued");
    auto version = Text(root, "version");
    const auto serial = Count(root, "serial");
    const Json::Value& artefacts = root["artefacts"];
    if (!product || !issued || !version || !IsVersion(*version) || !serial ||
        !artefacts.isObject()) {
        return std::nullopt;
    }
    manifest.product = std::move(*product);
    manifest.issued = std::move(*issued);
    manifest.version = std::move(*version);
    manifest.serial = *serial;
    for (const std::string& name : artefacts.getMemberNames()) {
        auto entry = ParseEntry(artefacts[name]);
        if (!entry || name.empty()) {
            return std::nullopt;
        }
        manifest.artefacts.emplace(name, std::move(*entry));
    }
    return manifest;
}

// Returns the serial of the signed floor manifest in the program folder, or 0 (no floor). It is 0
// when the folder or key is empty, a file is missing, the signature does not verify, the product
// differs or the serial is not an unsigned integer. This file is parsed with the default,
// non-strict reader.
std::uint64_t ProgramSerialFloor(const std::string& program_folder, std::string_view public_key) {
    if (program_folder.empty() || public_key.empty()) {
        return 0;
    }
    const auto json = ReadManifestFile(program_folder + "/" + kReleaseFloorName);
    const auto signature_file =
        json ? ReadManifestFile(program_folder + "/" + kReleaseFloorSignatureName) : std::nullopt;
    const auto signature = signature_file ? ParseSignatureFile(*signature_file) : std::nullopt;
    if (!signature || !VerifySignature(*json, *signature, std::string(public_key))) {
        return 0;
    }
    Json::Value floor;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(*json);
    if (!Json::parseFromStream(builder, in, &floor, &errors) || !floor.isObject() ||
        floor["product"] != kReleaseProduct || !floor["serial"].isUInt64()) {
        return 0;
    }
    return floor["serial"].asUInt64();
}

ManifestResult AcceptReleaseManifest(std::string_view json, std::string_view signature_file,
                                     ManifestSource& source) {
    if (source.public_key.empty()) {
        return ManifestFailure::NoTrustedKey;
    }
    const auto signature = ParseSignatureFile(signature_file);
    if (!signature || !VerifySignature(json, *signature, source.public_key)) {
        return ManifestFailure::BadSignature;
    }
    auto manifest = ParseReleaseManifest(json);
    if (!manifest) {
        return ManifestFailure::Malformed;
    }
    if (manifest->product != kReleaseProduct) {
        return ManifestFailure::WrongProduct;
    }
    // With nothing recorded, any serial passes. An equal serial also passes, so accepting the same
    // manifest again is allowed.
    if (const auto recorded = RecordedSerial(source.registry);
        recorded && manifest->serial < *recorded) {
        return ManifestFailure::Replayed;
    }
    // For example, a floor of 7 refuses a manifest with serial 5 even when the registry holds
    // nothing.
    if (manifest->serial < ProgramSerialFloor(source.program_folder, source.public_key)) {
        return ManifestFailure::Replayed;  // older than the release this program came with
    }
    // Recording comes last, so a manifest refused by any earlier check never raises the stored
    // serial.
    if (!RecordSerial(source.registry, manifest->serial)) {
        return ManifestFailure::NotRecorded;
    }
    // Keeps the exact bytes that were verified, together with their signature file.
    manifest->document = std::string(json);
    manifest->signature_file = std::string(signature_file);
    return std::move(*manifest);
}

std::string ReleaseManifestUrl(std::string_view update_server) {
    std::string base(update_server);
    while (base.ends_with('/')) {
        base.pop_back();
    }
    return base + kManifestPath;
}

// The key is checked before any network request. The signature is fetched only after the manifest
// arrives, and the problem describes whichever of the two fetches failed.
ManifestResult FetchReleaseManifest(std::string_view update_server, ManifestSource& source,
                                    const std::atomic<bool>* stop) {
    if (source.public_key.empty()) {
        return ManifestFailure::NoTrustedKey;
    }
    const std::string url = ReleaseManifestUrl(update_server);
    FetchProblem problem;
    const auto json = FetchSmall(url, stop, problem);
    const auto signature = json ? FetchSmall(url + ".sig", stop, problem) : std::nullopt;
    if (!json || !signature) {
        return ManifestResult(ManifestFailure::Unavailable)
            .WithTransferFailure(problem.detail, problem.status);
    }
    return AcceptReleaseManifest(*json, *signature, source);
}

// Reads the manifest and its signature file from `folder` and runs the same acceptance checks as a
// fetched manifest.
ManifestResult ReadReleaseManifest(const std::string& folder, ManifestSource& source) {
    if (source.public_key.empty()) {
        return ManifestFailure::NoTrustedKey;
    }
    const auto json = ReadManifestFile(folder + "/" + kReleaseManifestName);
    const auto signature =
        json ? ReadManifestFile(folder + "/" + kReleaseSignatureName) : std::nullopt;
    if (!json || !signature) {
        return ManifestFailure::Unavailable;
    }
    return AcceptReleaseManifest(*json, *signature, source);
}

// Uses the running program's deployment settings, the current user's registry and the program
// folder, and passes no stop flag.
ManifestResult FetchCurrentReleaseManifest() {
    const app::AppContext& context = app::App();
    ManifestSource source{context.deployment.update_public_key,
                          platform::RegistryStore::ForCurrentUser(), context.program_folder};
    return FetchReleaseManifest(context.deployment.update_server, source);
}

}  // namespace lumbra::provision

#pragma once
// The signed release manifest: one JSON document per release, "release.json",
// with a detached Ed25519 signature "release.json.sig" (64 raw bytes, or
// their base64 text) under the key of the deployment settings'
// UpdatePublicKey:
//
//   {"product": "LumbraKestrune", "serial": 1760000000, "issued": "<ISO time>",
//    "version": "1.0.5.0",
//    "artefacts": {"plugin.7z": {"size": 123, "sha256": "<64 hex>",
//                                "version": "1.0.5.0"}, ...}}
//
// It names every artefact the programs download (the runtime bundles, the
// catalog, the setup program, the patch library). Nothing downloaded is used
// before its bytes match its entry here, so the transport and the servers
// that hand the bytes out need not be trusted; only the key is.
//
// A manifest is accepted when its signature verifies, its product is this
// product and its serial is not lower than the highest serial this user has
// accepted before (kept in the registry store), nor than the floor of the
// program folder (ProgramSerialFloor); accepting a higher serial records it,
// so an older release, even a genuinely signed one, is refused from then on.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_store.h"

namespace lumbra::provision {

inline constexpr char kReleaseProduct[] = "LumbraKestrune";
inline constexpr char kReleaseManifestName[] = "release.json";
inline constexpr char kReleaseSignatureName[] = "release.json.sig";
// The highest serial accepted so far: a text value (decimal) under the
// product's registry key.
inline constexpr char kReleaseSerialValue[] = "ReleaseSerial";
// Far above any real manifest; a longer answer is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Names of the artefacts as the manifest lists them.
namespace artefact {
inline constexpr char kPluginBundle[] = "plugin.7z";
inline constexpr char kPluginWithEdgeBundle[] = "plugin2.7z";
inline constexpr char kEdgeBundle[] = "Edge.7z";
inline constexpr char kCatalog[] = "cd.cab";
inline constexpr char kSetupProgram[] = "LumbraKestruneSetup.exe";
inline constexpr char kPatchLibrary[] = "patch.dll";
}  // namespace artefact

struct ArtefactEntry {
    std::uint64_t size = 0;
    std::string sha256;   // 64 lower-case hex digits
    std::string version;  // "a.b.c.d"
};

struct ReleaseManifest {
    std::string product;
    std::uint64_t serial = 0;
    std::string issued;
    std::string version;
    std::map<std::string, ArtefactEntry, std::less<>> artefacts;
    // The bytes it was accepted from, kept so that a file checked against it
    // (the catalog) can be checked again at every later load.
    std::string document;
    std::string signature_file;

    // The entry of `name`; nothing when the release does not list it.
    const ArtefactEntry* Find(std::string_view name) const;
};

// Why a manifest was not accepted.
enum class ManifestFailure {
    NoTrustedKey,  // the deployment settings name no update key
    Unavailable,   // the manifest or its signature could not be fetched or read
    BadSignature,  // the signature does not verify under the key (or is malformed)
    Malformed,     // signed, but not a manifest of the form above
    WrongProduct,  // a manifest of another product
    Replayed,      // a serial lower than the highest one accepted before
    NotRecorded,   // the registry store refused the new serial
};

// A short English description for the log.
const char* ManifestFailureText(ManifestFailure failure);

// An accepted manifest, or why there is none.
class ManifestResult {
  public:
    // Implicit both ways, so that a function simply returns the manifest or
    // the failure.
    ManifestResult(ReleaseManifest manifest) : manifest_(std::move(manifest)) {}
    ManifestResult(ManifestFailure failure) : failure_(failure) {}

    explicit operator bool() const { return manifest_.has_value(); }
    const ReleaseManifest& operator*() const { return *manifest_; }
    const ReleaseManifest* operator->() const { return &*manifest_; }
    // Meaningful only without a manifest.
    ManifestFailure failure() const { return failure_; }
    // What went wrong on the way, when the fetch knows more than the kind
    // of failure: the transfer's own error or the server's status code.
    const std::string& detail() const { return detail_; }
    int status() const { return status_; }
    ManifestResult& WithTransferFailure(std::string detail, int status) {
        detail_ = std::move(detail);
        status_ = status;
        return *this;
    }

  private:
    std::optional<ReleaseManifest> manifest_;
    ManifestFailure failure_ = ManifestFailure::Unavailable;
    std::string detail_;
    int status_ = 0;  // the HTTP status of a refused answer; 0 when none came
};

// Parses the document alone, without any check of its signature or serial:
// nothing when it is not a manifest of the form above (every field present
// and of its type, sizes and serial non-negative integers, digests 64 hex
// digits).
std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view json);

// Where a manifest comes from and what it is checked against.
struct ManifestSource {
    std::string public_key;            // base64 of the 32 raw bytes; empty: none
    platform::RegistryStore registry;  // keeps the highest serial
    // The running program's folder, whose signed floor (below) no manifest
    // may go under; empty: no floor.
    std::string program_folder;
};

// Every program folder the release tool packs carries the serial of the
// release it came with, signed with the key its programs trust:
// "release.floor" ({"product": "LumbraKestrune", "serial": <n>}) and its
// detached signature "release.floor.sig". No manifest numbered lower is
// accepted, even by a user who never accepted one before: a first
// deployment cannot be handed an older, genuinely signed release.
inline constexpr char kReleaseFloorName[] = "release.floor";
inline constexpr char kReleaseFloorSignatureName[] = "release.floor.sig";

// The folder's floor: 0 when it has none, or one that is not this
// product's or does not verify under `public_key`.
std::uint64_t ProgramSerialFloor(const std::string& program_folder, std::string_view public_key);

// Accepts the manifest bytes and the contents of its signature file as
// described at the top.
ManifestResult AcceptReleaseManifest(std::string_view json, std::string_view signature_file,
                                     ManifestSource& source);

// "<update server>/kr/update/release.json".
std::string ReleaseManifestUrl(std::string_view update_server);

// Fetches "<update server>/kr/update/release.json" and its ".sig" (with the
// address's own scheme, certificates checked, at most kMaxManifestBytes) and
// accepts them. Once `stop` reads true the transfer ends within about a
// second and the manifest counts as unavailable.
ManifestResult FetchReleaseManifest(std::string_view update_server, ManifestSource& source,
                                    const std::atomic<bool>* stop = nullptr);

// Reads "release.json" and "release.json.sig" of an offline release folder
// and accepts them exactly like a download.
ManifestResult ReadReleaseManifest(const std::string& folder, ManifestSource& source);

// The manifest of the running program's release: from the update server of
// the process's deployment settings, checked against their UpdatePublicKey,
// with the current user's registry store.
ManifestResult FetchCurrentReleaseManifest();

// How a file on disk compares with an artefact entry.
enum class ArtefactCheck {
    Matches,
    NotListed,   // the manifest has no entry of that name
    Unreadable,  // the file is missing or cannot be read
    SizeDiffers,
    DigestDiffers,
};

// Compares the file's size, then its SHA-256 (read in blocks, never whole
// into memory), with the entry `name` of the manifest.
ArtefactCheck CheckArtefactFile(const ReleaseManifest& manifest, std::string_view name,
                                const std::string& file);

// A short English description for the log.
const char* ArtefactCheckText(ArtefactCheck check);

// A manifest, signature or floor file read whole: nothing when it is
// missing, unreadable or larger than kMaxManifestBytes (a planted giant is
// refused unread).
std::optional<std::string> ReadManifestFile(const std::string& path);

// Lower-case hex SHA-256 of a file, read in blocks; nothing when unreadable.
std::optional<std::string> FileSha256(const std::string& file);

}  // namespace lumbra::provision

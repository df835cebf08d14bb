#pragma once
// Downloaded code belongs to a release. Besides its own detached signature,
// the setup program and the patch library must match their entries in the
// signed release manifest (size and SHA-256), and the version the manifest
// gives them must not be lower than what they replace. The update server's
// version pages are not signed, so they decide nothing here: what is new,
// what is installed and what is recorded all come from the manifest.
//
// The manifest a downloaded setup program was checked against is kept
// beside it ("<file>.release.json" and its ".sig"), so the file can be
// checked again right before it runs, without the network. A kept manifest
// goes through the same acceptance as a fresh one: once a newer release has
// been accepted, an older kept one (and the setup it vouched for) counts no
// more.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/registry_store.h"
#include "provision/release_manifest.h"

namespace lumbra::update {

// What releases are checked against.
struct ReleaseTrust {
    std::string update_server;             // the manifest is "<server>/kr/update/release.json"
    std::string public_key;                // UpdatePublicKey of the deployment settings
    platform::RegistryStore registry{""};  // keeps the highest serial accepted
};

// The manifest the update server publishes now; a refusal's reason goes to
// the log. Once `stop` reads true the transfer ends soon.
provision::ManifestResult FetchRelease(const ReleaseTrust& trust,
                                       const std::atomic<bool>* stop = nullptr);

// Downloads the manifest and its signature beside `file` and accepts them.
provision::ManifestResult DownloadReleaseBeside(const ReleaseTrust& trust, const std::string& file);

// Accepts the manifest kept beside `file`.
provision::ManifestResult ReadReleaseBeside(const ReleaseTrust& trust, const std::string& file);

// The version `release` gives the artefact `name`; empty when it lists none.
std::string ReleasedVersion(const provision::ReleaseManifest& release, std::string_view name);

// True when `version` is given and not lower than `lowest` (an empty
// `lowest` is lower than any version).
bool IsNotOlder(std::string_view version, std::string_view lowest);

// True when `file` holds the artefact `name` of `release` (its size and
// SHA-256 match the entry) and the entry's version is not lower than
// `lowest`. A refusal's reason goes to the log.
bool IsReleasedArtefact(const provision::ReleaseManifest& release, std::string_view name,
                        const std::string& file, std::string_view lowest);

}  // namespace lumbra::update

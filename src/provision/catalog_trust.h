#pragma once
// The catalog decides where the user's keys go, so the data folder's copy
// (cd.dat) counts only while it matches a signed release manifest. The
// manifest a refresh checked it against is kept beside it, and every load
// checks the file against that manifest again; a catalog that does not
// match, or one with no manifest at all, is passed over for the program
// folder's own.

#include <string>
#include <string_view>

#include "provision/release_manifest.h"

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::provision {

// "<data folder>/cd.dat.release/release.json" and its ".sig".
inline constexpr char kCatalogManifestFolder[] = "cd.dat.release";

enum class CatalogTrust {
    Verified,
    NoTrustedKey,  // the deployment settings name no update key
    NoManifest,    // no kept manifest, or it cannot be read
    BadSignature,
    Malformed,
    WrongProduct,
    BelowFloor,  // older than the release the program folder came with
    NotListed,   // the manifest lists no catalog
    Differs,     // the file's size or digest is not the listed one
};

// A short English description for the log.
const char* CatalogTrustText(CatalogTrust trust);

// Checks `catalog_file` against the manifest kept in `manifest_folder`: its
// signature under `public_key`, its product, its serial against the floor
// of `program_folder`, and the catalog entry's size and SHA-256.
CatalogTrust CheckCatalog(const std::string& catalog_file, const std::string& manifest_folder,
                          std::string_view public_key, const std::string& program_folder);

// Keeps the manifest (the bytes it was accepted from) for later checks of
// the catalog in `data_folder`. False when it could not be written.
bool KeepCatalogManifest(const ReleaseManifest& manifest, const std::string& data_folder);

// The check both programs install in their context: the data folder's
// catalog file is used only when this answers true. A refusal is logged.
bool IsTrustedCatalog(const app::AppContext& context, const std::string& catalog_file);

}  // namespace lumbra::provision

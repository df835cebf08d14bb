/*
 * Decides whether a catalog file may be used by checking it against a signed release manifest kept
 * in the data folder. CheckCatalog runs fixed checks in order: key, files, signature, parse,
 * product, serial floor, then the file's size and digest. It returns the first failure, and
 * CatalogTrustText turns that result into a log phrase. KeepCatalogManifest stores the manifest
 * and then its signature. IsTrustedCatalog feeds CheckCatalog from the app context and logs any
 * refusal.
 */
#include "provision/catalog_trust.h"

#include <optional>

#include "app/app_context.h"
#include "app/log_file.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "provision/code_signature.h"

namespace lumbra::provision {
namespace {

std::string ManifestFolderOf(const std::string& data_folder) {
    return data_folder + "/" + kCatalogManifestFolder;
}

}  // namespace

const char* CatalogTrustText(CatalogTrust trust) {
    switch (trust) {
        case CatalogTrust::Verified:
            return "it matches its signed release manifest";
        case CatalogTrust::NoTrustedKey:
            return "this build trusts no release key";
        case CatalogTrust::NoManifest:
            return "no signed release manifest was kept for it";
        case CatalogTrust::BadSignature:
            return "its release manifest's signature does not verify";
        case CatalogTrust::Malformed:
            return "its release manifest is malformed";
        case CatalogTrust::WrongProduct:
            return "its release manifest is another product's";
        case CatalogTrust::BelowFloor:
            return "its release is older than the one this program came with";
        case CatalogTrust::NotListed:
            return "its release manifest lists no catalog";
        case CatalogTrust::Differs:
            return "it is not the catalog its release manifest lists";
    }
    return "it was refused";
}

CatalogTrust CheckCatalog(const std::string& catalog_file, const std::string& manifest_folder,
                          std::string_view public_key, const std::string& program_folder) {
    // Without a configured public key nothing can be verified, so no file is read.
    if (public_key.empty()) {
        return CatalogTrust::NoTrustedKey;
    }
    const auto json = ReadManifestFile(manifest_folder + "/" + kReleaseManifestName);
    // The signature file is read only when the manifest itself was read.
    const auto signature_file =
        json ? ReadManifestFile(manifest_folder + "/" + kReleaseSignatureName) : std::nullopt;
    if (!json || !signature_file) {
        return CatalogTrust::NoManifest;
    }
    const auto signature = ParseSignatureFile(*signature_file);
    // The signature is verified over the raw manifest text before parsing, so a document that
    // fails verification is never parsed.
    if (!signature || !VerifySignature(*json, *signature, public_key)) {
        return CatalogTrust::BadSignature;
    }
    const auto manifest = ParseReleaseManifest(*json);
    if (!manifest) {
        return CatalogTrust::Malformed;
    }
    // A correctly signed manifest for a different product is still refused.
    if (manifest->product != kReleaseProduct) {
        return CatalogTrust::WrongProduct;
    }
    // The registry's highest serial is not asked: a catalog whose refresh
    // failed after a newer manifest came is still a genuine one, and the
    // floor keeps anything older than the installed release out.
    if (manifest->serial < ProgramSerialFloor(program_folder, public_key)) {
        return CatalogTrust::BelowFloor;
    }
    switch (CheckArtefactFile(*manifest, artefact::kCatalog, catalog_file)) {
        case ArtefactCheck::Matches:
            return CatalogTrust::Verified;
        case ArtefactCheck::NotListed:
            return CatalogTrust::NotListed;
        // Unreadable, SizeDiffers and DigestDiffers all report Differs.
        default:
            return CatalogTrust::Differs;
    }
}

bool KeepCatalogManifest(const ReleaseManifest& manifest, const std::string& data_folder) {
    const std::string folder = ManifestFolderOf(data_folder);
    // A manifest without its document text is not kept. The folder is created with mode 0700, and
    // both files are written with mode 0600, replacing any existing ones.
    if (manifest.document.empty() || !platform::CreateFolders(folder, 0700)) {
        return false;
    }
    // The signature last: until both are replaced the pair does not verify,
    // which only means the program folder's catalog for that moment.
    return platform::ReplaceFileContents(folder + "/" + kReleaseManifestName, manifest.document,
                                         0600, platform::ExistingMode::Replace) &&
           platform::ReplaceFileContents(folder + "/" + kReleaseSignatureName,
                                         manifest.signature_file, 0600,
                                         platform::ExistingMode::Replace);
}

bool IsTrustedCatalog(const app::AppContext& context, const std::string& catalog_file) {
    const CatalogTrust trust =
        CheckCatalog(catalog_file, ManifestFolderOf(context.data_folder),
                     context.deployment.update_public_key, context.program_folder);
    // Any result other than Verified refuses the catalog and logs the reason given by
    // CatalogTrustText.
    if (trust != CatalogTrust::Verified) {
        app::LogLine("%s is not used, the program's own catalog is: %s", catalog_file.c_str(),
                     CatalogTrustText(trust));
        return false;
    }
    return true;
}

}  // namespace lumbra::provision

#pragma once
// Release manifests for tests: the entries of real files (their size and
// SHA-256) or made-up ones, written as "release.json" with its detached
// signature "release.json.sig", signed with the test key unless another is
// given. A manifest is written to the folder the update server serves it
// from (<release folder>/kr/update) or to an offline release folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <json/json.h>

#include "provision/catalog_trust.h"
#include "provision/release_manifest.h"
#include "support/signing_key.h"

namespace lumbra::test {

// Where the update server of the servers service finds the manifest, below
// its release folder.
inline constexpr char kServedManifestFolder[] = "kr/update";

class ManifestWriter {
  public:
    explicit ManifestWriter(std::uint64_t serial) : serial_(serial) {}

    ManifestWriter& set_product(std::string product) {
        product_ = std::move(product);
        return *this;
    }
    ManifestWriter& set_version(std::string version) {
        version_ = std::move(version);
        return *this;
    }

    // The entry of a file as it is on disk now.
    ManifestWriter& AddFile(const std::string& name, const std::string& file,
                            const std::string& version = "1.0.0.0") {
        const auto digest = provision::FileSha256(file);
        if (!digest) {
            throw std::runtime_error("cannot read " + file);
        }
        return Add(name, {std::filesystem::file_size(file), *digest, version});
    }

    ManifestWriter& Add(const std::string& name, provision::ArtefactEntry entry) {
        artefacts_[name] = std::move(entry);
        return *this;
    }

    std::string Json() const {
        Json::Value root;
        root["product"] = product_;
        root["serial"] = Json::UInt64(serial_);
        root["issued"] = "2025-01-01T00:00:00Z";
        root["version"] = version_;
        root["artefacts"] = Json::Value(Json::objectValue);
        for (const auto& [name, entry] : artefacts_) {
            Json::Value value;
            value["size"] = Json::UInt64(entry.size);
            value["sha256"] = entry.sha256;
            value["version"] = entry.version;
            root["artefacts"][name] = value;
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        return Json::writeString(builder, root) + "\n";
    }

    // "<folder>/release.json" and "<folder>/release.json.sig" (created with
    // their folder); returns the manifest's text.
    std::string WriteTo(const std::string& folder,
                        const SigningKey& key = SigningKey::Fixture()) const {
        const std::string json = Json();
        WriteSigned(folder, json, key.Sign(json));
        return json;
    }

    // Any text and signature under the manifest's names, for manifests that
    // must not verify.
    static void WriteSigned(const std::string& folder, const std::string& json,
                            const std::string& signature) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + provision::kReleaseManifestName, std::ios::binary) << json;
        std::ofstream(folder + "/" + provision::kReleaseSignatureName, std::ios::binary)
            << signature;
    }

  private:
    std::uint64_t serial_;
    std::string product_ = provision::kReleaseProduct;
    std::string version_ = "1.0.0.0";
    std::map<std::string, provision::ArtefactEntry> artefacts_;
};

// Keeps a signed manifest for the data folder's cd.dat as it is now, as a
// refresh does, so that the programs' catalog check accepts that file.
inline void KeepSignedCatalogManifest(const std::string& data_folder, std::uint64_t serial = 1,
                                      const SigningKey& key = SigningKey::Fixture()) {
    ManifestWriter(serial)
        .AddFile(provision::artefact::kCatalog, data_folder + "/" + "cd.dat")
        .WriteTo(data_folder + "/" + provision::kCatalogManifestFolder, key);
}

}  // namespace lumbra::test

#pragma once
// A program folder with a small catalog and an English language file, a data
// folder, and the store loaded from them.

#include <filesystem>
#include <string>

#include "app/app_context.h"
#include "app/language_file.h"
#include "config/model_config.h"
#include "provision/catalog_trust.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"

namespace lumbra::test {

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "program/language");
        std::filesystem::create_directories(dir / "data");
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.deployment.update_public_key = SigningKey::Fixture().PublicKeyBase64();
        context.catalog_check = provision::IsTrustedCatalog;
        std::filesystem::copy_file(SOURCE_ROOT "/tests/fixtures/catalog_small.ini",
                                   dir / "program/Config.ini");
        ASSERT_TRUE(app::WriteLanguageFile(
            dir / "program/language/en.dat",
            {{"Model", {{"Model_0", "Provider P"}, {"Model_0_0", "Tip of M"}}},
             {"Agent",
              {{"Agent_0", "Group"},
               {"Agent_0_0", "Alpha"},
               {"Agent_0_0_Tip", "Does alpha things."},
               {"Agent_0_1", "Beta"}}}},
            0));
    }

    // A fresh store, loaded like start-up does, with the catalog marked loaded.
    std::unique_ptr<config::CModelConfig> Load() {
        auto store = std::make_unique<config::CModelConfig>();
        store->LoadSettings(context);
        store->LoadCatalog(context);
        store->Locked([](config::ModelStore& s) { s.loaded = true; });
        return store;
    }

    // The data folder's catalog as a signed refresh leaves it.
    void WriteCatalog(const std::string& text) {
        WriteFile(dir / "data/cd.dat", text);
        KeepSignedCatalogManifest(dir / "data");
    }

    std::string DataIni() const { return dir / "data/Config.ini"; }
    std::string GatewayFile() const { return dir / "data/.kestrune/kestrune.json"; }

    TempDir dir;
    app::AppContext context;
};

}  // namespace lumbra::test

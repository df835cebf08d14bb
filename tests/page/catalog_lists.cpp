#include "catalog_lists.h"

#include <fstream>

#include "app/app_context.h"
#include "app/deployment_settings.h"
#include "config/model_config.h"
#include "config/page_catalog.h"
#include "support/temp_dir.h"

namespace lumbra::test {

CatalogLists MakeCatalogLists(std::uint32_t language_code, const std::string& user_config) {
    TempDir data;
    if (!user_config.empty()) {
        std::ofstream(data / "Config.ini") << user_config;
    }
    app::AppContext context;
    context.program_folder = DIST_DIR;
    context.data_folder = data.path();
    context.language_code = language_code;
    context.deployment = app::LoadDeploymentSettings(DIST_DIR "/deployment.ini");
    config::CModelConfig store;
    store.LoadSettings(context);
    store.LoadCatalog(context);
    store.Locked([](config::ModelStore& s) { s.loaded = true; });
    return {config::FunGetModelConfig(store), config::FunGetAgentConfig(store)};
}

}  // namespace lumbra::test

// The catalog and the user's settings file read from any bytes, and the
// page's provider and agent lists made from them: both lists must be base64
// of a JSON object whose entries are JSON texts themselves, as the page
// reads them.
//
// Input: cd.dat \0 the per-user Config.ini
#include <filesystem>

#include "app/app_context.h"
#include "config/json_text.h"
#include "config/model_config.h"
#include "config/page_catalog.h"
#include "fuzz_input.h"
#include "provision/base64.h"

using lumbra::fuzz::Check;

namespace {

using namespace lumbra::config;

void CheckList(const std::string& list) {
    const auto text = lumbra::provision::DecodeBase64(list);
    Check(text.has_value());
    const auto outer = ParseJsonText(*text);
    Check(outer && outer->isObject());
    for (const std::string& name : outer->getMemberNames()) {
        const Json::Value& member = (*outer)[name];
        if (member.isString()) {
            const auto inner = ParseJsonText(member.asString());
            Check(inner && inner->isObject());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = lumbra::fuzz::Parts(lumbra::fuzz::AsText(data, size), 2);
    const std::string root = lumbra::fuzz::ScratchFolder();
    lumbra::app::AppContext context;
    context.program_folder = root + "/program";
    context.data_folder = root + "/data";
    std::filesystem::create_directories(context.data_folder);
    lumbra::fuzz::WriteScratchFile(context.DataPath("cd.dat"), parts[0]);
    lumbra::fuzz::WriteScratchFile(context.DataPath("Config.ini"), parts[1]);

    CModelConfig config;
    config.LoadSettings(context);
    config.LoadCatalog(context);
    config.Locked([](ModelStore& store) { store.loaded = true; });
    CheckList(FunGetModelConfig(config));
    CheckList(FunGetAgentConfig(config));
    return 0;
}

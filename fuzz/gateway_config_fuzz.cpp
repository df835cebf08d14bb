// The gateway configuration file read from any text and merged with a
// selection whose provider name, model id and model config text come from
// the input too. Beyond not failing, the merge must leave a document that
// names the selected model as the primary one, write that document to
// kestrune.json in a form that reads back as it, and change nothing when
// the same selection is merged again (a repeated selection must not make the
// file grow).
//
// Input: provider name \0 model id \0 model config text \0 kestrune.json
#include <filesystem>

#include "config/gateway_config.h"
#include "config/json_text.h"
#include "config/styled_json.h"
#include "fuzz_input.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/text_conversion.h"

using lumbra::fuzz::Check;

namespace {

using namespace lumbra::config;

std::string Primary(const Json::Value& document) {
    const Json::Value& primary = document["agents"]["defaults"]["model"]["primary"];
    return primary.isString() ? primary.asString() : std::string();
}

// Text the styled writer cannot write as it is: it cuts a member name at its
// first zero character, and writes bytes that are not UTF-8 as some other
// character. Such a document does not read back the same. The product's own
// texts are UTF-8 without zeros (the catalog and settings are converted on
// reading); only a kestrune.json or model config holding such bytes has them.
bool IsUtf8(const std::string& text) {
    return lumbra::platform::Utf32ToUtf8(lumbra::platform::Utf8ToUtf32(text)) == text;
}

bool WrittenLossily(const Json::Value& value) {
    if (value.isString()) {
        return !IsUtf8(value.asString());
    }
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            if (name.find('\0') != std::string::npos || !IsUtf8(name) ||
                WrittenLossily(value[name])) {
                return true;
            }
        }
    } else if (value.isArray()) {
        for (const Json::Value& item : value) {
            if (WrittenLossily(item)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = lumbra::fuzz::Parts(lumbra::fuzz::AsText(data, size), 4);
    const std::string folder = lumbra::fuzz::ScratchFolder() + "/";
    const std::string file = folder + "kestrune.json";
    std::filesystem::remove(file);

    ModelStore store;
    store.state_folder = folder;
    store.data_ini_path = folder + "Config.ini";
    ProviderInfo& provider = store.providers[0];
    provider.name = parts[0].empty() ? "demo" : std::string(parts[0]);
    provider.base_url = "http://127.0.0.1:9/v1";
    provider.api_key_name = "DEMO_API_KEY";
    provider.api = "openai-completions";
    ModelInfo& model = provider.models[0];
    model.id = parts[1].empty() ? "demo-model" : std::string(parts[1]);
    model.show = model.id;
    model.config = std::string(parts[2]);
    store.gateway_document = ParseJsonText(parts[3]).value_or(Json::Value());

    const GatewaySelection selection{.provider_index = 0, .model_index = 0, .endpoint_id = "ep-1"};
    const auto chosen = WriteGatewayConfig(store, selection);
    Check(chosen.has_value());
    const Json::Value merged = store.gateway_document;
    const std::string ref = provider.name + "/" + chosen->id;
    Check(lumbra::platform::EqualsIgnoreAsciiCase(Primary(merged), ref));
    const auto text = lumbra::platform::ReadWholeFile(file);
    if (text) {
        // The file is the document in the styled form and reads back as it.
        // Kept comments may move once (a comment after an array's item reads
        // back as one before the next), after which the form stays put.
        Check(*text == StyledJson(merged));
        const auto read_back = ParseJsonText(*text);
        Check(read_back && read_back->isObject());
        Check(WrittenLossily(merged) || *read_back == merged);
        const std::string rewritten = StyledJson(*read_back);
        const auto again = ParseJsonText(rewritten);
        Check(again && StyledJson(*again) == rewritten);
    }

    Check(WriteGatewayConfig(store, selection).has_value());
    Check(store.gateway_document == merged);
    return 0;
}

#include "gateway/spending_caps.h"

#include <json/value.h>

#include <charconv>
#include <cmath>

#include "config/json_text.h"
#include "config/styled_json.h"
#include "gateway/gateway_port.h"
#include "platform/atomic_file.h"

namespace lumbra::config {
namespace {

std::optional<Json::Value> ReadDocument(const std::string& data_folder) {
    const auto text = platform::ReadWholeFile(GatewayConfigFile(data_folder));
    if (!text) {
        return std::nullopt;
    }
    auto document = ParseJsonText(*text);
    if (!document || !document->isObject()) {
        return std::nullopt;
    }
    return document;
}

std::optional<double> Cap(const Json::Value& usage, const char* name) {
    if (!usage.isObject() || !usage[name].isNumeric() || usage[name].asDouble() <= 0) {
        return std::nullopt;
    }
    return usage[name].asDouble();
}

}  // namespace

SpendingCaps ReadSpendingCaps(const std::string& data_folder) {
    SpendingCaps caps;
    const auto document = ReadDocument(data_folder);
    if (!document) {
        return caps;
    }
    const Json::Value& usage = (*document)["usage"];
    caps.daily = Cap(usage, "dailyCap");
    caps.monthly = Cap(usage, "monthlyCap");
    for (const Json::Value* holder : {&(*document), &(*document)["models"]}) {
        if (holder->isObject() && (*holder)["currency"].isString()) {
            caps.currency = (*holder)["currency"].asString();
            break;
        }
    }
    return caps;
}

bool WriteSpendingCaps(const std::string& data_folder, const SpendingCaps& caps) {
    auto document = ReadDocument(data_folder);
    if (!document) {
        return false;
    }
    Json::Value& usage = (*document)["usage"];
    if (!usage.isObject()) {
        usage = Json::Value(Json::objectValue);
    }
    for (const auto& [name, value] :
         {std::pair{"dailyCap", caps.daily}, std::pair{"monthlyCap", caps.monthly}}) {
        if (value) {
            usage[name] = *value;
        } else {
            usage.removeMember(name);
        }
    }
    if (usage.empty()) {
        document->removeMember("usage");
    }
    return platform::ReplaceFileContents(GatewayConfigFile(data_folder), StyledJson(*document),
                                         0600, platform::ExistingMode::Replace);
}

std::optional<std::optional<double>> ParseCap(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::optional<double>();  // off
    }
    std::string number = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (const auto comma = number.find(',');
        comma != std::string::npos && number.find('.') == std::string::npos) {
        number[comma] = '.';
    }
    // Whatever the locale's decimal mark: the user's comma became a point.
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
        value <= 0) {
        return std::nullopt;
    }
    return std::optional<double>(value);
}

}  // namespace lumbra::config

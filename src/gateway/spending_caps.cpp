/*
 * Reads and rewrites the `usage` caps in the gateway's JSON configuration, and applies the
 * organisation's policy both when writing and when working out what to show. ReadDocument serves
 * both reading and writing. A file that is missing, does not parse or is not an object means
 * default caps on read and no write. ParseCap turns typed text into the optional value that
 * WriteSpendingCaps stores.
 */
#include "gateway/spending_caps.h"

#include <json/value.h>

#include "app/app_context.h"
#include "config/json_text.h"
#include "config/model_price.h"
#include "config/policy_spending_caps.h"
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
    // A cap that is zero, negative or not a number counts as off: "dailyCap": 0 gives nothing.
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
    // The top-level `currency` wins over `models.currency`. When neither is a string, the default
    // from SpendingCaps stays.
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
    // Indexing creates `usage` when it is absent. A `usage` that is not an object is replaced by
    // an empty object, and whatever it held is lost.
    Json::Value& usage = (*document)["usage"];
    if (!usage.isObject()) {
        usage = Json::Value(Json::objectValue);
    }
    // A cap that is off removes its member rather than writing zero. Other members of `usage` are
    // kept.
    for (const auto& [name, value] :
         {std::pair{"dailyCap", caps.daily}, std::pair{"monthlyCap", caps.monthly}}) {
        if (value) {
            usage[name] = *value;
        } else {
            usage.removeMember(name);
        }
    }
    // Once both caps are off and nothing else is left in `usage`, the member is dropped so the
    // file keeps no empty object.
    if (usage.empty()) {
        document->removeMember("usage");
    }
    // A cap the organisation locks keeps its amount, whatever was asked.
    ApplyPolicySpendingCaps(*document, app::App());
    return platform::ReplaceFileContents(GatewayConfigFile(data_folder), StyledJson(*document),
                                         0600, platform::ExistingMode::Replace);
}

SpendingCaps EffectiveSpendingCaps(const std::string& data_folder) {
    SpendingCaps caps = ReadSpendingCaps(data_folder);
    // A fresh document holding only the file's caps is given to the policy, so it sees just those
    // values. A document is built even when no file exists.
    Json::Value document(Json::objectValue);
    for (const auto& [name, value] :
         {std::pair{kDailyCapMember, caps.daily}, std::pair{kMonthlyCapMember, caps.monthly}}) {
        if (value) {
            document["usage"][name] = *value;
        }
    }
    // When the policy call reports false, the caps read from the file are returned unchanged.
    if (!ApplyPolicySpendingCaps(document, app::App())) {
        return caps;
    }
    const Json::Value& usage = document["usage"];
    // The caps are read back through Cap, so a policy amount of zero or below shows as off.
    caps.daily = Cap(usage, kDailyCapMember);
    caps.monthly = Cap(usage, kMonthlyCapMember);
    return caps;
}

void EnforcePolicySpendingCaps(const std::string& data_folder) {
    ApplyPolicySpendingCapsToFile(GatewayConfigFile(data_folder), app::App());
}

// There are three results: nothing means invalid text, an empty inner value means off, and a value
// is the cap. Text of only spaces and tabs is off. "0" parses but is refused by the positive
// check, giving nothing.
std::optional<std::optional<double>> ParseCap(const std::string& text) {
    if (text.find_first_not_of(" \t") == std::string::npos) {
        return std::optional<double>();  // off
    }
    const std::optional<double> value = ParseAmount(text);
    if (!value || *value <= 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace lumbra::config

#include "update/change_log.h"

#include <json/value.h>

#include "config/json_text.h"
#include "update/version_compare.h"

namespace lumbra::update {
namespace {

constexpr char kBlankLine[] = "\r\n\r\n";
constexpr char kLineBreak[] = "\r\n";

// A member read as text: strings as they are, other scalars in their JSON
// form, anything else empty.
std::string Text(const Json::Value& value) {
    if (value.isString()) {
        return value.asString();
    }
    if (value.isNumeric() || value.isBool()) {
        return value.asString();
    }
    return {};
}

}  // namespace

std::string BuildChangeLog(std::string_view page, std::string_view running_version) {
    if (page.empty() || page.front() != '[') {
        return {};
    }
    // The guarded reader: a page nested deeper than the reader's limit makes
    // it throw, and such a page is no change log, not a reason to end.
    const auto root = config::ParseJsonText(page);
    if (!root || !root->isArray()) {
        return {};
    }
    std::string log;
    int shown = 0;
    for (const Json::Value& entry : *root) {
        if (!entry.isObject()) {
            continue;
        }
        const std::string version = Text(entry["version"]);
        if (CompareVersions(version, running_version) <= 0) {
            continue;
        }
        if (shown > 0) {
            log += kBlankLine;
        }
        ++shown;
        log += "- " + version + " (" + Text(entry["date"]) + ")" + kLineBreak;
        const Json::Value& content = entry["content"];
        if (!content.isArray()) {
            continue;
        }
        bool first = true;
        for (const Json::Value& line : content) {
            if (!first) {
                log += kLineBreak;
            }
            first = false;
            log += Text(line);
        }
    }
    return log;
}

}  // namespace lumbra::update

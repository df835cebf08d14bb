/*
 * Wraps JsonCpp's reader and writer for tests. ParseJson turns any failure into a null value. The
 * member getters look a key up only in objects and give a fallback unless the member has the asked
 * type, so a test can probe an unknown answer without checks of its own.
 */
#include "support/test_json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <exception>
#include <memory>

namespace lumbra::test {

Json::Value ParseJson(std::string_view text) {
    Json::CharReaderBuilder builder;
    // Whole texts only: what follows a value makes the text something else.
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return value;
        }
    } catch (const std::exception&) {
        // Nesting past the reader's limit: not a text any test reads.
    }
    // So "{} x" and an empty text both yield this null value.
    return Json::Value();
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string JsonQuoted(std::string_view text) {
    // For example a"b becomes "a\"b", quotes included.
    return JsonText(Json::Value(std::string(text)));
}

Json::Value JsonObject(std::initializer_list<std::pair<std::string, Json::Value>> members) {
    Json::Value object(Json::objectValue);
    for (const auto& [name, member] : members) {
        // A name given twice keeps its later value.
        object[name] = member;
    }
    return object;
}

Json::Value JsonArray(std::initializer_list<Json::Value> items) {
    Json::Value array(Json::arrayValue);
    for (const Json::Value& item : items) {
        array.append(item);
    }
    return array;
}

namespace {

const Json::Value* Member(const Json::Value& object, const char* key) {
    // Only objects are searched; anything else, null included, counts as having no such member.
    return object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
}

}  // namespace

std::string TextMember(const Json::Value& object, const char* key, const std::string& fallback) {
    const Json::Value* member = Member(object, key);
    return member != nullptr && member->isString() ? member->asString() : fallback;
}

bool FlagMember(const Json::Value& object, const char* key, bool fallback) {
    const Json::Value* member = Member(object, key);
    return member != nullptr && member->isBool() ? member->asBool() : fallback;
}

int IntMember(const Json::Value& object, const char* key, int fallback) {
    const Json::Value* member = Member(object, key);
    // isInt is false for a number outside int's range, so 3000000000 gives the fallback.
    return member != nullptr && member->isInt() ? member->asInt() : fallback;
}

double NumberMember(const Json::Value& object, const char* key, double fallback) {
    const Json::Value* member = Member(object, key);
    // isDouble also holds for integer values, so 5 comes back as 5.0.
    return member != nullptr && member->isDouble() ? member->asDouble() : fallback;
}

std::optional<std::vector<std::string>> TextsOf(const Json::Value& value) {
    // An empty array gives an empty list, not nothing; a single non-text item, as in ["a", 1],
    // gives nothing.
    if (!value.isArray()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const Json::Value& item : value) {
        if (!item.isString()) {
            return std::nullopt;
        }
        texts.push_back(item.asString());
    }
    return texts;
}

}  // namespace lumbra::test

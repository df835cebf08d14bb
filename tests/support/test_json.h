#pragma once
// JSON in the tests, through the same library as the product (JsonCpp):
// texts read back from pages, hooks and servers, and the small documents the
// tests write (gateway files, service configurations, page messages).

#include <json/value.h>
#include <json/writer.h>  // operator<< for a value in a failure message

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra::test {

// The parsed value; a null value when the text is not JSON, which no
// is-object, is-array or is-string question answers yes to.
Json::Value ParseJson(std::string_view text);

// The value as compact JSON text, UTF-8 as it is.
std::string JsonText(const Json::Value& value);

// `text` as a JSON string literal, quotes included (what a script takes).
std::string JsonQuoted(std::string_view text);

// An object of the members given, in the order JsonCpp keeps (by name).
Json::Value JsonObject(std::initializer_list<std::pair<std::string, Json::Value>> members);

// An array of the items given, in their order.
Json::Value JsonArray(std::initializer_list<Json::Value> items);

// Member `key` of `object` when it has that type; `fallback` when `object`
// is no object, has no such member or it has another type.
std::string TextMember(const Json::Value& object, const char* key,
                       const std::string& fallback = "");
bool FlagMember(const Json::Value& object, const char* key, bool fallback);
int IntMember(const Json::Value& object, const char* key, int fallback);
double NumberMember(const Json::Value& object, const char* key, double fallback);

// The texts of an array of texts; nothing when `value` is something else.
std::optional<std::vector<std::string>> TextsOf(const Json::Value& value);

}  // namespace lumbra::test

#pragma once
// JSON text in the styled form the page and the gateway file use: members in
// ascending name order, three-space indentation (JsonCpp's StyledWriter).

#include <json/value.h>

#include <string>

namespace lumbra::config {

std::string StyledJson(const Json::Value& value);

}  // namespace lumbra::config

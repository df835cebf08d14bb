#include "chat/web_message.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "platform/text_conversion.h"

namespace lumbra::chat {
namespace {

// Unpaired surrogates make the text invalid; the conversion would hide them.
bool ValidUtf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The UTF-16 unit of the four hex digits at `at`; nothing when they are not.
std::optional<unsigned> HexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (const char c : text.substr(at, 4)) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool IsLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// JsonCpp's reader, even in its strict mode, lets through what JSON's grammar
// refuses: numbers outside its form (01, 1., -, +1), control characters and
// an escaped surrogate without its other half inside a text, comments, and a
// comma before the end of an object whose last name is empty. What the page sends
// is data, strictly: any of those makes the message no JSON.
bool StrictTokens(std::string_view text) {
    static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    const auto starts_number = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    };
    const auto in_number = [&](char c) { return starts_number(c) || c == 'e' || c == 'E'; };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            // Where the last escaped high surrogate ended.
            std::size_t after_high = std::string_view::npos;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (static_cast<unsigned char>(text[i]) < 0x20) {
                    return false;
                }
                if (text[i] != '\\') {
                    continue;
                }
                const std::size_t escape = i++;
                if (i >= text.size() || text[i] != 'u') {
                    continue;
                }
                const std::optional<unsigned> unit = HexUnit(text, i + 1);
                if (unit && IsLowSurrogate(*unit) && escape != after_high) {
                    return false;
                }
                if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
                    // Its low surrogate follows as the next escape.
                    const std::optional<unsigned> low =
                        text.substr(i + 5, 2) == "\\u" ? HexUnit(text, i + 7) : std::nullopt;
                    if (!low || !IsLowSurrogate(*low)) {
                        return false;
                    }
                    after_high = i + 5;
                }
            }
            ++i;
        } else if (text[i] == '/') {
            // A comment, which the reader takes between an object's members
            // even when told not to.
            return false;
        } else if (text[i] == ',') {
            const std::size_t next = text.find_first_not_of(" \t\r\n", i + 1);
            if (next != std::string_view::npos && (text[next] == '}' || text[next] == ']')) {
                return false;
            }
            ++i;
        } else if (starts_number(text[i])) {
            const std::size_t start = i;
            while (i < text.size() && in_number(text[i])) {
                ++i;
            }
            if (!std::regex_match(text.begin() + start, text.begin() + i, number)) {
                return false;
            }
        } else {
            ++i;
        }
    }
    return true;
}

// The parsed object; nothing when the text is not a JSON object.
std::optional<Json::Value> ParseObject(const std::string& text) {
    if (!StrictTokens(text)) {
        return std::nullopt;
    }
    // No comments, no trailing commas, nothing after the object.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // The last of a name given twice counts, as in the page's own JSON.parse.
    builder["rejectDupKeys"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) ||
            !parsed.isObject()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // Nesting deeper than the reader's limit.
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

PageMessage ParsePageMessage(std::u16string_view message) {
    if (!ValidUtf16(message)) {
        return {};
    }
    const std::string text = platform::Utf16ToUtf8(message);
    const std::optional<Json::Value> parsed = ParseObject(text);
    if (!parsed) {
        return {};
    }
    const Json::Value& command = (*parsed)["cmd"];
    if (!command.isString()) {
        return {};
    }
    const std::string name = command.asString();
    if (name == "hello") {
        return {PageCommand::Hello, {}};
    }
    if (name == "runscript") {
        return {PageCommand::RunScript, {}};
    }
    if (name == "open-settings") {
        return {PageCommand::OpenSettings, {}};
    }
    if (name == "announce") {
        const Json::Value& said = (*parsed)["text"];
        if (!said.isString() || said.asString().empty() ||
            said.asString().size() > kLongestAnnouncement) {
            return {};
        }
        return {PageCommand::Announce, said.asString()};
    }
    return {};
}

}  // namespace lumbra::chat

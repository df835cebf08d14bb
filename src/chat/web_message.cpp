#include "chat/web_message.h"

#include <nlohmann/json.hpp>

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

}  // namespace

PageMessage ParsePageMessage(std::u16string_view message) {
    if (!ValidUtf16(message)) {
        return {};
    }
    const std::string text = platform::Utf16ToUtf8(message);
    // No exceptions, no comments: what the page sends is data, strictly.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return {};
    }
    const auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) {
        return {};
    }
    const auto& name = command->get_ref<const std::string&>();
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
        const auto text = parsed.find("text");
        if (text == parsed.end() || !text->is_string() ||
            text->get_ref<const std::string&>().empty() ||
            text->get_ref<const std::string&>().size() > kLongestAnnouncement) {
            return {};
        }
        return {PageCommand::Announce, text->get<std::string>()};
    }
    return {};
}

}  // namespace lumbra::chat

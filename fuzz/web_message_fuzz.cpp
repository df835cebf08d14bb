// The chat window's web messages from any input, along the way a message
// takes: the page's JSON text handed to the browser engine's message event
// (TryGetWebMessageAsString) and the string it yields parsed as a page
// command, as the chat window does. The protocol parser also gets the input
// as UTF-8 text and as raw UTF-16 units (little-endian pairs of bytes), which
// reaches the texts the engine never makes, such as unpaired surrogates.
#include <string>

#include "chat/web_message.h"
#include "fuzz_input.h"
#include "platform/text_conversion.h"
#include "web/webview2/engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = lumbra::fuzz::AsText(data, size);
    const auto args =
        lumbra::webview2::engine::MakeWebMessageArgs("http://127.0.0.1:18789/", std::string(text));
    lumbra::webview2::CoTaskString message;
    if (lumbra::webview2::Succeeded(args->TryGetWebMessageAsString(message.Put()))) {
        lumbra::chat::ParsePageMessage(message.get() != nullptr ? message.get() : u"");
    }

    lumbra::chat::ParsePageMessage(lumbra::platform::Utf8ToUtf16(text));
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    lumbra::chat::ParsePageMessage(units);
    return 0;
}

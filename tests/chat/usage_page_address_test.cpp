#include <gtest/gtest.h>

#include "chat/chat_menu.h"

namespace lumbra::chat {
namespace {

// The usage page is on the chat's own origin, whatever path the chat's
// address has.
TEST(UsagePageAddress, IsTheChatsOriginWithTheUsagePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:18789", "http://127.0.0.1:18789/usage"},
        {"http://127.0.0.1:18789/", "http://127.0.0.1:18789/usage"},
        {"http://127.0.0.1:18811/index.html?x=1", "http://127.0.0.1:18811/usage"},
    };
    for (const auto& [chat, usage] : cases) {
        EXPECT_EQ(UsagePageAddress(chat), usage) << chat;
    }
}

}  // namespace
}  // namespace lumbra::chat

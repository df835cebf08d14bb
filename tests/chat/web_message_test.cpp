// The page's message protocol: which texts are commands.

#include "chat/web_message.h"

#include <gtest/gtest.h>

namespace lumbra::chat {
namespace {

// ParsePageMessage must accept only strict JSON whose top level is an object with a string "cmd",
// matched exactly and case-sensitively; any other input, including comments, trailing commas,
// trailing text, lone surrogates or numbers that lenient readers allow, gives PageCommand::None.
TEST(WebMessageTest, OnlyAStringCmdOfAJsonObjectIsACommand) {
    struct Case {
        std::u16string message;
        PageCommand command;
    };
    // The raw unit 0xD800 is an unpaired surrogate in the UTF-16 input and must be refused, while
    // the emoji that follows it is a valid pair and parses.
    const Case cases[] = {
        {uR"({"cmd":"hello"})", PageCommand::Hello},
        {uR"(  {"other": 1, "cmd": "hello"}  )", PageCommand::Hello},
        {uR"({"cmd":"runscript"})", PageCommand::RunScript},
        {uR"({"cmd":"open-settings"})", PageCommand::OpenSettings},
        {uR"({"cmd":"Hello"})", PageCommand::None},
        {uR"({"cmd":"hello-response"})", PageCommand::None},
        {uR"({"cmd":5})", PageCommand::None},
        {uR"({"cmd":null})", PageCommand::None},
        {uR"({"cmd":["hello"]})", PageCommand::None},
        {uR"({"command":"hello"})", PageCommand::None},
        {uR"(["hello"])", PageCommand::None},
        {uR"("hello")", PageCommand::None},
        {u"hello", PageCommand::None},
        {u"", PageCommand::None},
        {uR"({"cmd":"hello"} trailing)", PageCommand::None},
        {uR"({"cmd":"hello", /* note */ "x": 1})", PageCommand::None},
        {uR"({"cmd":"hello",})", PageCommand::None},
        {std::u16string(u"{\"cmd\":\"hello\",\"x\":\"") + char16_t(0xD800) + u"\"}",
         PageCommand::None},
        {u"{\"cmd\":\"hello\",\"x\":\"\U0001F600\"}", PageCommand::Hello},
        // What JSON itself refuses, though a lenient reader takes it.
        {uR"({"cmd":"hello","x":01})", PageCommand::None},
        {uR"({"cmd":"hello","x":1.})", PageCommand::None},
        {uR"({"cmd":"hello","x":-})", PageCommand::None},
        {uR"({"cmd":"hello","x":+1})", PageCommand::None},
        {uR"({"cmd":"hello","x":[1,]})", PageCommand::None},
        {uR"({"cmd":"hello","":1,})", PageCommand::None},
        {u"{\"cmd\":\"hello\",\"x\":\"a\tb\"}", PageCommand::None},
        {uR"({"cmd":"hello","x":"\udc00"})", PageCommand::None},
        {uR"({"cmd":"hello","x":"\ud800"})", PageCommand::None},
        {uR"({"cmd":"hello","x":"\ud800x\udc00"})", PageCommand::None},
        // And what it allows.
        {uR"({"cmd":"hello","x":-0.5e+3,"y":"\ud83d\ude00 \/ \"","z":[1, 2]})",
         PageCommand::Hello},
    };
    for (const Case& c : cases) {
        // The failure message narrows each UTF-16 unit to one char, so non-ASCII cases print
        // garbled but still show which case failed.
        EXPECT_EQ(ParsePageMessage(c.message).command, c.command)
            << std::string(c.message.begin(), c.message.end());
    }
}

// What the page asks the window to say: a text of bounded length, only.
TEST(WebMessageTest, AnAnnouncementCarriesItsText) {
    const PageMessage said = ParsePageMessage(uR"({"cmd":"announce","text":"Reply ready \u00e4"})");
    EXPECT_EQ(said.command, PageCommand::Announce);
    EXPECT_EQ(said.text, "Reply ready \u00e4");
    // A text one character longer than kLongestAnnouncement must be refused.
    const std::u16string too_long = u"{\"cmd\":\"announce\",\"text\":\"" +
                                    std::u16string(kLongestAnnouncement + 1, u'a') + u"\"}";
    // A missing text, an empty text, a non-string text and an overlong text each turn the
    // announcement into PageCommand::None, never into an empty announcement.
    for (const std::u16string& refused :
         {std::u16string(uR"({"cmd":"announce"})"),
          std::u16string(uR"({"cmd":"announce","text":""})"),
          std::u16string(uR"({"cmd":"announce","text":7})"), too_long}) {
        EXPECT_EQ(ParsePageMessage(refused).command, PageCommand::None);
    }
}

}  // namespace
}  // namespace lumbra::chat

#pragma once
// The page's message protocol: the page posts a string holding a JSON
// object whose member "cmd" names the command.
//
//   "hello"      answered with {"cmd":"hello-response"}
//   "runscript"  the page's scriptFunction(5,11) is run
//   "announce"   its "text" (a string of UTF-8, at most kLongestAnnouncement
//                bytes; the page sends at most a thousand characters)
//                is said to screen readers by the window itself
//   "open-settings"  the window opens its settings (the page's "Raise the
//                cap")
//   other        nothing
//
// Anything that is not such an object (invalid UTF-16, invalid JSON, JSON
// with comments, not an object, no "cmd", a "cmd" that is no string) is no
// command, silently.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbra::chat {

enum class PageCommand { None, Hello, RunScript, Announce, OpenSettings };

inline constexpr std::size_t kLongestAnnouncement = 4000;

struct PageMessage {
    PageCommand command = PageCommand::None;
    std::string text;  // an announcement's
};

inline constexpr char kHelloAnswer[] = R"({"cmd":"hello-response"})";
inline constexpr char kRunScript[] = "scriptFunction(5,11);";

PageMessage ParsePageMessage(std::u16string_view message);

}  // namespace lumbra::chat

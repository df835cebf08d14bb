#pragma once
// The page's message protocol: the page posts a string holding a JSON
// object whose member "cmd" names the command.
//
//   "hello"      answered with {"cmd":"hello-response"}
//   "runscript"  the page's scriptFunction(5,11) is run
//   other        nothing
//
// Anything that is not such an object (invalid UTF-16, invalid JSON, JSON
// with comments, not an object, no "cmd", a "cmd" that is no string) is no
// command, silently.

#include <string_view>

namespace lumbra::chat {

enum class PageCommand { None, Hello, RunScript };

inline constexpr char kHelloAnswer[] = R"({"cmd":"hello-response"})";
inline constexpr char kRunScript[] = "scriptFunction(5,11);";

PageCommand ParsePageMessage(std::u16string_view message);

}  // namespace lumbra::chat

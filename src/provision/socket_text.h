#pragma once
// The last resort of GetStringFromUrl: one HTTP/1.1 request over a plain TCP
// socket, one receive of at most 4,095 bytes, and from the answer's body the
// text from its first "{" to its last "}". Only http addresses are asked
// this way; an https address gives empty text.

#include <string>

namespace lumbra::provision {

std::string GetBracedTextOverSocket(const std::string& url);

}  // namespace lumbra::provision

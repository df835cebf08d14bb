#pragma once
// The last resort of GetStringFromUrl: one HTTP/1.1 request over a plain TCP
// socket, one receive of at most 4,095 bytes, and from the answer's body the
// text from its first "{" to its last "}". Only http addresses are asked
// this way; an https address gives empty text, and so does an answer whose
// Content-Length declares more than `max_answer_bytes`: it is refused like
// the other attempts refuse it, not cut to its first block.

#include <cstddef>
#include <string>

namespace lumbra::provision {

// The time the whole exchange may take unless the caller gives less.
inline constexpr int kSocketTimeoutMs = 20000;

std::string GetBracedTextOverSocket(const std::string& url, std::size_t max_answer_bytes,
                                    int timeout_ms = kSocketTimeoutMs);

}  // namespace lumbra::provision

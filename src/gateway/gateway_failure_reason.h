#pragma once
// Why the gateway does not run, in words the user can act on: another
// user's program holding its port, or else the last lines the gateway wrote
// to its log before it ended. Both programs show it where a bare "failed"
// would leave the user guessing.

#include <filesystem>
#include <string>
#include <string_view>

#include "gateway/gateway_launch.h"

namespace lumbra::config {

// The last `lines` non-empty lines of the file, at most `max_bytes` from its
// end; empty when it cannot be read.
std::string LogTail(const std::string& file, int lines = 8, std::size_t max_bytes = 4096);

// The port holder's message when another user's program listens on the
// address's port; else the log's tail when the log was written at or after
// `since` (an older log tells of another run); else empty.
std::string GatewayFailureReason(const std::string& plugin_folder, std::string_view url,
                                 std::filesystem::file_time_type since);

}  // namespace lumbra::config

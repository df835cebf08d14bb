/*
 * Explains why the gateway does not run: a port held by another user's program wins, else the tail
 * of the gateway's log if that log was written during this run. LogTail reads only a bounded
 * stretch at the file's end, drops blank lines and trailing carriage returns or spaces, and keeps
 * the last few lines.
 */
#include "gateway/gateway_failure_reason.h"

#include <fstream>
#include <vector>

#include "gateway/gateway_identity.h"

namespace lumbra::config {

std::string LogTail(const std::string& file, int lines, std::size_t max_bytes) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    // The file was opened at its end, so tellg gives its size: with 10000 bytes and max_bytes
    // 4096, reading starts at 5904.
    const std::streamoff size = in.tellg();
    const std::streamoff start = size > static_cast<std::streamoff>(max_bytes)
                                     ? size - static_cast<std::streamoff>(max_bytes)
                                     : 0;
    in.seekg(start);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (start > 0) {
        // The first line is probably cut: it starts after the first break.
        const auto lf = text.find('\n');
        text = lf == std::string::npos ? std::string() : text.substr(lf + 1);
    }
    std::vector<std::string> kept;
    std::size_t begin = 0;
    // The loop runs once more at begin == size, so a last line without a break is kept; the empty
    // rest after a final break is dropped.
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            kept.push_back(std::move(line));
        }
        begin = end + 1;
    }
    // With 12 kept lines and lines = 8, output starts at index 4; lines are joined by '\n' with no
    // trailing break.
    const std::size_t from = kept.size() > static_cast<std::size_t>(lines)
                                 ? kept.size() - static_cast<std::size_t>(lines)
                                 : 0;
    std::string tail;
    for (std::size_t i = from; i < kept.size(); ++i) {
        tail += kept[i];
        if (i + 1 < kept.size()) {
            tail += '\n';
        }
    }
    return tail;
}

std::string GatewayFailureReason(const std::string& plugin_folder, std::string_view url,
                                 std::filesystem::file_time_type since) {
    const GatewayPortCheck port = CheckGatewayPort(url);
    if (port.owner == PortOwner::OtherUser) {
        return PortTakenText(port);
    }
    const std::string log = GatewayLogFile(plugin_folder);
    std::error_code error;
    // A log whose time cannot be read counts as old, so no other run's lines are shown.
    const auto written = std::filesystem::last_write_time(log, error);
    if (error || written < since) {
        return {};
    }
    return LogTail(log);
}

}  // namespace lumbra::config

#include "gateway/gateway_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/value.h>

#include <filesystem>

#include "app/app_context.h"
#include "config/json_text.h"
#include "config/policy_spending_caps.h"
#include "config/styled_json.h"
#include "gateway/gateway_identity.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "profiles/profile_paths.h"

namespace lumbra::config {

namespace {

// Binds 127.0.0.1:<port> (0: any) for a moment; the port bound, or nothing.
std::optional<std::uint16_t> BindableLoopbackPort(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::uint16_t> bound;
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        bound = ntohs(address.sin_port);
    }
    ::close(fd);
    return bound;
}

}  // namespace

std::string GatewayConfigFile(const std::string& data_folder) {
    return profiles::ActiveProfile(data_folder).ConfigFile();
}

std::uint16_t GatewayPortOfFile(const std::string& file) {
    const auto text = platform::ReadWholeFile(file);
    if (!text) {
        return kDefaultGatewayPort;
    }
    const auto document = ParseJsonText(*text);
    if (!document || !document->isObject()) {
        return kDefaultGatewayPort;
    }
    const Json::Value& port = (*document)["gateway"]["port"];
    if (port.isIntegral() && port.asInt64() >= 1 && port.asInt64() <= 65535) {
        return static_cast<std::uint16_t>(port.asInt64());
    }
    return kDefaultGatewayPort;
}

std::string GatewayUrlForPort(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string GatewayUrlOf(const std::string& data_folder) {
    return GatewayUrlForPort(GatewayPortOfFile(GatewayConfigFile(data_folder)));
}

std::string GatewayUrlOf(const app::AppContext& context) {
    return GatewayUrlOf(context.data_folder);
}

std::optional<std::uint16_t> FreeGatewayPort() {
    for (std::uint16_t port = kDefaultGatewayPort + 1; port <= kDefaultGatewayPort + 100; ++port) {
        // Bindable by us is not enough: another user may listen on the
        // wildcard address or on ::1 only.
        if (CheckGatewayPort(GatewayUrlForPort(port)).owner == PortOwner::Nobody &&
            BindableLoopbackPort(port)) {
            return port;
        }
    }
    return BindableLoopbackPort(0);
}

bool WriteGatewayPort(const std::string& file, std::uint16_t port) {
    Json::Value document(Json::objectValue);
    if (const auto text = platform::ReadWholeFile(file)) {
        auto parsed = ParseJsonText(*text);
        if (!parsed || !parsed->isObject()) {
            return false;
        }
        document = std::move(*parsed);
    }
    if (!document["gateway"].isObject()) {
        document["gateway"] = Json::Value(Json::objectValue);
    }
    document["gateway"]["port"] = port;
    ApplyPolicySpendingCaps(document, app::App());
    platform::CreateFolders(std::filesystem::path(file).parent_path().string(), 0700);
    return platform::ReplaceFileContents(file, StyledJson(document), 0600,
                                         platform::ExistingMode::Replace);
}

}  // namespace lumbra::config

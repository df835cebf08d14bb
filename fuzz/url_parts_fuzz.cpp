// Web addresses from any text split into the parts the transfers use. A
// split address is an http or https address with a host, a port the scheme
// or the address gives (1 to 65535), and a path starting with "/".
#include <string>

#include "fuzz_input.h"
#include "provision/url_parts.h"

using lumbra::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = lumbra::provision::SplitUrl(std::string(lumbra::fuzz::AsText(data, size)));
    if (!parts) {
        return 0;
    }
    Check(parts->scheme == "http" || parts->scheme == "https");
    Check(!parts->host.empty());
    Check(parts->port >= 1 && parts->port <= 65535);
    Check(parts->path.starts_with('/'));
    Check(parts->path_and_query.starts_with(parts->path));
    return 0;
}

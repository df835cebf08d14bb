// Prints the network variables the gateway of a data folder would get
// (NAME=value, one a line), as this process's desktop answers for them. A
// test runs it in a session of its own: GIO settles on its proxy resolver
// once per process.

#include <cstdio>

#include "gateway/gateway_network.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gateway_network_probe DATA_FOLDER\n");
        return 2;
    }
    for (const auto& [name, value] : lumbra::config::GatewayNetworkVariables(argv[1])) {
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    return 0;
}

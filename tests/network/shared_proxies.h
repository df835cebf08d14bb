#pragma once
// The three real proxies of the network tests, started once for the whole
// test binary (by the first test that asks for them) and ended when it
// exits: a proxy's start costs far more than a request through it. ctest
// runs the binary as one test for the same reason.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "real_proxy.h"
#include "support/temp_dir.h"

namespace lumbra::test {

class SharedProxies {
  public:
    // Throws when a proxy does not start.
    static const SharedProxies& Get() {
        static const SharedProxies proxies;
        return proxies;
    }

    const RealProxy& tinyproxy() const { return *tinyproxy_; }
    const RealProxy& squid() const { return *squid_; }  // with kSquidUser's login
    const RealProxy& mitmproxy() const { return *mitmproxy_; }

  private:
    SharedProxies()
        : tinyproxy_(Start(RealProxy::Kind::Tinyproxy, "tinyproxy")),
          squid_(Start(RealProxy::Kind::Squid, "squid")),
          mitmproxy_(Start(RealProxy::Kind::Mitmproxy, "mitmproxy")) {}

    std::unique_ptr<RealProxy> Start(RealProxy::Kind kind, const std::string& name) const {
        std::filesystem::create_directories(dir_ / name);
        return std::make_unique<RealProxy>(kind, dir_ / name);
    }

    TempDir dir_;  // first: the proxies' files outlive them
    std::unique_ptr<RealProxy> tinyproxy_;
    std::unique_ptr<RealProxy> squid_;
    std::unique_ptr<RealProxy> mitmproxy_;
};

// Removes the proxy and Node.js variables this process inherited, for as
// long as the result lives: they are the system choice's, and each test
// names the proxies it means itself.
inline std::vector<std::unique_ptr<ScopedEnv>> WithoutInheritedProxyVariables() {
    std::vector<std::unique_ptr<ScopedEnv>> removed;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
          "no_proxy", "NO_PROXY", "NODE_OPTIONS", "NODE_USE_ENV_PROXY", "NODE_EXTRA_CA_CERTS"}) {
        removed.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    return removed;
}

}  // namespace lumbra::test

#pragma once
// The three real proxies of the network tests, started once for the whole
// test binary (by the first test that asks for them) and ended when it
// exits: a proxy's start costs far more than a request through it. ctest
// runs the binary as one test for the same reason.

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace lumbra::test

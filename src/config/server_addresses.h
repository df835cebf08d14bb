#pragma once
// The configuration server's request addresses, switched between the primary
// and the standby server. Both base addresses are deployment values; the
// standby-server option (settings dialog) chooses which one the requests
// made from then on go to. The addresses are formed from the primary ones
// each time, so switching back and forth never leaves a mixed address.

#include <string>
#include <string_view>

#include "app/deployment_settings.h"

namespace lumbra::config {

// `address` (one of the configuration server's addresses, on the primary
// server) as it is requested: with `standby`, every occurrence of the primary
// base address replaced by the standby base address; otherwise unchanged.
// Without both base addresses the address stays as it is.
std::string ServerRequestAddress(std::string_view address,
                                 const app::DeploymentSettings& deployment, bool standby);

}  // namespace lumbra::config

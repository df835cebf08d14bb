#pragma once
// What the object-store client needs to fetch a runtime bundle: the
// credentials and the bucket the start-up configuration fetch delivered. The
// installer gets them from its caller, which holds the catalog store.

#include <string>

namespace lumbra::provision {

struct ObjectStoreAccess {
    std::string account_id;
    std::string access_key;
    std::string secret_key;
    std::string bucket;
};

}  // namespace lumbra::provision

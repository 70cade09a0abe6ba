#pragma once

#include "ClientAPISDK/ServerBundle.h"

#include <cstdint>
#include <optional>

namespace velmora {

// A stored gateway by its numeric id, as connection control hands it on.
class BundlesStorageProtocol {
public:
    virtual ~BundlesStorageProtocol() = default;
    virtual std::optional<clientapi::ServerBundle> serverBundle(int64_t id) = 0;
};

} // namespace velmora

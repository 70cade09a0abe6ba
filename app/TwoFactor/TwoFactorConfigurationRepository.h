#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Read access to the member's stored methods; the refresh manager writes them.
class TwoFactorConfigurationRepository {
public:
    explicit TwoFactorConfigurationRepository(std::shared_ptr<TwoFactorConfigurationStorage> storage)
        : storage(std::move(storage)) {}
    virtual ~TwoFactorConfigurationRepository() = default;

    // The stored methods in stored order; none when nothing is stored.
    virtual std::optional<std::vector<TwoFactorAuthMethod>> authMethods() const;

    const std::shared_ptr<TwoFactorConfigurationStorage> storage;
};

} // namespace velmora

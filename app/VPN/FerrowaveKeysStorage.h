#pragma once

#include "FerrowaveNetworkSDK/FerrowaveKeys.h"

#include <optional>
#include <string>

namespace velmora {

// Where the client's Ferrowave key pair is kept.
class FerrowaveKeysStorage {
public:
    virtual ~FerrowaveKeysStorage() = default;
    // None when no key is stored or the store cannot be read.
    virtual std::optional<std::string> privateKey() const = 0;
    // Replaces both keys (each item in place, so a reader never finds the store empty);
    // without a pair, removes both. Throws when a key cannot be written.
    virtual void save(const std::optional<ferrowave::FerrowaveKeys>& keys) = 0;
    // Removes both keys; failures are ignored.
    virtual void removeKeys() = 0;
};

} // namespace velmora

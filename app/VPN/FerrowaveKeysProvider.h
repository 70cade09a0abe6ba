#pragma once

#include "platform/concurrency/Promise.h"

#include <string>

namespace velmora {

// Gives the Ferrowave driver this machine's private key, making and uploading a pair
// when none is stored.
class FerrowaveKeysProvider {
public:
    virtual ~FerrowaveKeysProvider() = default;
    virtual platform::Promise<std::string> privateKey() = 0;
};

} // namespace velmora

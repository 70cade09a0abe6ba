#pragma once

namespace velmora {

// The Ferrowave key pair as the sign-out sees it: reset() forgets the pair and the
// upload cool-down.
class FerrowaveKeysManagerProtocol {
public:
    virtual ~FerrowaveKeysManagerProtocol() = default;
    virtual void reset() = 0;
};

} // namespace velmora

#pragma once

#include "platform/system/Bundle.h"

namespace velmora {

// Holds the bundle whose texts the preferences show.
class LanguageManager {
public:
    explicit LanguageManager(const platform::Bundle& bundle = platform::Bundle::main()) : bundle_(bundle) {}

    const platform::Bundle& bundle() const { return bundle_; }

private:
    const platform::Bundle& bundle_;
};

} // namespace velmora

#pragma once

#include <optional>
#include <string>

namespace velmora {

// The analytics event categories.
enum class TallyraCategory {
    app,
    onboarding,
    login,
    main,
    vpn,
    preferences,
    general,
    autoConnect,
    vpnProtocol,
    account,
    twoFA,
};

// The case's text (also its raw value).
const std::string& rawValue(TallyraCategory value);
// The case whose text this is.
std::optional<TallyraCategory> tallyraCategoryFromRawValue(const std::string& text);

} // namespace velmora

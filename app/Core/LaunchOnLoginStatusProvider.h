#pragma once

namespace velmora {

// Whether the application starts when the member logs in.
class LaunchOnLoginStatusProvider {
public:
    virtual ~LaunchOnLoginStatusProvider() = default;

    virtual bool isLaunchAtLoginEnabled() const = 0;
};

} // namespace velmora

#pragma once

namespace alwayson {

// Puts the helper daemon in place and running; synchronous (it may wait for an
// administrator's approval). True when it was installed.
class HelperInstallerProtocol {
public:
    virtual ~HelperInstallerProtocol() = default;
    virtual bool install() = 0;
};

} // namespace alwayson

#pragma once

namespace openvpnhelper {

// Puts the privileged helper in place and running. True when it was installed and
// started; the caller then probes the link again.
class HelperInstaller {
public:
    virtual ~HelperInstaller() = default;
    virtual bool installHelper() = 0;
};

} // namespace openvpnhelper

#pragma once

#include "OpenVPNHelperSDK/HelperInstaller.h"

#include "platform/system/DaemonInstaller.h"

#include <optional>

namespace openvpnhelper {

// The OpenVPN helper's installation: the product's one daemon installer
// (platform::DaemonInstaller) with this helper's unit, program and socket. It tries at
// most once in a run of the application.
class DaemonHelperInstaller final : public HelperInstaller {
public:
    using Options = platform::DaemonInstaller::Options;

    static Options defaultOptions();

    explicit DaemonHelperInstaller(Options options) : installer_(std::move(options)) {}
    bool installHelper() override { return installer_.install(); }

    // The daemon started directly by this installer, if any.
    std::optional<pid_t> startedDaemon() const { return installer_.startedDaemon(); }

private:
    platform::DaemonInstaller installer_;
};

} // namespace openvpnhelper

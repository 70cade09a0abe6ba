#pragma once

#include "AlwaysOnVPNHelper/HelperInstaller.h"

#include "OpenVPNHelperSDK/DaemonHelperInstaller.h"

namespace alwayson {

// Installs the always-on helper the way the OpenVPN helper is installed: its systemd
// unit enabled and started (with an administrator's approval for an ordinary user), or,
// without systemd, its program started as root; done once its socket appears.
class AssistantInstaller final : public HelperInstallerProtocol {
public:
    AssistantInstaller();
    explicit AssistantInstaller(openvpnhelper::DaemonHelperInstaller::Options options) : installer_(std::move(options)) {}
    bool install() override { return installer_.installHelper(); }

private:
    openvpnhelper::DaemonHelperInstaller installer_;
};

} // namespace alwayson

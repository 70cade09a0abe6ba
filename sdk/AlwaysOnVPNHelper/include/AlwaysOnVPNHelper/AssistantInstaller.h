#pragma once

#include "AlwaysOnVPNHelper/HelperInstaller.h"

#include "platform/system/DaemonInstaller.h"

namespace alwayson {

// Installs the always-on helper the way every root daemon of the product is installed
// (platform::DaemonInstaller): its systemd unit enabled and started with an
// administrator's approval, or without systemd its program started as root; done once
// its socket appears, tried at most once in a run.
class AssistantInstaller final : public HelperInstallerProtocol {
public:
    AssistantInstaller();
    explicit AssistantInstaller(platform::DaemonInstaller::Options options) : installer_(std::move(options)) {}
    bool install() override { return installer_.install(); }

private:
    platform::DaemonInstaller installer_;
};

} // namespace alwayson

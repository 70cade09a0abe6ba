#pragma once

#include "UI/Screens/Main/Logic/GatewayConnectionControl.h"
#include "VPN/ConnectionHelper.h"

#include <memory>

namespace velmora {

// The main screen's connection control over the application's connection helper.
class ConnectionHelperGatewayControl final : public GatewayConnectionControl {
public:
    explicit ConnectionHelperGatewayControl(std::shared_ptr<ConnectionHelper> connectionHelper)
        : connectionHelper_(std::move(connectionHelper)) {}

    VPNStatus status(const std::optional<clientapi::ServerBundle>& bundle) const override {
        return connectionHelper_->status(bundle);
    }
    void connect(const clientapi::ServerBundle& bundle) override {
        connectionHelper_->connectToBundle(bundle, /*isReconnect=*/false);
    }
    void disconnect() override { connectionHelper_->disconnect(); }

private:
    std::shared_ptr<ConnectionHelper> connectionHelper_;
};

} // namespace velmora

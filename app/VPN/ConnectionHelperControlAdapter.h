#pragma once

#include "VPN/ConnectionHelper.h"
#include "VPN/ConnectionHelperControlling.h"

#include <memory>

namespace velmora {

// The connection helper as the auto-connect and reconnect rules see it.
class ConnectionHelperControlAdapter final : public ConnectionHelperControlling {
public:
    explicit ConnectionHelperControlAdapter(std::shared_ptr<ConnectionHelper> helper) : helper_(std::move(helper)) {}

    VPNStatus connectionStatus() const override { return helper_->connectionManager()->status(); }
    void connect(const clientapi::ServerBundle& bundle, bool isReconnect) override { helper_->connectToBundle(bundle, isReconnect); }
    void connectToBundles(const std::vector<clientapi::ServerBundle>& bundles, bool isReconnect) override {
        helper_->connectToBundles(bundles, isReconnect);
    }
    void disconnect() override { helper_->disconnect(); }

private:
    std::shared_ptr<ConnectionHelper> helper_;
};

} // namespace velmora

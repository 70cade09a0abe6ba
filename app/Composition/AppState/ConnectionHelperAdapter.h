#pragma once

#include "VPN/AppStateConnectionHelper.h"
#include "VPN/ConnectionHelper.h"

#include <memory>

namespace velmora {

// The connection helper as the app-state manager and the data observers hold it: the
// connection manager's current status, the connect entry and the reconnect after an
// unexpected disconnection.
class ConnectionHelperAdapter final : public AppStateConnectionHelper {
public:
    explicit ConnectionHelperAdapter(std::shared_ptr<ConnectionHelper> helper) : helper_(std::move(helper)) {}

    VPNStatus connectionStatus() const override { return helper_->connectionManager()->status(); }
    void connect(const clientapi::ServerBundle& bundle, bool isReconnect) override {
        helper_->connectToBundle(bundle, isReconnect);
    }
    void reconnectAfterUnexpectedDisconnection(const std::optional<clientapi::ServerBundle>& bundle) override {
        helper_->reconnectAfterUnexpectedDisconnection(bundle);
    }

    const std::shared_ptr<ConnectionHelper>& helper() const { return helper_; }

private:
    std::shared_ptr<ConnectionHelper> helper_;
};

} // namespace velmora

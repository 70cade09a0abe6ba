#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "VPN/AppState.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// One row of the main screen's gateway lists: the gateway, what the row shows about it,
// and what the row calls when the member selects, pins or moves it.
class Gateway {
public:
    class State {
    public:
        enum class Case { connected, disconnected, connecting };

        static State connected(bool onPreferredProtocol) { return State(Case::connected, onPreferredProtocol); }
        static State disconnected() { return State(Case::disconnected, false); }
        static State connecting() { return State(Case::connecting, false); }

        Case kind() const { return kind_; }
        // Only meaningful when connected: false when the tunnel runs on another protocol
        // than the one the member chose.
        bool onPreferredProtocol() const { return onPreferredProtocol_; }
        // Connected, but not on the member's chosen protocol: the row warns.
        bool showsFallbackWarning() const { return kind_ == Case::connected && !onPreferredProtocol_; }

        friend bool operator==(const State&, const State&) = default;

    private:
        State(Case kind, bool onPreferredProtocol) : kind_(kind), onPreferredProtocol_(onPreferredProtocol) {}
        Case kind_;
        bool onPreferredProtocol_;
    };

    using BundleAction = std::function<void(const clientapi::ServerBundle&)>;
    using ReorderAction =
        std::function<void(const std::optional<std::string>& identifier, int origin, int destination)>;

    Gateway(clientapi::ServerBundle serverBundle, State state, bool isPinned)
        : serverBundle(std::move(serverBundle)), state(state), isPinned(isPinned) {}

    const clientapi::ServerBundle serverBundle;
    BundleAction onSelect;
    BundleAction onPin;
    ReorderAction onReorder;
    State state;
    bool isPinned;

    // "<identifier>_flag" when that image exists, else "ServerWithoutFlagImage".
    std::string flagImage(const std::function<bool(const std::string&)>& imageExists) const;
    // None while disconnected.
    std::optional<std::string> stateImage() const;
};

// The gateway's state under the app state: only the gateway the state carries (same id,
// two absent ids counting as equal) is connecting or connected.
Gateway::State gatewayState(const clientapi::ServerBundle& bundle, const AppState& appState);

} // namespace velmora

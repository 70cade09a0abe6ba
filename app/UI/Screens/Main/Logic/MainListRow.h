#pragma once

#include "UI/Screens/Main/Logic/Gateway.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora {

// One row of the main screen's list: a notice, a section header, a gateway, the loading
// row or the empty state. Only the fields of its kind are set.
struct MainListRow {
    enum class Kind { notification, warning, header, organization, pinnedShared, shared, noGateways, loading };
    using Action = std::function<void()>;

    Kind kind = Kind::loading;
    std::string title;        // notification, warning, header
    std::string message;      // notification, warning
    std::string actionTitle;  // warning
    Action onClickAction;     // notification, warning, noGateways
    Action onCloseAction;     // notification
    std::shared_ptr<Gateway> gateway;  // organization, pinnedShared, shared
    bool isEnabled = true;             // gateway rows
    int index = 0;                     // pinnedShared: its position within the pinned section

    static MainListRow notification(std::string title, std::string message, Action onClick, Action onClose) {
        MainListRow row;
        row.kind = Kind::notification;
        row.title = std::move(title);
        row.message = std::move(message);
        row.onClickAction = std::move(onClick);
        row.onCloseAction = std::move(onClose);
        return row;
    }
    static MainListRow warning(std::string title, std::string message, std::string actionTitle, Action onClick) {
        MainListRow row;
        row.kind = Kind::warning;
        row.title = std::move(title);
        row.message = std::move(message);
        row.actionTitle = std::move(actionTitle);
        row.onClickAction = std::move(onClick);
        return row;
    }
    static MainListRow header(std::string title) {
        MainListRow row;
        row.kind = Kind::header;
        row.title = std::move(title);
        return row;
    }
    static MainListRow gatewayRow(Kind kind, std::shared_ptr<Gateway> gateway, bool isEnabled, int index = 0) {
        MainListRow row;
        row.kind = kind;
        row.gateway = std::move(gateway);
        row.isEnabled = isEnabled;
        row.index = index;
        return row;
    }
    static MainListRow noGateways(Action onClick) {
        MainListRow row;
        row.kind = Kind::noGateways;
        row.onClickAction = std::move(onClick);
        return row;
    }
    static MainListRow loading() { return MainListRow{}; }

    bool isGateway() const { return kind == Kind::organization || kind == Kind::pinnedShared || kind == Kind::shared; }
};

} // namespace velmora
